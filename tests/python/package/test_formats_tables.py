"""PEER AT2 headers as the NGA-West2 files write them, and the intensity-measure table's RotD
of PGA and PGV, engineering periods, units and damping header."""

import math
import re

import numpy as np
import pytest
from velmora import measures as M
from velmora.records.io.peer import read_at2

from .test_formats_seed import DT_S, N_TIME, STATIONS, equator_records, known_acceleration

# Standard gravity, cm/s² (3rd CGPM, 1901).
G_CM_S2 = 980.665


def test_at2_header_is_the_nga_west2_one(tmp_path):
    records = equator_records()
    paths = records.save(tmp_path / "at2", format="at2")
    assert sorted(p.name for p in paths.iterdir()) == sorted(
        f"{s[0]}_{c}.AT2" for s in STATIONS for c in ("090", "000", "UP"))
    expected = known_acceleration()
    for c, comp in enumerate(("090", "000", "UP")):
        lines = (paths / f"CI.PAS_{comp}.AT2").read_text().splitlines()
        assert lines[0] == "PEER NGA STRONG MOTION DATABASE RECORD"
        event, date, station, component = (f.strip() for f in lines[1].split(","))
        # The scenario's name "equator, test" loses its comma to keep four fields.
        assert event.startswith("equator; test") and "Mw 5.0" in event
        assert (date, station, component) == ("06/15/2021", "CI.PAS", comp)
        assert lines[2] == "ACCELERATION TIME SERIES IN UNITS OF G"
        assert re.fullmatch(r"NPTS=\s*200, DT=\s*\.0100 SEC", lines[3])
        assert all(len(line.split()) == 5 for line in lines[4:])
        values, dt = read_at2(paths / f"CI.PAS_{comp}.AT2")
        assert dt == DT_S and len(values) == N_TIME
        np.testing.assert_allclose(values, expected[c, 0] / G_CM_S2, rtol=1e-7, atol=1e-12)


@pytest.mark.parametrize("dt_s, text", [(0.005, r"\.0050"), (0.02, r"\.0200"), (0.0025, r"\.00250?"),
                                         (1.0 / 3.0, r"\.333333333333")])
def test_at2_dt_keeps_the_step(tmp_path, dt_s, text):
    from velmora.records.io.peer import at2_text

    path = tmp_path / "x.AT2"
    path.write_text(at2_text(np.ones(7), dt_s, "e, 01/01/2000, s, UP"))
    assert re.fullmatch(rf"NPTS=\s*7, DT=\s*{text} SEC", path.read_text().splitlines()[3])
    assert read_at2(path)[1] == pytest.approx(dt_s, rel=1e-12)


def test_rotd_of_peaks_by_hand():
    t = np.arange(4000) * 0.001
    amplitude = 150.0
    sine = amplitude * np.sin(2 * np.pi * 1.0 * t)  # sample 250 is the peak, exactly
    zero = np.zeros_like(t)
    # One horizontal only: the peak at angle k is A |cos k|; the 90th and 91st largest of the 180
    # are those at 45° and 135°, so RotD50 = A cos 45° and RotD100 = A.
    r50, r100 = M.rotd_peaks(sine, zero)
    assert r50 == pytest.approx(amplitude / math.sqrt(2), rel=1e-12) and r100 == pytest.approx(amplitude, rel=1e-12)
    # Circular motion: every angle peaks at A (to the sampling: 1 ms of a 1 s period).
    circle = M.rotd_peaks(amplitude * np.cos(2 * np.pi * t), amplitude * np.sin(2 * np.pi * t))
    np.testing.assert_allclose(circle, amplitude, rtol=1e-4)


def test_rotd_of_peaks_against_pyrotd():
    pyrotd = pytest.importorskip("pyrotd")
    rng = np.random.default_rng(7)
    pairs = rng.standard_normal((5, 2, 3000)) * np.linspace(0.2, 3.0, 3000)
    r50, r100 = M.rotd_peaks(pairs[:, 0], pairs[:, 1])
    for k in range(5):
        ref = pyrotd.calc_rotated_percentiles(pairs[k], np.arange(180), [50, 100], method="rigorous")
        np.testing.assert_allclose([r50[k], r100[k]], ref.spec_accel, rtol=1e-12)


def test_table_rotd_pga_pgv_periods_units_and_damping(tmp_path):
    pytest.importorskip("pandas")
    records = equator_records()
    table = M.intensity_measures(records, threads=1)
    # Every horizontal pair is (1, 2) x (i + 1) sin: along the 63.43° line, amplitude sqrt(5) (i + 1);
    # the angles' peaks are sqrt(5) (i + 1) |cos(k - 63.43°)|, median that at 45° off: x cos 45°.
    peak = np.sqrt(5.0) * (np.arange(4) + 1.0) * np.abs(np.sin(2 * np.pi * 2.0 * np.arange(N_TIME) * DT_S)).max()
    # The nearest whole angle is 0.43° off the line: cos 0.43° = 1 - 2.9e-5.
    np.testing.assert_allclose(table["pga_rotd100_cm_s2"], peak, rtol=5e-5)
    np.testing.assert_allclose(table["pga_rotd50_cm_s2"], peak * math.cos(math.radians(45.0)), rtol=2e-2)
    velocity, _ = M.velocity_displacement(records.acceleration_cm_s2[:2].astype(np.float64), DT_S)
    np.testing.assert_allclose(table["pgv_rotd100_cm_s"], np.hypot(*np.abs(velocity).max(axis=2)), rtol=5e-5)
    assert np.all(table["pgv_rotd50_cm_s"] <= table["pgv_rotd100_cm_s"])
    # The periods engineers ask for are columns by default.
    for period in ("0.2", "0.3", "0.5", "1", "2", "3", "0.075", "7.5"):
        assert f"psa_rotd50_T{period}s" in table
    units = table.attrs["units"]
    assert (units["pga_rotd50_cm_s2"], units["pgv_rotd50_cm_s"], units["psa_rotd50_T0.3s"]) == ("cm/s2", "cm/s",
                                                                                                "cm/s2")
    path = tmp_path / "ims.csv"
    M.write_csv(table, path)
    header = [line for line in path.read_text().splitlines() if line.startswith("#")]
    assert "# damping: 0.05 (fraction of critical, 5 %) of every psa_ column" in header
    assert "#   pga_rotd50_cm_s2: cm/s2" in header and "#   psa_rotd50_T0.3s: cm/s2" in header
    back = M.read_csv(path)
    assert back.attrs["damping"] == 0.05 and back.attrs["units"] == units
    assert list(back.columns) == list(table.columns)
    np.testing.assert_allclose(back["psa_rotd50_T1s"], table["psa_rotd50_T1s"], rtol=1e-12)


def test_engineering_periods_are_the_nga_west2_ones():
    pygmm = pytest.importorskip("pygmm")
    periods = pygmm.BooreStewartSeyhanAtkinson2014.PERIODS
    assert set(M.ENGINEERING_PERIODS_S) <= {float(p) for p in periods}
    assert {0.2, 0.3, 0.5, 1.0, 2.0, 3.0} <= set(M.ENGINEERING_PERIODS_S)
