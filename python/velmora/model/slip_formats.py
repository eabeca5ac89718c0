"""Readers for slip models users already have: the Standard Rupture Format (SRF 1.0 and 2.0)
and the `.stoch` grid layout; both are resampled onto the package's segment grids.

SRF (Graves' Standard Rupture Format, as documented by SCEC): a version line, optional `#`
comments, a `PLANE n` block (per plane: ELON ELAT NSTK NDIP LEN WID, then STK DIP DTOP SHYP
DHYP; km and degrees, SHYP along strike from the top-edge centre, DHYP down dip from the top
edge) and `POINTS n` blocks (per point: LON LAT DEP STK DIP AREA TINIT DT, plus VS DEN in
version 2.0; then RAKE SLIP1 NT1 SLIP2 NT2 SLIP3 NT3; then the NT1+NT2+NT3 slip-rate samples).
Units: depth km, area cm^2, times s, slip cm. The reader needs the PLANE block.

`.stoch` (the row order the engine's grids follow): the number of segments, then per segment
a line `lon lat n_along n_down subfault_length_km subfault_width_km`, a line
`strike dip top_depth_km hypo_along_km hypo_down_km [rake]` (the reference point and the
hypocentre as in SRF), and three blocks of n_down lines of n_along values: slip (cm), rupture
time (s) and rise time (s), the shallowest row first. Header lines stand alone; grid values may
wrap over lines freely.

Resampling: every source point (an SRF point, or a `.stoch` cell centre) is placed in its
segment's plane coordinates and falls in one cell of the new grid of square subfaults
(`subfault_km`, the same for every segment, as the engine requires). A cell's slip is the
area-weighted mean slip of its points (so slip x area, the moment at uniform rigidity, is kept),
its rupture time their area-weighted mean onset, its rise time their slip-weighted mean; cells
without points copy the nearest cell that has some. A segment's rake is the slip-weighted mean
rake. On the source's own grid the transfer is exact.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..geometry.geodesy import LocalFrame
from .fault import Fault, Hypocentre, Segment, SegmentGrids


@dataclass
class _Plane:
    lon: float
    lat: float
    length_km: float
    width_km: float
    strike: float
    dip: float
    top: float
    hyp_along: float
    hyp_down: float
    native_km: float
    rake: float | None = None


@dataclass
class _Points:
    lon: np.ndarray
    lat: np.ndarray
    depth_km: np.ndarray
    area_km2: np.ndarray
    tinit_s: np.ndarray
    rise_s: np.ndarray
    slip_cm: np.ndarray
    rake_deg: np.ndarray
    plane: np.ndarray | None = None  # plane index when known
    along_km: np.ndarray | None = None  # plane coordinates when known
    down_km: np.ndarray | None = None


class _Tokens:
    def __init__(self, text: str, source: str) -> None:
        self.words = [w for line in text.splitlines() if not line.lstrip().startswith("#") for w in line.split()]
        self.k = 0
        self.source = source

    def more(self) -> bool:
        return self.k < len(self.words)

    def peek(self) -> str:
        return self.words[self.k] if self.more() else ""

    def word(self) -> str:
        if not self.more():
            raise ValueError(f"{self.source}: file ends early")
        self.k += 1
        return self.words[self.k - 1]

    def number(self) -> float:
        w = self.word()
        try:
            return float(w)
        except ValueError:
            raise ValueError(f"{self.source}: expected a number, found {w!r}") from None

    def integer(self) -> int:
        v = self.number()
        if v != int(v) or v < 0:
            raise ValueError(f"{self.source}: expected a count, found {v}")
        return int(v)

    def numbers(self, n: int) -> np.ndarray:
        if self.k + n > len(self.words):
            raise ValueError(f"{self.source}: file ends early")
        try:
            out = np.array(self.words[self.k:self.k + n], dtype=np.float64)
        except ValueError:
            raise ValueError(f"{self.source}: non-numeric value among {n} expected numbers") from None
        self.k += n
        return out


def _plane_coordinates(
    plane: _Plane, lon: np.ndarray, lat: np.ndarray, depth: np.ndarray
) -> tuple[np.ndarray, np.ndarray]:
    e, n = LocalFrame(plane.lat, plane.lon).to_km(lat, lon)
    st, dp = math.radians(plane.strike), math.radians(plane.dip)
    along = e * math.sin(st) + n * math.cos(st)
    if math.sin(dp) > 0.2:
        down = (depth - plane.top) / math.sin(dp)
    else:  # shallow dip: the horizontal offset is the better measure
        down = (e * math.cos(st) - n * math.sin(st)) / math.cos(dp)
    return along, down


def _resample(planes: list[_Plane], pts: _Points, subfault_km: float | None, magnitude: float | None,
              source: str) -> Fault:
    if subfault_km is None:
        subfault_km = max(p.native_km for p in planes)
    if not (math.isfinite(subfault_km) and subfault_km > 0):
        raise ValueError(f"{source}: subfault_km must be positive; got {subfault_km}")
    if pts.along_km is None or pts.down_km is None or pts.plane is None:
        # Assign every point to the plane in whose coordinates it lies closest to the rectangle.
        best = np.full(len(pts.lon), np.inf)
        plane_of = np.zeros(len(pts.lon), int)
        along_all = np.zeros(len(pts.lon))
        down_all = np.zeros(len(pts.lon))
        for k, plane in enumerate(planes):
            a, w = _plane_coordinates(plane, pts.lon, pts.lat, pts.depth_km)
            miss = (np.maximum(np.abs(a) - plane.length_km / 2, 0) ** 2
                    + np.maximum(np.maximum(-w, w - plane.width_km), 0) ** 2)
            if pts.plane is not None:
                miss = np.where(pts.plane == k, miss, np.inf)
            closer = miss < best
            best = np.where(closer, miss, best)
            plane_of = np.where(closer, k, plane_of)
            along_all = np.where(closer, a, along_all)
            down_all = np.where(closer, w, down_all)
        pts.plane, pts.along_km, pts.down_km = plane_of, along_all, down_all
    segments, grids = [], []
    from scipy.spatial import cKDTree

    for k, plane in enumerate(planes):
        mine = pts.plane == k
        if not mine.any():
            raise ValueError(f"{source}: plane {k} has no points")
        n_along = max(1, round(plane.length_km / subfault_km))
        n_down = max(1, round(plane.width_km / subfault_km))
        along = np.floor((pts.along_km[mine] + n_along * subfault_km / 2) / subfault_km)
        col = np.clip(along, 0, n_along - 1).astype(int)
        row = np.clip(np.floor(pts.down_km[mine] / subfault_km), 0, n_down - 1).astype(int)
        cell = row * n_along + col
        area, slip = pts.area_km2[mine], pts.slip_cm[mine]
        size = n_along * n_down

        def total(weights: np.ndarray, values: np.ndarray, cell: np.ndarray = cell, size: int = size) -> np.ndarray:
            return np.bincount(cell, weights * values, minlength=size)

        a_sum = total(area, np.ones_like(area))
        filled = a_sum > 0
        with np.errstate(invalid="ignore", divide="ignore"):
            slip_c = total(area, slip) / a_sum
            tinit_c = total(area, pts.tinit_s[mine]) / a_sum
            sa = total(area * slip, np.ones_like(area))
            rise_c = np.where(sa > 0, total(area * slip, pts.rise_s[mine]) / sa,
                              total(area, pts.rise_s[mine]) / a_sum)
        if not filled.all():
            rr, cc = np.divmod(np.arange(size), n_along)
            tree = cKDTree(np.stack([rr[filled], cc[filled]], axis=1))
            _, nearest = tree.query(np.stack([rr[~filled], cc[~filled]], axis=1))
            for arr in (slip_c, tinit_c, rise_c):
                arr[~filled] = arr[filled][nearest]
        weights = area * slip
        rake_rad = np.radians(pts.rake_deg[mine])
        rake = plane.rake if plane.rake is not None else float(
            np.degrees(np.arctan2((weights * np.sin(rake_rad)).sum(), (weights * np.cos(rake_rad)).sum())))
        segments.append(Segment(plane.lon, plane.lat, plane.strike, plane.dip, rake,
                                n_along * subfault_km, n_down * subfault_km, plane.top))
        grids.append(SegmentGrids(slip_cm=slip_c.reshape(n_down, n_along),
                                  rupture_time_s=tinit_c.reshape(n_down, n_along),
                                  rise_time_s=rise_c.reshape(n_down, n_along)))
    first = int(np.argmin(pts.tinit_s))
    k = int(pts.plane[first])
    plane = planes[k]
    if -plane.length_km <= plane.hyp_along <= plane.length_km and 0 <= plane.hyp_down <= 2 * plane.width_km:
        hyp = Hypocentre(k, plane.hyp_along, plane.hyp_down)
    else:  # no usable hypocentre in the header: the earliest point
        hyp = Hypocentre(k, float(pts.along_km[first]), max(float(pts.down_km[first]), 0.0))
    return Fault(tuple(segments), hypocentre=hyp, subfault_km=subfault_km, magnitude=magnitude, grids=tuple(grids))


def read_srf(path: str | Path, *, subfault_km: float | None = None, magnitude: float | None = None) -> Fault:
    """A `Fault` from an SRF file (versions 1.0 and 2.0; see the module docstring).

    Parameters
    ----------
    path:
        The file.
    subfault_km:
        Size (km) of the square subfaults of the new grids. Default: the coarsest point
        spacing of the planes (LEN / NSTK or WID / NDIP, whichever is larger).
    magnitude:
        Rescale the slip to this Mw. Default (None): keep the file's slip in cm.

    The rise time of a point is NT1 x DT (the duration of its slip-rate function); its slip is
    sqrt(SLIP1^2 + SLIP2^2) at rake RAKE + atan2(SLIP2, SLIP1).
    """
    source = str(path)
    try:
        text = Path(path).read_text()
    except OSError as exc:
        raise ValueError(f"cannot read {source}: {exc.strerror or exc}") from None
    tok = _Tokens(text, source)
    version = tok.word()
    if version not in ("1.0", "2.0"):
        raise ValueError(f"{source}: SRF version {version!r}; this reader knows 1.0 and 2.0")
    planes: list[_Plane] = []
    columns: dict[str, list[float]] = {"lon": [], "lat": [], "depth_km": [], "area_km2": [], "tinit_s": [],
                                       "rise_s": [], "slip_cm": [], "rake_deg": []}
    while tok.more():
        key = tok.word()
        if key == "PLANE":
            for _ in range(tok.integer()):
                elon, elat, nstk, ndip, length, width = tok.numbers(6)
                stk, dip, dtop, shyp, dhyp = tok.numbers(5)
                native = max(length / max(nstk, 1), width / max(ndip, 1))
                planes.append(_Plane(elon, elat, length, width, stk, dip, dtop, shyp, dhyp, native))
        elif key == "POINTS":
            n = tok.integer()
            head = 10 if version == "2.0" else 8
            for _ in range(n):
                p = tok.numbers(head)
                rake, slip1, nt1, slip2, nt2, _slip3, nt3 = tok.numbers(7)
                tok.numbers(int(nt1) + int(nt2) + int(nt3))
                columns["lon"].append(p[0])
                columns["lat"].append(p[1])
                columns["depth_km"].append(p[2])
                columns["area_km2"].append(p[5] * 1e-10)
                columns["tinit_s"].append(p[6])
                columns["rise_s"].append(nt1 * p[7])
                columns["slip_cm"].append(math.hypot(slip1, slip2))
                columns["rake_deg"].append(rake + math.degrees(math.atan2(slip2, slip1)))
        else:
            raise ValueError(f"{source}: unexpected {key!r}; expected PLANE or POINTS")
    if not planes:
        raise ValueError(f"{source}: no PLANE block; the reader needs the planes to build segment grids")
    if not columns["lon"]:
        raise ValueError(f"{source}: no POINTS")
    arrays = {k: np.asarray(v, np.float64) for k, v in columns.items()}
    pts = _Points(**arrays)
    return _resample(planes, pts, subfault_km, magnitude, source)


def read_stoch(path: str | Path, *, rake_deg: float | None = None, subfault_km: float | None = None,
               magnitude: float | None = None) -> Fault:
    """A `Fault` from a `.stoch` file (see the module docstring).

    Parameters
    ----------
    path:
        The file.
    rake_deg:
        Rake of every segment (degrees) when the file gives none; required then.
    subfault_km:
        Size (km) of the square subfaults of the new grids. Default: the file's subfault size
        when it is square and the same for every segment (an exact transfer), else the largest
        subfault dimension.
    magnitude:
        Rescale the slip to this Mw. Default (None): keep the file's slip in cm.
    """
    source = str(path)
    try:
        text = Path(path).read_text()
    except OSError as exc:
        raise ValueError(f"cannot read {source}: {exc.strerror or exc}") from None
    lines = iter([(i + 1, ln.split()) for i, ln in enumerate(text.splitlines())
                  if ln.strip() and not ln.lstrip().startswith("#")])

    def header(count: tuple[int, ...], what: str) -> list[float]:
        try:
            number, words = next(lines)
        except StopIteration:
            raise ValueError(f"{source}: file ends before the {what} line") from None
        if len(words) not in count:
            raise ValueError(f"{source}: line {number}: the {what} line needs {' or '.join(map(str, count))} values")
        try:
            return [float(w) for w in words]
        except ValueError:
            raise ValueError(f"{source}: line {number}: non-numeric value in the {what} line") from None

    pending: list[str] = []

    def values(n: int, what: str) -> np.ndarray:
        while len(pending) < n:
            try:
                pending.extend(next(lines)[1])
            except StopIteration:
                raise ValueError(f"{source}: file ends inside the {what} grid") from None
        try:
            out = np.array(pending[:n], dtype=np.float64)
        except ValueError:
            raise ValueError(f"{source}: non-numeric value in the {what} grid") from None
        del pending[:n]
        return out

    (n_seg_f,) = header((1,), "segment count")
    n_seg = int(n_seg_f)
    planes: list[_Plane] = []
    cols: dict[str, list[np.ndarray]] = {k: [] for k in ("along", "down", "depth", "area", "tinit", "rise", "slip",
                                                           "plane")}
    for k in range(n_seg):
        lon, lat, n_along_f, n_down_f, dl, dw = header((6,), f"segment {k} grid")
        geometry = header((5, 6), f"segment {k} geometry")
        stk, dip, top, hyp_along, hyp_down = geometry[:5]
        rake = geometry[5] if len(geometry) == 6 else rake_deg
        if rake is None:
            raise ValueError(f"{source}: segment {k} gives no rake; pass rake_deg=")
        n_along, n_down = int(n_along_f), int(n_down_f)
        if n_along < 1 or n_down < 1 or dl <= 0 or dw <= 0:
            raise ValueError(f"{source}: segment {k} has an empty grid or a non-positive subfault size")
        if pending:
            raise ValueError(f"{source}: segment {k - 1} has more grid values than {n_along}x{n_down} x 3")
        slip = values(n_along * n_down, "slip").reshape(n_down, n_along)
        tinit = values(n_along * n_down, "rupture time").reshape(n_down, n_along)
        rise = values(n_along * n_down, "rise time").reshape(n_down, n_along)
        planes.append(_Plane(lon, lat, n_along * dl, n_down * dw, stk, dip, top, hyp_along, hyp_down, max(dl, dw),
                             rake=float(rake)))
        a = (np.arange(n_along) + 0.5) * dl - n_along * dl / 2
        w = (np.arange(n_down) + 0.5) * dw
        aa, ww = np.meshgrid(a, w)
        cols["along"].append(aa.ravel())
        cols["down"].append(ww.ravel())
        cols["depth"].append(top + ww.ravel() * math.sin(math.radians(dip)))
        cols["area"].append(np.full(aa.size, dl * dw))
        cols["tinit"].append(tinit.ravel())
        cols["rise"].append(rise.ravel())
        cols["slip"].append(slip.ravel())
        cols["plane"].append(np.full(aa.size, k))
    if pending or next(lines, None) is not None:
        raise ValueError(f"{source}: unexpected values after {n_seg} segments")
    c = {k: np.concatenate(v) for k, v in cols.items()}
    pts = _Points(lon=np.zeros_like(c["along"]), lat=np.zeros_like(c["along"]), depth_km=c["depth"],
                  area_km2=c["area"], tinit_s=c["tinit"], rise_s=c["rise"], slip_cm=c["slip"],
                  rake_deg=np.zeros_like(c["along"]), plane=c["plane"].astype(int), along_km=c["along"],
                  down_km=c["down"])
    return _resample(planes, pts, subfault_km, magnitude, source)


def write_stoch(fault: Fault, path: str | Path, slip_cm: list[np.ndarray], rupture_time_s: list[np.ndarray],
                rise_time_s: list[np.ndarray]) -> None:
    """Write grids in the `.stoch` layout (with the rake), e.g. `scenario.grids` of a scenario."""
    out = [str(len(fault.segments))]
    for k, seg in enumerate(fault.segments):
        n_along, n_down = seg.counts(fault.subfault_km)
        hyp = fault.hypocentre
        along, down = (hyp.along_strike_km, hyp.down_dip_km) if k == hyp.segment else (0.0, 0.0)
        out.append(f"{seg.longitude_deg!r} {seg.latitude_deg!r} {n_along} {n_down} "
                   f"{fault.subfault_km!r} {fault.subfault_km!r}")
        out.append(f"{seg.strike_deg!r} {seg.dip_deg!r} {seg.top_depth_km!r} {along!r} {down!r} {seg.rake_deg!r}")
        for grid in (slip_cm[k], rupture_time_s[k], rise_time_s[k]):
            out.extend(" ".join(repr(float(v)) for v in row) for row in np.asarray(grid, np.float64))
    Path(path).write_text("\n".join(out) + "\n")
