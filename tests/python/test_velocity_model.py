"""VelocityModel1D: array checks, the Moho cut and its messages."""

import numpy as np
import pytest

import _velmora as v
from conftest import raises_with

NAMES = ["thickness_km", "vp_km_s", "vsh_km_s", "density_g_cm3", "quality_factor_p",
         "quality_factor_s"]
DTYPES = [np.float32, np.float64, np.float64, np.float64, np.float32, np.float32]


def arrays(vs=(1.5, 2.5, 3.5, 4.6, 3.0), n=None):
    n = len(vs) if n is None else n
    vs = np.asarray(vs, dtype=np.float64)
    return dict(
        thickness_km=np.full(n, 2.0, np.float32),
        vp_km_s=vs * 1.73,
        vsh_km_s=vs,
        density_g_cm3=np.full(n, 2.6),
        quality_factor_p=np.full(n, 200.0, np.float32),
        quality_factor_s=np.full(n, 100.0, np.float32),
    )


def test_layers_after_the_moho_cut():
    # The fourth layer is the first to reach 4.5 km/s: it becomes the half-space.
    assert v.VelocityModel1D(**arrays(), vs_moho_km_s=4.5).layer_count == 4
    # A slower layer below the Moho is dropped with the rest; a layer at exactly vs_moho counts.
    assert v.VelocityModel1D(**arrays((1.5, 2.5, 4.5, 2.0)), vs_moho_km_s=4.5).layer_count == 3
    assert v.VelocityModel1D(**arrays((1.5, 4.6, 2.0)), vs_moho_km_s=4.5).layer_count == 2


@pytest.mark.parametrize("vs_moho, shown", [(4, "4"), (4.0, "4"), (np.float64(4.0), "4")])
def test_moho_at_the_first_layer(vs_moho, shown):
    raises_with(
        ValueError,
        f"the first layer already reaches vs_moho = {shown} km/s, so there is no model above the "
        "Moho to simulate",
        lambda: v.VelocityModel1D(**arrays((4.0, 4.5)), vs_moho_km_s=vs_moho),
    )
    raises_with(
        ValueError,
        "the first layer already reaches vs_moho = 1.5 km/s, so there is no model above the Moho "
        "to simulate",
        lambda: v.VelocityModel1D(**arrays((1.5, 4.5)), vs_moho_km_s=1.5),
    )


def test_no_layers():
    raises_with(ValueError, "velocity model has no layers",
                lambda: v.VelocityModel1D(**arrays(()), vs_moho_km_s=4.5))


@pytest.mark.parametrize("index", range(6))
def test_lengths_must_agree(index):
    kw = arrays((1.5, 2.5, 3.5))
    kw[NAMES[index]] = kw[NAMES[index]][:2]
    lengths = [3] * 6
    lengths[index] = 2
    raises_with(
        ValueError,
        f"every layer property must have one entry per layer. Got lengths {lengths} for "
        "(thickness_km, vp_km_s, vsh_km_s, density_g_cm3, quality_factor_p, quality_factor_s)",
        lambda: v.VelocityModel1D(**kw, vs_moho_km_s=4.5),
    )


@pytest.mark.parametrize("index", range(6))
def test_dtype_and_dimension_must_match_exactly(index):
    name = NAMES[index]
    other = np.float64 if DTYPES[index] is np.float32 else np.float32
    for wrong in (arrays()[name].astype(other), arrays()[name].reshape(1, -1),
                  arrays()[name].astype(np.dtype(DTYPES[index]).newbyteorder())):
        kw = arrays()
        kw[name] = wrong
        raises_with(TypeError, "'ndarray' object is not an instance of 'ndarray'",
                    lambda: v.VelocityModel1D(**kw, vs_moho_km_s=4.5),
                    note=f"while processing '{name}'")
    kw = arrays()
    kw[name] = list(kw[name])
    raises_with(TypeError, "'list' object is not an instance of 'ndarray'",
                lambda: v.VelocityModel1D(**kw, vs_moho_km_s=4.5),
                note=f"while processing '{name}'")


