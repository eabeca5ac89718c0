"""A local flat frame on the WGS-84 ellipsoid: kilometres east and north of an origin.

Within a few hundred kilometres of its origin the frame's error is well under 1 % (the scale is
taken from the ellipsoid's radii of curvature at the origin's latitude), which is the accuracy
the package's distance metrics and fault placement need.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

WGS84_A_KM = 6378.137
WGS84_F = 1.0 / 298.257223563
_E2 = WGS84_F * (2.0 - WGS84_F)


@dataclass(frozen=True)
class LocalFrame:
    """East/north kilometres around (`latitude_deg`, `longitude_deg`)."""

    latitude_deg: float
    longitude_deg: float

    @property
    def km_per_deg_lat(self) -> float:
        """Meridional arc length of one degree at the origin (km)."""
        s = math.sin(math.radians(self.latitude_deg))
        m = WGS84_A_KM * (1 - _E2) / (1 - _E2 * s * s) ** 1.5
        return float(m * math.pi / 180.0)

    @property
    def km_per_deg_lon(self) -> float:
        """Length of one degree of longitude at the origin's latitude (km)."""
        phi = math.radians(self.latitude_deg)
        n = WGS84_A_KM / math.sqrt(1 - _E2 * math.sin(phi) ** 2)
        return n * math.cos(phi) * math.pi / 180.0

    def to_km(self, latitude_deg: npt.ArrayLike, longitude_deg: npt.ArrayLike) -> tuple[np.ndarray, np.ndarray]:
        """(east_km, north_km) of points given in degrees."""
        lat = np.asarray(latitude_deg, np.float64)
        dlon = (np.asarray(longitude_deg, np.float64) - self.longitude_deg + 180.0) % 360.0 - 180.0
        return dlon * self.km_per_deg_lon, (lat - self.latitude_deg) * self.km_per_deg_lat

    def to_deg(self, east_km: npt.ArrayLike, north_km: npt.ArrayLike) -> tuple[np.ndarray, np.ndarray]:
        """(latitude_deg, longitude_deg) of points given in km east and north."""
        lat = self.latitude_deg + np.asarray(north_km, np.float64) / self.km_per_deg_lat
        lon = self.longitude_deg + np.asarray(east_km, np.float64) / self.km_per_deg_lon
        return lat, (lon + 180.0) % 360.0 - 180.0


def azimuth_distance(lat1: float, lon1: float, lat2: float, lon2: float) -> tuple[float, float]:
    """Azimuth (degrees clockwise from north) and distance (km) from point 1 to point 2, in the
    local frame of their midpoint."""
    frame = LocalFrame((lat1 + lat2) / 2, lon1)
    e1, n1 = frame.to_km(lat1, lon1)
    e2, n2 = frame.to_km(lat2, lon2)
    de, dn = float(e2 - e1), float(n2 - n1)
    return math.degrees(math.atan2(de, dn)) % 360.0, math.hypot(de, dn)
