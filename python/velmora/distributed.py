"""Run a scenario over many stations on a dask.distributed cluster, resumably, into a Zarr store.

    from dask.distributed import Client
    import velmora
    from velmora.distributed import run, open_records

    client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    summary = run(client, scenario, stations, "run.zarr", measures=True)
    print(summary)                                   # stations, chunks, wall time, stations/s
    records = open_records("run.zarr", stations=slice(0, 100))

The scenario travels to the workers as plain data (once per worker); each worker process builds
its `Simulator` once per scenario fingerprint and keeps it, and every task runs one chunk of
consecutive stations on one thread. A task writes its chunk into the store and then marks the
chunk committed, so a rerun of the same scenario and stations into the same store computes only
the chunks that are not committed; every station's record has the bytes `velmora.simulate`
gives on one machine, whatever the chunking, the number of workers and the retries. With
`waveforms=False` only intensity measures are kept (in the store and in the returned table).

A worker process that dies loses only the chunk it was running: dask gives it to another worker.
A task that fails raises `ChunkError` in the client at once (the other tasks are cancelled),
naming the chunk, its stations and the cause. Bad arguments raise `TypeError`/`ValueError` in
the client before anything is submitted.
"""

from __future__ import annotations

import math
import os
import sys
import threading
import time
import uuid
from collections import OrderedDict
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import pandas as pd

from . import _store

DEFAULT_CHUNK_STATIONS = 64
"""Stations per task when the run has enough of them (see `choose_chunk_stations`).

64 stations of an 80 s record at 0.01 s take about 5 s of one core and make a 6 MiB Zarr
chunk: the scheduler's cost per task (a few milliseconds) stays far below 1 % of it, a killed
worker loses at most 5 s of work, and a worker holds a few chunks at a time in memory."""

MIN_CHUNKS_PER_THREAD = 4
"""Fewer stations per task when a run is small, so that every worker thread gets at least this
many tasks and the run's tail (one thread still busy, the others idle) stays short."""

_SIMULATOR_CACHE_SIZE = 4
"""Simulators a worker process keeps (least recently used dropped): several scenarios may
alternate on one cluster, e.g. rupture realisations run one after another."""


class ChunkError(RuntimeError):
    """A chunk's task failed on a worker: `chunk`, its stations [`start`, `stop`) and the cause.

    Any exception of the task (including the engine's internal-check exception, which derives
    from BaseException) arrives as this ordinary, picklable exception, its cause as text."""

    def __init__(self, chunk: int, start: int, stop: int, cause: str) -> None:
        super().__init__(chunk, start, stop, cause)
        self.chunk, self.start, self.stop, self.cause = chunk, start, stop, cause

    def __str__(self) -> str:
        return (f"chunk {self.chunk} (stations {self.start} to {self.stop - 1}) failed: "
                f"{self.cause}")


@dataclass(frozen=True)
class ChunkResult:
    """What the task of one chunk reports back to the client."""

    index: int
    start: int
    stop: int
    computed: bool
    """False when the chunk was already committed in the store and nothing was run."""
    worker: str
    """Address of the worker that ran the task ("" outside dask)."""
    compute_s: float
    """Wall time of the station run (and measures) inside the task, s."""
    write_s: float
    """Wall time of writing the chunk into the store, s."""
    measures: pd.DataFrame | None = None


@dataclass(frozen=True)
class RunSummary:
    """The outcome of `run`."""

    store: str | None
    n_station: int
    n_chunk: int
    chunk_stations: int
    chunks_computed: int
    chunks_skipped: int
    wall_s: float
    compute_s: float
    """Sum over the computed chunks of their station-run time, s (CPU-seconds of one thread)."""
    write_s: float
    measures: pd.DataFrame | None = field(default=None, repr=False)
    chunk_results: tuple[ChunkResult, ...] = field(default=(), repr=False)
    """One per chunk, in the order they completed (skipped chunks first)."""

    @property
    def stations_computed(self) -> int:
        return sum(r.stop - r.start for r in self.chunk_results if r.computed)

    @property
    def stations_per_s(self) -> float:
        """Stations computed in this run per second of wall time."""
        return self.stations_computed / self.wall_s if self.wall_s > 0 else 0.0

    @property
    def compute_s_per_station(self) -> float:
        """Station-run time per computed station, s (one thread)."""
        n = self.stations_computed
        return self.compute_s / n if n else 0.0

    def __str__(self) -> str:
        return (f"{self.n_station} stations in {self.n_chunk} chunks of {self.chunk_stations}: "
                f"{self.chunks_computed} computed, {self.chunks_skipped} already in the store; "
                f"{self.wall_s:.1f} s wall, {self.stations_per_s:.1f} stations/s, "
                f"{1e3 * self.compute_s_per_station:.1f} ms of one core per station")


