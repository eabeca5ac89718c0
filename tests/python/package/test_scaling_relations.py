"""Published source-scaling relations against values computed by hand from the papers."""

import math

import pytest
from velmora.scaling import brune_1970, hanks_bakun_2008, leonard_2010, wells_coppersmith_1994


@pytest.mark.parametrize(
    ("area_km2", "magnitude"),
    [
        (100.0, 5.98),  # eq. 1: log10(100) + 3.98
        (537.0, 6.7099),  # both branches meet here (eq. 1: 2.72997 + 3.98)
        (1000.0, 7.07),  # eq. 2: 4/3 x 3 + 3.07
        (10000.0, 8.40333),  # eq. 2: 4/3 x 4 + 3.07
    ],
)
def test_hanks_bakun_2008_magnitude_area(area_km2, magnitude):
    assert hanks_bakun_2008.magnitude_from_area(area_km2) == pytest.approx(magnitude, abs=1e-4)
    assert hanks_bakun_2008.rupture_area_km2(magnitude) == pytest.approx(area_km2, rel=1e-3)


@pytest.mark.parametrize(
    ("mechanism", "area_km2", "magnitude"),
    [("strike-slip", 1000.0, 6.99), ("reverse", 1000.0, 7.00), ("normal", 100.0, 6.00)],
)
def test_leonard_2010_table_6(mechanism, area_km2, magnitude):
    assert leonard_2010.magnitude_from_area(area_km2, mechanism) == pytest.approx(magnitude)
    assert leonard_2010.rupture_area_km2(magnitude, mechanism) == pytest.approx(area_km2)


@pytest.mark.parametrize(
    ("mechanism", "magnitude", "area_km2", "width_km"),
    [
        ("strike-slip", 7.0, 10 ** 2.88, 10 ** 1.13),  # Table 2A: -3.42 + 0.90 M, -0.76 + 0.27 M
        ("reverse", 6.0, 10 ** 1.89, 10 ** 0.85),  # -3.99 + 0.98 M, -1.61 + 0.41 M
        ("all", 6.5, 10 ** 2.425, 10 ** 1.07),  # -3.49 + 0.91 M, -1.01 + 0.32 M
    ],
)
def test_wells_coppersmith_1994_table_2a(mechanism, magnitude, area_km2, width_km):
    assert wells_coppersmith_1994.rupture_area_km2(magnitude, mechanism) == pytest.approx(area_km2)
    assert wells_coppersmith_1994.rupture_width_km(magnitude, mechanism) == pytest.approx(width_km)


def test_brune_corner_frequency_by_hand():
    # 4.906e6 x 3.5 x (100 / 1e25)^(1/3) = 17171000 x 2.1544347e-8 = 0.369938
    assert brune_1970.corner_frequency_hz(1e25, 100.0, 3.5) == pytest.approx(0.369938, rel=1e-5)
    # Eight times the stress doubles the corner; the level M0 fc^2 grows fourfold.
    assert brune_1970.corner_frequency_hz(1e25, 800.0, 3.5) == pytest.approx(2 * 0.369938, rel=1e-5)
    assert brune_1970.high_frequency_level(1e25, 800.0, 3.5) == pytest.approx(
        4 * 1e25 * 0.369938**2, rel=1e-5)


def test_area_relations_reject_nonsense():
    with pytest.raises(ValueError, match="positive"):
        hanks_bakun_2008.magnitude_from_area(0.0)
    with pytest.raises(ValueError, match="positive"):
        leonard_2010.magnitude_from_area(-1.0)
    assert math.isfinite(hanks_bakun_2008.rupture_area_km2(8.0))
