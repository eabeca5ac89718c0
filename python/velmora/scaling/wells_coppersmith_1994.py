"""Rupture area and down-dip width from moment magnitude: Wells and Coppersmith (1994, BSSA
84(4), 974-1002), Table 2A, log10(RA / km^2) = a + b Mw and log10(RW / km) = a + b Mw by slip
type ("all": every slip type together)."""

from __future__ import annotations

#: (a, b) of log10 RA (km^2) = a + b Mw, Table 2A.
AREA_COEFFICIENTS: dict[str, tuple[float, float]] = {
    "strike-slip": (-3.42, 0.90), "reverse": (-3.99, 0.98), "normal": (-2.87, 0.82), "all": (-3.49, 0.91)}
#: (a, b) of log10 RW (km) = a + b Mw, Table 2A.
WIDTH_COEFFICIENTS: dict[str, tuple[float, float]] = {
    "strike-slip": (-0.76, 0.27), "reverse": (-1.61, 0.41), "normal": (-1.14, 0.35), "all": (-1.01, 0.32)}


def rupture_area_km2(magnitude: float, mechanism: str) -> float:
    """Rupture area (km^2) of a moment magnitude for a slip type."""
    a, b = AREA_COEFFICIENTS[mechanism]
    return float(10.0 ** (a + b * magnitude))


def rupture_width_km(magnitude: float, mechanism: str) -> float:
    """Down-dip rupture width (km) of a moment magnitude for a slip type."""
    a, b = WIDTH_COEFFICIENTS[mechanism]
    return float(10.0 ** (a + b * magnitude))
