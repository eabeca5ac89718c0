"""Normal faulting: the NGA-West2 models' short-period step, given to the rupture's stress."""

import dataclasses
import logging
import math

import numpy as np
import pytest
import velmora
from velmora.engine.grids import moment_weights
from velmora.engine.source_rule import equivalent_point_source_stress_bars, stress_description
from velmora.engine.two_corner import two_corner_shape
from velmora.scaling import nga_west2_normal_faulting

from .tiny import tiny_scenario

# exp(-0.18 x 3/2): the stress that lowers a Brune level (stress^(2/3)) by 0.18.
NORMAL_FACTOR = 0.763379494


def test_normal_faulting_step_is_the_four_models_mean(caplog):
    # The models' normal- and reverse-minus-strike-slip terms at 0.05-0.3 s, Mw 5.5-7.0, Rrup
    # 30 km on the footwall of vertical planes (no hanging-wall or dip term), Vs30 760 m/s.
    pygmm = pytest.importorskip("pygmm")
    caplog.set_level(logging.ERROR)  # pygmm warns about Mw 7 normal slip; restored after the test
    models = (pygmm.AbrahamsonSilvaKamai2014, pygmm.BooreStewartSeyhanAtkinson2014,
              pygmm.CampbellBozorgnia2014, pygmm.ChiouYoungs2014)

    def ln_median(model, magnitude, mechanism):
        s = pygmm.Scenario(mag=magnitude, dist_rup=30.0, dist_jb=30.0, dist_x=-30.0, dist_y0=0.0, v_s30=760.0,
                           dip=90.0, mechanism=mechanism, depth_tor=4.0, width=10.0)
        return np.log(model(s).interp_spec_accels([0.05, 0.1, 0.2, 0.3]))

    steps = {mech: np.mean([ln_median(m, mag, mech) - ln_median(m, mag, "SS")
                            for m in models for mag in (5.5, 6.0, 6.5, 7.0)])
             for mech in ("NS", "RS")}
    assert steps["NS"] == pytest.approx(nga_west2_normal_faulting.NORMAL_FAULTING_LN, abs=0.01)
    assert abs(steps["RS"]) < 0.05  # reverse slip needs no step
    assert nga_west2_normal_faulting.stress_factor("normal") == pytest.approx(NORMAL_FACTOR, rel=1e-6)


# The tiny rupture is Mw 5.0: the default stress (65 bar at Mw 6.5) falls by 0.2 per magnitude
# unit and is held below Mw 5.5, so it radiates with 65 x exp(0.2 x 1.0) = 79.4 bar.
MW5_FACTOR = math.exp(0.2)

@pytest.mark.parametrize(
    ("rake_deg", "style_of_faulting", "factor"),
    [(-90.0, True, NORMAL_FACTOR), (-31.0, True, NORMAL_FACTOR), (-149.0, True, NORMAL_FACTOR),
     (-29.0, True, 1.0), (-90.0, False, 1.0), (90.0, True, 1.0), (180.0, True, 1.0)],
)
def test_normal_slip_takes_the_step_under_either_rule(rake_deg, style_of_faulting, factor):
    base = tiny_scenario(dip_deg=90.0, rake_deg=rake_deg)  # vertical: no shallow-taper correction
    # The subfault rule hands the rupture's stress to every subfault.
    sub = dataclasses.replace(base, source=velmora.SourceSettings(
        source_rule="subfault", stress_parameter_bars=50.0, style_of_faulting=style_of_faulting))
    assert float(sub.grids.stress_drop_bars[0].flat[0]) == pytest.approx(50.0 * MW5_FACTOR * factor, rel=1e-6)
    # The point-source rule radiates the Brune level of the stepped stress.
    point = dataclasses.replace(base, source=velmora.SourceSettings(style_of_faulting=style_of_faulting))
    g = point.grids
    w = moment_weights(point.fault, point.velocity, list(g.slip_cm))
    back = equivalent_point_source_stress_bars(float(g.stress_drop_bars[0].flat[0]), g.moment_dyn_cm,
                                               point.fault.subfault_km, w, point.source.rupture_velocity_fraction,
                                               point.source.corner_frequency_constant)
    assert back == pytest.approx(65.0 * MW5_FACTOR * factor, rel=1e-5)


@pytest.mark.parametrize(("style_of_faulting", "factor"), [(True, NORMAL_FACTOR), (False, 1.0)])
def test_two_corner_shape_uses_the_stepped_stress(style_of_faulting, factor):
    # The lower corner of Atkinson and Silva (2000) over the Brune corner of 65 x 1.221 x 0.763
    # bar, or of 65 x 1.221 bar when the rupture does not take the normal-faulting step.
    normal = dataclasses.replace(tiny_scenario(dip_deg=90.0, rake_deg=-90.0), source=velmora.SourceSettings(
        source_spectrum="two_corner", style_of_faulting=style_of_faulting))
    _, r = two_corner_shape(normal)
    beta = float(normal.velocity.vs_at(normal.fault.hypocentre_location()[2]))
    brune_hz = 4.906e6 * beta * (65.0 * MW5_FACTOR * factor / normal.moment_dyn_cm) ** (1 / 3)
    fa_hz = 10 ** (2.181 - 0.496 * normal.moment_magnitude)
    assert r == pytest.approx(min(fa_hz / brune_hz, 1.0), rel=1e-9)


def test_style_of_faulting_setting_reads_and_writes():
    assert velmora.SourceSettings().style_of_faulting is True
    scenario = dataclasses.replace(tiny_scenario(), source=velmora.SourceSettings(style_of_faulting=False))
    assert "style_of_faulting = false" in scenario.to_toml()
    assert velmora.Scenario.from_toml(scenario.to_toml()) == scenario
    with pytest.raises(ValueError, match="source style_of_faulting must be true or false; got 'no'"):
        velmora.SourceSettings(style_of_faulting="no")
    assert math.isclose(nga_west2_normal_faulting.stress_factor("reverse"), 1.0)


@pytest.mark.parametrize(("mechanism", "style_of_faulting", "magnitude", "text"), [
    # 65 x 0.7634 = 49.62 bar.
    ("normal", True, 6.5, "65 bar; 49.6 bar for normal faulting"),
    ("normal", False, 6.5, "65 bar"),
    ("reverse", True, 6.5, "65 bar"),
    # 65 x exp(-0.2 x 0.5) = 58.81 bar.
    ("reverse", True, 7.0, "65 bar at Mw 6.5; 58.8 bar at Mw 7.00"),
    # Below Mw 5.5 the stress keeps its Mw 5.5 value: 65 x exp(0.2) x 0.7634 = 60.61 bar.
    ("normal", True, 5.0, "65 bar at Mw 6.5; 60.6 bar at Mw 5.00 for normal faulting"),
])
def test_stress_description_names_the_stress_used(mechanism, style_of_faulting, magnitude, text):
    # What `velmora info` and the run report print.
    source = velmora.SourceSettings(style_of_faulting=style_of_faulting)
    assert stress_description(source, mechanism, magnitude) == text
