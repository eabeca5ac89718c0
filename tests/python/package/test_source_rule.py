"""The source rule: the subfault stress that gives the Brune point source's short-period level."""

import dataclasses
import math

import numpy as np
import pytest
import velmora
from velmora.engine.grids import level_taper_ratio, moment_weights, shape_taper_ratio
from velmora.engine.source_rule import (
    equivalent_point_source_stress_bars,
    heterogeneity_factor,
    rupture_stress_bars,
    subfault_stress_bars,
)
from velmora.engine.two_corner import two_corner_shape
from velmora.model.fault import Hypocentre, Segment, default_width_km
from velmora.model.slip import SlipDistribution
from velmora.scaling import atkinson_silva_2000

from .tiny import tiny_scenario

BETA_KM_S = 3.5
FRACTION, CONSTANT = 0.8, 1.68


def engine_level(stress_sub, subfault_km, weights):
    """sqrt(sum w^2) M_sub (2 pi fc_sub)^2 from the engine's own definitions: subevent moment
    stress dl^3 1e21 (bar km^3 -> dyn cm) and corner frequency f C beta / (pi dl)."""
    m_sub = stress_sub * subfault_km**3 * 1e21
    fc = FRACTION * CONSTANT * BETA_KM_S / (math.pi * subfault_km)
    return math.sqrt(np.sum(np.square(weights))) * m_sub * (2 * math.pi * fc) ** 2


def brune_level(stress, moment):
    fc = 4.906e6 * BETA_KM_S * (stress / moment) ** (1 / 3)  # Boore (2003), eq. 4
    return moment * (2 * math.pi * fc) ** 2


@pytest.mark.parametrize(
    ("stress", "moment", "subfault_km", "weights"),
    [
        (80.0, 1e25, 2.0, np.ones(64)),  # uniform slip, 16 x 8 km
        (80.0, 1e25, 1.0, np.ones(256)),  # the same area cut finer
        (30.0, 3e24, 1.5, np.linspace(0.2, 1.8, 40)),  # heterogeneous slip
        (150.0, 5e27, 2.0, np.r_[np.ones(900), 0.0005 * np.ones(10)]),  # some weights the engine drops
    ],
)
def test_point_source_rule_gives_brune_level(stress, moment, subfault_km, weights):
    sub = subfault_stress_bars("point_source", stress, moment, subfault_km, weights, FRACTION, CONSTANT)
    kept = weights[weights >= 0.001]
    assert engine_level(sub, subfault_km, kept) == pytest.approx(brune_level(stress, moment), rel=1e-9)
    back = equivalent_point_source_stress_bars(sub, moment, subfault_km, weights, FRACTION, CONSTANT)
    assert back == pytest.approx(stress, rel=1e-9)


def test_level_does_not_depend_on_cutting():
    # 64 subfaults of 2 km and 256 of 1 km cover the same area: same level, so same Brune stress.
    a = subfault_stress_bars("point_source", 80.0, 1e25, 2.0, np.ones(64), FRACTION, CONSTANT)
    b = subfault_stress_bars("point_source", 80.0, 1e25, 1.0, np.ones(256), FRACTION, CONSTANT)
    assert engine_level(a, 2.0, np.ones(64)) == pytest.approx(engine_level(b, 1.0, np.ones(256)), rel=1e-12)
    # sqrt(N) dl = sqrt(area): the finer grid needs the same stress x dl x sqrt(N).
    assert a / b == pytest.approx(1.0 * 16 / (2.0 * 8), rel=1e-12)


def test_subfault_rule_and_unknown_rule():
    assert subfault_stress_bars("subfault", 80.0, 1e25, 2.0, np.ones(4), FRACTION, CONSTANT) == 80.0
    with pytest.raises(ValueError, match="point_source, subfault"):
        subfault_stress_bars("brune", 80.0, 1e25, 2.0, np.ones(4), FRACTION, CONSTANT)
    with pytest.raises(ValueError, match="source_rule must be one of"):
        velmora.SourceSettings(source_rule="brune")


