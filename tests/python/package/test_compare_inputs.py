"""Inputs the comparison hands to the ground-motion models: Ry0 and basin depths."""

import numpy as np
import pytest
import velmora
from velmora.compare import basin_depths_km, ry0_km
from velmora.geometry.geodesy import LocalFrame


def test_ry0_by_geometry():
    # A vertical fault striking north, 20 km long, its top-edge centre at the origin: stations
    # along the strike line and beside it (independent flat geometry in the local frame).
    seg = velmora.Segment(-118.0, 34.0, 0.0, 90.0, 180.0, 20.0, 10.0, 0.0)
    fault = velmora.Fault((seg,), velmora.Hypocentre(0, 0.0, 5.0), subfault_km=2.0, magnitude=6.5)
    frame = LocalFrame(*fault.hypocentre_location()[:2])
    east_km = np.array([0.0, 5.0, 0.0, -3.0, 30.0])
    north_km = np.array([25.0, -30.0, 3.0, 10.0, 0.0])
    lat, lon = frame.to_deg(east_km, north_km)
    expected = np.array([15.0, 20.0, 0.0, 0.0, 0.0])  # |north| - 10 beyond the ends, else 0
    assert ry0_km(fault, lat, lon) == pytest.approx(expected, abs=0.05)


@pytest.mark.parametrize(
    ("thickness_km", "vs_km_s", "z1_km", "z25_km"),
    [
        ([0.03, 0.07, 0.2, 0.7, 1.0, 0.0], [0.76, 1.0, 1.4, 2.0, 2.8, 3.5], 0.03, 1.0),
        ([0.5, 1.5, 0.0], [1.2, 2.6, 3.5], 0.0, 0.5),
    ],
)
def test_basin_depths_from_layers(thickness_km, vs_km_s, z1_km, z25_km):
    model = velmora.VelocityModel(thickness_km, [2.0 * v for v in vs_km_s], vs_km_s)
    assert basin_depths_km(model) == pytest.approx((z1_km, z25_km))


def test_basin_depths_need_the_velocities():
    model = velmora.VelocityModel([1.0, 0.0], [1.0, 2.0], [0.5, 0.9])
    with pytest.raises(ValueError, match="never reaches Vs 1.0"):
        basin_depths_km(model)
