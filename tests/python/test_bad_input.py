"""Input that describes no sound model is refused where it enters: a ValueError naming the
argument and its value, before anything is computed. None of these reaches the internal check
or returns a record."""

import math
import warnings

import numpy as np
import pytest

import _velmora as v
from conftest import make_config, raises_with
from scenario import fault_segment, simulator, stations, velocity_model

NAN, INF = math.nan, math.inf
PF = "positive and finite"


def layers(vs=(1.0, 2.0, 3.2, 3.6, 4.6), thickness=None, vs_moho_km_s=4.5, **cells):
    """The scenario's crust (4.6 km/s the half-space) with `cells` = {name: (layer, value)}."""
    vs = np.asarray(vs, np.float64)
    n = len(vs)
    kw = dict(
        thickness_km=np.asarray(thickness if thickness is not None else
                                [1.0, 4.0, 10.0, 15.0, 0.0][:n], np.float32),
        vp_km_s=vs * 1.75, vsh_km_s=vs.copy(), density_g_cm3=np.full(n, 2.6),
        quality_factor_p=np.full(n, 400.0, np.float32),
        quality_factor_s=np.full(n, 200.0, np.float32))
    for name, (i, x) in cells.items():
        kw[name][i] = x
    return lambda: v.VelocityModel1D(**kw, vs_moho_km_s=vs_moho_km_s)


def segment(**scalars):
    grid = np.ones((2, 2), np.float32)
    kw = dict(longitude_deg=-118.0, latitude_deg=34.0, strike_deg=90.0, dip_deg=45.0,
              rake_deg=90.0, top_depth_km=3.0, subfault_length_km=2.0, subfault_width_km=2.0,
              hypocentre_along_strike_km=0.0, hypocentre_down_dip_km=2.0, slip=grid * 100,
              rise_time_s=grid, rupture_time_s=grid, stress_drop_bars=grid * 50)
    kw.update(scalars)
    return lambda: v.FaultSegment(**kw)


SOURCE = dict(corner_frequency_constant=1.68, corner_frequency_alpha=1.0,
              rupture_velocity_fraction=0.8, rupture_velocity_shallow=0.6,
              rupture_velocity_deep=1.2, rupture_velocity_sigma=0.1)


def source(**change):
    return lambda: v.SourceParameters(**{**SOURCE, **change})


def run(**change):
    kw = stations(3)
    for name, (i, x) in change.items():
        kw[name][i] = x
    sim = simulator()
    return lambda: sim.run_stations(**kw)


def masked(x):
    return np.ma.masked_array(x, mask=np.zeros(x.shape, bool))


def run_masked(name):
    kw = stations(2)
    kw[name] = masked(kw[name])
    sim = simulator()
    return lambda: sim.run_stations(**kw)


def velocity_masked(name):
    def call():
        kw = dict(thickness_km=np.array([1.0, 0.0], np.float32), vp_km_s=np.array([2.0, 8.0]),
                  vsh_km_s=np.array([1.0, 4.6]), density_g_cm3=np.array([2.2, 3.3]),
                  quality_factor_p=np.full(2, 400.0, np.float32),
                  quality_factor_s=np.full(2, 200.0, np.float32))
        kw[name] = masked(kw[name])
        return v.VelocityModel1D(**kw, vs_moho_km_s=4.5)
    return call


def no_half_space(vs_moho, fastest):
    return (f"vsh_km_s must reach vs_moho_km_s = {vs_moho} km/s in a layer below the first, the "
            f"half-space below the Moho; got at most {fastest} km/s: add the half-space as a last "
            f"layer with vsh_km_s of at least {vs_moho}")


def thin_crust(layer, total):
    return (f"thickness_km must add up to more than 0.001 km above the half-space (layer {layer}), "
            f"so that a layer lies between the surface and the half-space; got {total} km")


def ray_code(code, position):
    return ("rayset codes must be between 0 and 2002 (0 a straight ray, odd upgoing, even "
            "reflected at the Moho, each further 2 one more surface-Moho round trip); got "
            f"{code} at position {position}")


LATITUDE = ("latitude_deg must be finite and within [-89, 89] (the fault plane is laid out on a "
            "local grid that cannot reach over a pole); got ")
MASK = ("{} must be an ndarray without a mask; got a masked array, whose mask would be ignored "
        "(fill or drop the masked entries first, e.g. numpy.ma.filled)")