def test_weights_follow_the_engine_normalisation():
    scenario = tiny_scenario()
    g = scenario.grids
    w = moment_weights(scenario.fault, scenario.velocity, list(g.slip_cm))
    assert w.mean() == pytest.approx(1.0)
    assert heterogeneity_factor(np.ones(9)) == pytest.approx(3.0)
    # Slip x rigidity: uniform slip on rows in layers of different rigidity gives unequal weights
    # in the ratio of vs^2 rho (layers 2.0 and 3.2 km/s of the tiny crust).
    assert w.max() / w.min() > 1.5


# The tiny rupture is Mw 5.0; the default stress parameter applies at Mw 6.5 and falls by 0.2
# per magnitude unit, held at its Mw 5.5 value below: x exp(0.2 x 1.0) = 1.2214.
MW5_FACTOR = math.exp(0.2)


def test_scenario_grids_use_the_rule():
    base = tiny_scenario(dip_deg=90.0)  # vertical: the shallow taper asks for no correction
    old = dataclasses.replace(base, source=velmora.SourceSettings(source_rule="subfault"))
    assert float(old.grids.stress_drop_bars[0][0, 0]) == pytest.approx(
        old.source.stress_parameter_bars * MW5_FACTOR, rel=1e-6)
    new = base.grids.stress_drop_bars[0]
    assert np.all(new == new[0, 0])
    g = base.grids
    w = moment_weights(base.fault, base.velocity, list(g.slip_cm))
    back = equivalent_point_source_stress_bars(float(new[0, 0]), g.moment_dyn_cm, base.fault.subfault_km, w,
                                               base.source.rupture_velocity_fraction,
                                               base.source.corner_frequency_constant)
    assert back == pytest.approx(base.source.stress_parameter_bars * MW5_FACTOR, rel=1e-5)


@pytest.mark.parametrize(("magnitude", "slope", "expected_bars"), [
    (6.5, 0.2, 65.0),
    (7.5, 0.2, 53.2175),   # 65 exp(-0.2)
    (5.5, 0.2, 79.3912),   # 65 exp(0.2)
    (4.5, 0.2, 79.3912),   # held at the Mw 5.5 value
    (7.5, 0.0, 65.0),      # no slope: the stress parameter at every magnitude
    (7.5, -0.1, 71.8368),  # 65 exp(0.1): a rising stress is allowed
])
def test_rupture_stress_follows_the_magnitude(magnitude, slope, expected_bars):
    # The subfault rule hands the rupture's stress to every subfault as is; the Mw is the engine
    # moment's, within 0.01 of the requested one (so within 0.2 % at a slope of 0.2).
    scenario = dataclasses.replace(tiny_scenario(magnitude=magnitude, dip_deg=90.0), source=velmora.SourceSettings(
        source_rule="subfault", stress_parameter_bars=65.0, stress_magnitude_slope=slope))
    assert float(scenario.grids.stress_drop_bars[0].flat[0]) == pytest.approx(expected_bars, rel=2e-3)


def test_the_default_stress_falls_with_magnitude_as_atkinson_and_silvas_spectra_do():
    # Atkinson and Silva (2000) give California spectra two corners and a weight; their level
    # above both corners, M0 [(1 - eps) fa^2 + eps fb^2], is a Brune source's M0 fc^2 with
    # fc = 4.906e6 beta (stress / M0)^(1/3). By hand (beta 3.5 km/s, M0 = 10^(1.5 M + 16.05)):
    # Mw 5.5 fa 0.2838, fb 1.4655, eps 0.1585 -> 103.5 bar; Mw 7.5 fa 0.0290, fb 0.2244,
    # eps 0.0490 -> 73.5 bar, so ln(stress) falls by 0.17 per magnitude unit.
    def brune_stress_bars(m: float) -> float:
        eps = atkinson_silva_2000.upper_weight(m)
        fa, fb = atkinson_silva_2000.lower_corner_hz(m), atkinson_silva_2000.upper_corner_hz(m)
        fc2 = (1 - eps) * fa ** 2 + eps * fb ** 2
        return 10 ** (1.5 * m + 16.05) * (math.sqrt(fc2) / (4.906e6 * 3.5)) ** 3

    assert brune_stress_bars(5.5) == pytest.approx(103.5, rel=2e-3)
    assert brune_stress_bars(7.5) == pytest.approx(73.5, rel=2e-3)
    published_slope = math.log(103.5 / 73.5) / 2.0
    source = velmora.SourceSettings()
    default_slope = math.log(rupture_stress_bars(source, "strike-slip", 5.5)
                             / rupture_stress_bars(source, "strike-slip", 7.5)) / 2.0
    assert default_slope == pytest.approx(published_slope, abs=0.05)


