"""Expected depth to the top of rupture: Chiou and Youngs (2014, Earthquake Spectra 30(3),
1117-1153), eqs. 4 and 5, the centring values of their Ztor term."""

from __future__ import annotations

from .mechanism import Mechanism

#: Reverse and reverse-oblique: E[Ztor] = max(2.704 - 1.226 max(M - 5.849, 0), 0)^2 km (eq. 4).
REVERSE_COEFFICIENTS = (2.704, 1.226, 5.849)
#: Strike-slip and normal: E[Ztor] = max(2.673 - 1.136 max(M - 4.970, 0), 0)^2 km (eq. 5).
OTHER_COEFFICIENTS = (2.673, 1.136, 4.970)


def top_of_rupture_depth_km(magnitude: float, mechanism: Mechanism) -> float:
    """Expected depth (km) to the top of rupture for a moment magnitude and slip type."""
    a, b, m0 = REVERSE_COEFFICIENTS if mechanism == "reverse" else OTHER_COEFFICIENTS
    return max(a - b * max(magnitude - m0, 0.0), 0.0) ** 2
