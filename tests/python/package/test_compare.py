"""Comparison with the NGA-West2 models, residual statistics and the stress search, and the
reduced validation check: one scenario, 24 stations, the package's default stress."""

import math
import tomllib
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import velmora
from velmora import calibration, compare

VALIDATION_CONFIG = Path(__file__).resolve().parents[3] / "validation" / "config.toml"

RUPTURE = compare.GmmRupture(moment_magnitude=6.5, mechanism="RS", dip_deg=45.0, top_depth_km=2.0,
                             bottom_depth_km=12.0, width_km=14.0, hypocentre_depth_km=8.0)


@pytest.mark.parametrize(
    "rake_deg, expected",
    [(90, "RS"), (31, "RS"), (149, "RS"), (450, "RS"), (30, "SS"), (150, "SS"), (0, "SS"),
     (180, "SS"), (-180, "SS"), (-90, "NS"), (270, "NS"), (-31, "NS"), (-30, "SS")],
)
def test_mechanism_classes_follow_the_nga_west2_rake_ranges(rake_deg, expected):
    assert compare.mechanism_from_rake(rake_deg) == expected


def test_model_medians_are_plausible_and_see_the_hanging_wall():
    # Two stations at the same Rrup and Rjb, one on each side of a dipping reverse fault.
    table = compare.gmm_spectra(RUPTURE, [8.0, 8.0, 60.0], [3.0, 3.0, 58.0], [6.0, -3.0, 65.0],
                                760.0, periods_s=(0.1, 0.2, 1.0))
    assert set(table["model"]) == set(compare.GMM_NAMES)
    median = table.pivot_table(index=["model", "im"], columns="station", values="ln_median_g")
    # Mw 6.5 reverse, 8 km from the rupture on rock: PGA of roughly 0.15-0.6 g in every model.
    pga = np.exp(median.xs("PGA", level="im")[1])
    assert ((pga > 0.15) & (pga < 0.6)).all(), pga
    assert (median[2] < median[1]).all(), "medians must fall with distance"
    # ASK14, CB14 and CY14 raise the hanging wall (Rx > 0); BSSA14 has no such term.
    hanging = median.loc[["ASK14", "CB14", "CY14"]]
    assert (hanging[0] > hanging[1] + 0.15).all()
    sigma = table["ln_sigma"]
    assert ((sigma > 0.4) & (sigma < 0.9)).all()


def test_residuals_and_their_statistics_recover_known_offsets():
    rrup = np.array([3.0, 12.0, 15.0, 25.0, 30.0, 33.0, 150.0, 250.0])
    offset = np.array([0.9, 0.1, 0.3, -0.2, -0.4, 0.0, 0.5, 0.7])
    predicted = compare.gmm_spectra(RUPTURE, rrup, rrup, rrup, 760.0, periods_s=(0.1, 0.5))
    reference = predicted.groupby(["station", "im"])["ln_median_g"].mean().reset_index()
    simulated = reference.assign(value_g=np.exp(reference["ln_median_g"]
                                                + offset[reference["station"]]))
    residuals = compare.spectral_residuals(simulated, predicted)
    assert np.allclose(residuals["residual"], offset[residuals["station"]])
    spread = predicted.groupby(["station", "im"])["ln_median_g"].std(ddof=1)
    merged = residuals.set_index(["station", "im"])["between_model_std"]
    assert np.allclose(merged.sort_index(), spread.sort_index())

    stats = compare.residual_statistics(residuals, rrup, (0.0, 10.0, 20.0, 35.0, 200.0))
    pga = stats[stats["im"] == "PGA"].set_index("r_min_km")
    # 250 km lies beyond the last edge and is left out; every bin's numbers are the offsets'.
    assert list(pga.index) == [0.0, 10.0, 20.0, 35.0]
    assert list(pga["n"]) == [1, 2, 3, 1]
    assert pga.loc[10.0, "mean"] == pytest.approx(0.2)
    assert pga.loc[10.0, "stderr"] == pytest.approx(np.std([0.1, 0.3], ddof=1) / math.sqrt(2))
    assert pga.loc[20.0, "mean"] == pytest.approx(-0.2)
    assert pga.loc[20.0, "std"] == pytest.approx(0.2)

    mean, stderr, n = compare.band_residual(residuals, rrup, periods_s=(0.05, 0.3),
                                            distances_km=(10.0, 100.0))
    assert n == 5
    assert mean == pytest.approx(offset[1:6].mean())
    assert stderr == pytest.approx(offset[1:6].std(ddof=1) / math.sqrt(5))


def _line(intercept, slope, wiggle=0.0):
    def run(stress_bars):
        x = math.log(stress_bars)
        return calibration.BandResidual(stress_bars, intercept + slope * x
                                        + wiggle * math.sin(3 * x), 0.04, 24)
    return run


