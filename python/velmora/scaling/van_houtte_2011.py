"""Site kappa from Vs30: Van Houtte, Drouet and Cotton (2011, BSSA 101(6), 2926-2941), the
correlation of the site component kappa0 with Vs30 from KiK-net and NGA sites,
ln(kappa0) = 3.490 - 1.062 ln(Vs30), kappa0 in s and Vs30 in m/s."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

#: Intercept of ln(kappa0 / 1 s) against ln(Vs30 / 1 m/s).
LN_KAPPA_INTERCEPT = 3.490
#: Slope of ln(kappa0) against ln(Vs30).
LN_KAPPA_SLOPE = -1.062


def kappa_s(vs30_m_s: npt.ArrayLike) -> np.ndarray:
    """Site kappa0 (s) of sites with this Vs30 (m/s)."""
    v = np.asarray(vs30_m_s, np.float64)
    return np.asarray(np.exp(LN_KAPPA_INTERCEPT + LN_KAPPA_SLOPE * np.log(v)))