CASES = [
    # VelocityModel1D: a homogeneous half-space, or one whose layers above it are all 0 thick
    pytest.param(layers(vs=(3.0,), thickness=(5.0,)), no_half_space("4.5", "3"), id="one-layer"),
    pytest.param(layers(vs=(1.0, 2.0, 4.6), thickness=(0.0, 0.0, 0.0)), thin_crust(2, "0"),
                 id="zero-thickness-above-half-space"),
    pytest.param(layers(vs=(1.0, 4.6), thickness=(0.001, 3.0)), thin_crust(1, "0.001"),
                 id="crust-of-one-metre"),
    pytest.param(layers(vs=(1.0, 2.0, 3.2, 3.6, 4.4)), no_half_space("4.5", "4.4"),
                 id="no-layer-reaches-vs_moho"),
    pytest.param(layers(vp_km_s=(0, 0.01)), "vp_km_s must be above 0.01 km/s in the first layer, "
                 "or it is taken for the air above the ground; got 0.01", id="air-like-top-layer"),
    pytest.param(layers(vs_moho_km_s=NAN), "vs_moho_km_s must be positive and finite; got NaN",
                 id="vs_moho-nan"),
    pytest.param(layers(vs_moho_km_s=INF), "vs_moho_km_s must be positive and finite; got inf",
                 id="vs_moho-inf"),
    *[pytest.param(layers(**{name: (i, x)}), f"{name} must be {PF} in every layer; got {shown} "
                   f"in layer {i}", id=f"{name}-{shown}")
      for name, i, x, shown in [("vp_km_s", 2, NAN, "NaN"), ("vp_km_s", 0, 0.0, "0"),
                                ("vsh_km_s", 1, -2.0, "-2"), ("density_g_cm3", 3, INF, "inf"),
                                ("density_g_cm3", 0, 0.0, "0"), ("quality_factor_p", 0, -1, "-1"),
                                ("quality_factor_s", 4, 0.0, "0"),
                                ("quality_factor_s", 2, NAN, "NaN")]],
    *[pytest.param(layers(thickness_km=(i, x)), "thickness_km must be finite and not negative in "
                   f"every layer; got {shown} in layer {i}", id=f"thickness-{shown}")
      for i, x, shown in [(1, NAN, "NaN"), (2, -1.0, "-1"), (4, INF, "inf")]],
    pytest.param(velocity_masked("vsh_km_s"), MASK.format("vsh_km_s"), id="velocity-masked"),
    # PathParameters
    pytest.param(lambda: v.PathParameters(rayset=[], path_duration_model=0),
                 "rayset must hold at least one ray code; got an empty sequence", id="rayset-empty"),
    pytest.param(lambda: v.PathParameters(rayset=[1, -1], path_duration_model=0), ray_code(-1, 1),
                 id="rayset-negative"),
    pytest.param(lambda: v.PathParameters(rayset=(2003,), path_duration_model=0),
                 ray_code(2003, 0), id="rayset-beyond-tracer"),
    # RecordParameters
    *[pytest.param(lambda d=d, dt=dt: v.RecordParameters(duration_s=d, dt=dt), message,
                   id=f"record-{d}-{dt}")
      for d, dt, message in [
          (10.0, 0.0, "dt must be positive and finite; got 0"),
          (10.0, -0.01, "dt must be positive and finite; got -0.01"),
          (10.0, NAN, "dt must be positive and finite; got NaN"),
          (10.0, INF, "dt must be positive and finite; got inf"),
          (-1.0, 0.01, "duration_s must be finite and not negative; got -1"),
          (NAN, 0.01, "duration_s must be finite and not negative; got NaN"),
          (INF, 0.01, "duration_s must be finite and not negative; got inf")]],
    # FaultSegment scalars
    *[pytest.param(segment(**{name: NAN}), f"{name} must be {must_be}; got NaN", id=f"{name}-nan")
      for name, must_be in [
          ("longitude_deg", "finite"), ("strike_deg", "finite"),
          ("dip_deg", "above 0 and at most 90"), ("rake_deg", "finite"),
          ("top_depth_km", "finite and not negative (the top edge cannot lie above the ground)"),
          ("subfault_length_km", PF), ("subfault_width_km", PF),
          ("hypocentre_along_strike_km", "finite"), ("hypocentre_down_dip_km", "finite")]],
    *[pytest.param(segment(latitude_deg=x), LATITUDE + shown, id=f"latitude-{shown}")
      for x, shown in [(NAN, "NaN"), (91.0, "91"), (-90.5, "-90.5"), (89.5, "89.5"),
                       (-89.25, "-89.25")]],
    *[pytest.param(segment(**{name: x}), f"{name} must be {must_be}; got {shown}",
                   id=f"{name}-{shown}")
      for name, x, shown, must_be in [
          ("dip_deg", 0.0, "0", "above 0 and at most 90"),
          ("dip_deg", -10.0, "-10", "above 0 and at most 90"),
          ("dip_deg", 95.0, "95", "above 0 and at most 90"),
          ("subfault_length_km", 0.0, "0", PF), ("subfault_width_km", -2.0, "-2", PF),
          ("subfault_width_km", INF, "inf", PF),
          ("top_depth_km", -1.0, "-1",
           "finite and not negative (the top edge cannot lie above the ground)")]],
    pytest.param(segment(slip=masked(np.ones((2, 2), np.float32))), MASK.format("slip"),
                 id="slip-masked"),
    # SourceParameters and SiteParameters
    *[pytest.param(source(**{name: x}), f"{name} must be {must_be}; got {shown}",
                   id=f"{name}-{shown}")
      for name, x, shown, must_be in [
          ("corner_frequency_constant", 0.0, "0", PF),
          ("corner_frequency_constant", NAN, "NaN", PF),
          ("corner_frequency_alpha", -1.0, "-1", "finite and not negative"),
          ("corner_frequency_alpha", INF, "inf", "finite and not negative"),
          ("rupture_velocity_fraction", 0.0, "0", PF),
          ("rupture_velocity_shallow", -0.5, "-0.5", PF),
          ("rupture_velocity_deep", INF, "inf", PF),
          ("rupture_velocity_sigma", NAN, "NaN",
           "finite (0 or less switches the perturbation off)")]],
    *[pytest.param(lambda x=x: v.SiteParameters(fmax_hz=x),
                   f"fmax_hz must be positive and finite; got {shown}", id=f"fmax-{shown}")
      for x, shown in [(0.0, "0"), (-5.0, "-5"), (NAN, "NaN"), (INF, "inf")]],
    # run_stations: the first offending station, before any station runs
    pytest.param(run(latitude_deg=(1, 91.0)),
                 "latitude_deg must be finite and within [-90, 90]; got 91 at station 1",
                 id="station-latitude-91"),
    pytest.param(run(latitude_deg=(2, NAN)),
                 "latitude_deg must be finite and within [-90, 90]; got NaN at station 2",
                 id="station-latitude-nan"),
    pytest.param(run(longitude_deg=(0, -INF)),
                 "longitude_deg must be finite; got -inf at station 0", id="station-longitude"),
    pytest.param(run(kappa_s=(1, NAN)),
                 "kappa_s must be finite (0 or less selects the fmax filter); got NaN at station 1",
                 id="station-kappa"),
    pytest.param(run(q_frequency_exponent=(2, INF)),
                 "q_frequency_exponent must be finite; got inf at station 2", id="station-q"),
    pytest.param(run_masked("latitude_deg"), MASK.format("latitude_deg"), id="station-masked"),
]


