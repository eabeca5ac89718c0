"""Run a scenario over many stations on a dask.distributed cluster, resumably, into a Zarr store.

    from dask.distributed import Client
    import velmora
    from velmora.distributed import run, open_records

    client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    summary = run(client, scenario, stations, "run.zarr", measures=True)
    print(summary)                                   # stations, chunks, wall time, stations/s
    records = open_records("run.zarr", stations=slice(0, 100))

The scenario travels to the workers as plain data, as the result of a task of its own (which
the scheduler recomputes if every worker holding it dies); each worker process builds
its `Simulator` once per scenario fingerprint and keeps it, and every task runs one chunk of
consecutive stations on one thread. A task writes its chunk into the store and then marks the
chunk committed, so a rerun of the same scenario and stations into the same store computes only
the chunks that are not committed; every station's record has the bytes `velmora.simulate`
gives on one machine, whatever the chunking, the number of workers and the retries. With
`waveforms=False` only intensity measures are kept (in the store and in the returned table).

A worker process that dies loses only the chunk it was running: dask gives it to another worker.
A task that fails raises `ChunkError` in the client at once (the other tasks are cancelled),
naming the chunk, its stations and the cause; a scheduler that goes away is named as the cause.
Each chunk is committed with the size and SHA-256 of everything it wrote: a rerun computes a
damaged chunk again, and `open_records` refuses one (`StoreDamaged`, naming the chunk). Bad
arguments raise `TypeError`/`ValueError` in the client before anything is submitted.
"""

from __future__ import annotations

import math
import os
import sys
import threading
import time
import uuid
import warnings
from collections import OrderedDict
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any, NoReturn

import numpy as np

from .._optional import missing

try:
    import distributed as _distributed  # noqa: F401 - checked here, used in the functions
    import pandas as pd
    import zarr  # noqa: F401 - used by the store
except ImportError as exc:
    raise missing(exc.name or "distributed", "velmora.distributed", "distributed") from exc

from .._version import __version__
from ..engine import site
from ..geometry.distances import distances
from ..model.stations import Stations
from ..records import COMPONENTS, Records
from ..records import store as _store
from ..records.store import StoreDamaged, open_records
from ..run import station_inputs, warn_outside_validated_range
from ..scenario import Scenario

__all__ = ["ChunkError", "ChunkResult", "RunSummary", "StoreDamaged", "choose_chunk_stations",
           "open_records", "read_measures", "run", "run_arguments", "simulate_chunk",
           "worker_simulator"]

DEFAULT_CHUNK_STATIONS = 64
"""Stations per task when the run has enough of them (see `choose_chunk_stations`).

64 stations of an 80 s record at 0.01 s take about 5.5 s of one core and make a Zarr chunk of
6 MiB (about 4 MiB compressed): the scheduler's cost per task (about 12 ms measured) stays
near 0.2 % of it, a killed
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
    compute_cpu_s: float = 0.0
    """CPU time of the task's thread for the station run (and measures), s."""


