import math

import numpy as np
import pytest
import velmora
from velmora.geometry.distances import distances
from velmora.geometry.geodesy import LocalFrame

S = math.sqrt(2.0)
# Reverse fault dipping 45 degrees east: strike north, top edge at 2 km depth along the north
# axis from -7/sqrt2 to +7/sqrt2 km, surface projection 0-4 km east.
FAULT = velmora.Fault(
    (velmora.Segment(0.0, 0.0, 0.0, 45.0, 90.0, length_km=7 * S, width_km=4 * S, top_depth_km=2.0),),
    subfault_km=S, magnitude=6.0)
HALF = 3.5 * S


@pytest.mark.parametrize(
    "east_km, north_km, rjb, rx, rrup",
    [
        (2.0, 0.0, 0.0, 2.0, math.hypot(2, 2)),          # above the fault, at the top edge's normal
        (-3.0, 0.0, 3.0, -3.0, math.hypot(3, 2)),        # foot wall: closest to the top edge
        (5.0, 1.0, 1.0, 5.0, 7 / S),                      # past the bottom edge's projection, above the plane
        (1.0, HALF + 3.0, 3.0, 1.0, math.sqrt(3**2 + 1**2 + 2**2)),  # beyond the north end: the top corner
    ],
)
def test_distances_to_a_dipping_fault(east_km, north_km, rjb, rx, rrup):
    lat, lon = LocalFrame(0.0, 0.0).to_deg(east_km, north_km)
    d = distances(FAULT, [lat], [lon])
    assert d.rjb_km[0] == pytest.approx(rjb, abs=1e-6)
    assert d.rx_km[0] == pytest.approx(rx, abs=1e-6)
    assert d.rrup_km[0] == pytest.approx(rrup, abs=1e-6)
    assert d.epicentral_km[0] == pytest.approx(math.hypot(east_km, north_km), abs=1e-6)
    assert d.hypocentral_km[0] == pytest.approx(math.hypot(east_km, north_km, 2.0), abs=1e-6)


def test_rings_sit_at_their_joyner_boore_distance():
    stations = velmora.Stations.rings(FAULT, [0.0, 5.0, 30.0], np.arange(0, 360, 45))
    d = distances(FAULT, stations.latitude_deg, stations.longitude_deg)
    assert d.rjb_km == pytest.approx(np.repeat([0.0, 5.0, 30.0], 8), abs=1e-6)
    assert stations.ids[9] == "R5A45"
