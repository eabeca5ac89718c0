"""The engine's subfault grids of a scenario: slip drawn and scaled to the magnitude (with the
moment the engine computes, asked of the engine), rupture and rise times, stress parameters."""

from __future__ import annotations

import dataclasses
import math
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np

from ..geometry.geodesy import LocalFrame
from ..model.fault import Fault, default_width_km
from ..model.settings import SourceSettings
from ..model.velocity import VelocityModel
from ..scaling import hanks_kanamori_1979, somerville_1999
from ..scaling.mechanism import mechanism_from_rake
from ..seeds import RUPTURE_TIME_STREAM, SLIP_STREAM, stream
from .source_rule import rupture_stress_bars, shallow_taper_ratio, subfault_stress_bars

if TYPE_CHECKING:
    import _velmora


def _cosine_taper(n: int, fraction: float, *, start: bool = True, end: bool = True) -> np.ndarray:
    """Weights over n cell centres falling to zero with a cosine towards the tapered ends."""
    w = np.ones(n)
    if fraction <= 0 or n < 2:
        return w
    x = (np.arange(n) + 0.5) / n
    if start:
        m = x < fraction
        w[m] = 0.5 * (1 - np.cos(np.pi * x[m] / fraction))
    if end:
        m = x > 1 - fraction
        w[m] *= 0.5 * (1 - np.cos(np.pi * (1 - x[m]) / fraction))
    return w


def von_karman_field(shape: tuple[int, int], spacing_km: float, corr_down_dip_km: float,
                     corr_along_strike_km: float, hurst: float, rng: np.random.Generator) -> np.ndarray:
    """A zero-mean, unit-variance Gaussian random field on a (down_dip, along_strike) grid with
    the von Karman power spectrum P(k) ~ (1 + k_x^2 a_x^2 + k_z^2 a_z^2)^-(H+1) (Mai and Beroza
    2002): white noise filtered in the wavenumber domain on a grid padded to twice the size so
    the field does not wrap around."""
    nz, nx = shape
    pz, px = 2 * nz, 2 * nx
    kz = 2 * np.pi * np.fft.fftfreq(pz, d=spacing_km)
    kx = 2 * np.pi * np.fft.rfftfreq(px, d=spacing_km)
    k2 = (kz[:, None] * corr_down_dip_km) ** 2 + (kx[None, :] * corr_along_strike_km) ** 2
    amplitude = (1.0 + k2) ** (-(hurst + 1.0) / 2.0)
    noise = np.fft.rfft2(rng.standard_normal((pz, px)))
    f = np.fft.irfft2(noise * amplitude, s=(pz, px))[:nz, :nx]
    f = f - f.mean()
    std = f.std()
    return np.asarray(f / std if std > 0 else f)


def relative_slip(fault: Fault, seed: int) -> list[np.ndarray]:
    """Unscaled slip (arbitrary units) per segment, shaped (down_dip, along_strike)."""
    dist = fault.slip
    counts = [s.counts(fault.subfault_km) for s in fault.segments]
    n_along_total = sum(c[0] for c in counts)
    n_down_max = max(c[1] for c in counts)
    if dist.kind == "von_karman":
        length = n_along_total * fault.subfault_km
        width = n_down_max * fault.subfault_km
        ax = dist.correlation_along_strike_km or 2.0 + length / 3.0
        az = dist.correlation_down_dip_km or 1.0 + width / 3.0
        rng = stream(seed, SLIP_STREAM)
        field = von_karman_field((n_down_max, n_along_total), fault.subfault_km, az, ax, dist.hurst, rng)
        full = np.maximum(1.0 + dist.coefficient_of_variation * field, 0.0)
    else:
        full = np.ones((n_down_max, n_along_total))
    if dist.kind != "uniform":
        full = full * _cosine_taper(n_along_total, dist.taper_fraction)[None, :]
    out, col = [], 0
    for seg, (n_along, n_down) in zip(fault.segments, counts, strict=True):
        part = full[:n_down, col:col + n_along].copy()
        if dist.kind != "uniform":
            buried = seg.top_depth_km >= fault.subfault_km
            part *= _cosine_taper(n_down, dist.taper_fraction, start=buried)[:, None]
        out.append(part)
        col += n_along
    if all(float(p.max()) <= 0 for p in out):  # a field clipped away everywhere: fall back to uniform
        out = [np.ones_like(p) for p in out]
    return out