def test_contiguity_is_required_and_checked_before_lengths():
    kw = arrays()
    kw["vp_km_s"] = np.repeat(kw["vp_km_s"], 2)[::2]  # strided view, right length
    raises_with(TypeError, "The given array is not contiguous or is misaligned.",
                lambda: v.VelocityModel1D(**kw, vs_moho_km_s=4.5))
    kw["vsh_km_s"] = kw["vsh_km_s"][:2]
    raises_with(TypeError, "The given array is not contiguous or is misaligned.",
                lambda: v.VelocityModel1D(**kw, vs_moho_km_s=4.5))
    # A misaligned float64 view of a byte buffer.
    raw = np.zeros(5 * 8 + 1, np.uint8)[1:].view(np.float64)
    raw[:] = arrays()["density_g_cm3"]
    kw = arrays()
    kw["density_g_cm3"] = raw
    assert not raw.flags.aligned
    raises_with(TypeError, "The given array is not contiguous or is misaligned.",
                lambda: v.VelocityModel1D(**kw, vs_moho_km_s=4.5))


def test_fortran_flagged_and_empty_strided_arrays_are_accepted():
    kw = arrays()
    kw["vp_km_s"] = np.asfortranarray(kw["vp_km_s"])
    assert v.VelocityModel1D(**kw, vs_moho_km_s=4.5).layer_count == 4
    empty = {k: np.zeros(4, a.dtype)[::2][:0] for k, a in arrays().items()}
    raises_with(ValueError, "velocity model has no layers",
                lambda: v.VelocityModel1D(**empty, vs_moho_km_s=4.5))


def test_zero_thickness_layers_and_the_half_space_thickness_are_accepted():
    # Thickness 0 inside the crust is a sound model; the half-space's own thickness is unused.
    kw = arrays((1.0, 2.0, 3.0, 4.6))
    kw["thickness_km"][:] = (0, 3, 0, 1e30)
    assert v.VelocityModel1D(**kw, vs_moho_km_s=4.5).layer_count == 4


def test_vs_moho_conversion():
    with pytest.raises(TypeError) as info:
        v.VelocityModel1D(**arrays(), vs_moho_km_s="4.5")
    assert info.value.__notes__ == ["while processing 'vs_moho_km_s'"]


def test_docstrings():
    assert v.VelocityModel1D.__doc__ == "The 1-D velocity model, already truncated at the Moho."
    assert v.VelocityModel1D.__text_signature__ == (
        "(*, thickness_km, vp_km_s, vsh_km_s, density_g_cm3, quality_factor_p, quality_factor_s, "
        "vs_moho_km_s)"
    )
    assert v.VelocityModel1D.layer_count.__doc__ == "Layers remaining after Moho truncation."


def test_layer_holding_and_moment_follow_the_layer_bases():
    # Bases at 5.5, 16 and 32 km, then the half-space; a base belongs to the layer above it.
    model = v.VelocityModel1D(
        thickness_km=np.array([5.5, 10.5, 16.0, 0.0], np.float32), vp_km_s=np.array([5.5, 6.3, 6.7, 7.8]),
        vsh_km_s=np.array([3.2, 3.6, 3.9, 4.5]), density_g_cm3=np.array([2.5, 2.7, 2.9, 3.3]),
        quality_factor_p=np.full(4, 600.0, np.float32), quality_factor_s=np.full(4, 300.0, np.float32),
        vs_moho_km_s=4.5)
    depth = np.array([0.0, 5.5, 5.6, 16.0, 16.1, 40.0, np.nan])
    assert model.layer_holding(depth).tolist() == [0, 0, 1, 1, 2, 3, 3]
    # A vertical 2 x 2 km subfault from 4 to 6 km: its centre (5 km) lies in layer 0, so
    # M0 = 100 cm x 3.2^2 x 2.5 x 4 km^2 x 1e20 = 1.024e24 dyn cm.
    grid = np.full((1, 1), 100.0, np.float32)
    seg = v.FaultSegment(longitude_deg=0.0, latitude_deg=0.0, strike_deg=0.0, dip_deg=90.0, rake_deg=0.0,
                         top_depth_km=4.0, subfault_length_km=2.0, subfault_width_km=2.0,
                         hypocentre_along_strike_km=1.0, hypocentre_down_dip_km=1.0, slip=grid,
                         rise_time_s=np.ones_like(grid), rupture_time_s=np.zeros_like(grid),
                         stress_drop_bars=np.ones_like(grid))
    assert model.seismic_moment_dyn_cm(v.SlipModel([seg])) == pytest.approx(1.024e24, rel=1e-6)
