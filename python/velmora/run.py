"""`velmora.simulate`: a scenario's records at many stations on a thread pool."""

from __future__ import annotations

import os
import re
import shutil
import sys
import warnings
from collections.abc import Callable
from concurrent.futures import FIRST_COMPLETED, Future, ThreadPoolExecutor, wait
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from . import defaults
from ._version import __version__
from .engine import site
from .geometry.distances import distances
from .model.stations import Stations
from .records import COMPONENTS, Records
from .scenario import Scenario

# The engine's warning for one batch whose arrivals fell after the record end.
_LATE_ARRIVALS = re.compile(
    r"(?P<clipped>\d+) of (?P<stations>\d+) stations lost arrivals whose envelope peak falls after the "
    r"record end, the worst by (?P<overrun>[0-9.]+) s; a duration_s of at least (?P<needed>[0-9.]+) would")


class SimulationInterrupted(KeyboardInterrupt):
    """Ctrl-C during `velmora.simulate`. `partial` holds the `Records` of the stations that
    finished (in station order; `partial.station_ids` says which) and `completed` their
    indices in the full station set."""

    def __init__(self, partial: Records | Callable[[], Records], completed: np.ndarray, total: int) -> None:
        super().__init__(f"interrupted: {len(completed)} of {total} stations finished")
        # A run store's records are read back only when asked for: the command line, which
        # leaves them in the store, then stops at once.
        self._partial = partial
        self.completed = completed
        self.total = total

    @property
    def partial(self) -> Records:
        """The `Records` of the finished stations (read from the run store on first use)."""
        if not isinstance(self._partial, Records):
            self._partial = self._partial()
        return self._partial


class RunTooLarge(ValueError):
    """A run refused before any work: its records would not fit in the memory or on the disk
    there is. The message gives both numbers."""


#: Fraction of the available memory (or free disk) a run may plan to fill: the rest is left
#: to the interpreter, the engine's work arrays and the operating system.
USABLE_FRACTION = 0.9

#: A record length this many times the one every other station needs is worth a warning: one
#: misplaced station (a longitude with its sign flipped) makes every record that long.
LONG_RECORD_FACTOR = 4.0

#: Stations per chunk of a run store written on one machine: each chunk is committed as a
#: whole, so Ctrl-C or a crash loses at most this many finished stations per running chunk.
LOCAL_CHUNK_STATIONS = 16

_GIB = float(1 << 30)


