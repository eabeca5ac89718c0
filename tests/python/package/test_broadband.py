"""Broadband merge of velmora's records with low-frequency synthetics."""

import dataclasses
import math

import numpy as np
import pytest
import velmora
from velmora.broadband import LowFrequencyRecord, merge
from velmora.measures import response_spectrum

from .tiny import tiny_scenario, tiny_stations

obspy = pytest.importorskip("obspy")

# Narrow-band wavelets of the analytic test motion: (frequency Hz, centre s, width s, amplitude
# cm/s), below, at and above the 1 Hz crossover.
WAVELETS = [(0.3, 6.0, 2.0, 4.0), (0.7, 5.0, 1.5, 2.0), (1.0, 6.5, 1.5, 3.0), (1.5, 7.0, 1.2, 1.0),
            (4.0, 5.5, 1.0, 0.5)]


def _velocity_cm_s(t):
    """Analytic ground velocity: a sum of Gaussian-windowed sines."""
    return sum(a * np.exp(-(((t - c) / w) ** 2)) * np.sin(2 * np.pi * f * (t - c)) for f, c, w, a in WAVELETS)


def _acceleration_cm_s2(t):
    """The exact time derivative of `_velocity_cm_s`."""
    out = 0.0
    for f, c, w, a in WAVELETS:
        tau, omega = t - c, 2 * np.pi * f
        out = out + a * np.exp(-((tau / w) ** 2)) * (omega * np.cos(omega * tau) - 2 * tau / w**2 * np.sin(omega * tau))
    return out


# Each component and station gets its own scale and delay of the motion (east, north, up).
SCALES = np.array([1.0, -0.6, 0.4])


def _motion(fn, t, station):
    """(3, len(t)) motion of a station: `fn` delayed by 0.3 s per station, scaled per component."""
    return SCALES[:, None] * fn(t - 0.3 * station)[None, :]


@pytest.fixture(scope="module")
def analytic(records):
    """The fixture records with their acceleration replaced by the analytic motion."""
    t = records.time_s
    acc = np.stack([_motion(_acceleration_cm_s2, t, i) for i in range(records.n_station)], axis=1)
    return dataclasses.replace(records, acceleration_cm_s2=acc.astype(np.float32))


def _rms_misfit(merged, expected):
    """Root-mean-square misfit of each trace relative to the expected trace's RMS."""
    merged, expected = np.asarray(merged, dtype=np.float64), np.asarray(expected, dtype=np.float64)
    return np.sqrt(np.mean((merged - expected) ** 2, axis=-1) / np.mean(expected**2, axis=-1))


def _rotated(east_north_up, azimuths_deg):
    """Horizontals read along two azimuths (degrees) and the vertical, from east/north/up."""
    e, n, z = east_north_up
    return np.stack([e * math.sin(math.radians(a)) + n * math.cos(math.radians(a)) for a in azimuths_deg] + [z])


# (units, sample interval s, start s after the origin, components, azimuths, dips): every way of
# giving the same ground motion.
ARRAY_CASES = {
    "same sampling, cm/s^2": ("cm/s^2", 0.02, 0.0, ("E", "N", "Z"), None, None),
    "coarser, m/s^2, starts 1.01 s early": ("m/s^2", 0.05, -1.01, ("E", "N", "Z"), None, None),
    "velocity m/s, starts 0.03 s early": ("m/s", 0.04, -0.03, ("E", "N", "Z"), None, None),
    "velocity cm/s at 10 samples/s": ("cm/s", 0.1, 0.0, ("Z", "N", "E"), None, None),
    "1/2 at 30 and 120 degrees, Z down": ("cm/s^2", 0.02, 0.0, ("1", "2", "Z"), (30.0, 120.0, None),
                                          (0.0, 0.0, 90.0)),
    "E reversed (270 degrees), N at 3 degrees": ("cm/s^2", 0.025, 0.0, ("E", "N", "Z"), (270.0, 3.0, 0.0), None),
}


