"""
A run on a cluster
==================

:func:`velmora.distributed.run` spreads the stations of a scenario over a dask.distributed
cluster and writes the records into a Zarr store, one chunk of consecutive stations per task.
Every record has exactly the bytes :func:`velmora.simulate` gives it; a run that stops can be
started again with the same call and computes only the chunks that are missing. Here the cluster
is a ``LocalCluster`` of two single-thread worker processes on this machine; on a real cluster
only the ``Client`` changes (see :doc:`/cluster`).
"""

import tempfile
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import velmora
from dask.distributed import Client, LocalCluster
from velmora import distributed

fault = velmora.Fault.from_magnitude(5.5, longitude_deg=-118.0, latitude_deg=34.0,
                                     strike_deg=30.0, dip_deg=60.0, rake_deg=90.0)
scenario = velmora.Scenario(fault, velmora.VelocityModel.preset("iasp91-crust"), seed=11,
                            record=velmora.RecordSettings(dt_s=0.02, duration_s=40.0))
stations = velmora.Stations.rings(fault, [5.0, 10.0, 20.0, 40.0], np.arange(0.0, 360.0, 60.0))

if __name__ == "__main__":  # worker processes import this file; only the client runs the rest
    store = Path(tempfile.mkdtemp()) / "run.zarr"
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        summary = distributed.run(client, scenario, stations, store, chunk_stations=6,
                                  measures=True, measure_options={"periods_s": [1.0]})
    print(summary)

    # The store holds the records, read lazily by chunk, and the intensity measures.
    records = distributed.open_records(store, stations=slice(0, 6))
    print(records)
    table = distributed.read_measures(store)
    same = velmora.simulate(scenario, stations, threads=1).subset(slice(0, 6))
    print("bytes equal to velmora.simulate:",
          records.acceleration_cm_s2.tobytes() == same.acceleration_cm_s2.tobytes())

    # PGA (larger horizontal) of every station from the measures kept in the store.
    fig, ax = plt.subplots(layout="constrained")
    ax.loglog(table["rjb_km"], table["pga_larger_cm_s2"] / 980.665, "o")
    ax.set(xlabel="Joyner-Boore distance (km)", ylabel="PGA, larger horizontal (g)",
           title=f"{summary.n_station} stations in {summary.n_chunk} chunks")
    ax.grid(True, which="both", alpha=0.3)
    plt.show()