# ---------------------------------------------------------------------------------------------
# Worker side: the simulator cache and the task of one chunk.

_simulators: OrderedDict[str, Any] = OrderedDict()
_simulators_lock = threading.Lock()
simulator_builds = 0
"""Simulators this process has built (a worker builds one per scenario it meets)."""


def worker_simulator(scenario: Any, fingerprint: str) -> Any:
    """This process's `Simulator` for `scenario`, built on first use and kept by fingerprint.

    Thread-safe: a worker with several threads builds it once; the simulator itself may be
    shared by threads running stations at once."""
    global simulator_builds
    with _simulators_lock:
        simulator = _simulators.get(fingerprint)
        if simulator is None:
            simulator = scenario.build_simulator()
            simulator_builds += 1
            _simulators[fingerprint] = simulator
            while len(_simulators) > _SIMULATOR_CACHE_SIZE:
                _simulators.popitem(last=False)
        else:
            _simulators.move_to_end(fingerprint)
        return simulator


@dataclass(frozen=True)
class _ChunkTask:
    """Everything one task needs besides the scenario (which travels once per worker)."""

    index: int
    start: int
    stop: int
    fingerprint: str
    stations: Any
    """The chunk's own `Stations` (a slice of the run's)."""
    store: str | None
    identity: _store.StoreIdentity
    measures: Callable[[Any], pd.DataFrame] | None


def _worker_address() -> str:
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return ""


def run_chunk(task: _ChunkTask, scenario: Any) -> ChunkResult:
    """The task of one chunk: run its stations, write them, commit; or skip it if committed.

    Every exception (also BaseExceptions other than KeyboardInterrupt and SystemExit, such as
    the engine's internal check) leaves as a `ChunkError` naming the chunk and the cause."""
    try:
        return _run_chunk(task, scenario)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as e:  # noqa: BLE001 - the client must hear of every failure
        cause = f"{type(e).__name__}: {e}"
        raise ChunkError(task.index, task.start, task.stop, cause) from None


def _run_chunk(task: _ChunkTask, scenario: Any) -> ChunkResult:
    worker = _worker_address()
    group = None
    if task.store is not None:
        import zarr

        group = zarr.open_group(task.store, mode="r+")
        if _store.is_committed(group, task.index):
            measures = None
            if task.identity.measures is not None:
                measures = _store.read_chunk_measures(group, task.index)
            return ChunkResult(task.index, task.start, task.stop, False, worker, 0.0, 0.0,
                               measures)

    t0 = time.perf_counter()
    simulator = worker_simulator(scenario, task.fingerprint)
    records = _simulate_chunk(scenario, simulator, task.stations)
    measures = task.measures(records) if task.measures is not None else None
    t1 = time.perf_counter()
    if group is not None:
        _store.write_chunk(
            group, task.identity, task.index,
            acceleration_cm_s2=records.acceleration_cm_s2 if task.identity.waveforms else None,
            distances={name: getattr(records, name) for name in _store.DISTANCES},
            measures=measures,
        )
    t2 = time.perf_counter()
    return ChunkResult(task.index, task.start, task.stop, True, worker, t1 - t0, t2 - t1,
                       measures)


# ---------------------------------------------------------------------------------------------
# Client side.


def choose_chunk_stations(n_station: int, n_threads: int) -> int:
    """Stations per task: `DEFAULT_CHUNK_STATIONS`, fewer if that would leave fewer than
    `MIN_CHUNKS_PER_THREAD` tasks per worker thread."""
    per_task = math.ceil(n_station / (MIN_CHUNKS_PER_THREAD * max(n_threads, 1)))
    return max(1, min(DEFAULT_CHUNK_STATIONS, per_task))