def _array_input(records, units, dt_s, start_s, components, azimuths, dips):
    scale = {"cm/s^2": 1.0, "m/s^2": 0.01, "cm/s": 1.0, "m/s": 0.01}[units]
    fn = _velocity_cm_s if units.endswith("/s") else _acceleration_cm_s2
    n = math.ceil(((records.n_time - 1) * records.dt_s - start_s) / dt_s) + 1
    t = start_s + dt_s * np.arange(n)
    out = {}
    for i, sid in enumerate(records.station_ids):
        enu = _motion(fn, t, i) * scale
        if components[0] == "1":
            rows = _rotated(enu, azimuths[:2])
            rows[2] *= -1.0  # a vertical pointing down
        elif azimuths is not None:
            rows = _rotated(enu, azimuths[:2])
        else:
            rows = enu[["ENZ".index(c) for c in components]]
        out[sid] = LowFrequencyRecord(rows, dt_s, units, start_s, components, azimuths, dips)
    return out


@pytest.mark.parametrize("case", list(ARRAY_CASES))
def test_arrays_in_any_units_sampling_start_and_orientation_give_the_motion_back(analytic, case):
    # The analytic motion below the crossover (low-frequency input) and above it (the records),
    # joined by the amplitude-complementary pair, is the motion itself.
    low = _array_input(analytic, *ARRAY_CASES[case])
    result = merge(analytic, low, filter="amplitude")
    misfit = _rms_misfit(result.records.acceleration_cm_s2, analytic.acceleration_cm_s2)
    assert misfit.max() < 0.01, misfit


@pytest.mark.parametrize("fmt", ["stream", "mseed", "sac", "asdf"])
def test_record_merged_with_itself_comes_back(records, tmp_path, fmt):
    stream = records.to_obspy()
    units = None
    if fmt == "stream":
        low = stream
    elif fmt == "mseed":
        low = records.save(tmp_path / "low.mseed")
        units = "cm/s^2"
    elif fmt == "sac":
        low = records.save(tmp_path / "sac", format="sac")
        units = "cm/s^2"
    else:
        pyasdf = pytest.importorskip("pyasdf")
        low = tmp_path / "low.h5"
        with pyasdf.ASDFDataSet(str(low), mode="w") as ds:
            ds.add_waveforms(stream, tag="low_frequency")
        units = "cm/s^2"
    result = merge(records, low, filter="amplitude", units=units)
    merged = result.records
    assert _rms_misfit(merged.acceleration_cm_s2, records.acceleration_cm_s2).max() < 0.01
    assert merged.acceleration_cm_s2.dtype == np.float32
    assert (merged.station_ids, merged.fingerprint, merged.dt_s) == (records.station_ids, records.fingerprint,
                                                                   records.dt_s)
    assert np.array_equal(merged.rrup_km, records.rrup_km) and merged.scenario == records.scenario
    assert result.crossover == velmora.broadband.Crossover(1.0, "amplitude", 4)
    assert "below 1 Hz" in result.processing[0] and "amplitude" in result.processing[0]


# Gains of the zero-phase pairs at f / f_c, by hand from the order-4 Butterworth magnitude
# 1/sqrt(1 + x^8): "power" uses it as it is, "amplitude" its square.
GAIN_CASES = [
    ("power", 0.5, 1 / math.sqrt(1 + 0.5**8), 0.5**4 / math.sqrt(1 + 0.5**8)),
    ("power", 1.0, 1 / math.sqrt(2), 1 / math.sqrt(2)),
    ("power", 2.0, 1 / math.sqrt(257), 16 / math.sqrt(257)),
    ("amplitude", 0.5, 256 / 257, 1 / 257),
    ("amplitude", 1.0, 0.5, 0.5),
    ("amplitude", 2.0, 1 / 257, 256 / 257),
]


