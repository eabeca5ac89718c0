"""S-wave quality factor from shear velocity: Olsen, Day and Bradley (2003, BSSA 93(6),
2529-2538), Qs = 50 Vs with Vs in km/s."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

#: Qs per km/s of shear velocity.
QS_PER_KM_S = 50.0


def quality_factor_s(vs_km_s: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """S-wave quality factor of rock with this shear velocity (km/s)."""
    return QS_PER_KM_S * np.asarray(vs_km_s, dtype=np.float64)
