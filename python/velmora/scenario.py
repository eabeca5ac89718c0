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
import math
import tomllib
from dataclasses import dataclass, field
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from . import defaults
from .fault import Fault, Hypocentre, Segment, SegmentGrids
from .slip import Grids, SlipDistribution, build_grids
from .velocity import VelocityModel

if TYPE_CHECKING:
    import _velmora

    from .stations import Stations


def _number(owner: str, name: str, value: Any, *, positive: bool = False, non_negative: bool = False) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{owner} {name} must be a number; got {value!r}") from None
    if not math.isfinite(v) or (positive and v <= 0) or (non_negative and v < 0):
        need = "positive" if positive else "zero or positive" if non_negative else "finite"
        raise ValueError(f"{owner} {name} must be {need}; got {value!r}")
    return v


@dataclass(frozen=True)
class SourceSettings:
    """Source settings shared by every subfault.

    Parameters
    ----------
    stress_parameter_bars:
        Stress parameter of every subfault (bar); sets the high-frequency level. Default
        `velmora.defaults.STRESS_PARAMETER_BARS` (80 bar, calibrated against the NGA-West2 models).
    corner_frequency_constant:
        Numerator of the subfault corner-frequency coefficient. Default 1.68.
    corner_frequency_alpha:
        Weight of the mechanism term in the corner-frequency divisor. Default 0 (one rule for
        every mechanism; `velmora.defaults` says why).
    rupture_velocity_fraction:
        Rupture velocity over the local shear velocity. Default 0.8 (Somerville et al. 1999).
    rupture_velocity_shallow, rupture_velocity_deep:
        Factors on the fraction above 5 km and below the hypocentral band. Defaults 0.6, 1.2.
    rupture_velocity_sigma:
        Standard deviation of ln(rupture velocity) per subfault (0 or less: none). Default 0.1.

    The same rupture velocity (with its depth taper) sets the rupture times that the package
    computes from the hypocentre.
    """

    stress_parameter_bars: float = defaults.STRESS_PARAMETER_BARS
    corner_frequency_constant: float = defaults.CORNER_FREQUENCY_CONSTANT
    corner_frequency_alpha: float = defaults.CORNER_FREQUENCY_ALPHA
    rupture_velocity_fraction: float = defaults.RUPTURE_VELOCITY_FRACTION
    rupture_velocity_shallow: float = defaults.RUPTURE_VELOCITY_SHALLOW
    rupture_velocity_deep: float = defaults.RUPTURE_VELOCITY_DEEP
    rupture_velocity_sigma: float = defaults.RUPTURE_VELOCITY_SIGMA

    def __post_init__(self) -> None:
        for f in dataclasses.fields(self):
            positive = f.name != "rupture_velocity_sigma" and f.name != "corner_frequency_alpha"
            v = _number("source", f.name, getattr(self, f.name), positive=positive,
                        non_negative=f.name == "corner_frequency_alpha")
            object.__setattr__(self, f.name, v)


@dataclass(frozen=True)
class PathSettings:
    """Path settings shared by every station.

    Parameters
    ----------
    rayset:
        Ray codes traced from every subfault: 0 a straight ray, odd codes upgoing rays, even
        codes rays reflected at the Moho (with multiples). Default (1, 2).
    path_duration_model:
        Growth of the signal duration with distance: 0 Kestrel (2010), 1 western and 2 eastern
        North America, 11 Boore and Thompson (2014) for active crust, 12 Boore and Thompson
        (2015) for stable crust. Default 11.
    """

    rayset: tuple[int, ...] = defaults.RAYSET
    path_duration_model: int = defaults.PATH_DURATION_MODEL

    def __post_init__(self) -> None:
        try:
            rays = tuple(int(r) for r in self.rayset)
        except (TypeError, ValueError):
            raise ValueError(f"path rayset must be a list of ray codes; got {self.rayset!r}") from None
        if (not rays or any(r < 0 or r > 20 for r in rays)
                or any(r != x for r, x in zip(rays, self.rayset, strict=True))):
            raise ValueError(f"path rayset must list ray codes between 0 and 20; got {list(self.rayset)!r}")
        if self.path_duration_model not in (0, 1, 2, 11, 12) or isinstance(self.path_duration_model, bool):
            raise ValueError(f"path path_duration_model must be one of 0, 1, 2, 11, 12; "
                             f"got {self.path_duration_model!r}")
        object.__setattr__(self, "rayset", rays)


