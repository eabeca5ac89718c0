"""velmora.measures against closed forms, double-precision references, pyrotd and ObsPy."""

import importlib.util
import io
import math
import warnings
from pathlib import Path
from types import SimpleNamespace

import _velmora_measures as kernels
import numpy as np
import pytest
from velmora import measures as M

DEMO = Path(__file__).resolve().parents[3] / "demo" / "scenario.py"
DAMPING = 0.05


@pytest.fixture(scope="module")
def demo_records():
    """Three stations of the demo scenario (8-60 km), 80 s at 0.01 s: (3, 3, 8000) float32."""
    spec = importlib.util.spec_from_file_location("demo_scenario", DEMO)
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    import velmora

    scenario = demo.scenario(duration_s=80.0)
    stations = demo.stations(scenario.fault, 40)
    distance_km = velmora.distances.distances(scenario.fault, stations.latitude_deg,
                                              stations.longitude_deg).epicentral_km
    pick = [int(np.argmin(np.abs(distance_km - d))) for d in (8.0, 25.0, 60.0)]
    stations = stations.with_seed(scenario.seed).subset(pick)  # the demo run's own seeds
    records = velmora.simulate(scenario, stations, progress=False)
    return records.acceleration_cm_s2, records.dt_s


# -- double-precision references ---------------------------------------------------------------


