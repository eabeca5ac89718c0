"""Leonard (2010), BSSA 100(5), 1971-1988, Table 6: self-consistent magnitude-area relations of
interplate (active-crust) ruptures, Mw = log10(A) + b with A in km^2:

    dip-slip (reverse and normal)   b = 4.00
    strike-slip                     b = 3.99

(a constant stress drop: M0 grows as A^1.5).
"""

from __future__ import annotations

import math

#: Table 6, constant b of Mw = log10(A) + b by slip type (interplate).
AREA_CONSTANT = {"strike-slip": 3.99, "reverse": 4.00, "normal": 4.00}


def magnitude_from_area(area_km2: float, mechanism: str = "strike-slip") -> float:
    """Moment magnitude of a rupture of area `area_km2` (km^2) and slip type `mechanism`."""
    if not area_km2 > 0:
        raise ValueError(f"rupture area must be positive (km^2); got {area_km2}")
    return math.log10(area_km2) + AREA_CONSTANT[mechanism]


def rupture_area_km2(magnitude: float, mechanism: str = "strike-slip") -> float:
    """Rupture area (km^2) for moment magnitude `magnitude` and slip type `mechanism`
    ("strike-slip", "reverse" or "normal")."""
    return float(10.0 ** (magnitude - AREA_CONSTANT[mechanism]))
