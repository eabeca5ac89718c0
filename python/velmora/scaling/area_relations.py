"""The magnitude-area relations a fault placed from a magnitude may use, by name."""

from __future__ import annotations

from collections.abc import Callable

from . import hanks_bakun_2008, leonard_2010, wells_coppersmith_1994

#: Magnitude-area relations: name -> function (magnitude, mechanism) -> area (km^2).
AREA_RELATIONS: dict[str, Callable[[float, str], float]] = {
    "wells_coppersmith_1994": wells_coppersmith_1994.rupture_area_km2,
    "hanks_bakun_2008": hanks_bakun_2008.rupture_area_km2,
    "leonard_2010": leonard_2010.rupture_area_km2,
}


def rupture_area_km2(relation: str, magnitude: float, mechanism: str) -> float:
    """Rupture area (km^2) of a magnitude and slip type by the relation named."""
    if relation not in AREA_RELATIONS:
        raise ValueError(f"area_relation must be one of {', '.join(AREA_RELATIONS)}; got {relation!r}")
    return float(AREA_RELATIONS[relation](magnitude, mechanism))
