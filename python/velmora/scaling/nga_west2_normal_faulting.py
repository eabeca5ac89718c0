"""The normal-faulting term of the NGA-West2 ground-motion models at short periods, and the
stress-parameter factor that gives a rupture the same step.

At equal magnitude, distance, top depth and site, the four models put the short-period motion
of normal-faulting earthquakes below that of strike-slip ones. Their normal-minus-strike-slip
terms, averaged over 0.05, 0.1, 0.2 and 0.3 s for Mw 5.5-7.0 at Rrup 30 km (footwall, vertical
planes, so that no hanging-wall or dip term enters):

    ASK14 (Abrahamson, Silva and Kamai 2014, Earthquake Spectra 30(3); a12)     -0.10
    BSSA14 (Boore, Stewart, Seyhan and Atkinson 2014; e2 - e1)                  -0.23
    CB14 (Campbell and Bozorgnia 2014; c8, full above Mw 5.5)                   -0.19
    CY14 (Chiou and Youngs 2014; c1b with its magnitude taper)                  -0.18 to -0.24

mean -0.18 (ln units), -0.175 to -0.19 between Mw 5.5 and 7.0. Below Mw 5.5 CB14 and CY14 taper
their terms (the mean is -0.13 at Mw 5.0); this module keeps one value. Their reverse-minus-
strike-slip terms at the same geometry average -0.03 to +0.01, so reverse slip keeps the stress
parameter as given.

The engine radiates every mechanism alike (only the radiation pattern's orientation follows the
rake). Above the corner frequency the Brune point source's acceleration level goes as
stress^(2/3) (`velmora.scaling.brune_1970`), so the stress factor that lowers the short-period
Fourier level by the models' term is exp(1.5 x term) = 0.76.
"""

from __future__ import annotations

import math

from .mechanism import Mechanism

__all__ = ["NORMAL_FAULTING_LN", "stress_factor"]

#: Mean of the four NGA-West2 models' normal-minus-strike-slip terms at 0.05-0.3 s, Mw 5.5-7.0
#: (ln units; see the module's table).
NORMAL_FAULTING_LN = -0.18

#: Exponent of the stress parameter in the short-period Fourier level of the Brune source.
_LEVEL_STRESS_EXPONENT = 2.0 / 3.0


def stress_factor(mechanism: Mechanism) -> float:
    """Factor on the stress parameter that gives a rupture of this mechanism the models' step
    from strike-slip at short periods: exp(NORMAL_FAULTING_LN / (2/3)) = 0.76 for normal slip,
    1 for strike-slip and reverse."""
    if mechanism == "normal":
        return math.exp(NORMAL_FAULTING_LN / _LEVEL_STRESS_EXPONENT)
    return 1.0
