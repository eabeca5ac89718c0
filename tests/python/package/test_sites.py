"""Per-station Vs30: the published site relations, the station field and file column, and the
site term applied to the records."""

import dataclasses
import math
import warnings

import numpy as np
import pytest
import velmora
from velmora.engine import site
from velmora.scaling import seyhan_stewart_2014, seyhan_stewart_graves_2013, van_houtte_2011

from .tiny import tiny_scenario

# (period s, Vs30 m/s, PGAr g, ln F): eqs. 2-4 of Seyhan and Stewart (2014) with the BSSA14
# coefficients, by hand: PGA on 250 m/s at 0.1 g is -0.6 ln(250/760) - 0.15 (e^(0.00701 x 110)
# - e^(-0.00701 x 400)) ln 2; 1 s on 400 m/s at 0.3 g; 0.2 s above Vc (linear term flat, no
# nonlinearity at and above 760 m/s).
SITE_TERMS = [
    (0.0, 250.0, 0.1, 0.448609),
    (1.0, 400.0, 0.3, 0.574870),
    (0.2, 2000.0, 0.5, -0.416434),
]


@pytest.mark.parametrize("period_s, vs30_m_s, pga_g, expected", SITE_TERMS)
def test_site_term_reproduces_the_published_relation(period_s, vs30_m_s, pga_g, expected):
    k = int(np.flatnonzero(seyhan_stewart_2014.PERIODS_S == period_s)[0])
    assert seyhan_stewart_2014.ln_amplification(vs30_m_s, pga_g)[k] == pytest.approx(expected, abs=1e-5)
    # The same site term as pygmm's BSSA14 (an independent reading of the coefficient table).
    pygmm = pytest.importorskip("pygmm")
    bssa = pygmm.BooreStewartSeyhanAtkinson2014
    theirs = bssa.calc_site_term(pga_g, vs30_m_s, None)[list(bssa.PERIODS).index(period_s)]
    assert theirs == pytest.approx(expected, abs=1e-5)


def test_kappa_from_vs30_and_site_sigma_reproduce_the_publications():
    # Van Houtte et al. (2011): exp(3.490 - 1.062 ln Vs30), by hand.
    assert van_houtte_2011.kappa_s([760.0, 250.0]) == pytest.approx([0.028593, 0.093127], abs=1e-6)
    # Seyhan, Stewart and Graves (2013): 0.45 below Mw 7, none at Mw 8.
    sigmas = [seyhan_stewart_graves_2013.site_sigma_ln(m) for m in (6.0, 7.0, 7.5, 8.2)]
    assert sigmas == pytest.approx([0.45, 0.45, 0.225, 0.0])


def test_stations_carry_vs30_through_csv_and_subsets(tmp_path):
    path = tmp_path / "stations.csv"
    path.write_text("id,lat,lon,vs30,kappa_s\nA,34.1,-118.0,250,\nB,34.2,-118.1,,0.02\nC,34.3,-118.2,400,0.05\n")
    stations = velmora.Stations.from_csv(path)
    assert np.isnan(stations.vs30_m_s[1]) and stations.vs30_m_s[[0, 2]].tolist() == [250.0, 400.0]
    # Kappa from Vs30 where it is blank, the given kappa elsewhere.
    assert stations.kappa_s == pytest.approx([0.093127, 0.02, 0.05], abs=1e-6)
    assert np.isnan(stations.subset([1, 2]).vs30_m_s[0]) and stations.subset([2]).vs30_m_s[0] == 400.0
    stations.to_csv(tmp_path / "back.csv")
    assert velmora.Stations.from_csv(tmp_path / "back.csv") == stations
    # Without a Vs30 nothing changes: the default kappa 0.025 s and no column written.
    plain = velmora.Stations([34.0], [-118.0])
    assert plain.kappa_s.tolist() == [0.025] and np.isnan(plain.vs30_m_s).all()
    with pytest.raises(ValueError, match="vs30_m_s must be positive"):
        velmora.Stations([34.0], [-118.0], vs30_m_s=-5.0)


def test_site_settings_round_trip_through_toml():
    scenario = dataclasses.replace(tiny_scenario(), site=velmora.SiteSettings(nonlinear=False, path_sigma_ln=0.2))
    back = velmora.Scenario.from_toml(scenario.to_toml())
    assert back == scenario and back.site.path_sigma_ln == 0.2
    assert back.fingerprint != tiny_scenario().fingerprint
    with pytest.raises(ValueError, match="unknown key site.vs30"):
        velmora.Scenario.from_toml(scenario.to_toml().replace("[site]", "[site]\nvs30 = 3"))