@dataclass(frozen=True)
class RecordSettings:
    """The records to produce.

    Parameters
    ----------
    dt_s:
        Sample interval (s). Default 0.01.
    duration_s:
        Record length (s). Default (None): long enough for the farthest station, chosen by
        `Scenario.with_record_length` (which `velmora.simulate` calls): the latest S arrival at
        3 km/s from any subfault, after its rupture time, plus 0.1 s per km of signal duration,
        two rise times and 10 s, rounded up to 5 s.
    fmax_hz:
        Highest synthesised frequency (Hz); the vertical is capped at 15 Hz. Default 25.
    """

    dt_s: float = defaults.DT_S
    duration_s: float | None = None
    fmax_hz: float = defaults.FMAX_HZ

    def __post_init__(self) -> None:
        object.__setattr__(self, "dt_s", _number("record", "dt_s", self.dt_s, positive=True))
        object.__setattr__(self, "fmax_hz", _number("record", "fmax_hz", self.fmax_hz, positive=True))
        if self.duration_s is not None:
            d = _number("record", "duration_s", self.duration_s, positive=True)
            if d < self.dt_s:
                raise ValueError(f"record duration_s ({d}) is shorter than one sample (dt_s {self.dt_s})")
            object.__setattr__(self, "duration_s", d)
        if self.fmax_hz > 0.5 / self.dt_s:
            raise ValueError(
                f"record fmax_hz {self.fmax_hz} is above the Nyquist frequency {0.5 / self.dt_s} of dt_s {self.dt_s}"
            )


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
    """

    fault: Fault
    velocity: VelocityModel
    source: SourceSettings = field(default_factory=SourceSettings)
    path: PathSettings = field(default_factory=PathSettings)
    record: RecordSettings = field(default_factory=RecordSettings)
    seed: int = 0
    origin_time: str = defaults.ORIGIN_TIME
    name: str = ""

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
        from .distances import fault_corners_km

        corners, frame = fault_corners_km(self.fault)
        e, n = frame.to_km(stations.latitude_deg, stations.longitude_deg)
        far_km = 0.0
        if len(e):
            d = np.sqrt((e[:, None] - corners[None, :, 0]) ** 2 + (n[:, None] - corners[None, :, 1]) ** 2
                        + corners[None, :, 2] ** 2)
            far_km = float(d.max())
        grids = self.grids
        latest = max(float(t.max()) for t in grids.rupture_time_s)
        rise = max(float(r.max()) for r in grids.rise_time_s)
        total = (latest
                 + far_km * (1.0 / defaults.RECORD_SIZING_VELOCITY_KM_S + defaults.RECORD_SIZING_DURATION_S_PER_KM)
                 + 2 * rise + defaults.RECORD_SIZING_MARGIN_S)
        return float(math.ceil(total / 5.0) * 5.0)

    # -- engine objects ----------------------------------------------------------------------

    def build_config(self) -> _velmora.HfConfig:
        """The engine's `HfConfig`; `record.duration_s` must be set (`with_record_length`)."""
        import _velmora

        if self.record.duration_s is None:
            raise ValueError("record.duration_s is not set: call scenario.with_record_length(stations) first, "
                             "or set it")
        s = self.source
        return _velmora.HfConfig(
            source=_velmora.SourceParameters(
                corner_frequency_constant=s.corner_frequency_constant,
                corner_frequency_alpha=s.corner_frequency_alpha,
                rupture_velocity_fraction=s.rupture_velocity_fraction,
                rupture_velocity_shallow=s.rupture_velocity_shallow,
                rupture_velocity_deep=s.rupture_velocity_deep,
                rupture_velocity_sigma=s.rupture_velocity_sigma,
            ),
            path=_velmora.PathParameters(rayset=list(self.path.rayset),
                                         path_duration_model=self.path.path_duration_model),
            site=_velmora.SiteParameters(fmax_hz=self.record.fmax_hz),
            record=_velmora.RecordParameters(duration_s=self.record.duration_s, dt=self.record.dt_s),
        )

    def build_slip_model(self) -> _velmora.SlipModel:
        """The engine's `SlipModel` from the scaled grids.

        Each segment's hypocentre values are those of the fault's hypocentre seen from that
        segment: down dip at the hypocentre's depth, along strike from the segment's first
        column (the engine uses them only for the depth of its deep rupture-velocity band).
        """
        import _velmora

        fault, grids = self.fault, self.grids
        hyp_lat, hyp_lon, hyp_depth = fault.hypocentre_location()
        segments = []
        for k, seg in enumerate(fault.segments):
            n_along, _ = seg.counts(fault.subfault_km)
            half = n_along * fault.subfault_km / 2.0
            if k == fault.hypocentre.segment:
                along, down = fault.hypocentre.along_strike_km, fault.hypocentre.down_dip_km
            else:
                e, n = seg.frame().to_km(hyp_lat, hyp_lon)
                st = math.radians(seg.strike_deg)
                along = float(e * math.sin(st) + n * math.cos(st))
                down = max((hyp_depth - seg.top_depth_km) / math.sin(math.radians(seg.dip_deg)), 0.0)
            segments.append(_velmora.FaultSegment(
                longitude_deg=seg.longitude_deg, latitude_deg=seg.latitude_deg, strike_deg=seg.strike_deg,
                dip_deg=seg.dip_deg, rake_deg=seg.rake_deg, top_depth_km=seg.top_depth_km,
                subfault_length_km=fault.subfault_km, subfault_width_km=fault.subfault_km,
                hypocentre_along_strike_km=along + half, hypocentre_down_dip_km=down,
                slip=grids.slip_cm[k], rise_time_s=grids.rise_time_s[k],
                rupture_time_s=grids.rupture_time_s[k], stress_drop_bars=grids.stress_drop_bars[k],
            ))
        return _velmora.SlipModel(segments)

    def build_simulator(self) -> _velmora.Simulator:
        """A `_velmora.Simulator` for this scenario (record length must be set)."""
        import _velmora

        return _velmora.Simulator(self.build_config(), self.build_slip_model(), self.velocity.to_velmora())

    # -- TOML ----------------------------------------------------------------------------------

    def to_toml(self) -> str:
        """The scenario as TOML text (every value explicit; `from_toml` reads it back equal)."""
        import tomli_w

        return tomli_w.dumps(to_dict(self))

    def save(self, path: str | Path) -> None:
        """Write `to_toml()` to a file."""
        Path(path).write_text(self.to_toml())

    @classmethod
    def from_toml(cls, text: str) -> Scenario:
        """A scenario from TOML text (see README, "The scenario file"). Raises ValueError
        naming the offending key for unknown keys, missing keys or impossible values."""
        try:
            data = tomllib.loads(text)
        except tomllib.TOMLDecodeError as exc:
            raise ValueError(f"not valid TOML: {exc}") from None
        return from_dict(data)

    @classmethod
    def load(cls, path: str | Path) -> Scenario:
        """`from_toml` of a file's content."""
        try:
            text = Path(path).read_text()
        except OSError as exc:
            raise ValueError(f"cannot read scenario {path}: {exc.strerror or exc}") from None
        try:
            return cls.from_toml(text)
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


