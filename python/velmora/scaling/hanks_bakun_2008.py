"""Hanks and Bakun (2008), BSSA 98(1), 490-494: magnitude-area relation of continental
strike-slip earthquakes, eqs. (1)-(2):

    M = log10(A) + 3.98              for A <= 537 km^2
    M = 4/3 log10(A) + 3.07          for A >  537 km^2

The two branches meet at A = 537 km^2 (M 6.71). The paper fits strike-slip ruptures; the
package offers it for every slip type, as is common practice for California faults.
"""

from __future__ import annotations

import math

#: Constant of the small-area branch (eq. 1), magnitude units.
SMALL_AREA_CONSTANT = 3.98

#: Slope and constant of the large-area branch (eq. 2).
LARGE_AREA_SLOPE = 4.0 / 3.0
LARGE_AREA_CONSTANT = 3.07

#: Area (km^2) where the branches meet.
CROSSOVER_AREA_KM2 = 537.0


def magnitude_from_area(area_km2: float) -> float:
    """Moment magnitude of a rupture of area `area_km2` (km^2, positive)."""
    if not area_km2 > 0:
        raise ValueError(f"rupture area must be positive (km^2); got {area_km2}")
    if area_km2 <= CROSSOVER_AREA_KM2:
        return math.log10(area_km2) + SMALL_AREA_CONSTANT
    return LARGE_AREA_SLOPE * math.log10(area_km2) + LARGE_AREA_CONSTANT


def rupture_area_km2(magnitude: float, mechanism: str = "strike-slip") -> float:
    """Rupture area (km^2) for moment magnitude `magnitude`: the inverse of
    `magnitude_from_area`. `mechanism` is accepted for a common signature and not used."""
    crossover_magnitude = math.log10(CROSSOVER_AREA_KM2) + SMALL_AREA_CONSTANT
    if magnitude <= crossover_magnitude:
        return float(10.0 ** (magnitude - SMALL_AREA_CONSTANT))
    return float(10.0 ** ((magnitude - LARGE_AREA_CONSTANT) / LARGE_AREA_SLOPE))