@dataclass(frozen=True)
class RunSummary:
    """The outcome of `run`."""

    store: str | None
    n_station: int
    n_chunk: int
    chunk_stations: int
    chunks_computed: int
    """Chunks run by this call."""
    chunks_skipped: int
    """Chunks found committed in the store before the call."""
    stations_computed: int
    wall_s: float
    """From the first submission to the last result, s."""
    compute_s: float
    """Sum over the chunks of their station-run time, s (seconds of one core)."""
    write_s: float
    """Sum over the chunks of their store-write time, s."""
    measures: pd.DataFrame | None = field(default=None, repr=False)
    """The measures of every station, in station order (None when not asked for)."""
    chunk_results: tuple[ChunkResult, ...] = field(default=(), repr=False)
    """One per chunk, in chunk order."""

    @property
    def stations_per_s(self) -> float:
        """Stations computed by this call per second of wall time."""
        return self.stations_computed / self.wall_s if self.wall_s > 0 else 0.0

    @property
    def compute_s_per_station(self) -> float:
        """Station-run time per computed station, s of one core."""
        return self.compute_s / self.stations_computed if self.stations_computed else 0.0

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
    # Raised outside the handler so that it carries no __context__: dask pickles an error
    # with its chain, and the cause itself may not pickle (the engine's check does not).
    raise ChunkError(task.index, task.start, task.stop, cause)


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

    t0, cpu0 = time.perf_counter(), time.thread_time()
    simulator = worker_simulator(scenario, task.fingerprint)
    records = simulate_chunk(scenario, simulator, task.stations, task.fingerprint)
    measures = task.measures(records) if task.measures is not None else None
    if isinstance(task.measures, _IntensityMeasures) and measures is not None:
        # Rows numbered by the station's place in the whole run, as on one machine.
        measures.index = pd.RangeIndex(task.start, task.stop, name=measures.index.name)
    t1, cpu1 = time.perf_counter(), time.thread_time()
    if group is not None:
        _store.write_chunk(
            group, task.identity, task.index,
            acceleration_cm_s2=records.acceleration_cm_s2 if task.identity.waveforms else None,
            distances={name: getattr(records, name) for name in _store.DISTANCES},
            measures=measures,
        )
    t2 = time.perf_counter()
    return ChunkResult(task.index, task.start, task.stop, True, worker, t1 - t0, t2 - t1,
                       measures, cpu1 - cpu0)


def run_arguments(stations: Stations, start: int, stop: int) -> dict[str, np.ndarray]:
    """The `run_stations` keyword arrays of stations [`start`, `stop`): the engine's dtypes,
    C-contiguous and aligned (arrays unpickled from a dask message may be neither)."""
    if (start, stop) != (0, len(stations)):
        stations = stations.subset(slice(start, stop))
    arrays = stations.engine_arrays()
    return {k: np.require(a, a.dtype, ["C", "A"]) for k, a in arrays.items()}


def simulate_chunk(scenario: Scenario, simulator: Any, stations: Stations,
                   fingerprint: str | None = None) -> Records:
    """The `Records` of `stations` (with their seeds) under `scenario` (record length set),
    run on the calling thread: the bytes and metadata `velmora.simulate` gives them.
    `fingerprint`: the scenario's, when known (saves hashing the scenario again)."""
    arguments = run_arguments(stations, 0, len(stations))
    acceleration = simulator.run_stations(**arguments)
    # Site terms (Vs30 amplification, Fourier-amplitude variability): one call per chunk.
    acceleration = site.apply_to_scenario(scenario, acceleration, stations.vs30_m_s, arguments["station_seed"])
    d = distances(scenario.fault, stations.latitude_deg, stations.longitude_deg)
    return Records(
        acceleration_cm_s2=acceleration, dt_s=scenario.record.dt_s, station_ids=stations.ids,
        latitude_deg=stations.latitude_deg, longitude_deg=stations.longitude_deg,
        seeds=stations.seeds, kappa_s=stations.kappa_s,
        q_frequency_exponent=stations.q_frequency_exponent, epicentral_km=d.epicentral_km,
        hypocentral_km=d.hypocentral_km, rrup_km=d.rrup_km, rjb_km=d.rjb_km, rx_km=d.rx_km,
        scenario=scenario, fingerprint=fingerprint or scenario.fingerprint,
        velmora_version=__version__)


# ---------------------------------------------------------------------------------------------
# Client side.


def choose_chunk_stations(n_station: int, n_threads: int) -> int:
    """Stations per task: `DEFAULT_CHUNK_STATIONS`, fewer if that would leave fewer than
    `MIN_CHUNKS_PER_THREAD` tasks per worker thread."""
    per_task = math.ceil(n_station / (MIN_CHUNKS_PER_THREAD * max(n_threads, 1)))
    return max(1, min(DEFAULT_CHUNK_STATIONS, per_task))


