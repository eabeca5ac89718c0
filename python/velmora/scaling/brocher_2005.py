"""Density from P velocity: Brocher (2005, BSSA 95(6), 2081-2092), eq. 1, the polynomial fit to
the Nafe-Drake curve, valid for 1.5-8.5 km/s."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

#: Coefficients c1..c5 of rho (g/cm^3) = sum c_k Vp^k (Vp in km/s).
C1, C2, C3, C4, C5 = 1.6612, -0.4721, 0.0671, -0.0043, 0.000106


def density_g_cm3(vp_km_s: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Density (g/cm^3) of rock with this P velocity (km/s)."""
    vp = np.asarray(vp_km_s, dtype=np.float64)
    return C1 * vp + C2 * vp**2 + C3 * vp**3 + C4 * vp**4 + C5 * vp**5