def run(
    client: Any,
    scenario: Any,
    stations: Any,
    store: str | os.PathLike | None = None,
    *,
    chunk_stations: int | None = None,
    waveforms: bool = True,
    measures: bool | Callable[[Any], pd.DataFrame] = False,
    measure_options: Mapping[str, Any] | None = None,
    progress: bool = True,
    on_chunk: Callable[[ChunkResult], None] | None = None,
) -> RunSummary:
    """Runs `scenario` at every station of `stations` on the cluster of `client`.

    client:          a `dask.distributed.Client`.
    scenario:        a `velmora.Scenario`.
    stations:        a `velmora.Stations`.
    store:           path of the Zarr store (created if absent; resumed if it holds this run).
                     None: nothing is kept but the measures (needs `measures`, `waveforms=False`).
    chunk_stations:  stations per task (default: the store's if it exists, else
                     `choose_chunk_stations` for the cluster's threads, at most 64).
    waveforms:       keep the records in the store (default True); False keeps only measures.
    measures:        True for `velmora.measures.intensity_measures(records, **measure_options)`
                     of each chunk, or a callable taking a chunk's `Records` and returning a
                     `pandas.DataFrame`; the tables are concatenated in station order into
                     `RunSummary.measures` and kept in the store. False (default): none.
    progress:        show a progress bar over chunks (tqdm) and print the summary (default True).
    on_chunk:        called in the client with each chunk's `ChunkResult` as it completes.

    Returns a `RunSummary`. Raises `ChunkError` when a task fails (the remaining tasks are
    cancelled; committed chunks stay, and a rerun resumes from them).
    """
    plan = _plan(client, scenario, stations, store, chunk_stations, waveforms, measures,
                 measure_options)
    return _execute(client, scenario, plan, progress, on_chunk)


@dataclass(frozen=True)
class _Plan:
    identity: _store.StoreIdentity
    store: str | None
    tasks: tuple[_ChunkTask, ...]
    skipped: tuple[int, ...]


def _plan(client, scenario, stations, store, chunk_stations, waveforms, measures,
          measure_options) -> _Plan:
    """Validates everything in the client and prepares the store; submits nothing."""
    from distributed import Client

    if not isinstance(client, Client):
        raise TypeError(f"client must be a dask.distributed.Client, not {type(client).__name__}")
    _check_scenario(scenario)
    _check_stations(stations)
    if not isinstance(waveforms, bool):
        raise TypeError("waveforms must be True or False")
    if store is None and waveforms:
        raise ValueError("waveforms need a store: give a store path, or waveforms=False with "
                         "measures=True to keep only intensity measures")
    if store is None and measures is False:
        raise ValueError("nothing would be kept: give a store path or ask for measures")
    measure_fn, measure_name = _measure_function(measures, measure_options)

    simulator = scenario.build_simulator()  # refuses an invalid model here, not on a worker
    n_time = _n_time(simulator, stations)
    dt_s = float(scenario_dt_s(scenario))
    n_station = len(stations)

    existing = None
    if store is not None:
        store = os.fspath(store)
        if _store.is_store(store):
            import zarr

            existing = _store.read_identity(zarr.open_group(store, mode="r"))
    if chunk_stations is None:
        if existing is not None:
            chunk_stations = existing.chunk_stations
        else:
            chunk_stations = choose_chunk_stations(n_station, _cluster_threads(client))
    if isinstance(chunk_stations, bool) or not isinstance(chunk_stations, int | np.integer):
        raise TypeError(f"chunk_stations must be an integer, not {type(chunk_stations).__name__}")
    if chunk_stations < 1:
        raise ValueError(f"chunk_stations must be at least 1, got {chunk_stations}")

    ids, inputs = _station_arrays(stations)
    identity = _store.StoreIdentity(
        fingerprint=scenario.fingerprint,
        stations_digest=_store.stations_digest(ids, inputs),
        n_station=n_station,
        n_time=n_time,
        dt_s=dt_s,
        chunk_stations=int(chunk_stations),
        waveforms=waveforms,
        measures=measure_name,
    )
    done = np.zeros(identity.n_chunk, bool)
    if store is not None:
        group = _store.open_or_create(store, identity, station_ids=ids, inputs=inputs,
                                      attrs=_store_attrs(scenario))
        done = _store.committed_mask(group)
    tasks = []
    for index in range(identity.n_chunk):
        if done[index]:
            continue
        start, stop = identity.chunk_bounds(index)
        tasks.append(_ChunkTask(index, start, stop, identity.fingerprint,
                                stations_slice(stations, start, stop), store, identity,
                                measure_fn))
    return _Plan(identity, store, tuple(tasks), tuple(int(i) for i in np.flatnonzero(done)))


