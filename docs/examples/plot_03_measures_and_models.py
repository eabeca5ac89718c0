"""
Intensity measures and the NGA-West2 models
===========================================

:meth:`velmora.Records.intensity_measures` gives PGA, PGV, PGD, response spectra (per component,
geometric mean, RotD50, RotD100), Arias intensity, significant durations and CAV, one row per
station. :func:`velmora.compare.compare_records` sets the RotD50 spectra and the durations
beside the four NGA-West2 models (ASK14, BSSA14, CB14, CY14) and Afshari and Stewart (2016).
The crust here has Vs30 = 760 m/s in its top 30 m, the models' reference rock.
"""

import matplotlib.pyplot as plt
import numpy as np
import velmora
from velmora import compare, measures, plot

crust = velmora.VelocityModel.from_arrays(
    thickness_km=[0.03, 0.07, 0.2, 0.7, 1.0, 3.0, 9.0, 10.0, 8.0, 0.0],
    vs_km_s=[0.76, 1.0, 1.4, 2.0, 2.8, 3.2, 3.5, 3.7, 3.9, 4.6],
    vp_km_s=[1.67, 2.0, 2.66, 3.6, 4.9, 5.54, 6.06, 6.4, 6.83, 8.1])
fault = velmora.Fault.from_magnitude(6.0, longitude_deg=-118.0, latitude_deg=34.0,
                                     strike_deg=0.0, dip_deg=90.0, rake_deg=0.0)
scenario = velmora.Scenario(fault, crust, seed=2, record=velmora.RecordSettings(dt_s=0.02))
stations = velmora.Stations.rings(fault, [5.0, 15.0, 30.0, 60.0], [45.0, 135.0, 225.0, 315.0])
records = velmora.simulate(scenario, stations, threads=2)
print(f"Vs30 {crust.vs30_m_s:.0f} m/s; {len(records)} stations")

# %%
# The table: units are in the column names.
table = records.intensity_measures(threads=2)
print(table[["station_id", "rjb_km", "pga_larger_cm_s2", "pgv_larger_cm_s", "d5_95_E090_s"]].round(2))
periods_s, rotd50 = measures.spectrum(table, "rotd50")
print(f"{periods_s.size} periods from {periods_s[0]} to {periods_s[-1]} s")

# %%
# Median RotD50 spectrum of the stations at 15 km, with its 16th-84th percentile band.
near = table[np.isclose(table["rjb_km"], 15.0, atol=0.5)]
fig, ax = plt.subplots(layout="constrained")
plot.response_spectra(near, kind="rotd50", median=True, ax=ax)
ax.set_title("RotD50 at Rjb 15 km")
plt.show()

# %%
# Against the models: the residual is ln(simulated / mean of the four models' medians).
result = compare.compare_records(records)
mean, stderr, n = result.band_residual(periods_s=(0.05, 0.3), distances_km=(10.0, 100.0))
print(f"mean residual 0.05-0.3 s at Rrup 10-100 km: {mean:+.2f} ± {stderr:.2f} ({n} stations)")
print(result.spectral_stats[["im", "r_min_km", "r_max_km", "n", "mean", "stderr"]].head(8).round(2))

# %%
# PGA against rupture distance beside each model at the stations' own distances.
pga = result.spectra[result.spectra["im"] == "PGA"]
rrup = result.stations["rrup_km"].to_numpy()[pga["station"]]
fig, ax = plt.subplots(layout="constrained")
predicted = result.predicted_spectra[result.predicted_spectra["im"] == "PGA"]
for name, part in predicted.groupby("model"):
    order = np.argsort(rrup)
    ax.plot(rrup[order], np.exp(part["ln_median_g"].to_numpy()[order]), label=f"{name} median")
ax.plot(rrup, np.exp(pga["ln_simulated_g"]), "ko", label="simulated RotD50")
ax.set(xscale="log", yscale="log", xlabel="Rrup (km)", ylabel="PGA (g)")
ax.legend()
plt.show()