def engine_slip_model(fault: Fault, slip_cm: list[np.ndarray]) -> _velmora.SlipModel:
    """An engine `SlipModel` of the fault's segments carrying only these slip grids (cm): what
    the engine's moment and moment weights need (the other grids are placeholders)."""
    import _velmora

    segments = []
    for seg, slip in zip(fault.segments, slip_cm, strict=True):
        s32 = np.ascontiguousarray(slip, np.float32)
        segments.append(_velmora.FaultSegment(
            longitude_deg=seg.longitude_deg, latitude_deg=seg.latitude_deg, strike_deg=seg.strike_deg,
            dip_deg=seg.dip_deg, rake_deg=seg.rake_deg, top_depth_km=seg.top_depth_km,
            subfault_length_km=fault.subfault_km, subfault_width_km=fault.subfault_km,
            hypocentre_along_strike_km=0.0, hypocentre_down_dip_km=0.0, slip=s32,
            rise_time_s=np.ones_like(s32), rupture_time_s=np.zeros_like(s32), stress_drop_bars=np.ones_like(s32)))
    return _velmora.SlipModel(segments)


def engine_moment_dyn_cm(fault: Fault, velocity: VelocityModel, slip_cm: list[np.ndarray]) -> float:
    """The seismic moment (dyn cm) the engine computes from these slip grids (cm), asked of the
    engine itself (`_velmora.VelocityModel1D.seismic_moment_dyn_cm`)."""
    return float(velocity.to_velmora().seismic_moment_dyn_cm(engine_slip_model(fault, slip_cm)))


def moment_weights(fault: Fault, velocity: VelocityModel, slip_cm: list[np.ndarray]) -> np.ndarray:
    """The engine's normalised moment weights of every subfault (all segments, flattened), asked
    of the engine (`_velmora.VelocityModel1D.moment_weights`)."""
    try:
        return np.asarray(velocity.to_velmora().moment_weights(engine_slip_model(fault, slip_cm)), np.float64)
    except ValueError as exc:
        if "no moment" in str(exc):
            raise ValueError("the slip grids carry no moment: give some positive slip") from None
        raise


def rupture_velocity_factor(depth_km: np.ndarray, source: SourceSettings, hypocentre_depth_km: float) -> np.ndarray:
    """Rupture velocity as a fraction of the local shear velocity, with the engine's depth
    taper: `shallow` x fraction above 5 km ramping to the fraction at 8 km, and to `deep` x
    fraction over the 5 km below max(hypocentre depth, 15 km)."""
    f, sh, dp = source.rupture_velocity_fraction, source.rupture_velocity_shallow, source.rupture_velocity_deep
    deep_top = max(hypocentre_depth_km, 15.0)
    d = np.asarray(depth_km, np.float64)
    out = np.full(d.shape, f)
    out = np.where(d < 8.0, ((np.clip(d, 5.0, 8.0) - 5.0) * (1 - sh) / 3.0 + sh) * f, out)
    out = np.where(d >= deep_top, ((np.clip(d, deep_top, deep_top + 5.0) - deep_top) * (dp - 1) / 5.0 + 1) * f, out)
    return out


def level_taper_ratio(fault: Fault, source: SourceSettings, weights: np.ndarray, magnitude: float) -> float:
    """The factor on the short-period level for the engine's shallow taper: the fault's taper at
    its subfaults' depths against the taper at their depths on vertical planes with the same
    tops (`velmora.engine.source_rule.shallow_taper_ratio`), times `shape_taper_ratio` (the deep
    band, which only ever raises the level, is left out throughout)."""
    shallow_only = dataclasses.replace(source, rupture_velocity_deep=1.0)
    actual, vertical = [], []
    for seg in fault.segments:
        along, down = seg.subfault_centres(fault.subfault_km)
        actual.append(seg.local_km(along, down)[2].ravel())
        vertical.append((seg.top_depth_km + down).ravel())
    f = source.rupture_velocity_fraction
    taper = rupture_velocity_factor(np.concatenate(actual), shallow_only, 0.0) / f
    vertical_taper = rupture_velocity_factor(np.concatenate(vertical), shallow_only, 0.0) / f
    return shallow_taper_ratio(taper, vertical_taper, weights) * shape_taper_ratio(fault, source, magnitude)


