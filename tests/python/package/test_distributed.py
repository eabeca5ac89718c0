"""velmora.distributed on a LocalCluster of worker processes: exact bytes, resuming, killed
workers, failing tasks and refused input."""

import os
import signal
import threading
import time

import numpy as np
import pandas as pd
import pytest
import velmora
from dask.distributed import Client, LocalCluster
from velmora import distributed

from .tiny import tiny_scenario, tiny_stations

N_STATION = 64


class PeakTable:
    """Measures of a chunk: peak |acceleration| per station and component. Optionally slow
    (so that a run lasts long enough to kill a worker in it) or failing at one station with
    `error` (an exception class)."""

    def __init__(self, delay_s=0.0, fail_at=None, error=ValueError):
        self.delay_s, self.fail_at, self.error = delay_s, fail_at, error

    def __call__(self, records):
        time.sleep(self.delay_s)
        if self.fail_at is not None and self.fail_at in records.station_ids:
            raise self.error(f"cannot measure station {self.fail_at}")
        peak = np.abs(records.acceleration_cm_s2).max(axis=2)
        return pd.DataFrame({"station_id": records.station_ids, "pga_e": peak[0],
                             "pga_n": peak[1], "pga_z": peak[2]}).set_index("station_id")


class ConsistencyCheck(BaseException):
    """Stands for the engine's internal-check exception: a BaseException, not an Exception,
    that does not pickle (the engine's class is not reachable as a module attribute)."""

    def __reduce__(self):
        raise TypeError("cannot pickle ConsistencyCheck")


def new_cluster():
    return LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                        dashboard_address=":0")


@pytest.fixture(scope="module")
def client():
    with new_cluster() as cluster, Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def scenario():
    return tiny_scenario()


@pytest.fixture(scope="module")
def stations():
    return tiny_stations(N_STATION)


@pytest.fixture(scope="module")
def reference(scenario, stations):
    return velmora.simulate(scenario, stations, threads=1, progress=False)


def run_in_thread(timeout_s, fn, *args, **kwargs):
    """Runs fn in a thread; fails the test if it has not returned or raised by the timeout."""
    outcome = {}

    def target():
        try:
            outcome["value"] = fn(*args, **kwargs)
        except BaseException as e:  # noqa: BLE001 - handed to the test
            outcome["error"] = e

    thread = threading.Thread(target=target, daemon=True)
    start = time.perf_counter()
    thread.start()
    thread.join(timeout_s)
    assert not thread.is_alive(), f"no result within {timeout_s} s"
    return outcome, time.perf_counter() - start


def expected_peaks(reference):
    return PeakTable()(reference)


def test_cluster_bytes_equal_simulate_and_rerun_has_nothing_to_do(
        client, scenario, stations, reference, tmp_path):
    store = tmp_path / "run.zarr"
    builds = client.run(lambda: distributed.simulator_builds)
    first = distributed.run(client, scenario, stations, store, chunk_stations=8,
                            measures=PeakTable(), progress=False)
    assert (first.chunks_computed, first.chunks_skipped, first.n_chunk) == (8, 0, 8)
    assert first.stations_computed == N_STATION
    assert sorted({r.worker for r in first.chunk_results}) == sorted(builds)  # both worked
    # One Simulator per worker for this scenario, however many chunks it ran.
    after = client.run(lambda: distributed.simulator_builds)
    assert all(after[w] - builds[w] <= 1 for w in builds)

    records = distributed.open_records(store)
    assert records.equals(reference)  # bytes, stations, distances, scenario and provenance
    pd.testing.assert_frame_equal(first.measures, expected_peaks(reference))
    pd.testing.assert_frame_equal(distributed.read_measures(store), expected_peaks(reference))
    some = distributed.open_records(store, stations=[3, 40, 63])
    assert some.equals(reference.subset([3, 40, 63]))

    chunk_files = sorted(p for p in (store / "acceleration_cm_s2").rglob("*") if p.is_file())
    mtimes = [p.stat().st_mtime_ns for p in chunk_files]
    again = distributed.run(client, scenario, stations, store, measures=PeakTable(),
                            progress=False)
    assert (again.chunks_computed, again.chunks_skipped, again.stations_computed) == (0, 8, 0)
    assert [p.stat().st_mtime_ns for p in chunk_files] == mtimes  # nothing rewritten
    pd.testing.assert_frame_equal(again.measures, expected_peaks(reference))


