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


# Distances to planar faults of several dips, strikes and depths against the closed form of a
# point above a rectangle, with the station's offset from the fault taken from an independent
# geodesic (ObsPy's gps2dist_azimuth on WGS-84).
@pytest.mark.parametrize("dip_deg", [20.0, 50.0, 75.0, 90.0])
@pytest.mark.parametrize("strike_deg, top_km", [(0.0, 0.0), (37.0, 3.0), (290.0, 8.0)])
def test_distances_match_the_closed_form_on_many_dips_and_strikes(dip_deg, strike_deg, top_km):
    from obspy.geodetics import gps2dist_azimuth

    lat0, lon0, length, width = 36.5, -120.3, 12.0, 8.0
    fault = velmora.Fault((velmora.Segment(lon0, lat0, strike_deg, dip_deg, 90.0, length_km=length,
                                           width_km=width, top_depth_km=top_km),), subfault_km=2.0, magnitude=6.0)
    rng = np.random.default_rng(int(dip_deg * 10 + strike_deg))
    lat = lat0 + rng.uniform(-0.25, 0.25, 12)
    lon = lon0 + rng.uniform(-0.3, 0.3, 12)
    got = distances(fault, lat, lon)
    dip = math.radians(dip_deg)
    for i in range(len(lat)):
        metres, azimuth, _ = gps2dist_azimuth(lat0, lon0, lat[i], lon[i])
        d, turn = metres / 1000.0, math.radians(azimuth - strike_deg)
        a, x = d * math.cos(turn), d * math.sin(turn)  # along strike; across, positive down dip
        da = abs(a) - min(abs(a), length / 2)
        w = min(max(x * math.cos(dip) - top_km * math.sin(dip), 0.0), width)
        rrup = math.sqrt(da**2 + (x - w * math.cos(dip)) ** 2 + (top_km + w * math.sin(dip)) ** 2)
        rjb = math.hypot(da, x - min(max(x, 0.0), width * math.cos(dip)))
        tolerance = 0.02 + 2e-3 * d
        assert got.rrup_km[i] == pytest.approx(rrup, abs=tolerance)
        assert got.rjb_km[i] == pytest.approx(rjb, abs=tolerance)
        assert got.rx_km[i] == pytest.approx(x, abs=tolerance)
