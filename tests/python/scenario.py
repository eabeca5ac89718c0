"""Small, fast scenarios shared by the simulator tests."""

import numpy as np

import _velmora as v
from conftest import make_config


def velocity_model():
    vs = np.array([1.0, 2.0, 3.2, 3.6, 4.6], dtype=np.float64)
    return v.VelocityModel1D(
        thickness_km=np.array([1.0, 4.0, 10.0, 15.0, 0.0], np.float32),
        vp_km_s=vs * 1.75,
        vsh_km_s=vs,
        density_g_cm3=np.array([2.2, 2.5, 2.7, 2.9, 3.3]),
        quality_factor_p=np.full(5, 400.0, np.float32),
        quality_factor_s=np.full(5, 200.0, np.float32),
        vs_moho_km_s=4.5,
    )


def fault_segment(shape=(2, 3), length_km=2.0, width_km=2.0, lon=-118.0, lat=34.0, slip=None):
    rows, columns = shape
    if slip is None:
        slip = np.linspace(50, 150, rows * columns, dtype=np.float32).reshape(shape)
    return v.FaultSegment(
        longitude_deg=lon,
        latitude_deg=lat,
        strike_deg=90.0,
        dip_deg=45.0,
        rake_deg=90.0,
        top_depth_km=3.0,
        subfault_length_km=length_km,
        subfault_width_km=width_km,
        hypocentre_along_strike_km=0.0,
        hypocentre_down_dip_km=2.0,
        slip=np.asarray(slip, np.float32),
        rise_time_s=np.full(shape, 1.0, np.float32),
        rupture_time_s=np.linspace(0, 2, rows * columns, dtype=np.float32).reshape(shape),
        stress_drop_bars=np.full(shape, 50.0, np.float32),
    )


def simulator(**config):
    config.setdefault("duration_s", 20.0)
    return v.Simulator(make_config(**config), v.SlipModel([fault_segment()]), velocity_model())


def stations(n, seed0=1):
    rng = np.random.default_rng(7)
    return dict(
        latitude_deg=(34.0 + rng.uniform(-0.2, 0.2, n)).astype(np.float32),
        longitude_deg=(-118.0 + rng.uniform(-0.2, 0.2, n)).astype(np.float32),
        station_seed=np.arange(seed0, seed0 + n, dtype=np.uint64),
        kappa_s=np.full(n, 0.04, np.float32),
        q_frequency_exponent=np.full(n, 0.6, np.float32),
    )