def shape_taper_ratio(fault: Fault, source: SourceSettings, magnitude: float) -> float:
    """sqrt(sum over segments of n_i <v^4> on default-width rows / sum of n_i <v^4> on the
    segments' own rows), n_i a segment's subfault count and v the shallow taper at the depths of
    a vertical plane from the segment's top: by how much the taper lowers the level of this fault
    more than that of a rupture of the default width for its magnitude, mechanism, dip and top
    (`velmora.model.fault.default_width_km`). The models scale with the top's depth, not with
    the width; without this a square Mw 6.5 rupture from 1 km (18 x 18 km) lay 0.14 above one
    of the default 34 x 10 km. Exactly 1 when every segment has the default width (the width of
    the default area relation)."""
    source = dataclasses.replace(source, rupture_velocity_deep=1.0)  # the shallow taper alone
    size = fault.subfault_km
    f = source.rupture_velocity_fraction
    own_sum = reference_sum = 0.0
    every_default = True
    for seg in fault.segments:
        n_along, n_down = seg.counts(size)
        n_reference = round(default_width_km(magnitude, mechanism_from_rake(seg.rake_deg), seg.dip_deg,
                                             seg.top_depth_km, size) / size)
        every_default = every_default and n_reference == n_down
        own = rupture_velocity_factor(seg.top_depth_km + (np.arange(n_down) + 0.5) * size, source, 0.0) / f
        ref = rupture_velocity_factor(seg.top_depth_km + (np.arange(n_reference) + 0.5) * size, source, 0.0) / f
        own_sum += n_along * n_down * float(np.mean(own ** 4))
        reference_sum += n_along * n_down * float(np.mean(ref ** 4))
    return 1.0 if every_default else math.sqrt(reference_sum / own_sum)


def rupture_times_s(fault: Fault, velocity: VelocityModel, source: SourceSettings) -> list[np.ndarray]:
    """Rupture onset (s) of every subfault: the quickest path from the hypocentre at the local
    rupture velocity (the fraction of the layer's shear velocity from `rupture_velocity_factor`).

    Paths are the straight lines from the hypocentre to every subfault and chains of straight
    hops between subfault centres within 2.5 subfaults of each other (which also carries the
    rupture across segment ends); the slowness along each line is averaged over its depths.
    With a uniform velocity this is the straight-line distance over the velocity.
    """
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import dijkstra
    from scipy.spatial import cKDTree

    hyp_lat, hyp_lon, hyp_depth = fault.hypocentre_location()
    frame = LocalFrame(hyp_lat, hyp_lon)
    xyz, shapes = [], []
    for seg in fault.segments:
        a, w = seg.subfault_centres(fault.subfault_km)
        e, n, z = seg.local_km(a, w)
        e0, n0 = frame.to_km(seg.latitude_deg, seg.longitude_deg)
        xyz.append(np.stack([(e + e0).ravel(), (n + n0).ravel(), z.ravel()], axis=1))
        shapes.append(a.shape)
    pts = np.concatenate(xyz)
    nodes = np.concatenate([[[0.0, 0.0, hyp_depth]], pts])  # node 0 is the hypocentre

    def slowness(z: np.ndarray) -> np.ndarray:
        return np.asarray(1.0 / (velocity.vs_at(z) * rupture_velocity_factor(z, source, hyp_depth)))

    def travel(i: np.ndarray, j: np.ndarray, samples: int) -> np.ndarray:
        d = np.linalg.norm(nodes[i] - nodes[j], axis=1)
        t = (np.arange(samples) + 0.5) / samples
        z = nodes[i, 2][:, None] * (1 - t) + nodes[j, 2][:, None] * t
        return np.asarray(d * slowness(z).mean(axis=1))

    n_nodes = len(nodes)
    direct_j = np.arange(1, n_nodes)
    direct_i = np.zeros_like(direct_j)
    pairs = cKDTree(pts).query_pairs(2.5 * fault.subfault_km * (1 + 1e-9), output_type="ndarray") + 1
    rows = np.concatenate([direct_i, pairs[:, 0], pairs[:, 1]])
    cols = np.concatenate([direct_j, pairs[:, 1], pairs[:, 0]])
    hop = travel(pairs[:, 0], pairs[:, 1], 4) if len(pairs) else np.zeros(0)
    weights = np.concatenate([travel(direct_i, direct_j, 32), hop, hop])
    weights = np.maximum(weights, 1e-12)  # zero weights would read as missing edges
    graph = coo_matrix((weights, (rows, cols)), shape=(n_nodes, n_nodes)).tocsr()
    times = dijkstra(graph, directed=True, indices=0)[1:]
    out, k = [], 0
    for shape in shapes:
        size = shape[0] * shape[1]
        out.append(times[k:k + size].reshape(shape))
        k += size
    return out


