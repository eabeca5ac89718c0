"""The command line: `velmora run`, `velmora info`, `velmora example` and `velmora ims`.

Bad input (a missing file, an unknown TOML key, an impossible value, a run too large for the
memory or disk, an output folder holding another run) ends with exit status 2 and one line on
stderr; Ctrl-C ends a run with status 130 after the running batches finish.

`velmora run` commits stations as they finish into a run store in the output folder
(`run.zarr`), so Ctrl-C, a crash or a full disk keeps them and the same command resumes; the
records file is then written under a temporary name and renamed when complete, and the store
removed.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import time
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any, NoReturn, TextIO

import numpy as np

from . import defaults
from ._files import MAX_TEXT_BYTES, read_text_bounded
from ._version import __version__
from .model.stations import Stations
from .records.io import FORMATS
from .scenario import Scenario, from_dict, parse_toml

if TYPE_CHECKING:
    from .records import Records
    from .run import RunPlan

EXAMPLE = '''\
# A velmora scenario. Units are in the key names; every key not given takes its default.
# velmora info scenario.toml      shows what the engine will run
# velmora run scenario.toml --out results

name = "Mw 6.5 reverse"
seed = 1                                   # every random choice derives from it
origin_time = "2024-01-01T00:00:00Z"       # UTC; records start here

[fault]                                    # sized from the magnitude (Wells and Coppersmith 1994)
magnitude = 6.5
longitude_deg = -118.54                    # epicentre
latitude_deg = 34.21
strike_deg = 290.0
dip_deg = 40.0                             # dips to the right of strike
rake_deg = 100.0
# hypocentre_depth_km = 12.0              # default: from the top depth (Chiou and Youngs 2014)
# subfault_km = 2.0                       # default: from the magnitude, 0.5-2 km
# trace = [[-118.4, 34.2], [-118.6, 34.3]] # instead of longitude/latitude/strike: segments along a trace

[fault.slip]
kind = "von_karman"                        # or "uniform", "tapered"
# hurst = 0.75
# coefficient_of_variation = 0.5

[velocity]                                 # or: preset = "hadley-kanamori-1977" / file = "crust.csv"
thickness_km = [0.5, 1.5, 3.0, 9.0, 10.0, 8.0, 0.0]
vp_km_s = [2.4, 3.8, 5.4, 6.06, 6.4, 6.83, 8.1]
vs_km_s = [1.2, 2.0, 3.0, 3.5, 3.7, 3.9, 4.6]
density_g_cm3 = [2.1, 2.3, 2.5, 2.7, 2.8, 2.9, 3.3]
# qp and qs default to Qs = 50 Vs, Qp = Qs Vs / Vp; vs_moho_km_s = 4.5

[source]
stress_parameter_bars = {stress}                # at Mw 6.5
# stress_magnitude_slope = 0.2              # ln units per magnitude unit above Mw 5.5; 0: none

[record]
dt_s = 0.01
# duration_s = 60.0                       # default: long enough for the farthest station
fmax_hz = 25.0

[stations]                                 # only read by the command line; or: file = "stations.csv"
distances_km = [5.0, 10.0, 20.0, 50.0]     # Joyner-Boore distance rings around the fault
azimuths_deg = [0.0, 90.0, 180.0, 270.0]
'''.replace("{stress}", repr(defaults.STRESS_PARAMETER_BARS))

#: Names `velmora run` writes into its output folder.
SCENARIO_FILE = "scenario.toml"
RUN_FILE = "velmora-run.json"
"""What the folder's run is: scenario fingerprint, station digest and samples per record."""
STORE_DIR = "run.zarr"
OUTPUT_NAMES = {"hdf5": "records.h5", "npz": "records.npz", "mseed": "records.mseed", "sac": "sac",
                "asdf": "records.asdf", "at2": "at2"}
# What a run folder may hold: MiniSEED writes its StationXML and QuakeML beside it.
_RUN_ENTRIES = (SCENARIO_FILE, RUN_FILE, STORE_DIR, "records.h5", "records.npz", "records.json",
                "records.mseed", "records.xml", "records.quakeml", "sac", "records.asdf", "at2")

#: Memory an export takes per byte of records: ObsPy copies every trace into its Stream.
EXPORT_MEMORY_FACTOR = {"hdf5": 1, "npz": 1, "mseed": 2, "sac": 2, "asdf": 2, "at2": 1}

#: Seconds between progress lines when stderr is not a terminal (batch jobs, log files).
PROGRESS_INTERVAL_S = 10.0

