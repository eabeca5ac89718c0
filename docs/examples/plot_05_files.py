"""
Files for ObsPy and structural programs
=======================================

:meth:`velmora.Records.to_obspy` gives an ObsPy ``Stream`` (channels HNE, HNN, HNZ, network
``SY``), which writes MiniSEED and SAC; :meth:`velmora.Records.write_at2` writes PEER AT2 files
(acceleration in g), the input of most structural-analysis programs. The package's own formats,
HDF5 and NPZ, keep every station's metadata and the scenario and read back bit for bit.
"""

import tempfile
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import obspy
import velmora

fault = velmora.Fault.from_magnitude(5.2, longitude_deg=-118.0, latitude_deg=34.0,
                                     strike_deg=0.0, dip_deg=90.0, rake_deg=0.0)
scenario = velmora.Scenario(fault, velmora.VelocityModel.preset("iasp91-crust"), seed=5,
                            origin_time="2024-05-01T12:00:00Z",
                            record=velmora.RecordSettings(dt_s=0.01, duration_s=30.0))
records = velmora.simulate(scenario, velmora.Stations.rings(fault, [8.0, 25.0], [90.0]), threads=2)
folder = Path(tempfile.mkdtemp())

# %%
# HDF5 (or NPZ with a JSON beside it): the records, the stations and the scenario.
path = records.save(folder / "records.h5")
again = velmora.Records.load(path)
print(path.name, again, "identical:", again.equals(records))

# %%
# MiniSEED and SAC through ObsPy. The traces start at the scenario's origin time.
stream = records.to_obspy()
print(stream)
stream.write(str(folder / "records.mseed"), format="MSEED")
read = obspy.read(str(folder / "records.mseed"))
print("MiniSEED round trip exact:",
      all(np.array_equal(a.data, b.data) for a, b in zip(stream, read, strict=True)))
for trace in stream:
    trace.write(str(folder / f"{trace.id}.sac"), format="SAC")
print(sorted(p.name for p in folder.glob("*.sac")))

# %%
# ObsPy's own tools then apply: here velocity by integration after a taper.
velocity = read.select(station=read[0].stats.station).copy()
velocity.detrend("linear").taper(0.05).integrate()
fig = plt.figure(figsize=(8, 5))
velocity.plot(fig=fig)
fig.axes[-1].set_xlabel("time (UTC)")
for ax in fig.axes:
    ax.set_ylabel("velocity (cm/s)", fontsize=8)
plt.show()

# %%
# PEER AT2: one file per station and component, acceleration in g.
files = records.write_at2(folder / "at2")
print([f.name for f in files])
print("".join(files[0].read_text().splitlines(keepends=True)[:6]))