def available_memory_bytes() -> int | None:
    """Memory a new allocation can take without swapping (bytes): MemAvailable of
    /proc/meminfo, else the free physical pages; None when neither is known."""
    try:
        with open("/proc/meminfo", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024  # the file counts kiB
    except (OSError, ValueError, IndexError):
        pass
    try:
        return int(os.sysconf("SC_AVPHYS_PAGES")) * int(os.sysconf("SC_PAGE_SIZE"))
    except (OSError, ValueError, AttributeError):
        return None


def free_disk_bytes(path: str | os.PathLike[str]) -> int:
    """Free bytes on the file system holding `path` (or its nearest existing parent)."""
    where = Path(os.path.abspath(path))
    while not where.exists() and where != where.parent:
        where = where.parent
    return shutil.disk_usage(where).free


def check_memory(needed_bytes: int, what: str) -> None:
    """Raises `RunTooLarge` when `needed_bytes` exceed `USABLE_FRACTION` of the available memory."""
    available = available_memory_bytes()
    if available is not None and needed_bytes > USABLE_FRACTION * available:
        raise RunTooLarge(
            f"{what} need {needed_bytes / _GIB:.2f} GiB of memory and {available / _GIB:.2f} GiB is "
            f"available (at most {USABLE_FRACTION:.0%} of it is used); run fewer stations at a time, "
            "a shorter record (record.duration_s) or a coarser dt_s, or use velmora.distributed.run "
            "into a store and read it in parts")


def check_disk(needed_bytes: int, path: str | os.PathLike[str], what: str) -> None:
    """Raises `RunTooLarge` when `needed_bytes` exceed `USABLE_FRACTION` of the free disk at `path`."""
    free = free_disk_bytes(path)
    if needed_bytes > USABLE_FRACTION * free:
        raise RunTooLarge(
            f"{what} need up to {needed_bytes / _GIB:.2f} GiB of disk at {os.fspath(path)} and "
            f"{free / _GIB:.2f} GiB is free (at most {USABLE_FRACTION:.0%} of it is used); free "
            "space, choose another place, or run fewer stations")


@dataclass(frozen=True, eq=False)
class RunPlan:
    """A run ready to go: what `simulate` works out before it allocates or simulates anything."""

    scenario: Scenario
    """With its record length set."""
    stations: Stations
    """With their seeds."""
    simulator: Any
    """The engine's `Simulator` for the scenario."""
    n_time: int
    """Samples per record."""

    @property
    def n_station(self) -> int:
        return len(self.stations)

    @property
    def record_bytes(self) -> int:
        """Size of every record of the run (float32, three components), bytes."""
        return 3 * self.n_station * self.n_time * np.dtype(np.float32).itemsize


def plan_run(scenario: Scenario, stations: Stations) -> RunPlan:
    """Seeds the stations, sets the record length (warning when one station makes it
    `LONG_RECORD_FACTOR` times what the others need), builds the simulator and finds the
    record's sample count; allocates nothing per station."""
    if not isinstance(scenario, Scenario):
        raise TypeError(f"scenario must be a velmora.Scenario; got {type(scenario).__name__}")
    if not isinstance(stations, Stations):
        raise TypeError(f"stations must be velmora.Stations; got {type(stations).__name__}")
    stations = stations.with_seed(scenario.seed)
    warn_outside_validated_range(scenario)
    if scenario.record.duration_s is None:
        warn_long_record(scenario, stations)
    scenario = scenario.with_record_length(stations)
    simulator = scenario.build_simulator()
    empty = {k: a[:0] for k, a in stations.engine_arrays().items()}
    n_time = int(simulator.run_stations(**empty).shape[2])
    return RunPlan(scenario, stations, simulator, n_time)


def warn_outside_validated_range(scenario: Scenario, stacklevel: int = 4) -> None:
    """A UserWarning when the rupture's magnitude (the fault's, else that of its slip's moment)
    lies outside `defaults.VALIDATED_MAGNITUDE_RANGE`, the magnitudes the defaults were checked
    on against the NGA-West2 models. `stacklevel` as in `warnings.warn` (default 4: the caller
    of `simulate`)."""
    low, high = defaults.VALIDATED_MAGNITUDE_RANGE
    given = scenario.fault.magnitude
    magnitude = float(given) if given is not None else scenario.moment_magnitude
    # A magnitude from explicit slip grids carries the moment's rounding (Mw 4.999 is 5.0).
    if round(magnitude, 2) < low or round(magnitude, 2) > high:
        warnings.warn(
            f"Mw {magnitude:.2f} is outside Mw {low:.1f}-{high:.1f}, the magnitudes the defaults were "
            "checked on against the NGA-West2 models; expect larger departures from them (the "
            "validation page of the documentation gives what was measured)", UserWarning, stacklevel=stacklevel)


def warn_long_record(scenario: Scenario, stations: Stations) -> None:
    """A RuntimeWarning when the station farthest from the epicentre needs an automatic record
    `LONG_RECORD_FACTOR` or more times longer than every other station does."""
    if len(stations) < 2:
        return
    lat0, lon0 = np.radians(scenario.fault.hypocentre_location()[:2])
    lat, lon = np.radians(stations.latitude_deg), np.radians(stations.longitude_deg)
    # Haversine central angle: only the order of the distances matters here.
    angle = np.sin((lat - lat0) / 2) ** 2 + np.cos(lat) * np.cos(lat0) * np.sin((lon - lon0) / 2) ** 2
    far = int(np.argmax(angle))
    rest = np.ones(len(stations), bool)
    rest[far] = False
    all_s = scenario.record_length_s(stations)
    rest_s = scenario.record_length_s(stations.subset(rest))
    if all_s >= LONG_RECORD_FACTOR * rest_s:
        warnings.warn(
            f"station {stations.ids[far]} ({stations.latitude_deg[far]:g} N, "
            f"{stations.longitude_deg[far]:g} E) makes every record {all_s:g} s long; the other "
            f"{len(stations) - 1} stations need {rest_s:g} s. Check its coordinates (a sign?), or set "
            "record.duration_s", RuntimeWarning, stacklevel=4)


def _progress_bar(total: int, progress: bool | None) -> Any:
    show = sys.stderr.isatty() if progress is None else bool(progress)
    if not show:
        return None
    from tqdm import tqdm

    return tqdm(total=total, unit="station", file=sys.stderr, dynamic_ncols=True)


class _Memory:
    """Where finished batches go without a store: one array of every record."""

    def __init__(self, plan: RunPlan) -> None:
        self.plan = plan
        self.out = np.zeros((3, plan.n_station, plan.n_time), np.float32)
        self.finished = np.zeros(plan.n_station, bool)

    def batches(self, batch_size: int) -> list[slice]:
        n = self.plan.n_station
        return [slice(i, min(i + batch_size, n)) for i in range(0, n, batch_size)]

    def add(self, batch: slice, acceleration: np.ndarray) -> None:
        self.out[:, batch] = acceleration
        self.finished[batch] = True

    def completed(self) -> np.ndarray:
        return np.flatnonzero(self.finished)

    def records(self, index: np.ndarray | None = None) -> Records:
        plan = self.plan
        if index is None:
            return _records(plan.scenario, plan.stations, self.out)
        return _records(plan.scenario, plan.stations.subset(index), self.out[:, index])


class _Store:
    """Where finished batches go with a store: a chunk is written and committed (with its
    checksums) as soon as all its stations are in."""

    def __init__(self, plan: RunPlan, path: str | os.PathLike[str]) -> None:
        from .records import store

        self.plan, self.path, self.store = plan, os.path.abspath(os.fspath(path)), store
        ids, inputs = station_inputs(plan.stations)
        existing = None
        if store.is_store(self.path):
            existing = store.read_identity(store.open_store(self.path)[0])
        chunk = existing.chunk_stations if existing is not None else min(LOCAL_CHUNK_STATIONS, plan.n_station)
        self.identity = store.StoreIdentity(
            fingerprint=plan.scenario.fingerprint, stations_digest=store.stations_digest(ids, inputs),
            n_station=plan.n_station, n_time=plan.n_time, dt_s=float(plan.scenario.record.dt_s),
            chunk_stations=int(chunk), waveforms=True, measures=None)
        if existing is None:
            check_disk(plan.record_bytes, self.path, f"the records of {plan.n_station} stations")
        self.group = store.open_or_create(
            self.path, self.identity, station_ids=ids, inputs=inputs,
            attrs={"scenario_toml": plan.scenario.to_toml(), "velmora_version": __version__,
                   "components": list(COMPONENTS)})
        self.done, damaged = store.verified_mask(self.group)
        for index, reason in damaged.items():
            warnings.warn(f"chunk {index} of the store {self.path!r} is damaged ({reason}); computing it again",
                          RuntimeWarning, stacklevel=4)
            store.uncommit(self.group, index)
        if existing is not None:
            left = plan.n_station - len(self.completed())
            check_disk(3 * left * plan.n_time * 4, self.path, f"the records of the {left} stations left")
        self.pending: dict[int, tuple[np.ndarray, int]] = {}

    def batches(self, batch_size: int) -> list[slice]:
        out: list[slice] = []
        for index in np.flatnonzero(~self.done):
            start, stop = self.identity.chunk_bounds(int(index))
            out.extend(slice(i, min(i + batch_size, stop)) for i in range(start, stop, batch_size))
        return out

    def add(self, batch: slice, acceleration: np.ndarray) -> None:
        index = batch.start // self.identity.chunk_stations
        start, stop = self.identity.chunk_bounds(index)
        buffer, left = self.pending.get(index) or (np.empty((3, stop - start, self.plan.n_time), np.float32),
                                                   stop - start)
        buffer[:, batch.start - start:batch.stop - start] = acceleration
        left -= batch.stop - batch.start
        if left:
            self.pending[index] = (buffer, left)
            return
        self.pending.pop(index, None)
        stations = self.plan.stations.subset(slice(start, stop))
        d = distances(self.plan.scenario.fault, stations.latitude_deg, stations.longitude_deg)
        self.store.write_chunk(self.group, self.identity, index, acceleration_cm_s2=buffer,
                               distances={name: getattr(d, name) for name in self.store.DISTANCES},
                               measures=None)
        self.done[index] = True

    def completed(self) -> np.ndarray:
        per_station = np.repeat(self.done, self.identity.chunk_stations)[:self.plan.n_station]
        return np.flatnonzero(per_station)

    def records(self, index: np.ndarray | None = None) -> Records:
        if index is not None and not len(index):
            plan = self.plan
            return _records(plan.scenario, plan.stations.subset(index), np.zeros((3, 0, plan.n_time), np.float32))
        return self.store.open_records(self.path, stations=index)


def simulate(
    scenario: Scenario,
    stations: Stations,
    *,
    threads: int | None = None,
    batch_size: int = defaults.BATCH_SIZE,
    progress: bool | None = None,
    store: str | os.PathLike[str] | None = None,
    on_progress: Callable[[int, int], None] | None = None,
) -> Records:
    """Synthesise the records of every station.

    Parameters
    ----------
    scenario:
        The earthquake (`velmora.Scenario`). When its `record.duration_s` is None the record
        length is chosen for these stations (`Scenario.with_record_length`), with a warning
        when one station makes it `LONG_RECORD_FACTOR` times what the others need.
    stations:
        The stations (`velmora.Stations`). Without seeds of their own they take seeds from the
        scenario seed and their index, so a station's record is the same in any batching.
    threads:
        Worker threads sharing one engine `Simulator`. Default: every core (`os.cpu_count()`).
    batch_size:
        Stations per engine call. Default 4, small enough that Ctrl-C returns within about a
        second; records do not depend on it.
    progress:
        A tqdm bar on stderr: True always, False never, None (default) when stderr is a
        terminal.
    store:
        Path of a run store (Zarr; needs the `distributed` extra) that finished stations are
        committed to, `LOCAL_CHUNK_STATIONS` at a time with their checksums, as they finish:
        Ctrl-C, a crash or a full disk keeps them, and a call with the same scenario and
        stations resumes (a damaged chunk is computed again). Default None: records only in
        memory. The store is the one `velmora.distributed.run` writes.
    on_progress:
        Called in the calling thread as `on_progress(finished, total)` (stations) whenever a
        batch is in. Default None.

    Returns
    -------
    Records
        Station order as given (read back from the store when one is given).

    Raises
    ------
    RunTooLarge
        (a ValueError) before any work, when the records would not fit in the available
        memory (or, with a store, on its disk); the message has both numbers.
    SimulationInterrupted
        (a `KeyboardInterrupt`) on Ctrl-C: no new batch starts, the running ones finish, every
        worker thread has ended, and the finished stations are in the exception (with a
        store: those of its committed chunks, which a rerun keeps)::

            try:
                records = velmora.simulate(scenario, stations)
            except KeyboardInterrupt as exc:
                records = getattr(exc, "partial", None)  # Records of the finished stations
    """
    _check_counts(threads, batch_size)
    plan = plan_run(scenario, stations)
    return run_plan(plan, threads=threads, batch_size=batch_size, progress=progress, store=store,
                    on_progress=on_progress, _stacklevel=4)


def _check_counts(threads: int | None, batch_size: int) -> int:
    workers = os.cpu_count() or 1 if threads is None else threads
    if not isinstance(workers, int) or isinstance(workers, bool) or workers < 1:
        raise ValueError(f"threads must be a positive integer; got {threads!r}")
    if not isinstance(batch_size, int) or isinstance(batch_size, bool) or batch_size < 1:
        raise ValueError(f"batch_size must be a positive integer; got {batch_size!r}")
    return workers


def station_inputs(stations: Stations) -> tuple[np.ndarray, dict[str, np.ndarray]]:
    """The station ids and per-station inputs a run store keeps (and digests). Stations with a
    Vs30 make other records, so their Vs30 is an input too; stations without one keep the
    digest they had before Vs30 existed."""
    ids = np.asarray(stations.ids, dtype=str)
    inputs = {"latitude_deg": stations.latitude_deg, "longitude_deg": stations.longitude_deg,
              "seeds": stations.seeds, "kappa_s": stations.kappa_s,
              "q_frequency_exponent": stations.q_frequency_exponent}
    if not np.isnan(stations.vs30_m_s).all():
        inputs["vs30_m_s"] = stations.vs30_m_s
    return ids, inputs


def run_plan(plan: RunPlan, *, threads: int | None = None, batch_size: int = defaults.BATCH_SIZE,
             progress: bool | None = None, store: str | os.PathLike[str] | None = None,
             on_progress: Callable[[int, int], None] | None = None, _stacklevel: int = 3) -> Records:
    """`simulate` of a `plan_run` (arguments as there)."""
    threads = _check_counts(threads, batch_size)
    n = plan.n_station
    check_memory(plan.record_bytes, f"the records of {n} stations ({plan.n_time} samples each)")
    sink: _Memory | _Store = _Memory(plan) if store is None else _Store(plan, store)
    simulator, arrays = plan.simulator, plan.stations.engine_arrays()
    todo = sink.batches(batch_size)
    batches = iter(todo)
    finished = n - sum(b.stop - b.start for b in todo)

    def run(batch: slice) -> np.ndarray:
        acceleration: np.ndarray = simulator.run_stations(**{k: a[batch] for k, a in arrays.items()})
        # Site terms (Vs30 amplification, Fourier-amplitude variability): one call per batch.
        return site.apply_to_scenario(plan.scenario, acceleration, plan.stations.vs30_m_s[batch],
                                      arrays["station_seed"][batch])

    bar = _progress_bar(n, progress)
    pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="velmora")
    running: dict[Future[np.ndarray], slice] = {}

    def collect(done: set[Future[np.ndarray]], *, skip_failed: bool = False) -> None:
        nonlocal finished
        for f in done:
            batch = running.pop(f)
            if f.cancelled() or (skip_failed and f.exception() is not None):
                continue
            sink.add(batch, f.result())
            finished += batch.stop - batch.start
            if bar is not None:
                bar.update(batch.stop - batch.start)
            if on_progress is not None:
                on_progress(finished, n)

    def schedule() -> None:
        # A bounded queue: at most two batches per worker are ever submitted ahead.
        while len(running) < 2 * threads:
            batch = next(batches, None)
            if batch is None:
                return
            running[pool.submit(run, batch)] = batch

    caught = warnings.catch_warnings(record=True)
    log = caught.__enter__()
    warnings.simplefilter("always")
    whole_run = False
    try:
        try:
            if bar is not None and finished:
                bar.update(finished)  # committed in the store before this call
            schedule()
            while running:
                done, _ = wait(list(running), timeout=0.2, return_when=FIRST_COMPLETED)
                collect(done)
                schedule()
            whole_run = True
        except KeyboardInterrupt:
            for f in running:
                f.cancel()  # only batches that have not started
            done, _ = wait(list(running))
            collect(done, skip_failed=True)  # a failed batch does not hide the interrupt
            completed = sink.completed()
            raise SimulationInterrupted(partial=lambda: sink.records(completed), completed=completed,
                                          total=n) from None
        except BaseException:
            for f in running:
                f.cancel()
            raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        caught.__exit__(None, None, None)
        if bar is not None:
            bar.close()
        _reissue(log, n, late_arrivals=whole_run, stacklevel=_stacklevel + 1)
    return sink.records()