def _execute(client, scenario, plan: _Plan, progress: bool,
             on_chunk: Callable[[ChunkResult], None] | None) -> RunSummary:
    from distributed import as_completed
    from tqdm.auto import tqdm

    identity = plan.identity
    results: list[ChunkResult] = []
    if plan.store is not None and identity.measures is not None and plan.skipped:
        import zarr

        group = zarr.open_group(plan.store, mode="r")
        for index in plan.skipped:
            start, stop = identity.chunk_bounds(index)
            results.append(ChunkResult(index, start, stop, False, "", 0.0, 0.0,
                                       _store.read_chunk_measures(group, index)))
    else:
        for index in plan.skipped:
            start, stop = identity.chunk_bounds(index)
            results.append(ChunkResult(index, start, stop, False, "", 0.0, 0.0))

    bar = tqdm(total=identity.n_chunk, initial=len(plan.skipped), unit="chunk",
               disable=not progress, desc="velmora", file=sys.stderr)
    t0 = time.perf_counter()
    futures = []
    try:
        if plan.tasks:
            # The scenario goes to the cluster once; each task names it by its future.
            scenario_future = client.scatter(scenario, hash=False)
            token = uuid.uuid4().hex[:12]
            futures = [client.submit(run_chunk, task, scenario_future, pure=False,
                                     key=f"velmora-chunk-{token}-{task.index:07d}")
                       for task in plan.tasks]
            by_key = {f.key: t for f, t in zip(futures, plan.tasks)}
            for future in as_completed(futures):
                task = by_key[future.key]
                if future.status != "finished":
                    _raise_failure(future, task)
                result = future.result()
                future.release()  # the worker may drop the result now
                results.append(result)
                bar.update(1)
                if on_chunk is not None:
                    on_chunk(result)
    finally:
        for f in futures:
            if not f.done():
                f.cancel()
        bar.close()
    wall_s = time.perf_counter() - t0

    table = None
    if identity.measures is not None:
        ordered = sorted(results, key=lambda r: r.index)
        frames = [r.measures for r in ordered if r.measures is not None]
        table = pd.concat(frames) if frames else None
    computed = [r for r in results if r.computed]
    summary = RunSummary(
        store=plan.store, n_station=identity.n_station, n_chunk=identity.n_chunk,
        chunk_stations=identity.chunk_stations, chunks_computed=len(computed),
        chunks_skipped=len(results) - len(computed), wall_s=wall_s,
        compute_s=sum(r.compute_s for r in computed), write_s=sum(r.write_s for r in computed),
        measures=table, chunk_results=tuple(results))
    if progress:
        print(summary, file=sys.stderr)
    return summary


def _raise_failure(future, task: _ChunkTask) -> None:
    exc = future.exception()
    if isinstance(exc, ChunkError):
        raise exc
    # Not raised by the task itself: the worker died too often running it (KilledWorker),
    # the task was cancelled, or its result could not be sent back.
    raise ChunkError(task.index, task.start, task.stop,
                     f"{type(exc).__name__}: {exc}" if exc is not None else future.status)


def _cluster_threads(client) -> int:
    workers = client.scheduler_info().get("workers", {})
    return sum(int(w.get("nthreads", 1)) for w in workers.values()) or 1


def _measure_function(measures, measure_options):
    if measures is False:
        if measure_options:
            raise ValueError("measure_options given without measures=True")
        return None, None
    if measures is True:
        return _IntensityMeasures(dict(measure_options or {})), "velmora.measures.intensity_measures"
    if callable(measures):
        if measure_options:
            raise ValueError("measure_options apply only to measures=True")
        name = getattr(measures, "__qualname__", type(measures).__qualname__)
        module = getattr(measures, "__module__", "") or ""
        return measures, f"{module}.{name}" if module else name
    raise TypeError("measures must be True, False or a callable taking Records")


@dataclass(frozen=True)
class _IntensityMeasures:
    """The default measures of a chunk: `velmora.measures.intensity_measures` with options."""

    options: dict[str, Any]

    def __call__(self, records: Any) -> pd.DataFrame:
        from .measures import intensity_measures

        return intensity_measures(records, **self.options)