def band_limited_response(a, dt, period, damping=DAMPING, points_per_period=128):
    """Exact displacement (cm) of the oscillator driven by the band-limited interpolation of
    `a` (..., n), by the frequency-domain solution in double precision: zero-padded far past
    the oscillator's decay (no wrap), evaluated on a grid of >= points_per_period points per
    period, over the record's duration."""
    n = a.shape[-1]
    w = 2 * np.pi / period
    decay = int(12.0 / (damping * w) / dt)
    size = 1 << int(np.ceil(np.log2(n + decay + 1024)))
    a_hat = np.fft.rfft(a, size)
    omega = 2 * np.pi * np.fft.rfftfreq(size, dt)
    u = -a_hat / (w * w - omega * omega + 2j * damping * w * omega)
    rate = 1 << max(0, int(np.ceil(np.log2(points_per_period * dt / period))))
    if rate > 1:
        u[..., -1] *= 0.5  # the Nyquist bin stands for both +fN and -fN once the band widens
        u = np.concatenate([u, np.zeros(u.shape[:-1] + (size * rate // 2 + 1 - u.shape[-1],))],
                           axis=-1)
    return np.fft.irfft(u, size * rate, axis=-1)[..., : rate * (n - 1) + 1] * rate


def resonance_closed_form(t, period, amplitude, damping=DAMPING):
    """u(t) from rest under a(t) = amplitude·sin(ωt), ω the oscillator's own frequency."""
    w = 2 * np.pi / period
    wd = w * math.sqrt(1 - damping**2)
    c = amplitude / (2 * damping * w * w)
    return c * (np.cos(w * t) - np.exp(-damping * w * t)
                * (np.cos(wd * t) + damping * w / wd * np.sin(wd * t)))


def half_sine_closed_form(t, period, amplitude, duration, damping=DAMPING):
    """u(t) from rest under a half-sine pulse amplitude·sin(πt/duration) on [0, duration]."""
    w = 2 * np.pi / period
    wd = w * math.sqrt(1 - damping**2)
    big = math.pi / duration
    # Particular solution C cos + D sin of u'' + 2ζωu' + ω²u = -A sin(Ωt).
    m = np.array([[w * w - big * big, 2 * damping * w * big],
                  [-2 * damping * w * big, w * w - big * big]])
    c, d = np.linalg.solve(m, [0.0, -amplitude])
    p = -c
    q = (damping * w * p - d * big) / wd

    def forced(s):
        e = np.exp(-damping * w * s)
        u = c * np.cos(big * s) + d * np.sin(big * s) + e * (p * np.cos(wd * s) + q * np.sin(wd * s))
        du = (-c * big * np.sin(big * s) + d * big * np.cos(big * s)
              + e * ((-damping * w * p + wd * q) * np.cos(wd * s)
                     + (-damping * w * q - wd * p) * np.sin(wd * s)))
        return u, du

    u0, v0 = forced(duration)
    tau = t - duration
    free = np.exp(-damping * w * tau) * (u0 * np.cos(wd * tau)
                                        + (v0 + damping * w * u0) / wd * np.sin(wd * tau))
    return np.where(t <= duration, forced(np.minimum(t, duration))[0], free)


# -- response spectra --------------------------------------------------------------------------

REFERENCE_PERIODS_S = np.array([0.01, 0.014, 0.02, 0.03, 0.05, 0.075, 0.1, 0.15, 0.2, 0.3, 0.5,
                                0.75, 1.0, 1.5, 2.0, 3.0, 5.0, 7.5, 10.0])


@pytest.mark.slow
def test_psa_matches_the_band_limited_reference_on_simulated_records(demo_records):
    acc, dt = demo_records
    psa = M.response_spectrum(acc, dt, REFERENCE_PERIODS_S)  # (3, 3, n_period)
    errors = np.empty_like(psa)
    for i, period in enumerate(REFERENCE_PERIODS_S):
        u = band_limited_response(acc.astype(np.float64), dt, period)
        reference = (2 * np.pi / period) ** 2 * np.abs(u).max(axis=-1)
        errors[..., i] = psa[..., i] / reference - 1
    assert np.abs(errors).max() < 0.005, np.abs(errors).max(axis=(0, 1))


# Down to 10 samples per period: there the band-limited reading of the samples matters.
@pytest.mark.parametrize("period, dt", [(0.05, 0.005), (0.1, 0.01), (1.0, 0.01), (4.0, 0.02)])
def test_psa_of_harmonic_excitation_at_resonance(period, dt):
    cycles = 12
    t = np.arange(round(cycles * period / dt) + 1) * dt
    a = 50.0 * np.sin(2 * np.pi * t / period)
    fine = np.linspace(0.0, t[-1], 200 * cycles + 1)
    expected = (2 * np.pi / period) ** 2 * np.abs(resonance_closed_form(fine, period, 50.0)).max()
    psa = M.response_spectrum(a, dt, [period])[0]
    assert psa == pytest.approx(expected, rel=0.005)


@pytest.mark.parametrize("period", [0.1, 0.25, 0.5, 1.0, 3.0])
def test_psa_of_a_half_sine_pulse(period):
    dt, duration = 0.002, 0.5
    t = np.arange(round(12.0 / dt) + 1) * dt
    a = np.where(t <= duration, 200.0 * np.sin(np.pi * np.minimum(t, duration) / duration), 0.0)
    fine = np.linspace(0.0, t[-1], 400_001)
    expected = (2 * np.pi / period) ** 2 * np.abs(
        half_sine_closed_form(fine, period, 200.0, duration)).max()
    psa = M.response_spectrum(a, dt, [period])[0]
    assert psa == pytest.approx(expected, rel=0.005)


def test_damping_is_a_parameter():
    rng = np.random.default_rng(3)
    a = rng.normal(0.0, 30.0, 4000) * np.hanning(4000)
    for damping in (0.02, 0.1):
        u = band_limited_response(a, 0.01, 0.4, damping)
        expected = (2 * np.pi / 0.4) ** 2 * np.abs(u).max()
        assert M.response_spectrum(a, 0.01, [0.4], damping)[0] == pytest.approx(expected, rel=0.005)


# -- RotD --------------------------------------------------------------------------------------


def brute_force_rotd(u):
    """RotD50 and RotD100 of a 2-D trajectory u (2, m) over the angles 0..179 degrees, each
    angle's peak refined by the parabola through the largest point and its neighbours (not at
    the last point, which has no neighbour after it)."""
    angles = np.radians(np.arange(180))
    proj = np.cos(angles)[:, None] * u[0] + np.sin(angles)[:, None] * u[1]
    mag = np.abs(proj)
    k = mag.argmax(axis=1)
    rows = np.arange(180)
    sign = np.sign(proj[rows, k])
    peak = mag[rows, k]
    before = np.where(k > 0, sign * proj[rows, np.maximum(k - 1, 0)], peak)
    after = np.where(k + 1 < u.shape[1], sign * proj[rows, np.minimum(k + 1, u.shape[1] - 1)],
                     np.nan)  # a peak at the last point is not extrapolated
    curvature = before - 2 * peak + after
    slope = 0.5 * (after - before)
    with np.errstate(divide="ignore", invalid="ignore"):
        refined = np.where(curvature < 0, peak - 0.5 * slope**2 / curvature, peak)
    refined = np.sort(refined)
    return 0.5 * (refined[89] + refined[90]), refined[-1]


@pytest.mark.slow
def test_rotd_from_the_hull_equals_a_pass_over_every_point_and_angle(demo_records):
    acc, dt = demo_records
    periods = np.array([0.01, 0.02, 0.045, 0.1, 0.3, 1.0, 4.0, 10.0])
    for station in range(acc.shape[1]):
        pair = np.ascontiguousarray(acc[:2, station])
        r50, r100 = M.rotd(pair[0], pair[1], dt, periods)
        for i, period in enumerate(periods):
            u, _ = kernels.trajectory(pair, dt, periods, i, DAMPING)
            b50, b100 = brute_force_rotd(u)
            w2 = (2 * np.pi / period) ** 2
            assert r50[i] == pytest.approx(w2 * b50, rel=1e-9)
            assert r100[i] == pytest.approx(w2 * b100, rel=1e-9)


@pytest.mark.slow
def test_rotd_within_one_percent_of_pyrotd(demo_records):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import pyrotd
    pyrotd.processes = 1
    acc, dt = demo_records
    periods = np.array([0.01, 0.03, 0.1, 0.3, 1.0, 3.0, 10.0])
    # pyrotd's response is circular: zeros appended keep its ring-down off the record's start.
    # A frequency ratio of 16 has it sample the response at 32 points per period or more.
    pad = np.zeros(20000)
    for station in (0, 2):
        east, north = acc[0, station].astype(float), acc[1, station].astype(float)
        r50, r100 = M.rotd(np.r_[east, pad], np.r_[north, pad], dt, periods)
        ref = pyrotd.calc_rotated_spec_accels(dt, np.r_[east, pad], np.r_[north, pad],
                                              1.0 / periods, DAMPING, percentiles=[50, 100],
                                              max_freq_ratio=16, method="rigorous")
        p50 = ref.spec_accel[ref.percentile == 50]
        p100 = ref.spec_accel[ref.percentile == 100]
        np.testing.assert_allclose(r50, p50, rtol=0.01)
        np.testing.assert_allclose(r100, p100, rtol=0.01)


def test_rotd_bounds_and_geometric_mean(demo_records):
    acc, dt = demo_records
    table = M.intensity_measures(acc, dt, threads=1)
    _, r50 = M.spectrum(table, "rotd50")
    _, r100 = M.spectrum(table, "rotd100")
    _, east = M.spectrum(table, "E090")
    _, north = M.spectrum(table, "N000")
    _, gm = M.spectrum(table, "geomean")
    assert np.all(r50 <= r100 * (1 + 1e-12))
    assert np.all(np.maximum(east, north) <= r100 * (1 + 1e-9))
    np.testing.assert_allclose(gm, np.sqrt(east * north), rtol=1e-12)
    # The per-component PSA of the horizontals equals RotD at 0 and 90 degrees of the same
    # kernel, and the response_spectrum path computes it independently.
    periods, _ = M.spectrum(table, "E090")
    np.testing.assert_allclose(east, M.response_spectrum(acc[0], dt, periods), rtol=1e-6)


# -- peaks by integration, energy --------------------------------------------------------------


def test_velocity_and_displacement_match_obspy(demo_records):
    from obspy import Trace

    acc, dt = demo_records
    vel, disp = M.velocity_displacement(acc, dt)
    motion = M.ground_motion(acc, dt)
    for c in range(3):
        for s in range(acc.shape[1]):
            tr = Trace(acc[c, s].astype(np.float64), header={"delta": dt})
            tr.integrate()
            tr.detrend("polynomial", order=2)
            v_ref = tr.data.copy()
            tr.integrate()
            tr.detrend("polynomial", order=2)
            d_ref = tr.data
            assert np.abs(vel[c, s] - v_ref).max() <= 1e-6 * np.abs(v_ref).max()
            assert np.abs(disp[c, s] - d_ref).max() <= 1e-6 * np.abs(d_ref).max()
            assert motion["pgv_cm_s"][c, s] == pytest.approx(np.abs(v_ref).max(), rel=0.01)
            assert motion["pgd_cm"][c, s] == pytest.approx(np.abs(d_ref).max(), rel=0.01)


def numpy_energy(a, dt):
    from scipy.integrate import cumulative_trapezoid

    a = a.astype(np.float64)
    husid = cumulative_trapezoid((a / 100.0) ** 2, dx=dt, initial=0.0)
    total = husid[-1]

    def crossing(level):
        k = np.searchsorted(husid, level, side="left")
        return dt * (k - 1 + (level - husid[k - 1]) / (husid[k] - husid[k - 1]))

    t5 = crossing(0.05 * total)
    return {"arias_m_s": np.pi / (2 * 9.80665) * total, "d5_75_s": crossing(0.75 * total) - t5,
            "d5_95_s": crossing(0.95 * total) - t5,
            "cav_cm_s": np.trapezoid(np.abs(a), dx=dt), "pga_cm_s2": np.abs(a).max()}


def test_arias_durations_cav_match_numpy(demo_records):
    acc, dt = demo_records
    motion = M.ground_motion(acc, dt)
    for c in range(3):
        for s in range(acc.shape[1]):
            for key, value in numpy_energy(acc[c, s], dt).items():
                assert motion[key][c, s] == pytest.approx(value, rel=1e-9, abs=1e-12), key


# -- Fourier spectra ---------------------------------------------------------------------------


def test_fourier_spectra_eas_and_konno_ohmachi(demo_records):
    from obspy.signal.konnoohmachismoothing import konno_ohmachi_smoothing_window

    acc, dt = demo_records
    a = acc[:, 0]
    f, fas = M.fourier_spectrum(a, dt)
    expected = dt * np.abs(np.fft.rfft(a.astype(np.float64), axis=-1))
    np.testing.assert_allclose(f, np.fft.rfftfreq(a.shape[-1], dt), rtol=1e-12)
    np.testing.assert_allclose(fas, expected, rtol=1e-9, atol=1e-12 * expected.max())
    centres = np.array([0.2, 1.0, 5.0, 20.0])
    _, eas = M.effective_amplitude_spectrum(a[0], a[1], dt, smoothing_bandwidth=40.0,
                                            frequencies_hz=centres)
    raw = np.sqrt(0.5 * (expected[0] ** 2 + expected[1] ** 2))
    for i, fc in enumerate(centres):
        w = konno_ohmachi_smoothing_window(f, fc, 40.0)
        assert eas[i] == pytest.approx(np.sum(w * raw) / np.sum(w), rel=1e-9)


# -- the table, threads, command ---------------------------------------------------------------


def fake_records(acc, dt):
    n = acc.shape[1]
    return SimpleNamespace(acceleration_cm_s2=acc, dt_s=dt, station_ids=[f"S{i}" for i in range(n)],
                           latitude_deg=np.linspace(34, 34.2, n), longitude_deg=np.full(n, -118.0),
                           rrup_km=np.arange(n) + 5.0, rjb_km=np.arange(n) + 4.0)


def test_table_from_records_threads_and_csv(demo_records, tmp_path):
    import pandas as pd

    acc, dt = demo_records
    records = fake_records(acc, dt)
    one = M.intensity_measures(records, threads=1, periods_s=[0.123], fourier=True,
                               smoothing_bandwidth=40.0)
    two = M.intensity_measures(records, threads=2, periods_s=[0.123], fourier=True,
                               smoothing_bandwidth=40.0)
    pd.testing.assert_frame_equal(one, two)
    assert list(one["station_id"]) == ["S0", "S1", "S2"]
    np.testing.assert_array_equal(one["rrup_km"], records.rrup_km)
    periods, _ = M.spectrum(one, "rotd50")
    # 100 log-spaced periods, the 17 of the 21 NGA-West2 periods not among them, and 0.123 s.
    assert periods.size == 118 and 0.123 in periods
    assert one.attrs["units"]["psa_rotd50_T0.123s"] == "cm/s2"
    motion = M.ground_motion(acc, dt)
    np.testing.assert_array_equal(one["pga_N000_cm_s2"], motion["pga_cm_s2"][1])
    np.testing.assert_allclose(one["pga_larger_cm_s2"], motion["pga_cm_s2"][:2].max(axis=0))
    freqs, eas = M.spectrum(one, "fas_eas")
    _, eas_direct = M.effective_amplitude_spectrum(acc[0], acc[1], dt, smoothing_bandwidth=40.0,
                                                   frequencies_hz=freqs)
    np.testing.assert_allclose(eas, eas_direct, rtol=1e-12)
    path = tmp_path / "ims.csv"
    one.to_csv(path)
    back = pd.read_csv(path, index_col=0)
    np.testing.assert_allclose(back["psa_rotd100_T1s"], one["psa_rotd100_T1s"], rtol=1e-12)


# -- bad input ---------------------------------------------------------------------------------

GOOD = np.random.default_rng(0).normal(size=(3, 2, 500)).astype(np.float32)
NAN = GOOD.copy()
NAN[1, 1, 77] = np.nan


@pytest.mark.parametrize("call, message", [
    (lambda: M.response_spectrum(GOOD, 0.01, [0.1, 0.0]), "periods_s must be positive"),
    (lambda: M.response_spectrum(GOOD, 0.01, [-1.0]), "periods_s must be positive"),
    (lambda: M.intensity_measures(GOOD, 0.01, periods_s=[np.nan]), "periods_s must be positive"),
    (lambda: M.intensity_measures(GOOD, 0.01, damping=0.0), "damping must be"),
    (lambda: M.rotd(GOOD[0], GOOD[1], 0.01, damping=-0.05), "damping must be"),
    (lambda: M.response_spectrum(GOOD, 0.01, damping=1.0), "damping must be"),
    (lambda: M.intensity_measures(np.zeros((3, 2, 0), np.float32), 0.01), "is empty"),
    (lambda: M.ground_motion(np.zeros(1), 0.01), "is empty"),
    (lambda: M.intensity_measures(np.zeros((3, 0, 100), np.float32), 0.01), "is empty"),
    (lambda: M.intensity_measures(NAN, 0.01), r"NaN or infinite samples \(first at index \(1, 1, 77\)\)"),
    (lambda: M.rotd(NAN[1], NAN[0], 0.01), "NaN or infinite"),
    (lambda: M.intensity_measures(GOOD, 0.0), "dt_s must be a positive"),
    (lambda: M.intensity_measures(GOOD), "dt_s is required"),
    (lambda: M.intensity_measures(GOOD[:2], 0.01), r"shaped \(3, n_station, n_time\)"),
])
def test_bad_input_is_a_clear_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_the_kernels_refuse_what_the_package_would_never_pass():
    with pytest.raises(ValueError, match="NaN or infinite samples"):
        kernels.spectra(NAN, 0.01, [0.1], 0.05, True)
    with pytest.raises(ValueError, match="damping"):
        kernels.spectra(GOOD, 0.01, [0.1], 1.5, True)
    with pytest.raises(TypeError, match="float32 or float64"):
        kernels.motion(GOOD.astype(np.int32)[0], 0.01)
    with pytest.raises(ValueError, match="contiguous along its last"):
        kernels.motion(np.asfortranarray(GOOD[0].astype(np.float64)), 0.01)


def test_records_and_arrays_give_the_same_table(demo_records):
    acc, dt = demo_records
    from_array = M.intensity_measures(acc.astype(np.float64), dt, threads=2)
    from_records = M.intensity_measures(fake_records(acc, dt), threads=2)
    shared = [c for c in from_array.columns]
    np.testing.assert_array_equal(from_array[shared].to_numpy(), from_records[shared].to_numpy())
    assert io.StringIO(from_array.to_csv()).getvalue().startswith("station,")
