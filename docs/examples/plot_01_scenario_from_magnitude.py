"""
A scenario from a magnitude
===========================

A magnitude, an epicentre and a mechanism are enough: :meth:`velmora.Fault.from_magnitude` sizes
the rupture (Wells and Coppersmith 1994), places its top at the expected depth (Chiou and Youngs
2014) and lays a von Kármán slip field on it, scaled to the magnitude. The crust is one of the
presets; stations stand on rings of Joyner-Boore distance around the fault.
"""

import matplotlib.pyplot as plt
import velmora
from velmora import plot

fault = velmora.Fault.from_magnitude(5.8, longitude_deg=-118.54, latitude_deg=34.21,
                                     strike_deg=290.0, dip_deg=40.0, rake_deg=100.0)
crust = velmora.VelocityModel.preset("hadley-kanamori-1977")
scenario = velmora.Scenario(fault, crust, seed=1, name="Mw 5.8 reverse",
                            record=velmora.RecordSettings(dt_s=0.02, fmax_hz=20.0))

print(f"Mw {scenario.moment_magnitude:.3f} in the engine, M0 {scenario.moment_dyn_cm:.3e} dyn cm")
print(f"{fault.mechanism}: {fault.length_km:g} km x {fault.width_km:g} km, "
      f"{fault.subfault_count} subfaults of {fault.subfault_km:g} km")
print(f"crust: Vs30 {crust.vs30_m_s:.0f} m/s, Moho at {crust.moho_depth_km:g} km")

# %%
# Four stations at 5 and 30 km, on either side of the fault. The record length is chosen for
# the farthest of them.
stations = velmora.Stations.rings(fault, [5.0, 30.0], [20.0, 200.0])
records = velmora.simulate(scenario, stations, threads=2)
print(records)
for sid, rjb, peak in zip(records.station_ids, records.rjb_km,
                          abs(records.acceleration_cm_s2).max(axis=(0, 2)), strict=True):
    print(f"{sid:>10}: Rjb {rjb:5.1f} km, peak {peak:6.1f} cm/s²")

# %%
# The three components of the nearest station.
plot.waveforms(records, station=0, fig=plt.figure(figsize=(8, 5), layout="constrained"))
plt.show()

# %%
# The scenario writes itself as TOML with every value explicit; reading it back gives an equal
# scenario with the same fingerprint.
text = scenario.to_toml()
print(text[:400])
assert velmora.Scenario.from_toml(text).fingerprint == scenario.fingerprint
