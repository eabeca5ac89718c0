"""Site-to-site variability of simulated Fourier amplitudes: Seyhan, Stewart and Graves (2013,
Earthquake Spectra 29(4), 1495-1519), who perturb the Fourier amplitude spectrum of each site
by a lognormal factor whose standard deviation is 0.45 (natural log) for Mw below 7 and zero
for Mw 8; between the two it falls linearly here."""

from __future__ import annotations

import numpy as np

#: Standard deviation (natural log) of the site factor below `TAPER_START_MAGNITUDE`.
SITE_SIGMA_LN = 0.45
#: Magnitudes over which the standard deviation falls linearly to zero.
TAPER_START_MAGNITUDE = 7.0
TAPER_END_MAGNITUDE = 8.0


def site_sigma_ln(magnitude: float) -> float:
    """Standard deviation (natural log) of the site-to-site Fourier amplitude factor."""
    w = (TAPER_END_MAGNITUDE - magnitude) / (TAPER_END_MAGNITUDE - TAPER_START_MAGNITUDE)
    return float(SITE_SIGMA_LN * np.clip(w, 0.0, 1.0))