@pytest.mark.parametrize(("relation", "expected_km2"), [("hanks_bakun_2008", 10 ** (6.0 - 3.98)),
                                                        ("leonard_2010", 10 ** (6.0 - 3.99))])
def test_area_relation_choice(relation, expected_km2):
    fault = velmora.Fault.from_magnitude(6.0, longitude_deg=0, latitude_deg=0, strike_deg=0, dip_deg=90,
                                         rake_deg=180, subfault_km=0.5, area_relation=relation)
    assert fault.area_km2 == pytest.approx(expected_km2, rel=0.06)  # rounded to whole subfaults
    with pytest.raises(ValueError, match="area_relation must be one of"):
        velmora.Fault.from_magnitude(6.0, longitude_deg=0, latitude_deg=0, strike_deg=0, dip_deg=90,
                                     rake_deg=180, area_relation="somerville")


def test_two_corner_shape_of_either_rule():
    # Mw 5.0 under the point-source rule at 65 x 1.2214 = 79.4 bar (MW5_FACTOR): eps =
    # 10^(0.605 - 1.275) (Atkinson and Silva 2000), r = their fa = 10^(2.181 - 2.48) Hz over the
    # Brune corner 4.906e6 beta (79.4 / M0)^(1/3)
    # with the tiny crust's beta at the hypocentre; under the subfault rule with the subfault
    # stress the point-source rule gave, the same shape.
    point = dataclasses.replace(tiny_scenario(), source=velmora.SourceSettings(source_spectrum="two_corner"))
    eps, r = two_corner_shape(point)
    beta = float(point.velocity.vs_at(point.fault.hypocentre_location()[2]))
    brune_hz = 4.906e6 * beta * (65.0 * MW5_FACTOR / point.moment_dyn_cm) ** (1 / 3)
    assert eps == pytest.approx(10 ** (0.605 - 0.255 * point.moment_magnitude), rel=1e-9)
    assert r == pytest.approx(10 ** (2.181 - 0.496 * point.moment_magnitude) / brune_hz, rel=1e-9)
    sub_stress = float(point.grids.stress_drop_bars[0].flat[0])
    subfault = dataclasses.replace(point, source=velmora.SourceSettings(
        source_spectrum="two_corner", source_rule="subfault", stress_parameter_bars=sub_stress,
        stress_magnitude_slope=0.0))
    assert two_corner_shape(subfault) == pytest.approx((eps, r), rel=1e-5)
    # Another stress keeps (eps, r): r is taken at the default stress, so the engine's corners
    # r f_A and f_b move with the Brune corner f_A of the rupture's own stress, by (5 / 65)^(1/3)
    # at 5 bar (a lower corner fixed in hertz would have made r = 1.1, clipped to one corner).
    low = dataclasses.replace(point, source=velmora.SourceSettings(source_spectrum="two_corner",
                                                                   stress_parameter_bars=5.0))
    assert two_corner_shape(low) == pytest.approx((eps, r), rel=1e-12)
    one = dataclasses.replace(point, source=velmora.SourceSettings(source_spectrum="single_corner"))
    assert two_corner_shape(one) is None
    with pytest.raises(ValueError, match="source_spectrum must be one of single_corner, two_corner"):
        velmora.SourceSettings(source_spectrum="brune")