def run(
    client: Any,
    scenario: Scenario,
    stations: Stations,
    store: str | os.PathLike[str] | None = None,
    *,
    chunk_stations: int | None = None,
    waveforms: bool = True,
    measures: bool | Callable[[Records], pd.DataFrame] = False,
    measure_options: Mapping[str, Any] | None = None,
    progress: bool | None = None,
    on_chunk: Callable[[ChunkResult], None] | None = None,
) -> RunSummary:
    """Runs `scenario` at every station of `stations` on the cluster of `client`.

    Parameters
    ----------
    client:
        A `dask.distributed.Client`; its workers need velmora and the engine installed.
    scenario:
        The earthquake (`velmora.Scenario`). As in `velmora.simulate`, a record length of None
        is chosen for the whole station set and stations without seeds take them from the
        scenario seed and their index in the set.
    stations:
        The stations (`velmora.Stations`).
    store:
        Path of the Zarr store: created if absent, resumed if it holds this very run (same
        scenario, stations, chunking and content), refused otherwise. None keeps nothing but
        the returned measures (needs measures and `waveforms=False`; nothing to resume).
    chunk_stations:
        Stations per task. Default: the store's when it exists, else `choose_chunk_stations`
        for the cluster's worker threads (at most `DEFAULT_CHUNK_STATIONS`, 64).
    waveforms:
        Keep the records in the store (default True). False keeps only the measures.
    measures:
        True: `velmora.measures.intensity_measures(records, **measure_options)` of each chunk,
        its rows numbered by station in the whole run (the table `records.intensity_measures()`
        gives on one machine); a callable: called with each chunk's `Records`, returns a `pandas.DataFrame`; False
        (default): none. The tables are kept in the store and concatenated in station order
        into `RunSummary.measures`.
    measure_options:
        Keywords for `intensity_measures` (with `measures=True` only).
    progress:
        A tqdm bar over chunks on stderr and the summary printed at the end: True always,
        False never, None (default) when stderr is a terminal.
    on_chunk:
        Called in the client with each chunk's `ChunkResult` as it completes.

    Returns
    -------
    RunSummary

    Raises
    ------
    TypeError, ValueError
        Bad arguments, or a store of another run, before anything is submitted.
    ChunkError
        A task failed; the other tasks are cancelled. Committed chunks stay in the store and
        a rerun goes on from them.
    """
    plan = _plan(client, scenario, stations, store, chunk_stations, waveforms, measures,
                 measure_options)
    show = sys.stderr.isatty() if progress is None else bool(progress)
    return _execute(client, plan, show, on_chunk)


@dataclass(frozen=True)
class _Plan:
    scenario: Scenario
    """With its record length set."""
    identity: _store.StoreIdentity
    store: str | None
    tasks: tuple[_ChunkTask, ...]
    skipped: tuple[int, ...]
    """Chunks already committed in the store."""


