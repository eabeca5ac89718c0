"""
A station grid and a map
========================

:meth:`velmora.Stations.grid` lays stations on a regular latitude-longitude grid. The map shows
the larger horizontal PGA at each station around the fault's surface projection.
"""

import matplotlib.pyplot as plt
import numpy as np
import velmora
from velmora import plot

fault = velmora.Fault.from_magnitude(5.5, longitude_deg=-118.0, latitude_deg=34.0,
                                     strike_deg=0.0, dip_deg=90.0, rake_deg=180.0)
crust = velmora.VelocityModel.preset("iasp91-crust")
scenario = velmora.Scenario(fault, crust, seed=7,
                            record=velmora.RecordSettings(dt_s=0.02, fmax_hz=20.0))
stations = velmora.Stations.grid((33.8, 34.2), (-118.25, -117.75), (7, 7), kappa_s=0.035)
records = velmora.simulate(scenario, stations, threads=2)
print(f"{len(records)} stations, {records.n_time} samples at {records.dt_s} s")

# %%
# The surface projection of each segment: its four corners, from the top edge down dip.
outlines = []
for segment in fault.segments:
    half = segment.length_km / 2
    east, north, _ = segment.local_km([-half, half, half, -half],
                                      [0, 0, segment.width_km, segment.width_km])
    lat, lon = segment.frame().to_deg(east, north)
    outlines.append((lon, lat))
lat0, lon0, _ = fault.hypocentre_location()

pga_cm_s2 = np.abs(records.acceleration_cm_s2[:2]).max(axis=2).max(axis=0)
fig, ax = plt.subplots(figsize=(6.4, 5.6), layout="constrained")
plot.measure_map(records.longitude_deg, records.latitude_deg, pga_cm_s2,
                 fault_outlines=outlines, epicentre=(lon0, lat0), ax=ax)
ax.set_title("PGA of a vertical strike-slip Mw 5.5")
plt.show()

# %%
# The same values against Joyner-Boore distance.
fig, ax = plt.subplots(layout="constrained")
plot.measure_vs_distance(records.rjb_km, pga_cm_s2, xlabel="Joyner-Boore distance (km)", ax=ax)
plt.show()
