"""Source-to-site distances of stations from a fault.

All are computed in a local flat frame centred on the epicentre (`velmora.geometry.geodesy.LocalFrame`,
WGS-84 radii of curvature; under 1 % error within a few hundred km), with each segment the full
rectangle of its subfault grid, stations at the surface (depth 0):

- epicentral: horizontal distance to the epicentre;
- hypocentral: straight-line distance to the hypocentre;
- Rrup: closest distance to any segment's rectangle (exact point-to-rectangle distance);
- Rjb: closest horizontal distance to the surface projection of any segment (0 above it);
- Rx: horizontal distance from the surface projection of the top edge (extended along strike)
  of the segment closest in Rjb, measured perpendicular to its strike, positive on the hanging
  wall (the down-dip side). For a single segment this is the NGA-West2 definition; for several
  it is a simpler stand-in for the generalised coordinates (GC2) of Spudich and Chiou (2015).
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Protocol

import numpy as np
import numpy.typing as npt

from .geodesy import LocalFrame


class SegmentLike(Protocol):
    """What the distances read of a fault segment (`velmora.Segment` has it)."""

    @property
    def longitude_deg(self) -> float: ...

    @property
    def latitude_deg(self) -> float: ...

    @property
    def strike_deg(self) -> float: ...

    @property
    def dip_deg(self) -> float: ...

    @property
    def top_depth_km(self) -> float: ...

    def counts(self, subfault_km: float) -> tuple[int, int]: ...


class FaultLike(Protocol):
    """What the distances read of a fault (`velmora.Fault` has it): planar segments cut into
    square subfaults, and the hypocentre."""

    @property
    def segments(self) -> Sequence[SegmentLike]: ...

    @property
    def subfault_km(self) -> float: ...

    def hypocentre_location(self) -> tuple[float, float, float]: ...


@dataclass(frozen=True)
class Distances:
    """Per-station distances (km), one float64 array each."""

    epicentral_km: np.ndarray
    hypocentral_km: np.ndarray
    rrup_km: np.ndarray
    rjb_km: np.ndarray
    rx_km: np.ndarray


def _segment_axes(
    fault: FaultLike, frame: LocalFrame
) -> list[tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, float, float, float]]:
    out = []
    for seg in fault.segments:
        n_along, n_down = seg.counts(fault.subfault_km)
        length, width = n_along * fault.subfault_km, n_down * fault.subfault_km
        st, dp = math.radians(seg.strike_deg), math.radians(seg.dip_deg)
        e0, n0 = frame.to_km(seg.latitude_deg, seg.longitude_deg)
        origin = np.array([float(e0), float(n0), seg.top_depth_km])
        s = np.array([math.sin(st), math.cos(st), 0.0])
        d = np.array([math.cos(st) * math.cos(dp), -math.sin(st) * math.cos(dp), math.sin(dp)])
        out.append((origin, s, d, np.cross(s, d), length, width, dp))
    return out


def fault_corners_km(fault: FaultLike) -> tuple[np.ndarray, LocalFrame]:
    """The four corners of every segment, shaped (4 x n_segment, 3) as (east, north, depth) km
    in the local frame of the epicentre, and that frame."""
    lat, lon, _ = fault.hypocentre_location()
    frame = LocalFrame(lat, lon)
    corners = []
    for origin, s, d, _, length, width, _ in _segment_axes(fault, frame):
        for a, w in ((-length / 2, 0.0), (length / 2, 0.0), (length / 2, width), (-length / 2, width)):
            corners.append(origin + a * s + w * d)
    return np.array(corners), frame


def distances(fault: FaultLike, latitude_deg: npt.ArrayLike, longitude_deg: npt.ArrayLike) -> Distances:
    """The five distances (see the module docstring) of stations from a fault."""
    lat, lon, depth = fault.hypocentre_location()
    frame = LocalFrame(lat, lon)
    e, n = frame.to_km(latitude_deg, longitude_deg)
    e, n = np.atleast_1d(e), np.atleast_1d(n)
    epi = np.hypot(e, n)
    hypo = np.hypot(epi, depth)
    rrup = np.full(e.shape, np.inf)
    rjb = np.full(e.shape, np.inf)
    rx = np.zeros(e.shape)
    for origin, s, d, normal, length, width, dp in _segment_axes(fault, frame):
        p = np.stack([e - origin[0], n - origin[1], np.full(e.shape, -origin[2])], axis=-1)
        a, w, off = p @ s, p @ d, p @ normal
        da = a - np.clip(a, -length / 2, length / 2)
        dw = w - np.clip(w, 0.0, width)
        rrup = np.minimum(rrup, np.sqrt(da**2 + dw**2 + off**2))
        # Horizontal: along strike a, across (down-dip side positive) h.
        # Horizontal distance across strike, positive towards the down-dip side.
        h = p[:, 0] * s[1] - p[:, 1] * s[0]
        dh = h - np.clip(h, 0.0, width * math.cos(dp))
        seg_rjb = np.hypot(da, dh)
        closer = seg_rjb < rjb
        rx = np.where(closer, h, rx)
        rjb = np.minimum(rjb, seg_rjb)
    return Distances(epi, hypo, rrup, rjb, rx)


def ry0_km(fault: FaultLike, latitude_deg: npt.ArrayLike, longitude_deg: npt.ArrayLike) -> np.ndarray:
    """Ry0 (km) of stations: the horizontal distance off the end of the rupture measured
    parallel to strike (0 beside the rupture), from the segment nearest each station in its
    along-strike coordinate (the NGA-West2 definition for one segment)."""
    corners, frame = fault_corners_km(fault)
    e, n = frame.to_km(latitude_deg, longitude_deg)
    e, n = np.atleast_1d(e), np.atleast_1d(n)
    out = np.full(e.shape, np.inf)
    for k, seg in enumerate(fault.segments):
        c = corners[4 * k:4 * k + 4]
        strike = math.radians(seg.strike_deg)
        s = np.array([math.sin(strike), math.cos(strike)])
        start, end = c[0, :2] @ s, c[1, :2] @ s  # top-edge ends, along strike
        a = e * s[0] + n * s[1]
        out = np.minimum(out, np.maximum(np.maximum(start - a, a - end), 0.0))
    return out
