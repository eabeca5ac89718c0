"""`velmora.simulate`: a scenario's records at many stations on a thread pool."""

from __future__ import annotations

import os
import re
import sys
import warnings
from concurrent.futures import FIRST_COMPLETED, Future, ThreadPoolExecutor, wait
from typing import Any

import numpy as np

from . import defaults
from ._version import __version__
from .engine import site
from .geometry.distances import distances
from .model.stations import Stations
from .records import Records
from .scenario import Scenario

# The engine's warning for one batch whose arrivals fell after the record end.
_LATE_ARRIVALS = re.compile(
    r"(?P<clipped>\d+) of (?P<stations>\d+) stations lost arrivals whose envelope peak falls after the "
    r"record end, the worst by (?P<overrun>[0-9.]+) s; a duration_s of at least (?P<needed>[0-9.]+) would")


class SimulationInterrupted(KeyboardInterrupt):
    """Ctrl-C during `velmora.simulate`. `partial` holds the `Records` of the stations that
    finished (in station order; `partial.station_ids` says which) and `completed` their
    indices in the full station set."""

    def __init__(self, partial: Records, completed: np.ndarray, total: int) -> None:
        super().__init__(f"interrupted: {len(completed)} of {total} stations finished")
        self.partial = partial
        self.completed = completed
        self.total = total


def _progress_bar(total: int, progress: bool | None) -> Any:
    show = sys.stderr.isatty() if progress is None else bool(progress)
    if not show:
        return None
    from tqdm import tqdm

    return tqdm(total=total, unit="station", file=sys.stderr, dynamic_ncols=True)


def simulate(
    scenario: Scenario,
    stations: Stations,
    *,
    threads: int | None = None,
    batch_size: int = defaults.BATCH_SIZE,
    progress: bool | None = None,
) -> Records:
    """Synthesise the records of every station.

    Parameters
    ----------
    scenario:
        The earthquake (`velmora.Scenario`). When its `record.duration_s` is None the record
        length is chosen for these stations (`Scenario.with_record_length`).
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

    Returns
    -------
    Records
        Station order as given.

    Raises
    ------
    SimulationInterrupted
        (a `KeyboardInterrupt`) on Ctrl-C: no new batch starts, the running ones finish, every
        worker thread has ended, and the finished stations are in the exception::

            try:
                records = velmora.simulate(scenario, stations)
            except KeyboardInterrupt as exc:
                records = getattr(exc, "partial", None)  # Records of the finished stations
    """
    if not isinstance(scenario, Scenario):
        raise TypeError(f"scenario must be a velmora.Scenario; got {type(scenario).__name__}")
    if not isinstance(stations, Stations):
        raise TypeError(f"stations must be velmora.Stations; got {type(stations).__name__}")
    workers = os.cpu_count() or 1 if threads is None else threads
    if not isinstance(workers, int) or isinstance(workers, bool) or workers < 1:
        raise ValueError(f"threads must be a positive integer; got {threads!r}")
    if not isinstance(batch_size, int) or isinstance(batch_size, bool) or batch_size < 1:
        raise ValueError(f"batch_size must be a positive integer; got {batch_size!r}")

    stations = stations.with_seed(scenario.seed)
    scenario = scenario.with_record_length(stations)
    simulator = scenario.build_simulator()
    arrays = stations.engine_arrays()
    n = len(stations)
    empty = {k: a[:0] for k, a in arrays.items()}
    n_time = simulator.run_stations(**empty).shape[2]
    out = np.zeros((3, n, n_time), np.float32)
    finished = np.zeros(n, bool)
    batches = iter([slice(i, min(i + batch_size, n)) for i in range(0, n, batch_size)])

    def run(batch: slice) -> np.ndarray:
        acceleration = simulator.run_stations(**{k: a[batch] for k, a in arrays.items()})
        # Site terms (Vs30 amplification, Fourier-amplitude variability): one call per batch.
        return site.apply_to_scenario(scenario, acceleration, stations.vs30_m_s[batch], arrays["station_seed"][batch])

    bar = _progress_bar(n, progress)
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="velmora")
    running: dict[Future[np.ndarray], slice] = {}

    def collect(done: set[Future[np.ndarray]], *, skip_failed: bool = False) -> None:
        for f in done:
            batch = running.pop(f)
            if f.cancelled() or (skip_failed and f.exception() is not None):
                continue
            out[:, batch] = f.result()
            finished[batch] = True
            if bar is not None:
                bar.update(batch.stop - batch.start)

    def schedule() -> None:
        # A bounded queue: at most two batches per worker are ever submitted ahead.
        while len(running) < 2 * workers:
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
            completed = np.flatnonzero(finished)
            partial = _records(scenario, stations.subset(completed), out[:, completed])
            raise SimulationInterrupted(partial, completed, n) from None
        except BaseException:
            for f in running:
                f.cancel()
            raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        caught.__exit__(None, None, None)
        if bar is not None:
            bar.close()
        _reissue(log, n, late_arrivals=whole_run)
    return _records(scenario, stations, out)


def _reissue(log: list[warnings.WarningMessage], n_station: int, *, late_arrivals: bool) -> None:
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
            "(the records are returned as computed)", RuntimeWarning, stacklevel=3)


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