@pytest.mark.parametrize(("filt", "ratio", "low_gain", "high_gain"), GAIN_CASES)
def test_a_sinusoid_passes_each_side_with_the_butterworth_gain(records, filt, ratio, low_gain, high_gain):
    crossover_hz = 0.8
    f_hz = ratio * crossover_hz
    n = round(200.0 / records.dt_s)
    t = np.arange(n) * records.dt_s
    wave = np.cos(2 * np.pi * f_hz * t)
    long = dataclasses.replace(records, acceleration_cm_s2=np.zeros((3, records.n_station, n), np.float32))
    steady = slice(n // 4, 3 * n // 4)  # away from the ends, where the filters' responses settle
    for side, gain in (("low", low_gain), ("high", high_gain)):
        low = np.zeros((3, n)) if side == "high" else np.tile(wave, (3, 1))
        high = long.acceleration_cm_s2.copy()
        if side == "high":
            high[:] = wave
        lf = {sid: LowFrequencyRecord(low, records.dt_s, "cm/s^2") for sid in records.station_ids}
        merged = merge(dataclasses.replace(long, acceleration_cm_s2=high), lf, crossover_hz, filter=filt)
        out = merged.records.acceleration_cm_s2[:, :, steady].astype(np.float64)
        # Amplitude of the sinusoid by least squares on cos and sin.
        basis = np.stack([np.cos(2 * np.pi * f_hz * t[steady]), np.sin(2 * np.pi * f_hz * t[steady])])
        coeffs = np.linalg.lstsq(basis.T, out.reshape(-1, basis.shape[1]).T, rcond=None)[0]
        assert np.hypot(*coeffs) == pytest.approx(gain, abs=1e-4)


def _pair(n_station, duration_s, scale, seeds=(3, 4)):
    """Two velmora runs of one scenario with different seeds: independent high-frequency records
    (the first seed) and, scaled, low-frequency input (the second). The random site and path factors are off:
    the comparisons average 16 stations, which those factors (sigma 0.45 and 0.3 ln) would make
    a few stations' affair."""
    stations = tiny_stations(n_station)
    quiet = velmora.SiteSettings(variability=False)
    high = velmora.simulate(dataclasses.replace(tiny_scenario(duration_s=duration_s, seed=seeds[0]), site=quiet),
                            stations, threads=2, progress=False)
    other = velmora.simulate(dataclasses.replace(tiny_scenario(duration_s=duration_s, seed=seeds[1]), site=quiet),
                             stations, threads=2, progress=False)
    low = {sid: LowFrequencyRecord(scale * other.acceleration_cm_s2[:, i], other.dt_s, "cm/s^2")
           for i, sid in enumerate(other.station_ids)}
    return high, other, low


def _rms_psa(acceleration, dt_s, periods_s):
    """PSA (cm/s²) at each period, root-mean-square over every station and component."""
    psa = response_spectrum(acceleration, dt_s, periods_s).reshape(-1, len(periods_s))
    return np.sqrt(np.mean(psa**2, axis=0))


# 21 periods 7 % apart over 0.5-2 s: an octave each side of the 1 Hz crossover.
CROSSOVER_PERIODS_S = np.geomspace(0.5, 2.0, 21)


def test_independent_inputs_leave_no_notch_at_the_crossover():
    # Two independent inputs of equal expected power: the merge has no notch when its PSA is
    # that of the inputs weighted by the filters' power gains, |G_lp|^2 = 1 / (1 + (f/fc)^8) and
    # |G_hp|^2 = 1 - |G_lp|^2 for the order-4 power-complementary pair. At the crossover both
    # weights are 1/2, so there the reference is the root-mean-square of the two inputs' PSA.
    # One pair of 16 stations scatters by about +/-8 % around it; three pairs are pooled.
    merged, high, low = [], [], []
    for seeds in ((3, 4), (5, 6), (7, 8)):
        h, o, lf = _pair(16, 30.0, 1.0, seeds)
        merged.append(merge(h, lf).records.acceleration_cm_s2)
        high.append(h.acceleration_cm_s2)
        low.append(o.acceleration_cm_s2)
    dt_s = h.dt_s
    lp2 = 1.0 / (1.0 + (1.0 / CROSSOVER_PERIODS_S) ** 8)
    reference = np.sqrt(lp2 * _rms_psa(np.concatenate(low, axis=1), dt_s, CROSSOVER_PERIODS_S) ** 2
                        + (1.0 - lp2) * _rms_psa(np.concatenate(high, axis=1), dt_s, CROSSOVER_PERIODS_S) ** 2)
    ratio = _rms_psa(np.concatenate(merged, axis=1), dt_s, CROSSOVER_PERIODS_S) / reference
    assert np.all(np.abs(ratio - 1.0) < 0.10), np.round(ratio, 3)


def test_psa_runs_continuously_from_one_input_to_the_other():
    # Low-frequency input three times the records: the merged PSA goes from 3x the records'
    # at long periods to 1x at short ones, smoothly: no step between neighbouring periods beyond
    # the steepest one of the weight 3 G_lp + G_hp itself (order-4 Butterworth, by hand).
    periods_s = np.geomspace(0.25, 4.0, 41)
    high, _, _ = _pair(16, 30.0, 1.0)
    low = {sid: LowFrequencyRecord(3.0 * high.acceleration_cm_s2[:, i], high.dt_s, "cm/s^2")
           for i, sid in enumerate(high.station_ids)}
    merged = merge(high, low).records
    ratio = (_rms_psa(merged.acceleration_cm_s2, high.dt_s, periods_s)
             / _rms_psa(high.acceleration_cm_s2, high.dt_s, periods_s))
    x4 = (1.0 / periods_s) ** 4
    weight = (3.0 + x4) / np.sqrt(1.0 + x4**2)
    steepest = np.abs(np.diff(np.log(weight))).max()
    assert np.abs(np.diff(np.log(ratio))).max() < 1.1 * steepest
    assert ratio[-1] == pytest.approx(3.0, rel=0.10) and ratio[0] == pytest.approx(1.0, rel=0.10)


def _stream_for(records, **changes):
    """The records as ObsPy traces, with the given changes (name: function of the stream)."""
    stream = records.to_obspy()
    for change in changes.values():
        change(stream)
    return stream


def _set(trace_index, **stats):
    def change(stream):
        for key, value in stats.items():
            if key in ("cmpaz", "cmpinc"):
                if value is None:
                    stream[trace_index].stats.sac.pop(key, None)
                else:
                    stream[trace_index].stats.sac[key] = value
            else:
                setattr(stream[trace_index].stats, key, value)
    return change


# (what is wrong, changes of the stream, words the message must hold).
REFUSED = [
    ("starts after the origin", {"start": _set(3, starttime=obspy.UTCDateTime("2000-01-01T00:00:02"))},
     r"station 'S0001', component E .*starts 2 s after the origin"),
    ("ends before the record", {"cut": lambda s: s[4].trim(endtime=s[4].stats.starttime + 5.0)},
     r"station 'S0001', component N .*ends 5 s after the origin"),
    ("a day off", {"day": _set(0, starttime=obspy.UTCDateTime("2000-01-02T00:00:00"))},
     r"station 'S0000', component E .*does not overlap the record"),
    ("sampling without a simple ratio", {"dt": _set(5, delta=math.pi / 100)},
     r"station 'S0001', component Z .*not in a ratio p/q"),
    ("E pointing north-east", {"az": _set(0, cmpaz=45.0)},
     r"station 'S0000', component E .*azimuth 45 degrees, but E means 90"),
    ("N tilted", {"dip": _set(1, cmpaz=0.0, cmpinc=60.0)},
     r"station 'S0000', component N .*dip -30 degrees is not horizontal"),
    ("Z horizontal", {"z": _set(2, cmpinc=90.0)},
     r"station 'S0000', component Z .*dip 0 degrees is not vertical"),
    ("1 without azimuth", {"code": _set(0, channel="BN1", cmpaz=None)},
     r"station 'S0000', component 1 .*azimuth of a component 1 is needed"),
    ("1 and 2 not perpendicular", {"c1": _set(6, channel="BN1", cmpaz=10.0),
                                   "c2": _set(7, channel="BN2", cmpaz=60.0)},
     r"station 'S0002', components 1 and 2: azimuths 10 and 60 degrees are 50 degrees apart"),
    ("radial", {"r": _set(9, channel="BNR")}, r"station 'S0003', component R .*rotate to Z/N/E"),
    ("no vertical", {"drop": lambda s: s.remove(s[11])}, r"station 'S0003'.*component Z is missing"),
    ("two east", {"dup": lambda s: s.append(s[0].copy())}, r"station 'S0000', component E: 2 traces"),
    ("station missing", {"drop": lambda s: [s.remove(tr) for tr in s.select(station="S0002")]},
     r"no low-frequency input for 1 of 4 stations \('S0002'\)"),
]


@pytest.mark.parametrize(("what", "changes", "message"), REFUSED, ids=[c[0] for c in REFUSED])
def test_misaligned_or_misoriented_input_is_refused_by_station_and_component(records, what, changes, message):
    with pytest.raises(ValueError, match=message):
        merge(records, _stream_for(records, **changes))


def test_pad_takes_uncovered_time_as_zero(analytic):
    # Low-frequency input from 1 s to 10 s only: refused, or with pad=True merged as if zero
    # outside, which is what the analytic motion cut to that window gives.
    dt_s, t = analytic.dt_s, analytic.time_s
    inside = (t >= 1.0 - 1e-9) & (t <= 10.0 + 1e-9)
    low = {sid: LowFrequencyRecord(analytic.acceleration_cm_s2[:, i, inside], dt_s, "cm/s^2", start_s=1.0)
           for i, sid in enumerate(analytic.station_ids)}
    with pytest.raises(ValueError, match="starts 1 s after the origin time"):
        merge(analytic, low)
    merged = merge(analytic, low, filter="amplitude", pad=True).records
    cut = np.where(inside, analytic.acceleration_cm_s2, 0.0)
    expected = merge(analytic, {sid: LowFrequencyRecord(cut[:, i], dt_s, "cm/s^2")
                                for i, sid in enumerate(analytic.station_ids)}, filter="amplitude").records
    assert np.array_equal(merged.acceleration_cm_s2, expected.acceleration_cm_s2)


@pytest.mark.parametrize(("kwargs", "message"), [
    (dict(crossover_hz=0.0), "crossover_hz must be a positive frequency"),
    (dict(crossover_hz=20.0), "above half the records' Nyquist"),
    (dict(filter="brickwall"), "filter must be one of power, amplitude"),
    (dict(order=0), "order must be a whole number from 1 to 16"),
    (dict(units="g"), "unknown units 'g'"),
])
def test_bad_settings_are_refused(records, kwargs, message):
    with pytest.raises(ValueError, match=message):
        merge(records, records.to_obspy(), **kwargs)


def test_traces_without_units_need_them(records, tmp_path):
    path = records.save(tmp_path / "low.mseed")
    with pytest.raises(ValueError, match=r"station 'S0000', trace SY.S0000..BNE: the trace does not say its units"):
        merge(records, path)
    extra = records.to_obspy()
    extra.append(extra[0].copy())
    extra[-1].stats.station, extra[-1].stats.velmora.station_id = "X9", "X9"
    assert merge(records, extra).unmatched == ("X9",)


def test_orientation_from_an_inventory(records):
    # Horizontals recorded along 40 and 130 degrees, named 1 and 2, their azimuths in StationXML.
    from obspy.core.inventory import Channel, Inventory, Network, Station

    azimuths = (40.0, 130.0)
    stream = records.to_obspy()
    stations = []
    for i, sid in enumerate(records.station_ids):
        e, n = (stream[3 * i + c].data.astype(np.float64) for c in (0, 1))
        channels = [Channel("BNZ", "", 34.0, -118.0, 0.0, 0.0, azimuth=0.0, dip=-90.0)]
        for k, (code, az) in enumerate(zip(("BN1", "BN2"), azimuths)):
            stream[3 * i + k].data = e * math.sin(math.radians(az)) + n * math.cos(math.radians(az))
            stream[3 * i + k].stats.channel = code
            stream[3 * i + k].stats.sac.pop("cmpaz", None)  # the azimuth only in the inventory
            channels.append(Channel(code, "", 34.0, -118.0, 0.0, 0.0, azimuth=az, dip=0.0))
        stations.append(Station(sid, 34.0, -118.0, 0.0, channels=channels))
    inventory = Inventory([Network("SY", stations=stations)])
    with pytest.raises(ValueError, match=r"station 'S0000', component 1 .*azimuth of a component 1 is needed"):
        merge(records, stream, filter="amplitude")
    merged = merge(records, stream, filter="amplitude", inventory=inventory).records
    assert _rms_misfit(merged.acceleration_cm_s2, records.acceleration_cm_s2).max() < 0.01


@pytest.mark.parametrize("name", ["merged.h5", "merged.npz", "merged.asdf"])
def test_merged_records_carry_the_crossover_through_their_files(records, tmp_path, name):
    if name.endswith(".asdf"):
        pytest.importorskip("pyasdf")
    merged = merge(records, records.to_obspy(), crossover_hz=0.8).records
    (line,) = merged.processing
    assert "0.8 Hz" in line
    back = velmora.Records.load(merged.save(tmp_path / name))
    assert back.processing == merged.processing and back.equals(merged)
    with pytest.raises(ValueError, match="processing"):
        velmora.Records.concatenate([merged, records])
