"""Fault geometry: planar segments, the hypocentre, and faults placed from a magnitude.

Conventions (the engine's):

- A segment's reference point (`longitude_deg`, `latitude_deg`) is the centre of its top edge.
- Strike is clockwise from north; the fault dips to the right of the strike direction (Aki and
  Richards); dip is from the horizontal, 0-90 degrees; rake is the slip direction on the
  hanging wall, counter-clockwise from strike (90 pure reverse, -90 pure normal, 0 left-lateral).
- Depths are positive down (km); `top_depth_km` is the depth of the top edge.
- Grids are shaped (down_dip, along_strike): row 0 is the shallowest row, column 0 the first
  subfault along strike (the end the strike direction points away from).
- The hypocentre is given along strike from the segment's reference point (positive in the
  strike direction) and down dip from the top edge.
"""

from __future__ import annotations

import itertools
import math
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .. import defaults
from ..geometry.geodesy import LocalFrame, azimuth_distance
from ..scaling import area_relations, beresnev_atkinson_1999
from ..scaling.chiou_youngs_2014 import top_of_rupture_depth_km
from ..scaling.mechanism import Mechanism, mechanism_from_rake
from ..scaling.wells_coppersmith_1994 import AREA_COEFFICIENTS, rupture_width_km
from .slip import SlipDistribution


def default_subfault_km(magnitude: float) -> float:
    """Subfault size (km): Beresnev and Atkinson's (1999) guideline
    (`velmora.scaling.beresnev_atkinson_1999`), kept between 0.5 and 2 km (rounded to 0.25 km)
    so that a large rupture still has enough subfaults for its slip distribution and rupture
    front."""
    size = beresnev_atkinson_1999.subfault_size_km(magnitude)
    size = min(max(size, defaults.MIN_SUBFAULT_KM), defaults.MAX_SUBFAULT_KM)
    return float(round(size * 4.0) / 4.0)


def default_width_km(magnitude: float, mechanism: Mechanism, dip_deg: float, top_depth_km: float,
                     subfault_km: float, *, area_relation: str = defaults.AREA_RELATION,
                     seismogenic_depth_km: float = defaults.SEISMOGENIC_DEPTH_KM) -> float:
    """Down-dip width (km) `Fault.from_magnitude` gives a rupture: Wells and Coppersmith's (1994)
    width relation, at most the square root of `area_relation`'s area, cut so that the bottom
    edge stays above `seismogenic_depth_km` when the top lies at `top_depth_km`, and rounded to
    a whole number (at least one) of `subfault_km` rows."""
    area = area_relations.rupture_area_km2(area_relation, magnitude, mechanism)
    width = min(rupture_width_km(magnitude, mechanism), math.sqrt(area))
    room = seismogenic_depth_km - top_depth_km
    if room > 0:
        width = min(width, room / math.sin(math.radians(dip_deg)))
    return max(1, round(width / subfault_km)) * subfault_km


def _finite(name: str, value: Any, *, low: float | None = None, high: float | None = None,
            low_open: bool = False) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number; got {value!r}") from None
    if not math.isfinite(v):
        raise ValueError(f"{name} must be finite; got {v}")
    if low is not None and (v < low or (low_open and v == low)):
        raise ValueError(f"{name} must be {'above' if low_open else 'at least'} {low}; got {v}")
    if high is not None and v > high:
        raise ValueError(f"{name} must be at most {high}; got {v}")
    return v


