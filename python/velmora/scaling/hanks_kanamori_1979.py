"""Moment magnitude and seismic moment: Hanks and Kanamori (1979, JGR 84(B5), 2348-2350),
Mw = (2/3) log10 M0 - 10.7 with M0 in dyn cm, that is log10 M0 = 1.5 Mw + 16.05.

(The IASPEI standard of 2013 uses 9.1 with M0 in N m, i.e. 16.1 in dyn cm; the engine's
scenarios and the NGA-West2 data use the 1979 form.)
"""

from __future__ import annotations

import math

#: Constant of log10 M0 (dyn cm) = 1.5 Mw + 16.05 (Hanks and Kanamori 1979: 1.5 x 10.7).
LOG10_MOMENT_OFFSET_DYN_CM = 16.05
#: Slope of log10 M0 against Mw.
LOG10_MOMENT_SLOPE = 1.5


def seismic_moment_dyn_cm(magnitude: float) -> float:
    """Seismic moment (dyn cm) of a moment magnitude."""
    return float(10.0 ** (LOG10_MOMENT_SLOPE * magnitude + LOG10_MOMENT_OFFSET_DYN_CM))


def moment_magnitude(moment_dyn_cm: float) -> float:
    """Moment magnitude of a seismic moment (dyn cm); the inverse of `seismic_moment_dyn_cm`."""
    return (math.log10(moment_dyn_cm) - LOG10_MOMENT_OFFSET_DYN_CM) / LOG10_MOMENT_SLOPE
