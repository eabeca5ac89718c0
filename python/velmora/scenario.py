"""A scenario: the fault, the crust and every setting of the engine, as plain data.

A `Scenario` is a tree of frozen dataclasses holding only numbers, strings and tuples, so it
pickles, compares by value, hashes, and writes to TOML and back without loss. It builds the
engine's objects on demand (`build_simulator`) and has a `fingerprint`: the SHA-256 of a
canonical JSON serialisation of its content, stable across runs, processes and machines.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import os
import tomllib
from dataclasses import dataclass, field
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from . import defaults
from ._files import MAX_TEXT_BYTES, read_text_bounded
from .engine import build
from .engine.grids import Grids, build_grids
from .engine.two_corner import two_corner_shape
from .model.fault import Fault, Hypocentre, Segment, SegmentGrids
from .model.settings import PathSettings, RecordSettings, SiteSettings, SourceSettings
from .model.slip import SlipDistribution
from .model.velocity import VelocityModel

if TYPE_CHECKING:
    import _velmora

    from .model.stations import Stations


@dataclass(frozen=True)
class Scenario:
    """One earthquake: fault, crust and engine settings, with a seed.

    Parameters
    ----------
    fault:
        The rupture (`velmora.Fault`).
    velocity:
        The crust (`velmora.VelocityModel`).
    source, path, record:
        Engine settings; defaults justified in their classes.
    seed:
        Seed of every random choice made from this scenario: the slip field, rupture-time
        perturbations and the station seeds (independent streams of one `SeedSequence`).
        Default 0.
    origin_time:
        Origin time, ISO 8601 UTC; the records start at it. Default 2000-01-01T00:00:00Z.
    name:
        A label. Default empty.
    site:
        Site terms applied to the records after the engine (`SiteSettings`): Vs30
        amplification of stations that have a Vs30, and random Fourier-amplitude variability
        (on by default).
    """

    fault: Fault
    velocity: VelocityModel
    source: SourceSettings = field(default_factory=SourceSettings)
    path: PathSettings = field(default_factory=PathSettings)
    record: RecordSettings = field(default_factory=RecordSettings)
    seed: int = 0
    origin_time: str = defaults.ORIGIN_TIME
    name: str = ""
    site: SiteSettings = field(default_factory=SiteSettings)

    def __post_init__(self) -> None:
        if not isinstance(self.seed, int) or isinstance(self.seed, bool) or self.seed < 0:
            raise ValueError(f"scenario seed must be a non-negative integer; got {self.seed!r}")
        try:
            np.datetime64(self.origin_time.rstrip("Z"))
        except (ValueError, AttributeError):
            raise ValueError(f"scenario origin_time must be an ISO 8601 time such as 2000-01-01T00:00:00Z; "
                             f"got {self.origin_time!r}") from None

    # -- derived quantities ------------------------------------------------------------------

    @cached_property
    def grids(self) -> Grids:
        """The engine's subfault grids (slip scaled to the magnitude), built once per object."""
        return build_grids(self.fault, self.velocity, self.source, self.seed)

    @property
    def moment_dyn_cm(self) -> float:
        """Seismic moment the engine computes from the slip (dyn cm)."""
        return self.grids.moment_dyn_cm

    @property
    def moment_magnitude(self) -> float:
        """Mw of the moment the engine will use (within 0.01 of `fault.magnitude`)."""
        return self.grids.moment_magnitude

    @property
    def fingerprint(self) -> str:
        """SHA-256 (hex) of the canonical serialisation of the content."""
        text = json.dumps(to_dict(self), sort_keys=True, separators=(",", ":"), allow_nan=False)
        return hashlib.sha256(text.encode()).hexdigest()

    def with_record_length(self, stations: Stations) -> Scenario:
        """This scenario with `record.duration_s` set for these stations when it is None (see
        `RecordSettings`); unchanged otherwise."""
        if self.record.duration_s is not None:
            return self
        record = dataclasses.replace(self.record, duration_s=self.record_length_s(stations))
        return dataclasses.replace(self, record=record)

    def record_length_s(self, stations: Stations) -> float:
        """The automatic record length (s) for these stations (see `RecordSettings`)."""
        return build.record_length_s(self.fault, self.grids, stations.latitude_deg, stations.longitude_deg,
                                     causal_onset=self.path.causal_onset, rayset=self.path.rayset,
                                     moho_km=self.velocity.moho_depth_km)

    # -- engine objects ----------------------------------------------------------------------

    def build_config(self) -> _velmora.HfConfig:
        """The engine's `HfConfig`; `record.duration_s` must be set (`with_record_length`)."""
        return build.build_config(self.source, self.path, self.record)

    def build_slip_model(self) -> _velmora.SlipModel:
        """The engine's `SlipModel` from the scaled grids (`velmora.engine.build.build_slip_model`)."""
        return build.build_slip_model(self.fault, self.grids)

    def build_simulator(self) -> _velmora.Simulator:
        """A `_velmora.Simulator` for this scenario (record length must be set)."""
        return build.build_simulator(self.build_config(), self.build_slip_model(), self.velocity, self.path,
                                     two_corner_shape(self), self.source.subevent_windows)

    # -- TOML ----------------------------------------------------------------------------------

    def to_toml(self) -> str:
        """The scenario as TOML text (every value explicit; `from_toml` reads it back equal)."""
        import tomli_w

        return tomli_w.dumps(to_dict(self))

    def save(self, path: str | Path) -> None:
        """Write `to_toml()` to a file, atomically (a temporary name, then a rename)."""
        path = Path(path)
        temp = path.with_name(f".{path.name}.partial-{os.getpid()}")
        try:
            temp.write_text(self.to_toml())
            os.replace(temp, path)
        finally:
            temp.unlink(missing_ok=True)

    @classmethod
    def from_toml(cls, text: str, base_dir: str | Path | None = None) -> Scenario:
        """A scenario from TOML text (see README, "The scenario file"). Raises ValueError
        naming the offending key for unknown keys, missing keys or impossible values.
        base_dir: the folder relative file names (`velocity.file`) are read from (default:
        the working directory)."""
        return from_dict(parse_toml(text), base_dir=base_dir)

    @classmethod
    def load(cls, path: str | Path) -> Scenario:
        """`from_toml` of a file's content (at most `velmora._files.MAX_TEXT_BYTES`); file
        names in it are read beside it."""
        try:
            text = read_text_bounded(path, MAX_TEXT_BYTES, "scenario file")
        except OSError as exc:
            raise ValueError(f"cannot read scenario {path}: {exc.strerror or exc}") from None
        try:
            return cls.from_toml(text, base_dir=Path(path).parent)
        except ValueError as exc:
            raise ValueError(f"{path}: {exc}") from None


