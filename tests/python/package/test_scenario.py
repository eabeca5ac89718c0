import dataclasses
import pickle

import numpy as np
import pytest
import velmora
from velmora.engine.grids import engine_moment_dyn_cm
from velmora.scaling.chiou_youngs_2014 import top_of_rupture_depth_km as top_depth_from_magnitude_km

from .tiny import tiny_scenario

TRACE = [(-118.30, 34.10), (-118.45, 34.16), (-118.62, 34.25)]


def variants():
    base = tiny_scenario()
    trace = velmora.Fault.from_trace(6.0, TRACE, dip_deg=45.0, rake_deg=95.0, subfault_km=2.0,
                                     slip=velmora.SlipDistribution(kind="tapered"), rupture_time_sigma=0.1)
    seg = base.fault.segments[0]
    n_along, n_down = seg.counts(base.fault.subfault_km)
    grids = velmora.SegmentGrids(slip_cm=np.arange(n_along * n_down, dtype=float).reshape(n_down, n_along) + 1)
    explicit = dataclasses.replace(base.fault, magnitude=None, grids=(grids,))
    return {
        "from magnitude": base,
        "from trace": dataclasses.replace(base, fault=trace, velocity=velmora.VelocityModel.preset("iasp91-crust")),
        "explicit grids": dataclasses.replace(base, fault=explicit, record=velmora.RecordSettings()),
    }


@pytest.mark.parametrize("name", list(variants()))
def test_pickle_and_toml_round_trips(name):
    scenario = variants()[name]
    for copy in (pickle.loads(pickle.dumps(scenario)), velmora.Scenario.from_toml(scenario.to_toml())):
        assert copy == scenario
        assert copy.fingerprint == scenario.fingerprint
        for a, b in zip(copy.grids.slip_cm, scenario.grids.slip_cm, strict=True):
            assert a.tobytes() == b.tobytes()


def test_fingerprint_is_content_hash():
    scenario = tiny_scenario()
    assert len(scenario.fingerprint) == 64
    assert tiny_scenario().fingerprint == scenario.fingerprint
    changed = [
        dataclasses.replace(scenario, seed=4),
        dataclasses.replace(scenario, source=velmora.SourceSettings(stress_parameter_bars=51.0)),
        tiny_scenario(magnitude=5.01),
    ]
    assert len({s.fingerprint for s in changed} | {scenario.fingerprint}) == 4


@pytest.mark.parametrize("magnitude", [5.5, 6.5, 7.3])
@pytest.mark.parametrize("mechanism", [{"dip_deg": 90.0, "rake_deg": 0.0}, {"dip_deg": 40.0, "rake_deg": 90.0}])
def test_reported_magnitude_matches_request(magnitude, mechanism):
    scenario = tiny_scenario(magnitude=magnitude, **mechanism)
    assert abs(scenario.moment_magnitude - magnitude) < 0.01
    # The fault is sized by Wells and Coppersmith (1994): area within the rounding to subfaults.
    kind = "strike-slip" if mechanism["rake_deg"] == 0 else "reverse"
    a, b = velmora.scaling.wells_coppersmith_1994.AREA_COEFFICIENTS[kind]
    fault = scenario.fault
    assert abs(fault.area_km2 - 10 ** (a + b * magnitude)) <= (fault.length_km + fault.width_km) * fault.subfault_km


def test_moment_follows_the_engine_rigidity_rule():
    # Rows of a vertical fault 0-2, 2-4 and 4-6 km deep in a model with layer bases at 3 km and
    # a half-space: row centres 1 and 3 km take layer 0 (3 km counts as inside it), 5 km layer 1.
    velocity = velmora.VelocityModel.from_arrays([3.0, 0.0], [5.0, 6.0], [3.0, 3.5], [2.5, 2.8], vs_moho_km_s=3.5)
    seg = velmora.Segment(-118, 34, 0.0, 90.0, 0.0, length_km=4.0, width_km=6.0, top_depth_km=0.0)
    slip = np.array([[10.0, 20.0], [30.0, 40.0], [50.0, 60.0]])
    fault = velmora.Fault((seg,), subfault_km=2.0, grids=(velmora.SegmentGrids(slip),))
    mu_a = np.array([3.0**2 * 2.5, 3.0**2 * 2.5, 3.5**2 * 2.8]) * 4.0
    expected = (slip.sum(axis=1) * mu_a).sum() * 1e20
    assert engine_moment_dyn_cm(fault, velocity, [slip]) == pytest.approx(expected, rel=1e-6)


@pytest.mark.parametrize("magnitude", [4.5, 6.0, 7.5])
@pytest.mark.parametrize("mechanism", ["SS", "RS"])
def test_top_depth_matches_pygmm(magnitude, mechanism):
    pygmm = pytest.importorskip("pygmm")
    ours = top_depth_from_magnitude_km(magnitude, "reverse" if mechanism == "RS" else "strike-slip")
    assert ours == pytest.approx(pygmm.ChiouYoungs2014.calc_depth_tor(magnitude, mechanism))


def test_vs30_and_layer_table(tmp_path):
    table = tmp_path / "crust.csv"
    table.write_text("# a soft site over rock\nthickness_km,vp_km_s,vs_km_s\n0.01,0.5,0.2\n0.02,1.6,0.8\n0,5,3\n")
    model = velmora.VelocityModel.from_csv(table)
    assert model.vs30_m_s == pytest.approx(30 / (10 / 200 + 20 / 800))
    assert model.density_g_cm3[2] == pytest.approx(velmora.scaling.brocher_2005.density_g_cm3(5.0))


@pytest.mark.parametrize(
    "toml, message",
    [
        ("[fault]\nmagnitude = 6\n", "missing table [velocity]"),
        (('[velocity]\npreset = "iasp91-crust"\n[fault]\nmagnitude = 6\nlongitude_deg = 0\nlatitude_deg = 0\n'
         "strike_deg = 0\ndip_deg = 45\nrake_deg = 0\nmagnitud = 3\n"), "unknown key fault.magnitud"),
        (('[velocity]\npreset = "iasp91-crust"\n[fault]\nmagnitude = 6\nlongitude_deg = 0\nlatitude_deg = 0\n'
         "strike_deg = 0\ndip_deg = 0\nrake_deg = 0\n"), "dip_deg must be above 0"),
        (('[velocity]\npreset = "nowhere"\n[fault]\nmagnitude = 6\nlongitude_deg = 0\nlatitude_deg = 0\n'
         "strike_deg = 0\ndip_deg = 45\nrake_deg = 0\n"), "unknown velocity model preset 'nowhere'"),
        ('[velocity]\npreset = "iasp91-crust"\n[fault]\nmagnitude = 6\n', "missing key fault.longitude_deg"),
        (('[velocity]\npreset = "iasp91-crust"\n[fault]\nmagnitude = 6\nlongitude_deg = 0\nlatitude_deg = 0\n'
         "strike_deg = 0\ndip_deg = 45\nrake_deg = 0\n[record]\ndt_s = -1\n"), "record dt_s must be positive"),
        ("fault = [", "not valid TOML"),
    ],
)
def test_bad_toml_names_the_problem(toml, message):
    with pytest.raises(ValueError, match="^" + message.replace("[", r"\[").replace("]", r"\]")):
        velmora.Scenario.from_toml(toml)
