"""Fixed reference scenarios of the station benchmark.

Each scenario is a plain description (numbers and NumPy arrays, see `scenario`) from which
`build` makes the public `_velmora` objects; the bench-only floor module reads the same
description, so both measure the very same arrivals.

S1: one reverse-faulting segment of 20 x 15 subfaults of 2 km, rays 1 and 2, 80 s records at
0.01 s, stations 5-100 km from the epicentre. S2: the same source with 0.005 s sampling and
stations out to 200 km, so the longest arrivals need transforms of 8192 samples and more.
"""

import math

import numpy as np

HYPOCENTRE_LON, HYPOCENTRE_LAT = -118.40, 34.25
SUBFAULT_KM = 2.0
ALONG_STRIKE, DOWN_DIP = 20, 15
RUPTURE_VELOCITY_KM_S = 2.8

SCENARIOS = {
    "S1": dict(dt_s=0.01, max_km=100.0),
    "S2": dict(dt_s=0.005, max_km=200.0),
}


def _layers():
    # A layered crust; the 4.6 km/s layer becomes the half-space below the Moho.
    vs = np.array([1.2, 2.0, 3.0, 3.5, 3.7, 3.9, 4.6])
    return dict(
        thickness_km=np.array([0.5, 1.5, 3.0, 9.0, 10.0, 8.0, 0.0], np.float32),
        vp_km_s=vs * np.array([2.0, 1.9, 1.8, 1.73, 1.73, 1.75, 1.76]),
        vsh_km_s=vs,
        density_g_cm3=np.array([2.1, 2.3, 2.5, 2.7, 2.8, 2.9, 3.3]),
        quality_factor_p=(vs * 100.0).astype(np.float32),
        quality_factor_s=(vs * 50.0).astype(np.float32),
        vs_moho_km_s=4.5,
    )


def _segment():
    rng = np.random.default_rng(2024)
    x = (np.arange(ALONG_STRIKE) + 0.5) * SUBFAULT_KM - ALONG_STRIKE * SUBFAULT_KM / 2
    w = (np.arange(DOWN_DIP) + 0.5) * SUBFAULT_KM
    X, W = np.meshgrid(x, w)  # (down_dip, along_strike)
    slip = 40.0 + 220.0 * np.exp(-((X + 4.0) ** 2 + (W - 10.0) ** 2) / (2 * 6.0**2))
    slip *= rng.lognormal(0.0, 0.15, slip.shape)
    rupture = np.hypot(X - 8.0, W - 14.0) / RUPTURE_VELOCITY_KM_S
    grids = dict(
        slip=slip,
        rise_time_s=0.5 + slip / 250.0,
        rupture_time_s=rupture,
        stress_drop_bars=np.full(slip.shape, 100.0),
    )
    return dict(
        longitude_deg=HYPOCENTRE_LON, latitude_deg=HYPOCENTRE_LAT - 0.03, strike_deg=290.0,
        dip_deg=40.0, rake_deg=100.0, top_depth_km=1.0, subfault_length_km=SUBFAULT_KM,
        subfault_width_km=SUBFAULT_KM, hypocentre_along_strike_km=18.0,
        hypocentre_down_dip_km=14.0,
        **{k: np.ascontiguousarray(g, np.float32) for k, g in grids.items()},
    )


def _config(dt_s):
    return dict(
        corner_frequency_constant=1.68, corner_frequency_alpha=1.0,
        rupture_velocity_fraction=0.8, rupture_velocity_shallow=0.6, rupture_velocity_deep=1.2,
        rupture_velocity_sigma=0.1, rayset=[1, 2], path_duration_model=0, fmax_hz=25.0,
        duration_s=80.0, dt=dt_s,
    )


def stations(n, max_km, seed=5):
    """n stations at distances spread evenly over 5 km ... max_km, random azimuths."""
    rng = np.random.default_rng(seed)
    r_km = np.linspace(5.0, max_km, n) if n > 1 else np.array([5.0])
    azimuth = rng.uniform(0, 2 * math.pi, n)
    lat = HYPOCENTRE_LAT + r_km * np.cos(azimuth) / 111.2
    lon = HYPOCENTRE_LON + r_km * np.sin(azimuth) / (111.2 * math.cos(math.radians(HYPOCENTRE_LAT)))
    return dict(
        latitude_deg=lat.astype(np.float32),
        longitude_deg=lon.astype(np.float32),
        station_seed=rng.integers(0, 2**64, n, dtype=np.uint64),
        kappa_s=rng.uniform(0.03, 0.05, n).astype(np.float32),
        q_frequency_exponent=np.full(n, 0.6, np.float32),
    )


def scenario(name):
    """The description of scenario `name`: segment, layers and configuration."""
    s = SCENARIOS[name]
    return dict(name=name, segment=_segment(), layers=_layers(), config=_config(s["dt_s"]),
                max_km=s["max_km"])


def build(v, sc):
    """A `Simulator` of module `v` (the public `_velmora`) for description `sc`."""
    c = sc["config"]
    config = v.HfConfig(
        source=v.SourceParameters(
            corner_frequency_constant=c["corner_frequency_constant"],
            corner_frequency_alpha=c["corner_frequency_alpha"],
            rupture_velocity_fraction=c["rupture_velocity_fraction"],
            rupture_velocity_shallow=c["rupture_velocity_shallow"],
            rupture_velocity_deep=c["rupture_velocity_deep"],
            rupture_velocity_sigma=c["rupture_velocity_sigma"]),
        path=v.PathParameters(rayset=c["rayset"], path_duration_model=c["path_duration_model"]),
        site=v.SiteParameters(fmax_hz=c["fmax_hz"]),
        record=v.RecordParameters(duration_s=c["duration_s"], dt=c["dt"]),
    )
    slip = v.SlipModel([v.FaultSegment(**sc["segment"])])
    return v.Simulator(config, slip, v.VelocityModel1D(**sc["layers"]))
