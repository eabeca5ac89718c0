"""The `_velmora` objects of a scenario, and the record length its stations need."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from .. import defaults
from ..geometry.distances import fault_corners_km
from ..model.fault import Fault
from ..model.settings import PathSettings, RecordSettings, SourceSettings
from ..model.velocity import VelocityModel
from .grids import Grids

if TYPE_CHECKING:
    import _velmora

#: Record lengths are rounded up to a multiple of this (s).
RECORD_LENGTH_STEP_S = 5.0

#: With causal onsets every arrival's window starts at the arrival instead of a fifth of its
#: length before it, so the record needs more time after the travel time. Measured on ruptures
#: of Mw 6.8-7.8 (rings at 2-95 km and the demo's 400 stations), the signal part of the record
#: (everything but the travel time) had to grow by up to 43 % to hold every arrival; half is kept.
CAUSAL_SHIFT_FRACTION = 0.5


def ray_path_km(horizontal_km: np.ndarray, depth_km: np.ndarray, ray_code: int, moho_km: float) -> np.ndarray:
    """Length (km) of a ray's path unfolded into a straight line: the horizontal distance and the
    vertical distance the ray travels, which is the source depth for the direct ray (codes 0 and
    1), plus a surface-Moho round trip (2 x moho_km) for each multiple of an odd code, and
    2 x moho_km x (code / 2) less the source depth for a ray reflected at the Moho (even codes:
    down to the Moho and up, then the multiples)."""
    h = np.asarray(horizontal_km, np.float64)
    z = np.asarray(depth_km, np.float64)
    if ray_code <= 1:
        vertical = z
    elif ray_code % 2 == 1:
        vertical = z + 2.0 * moho_km * ((ray_code - 1) // 2)
    else:
        vertical = np.maximum(2.0 * moho_km * (ray_code // 2) - z, z)
    return np.sqrt(h**2 + vertical**2)


def record_length_s(fault: Fault, grids: Grids, latitude_deg: npt.ArrayLike, longitude_deg: npt.ArrayLike,
                    causal_onset: bool = False, rayset: tuple[int, ...] = (1,),
                    moho_km: float = 0.0) -> float:
    """The automatic record length (s) for stations at these coordinates: the latest rupture
    onset, the travel time of the slowest ray of `rayset` (through a crust with its Moho at
    `moho_km`; `ray_path_km`) and the growing duration from the farthest fault corner, two rise
    times and a margin (`velmora.defaults.RECORD_SIZING_*`), and with `causal_onset` half again
    of the signal's part, rounded up to 5 s."""
    corners, frame = fault_corners_km(fault)
    e, n = frame.to_km(latitude_deg, longitude_deg)
    e, n = np.atleast_1d(e), np.atleast_1d(n)
    far_km = travel_km = 0.0
    if len(e):
        horizontal = np.sqrt((e[:, None] - corners[None, :, 0]) ** 2 + (n[:, None] - corners[None, :, 1]) ** 2)
        depth = np.broadcast_to(corners[None, :, 2], horizontal.shape)
        far_km = float(np.sqrt(horizontal**2 + depth**2).max())
        # Every ray's unfolded path is at least the direct one (`ray_path_km`).
        travel_km = max(float(ray_path_km(horizontal, depth, code, moho_km).max()) for code in rayset or (1,))
    latest = max(float(t.max()) for t in grids.rupture_time_s)
    rise = max(float(r.max()) for r in grids.rise_time_s)
    signal = latest + far_km * defaults.RECORD_SIZING_DURATION_S_PER_KM + 2 * rise + defaults.RECORD_SIZING_MARGIN_S
    if causal_onset:
        signal *= 1.0 + CAUSAL_SHIFT_FRACTION
    total = travel_km / defaults.RECORD_SIZING_VELOCITY_KM_S + signal
    return float(math.ceil(total / RECORD_LENGTH_STEP_S) * RECORD_LENGTH_STEP_S)


def build_config(source: SourceSettings, path: PathSettings, record: RecordSettings) -> _velmora.HfConfig:
    """The engine's `HfConfig`; `record.duration_s` must be set."""
    import _velmora

    if record.duration_s is None:
        raise ValueError("record.duration_s is not set: call scenario.with_record_length(stations) first, "
                         "or set it")
    return _velmora.HfConfig(
        source=_velmora.SourceParameters(
            corner_frequency_constant=source.corner_frequency_constant,
            corner_frequency_alpha=source.corner_frequency_alpha,
            rupture_velocity_fraction=source.rupture_velocity_fraction,
            rupture_velocity_shallow=source.rupture_velocity_shallow,
            rupture_velocity_deep=source.rupture_velocity_deep,
            rupture_velocity_sigma=source.rupture_velocity_sigma,
        ),
        path=_velmora.PathParameters(rayset=list(path.rayset), path_duration_model=path.path_duration_model),
        site=_velmora.SiteParameters(fmax_hz=record.fmax_hz),
        record=_velmora.RecordParameters(duration_s=record.duration_s, dt=record.dt_s),
    )


def build_slip_model(fault: Fault, grids: Grids) -> _velmora.SlipModel:
    """The engine's `SlipModel` from the scaled grids.

    Each segment's hypocentre values are those of the fault's hypocentre seen from that
    segment: down dip at the hypocentre's depth, along strike from the segment's first
    column (the engine uses them only for the depth of its deep rupture-velocity band).
    """
    import _velmora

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


def build_simulator(config: _velmora.HfConfig, slip_model: _velmora.SlipModel,
                    velocity: VelocityModel, path: PathSettings | None = None,
                    two_corner: tuple[float, float] | None = None,
                    subevent_windows: bool = False) -> _velmora.Simulator:
    """A `_velmora.Simulator` of these engine objects and crust, with the waves `path` asks
    for (causal onsets, P waves; none without `path`), given `two_corner` = (eps, r)
    (`velmora.engine.two_corner`) the two-corner source spectrum, and with `subevent_windows`
    windows of the subevents' source duration."""
    import _velmora

    simulator = _velmora.Simulator(config, slip_model, velocity.to_velmora())
    if path is not None and (path.causal_onset or path.p_waves):
        simulator = simulator.with_waves(p_waves=path.p_waves, causal_onset=path.causal_onset)
    if two_corner is not None:
        simulator = simulator.with_two_corner_source(epsilon=two_corner[0], lower_corner_ratio=two_corner[1])
    if subevent_windows:
        simulator = simulator.with_subevent_windows(subevent_windows=True)
    return simulator