# -- plain-data conversion ---------------------------------------------------------------------


def _plain(value: Any) -> Any:
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        out = {}
        for f in dataclasses.fields(value):
            v = getattr(value, f.name)
            if v is None or v == ():
                continue  # TOML has no null; an absent key means the default
            out[f.name] = _plain(v)
        return out
    if isinstance(value, tuple):
        return [_plain(v) for v in value]
    return value


def to_dict(scenario: Scenario) -> dict[str, Any]:
    """The scenario as nested dicts and lists of numbers and strings (TOML-ready)."""
    out: dict[str, Any] = _plain(scenario)
    return out


def _build(cls: type, data: Any, where: str) -> Any:
    if not isinstance(data, dict):
        raise ValueError(f"{where} must be a table")  # noqa: TRY004 - a wrong TOML value, not a wrong call
    names = {f.name for f in dataclasses.fields(cls)}
    unknown = sorted(set(data) - names)
    if unknown:
        raise ValueError(f"unknown key {where}.{unknown[0]}; known keys are {', '.join(sorted(names))}")
    try:
        return cls(**data)
    except TypeError as exc:
        raise ValueError(f"{where}: {exc}") from None


def parse_toml(text: str) -> dict[str, Any]:
    """The tables of TOML text; ValueError (not RecursionError) for invalid or too deeply
    nested TOML."""
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise ValueError(f"not valid TOML: {exc}") from None
    except RecursionError:
        raise ValueError("TOML nested too deeply (tables or arrays within each other hundreds of "
                         "levels deep); a scenario needs at most four levels") from None