def _plan(client: Any, scenario: Scenario, stations: Stations, store: str | os.PathLike[str] | None,
          chunk_stations: int | None, waveforms: bool,
          measures: bool | Callable[[Records], pd.DataFrame],
          measure_options: Mapping[str, Any] | None) -> _Plan:
    """Validates everything in the client and prepares the store; submits nothing."""
    from distributed import Client

    if not isinstance(client, Client):
        raise TypeError(f"client must be a dask.distributed.Client; got {type(client).__name__}")
    if not isinstance(scenario, Scenario):
        raise TypeError(f"scenario must be a velmora.Scenario; got {type(scenario).__name__}")
    if not isinstance(stations, Stations):
        raise TypeError(f"stations must be velmora.Stations; got {type(stations).__name__}")
    if len(stations) == 0:
        raise ValueError("stations is empty: give at least one station")
    if not isinstance(waveforms, bool):
        raise TypeError(f"waveforms must be True or False; got {waveforms!r}")
    if store is None and waveforms:
        raise ValueError("waveforms need a store: give a store path, or waveforms=False with "
                         "measures to keep only intensity measures")
    if not waveforms and measures is False:
        raise ValueError("nothing would be kept: waveforms=False needs measures")
    measure_fn, measure_name = _measure_function(measures, measure_options)
    if chunk_stations is not None and (
            isinstance(chunk_stations, bool) or not isinstance(chunk_stations, int | np.integer)
            or chunk_stations < 1):
        raise ValueError(f"chunk_stations must be a positive integer; got {chunk_stations!r}")

    stations = stations.with_seed(scenario.seed)
    warn_outside_validated_range(scenario)  # run -> _plan -> here: the default level is run's caller
    scenario = scenario.with_record_length(stations)
    # Build the simulator here once: an invalid model is refused now, not on every worker.
    simulator = scenario.build_simulator()
    empty = {k: a[:0] for k, a in stations.engine_arrays().items()}
    n_time = int(simulator.run_stations(**empty).shape[2])
    n_station = len(stations)
    fingerprint = scenario.fingerprint

    existing = None
    if store is not None:
        store = os.path.abspath(os.fspath(store))
        if _store.is_store(store):
            import zarr

            existing = _store.read_identity(zarr.open_group(store, mode="r"))
    if chunk_stations is None:
        chunk_stations = (existing.chunk_stations if existing is not None
                          else choose_chunk_stations(n_station, _cluster_threads(client)))

    ids, inputs = station_inputs(stations)
    identity = _store.StoreIdentity(
        fingerprint=fingerprint,
        stations_digest=_store.stations_digest(ids, inputs),
        n_station=n_station,
        n_time=n_time,
        dt_s=float(scenario.record.dt_s),
        chunk_stations=int(chunk_stations),
        waveforms=waveforms,
        measures=measure_name,
    )
    done = np.zeros(identity.n_chunk, bool)
    if store is not None:
        group = _store.open_or_create(
            store, identity, station_ids=ids, inputs=inputs,
            attrs={"scenario_toml": scenario.to_toml(), "velmora_version": __version__,
                   "components": list(COMPONENTS)})
        done, damaged = _store.verified_mask(group)
        for broken, reason in damaged.items():
            warnings.warn(f"chunk {broken} of the store {store!r} is damaged ({reason}); "
                          "computing it again", RuntimeWarning, stacklevel=3)
            _store.uncommit(group, broken)
    tasks = []
    for index in np.flatnonzero(~done):
        start, stop = identity.chunk_bounds(int(index))
        tasks.append(_ChunkTask(int(index), start, stop, fingerprint,
                                stations.subset(slice(start, stop)), store, identity, measure_fn))
    return _Plan(scenario, identity, store, tuple(tasks),
                 tuple(int(i) for i in np.flatnonzero(done)))


def _execute(client: Any, plan: _Plan, progress: bool,
             on_chunk: Callable[[ChunkResult], None] | None) -> RunSummary:
    from distributed import as_completed
    from tqdm import tqdm

    identity = plan.identity
    results: dict[int, ChunkResult] = {}
    group = None
    if plan.store is not None and identity.measures is not None and plan.skipped:
        import zarr

        group = zarr.open_group(plan.store, mode="r")
    for index in plan.skipped:
        start, stop = identity.chunk_bounds(index)
        table = _store.read_chunk_measures(group, index) if group is not None else None
        results[index] = ChunkResult(index, start, stop, False, "", 0.0, 0.0, table)

    bar = tqdm(total=identity.n_chunk, initial=len(plan.skipped), unit="chunk",
               disable=not progress, desc="velmora", file=sys.stderr, dynamic_ncols=True)
    t0 = time.perf_counter()
    futures = []
    try:
        if plan.tasks:
            # The scenario goes to the cluster once, as the result of a task: unlike scattered
            # data, the scheduler recomputes it when every worker holding it has died. Each
            # task names it by its future; other workers fetch it from the one that has it.
            token = uuid.uuid4().hex[:12]
            scenario_future = client.submit(_scenario_value, plan.scenario, pure=False,
                                            key=f"velmora-scenario-{token}")
            futures = [client.submit(run_chunk, task, scenario_future, pure=False,
                                     key=f"velmora-chunk-{token}-{task.index:07d}")
                       for task in plan.tasks]
            by_key = {f.key: t for f, t in zip(futures, plan.tasks, strict=True)}
            for future in as_completed(futures):  # type: ignore[no-untyped-call]
                task = by_key[future.key]
                if future.status != "finished":
                    _raise_failure(client, future, task)
                result = future.result()
                # Drop the result at once: a worker that dies later then holds nothing the
                # scheduler would have to recompute.
                future.release()
                results[task.index] = result
                bar.update(1)
                if on_chunk is not None:
                    on_chunk(result)
    finally:
        for f in futures:
            if not f.done():
                f.cancel()
        bar.close()
    wall_s = time.perf_counter() - t0

    ordered = [results[i] for i in sorted(results)]
    table = None
    if identity.measures is not None:
        frames = [r.measures for r in ordered if r.measures is not None]
        table = pd.concat(frames) if frames else None
    summary = RunSummary(
        store=plan.store, n_station=identity.n_station, n_chunk=identity.n_chunk,
        chunk_stations=identity.chunk_stations, chunks_computed=len(plan.tasks),
        chunks_skipped=len(plan.skipped), wall_s=wall_s,
        stations_computed=sum(t.stop - t.start for t in plan.tasks),
        compute_s=sum(r.compute_s for r in ordered), write_s=sum(r.write_s for r in ordered),
        measures=table, chunk_results=tuple(ordered))
    if progress:
        print(summary, file=sys.stderr)
    return summary