def test_a_dipping_fault_keeps_the_level_of_a_vertical_one_with_the_same_top():
    # A 12 km wide, 20 km long fault of uniform slip in a uniform crust, top at 2 km, 2 km
    # subfaults: the row centres lie 1, 3, ..., 11 km down dip. The rupture-velocity taper is
    # 0.85 above 5 km, rising linearly to 1 at 8 km. Dipping 30 degrees the rows sit at
    # 2.5 ... 7.5 km (taper .85 .85 .85 .875 .925 .975); on the vertical plane at 3 ... 13 km
    # (.85 .85 .95 1 1 1). The level goes as the taper squared, summed incoherently, so the
    # dipping fault needs sqrt(sum vertical^4 / sum dipping^4) = sqrt(4.8585 / 3.7877) = 1.1325
    # times the vertical one's stress.
    dipping = [0.85, 0.85, 0.85, 0.875, 0.925, 0.975]
    vertical = [0.85, 0.85, 0.95, 1.0, 1.0, 1.0]
    expected = math.sqrt(sum(t**4 for t in vertical) / sum(t**4 for t in dipping))
    crust = velmora.VelocityModel.from_arrays(thickness_km=[60.0, 0.0], vp_km_s=[6.0, 8.0], vs_km_s=[3.5, 4.6],
                                              density_g_cm3=[2.7, 3.3])
    stress = {}
    for dip in (30.0, 90.0):
        fault = velmora.Fault.from_trace(6.0, [(-118.0, 34.0), (-118.0, 34.0 + 20.0 / 111.19)], dip_deg=dip,
                                         rake_deg=90.0, top_depth_km=2.0, width_km=12.0, subfault_km=2.0,
                                         slip=SlipDistribution(kind="uniform"))
        scenario = velmora.Scenario(fault, crust, seed=1,
                                    source=velmora.SourceSettings(rupture_velocity_shallow=0.85))
        assert scenario.grids.stress_drop_bars[0].shape == (6, 10)
        stress[dip] = float(scenario.grids.stress_drop_bars[0][0, 0])
    assert stress[30.0] / stress[90.0] == pytest.approx(expected, rel=1e-5)


def test_taper_ratio_over_segments_of_different_dip_and_rigidity():
    # Two 20 x 12 km segments of uniform slip, top 2 km, 2 km subfaults: one vertical (rows at
    # 3, 5, ..., 13 km), one dipping 30 degrees (rows at 2.5, 3.5, ..., 7.5 km). The crust's
    # rigidity rho beta^2 is 2.6 x 3.0^2 = 23.4 above 6 km and 2.7 x 3.5^2 = 33.075 below, so each
    # subfault's moment weight goes with the rigidity at its own depth; the vertical plane of the
    # dipping segment keeps those weights. Taper values as in the test above.
    mu_top, mu_deep = 23.4, 33.075
    vertical_rows = [(mu_top, 0.85), (mu_top, 0.85), (mu_deep, 0.95), (mu_deep, 1.0), (mu_deep, 1.0), (mu_deep, 1.0)]
    dipping_rows = [(mu_top, 0.85, 0.85), (mu_top, 0.85, 0.85), (mu_top, 0.85, 0.95), (mu_top, 0.875, 1.0),
                    (mu_deep, 0.925, 1.0), (mu_deep, 0.975, 1.0)]  # (rigidity, taper, vertical taper)
    same = sum(mu**2 * t**4 for mu, t in vertical_rows)
    expected = math.sqrt((same + sum(mu**2 * v**4 for mu, _, v in dipping_rows))
                         / (same + sum(mu**2 * t**4 for mu, t, _ in dipping_rows)))
    crust = velmora.VelocityModel.from_arrays(thickness_km=[6.0, 54.0, 0.0], vp_km_s=[5.2, 6.06, 8.0],
                                              vs_km_s=[3.0, 3.5, 4.6], density_g_cm3=[2.6, 2.7, 3.3])
    north_deg = 20.0 / 111.19
    segments = (Segment(-118.0, 34.0, 0.0, 90.0, 90.0, 20.0, 12.0, 2.0),
                Segment(-118.0, 34.0 + north_deg, 0.0, 30.0, 90.0, 20.0, 12.0, 2.0))
    fault = velmora.Fault(segments, Hypocentre(0, 0.0, 6.0), subfault_km=2.0, magnitude=6.5,
                          slip=SlipDistribution(kind="uniform"))
    scenario = velmora.Scenario(fault, crust, seed=1, source=velmora.SourceSettings(rupture_velocity_shallow=0.85))
    weights = moment_weights(fault, crust, list(scenario.grids.slip_cm))
    assert weights.max() / weights.min() == pytest.approx(mu_deep / mu_top, rel=1e-4)
    # 12 km is the default width of a Mw 6.5 reverse rupture with 2 km subfaults: no shape term.
    assert level_taper_ratio(fault, scenario.source, weights, 6.5) == pytest.approx(expected, rel=1e-5)