def test_measures_only_without_waveforms(client, scenario, stations, reference, tmp_path):
    store = tmp_path / "measures.zarr"
    summary = distributed.run(client, scenario, stations, store, chunk_stations=16,
                              waveforms=False, measures=PeakTable(), progress=False)
    pd.testing.assert_frame_equal(summary.measures, expected_peaks(reference))
    assert not (store / "acceleration_cm_s2").exists()
    with pytest.raises(ValueError, match="keeps only measures"):
        distributed.open_records(store)
    no_store = distributed.run(client, scenario, stations, None, waveforms=False,
                               measures=PeakTable(), progress=False)
    pd.testing.assert_frame_equal(no_store.measures, expected_peaks(reference))


def test_intensity_measures_equal_the_single_machine_table(client, scenario, stations, reference,
                                                           tmp_path):
    options = {"periods_s": [0.1, 1.0], "standard_periods": False}
    store = tmp_path / "ims.zarr"
    summary = distributed.run(client, scenario, stations, store, chunk_stations=16,
                              waveforms=False, measures=True, measure_options=options,
                              progress=False)
    expected = reference.intensity_measures(**options)
    pd.testing.assert_frame_equal(summary.measures, expected)
    assert summary.measures.attrs["units"] == expected.attrs["units"]
    pd.testing.assert_frame_equal(distributed.read_measures(store), expected, check_dtype=False)


def test_killed_worker_loses_only_its_chunk(scenario, stations, reference, tmp_path):
    store = tmp_path / "killed.zarr"
    killed = []
    with new_cluster() as cluster, Client(cluster) as client:
        pids = client.run(os.getpid)

        def kill_first(result):
            # SIGKILL a worker once the first chunk is in: both are running chunks by now, which
            # the scheduler must give to the other. The one killed holds a copy of the scenario
            # the run scattered (the one that finished the chunk, if it does), so a run whose
            # only copy sat on one worker would lose it and fail.
            if killed:
                return
            holders = [w for key, workers in client.who_has().items()
                       if str(key).startswith("velmora-scenario-") for w in workers]
            victim = result.worker if result.worker in holders or not holders else holders[0]
            killed.append(pids[victim])
            os.kill(pids[victim], signal.SIGKILL)

        outcome, _ = run_in_thread(
            120, distributed.run, client, scenario, stations, store, chunk_stations=4,
            measures=PeakTable(delay_s=0.25), progress=False, on_chunk=kill_first)
        assert "error" not in outcome, outcome.get("error")
        summary = outcome["value"]
        survivors = client.run(os.getpid)
    assert killed and killed[0] not in survivors.values()
    assert [r.index for r in summary.chunk_results] == list(range(16))  # each chunk once
    assert summary.chunks_computed == 16
    assert distributed.open_records(store).equals(reference)
    pd.testing.assert_frame_equal(distributed.read_measures(store), expected_peaks(reference))