_SCHEDULER_LOST = "scheduler-connection-lost"
"""The reason dask gives the futures it cancels when the client loses its scheduler."""


def _scenario_value(scenario: Scenario) -> Scenario:
    """The task that puts the scenario on the cluster: its result is the scenario."""
    return scenario


def _raise_failure(client: Any, future: Any, task: _ChunkTask) -> NoReturn:
    if future.status == "cancelled":
        # A cancelled future holds no exception of the task; dask records why it cancelled it.
        reason = getattr(getattr(getattr(future, "_state", None), "exception", None), "reason", None)
        if reason == _SCHEDULER_LOST or client.status not in ("running", "newly-created"):
            address = getattr(getattr(client, "scheduler", None), "address", None) or "?"
            cause = (f"the scheduler at {address} is gone (the client lost its connection; "
                     f"client status {client.status!r}); the committed chunks are kept: start a "
                     "scheduler and workers and rerun to go on")
        else:
            cause = f"cancelled by the cluster (reason: {reason or 'not given'})"
        raise ChunkError(task.index, task.start, task.stop, cause)
    exc = future.exception()
    if isinstance(exc, ChunkError):
        raise exc
    # Not raised by the task itself: the worker died too often running it (KilledWorker),
    # or its result could not be sent back.
    raise ChunkError(task.index, task.start, task.stop,
                     f"{type(exc).__name__}: {exc}" if exc is not None else future.status)


def _cluster_threads(client: Any) -> int:
    workers = client.scheduler_info().get("workers", {})
    return sum(int(w.get("nthreads", 1)) for w in workers.values()) or 1


def _measure_function(measures: bool | Callable[[Records], pd.DataFrame],
                      measure_options: Mapping[str, Any] | None
                      ) -> tuple[Callable[[Records], pd.DataFrame] | None, str | None]:
    """The measures function of each chunk and its name (kept in the store), or (None, None)."""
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
        from ..measures import intensity_measures

        return intensity_measures(records, **self.options)


# ---------------------------------------------------------------------------------------------
# Reading a store back (`open_records` is `velmora.records.store.open_records`).


def read_measures(store: str | os.PathLike[str], *, partial: bool = False) -> pd.DataFrame:
    """The measures table kept in a run store, in station order. Raises ValueError when some
    chunks are not complete, unless `partial` (then only the complete chunks' rows), and
    `StoreDamaged` naming a chunk that no longer matches its checksums."""
    group, identity = _store.open_store(store)
    if identity.measures is None:
        raise ValueError(f"{os.fspath(store)!r} keeps no measures (the run had measures=False)")
    everything = np.arange(identity.n_station)
    if partial:
        everything = everything[np.repeat(_store.committed_mask(group),
                                          identity.chunk_stations)[:identity.n_station]]
    _store.check_chunks(group, identity, everything)
    return _store.read_measures(group)
