"""P arrivals of `Simulator.with_waves`: off by default, placed at the P travel time, projected
onto radial and vertical by the free surface, and refused for models they cannot serve."""

import math

import _velmora as v
import numpy as np
import pytest
import scenario
from conftest import make_config
from obspy.geodetics import gps2dist_azimuth

LAT0, LON0 = 34.0, -118.0
ALPHA_KM_S, BETA_KM_S = 6.0, 3.5
DEPTH_KM = 10.0  # centre of the single subfault: top 9.5 km, 1 km wide, dip 90
AIR_KM = float(np.float32(0.0001))  # the receiver sits at the base of the simulator's air layer


def one_layer_crust():
    """A 30 km crust (α 6, β 3.5 km/s) on the half-space: direct rays are straight lines."""
    return v.VelocityModel1D(
        thickness_km=np.array([30.0, 0.0], np.float32),
        vp_km_s=np.array([ALPHA_KM_S, 8.0]),
        vsh_km_s=np.array([BETA_KM_S, 4.6]),
        density_g_cm3=np.array([2.7, 3.3]),
        quality_factor_p=np.array([400.0, 800.0], np.float32),
        quality_factor_s=np.array([200.0, 400.0], np.float32),
        vs_moho_km_s=4.5,
    )


def point_source_simulator():
    one = np.ones((1, 1), np.float32)
    segment = v.FaultSegment(
        longitude_deg=LON0, latitude_deg=LAT0, strike_deg=90.0, dip_deg=90.0, rake_deg=0.0,
        top_depth_km=DEPTH_KM - 0.5, subfault_length_km=1.0, subfault_width_km=1.0,
        hypocentre_along_strike_km=0.5, hypocentre_down_dip_km=0.5, slip=100 * one,
        rise_time_s=one, rupture_time_s=0 * one, stress_drop_bars=50 * one)
    config = make_config(rayset=[1], duration_s=40.0)
    return v.Simulator(config, v.SlipModel([segment]), one_layer_crust())


def station(azimuth_deg, distance_km):
    lat = LAT0 + distance_km * math.cos(math.radians(azimuth_deg)) / 111.0
    lon = LON0 + distance_km * math.sin(math.radians(azimuth_deg)) / (111.0 * math.cos(math.radians(LAT0)))
    return dict(latitude_deg=np.array([lat], np.float32), longitude_deg=np.array([lon], np.float32),
                station_seed=np.array([9], np.uint64), kappa_s=np.array([0.04], np.float32),
                q_frequency_exponent=np.array([0.6], np.float32))


def free_surface(alpha, beta, p):
    """Surface displacement (radial, up) under a unit upgoing P plane wave, from the
    traction-free conditions on the reflected P and SV amplitudes."""
    mu = beta**2
    lam = alpha**2 - 2 * mu
    ea, eb = math.sqrt(1 / alpha**2 - p**2), math.sqrt(1 / beta**2 - p**2)
    waves = [(alpha * p, -alpha * ea, -ea), (alpha * p, alpha * ea, ea), (beta * eb, -beta * p, eb)]
    t = [np.array([lam * (p * ux + kz * uz) + 2 * mu * kz * uz, mu * (kz * ux + p * uz)])
         for ux, uz, kz in waves]
    b, c = np.linalg.solve(np.column_stack(t[1:]), -t[0])
    u = np.array(waves[0][:2]) + b * np.array(waves[1][:2]) + c * np.array(waves[2][:2])
    return u[0], -u[1]


def test_off_is_the_s_wave_run():
    sim = scenario.simulator(duration_s=30.0)
    st = scenario.stations(3)
    same = sim.with_waves(p_waves=False, causal_onset=False)
    assert sim.run_stations(**st).tobytes() == same.run_stations(**st).tobytes()
    assert not np.array_equal(sim.run_stations(**st),
                              sim.with_waves(p_waves=True, causal_onset=False).run_stations(**st))


@pytest.mark.parametrize("azimuth_deg, distance_km", [(30.0, 15.0), (200.0, 40.0)])
def test_p_arrival_timing_and_free_surface_projection(azimuth_deg, distance_km):
    sim = point_source_simulator()
    st = station(azimuth_deg, distance_km)
    s_only = sim.with_waves(p_waves=False, causal_onset=True).run_stations(**st)[:, 0]
    with_p = sim.with_waves(p_waves=True, causal_onset=True).run_stations(**st)[:, 0]
    p = with_p.astype(np.float64) - s_only  # the S streams are the same: what is left is P
    dt = 0.01
    lat, lon = float(st["latitude_deg"][0]), float(st["longitude_deg"][0])
    x_m, az, _ = gps2dist_azimuth(LAT0, LON0, lat, lon)
    x = x_m / 1000.0
    r = math.hypot(x, DEPTH_KM - AIR_KM)
    t_p, t_s = r / ALPHA_KM_S, r / BETA_KM_S

    def first_nonzero_s(series):
        return np.argmax(np.abs(series) > 0) * dt

    # The windows start at the travel times (record column c is at c dt; starts truncate).
    assert abs(first_nonzero_s(np.abs(p).max(axis=0)) - t_p) <= 2.5 * dt
    assert abs(first_nonzero_s(np.abs(s_only).max(axis=0)) - t_s) <= 2.5 * dt

    # P moves along the radial and the vertical only, in the ratio of the free surface.
    a = math.radians(az)
    radial = p[0] * math.sin(a) + p[1] * math.cos(a)
    transverse = p[0] * math.cos(a) - p[1] * math.sin(a)
    assert np.abs(transverse).max() <= 1e-3 * np.abs(radial).max()
    h, up = free_surface(ALPHA_KM_S, BETA_KM_S, x / r / ALPHA_KM_S)
    ratio = np.abs(radial).max() / np.abs(p[2]).max()
    assert ratio == pytest.approx(h / up, rel=0.01)
    assert np.sign(radial[np.argmax(np.abs(p[2]))]) == np.sign(p[2][np.argmax(np.abs(p[2]))])


def test_bad_arguments():
    sim = scenario.simulator()
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'bool'") as e:
        sim.with_waves(p_waves=1, causal_onset=False)
    assert e.value.__notes__ == ["while processing 'p_waves'"]
    with pytest.raises(TypeError, match=r"^Simulator\.with_waves\(\) missing 1 required keyword "
                                        r"argument: 'causal_onset'$"):
        sim.with_waves(p_waves=True)
    with pytest.raises(TypeError, match=r"takes 0 positional arguments but 2 were given"):
        sim.with_waves(True, False)
    slow_p = v.VelocityModel1D(
        thickness_km=np.array([2.0, 20.0, 0.0], np.float32), vp_km_s=np.array([3.0, 3.0, 8.0]),
        vsh_km_s=np.array([1.5, 3.0, 4.6]), density_g_cm3=np.array([2.2, 2.7, 3.3]),
        quality_factor_p=np.full(3, 400.0, np.float32), quality_factor_s=np.full(3, 200.0, np.float32),
        vs_moho_km_s=4.5)
    sim = v.Simulator(make_config(), v.SlipModel([scenario.fault_segment()]), slow_p)
    with pytest.raises(ValueError, match=r"^p_waves needs vp_km_s above vsh_km_s in every layer; the "
                                         r"layer whose base lies at 22 km has vp_km_s 3 and "
                                         r"vsh_km_s 3$"):
        sim.with_waves(p_waves=True, causal_onset=False)
    sim.with_waves(p_waves=False, causal_onset=True)  # S waves need no P velocity