def _reissue(log: list[warnings.WarningMessage], n_station: int, *, late_arrivals: bool, stacklevel: int) -> None:
    """Warnings raised while the batches ran, passed on once the pool is idle: the engine's
    per-batch late-arrival warnings as one for the whole run (only when it completed),
    anything else unchanged."""
    clipped, overrun_s, needed_s = 0, 0.0, 0.0
    for w in log:
        m = _LATE_ARRIVALS.match(str(w.message)) if issubclass(w.category, RuntimeWarning) else None
        if m is None:
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno, source=w.source)
            continue
        clipped += int(m["clipped"])
        overrun_s = max(overrun_s, float(m["overrun"]))
        needed_s = max(needed_s, float(m["needed"]))
    if clipped and late_arrivals:
        warnings.warn(
            f"{clipped} of {n_station} stations lost arrivals whose envelope peak falls after the record end, "
            f"the worst by {overrun_s:g} s; set record.duration_s to at least {needed_s:g} s to hold them "
            "(the records are returned as computed)", RuntimeWarning, stacklevel=stacklevel)


def _records(scenario: Scenario, stations: Stations, acceleration: np.ndarray) -> Records:
    d = distances(scenario.fault, stations.latitude_deg, stations.longitude_deg)
    return Records(
        acceleration_cm_s2=np.ascontiguousarray(acceleration),
        dt_s=scenario.record.dt_s,
        station_ids=stations.ids,
        latitude_deg=stations.latitude_deg,
        longitude_deg=stations.longitude_deg,
        seeds=stations.seeds,
        kappa_s=stations.kappa_s,
        q_frequency_exponent=stations.q_frequency_exponent,
        epicentral_km=d.epicentral_km,
        hypocentral_km=d.hypocentral_km,
        rrup_km=d.rrup_km,
        rjb_km=d.rjb_km,
        rx_km=d.rx_km,
        scenario=scenario,
        fingerprint=scenario.fingerprint,
        velmora_version=__version__,
    )