@pytest.mark.parametrize(("width_km", "expected"), [
    # Mw 6.5 strike-slip, vertical, top 1 km, 2 km subfaults: the default width is Wells and
    # Coppersmith's 10^(-0.76 + 0.27 x 6.5) = 9.9 km, 5 rows at 2, 4, ..., 10 km with taper
    # .85 .85 .9 1 1 (0.85 above 5 km, linear to 1 at 8 km), mean v^4 = 0.740023.
    (18.0, 0.930027),  # 9 rows to 18 km: .85 .85 .9 and six 1s, mean v^4 = 0.855568
    (6.0, 1.142733),   # 3 rows: .85 .85 .9, mean v^4 = 0.566704
    (10.0, 1.0),       # the default width
])
def test_the_shape_term_measures_the_taper_against_the_default_width(width_km, expected):
    fault = velmora.Fault.from_trace(6.5, [(-118.0, 34.0), (-118.0, 34.0 + 30.0 / 111.19)], dip_deg=90.0,
                                     rake_deg=180.0, top_depth_km=1.0, width_km=width_km, subfault_km=2.0)
    source = velmora.SourceSettings(rupture_velocity_shallow=0.85)
    assert shape_taper_ratio(fault, source, 6.5) == pytest.approx(expected, rel=1e-5)


def test_faults_of_the_default_width_keep_their_subfault_stress_exactly():
    # The shape term is exactly 1 for faults sized from their magnitude from Mw 5.5 up, whatever
    # the area relation (their widths all follow Wells and Coppersmith's width relation there),
    # so their records do not change.
    for relation in ("wells_coppersmith_1994", "hanks_bakun_2008", "leonard_2010"):
        for magnitude, dip, rake, top in ((5.5, 90.0, 180.0, 4.0), (6.5, 45.0, 90.0, 1.0), (7.3, 60.0, -90.0, 8.0)):
            fault = velmora.Fault.from_magnitude(magnitude, longitude_deg=-118.0, latitude_deg=34.0, strike_deg=0.0,
                                                 dip_deg=dip, rake_deg=rake, top_depth_km=top, area_relation=relation)
            assert shape_taper_ratio(fault, velmora.SourceSettings(), magnitude) == 1.0


@pytest.mark.parametrize(("magnitude", "mechanism", "dip", "top", "size", "relation", "expected_km"), [
    # Wells and Coppersmith's width 10^(-0.76 + 0.27 x 5) = 3.89 km exceeds the square root of
    # Hanks and Bakun's area 10^(5 - 3.98) = 10.5 km2, 3.24 km: 3 rows of 1 km.
    (5.0, "strike-slip", 90.0, 4.0, 1.0, "hanks_bakun_2008", 3.0),
    # 10^(-0.76 + 0.27 x 7) = 13.5 km, cut to the 12 km between an 8 km top and 20 km.
    (7.0, "strike-slip", 90.0, 8.0, 2.0, "hanks_bakun_2008", 12.0),
    # Reverse 10^(-1.61 + 0.41 x 6.5) = 11.35 km, cut to (20 - 16) / sin 30 = 8 km.
    (6.5, "reverse", 30.0, 16.0, 2.0, "wells_coppersmith_1994", 8.0),
    (6.5, "reverse", 30.0, 1.0, 2.0, "wells_coppersmith_1994", 12.0),  # 11.35 km, 6 rows of 2 km
])
def test_default_width(magnitude, mechanism, dip, top, size, relation, expected_km):
    assert default_width_km(magnitude, mechanism, dip, top, size, area_relation=relation) == expected_km