@pytest.mark.parametrize(
    "root_bars, slope, start_bars, wiggle",
    [(80.0, 1.0, 50.0, 0.0), (22.0, 1.05, 50.0, 0.0), (300.0, 0.7, 30.0, 0.0),
     (15.0, 1.4, 100.0, 0.0), (85.0, 0.9, 50.0, 0.02)],
)
def test_stress_search_finds_the_root(root_bars, slope, start_bars, wiggle):
    result = calibration.solve_stress(_line(-slope * math.log(root_bars), slope, wiggle),
                                      start_bars, tolerance=0.01, max_runs=4)
    assert result.converged
    assert abs(math.log(result.stress_bars / root_bars)) < 0.01 / slope + 2 * wiggle
    assert len(result.runs) <= 4
    assert result.ln_stderr == pytest.approx(0.04 / result.slope)


def test_stress_search_refuses_a_residual_that_ignores_stress():
    with pytest.raises(RuntimeError, match="does not grow with stress"):
        calibration.solve_stress(_line(0.5, 0.0), 50.0)


# -- the reduced validation check --------------------------------------------------------------

SCENARIOS = {
    "strike-slip": {"rake_deg": 180.0, "dip_deg": 90.0, "seed": 65},
    "reverse": {"rake_deg": 90.0, "dip_deg": 45.0, "seed": 66},
}


def validation_scenario(mechanism):
    """A Mw 6.5 scenario of the validation suite (its crust, package defaults otherwise)."""
    config = tomllib.loads(VALIDATION_CONFIG.read_text())
    crust = config["crust"]
    velocity = velmora.VelocityModel(crust["thickness_km"], crust["vp_km_s"], crust["vs_km_s"])
    kw = SCENARIOS[mechanism]
    fault = velmora.Fault.from_magnitude(6.5, longitude_deg=-118.0, latitude_deg=34.0,
                                         strike_deg=0.0, dip_deg=kw["dip_deg"],
                                         rake_deg=kw["rake_deg"])
    return velmora.Scenario(fault, velocity, seed=kw["seed"], name=f"M6.5 {mechanism}")


# The point-source stress sets the short-period level as stress^(2/3): 2^1.5 moves it by
# ln 2, as doubling the subfault stress of the "subfault" rule did.
LEVEL_DOUBLING = 2.0**1.5


@pytest.mark.parametrize(
    "mechanism, stress_factor, in_band",
    [("strike-slip", 1.0, True), ("reverse", 1.0, True), ("reverse", 1 / LEVEL_DOUBLING, False),
     ("reverse", LEVEL_DOUBLING, False)],
)
def test_short_period_level_matches_the_models_at_the_default_stress(
        mechanism, stress_factor, in_band):
    """Mean RotD50 residual over 0.05-0.3 s and Rrup 10-100 km within +/-0.35 at the package's
    default stress, and outside once the short-period level is halved or doubled."""
    scenario = validation_scenario(mechanism)
    scenario = calibration.with_stress(
        scenario, scenario.source.stress_parameter_bars * stress_factor)
    stations = calibration.calibration_stations(scenario)
    band = calibration.band_residual_of(scenario, stations, threads=2)
    assert band.n_station >= 20
    assert band.stderr < 0.08
    assert (abs(band.mean) <= compare.TARGET_BAND_LN) == in_band, (
        f"mean residual {band.mean:+.3f} ± {band.stderr:.3f} at "
        f"{scenario.source.stress_parameter_bars:g} bar")


def test_compare_records_reads_the_scenario_and_draws_its_figures(tmp_path):
    scenario = validation_scenario("reverse")
    stations = calibration.calibration_stations(scenario).subset(slice(0, 8))
    records = velmora.simulate(scenario, stations, threads=2, progress=False)
    result = compare.compare_records(records, periods_s=(0.1, 0.3))
    rupture = result.rupture
    assert rupture.mechanism == "RS" and rupture.dip_deg == 45.0
    assert rupture.moment_magnitude == pytest.approx(6.5, abs=0.01)
    assert rupture.top_depth_km < rupture.hypocentre_depth_km < rupture.bottom_depth_km
    assert result.vs30_m_s == pytest.approx(760.0)
    assert set(result.spectra["im"]) == {"PGA", "0.1", "0.3"}
    assert set(result.durations["im"]) == {"D5-75", "D5-95"}
    assert np.isfinite(result.spectra["residual"]).all()
    assert np.isfinite(result.durations["residual"]).all()
    assert set(result.vh["im"]) == {"PGA", "0.1", "0.3"}
    assert np.isfinite(result.vh["residual"]).all()
    assert len(result.spectra) == 3 * records.n_station
    assert isinstance(result.spectral_stats, pd.DataFrame) and len(result.spectral_stats) > 0
    for draw in (compare.plot_residuals, compare.plot_spectra, compare.plot_durations):
        path = tmp_path / f"{draw.__name__}.png"
        draw(result, str(path))
        assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and path.stat().st_size > 10_000, draw.__name__
