"""Mechanism class of a rake angle, the one rule used for sizing faults and for comparing with
the ground-motion models.

The classes follow the NGA-West2 developers (Ancheta et al. 2014, Earthquake Spectra 30(3);
ASK14, CB14 and CY14 flag reverse slip for 30 < rake < 150 degrees and normal slip for
-150 < rake < -30): the comparison must see a rupture as the models' data saw it, and fault
sizing uses the same class so that a scenario is sized and compared as one mechanism.
"""

from __future__ import annotations

import math
from typing import Literal

Mechanism = Literal["strike-slip", "reverse", "normal"]

#: Rake range (degrees, open interval) of reverse slip.
REVERSE_RAKE_DEG = (30.0, 150.0)
#: Rake range (degrees, open interval) of normal slip.
NORMAL_RAKE_DEG = (-150.0, -30.0)

#: Mechanism codes of the NGA-West2 models (pygmm): strike-slip, reverse, normal.
NGA_CODE: dict[Mechanism, str] = {"strike-slip": "SS", "reverse": "RS", "normal": "NS"}


def mechanism_from_rake(rake_deg: float) -> Mechanism:
    """Slip type of a rake (degrees, counter-clockwise from strike on the hanging wall).

    Reverse for 30 < rake < 150, normal for -150 < rake < -30, strike-slip otherwise; the rake
    is first reduced to (-180, 180].
    """
    rake = math.remainder(float(rake_deg), 360.0)
    if not math.isfinite(rake):
        raise ValueError(f"rake must be a finite angle in degrees; got {rake_deg!r}")
    if REVERSE_RAKE_DEG[0] < rake < REVERSE_RAKE_DEG[1]:
        return "reverse"
    if NORMAL_RAKE_DEG[0] < rake < NORMAL_RAKE_DEG[1]:
        return "normal"
    return "strike-slip"
