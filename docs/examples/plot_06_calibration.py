"""
Calibrating the stress parameter
================================

:func:`velmora.calibrate_stress` searches, in ln(stress), the stress parameter at which the mean
RotD50 residual against the mean of the four NGA-West2 models is zero over a period band and a
range of rupture distances. Each step is one simulation; the residual moves by about one per unit
of ln(stress), so two or three runs suffice. This small case uses a few stations and at most two
runs. Like the setting, the result is the stress of a Mw 6.5 rupture (this Mw 5.5 one radiates
with it times exp(0.2), the default magnitude slope); the package's default of 65 bar comes from
the same search on six larger scenarios (see :doc:`/validation`).
"""

import math

import matplotlib.pyplot as plt
import numpy as np
import velmora

crust = velmora.VelocityModel.from_arrays(
    thickness_km=[0.03, 0.07, 0.2, 0.7, 1.0, 3.0, 9.0, 10.0, 8.0, 0.0],
    vs_km_s=[0.76, 1.0, 1.4, 2.0, 2.8, 3.2, 3.5, 3.7, 3.9, 4.6],
    vp_km_s=[1.67, 2.0, 2.66, 3.6, 4.9, 5.54, 6.06, 6.4, 6.83, 8.1])
fault = velmora.Fault.from_magnitude(5.5, longitude_deg=-118.0, latitude_deg=34.0,
                                     strike_deg=0.0, dip_deg=90.0, rake_deg=0.0)
scenario = velmora.Scenario(fault, crust, seed=3,
                            source=velmora.SourceSettings(stress_parameter_bars=30.0),
                            record=velmora.RecordSettings(dt_s=0.02))
stations = velmora.Stations.rings(fault, [12.0, 25.0, 50.0], [45.0, 135.0, 225.0, 315.0])

result = velmora.calibrate_stress(scenario, stations, max_runs=2, threads=2)
print(result)
for run in result.runs:
    print(f"{run.stress_bars:7.1f} bar: mean residual {run.mean:+.3f} ± {run.stderr:.3f} "
          f"({run.n_station} stations)")

# %%
# The runs and the line through them: the calibrated stress is where it crosses zero.
stress = np.array([r.stress_bars for r in result.runs])
mean = np.array([r.mean for r in result.runs])
line = np.geomspace(stress.min() / 2, stress.max() * 2, 50)
fig, ax = plt.subplots(layout="constrained")
ax.errorbar(stress, mean, yerr=[r.stderr for r in result.runs], fmt="o", capsize=3, label="runs")
ax.plot(line, result.slope * np.log(line / result.stress_bars), "k-", lw=1,
        label=f"fitted slope {result.slope:.2f} per ln(bar)")
ax.axhline(0.0, color="0.5", lw=0.8)
ax.axvline(result.stress_bars, color="tab:red", ls="--", label=f"{result.stress_bars:.0f} bar")
ax.set(xscale="log", xlabel="stress parameter (bar)",
       ylabel="mean residual 0.05-0.3 s, ln(sim / models)")
ax.legend()
plt.show()
print(f"within a factor {math.exp(result.ln_stderr):.2f} at one standard error")
