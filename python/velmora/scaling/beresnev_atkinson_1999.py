"""Subfault size for a magnitude: Beresnev and Atkinson (1999, BSSA 89(3), 608-625),
log10(dl / km) = 0.4 M - 2."""

from __future__ import annotations

#: (slope, offset) of log10 dl (km) = 0.4 M - 2.
SUBFAULT_COEFFICIENTS = (0.4, -2.0)


def subfault_size_km(magnitude: float) -> float:
    """Subfault length (km) for a moment magnitude."""
    slope, offset = SUBFAULT_COEFFICIENTS
    return float(10.0 ** (slope * magnitude + offset))