@dataclass(frozen=True)
class Grids:
    """The four engine grids of every segment (float32, shaped (down_dip, along_strike)) and
    the moment they carry."""

    slip_cm: tuple[np.ndarray, ...]
    rise_time_s: tuple[np.ndarray, ...]
    rupture_time_s: tuple[np.ndarray, ...]
    stress_drop_bars: tuple[np.ndarray, ...]
    moment_dyn_cm: float

    @property
    def moment_magnitude(self) -> float:
        """Mw of the engine's moment."""
        return hanks_kanamori_1979.moment_magnitude(self.moment_dyn_cm)


def build_grids(fault: Fault, velocity: VelocityModel, source: SourceSettings, seed: int) -> Grids:
    """Slip scaled to the fault's magnitude with the engine's moment rule, rupture times from
    the hypocentre, rise times and stress parameters, ready for the engine."""
    explicit = [g.arrays() for g in fault.grids]
    slip: list[np.ndarray] = ([np.asarray(e["slip_cm"]) for e in explicit] if explicit
                              else relative_slip(fault, seed))
    if fault.magnitude is not None:
        target = hanks_kanamori_1979.seismic_moment_dyn_cm(fault.magnitude)
        # Two passes: the first finds the scale, the second absorbs the f32 rounding of the
        # scaled grids (the rounding is far below 0.01 magnitude units either way).
        for _ in range(2):
            current = engine_moment_dyn_cm(fault, velocity, slip)
            if not current > 0:
                raise ValueError("the slip grids carry no moment: give some positive slip")
            slip = [s * (target / current) for s in slip]
    slip32 = tuple(np.asarray(s, np.float32) for s in slip)
    moment = engine_moment_dyn_cm(fault, velocity, list(slip32))
    if not moment > 0:
        raise ValueError("the slip grids carry no moment: give some positive slip")
    given_times = [e["rupture_time_s"] for e in explicit] if explicit else [None] * len(fault.segments)
    computed = rupture_times_s(fault, velocity, source) if any(t is None for t in given_times) else []
    rupture: list[np.ndarray] = [t if t is not None else computed[k] for k, t in enumerate(given_times)]
    if fault.rupture_time_sigma > 0:
        rng = stream(seed, RUPTURE_TIME_STREAM)
        rupture = [np.maximum(t * (1.0 + fault.rupture_time_sigma * rng.standard_normal(t.shape)), 0.0)
                   for t in rupture]
    rise_default = fault.rise_time_s if fault.rise_time_s is not None else somerville_1999.rise_time_s(moment)
    rise: list[np.ndarray] = []
    for k, s in enumerate(slip32):
        given = explicit[k]["rise_time_s"] if explicit else None
        rise.append(given if given is not None else np.full(s.shape, rise_default))
    weights = moment_weights(fault, velocity, list(slip32))
    sub_stress = subfault_stress_bars(
        source.source_rule, rupture_stress_bars(source, fault.mechanism, hanks_kanamori_1979.moment_magnitude(moment)),
        moment, fault.subfault_km, weights,
        source.rupture_velocity_fraction, source.corner_frequency_constant,
        taper_ratio=level_taper_ratio(fault, source, weights, fault.magnitude if fault.magnitude is not None
                                      else hanks_kanamori_1979.moment_magnitude(moment)))
    stress = tuple(np.full(s.shape, sub_stress, np.float32) for s in slip32)
    return Grids(
        slip_cm=slip32,
        rise_time_s=tuple(np.asarray(r, np.float32) for r in rise),
        rupture_time_s=tuple(np.asarray(t, np.float32) for t in rupture),
        stress_drop_bars=stress,
        moment_dyn_cm=moment,
    )
