"""velmora.plot draws headless, labels units and component names, and returns what it drew on."""

from types import SimpleNamespace

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")

from velmora import measures as M
from velmora import plot

DT = 0.01


@pytest.fixture(scope="module")
def records():
    rng = np.random.default_rng(5)
    n = 3000
    t = np.arange(n) * DT
    envelope = (t / 5.0) ** 2 * np.exp(-t / 2.5)
    acc = (rng.normal(size=(3, 4, n)) * envelope * 80.0).astype(np.float32)
    return SimpleNamespace(acceleration_cm_s2=acc, dt_s=DT, station_ids=["A", "B", "C", "D"],
                           latitude_deg=np.array([34.0, 34.1, 34.2, 34.3]),
                           longitude_deg=np.array([-118.0, -118.1, -118.2, -118.3]),
                           rjb_km=np.array([0.4, 5.0, 20.0, 60.0]))


def labels(ax):
    return ax.get_xlabel(), ax.get_ylabel()


def test_waveforms_three_named_panels_with_units(records, tmp_path):
    fig = plot.waveforms(records, station=1, quantity="velocity")
    axes = fig.axes
    assert len(axes) == 3
    for ax, name in zip(axes, M.COMPONENTS):
        assert name in ax.get_ylabel() and "cm/s" in ax.get_ylabel()
    assert axes[-1].get_xlabel() == "time (s)"
    assert fig._suptitle.get_text() == "station B"
    # The velocity drawn is the package's baseline-corrected integral of that station.
    vel, _ = M.velocity_displacement(records.acceleration_cm_s2[:, 1], DT)
    np.testing.assert_allclose(axes[0].lines[0].get_ydata(), vel[0])
    fig.savefig(tmp_path / "w.png")
    with pytest.raises(ValueError, match="dt_s is required"):
        plot.waveforms(records.acceleration_cm_s2)


def test_response_spectra_lines_and_median_band(records):
    table = M.intensity_measures(records, periods_s=[0.5], standard_periods=False, threads=1)
    ax = plot.response_spectra(M.STANDARD_PERIODS_S[::10], np.ones((4, 10)) * 981.0,
                               labels=list("ABCD"))
    assert len(ax.lines) == 4 and ax.get_xscale() == "log" and ax.get_yscale() == "log"
    assert labels(ax) == ("period (s)", "PSA, 5 % damping (g)")
    full = M.intensity_measures(records, threads=1)
    ax = plot.response_spectra(full, kind="rotd50", median=True, units="cm/s²")
    _, psa = M.spectrum(full, "rotd50")
    np.testing.assert_allclose(ax.lines[0].get_ydata(), np.exp(np.median(np.log(psa), axis=0)))
    assert ax.get_ylabel() == "PSA (rotd50), 5 % damping (cm/s²)"
    assert len(ax.collections) == 1  # the 16th-84th percentile band
    assert table.shape[0] == 4


def test_distance_map_and_fourier(records):
    table = M.intensity_measures(records, threads=1)
    ax = plot.measure_vs_distance(records.rjb_km, table["pga_larger_cm_s2"])
    x, y = ax.lines[0].get_data()
    np.testing.assert_allclose(x, [1.0, 5.0, 20.0, 60.0])  # below 1 km drawn at 1 km
    np.testing.assert_allclose(y, table["pga_larger_cm_s2"] / plot.G_CM_S2)
    assert ax.get_xscale() == ax.get_yscale() == "log"
    assert "(g)" in ax.get_ylabel() and "km" in ax.get_xlabel()

    outline = (np.array([-118.2, -118.0, -118.05, -118.25]), np.array([34.1, 34.1, 34.2, 34.2]))
    ax = plot.measure_map(records.longitude_deg, records.latitude_deg, table["pga_larger_cm_s2"],
                          fault_outlines=[outline], epicentre=(-118.1, 34.15))
    assert labels(ax) == ("longitude (°)", "latitude (°)")
    closed = ax.lines[0].get_xdata()
    assert closed[0] == closed[-1] and len(closed) == 5
    assert "PGA" in ax.figure.axes[-1].get_ylabel()  # the colour bar

    f, fas = M.fourier_spectrum(records.acceleration_cm_s2[:, 0], DT)
    _, eas = M.effective_amplitude_spectrum(*records.acceleration_cm_s2[:2, 0], DT)
    ax = plot.fourier_spectra(f, np.vstack([fas, eas]))
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [*M.COMPONENTS, "EAS"]
    assert labels(ax) == ("frequency (Hz)", "Fourier amplitude (cm/s)")
    assert ax.lines[0].get_xdata()[0] > 0  # the 0 Hz bin is left off log axes
