"""Arrivals near and after the record end: the part of a window a short record keeps carries
only its share of the window's energy, and arrivals lost after the end are reported."""

import re
import warnings

import numpy as np
import pytest

import _velmora as v
from conftest import make_config
from scenario import fault_segment, simulator, stations, velocity_model

DT_S = 0.01


def one_subfault(duration_s):
    return v.Simulator(make_config(rayset=(1,), duration_s=duration_s, dt=DT_S),
                       v.SlipModel([fault_segment((1, 1))]), velocity_model())


def same_station(n, latitude_deg):
    kw = stations(n)
    kw["latitude_deg"][:] = latitude_deg
    kw["longitude_deg"][:] = -118.0
    return kw


def quietly(sim, kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return sim.run_stations(**kw)


def test_a_window_cut_by_the_record_end_keeps_only_its_share_of_the_energy():
    # A station about 45 km away: the window is some 9 s long. The short record ends 1 s after
    # the arrival's first sample, so its transform holds only the window's first 2 s or so.
    # Over 500 seeds, that visible second must carry the energy the same second carries in a
    # 60 s record (the inflation was 1.46 before the record end was accounted for).
    kw = same_station(500, 34.4)
    long_record = quietly(one_subfault(60.0), kw)
    first = int(np.flatnonzero(np.abs(long_record).max(axis=(0, 1)))[0])
    short_record = quietly(one_subfault((first + 100.5) * DT_S), kw)
    end = short_record.shape[2]
    assert end == first + 100
    horizontal = slice(0, 2)
    short_rms = np.sqrt(np.mean(short_record[horizontal, :, first:end].astype(np.float64) ** 2))
    long_rms = np.sqrt(np.mean(long_record[horizontal, :, first:end].astype(np.float64) ** 2))
    assert short_rms / long_rms == pytest.approx(1.0, abs=0.05)


WARNING = re.compile(r"(\d+) of (\d+) stations lost arrivals whose envelope peak falls after the "
                     r"record end, the worst by ([0-9.]+) s; a duration_s of at least (\d+) would "
                     r"hold them \(the records are returned as computed\)")


def test_lost_arrivals_warn_once_per_call_and_the_duration_given_holds_them():
    kw = stations(4)
    sim = simulator(duration_s=6.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = sim.run_stations(**kw)
    assert [w.category for w in caught] == [RuntimeWarning]
    assert caught[0].filename == __file__  # attributed to the caller
    match = WARNING.fullmatch(str(caught[0].message))
    assert match, str(caught[0].message)
    lost, total, worst_s, duration_s = match.groups()
    assert 1 <= int(lost) <= int(total) == 4
    assert 0 < float(worst_s) and 6.0 + float(worst_s) <= float(duration_s)

    # The records are what they were, and the duration given holds every arrival.
    assert np.array_equal(quietly(sim, kw), out)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        simulator(duration_s=float(duration_s)).run_stations(**kw)


def test_no_warning_when_every_arrival_fits_or_nothing_runs():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        simulator(duration_s=40.0).run_stations(**stations(3))
        simulator(duration_s=1.0).run_stations(**stations(0))


def test_a_warning_turned_into_an_error_returns_nothing():
    sim = simulator(duration_s=6.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="stations lost arrivals"):
            sim.run_stations(**stations(2))