@dataclass(frozen=True)
class Segment:
    """One planar fault segment.

    Parameters
    ----------
    longitude_deg, latitude_deg:
        The reference point: the centre of the top edge (degrees).
    strike_deg, dip_deg, rake_deg:
        Orientation and slip direction (degrees; see the module's conventions).
    length_km, width_km:
        Along-strike length and down-dip width (km). The engine's grid has
        round(length / subfault) x round(width / subfault) subfaults (at least one each way).
    top_depth_km:
        Depth of the top edge (km, positive down).
    """

    longitude_deg: float
    latitude_deg: float
    strike_deg: float
    dip_deg: float
    rake_deg: float
    length_km: float
    width_km: float
    top_depth_km: float

    def __post_init__(self) -> None:
        s = object.__setattr__
        s(self, "latitude_deg", _finite("segment latitude_deg", self.latitude_deg, low=-90, high=90))
        s(self, "longitude_deg", _finite("segment longitude_deg", self.longitude_deg, low=-360, high=360))
        s(self, "strike_deg", _finite("segment strike_deg", self.strike_deg))
        s(self, "dip_deg", _finite("segment dip_deg", self.dip_deg, low=0, high=90, low_open=True))
        s(self, "rake_deg", _finite("segment rake_deg", self.rake_deg))
        s(self, "length_km", _finite("segment length_km", self.length_km, low=0, low_open=True))
        s(self, "width_km", _finite("segment width_km", self.width_km, low=0, low_open=True))
        s(self, "top_depth_km", _finite("segment top_depth_km", self.top_depth_km, low=0))

    def counts(self, subfault_km: float) -> tuple[int, int]:
        """(along_strike, down_dip) subfault counts for a subfault size (km)."""
        return max(1, round(self.length_km / subfault_km)), max(1, round(self.width_km / subfault_km))

    def frame(self) -> LocalFrame:
        """The local frame centred on the reference point."""
        return LocalFrame(self.latitude_deg, self.longitude_deg)

    def local_km(self, along_km: Any, down_dip_km: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """(east, north, depth) km, relative to the reference point, of plane coordinates:
        `along_km` from the reference point along strike, `down_dip_km` from the top edge."""
        a = np.asarray(along_km, np.float64)
        w = np.asarray(down_dip_km, np.float64)
        st, dp = math.radians(self.strike_deg), math.radians(self.dip_deg)
        h = w * math.cos(dp)
        east = a * math.sin(st) + h * math.cos(st)
        north = a * math.cos(st) - h * math.sin(st)
        return east, north, self.top_depth_km + w * math.sin(dp)

    def subfault_centres(self, subfault_km: float) -> tuple[np.ndarray, np.ndarray]:
        """(along_km, down_dip_km) of the subfault centres, each shaped (down_dip, along_strike),
        in plane coordinates of this segment with the engine's grid."""
        n_along, n_down = self.counts(subfault_km)
        a = (np.arange(n_along) + 0.5) * subfault_km - n_along * subfault_km / 2.0
        w = (np.arange(n_down) + 0.5) * subfault_km
        aa, ww = np.meshgrid(a, w)
        return aa, ww


@dataclass(frozen=True)
class Hypocentre:
    """Where the rupture starts.

    Parameters
    ----------
    segment:
        Index of the segment holding it. Default 0.
    along_strike_km:
        From the segment's reference point (the centre of its top edge), positive in the strike
        direction (km). Default 0.
    down_dip_km:
        Down dip from the segment's top edge (km). Default 0.
    """

    segment: int = 0
    along_strike_km: float = 0.0
    down_dip_km: float = 0.0

    def __post_init__(self) -> None:
        if not isinstance(self.segment, int) or isinstance(self.segment, bool) or self.segment < 0:
            raise ValueError(f"hypocentre segment must be a segment index (0, 1, ...); got {self.segment!r}")
        object.__setattr__(self, "along_strike_km", _finite("hypocentre along_strike_km", self.along_strike_km))
        object.__setattr__(self, "down_dip_km", _finite("hypocentre down_dip_km", self.down_dip_km, low=0))


@dataclass(frozen=True)
class SegmentGrids:
    """Explicit subfault grids of one segment, shaped (down_dip, along_strike), for slip read
    from a file or given by hand.

    Parameters
    ----------
    slip_cm:
        Slip (cm). Scaled to the fault's magnitude when the fault has one.
    rupture_time_s:
        Rupture onset after the origin time (s); empty: computed from the hypocentre.
    rise_time_s:
        Rise time (s); empty: the fault's rise time.
    """

    slip_cm: tuple[tuple[float, ...], ...]
    rupture_time_s: tuple[tuple[float, ...], ...] = ()
    rise_time_s: tuple[tuple[float, ...], ...] = ()

    def __post_init__(self) -> None:
        def grid(name: str, value: Any, allow_empty: bool) -> tuple[tuple[float, ...], ...]:
            arr = np.asarray(value, np.float64)
            if arr.size == 0 and allow_empty:
                return ()
            if arr.ndim != 2 or arr.size == 0:
                raise ValueError(f"{name} must be a non-empty (down_dip, along_strike) grid; got shape {arr.shape}")
            if not np.isfinite(arr).all():
                raise ValueError(f"{name} must be finite everywhere")
            return tuple(tuple(float(x) for x in row) for row in arr)

        s = object.__setattr__
        s(self, "slip_cm", grid("slip_cm", self.slip_cm, False))
        s(self, "rupture_time_s", grid("rupture_time_s", self.rupture_time_s, True))
        s(self, "rise_time_s", grid("rise_time_s", self.rise_time_s, True))
        shape = np.shape(self.slip_cm)
        for name in ("rupture_time_s", "rise_time_s"):
            g = getattr(self, name)
            if g and np.shape(g) != shape:
                raise ValueError(f"{name} has shape {np.shape(g)}, slip_cm {shape}: they describe the same subfaults")
        if np.min(self.slip_cm) < 0:
            raise ValueError("slip_cm must not be negative")

    def arrays(self) -> dict[str, np.ndarray | None]:
        """The grids as float64 arrays (None where not given)."""
        return {
            "slip_cm": np.asarray(self.slip_cm, np.float64),
            "rupture_time_s": np.asarray(self.rupture_time_s, np.float64) if self.rupture_time_s else None,
            "rise_time_s": np.asarray(self.rise_time_s, np.float64) if self.rise_time_s else None,
        }


@dataclass(frozen=True)
class Fault:
    """A finite rupture: segments, hypocentre, subfault size and how slip is laid out.

    Usually made by `Fault.from_magnitude` or `Fault.from_trace`.

    Parameters
    ----------
    segments:
        The planar segments, all cut into square subfaults of `subfault_km`.
    hypocentre:
        Where the rupture starts; rupture times run from it.
    subfault_km:
        Subfault size (km), the same for every segment (the engine requires it).
    magnitude:
        Moment magnitude. Slip is scaled so that the moment the engine computes from it equals
        10^(1.5 Mw + 16.05) dyn cm. None keeps explicit `grids` slip as given (in cm).
    slip:
        How slip is distributed when `grids` are not given. Default: a tapered von Karman
        random field (see `SlipDistribution`).
    grids:
        Explicit per-segment grids (from an SRF or `.stoch` file or by hand); empty: generated.
    rise_time_s:
        Rise time of every subfault (s). None: the average rise time of Somerville et al.
        (1999), 2.03e-9 M0^(1/3) s with M0 in dyn cm.
    rupture_time_sigma:
        Relative standard deviation of a random perturbation of each subfault's rupture time
        (0: none, the default). Seeded from the scenario seed.
    """

    segments: tuple[Segment, ...]
    hypocentre: Hypocentre = field(default_factory=Hypocentre)
    subfault_km: float = defaults.MAX_SUBFAULT_KM
    magnitude: float | None = None
    slip: SlipDistribution = field(default_factory=SlipDistribution)
    grids: tuple[SegmentGrids, ...] = ()
    rise_time_s: float | None = None
    rupture_time_sigma: float = 0.0

    def __post_init__(self) -> None:
        s = object.__setattr__
        s(self, "segments", tuple(self.segments))
        s(self, "grids", tuple(self.grids))
        if not self.segments:
            raise ValueError("a fault needs at least one segment")
        s(self, "subfault_km", _finite("fault subfault_km", self.subfault_km, low=0, low_open=True))
        if self.magnitude is not None:
            s(self, "magnitude", _finite("fault magnitude", self.magnitude, low=0, high=10, low_open=True))
        elif not self.grids:
            raise ValueError("a fault without explicit slip grids needs a magnitude")
        if self.rise_time_s is not None:
            s(self, "rise_time_s", _finite("fault rise_time_s", self.rise_time_s, low=0, low_open=True))
        s(self, "rupture_time_sigma", _finite("fault rupture_time_sigma", self.rupture_time_sigma, low=0))
        if self.hypocentre.segment >= len(self.segments):
            raise ValueError(
                f"hypocentre segment {self.hypocentre.segment} does not exist; the fault has {len(self.segments)}"
            )
        if self.grids:
            if len(self.grids) != len(self.segments):
                raise ValueError(f"{len(self.grids)} slip grids for {len(self.segments)} segments; "
                                 "give one per segment")
            for k, (seg, g) in enumerate(zip(self.segments, self.grids, strict=True)):
                n_along, n_down = seg.counts(self.subfault_km)
                if np.shape(g.slip_cm) != (n_down, n_along):
                    raise ValueError(
                        f"segment {k}: slip grid shape {np.shape(g.slip_cm)} does not match the segment's "
                        f"{n_down} x {n_along} subfaults of {self.subfault_km} km"
                    )

    # -- constructors ------------------------------------------------------------------------

    @classmethod
    def from_magnitude(
        cls,
        magnitude: float,
        *,
        longitude_deg: float,
        latitude_deg: float,
        strike_deg: float,
        dip_deg: float,
        rake_deg: float,
        mechanism: Mechanism | None = None,
        top_depth_km: float | None = None,
        hypocentre_depth_km: float | None = None,
        hypocentre_along_strike_fraction: float = defaults.HYPOCENTRE_ALONG_STRIKE_FRACTION,
        hypocentre_down_dip_fraction: float = defaults.HYPOCENTRE_DOWN_DIP_FRACTION,
        subfault_km: float | None = None,
        seismogenic_depth_km: float = defaults.SEISMOGENIC_DEPTH_KM,
        slip: SlipDistribution | None = None,
        rise_time_s: float | None = None,
        rupture_time_sigma: float = 0.0,
        area_relation: str = defaults.AREA_RELATION,
    ) -> Fault:
        """A single-segment fault sized from its magnitude, placed around an epicentre.

        Parameters
        ----------
        magnitude:
            Moment magnitude Mw.
        longitude_deg, latitude_deg:
            The epicentre (degrees).
        strike_deg, dip_deg, rake_deg:
            Orientation and slip direction (degrees).
        mechanism:
            "strike-slip", "reverse" or "normal" for the size relations; default from the rake
            (`mechanism_from_rake`).
        top_depth_km:
            Depth of the top edge (km). Default: Chiou and Youngs (2014) from the magnitude, or,
            when `hypocentre_depth_km` is given, whatever puts the hypocentre there (never
            above the surface).
        hypocentre_depth_km:
            Hypocentre depth (km); default from the top depth and the down-dip fraction.
        hypocentre_along_strike_fraction, hypocentre_down_dip_fraction:
            Hypocentre position as fractions of the length (from the first column) and width
            (from the top edge). Defaults 0.5 and 0.6 (see `velmora.defaults`).
        subfault_km:
            Subfault size (km); default `default_subfault_km(magnitude)`.
        seismogenic_depth_km:
            The rupture's bottom edge stays above this depth (km): the width is cut and the
            length grown to keep the area. Default 20.
        slip, rise_time_s, rupture_time_sigma:
            As in the class.
        area_relation:
            Magnitude-area relation: "wells_coppersmith_1994" (by mechanism),
            "hanks_bakun_2008" or "leonard_2010" (`velmora.scaling.area_relations`). Default
            `velmora.defaults.AREA_RELATION`.

        The area is from `area_relation`, the width Wells and Coppersmith's (1994) down-dip
        width relation (at most the square root of the area, capped by the seismogenic depth),
        the length area / width; both are rounded to whole subfaults (the slip scaling restores
        the exact moment).
        """
        magnitude = _finite("magnitude", magnitude, low=0, high=10, low_open=True)
        dip = _finite("dip_deg", dip_deg, low=0, high=90, low_open=True)
        mech: Mechanism = mechanism or mechanism_from_rake(float(rake_deg))
        if mech not in AREA_COEFFICIENTS:
            raise ValueError(f"mechanism must be strike-slip, reverse or normal; got {mech!r}")
        fa = _finite("hypocentre_along_strike_fraction", hypocentre_along_strike_fraction, low=0, high=1)
        fd = _finite("hypocentre_down_dip_fraction", hypocentre_down_dip_fraction, low=0, high=1)
        size = default_subfault_km(magnitude) if subfault_km is None else _finite(
            "subfault_km", subfault_km, low=0, low_open=True)
        area = area_relations.rupture_area_km2(area_relation, magnitude, mech)
        sin_dip = math.sin(math.radians(dip))
        if top_depth_km is None:
            top = top_of_rupture_depth_km(magnitude, mech)
        else:
            top = _finite("top_depth_km", top_depth_km, low=0)
        # Cap the bottom edge at the seismogenic depth (before the hypocentre moves the top).
        width = default_width_km(magnitude, mech, dip, top if hypocentre_depth_km is None else 0.0, size,
                                 area_relation=area_relation,
                                 seismogenic_depth_km=_finite("seismogenic_depth_km", seismogenic_depth_km,
                                                              low=0, low_open=True))
        n_down = round(width / size)
        n_along = max(1, round(area / (n_down * size) / size))
        length = n_along * size
        if hypocentre_depth_km is not None:
            zh = _finite("hypocentre_depth_km", hypocentre_depth_km, low=0)
            top = max(zh - fd * width * sin_dip, 0.0)
            down = min((zh - top) / sin_dip, width)
        else:
            down = fd * width
        along = (fa - 0.5) * length
        # Put the reference point (top-edge centre) so the hypocentre lies under the epicentre.
        probe = Segment(float(longitude_deg), float(latitude_deg), strike_deg, dip, rake_deg, length, width, top)
        east, north, _ = probe.local_km(along, down)
        lat, lon = probe.frame().to_deg(-east, -north)
        segment = Segment(float(lon), float(lat), float(strike_deg), dip, float(rake_deg), length, width, top)
        return cls(
            segments=(segment,),
            hypocentre=Hypocentre(0, along, down),
            subfault_km=size,
            magnitude=magnitude,
            slip=slip or SlipDistribution(),
            rise_time_s=rise_time_s,
            rupture_time_sigma=rupture_time_sigma,
        )

    @classmethod
    def from_trace(
        cls,
        magnitude: float,
        trace: Any,
        *,
        dip_deg: float,
        rake_deg: float,
        mechanism: Mechanism | None = None,
        top_depth_km: float | None = None,
        width_km: float | None = None,
        hypocentre_along_trace_fraction: float = defaults.HYPOCENTRE_ALONG_STRIKE_FRACTION,
        hypocentre_down_dip_fraction: float = defaults.HYPOCENTRE_DOWN_DIP_FRACTION,
        subfault_km: float | None = None,
        seismogenic_depth_km: float = defaults.SEISMOGENIC_DEPTH_KM,
        slip: SlipDistribution | None = None,
        rise_time_s: float | None = None,
        rupture_time_sigma: float = 0.0,
        area_relation: str = defaults.AREA_RELATION,
    ) -> Fault:
        """A multi-segment fault along a surface trace: one segment per pair of consecutive
        points.

        Parameters
        ----------
        magnitude:
            Moment magnitude Mw.
        trace:
            Sequence of (longitude_deg, latitude_deg) points of the top edge's surface
            projection, in strike order: the fault dips to the right when walking the trace.
        dip_deg, rake_deg:
            Shared by every segment (degrees).
        mechanism, top_depth_km, subfault_km, seismogenic_depth_km, slip, rise_time_s,
        rupture_time_sigma, area_relation:
            As in `from_magnitude`.
        width_km:
            Down-dip width (km); default: Wells and Coppersmith's (1994) area over the trace
            length, capped by the seismogenic depth.
        hypocentre_along_trace_fraction:
            Hypocentre position along the whole trace, 0 at its first point. Default 0.5.
        hypocentre_down_dip_fraction:
            Down-dip position as a fraction of the width. Default 0.6.

        Each segment's length is rounded to whole subfaults, keeping its midpoint.
        """
        magnitude = _finite("magnitude", magnitude, low=0, high=10, low_open=True)
        dip = _finite("dip_deg", dip_deg, low=0, high=90, low_open=True)
        points = np.asarray(trace, np.float64)
        if points.ndim != 2 or points.shape[1] != 2 or len(points) < 2:
            raise ValueError("trace must be a list of at least two (longitude_deg, latitude_deg) points")
        mech: Mechanism = mechanism or mechanism_from_rake(float(rake_deg))
        size = default_subfault_km(magnitude) if subfault_km is None else _finite(
            "subfault_km", subfault_km, low=0, low_open=True)
        top = top_of_rupture_depth_km(magnitude, mech) if top_depth_km is None else _finite(
            "top_depth_km", top_depth_km, low=0)
        pieces = []
        for (lon1, lat1), (lon2, lat2) in itertools.pairwise(points):
            strike, length = azimuth_distance(lat1, lon1, lat2, lon2)
            if length <= 0:
                raise ValueError("trace has two equal consecutive points")
            pieces.append((strike, length, (lon1 + lon2) / 2, (lat1 + lat2) / 2))
        total = sum(p[1] for p in pieces)
        sin_dip = math.sin(math.radians(dip))
        if width_km is None:
            width = area_relations.rupture_area_km2(area_relation, magnitude, mech) / total
            width = min(width, max((seismogenic_depth_km - top) / sin_dip, size))
        else:
            width = _finite("width_km", width_km, low=0, low_open=True)
        n_down = max(1, round(width / size))
        segments = []
        for strike, length, lon, lat in pieces:
            n_along = max(1, round(length / size))
            segments.append(Segment(float(lon), float(lat), strike, dip, float(rake_deg), n_along * size,
                                    n_down * size, top))
        # The hypocentre: walk the (rounded) segments to the requested fraction of the length.
        fa = _finite("hypocentre_along_trace_fraction", hypocentre_along_trace_fraction, low=0, high=1)
        fd = _finite("hypocentre_down_dip_fraction", hypocentre_down_dip_fraction, low=0, high=1)
        target = fa * sum(s.length_km for s in segments)
        k = 0
        while k < len(segments) - 1 and target > segments[k].length_km:
            target -= segments[k].length_km
            k += 1
        along = min(target, segments[k].length_km) - segments[k].length_km / 2
        return cls(
            segments=tuple(segments),
            hypocentre=Hypocentre(k, along, fd * n_down * size),
            subfault_km=size,
            magnitude=magnitude,
            slip=slip or SlipDistribution(),
            rise_time_s=rise_time_s,
            rupture_time_sigma=rupture_time_sigma,
        )

    # -- derived quantities ------------------------------------------------------------------

    @property
    def mechanism(self) -> Mechanism:
        """Slip type of the hypocentre's segment, from its rake."""
        return mechanism_from_rake(self.segments[self.hypocentre.segment].rake_deg)

    @property
    def length_km(self) -> float:
        """Total length of the segments' grids (km)."""
        return sum(s.counts(self.subfault_km)[0] for s in self.segments) * self.subfault_km

    @property
    def width_km(self) -> float:
        """Largest down-dip width of the segments' grids (km)."""
        return max(s.counts(self.subfault_km)[1] for s in self.segments) * self.subfault_km

    @property
    def area_km2(self) -> float:
        """Total area of the segments' grids (km^2)."""
        return sum(math.prod(s.counts(self.subfault_km)) for s in self.segments) * self.subfault_km**2

    @property
    def subfault_count(self) -> int:
        """Number of subfaults over all segments."""
        return sum(math.prod(s.counts(self.subfault_km)) for s in self.segments)

    def hypocentre_location(self) -> tuple[float, float, float]:
        """(latitude_deg, longitude_deg, depth_km) of the hypocentre."""
        seg = self.segments[self.hypocentre.segment]
        east, north, depth = seg.local_km(self.hypocentre.along_strike_km, self.hypocentre.down_dip_km)
        lat, lon = seg.frame().to_deg(east, north)
        return float(lat), float(lon), float(depth)