def from_dict(data: dict[str, Any]) -> Scenario:
    """A scenario from the nested-dict form of `to_dict` (or a hand-written TOML file)."""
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
        velocity = VelocityModel.from_csv(vel["file"], vs_moho_km_s=vel.get("vs_moho_km_s", defaults.VS_MOHO_KM_S))
    else:
        velocity = _build(VelocityModel, vel, "velocity")
    parts = {
        "source": _build(SourceSettings, data.pop("source", {}), "source"),
        "path": _build(PathSettings, data.pop("path", {}), "path"),
        "record": _build(RecordSettings, data.pop("record", {}), "record"),
    }
    scenario: Scenario = _build(Scenario, {**data, "fault": fault, "velocity": velocity, **parts}, "scenario")
    return scenario


_FROM_MAGNITUDE_KEYS = {
    "magnitude", "longitude_deg", "latitude_deg", "strike_deg", "dip_deg", "rake_deg", "mechanism", "top_depth_km",
    "hypocentre_depth_km", "hypocentre_along_strike_fraction", "hypocentre_down_dip_fraction", "subfault_km",
    "seismogenic_depth_km", "slip", "rise_time_s", "rupture_time_sigma",
}
_FROM_TRACE_KEYS = {
    "magnitude", "trace", "dip_deg", "rake_deg", "mechanism", "top_depth_km", "width_km",
    "hypocentre_along_trace_fraction", "hypocentre_down_dip_fraction", "subfault_km", "seismogenic_depth_km",
    "slip", "rise_time_s", "rupture_time_sigma",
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