DEFAULT_RINGS_KM = (5.0, 10.0, 20.0, 50.0, 100.0)
DEFAULT_AZIMUTHS_DEG = (0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0)


class BadInput(Exception):
    """Input the user can fix; reported in one line with exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"velmora: {message} (see velmora --help)\n")


def _load(path: str) -> tuple[Scenario, dict[str, Any] | None]:
    try:
        text = read_text_bounded(path, MAX_TEXT_BYTES, "scenario file")
    except OSError as exc:
        raise BadInput(f"cannot read {path}: {exc.strerror or exc}") from None
    try:
        data = parse_toml(text)
    except ValueError as exc:
        raise BadInput(f"{path}: {exc}") from None
    station_table = data.pop("stations", None)
    try:
        return from_dict(data, base_dir=Path(path).parent), station_table
    except ValueError as exc:
        raise BadInput(f"{path}: {exc}") from None


def _stations(scenario: Scenario, table: dict[str, Any] | None, csv: str | None, where: str) -> tuple[Stations, str]:
    if csv is not None:
        return Stations.from_csv(csv), csv
    table = dict(table or {})
    if "file" in table:
        file = Path(where).parent / str(table.pop("file"))
        if table:
            raise BadInput(f"{where}: unknown key stations.{min(table)} next to stations.file")
        return Stations.from_csv(file), str(file)
    distances = table.pop("distances_km", DEFAULT_RINGS_KM)
    azimuths = table.pop("azimuths_deg", DEFAULT_AZIMUTHS_DEG)
    if table:
        raise BadInput(f"{where}: unknown key stations.{min(table)}; known keys are file, distances_km, azimuths_deg")
    stations = Stations.rings(scenario.fault, distances, azimuths)
    return stations, f"rings at Rjb {', '.join(f'{d:g}' for d in distances)} km, {len(azimuths)} azimuths"


def _info(scenario: Scenario, stations: Stations, station_source: str) -> str:
    f = scenario.fault
    lat, lon, depth = f.hypocentre_location()
    seg = f.segments[f.hypocentre.segment]
    resolved = scenario.with_record_length(stations)
    length = resolved.record.duration_s
    auto = " (chosen for the stations)" if scenario.record.duration_s is None else ""
    v = scenario.velocity
    requested = "as given" if f.magnitude is None else f"{f.magnitude:.2f} requested"
    rows = [
        ("scenario", f"{scenario.name or '(unnamed)'}, fingerprint {scenario.fingerprint[:16]}"),
        ("magnitude", (f"Mw {scenario.moment_magnitude:.3f} in the engine ({requested}), "
                       f"M0 {scenario.moment_dyn_cm:.3e} dyn cm")),
        ("mechanism", f"{f.mechanism}: strike {seg.strike_deg:g}, dip {seg.dip_deg:g}, rake {seg.rake_deg:g} deg"),
        ("fault", (f"{len(f.segments)} segment(s), {f.length_km:g} x {f.width_km:g} km, "
                  f"{f.subfault_count} subfaults of "
                  f"{f.subfault_km:g} km, top at {min(s.top_depth_km for s in f.segments):.1f} km")),
        ("hypocentre", f"{lat:.4f} N, {lon:.4f} E, {depth:.1f} km deep"),
        ("velocity", (f"{v.name or 'layers'}: {len(v.thickness_km)} layers, Moho at {v.moho_depth_km:g} km, "
                     f"Vs30 {v.vs30_m_s:.0f} m/s")),
        ("record", f"{length:g} s{auto} at dt {scenario.record.dt_s:g} s, fmax {scenario.record.fmax_hz:g} Hz"),
        ("stress", _stress_row(scenario)),
        ("spectrum", _spectrum_row(scenario)),
        ("waves", ("S and P" if scenario.path.p_waves else "S only")
                  + (", causal onsets" if scenario.path.causal_onset else "")),
        ("stations", f"{len(stations)} ({station_source})"),
        ("seed", str(scenario.seed)),
    ]
    return "\n".join(f"{k:<11} {v}" for k, v in rows)


def _stress_row(scenario: Scenario) -> str:
    from .engine.source_rule import stress_description

    stress = stress_description(scenario.source, scenario.fault.mechanism, scenario.moment_magnitude)
    return f"{stress} ({scenario.source.source_rule} rule)"


def _spectrum_row(scenario: Scenario) -> str:
    from .engine.two_corner import two_corner_shape

    shape = two_corner_shape(scenario)
    windows = ", subevent windows" if scenario.source.subevent_windows else ""
    if shape is None:
        return "one corner" + windows
    epsilon, ratio = shape
    return f"two corners (Atkinson and Silva 2000): eps {epsilon:.3f}, lower corner {ratio:.2f} of Brune's{windows}"


def _run_identity(plan: RunPlan) -> dict[str, Any]:
    from .records.store import stations_digest
    from .run import station_inputs

    ids, inputs = station_inputs(plan.stations)
    return {"fingerprint": plan.scenario.fingerprint, "stations_digest": stations_digest(ids, inputs),
            "n_time": plan.n_time}


def _claim(out: Path, identity: dict[str, Any], overwrite: bool) -> None:
    """Makes `out` ready for this run: refuses a folder holding another run unless
    `overwrite` (then removes that run's files), keeps a folder of this very run (to resume),
    and removes what an export that died left behind."""
    for leftover in out.glob(".*.partial-*"):
        shutil.rmtree(leftover, ignore_errors=True) if leftover.is_dir() else leftover.unlink(missing_ok=True)
    present = [name for name in _RUN_ENTRIES if (out / name).exists() or (out / name).is_symlink()]
    if not present:
        return
    found: Any = None
    try:
        found = json.loads(read_text_bounded(out / RUN_FILE, MAX_TEXT_BYTES, "run description"))
    except (OSError, ValueError):
        found = None
    if found == identity:
        return  # this very run: resume it
    if not overwrite:
        if isinstance(found, dict) and "fingerprint" in found:
            what = (f"a run of scenario {str(found.get('fingerprint'))[:12]}"
                    + (", other stations" if found.get("fingerprint") == identity["fingerprint"] else "")
                    + f"; this one is {identity['fingerprint'][:12]}")
        else:
            what = f"{', '.join(present)} of another run"
        raise BadInput(f"{out} holds {what}; give another --out, or --overwrite to replace that run")
    for name in present:
        path = out / name
        shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()


class _ProgressLines:
    """Progress as plain lines on stderr, every `PROGRESS_INTERVAL_S` and at the end."""

    def __init__(self) -> None:
        self.start = self.last = time.monotonic()

    def __call__(self, finished: int, total: int) -> None:
        now = time.monotonic()
        if finished < total and now - self.last < PROGRESS_INTERVAL_S:
            return
        self.last = now
        print(f"velmora: {finished} of {total} stations ({100 * finished / total:.0f}%) after "
              f"{now - self.start:.0f} s", file=sys.stderr, flush=True)


def _committed_stations(store: Path) -> int:
    from .records import store as run_store

    try:
        group, identity = run_store.open_store(store)
        done = run_store.committed_mask(group)
    except (ValueError, OSError):
        return 0
    return int(np.repeat(done, identity.chunk_stations)[:identity.n_station].sum())


def _run(args: argparse.Namespace) -> int:
    from .records import store as _  # noqa: F401 - the run store's dependencies, checked before any work
    from .run import SimulationInterrupted, check_disk, check_memory, plan_run, run_plan

    scenario, table = _load(args.scenario)
    stations, _source = _stations(scenario, table, args.stations, args.scenario)
    if len(stations) == 0:
        raise BadInput("no stations to run")
    plan = plan_run(scenario, stations)
    out = Path(args.out)
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as exc:
        raise BadInput(f"cannot create {out}: {exc.strerror or exc}") from None
    if not os.access(out, os.W_OK | os.X_OK):
        raise BadInput(f"cannot write in {out}: permission denied; give another --out")
    identity = _run_identity(plan)
    _claim(out, identity, args.overwrite)
    store, target = out / STORE_DIR, out / OUTPUT_NAMES[args.format]
    n = plan.n_station
    check_memory(plan.record_bytes * EXPORT_MEMORY_FACTOR[args.format],
                 f"the records of {n} stations ({plan.n_time} samples each) and their {args.format} export")
    left = n - _committed_stations(store)
    check_disk(plan.record_bytes * left // n + plan.record_bytes, out,
               f"the run store and the {args.format} file of {n} stations ({plan.n_time} samples each)")
    try:
        plan.scenario.save(out / SCENARIO_FILE)
        (out / RUN_FILE).write_text(json.dumps(identity, indent=1) + "\n")
    except OSError as exc:
        raise BadInput(f"cannot write in {out}: {exc.strerror or exc}") from None
    resumed = f", {n - left} already in {store}" if left < n else ""
    print(f"velmora: running {n} stations of Mw {scenario.moment_magnitude:.2f} "
          f"({scenario.fault.subfault_count} subfaults){resumed}", file=sys.stderr, flush=True)
    lines = None if args.quiet or sys.stderr.isatty() else _ProgressLines()
    try:
        records = run_plan(plan, threads=args.threads, batch_size=args.batch_size,
                           progress=False if args.quiet else None, store=store, on_progress=lines)
    except SimulationInterrupted as exc:
        print(f"velmora: interrupted: {len(exc.completed)} of {exc.total} stations are kept in {store}; "
              "run the same command again to finish", file=sys.stderr)
        return 130
    except OSError as exc:
        raise BadInput(f"cannot write {store}: {exc.strerror or exc}; {_committed_stations(store)} of {n} "
                       "stations are kept there: free space and run the same command again to go on") from None
    try:
        path = records.save(target, format=args.format)
    except KeyboardInterrupt:
        print(f"velmora: interrupted while writing {target}; all {n} stations are kept in {store}: run the "
              "same command again to write it", file=sys.stderr)
        return 130
    except OSError as exc:
        raise BadInput(f"cannot write {target}: {exc.strerror or exc}; all {n} stations are kept in {store}: "
                       "free space and run the same command again to write it") from None
    shutil.rmtree(store, ignore_errors=True)
    print(f"velmora: wrote {path} ({records.n_station} stations, {records.n_time} samples at {records.dt_s:g} s)",
          file=sys.stderr)
    return 0


def _periods(text: str | None) -> list[float] | None:
    if not text:
        return None
    try:
        return [float(p) for p in text.split(",") if p.strip()]
    except ValueError:
        raise BadInput(f"--periods must be periods in s separated by commas, e.g. 0.2,1,3; got {text!r}") from None


def _saved_records(run: str) -> Records:
    """The records of a saved run: a records file, or a `velmora run` output folder holding one."""
    from .records import Records

    path = Path(run)
    if path.is_dir():
        found = [path / name for name in ("records.h5", "records.npz", "records.asdf") if (path / name).exists()]
        if not found:
            raise BadInput(f"{run}: no records.h5, records.npz or records.asdf in this folder; give a records file")
        path = found[0]
    try:
        return Records.load(path)
    except FileNotFoundError:
        raise
    except OSError as exc:  # a file that exists but is no readable records file
        raise BadInput(f"cannot read {run}: {exc}") from None
    except KeyError as exc:
        raise BadInput(f"{run}: not a velmora records file (no {exc})") from None


def _ims(args: argparse.Namespace) -> int:
    from .measures import intensity_measures, write_csv

    periods_s = _periods(args.periods)
    records = _saved_records(args.run)
    table = intensity_measures(records, periods_s=periods_s, damping=args.damping,
                               fourier=args.fourier, smoothing_bandwidth=args.smoothing_bandwidth,
                               threads=args.threads, standard_periods=not args.only_periods)
    if args.out == "-":
        table.to_csv(sys.stdout)
        return 0
    try:
        write_csv(table, args.out)
    except OSError as exc:
        raise BadInput(f"cannot write {args.out}: {exc.strerror or exc}") from None
    print(f"velmora: wrote {args.out} ({len(table)} stations, {table.shape[1]} columns)", file=sys.stderr)
    return 0


def _report(args: argparse.Namespace) -> int:
    from .analysis.report import write_report

    records = _saved_records(args.run)
    out = Path(args.out) if args.out else (Path(args.run) if Path(args.run).is_dir() else Path(args.run).parent) / (
        "report.html")
    stations = [s.strip() for s in args.stations.split(",") if s.strip()] if args.stations else None
    try:
        path = write_report(records, out, stations=stations, threads=args.threads)
    except OSError as exc:
        raise BadInput(f"cannot write {out}: {exc.strerror or exc}") from None
    print(f"velmora: wrote {path}", file=sys.stderr)
    return 0


def main(argv: list[str] | None = None) -> int:
    """Run the command line with `argv` (default sys.argv[1:]); returns the exit status."""
    parser = _Parser(prog="velmora", description="Stochastic ground-motion records from a scenario file.")
    parser.add_argument("--version", action="version", version=f"velmora {__version__}")
    sub = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    run = sub.add_parser("run", help="simulate the stations of a scenario and save the records")
    run.add_argument("scenario", help="scenario TOML file (see: velmora example)")
    run.add_argument("--stations", help="station CSV (id, latitude_deg, longitude_deg, ...); default: the "
                                        "file's [stations] table, else Rjb rings of 5-100 km")
    run.add_argument("--out", required=True, help="output directory")
    run.add_argument("--format", choices=FORMATS, default="hdf5", help="records format (default hdf5)")
    run.add_argument("--threads", type=int, default=None, help="worker threads (default: all cores)")
    run.add_argument("--batch-size", type=int, default=defaults.BATCH_SIZE,
                     help=f"stations per engine call (default {defaults.BATCH_SIZE})")
    run.add_argument("--quiet", action="store_true", help="no progress bar or progress lines")
    run.add_argument("--overwrite", action="store_true",
                     help="replace the run an existing output folder holds (default: refuse it; a folder of "
                          "this very run is resumed)")
    info = sub.add_parser("info", help="show magnitude, fault size, Vs30, record length and stations")
    info.add_argument("scenario", help="scenario TOML file")
    info.add_argument("--stations", help="station CSV")
    sub.add_parser("example", help="print a commented starting scenario file")
    ims = sub.add_parser("ims", help="intensity measures of a saved run as CSV (one row per station)",
                         description="PGA, PGV, PGD, PSA (per component, geometric mean, RotD50, "
                                     "RotD100), Arias intensity, significant durations and CAV of each "
                                     "station of a saved run, as CSV with station ids and distances. "
                                     "Units are in the column names.")
    ims.add_argument("run", help="records saved by velmora run (records.h5 or records.npz)")
    ims.add_argument("--out", "-o", default="-", metavar="FILE", help="CSV file to write (default: standard output)")
    ims.add_argument("--periods", default=None, metavar="S[,S...]",
                     help="extra oscillator periods in s, comma-separated (added to the 100 standard "
                          "periods 0.01-10 s)")
    ims.add_argument("--only-periods", action="store_true", help="use only --periods, not the standard set")
    ims.add_argument("--damping", type=float, default=0.05, metavar="FRACTION",
                     help="oscillator damping, fraction of critical (default 0.05)")
    ims.add_argument("--fourier", action="store_true",
                     help="add Fourier amplitude spectra (cm/s) of each component and the EAS")
    ims.add_argument("--smoothing-bandwidth", type=float, default=None, metavar="B",
                     help="Konno-Ohmachi bandwidth for the Fourier spectra (e.g. 40; default unsmoothed)")
    ims.add_argument("--threads", type=int, default=None, metavar="N", help="worker threads (default: all cores)")
    report = sub.add_parser("report", help="one self-contained HTML page of a saved run: map, waveforms, "
                                           "measures against the NGA-West2 models, spectra, residuals, durations")
    report.add_argument("run", help="a run folder of velmora run, or a records file (.h5, .npz, .asdf)")
    report.add_argument("--out", "-o", default=None, metavar="FILE",
                        help="HTML file to write (default: report.html in the run folder)")
    report.add_argument("--stations", default=None, metavar="ID[,ID...]",
                        help="stations whose waveforms are drawn (default: up to 4 spread in distance)")
    report.add_argument("--threads", type=int, default=None, metavar="N", help="worker threads (default: all cores)")
    args = parser.parse_args(argv)
    previous_showwarning = warnings.showwarning
    warnings.showwarning = _one_line_warning
    try:
        if args.command == "example":
            sys.stdout.write(EXAMPLE)
            return 0
        if args.command == "info":
            from .run import warn_long_record, warn_outside_validated_range

            scenario, table = _load(args.scenario)
            stations, source = _stations(scenario, table, args.stations, args.scenario)
            warn_outside_validated_range(scenario)
            if scenario.record.duration_s is None:
                warn_long_record(scenario, stations.with_seed(scenario.seed))
            print(_info(scenario, stations, source))
            return 0
        if args.command == "ims":
            return _ims(args)
        if args.command == "report":
            return _report(args)
        return _run(args)
    except KeyboardInterrupt:
        print("velmora: interrupted", file=sys.stderr)
        return 130
    except (BadInput, ValueError, FileNotFoundError, ImportError, RecursionError) as exc:
        message = " ".join(str(exc).split())
        print(f"velmora: error: {message}", file=sys.stderr)
        return 2
    finally:
        warnings.showwarning = previous_showwarning


def _one_line_warning(message: Warning | str, category: type[Warning], filename: str, lineno: int,
                      file: TextIO | None = None, line: str | None = None) -> None:
    """Warnings on the command line as one line each, like its errors."""
    print(f"velmora: warning: {' '.join(str(message).split())}", file=sys.stderr if file is None else file)
