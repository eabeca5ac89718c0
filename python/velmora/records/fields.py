"""The fields every `Records` carries, shared by the class and its file formats."""

from __future__ import annotations

import numpy as np

from ..constants import COMPONENTS

__all__ = ["COMPONENTS", "STATION_FIELDS"]

#: Per-station arrays of a `Records`, with their dtypes.
STATION_FIELDS: dict[str, type] = {
    "latitude_deg": np.float64,
    "longitude_deg": np.float64,
    "seeds": np.uint64,
    "kappa_s": np.float64,
    "q_frequency_exponent": np.float64,
    "epicentral_km": np.float64,
    "hypocentral_km": np.float64,
    "rrup_km": np.float64,
    "rjb_km": np.float64,
    "rx_km": np.float64,
}