def _psa(records, periods):
    from velmora.measures import response_spectrum

    horizontal = records.acceleration_cm_s2[:2].astype(np.float64)
    return np.log(response_spectrum(horizontal, records.dt_s, periods)).mean(axis=0)


def test_records_change_by_the_site_term_of_their_vs30():
    """Without the random factors: a station given the crust's own Vs30 keeps its record (its
    typical kappa is offset exactly), and a station on 250 m/s rises over the same station on
    the crust by the linear Seyhan and Stewart term (pygmm's BSSA14) at 0.1-2 s."""
    pygmm = pytest.importorskip("pygmm")
    base = tiny_scenario(magnitude=5.5, duration_s=40.0)
    scenario = dataclasses.replace(base, site=velmora.SiteSettings(variability=False, nonlinear=False))
    crust_vs30 = scenario.velocity.vs30_m_s
    lat, lon = [34.25, 34.25, 34.25], [-118.2, -118.2, -118.2]
    stations = velmora.Stations(lat, lon, ids=("CRUST", "SAME", "SOFT"), vs30_m_s=[np.nan, crust_vs30, 250.0],
                                explicit_seeds=np.array([5, 5, 5], np.uint64))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        records = velmora.simulate(scenario, stations, progress=False)
    periods = np.array([0.1, 0.2, 0.5, 1.0, 2.0])
    psa = _psa(records, periods)
    assert psa[1] - psa[0] == pytest.approx(0.0, abs=0.03)
    bssa = pygmm.BooreStewartSeyhanAtkinson2014
    index = [list(bssa.PERIODS).index(p) for p in periods]
    expected = (bssa.calc_site_term(1e-9, 250.0, None) - bssa.calc_site_term(1e-9, crust_vs30, None))[index]
    assert psa[2] - psa[0] == pytest.approx(expected, abs=0.05)


def test_path_factor_has_its_standard_deviation_and_correlation():
    """The path factor's draws: standard deviation sigma and correlation exp(-1/2) one
    correlation length apart (the Gaussian kernel's autocorrelation), 0 far apart."""
    sigma, length = 0.3, 0.3
    frequency_hz = np.array([1.0, 10.0**length, 100.0])
    draws = np.array([site.path_factor_ln(frequency_hz, np.random.default_rng(s), sigma, length)
                      for s in range(4000)])
    assert draws.std(axis=0) == pytest.approx(sigma, rel=0.05)
    corr = np.corrcoef(draws.T)
    assert corr[0, 1] == pytest.approx(math.exp(-0.5), abs=0.04)
    assert abs(corr[0, 2]) < 0.05


def test_variability_moves_each_station_by_its_own_seed():
    """Same station, same engine seed: the site term draws differ with the seed, are the same
    for the same seed, and leave the median alone (mean ln change near 0 over 40 seeds)."""
    acc = np.zeros((3, 1, 512), np.float32)
    acc[:, 0, 100] = 1.0  # an impulse: the gain itself comes back
    settings = velmora.SiteSettings()
    kwargs = dict(dt_s=0.01, fmax_hz=25.0, magnitude=6.0, crust_vs30_m_s=760.0, vs30_m_s=[np.nan], settings=settings)
    gains = []
    for seed in range(40):
        out = site.apply(acc, seeds=[seed], **kwargs)
        assert out.tobytes() == site.apply(acc, seeds=[seed], **kwargs).tobytes()
        gains.append(np.log(np.abs(np.fft.rfft(out[0, 0].astype(np.float64), 1024))[10:200]).mean())
    gains = np.array(gains)
    assert len(set(np.round(gains, 6))) == 40
    assert abs(gains.mean()) < 3 * math.hypot(0.45, 0.3) / math.sqrt(40)
    off = site.apply(acc, seeds=[0], **{**kwargs, "settings": velmora.SiteSettings(variability=False)})
    assert off is acc


def test_model_tau_and_phi_are_the_published_bssa14_values():
    """BSSA14 at Mw 7, Rjb 50 km, Vs30 760 m/s: tau2 and phi2 of its PGA row (0.348, 0.495)."""
    compare = pytest.importorskip("velmora.compare")
    rupture = compare.GmmRupture(7.0, "SS", 90.0, 0.0, 15.0, 15.0, 8.0)
    table = compare.gmm_spectra(rupture, [50.0], [50.0], [50.0], 760.0, [1.0], models=("BSSA14",))
    pga = table[table["im"] == "PGA"].iloc[0]
    assert (pga["ln_tau"], pga["ln_phi"]) == pytest.approx((0.348, 0.495), abs=1e-3)