@pytest.mark.parametrize("error", [ValueError, ConsistencyCheck])
def test_failing_task_reaches_client_at_once_and_rerun_finishes(
        client, scenario, stations, reference, tmp_path, error):
    store = tmp_path / "fails.zarr"
    failing = PeakTable(fail_at=stations.ids[13], error=error)  # chunk 1 of 8 stations
    outcome, seconds = run_in_thread(60, distributed.run, client, scenario, stations, store,
                                     chunk_stations=8, measures=failing, progress=False)
    exc = outcome.get("error")
    assert isinstance(exc, distributed.ChunkError), exc
    assert (exc.chunk, exc.start, exc.stop) == (1, 8, 16)
    assert str(exc) == (f"chunk 1 (stations 8 to 15) failed: {error.__name__}: "
                        f"cannot measure station {stations.ids[13]}")
    assert seconds < 20
    # What was committed stays; a rerun computes the rest and nothing differs.
    summary = distributed.run(client, scenario, stations, store, measures=PeakTable(),
                              progress=False)
    assert summary.chunks_computed + summary.chunks_skipped == 8
    assert summary.chunks_computed >= 1
    assert distributed.open_records(store).equals(reference)


def refusals(client, scenario, stations, other_store):
    """(arguments of run, exception, message fragment): refused in the client."""
    return [
        ((object(), scenario, stations, None), TypeError, "dask.distributed.Client"),
        ((client, "scenario.toml", stations, None), TypeError, "velmora.Scenario"),
        ((client, scenario, [(34.0, -118.0)], None), TypeError, "velmora.Stations"),
        ((client, scenario, velmora.Stations([], []), "x.zarr"), ValueError, "empty"),
        ((client, scenario, stations, None), ValueError, "need a store"),
        ((client, scenario, stations, "x.zarr", {"chunk_stations": 0}), ValueError,
         "chunk_stations"),
        ((client, scenario, stations, "x.zarr", {"measures": "pga"}), TypeError, "measures"),
        ((client, scenario, stations, "x.zarr", {"waveforms": False}), ValueError,
         "needs measures"),
        ((client, tiny_scenario(seed=4), stations, other_store), ValueError,
         "written for another run"),
        ((client, scenario, stations, other_store, {"chunk_stations": 16}), ValueError,
         "chunk_stations"),
    ]


def test_bad_input_refused_before_submission(client, scenario, stations, tmp_path,
                                             monkeypatch):
    monkeypatch.chdir(tmp_path)
    other = tmp_path / "other.zarr"
    distributed.run(client, scenario, tiny_stations(N_STATION), other, chunk_stations=32,
                    progress=False)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    submitted = []
    monkeypatch.setattr(Client, "submit", lambda *a, **k: submitted.append(a))
    for case in refusals(client, scenario, stations, other):
        args, error, fragment = case
        kwargs = args[4] if len(args) > 4 else {}
        with pytest.raises(error, match=fragment):
            distributed.run(*args[:4], progress=False, **kwargs)
    assert submitted == []
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before  # no store made or touched


def test_misaligned_station_arrays_are_realigned_for_the_engine(scenario, stations, reference):
    # Arrays unpickled from a dask message may sit at any byte offset; the engine refuses
    # misaligned input, so a chunk's arrays are realigned (copied) before the run.
    chunk = stations.with_seed(scenario.seed).subset(slice(8, 12))
    raw = np.zeros(4 * 8 + 1, np.uint8)[1:]
    seeds = raw.view(np.uint64)
    seeds[:] = chunk.seeds
    assert not seeds.flags.aligned
    object.__setattr__(chunk, "explicit_seeds", seeds)
    arrays = distributed.run_arguments(chunk, 0, len(chunk))
    assert all(a.flags.aligned and a.flags.c_contiguous for a in arrays.values())
    fixed = scenario.with_record_length(stations)
    records = distributed.simulate_chunk(fixed, fixed.build_simulator(), chunk)
    assert records.equals(reference.subset(slice(8, 12)))


def test_run_outside_the_checked_magnitudes_warns_its_caller(client, tmp_path):
    with pytest.warns(UserWarning, match="outside Mw 5.0-7.8") as caught:
        distributed.run(client, tiny_scenario(magnitude=4.8), tiny_stations(2), tmp_path / "run.zarr",
                        progress=False)
    assert {w.filename for w in caught if "outside Mw" in str(w.message)} == {__file__}