@pytest.mark.parametrize("call, message", CASES)
def test_refused_with_a_value_error_naming_the_argument(call, message):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing may run far enough to warn
        exc = raises_with(ValueError, message, call)
    if "masked array" in message:
        name = message.split()[0]
        assert exc.__notes__ == [f"while processing '{name}'"]


def test_the_checks_come_after_the_existing_ones():
    # Contiguity, lengths and the Moho at the first layer are reported first, as before.
    raises_with(ValueError, "the first layer already reaches vs_moho = 1 km/s, so there is no "
                            "model above the Moho to simulate", layers(vs_moho_km_s=1.0))
    # The grids are checked before the geometry.
    raises_with(ValueError, "a segment needs at least one subfault; got an empty grid",
                segment(dip_deg=NAN, slip=np.ones((0, 2), np.float32),
                        rise_time_s=np.ones((0, 2), np.float32),
                        rupture_time_s=np.ones((0, 2), np.float32),
                        stress_drop_bars=np.ones((0, 2), np.float32)))
    raises_with(ValueError, "path_duration_model 5 is not one of 0, 1, 2, 11, 12",
                lambda: v.PathParameters(rayset=[], path_duration_model=5))
    kw = stations(3)
    kw["kappa_s"] = kw["kappa_s"][:2]
    kw["latitude_deg"][0] = NAN
    with pytest.raises(ValueError, match="every station property must have one entry"):
        simulator().run_stations(**kw)


def test_no_moment_is_refused_only_for_a_real_lack_of_moment():
    raises_with(ValueError, "the slip model carries no moment: no subfault has a raw moment "
                            "weight above 0.001",
                lambda: v.Simulator(make_config(), v.SlipModel([fault_segment(
                    slip=np.zeros((2, 3), np.float32))]), velocity_model()))


@pytest.mark.parametrize("thickness", [(0.0, 4.0, 10.0, 15.0, 0.0), (1.0, 0.0, 10.0, 0.0, 7.0),
                                       (0.0, 0.01, 0.0, 0.0, 0.0)],
                         ids=["top-layer-0-thick", "inner-layers-0-thick", "crust-of-10-m"])
@pytest.mark.parametrize("rayset", [(0,), (1,), (2,), (3, 4)])
def test_thin_and_zero_thickness_layers_that_are_accepted_give_sound_records(thickness, rayset):
    model = layers(thickness=thickness)()
    sim = v.Simulator(make_config(rayset=rayset, duration_s=40.0), v.SlipModel([fault_segment()]),
                      model)
    out = sim.run_stations(**stations(2))
    assert np.all(np.isfinite(out))
    assert np.all(np.abs(out).max(axis=2) > 0)
