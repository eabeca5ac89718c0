"""Variability between and within events: rupture realisations of a scenario, and tau and phi
of residuals against the models."""

import dataclasses
import warnings

import numpy as np
import pandas as pd
import pytest
import velmora

from .tiny import tiny_scenario, tiny_stations


def _comparison(compare, residuals, rrup_km):
    n = len(residuals)
    spectra = pd.DataFrame({"station": np.arange(n), "im": "1", "period_s": 1.0, "residual": residuals,
                            "model_tau": 0.35, "model_phi": 0.55})
    stations = pd.DataFrame({"rrup_km": rrup_km, "rjb_km": rrup_km, "rx_km": rrup_km})
    rupture = compare.GmmRupture(6.5, "SS", 90.0, 0.0, 12.0, 12.0, 8.0)
    return compare.Comparison(rupture, 760.0, stations, pd.DataFrame(), spectra, pd.DataFrame())


def test_variance_components_recover_known_tau_and_phi():
    """Residuals drawn with tau 0.4 and phi 0.6 (60 events of 150 stations) come back within
    the sampling error of those values; stations outside 10-100 km are left out."""
    compare = pytest.importorskip("velmora.compare")
    rng = np.random.default_rng(7)
    rrup = np.where(np.arange(160) < 150, 50.0, 300.0)
    events = [_comparison(compare, 0.2 + 0.4 * rng.standard_normal() + 0.6 * rng.standard_normal(160), rrup)
              for _ in range(60)]
    table = compare.variance_components(events)
    row = table.iloc[0]
    assert (row["n_event"], row["n_record"]) == (60, 60 * 150)
    assert row["phi"] == pytest.approx(0.6, rel=0.03)
    assert row["tau"] == pytest.approx(0.4, rel=0.25)  # 60 events: about 9 % sampling error
    assert row["phi_ratio"] == pytest.approx(row["phi"] / 0.55)
    assert np.isnan(compare.variance_components(events[:1]).iloc[0]["tau"])


def test_realisations_are_reproducible_and_vary_what_they_should():
    scenario = tiny_scenario(magnitude=5.5)
    draws = [velmora.realisation(scenario, i) for i in range(6)]
    assert velmora.realisation(scenario, 3) == draws[3]
    assert len({d.seed for d in draws}) == 6 and scenario.seed not in {d.seed for d in draws}
    fractions = [d.source.rupture_velocity_fraction for d in draws]
    assert len(set(fractions)) == 6 and all(0.5 < f <= 0.95 for f in fractions)
    # Hypocentres inside the fault less the 10 % margins.
    seg = scenario.fault.segments[0]
    n_along, n_down = seg.counts(scenario.fault.subfault_km)
    length, width = n_along * scenario.fault.subfault_km, n_down * scenario.fault.subfault_km
    for d in draws:
        assert abs(d.fault.hypocentre.along_strike_km) <= 0.4 * length + 1e-9
        assert 0.1 * width - 1e-9 <= d.fault.hypocentre.down_dip_km <= 0.9 * width + 1e-9
    # Switching the hypocentre off keeps the scenario's and leaves the velocity draw alone.
    fixed = velmora.realisation(scenario, 3, velmora.RealisationSettings(hypocentre=False))
    assert fixed.fault.hypocentre == scenario.fault.hypocentre
    assert fixed.source.rupture_velocity_fraction == draws[3].source.rupture_velocity_fraction
    assert fixed.source.stress_parameter_bars == draws[3].source.stress_parameter_bars


def test_realisation_stress_is_lognormal_with_its_sigma():
    # 400 draws of a standard normal scaled by 0.5: the sample standard deviation of ln(stress)
    # lies within 0.5 +/- 3 x 0.5 / sqrt(2 x 399) = 0.5 +/- 0.053, the mean within 3 x 0.025.
    scenario = tiny_scenario(magnitude=5.5)
    base = scenario.source.stress_parameter_bars
    ln = np.log([velmora.realisation(scenario, i).source.stress_parameter_bars / base for i in range(400)])
    assert abs(ln.std(ddof=1) - 0.5) < 0.053 and abs(ln.mean()) < 0.075
    still = velmora.realisation(scenario, 7, velmora.RealisationSettings(stress=False))
    assert still.source.stress_parameter_bars == base


def test_realisation_records_do_not_depend_on_the_set_they_run_in():
    scenario = dataclasses.replace(tiny_scenario(magnitude=5.0, duration_s=10.0),
                                   site=velmora.SiteSettings(variability=True))
    stations = tiny_stations(2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the short records clip late arrivals
        two = velmora.realisations(scenario, stations, 2, progress=False)
        second = velmora.realisations(scenario, stations, 1, first=1, progress=False)
    assert second[0].acceleration_cm_s2.tobytes() == two[1].acceleration_cm_s2.tobytes()
    assert two[0].acceleration_cm_s2.tobytes() != two[1].acceleration_cm_s2.tobytes()
    with pytest.raises(ValueError, match="positive number of realisations"):
        velmora.realisations(scenario, stations, 0)
