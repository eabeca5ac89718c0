"""Cluster faults explained: the scenario outlives every worker that held it, and a scheduler
that dies is named in the error (worker and scheduler processes, so slow)."""

import os
import signal
import subprocess
import sys
import time

import pytest
import velmora
from dask.distributed import Client, LocalCluster
from velmora import distributed

from .test_distributed import PeakTable, run_in_thread
from .tiny import tiny_scenario, tiny_stations

N_STATION = 32


@pytest.mark.slow
def test_scenario_survives_the_death_of_every_worker_holding_it(tmp_path):
    scenario, stations = tiny_scenario(), tiny_stations(N_STATION)
    reference = velmora.simulate(scenario, stations, threads=1, progress=False)
    killed = []
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        pids = client.run(os.getpid)

        def kill_holders(result):
            # Once the first chunk is in, every worker that has the scenario dies at once (the
            # nannies start new ones, which hold nothing): scattered data would be gone for good.
            if killed:
                return
            holders = {w for key, workers in client.who_has().items()
                       if str(key).startswith("velmora-scenario-") for w in workers}
            assert holders, "the scenario is on no worker"
            for worker in holders:
                killed.append(pids[worker])
                os.kill(pids[worker], signal.SIGKILL)

        outcome, _ = run_in_thread(180, distributed.run, client, scenario, stations, tmp_path / "run.zarr",
                                   chunk_stations=4, measures=PeakTable(delay_s=0.25), progress=False,
                                   on_chunk=kill_holders)
    assert killed
    assert "error" not in outcome, outcome.get("error")
    assert distributed.open_records(tmp_path / "run.zarr").equals(reference)


@pytest.mark.slow
def test_a_dead_scheduler_is_named(tmp_path):
    scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
                                  "--dashboard-address", ":0", "--scheduler-file", str(tmp_path / "s.json")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    worker = None
    try:
        for _ in range(300):
            if (tmp_path / "s.json").exists():
                break
            time.sleep(0.1)
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", "--nthreads", "1",
                                   "--no-dashboard", "--scheduler-file", str(tmp_path / "s.json")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with Client(scheduler_file=str(tmp_path / "s.json"), timeout=60) as client:
            client.wait_for_workers(1, timeout=60)

            def kill_scheduler(result):
                if scheduler.poll() is None:
                    scheduler.kill()

            # Seconds of work (nothing of the test modules, which these processes cannot import).
            outcome, _ = run_in_thread(120, distributed.run, client, tiny_scenario(magnitude=6.0, duration_s=8.0),
                                       tiny_stations(8 * N_STATION), tmp_path / "run.zarr", chunk_stations=4,
                                       progress=False, on_chunk=kill_scheduler)
        error = outcome.get("error")
        assert isinstance(error, distributed.ChunkError), error
        assert "the scheduler at tcp://" in str(error) and "is gone" in str(error)
    finally:
        for process in (worker, scheduler):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