def from_dict(data: dict[str, Any], base_dir: str | Path | None = None) -> Scenario:
    """A scenario from the nested-dict form of `to_dict` (or a hand-written TOML file).
    base_dir: the folder a relative `velocity.file` is read from (default: the working
    directory)."""
    data = dict(data)
    for key in ("fault", "velocity"):
        if key not in data:
            raise ValueError(f"missing table [{key}]")
    fault = _fault_from_dict(data.pop("fault"))
    vel = data.pop("velocity")
    if isinstance(vel, dict) and "preset" in vel:
        extra = sorted(set(vel) - {"preset"})
        if extra:
            raise ValueError(f"unknown key velocity.{extra[0]} next to velocity.preset")
        velocity = VelocityModel.preset(vel["preset"])
    elif isinstance(vel, dict) and "file" in vel:
        extra = sorted(set(vel) - {"file", "vs_moho_km_s"})
        if extra:
            raise ValueError(f"unknown key velocity.{extra[0]} next to velocity.file")
        file = Path(str(vel["file"]))
        if base_dir is not None and not file.is_absolute():
            file = Path(base_dir) / file
        velocity = VelocityModel.from_csv(file, vs_moho_km_s=vel.get("vs_moho_km_s", defaults.VS_MOHO_KM_S))
    else:
        velocity = _build(VelocityModel, vel, "velocity")
    parts = {
        "source": _build(SourceSettings, data.pop("source", {}), "source"),
        "path": _build(PathSettings, data.pop("path", {}), "path"),
        "record": _build(RecordSettings, data.pop("record", {}), "record"),
        "site": _build(SiteSettings, data.pop("site", {}), "site"),
    }
    scenario: Scenario = _build(Scenario, {**data, "fault": fault, "velocity": velocity, **parts}, "scenario")
    return scenario


_FROM_MAGNITUDE_KEYS = {
    "magnitude", "longitude_deg", "latitude_deg", "strike_deg", "dip_deg", "rake_deg", "mechanism", "top_depth_km",
    "hypocentre_depth_km", "hypocentre_along_strike_fraction", "hypocentre_down_dip_fraction", "subfault_km",
    "seismogenic_depth_km", "slip", "rise_time_s", "rupture_time_sigma", "area_relation",
}
_FROM_TRACE_KEYS = {
    "magnitude", "trace", "dip_deg", "rake_deg", "mechanism", "top_depth_km", "width_km",
    "hypocentre_along_trace_fraction", "hypocentre_down_dip_fraction", "subfault_km", "seismogenic_depth_km",
    "slip", "rise_time_s", "rupture_time_sigma", "area_relation",
}


def _fault_from_dict(data: Any) -> Fault:
    if not isinstance(data, dict):
        raise ValueError("fault must be a table")  # noqa: TRY004 - a wrong TOML value, not a wrong call
    data = dict(data)
    slip = _build(SlipDistribution, data.pop("slip"), "fault.slip") if "slip" in data else None
    if "segments" in data:
        segs = data.pop("segments")
        if not isinstance(segs, list):
            raise ValueError("fault.segments must be an array of tables ([[fault.segments]])")
        segments = tuple(_build(Segment, s, f"fault.segments[{k}]") for k, s in enumerate(segs))
        hyp = _build(Hypocentre, data.pop("hypocentre", {}), "fault.hypocentre")
        grids = tuple(_build(SegmentGrids, g, f"fault.grids[{k}]") for k, g in enumerate(data.pop("grids", [])))
        kw = {"segments": segments, "hypocentre": hyp, "grids": grids}
        if slip is not None:
            kw["slip"] = slip
        built: Fault = _build(Fault, {**data, **kw}, "fault")
        return built
    keys, make, kind = ((_FROM_TRACE_KEYS, Fault.from_trace, "trace") if "trace" in data
                        else (_FROM_MAGNITUDE_KEYS, Fault.from_magnitude, "magnitude"))
    unknown = sorted(set(data) - keys)
    if unknown:
        raise ValueError(f"unknown key fault.{unknown[0]} for a fault given by its {kind}; known keys are "
                         f"{', '.join(sorted(keys))}")
    required = ("magnitude", "trace", "dip_deg", "rake_deg") if kind == "trace" else (
        "magnitude", "longitude_deg", "latitude_deg", "strike_deg", "dip_deg", "rake_deg")
    missing = [k for k in required if k not in data]
    if missing:
        raise ValueError(f"missing key fault.{missing[0]} (a fault given by its {kind} needs {', '.join(required)})")
    if slip is not None:
        data["slip"] = slip
    magnitude = data.pop("magnitude")
    try:
        if kind == "trace":
            return Fault.from_trace(magnitude, data.pop("trace"), **data)
        return make(magnitude, **data)
    except TypeError as exc:
        raise ValueError(f"fault: {exc}") from None
