"""How slip is laid out over a fault: the description a scenario carries. Drawing the slip
grids from it is the engine layer's work (`velmora.engine.grids`)."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Literal

from .. import defaults

SlipKind = Literal["uniform", "tapered", "von_karman"]
_KINDS = ("uniform", "tapered", "von_karman")



@dataclass(frozen=True)
class SlipDistribution:
    """How slip is laid out over the fault (before scaling to the magnitude).

    Parameters
    ----------
    kind:
        "uniform" (the same slip everywhere), "tapered" (uniform, falling to zero with a cosine
        over `taper_fraction` of the length at both ends and of the width at the bottom, and at
        the top too when the fault is buried deeper than one subfault), or "von_karman" (a
        random field with a von Karman spectrum, tapered the same way). Default "von_karman".
    taper_fraction:
        Fraction of the length and of the width over which the taper acts. Default 0.2.
    hurst:
        Hurst exponent of the von Karman spectrum. Default 0.75 (Mai and Beroza 2002).
    correlation_along_strike_km, correlation_down_dip_km:
        Correlation lengths (km). Default (None): Mai and Beroza's (2002, JGR 107(B11)) fits
        to fault size, a_x = 2 + L/3 and a_z = 1 + W/3 km.
    coefficient_of_variation:
        Standard deviation over mean of the random slip before tapering (negative values are
        clipped to zero). Default 0.5.

    The random field is drawn from the scenario seed (stream 0 of its `SeedSequence`), over all
    segments at once so slip runs continuously across segment ends.
    """

    kind: SlipKind = "von_karman"
    taper_fraction: float = defaults.SLIP_TAPER_FRACTION
    hurst: float = defaults.HURST_EXPONENT
    correlation_along_strike_km: float | None = None
    correlation_down_dip_km: float | None = None
    coefficient_of_variation: float = defaults.SLIP_COEFFICIENT_OF_VARIATION

    def __post_init__(self) -> None:
        if self.kind not in _KINDS:
            raise ValueError(f"slip kind must be one of {', '.join(_KINDS)}; got {self.kind!r}")
        checks = {
            "taper_fraction": (self.taper_fraction, 0.0, 0.5),
            "hurst": (self.hurst, 0.0, 1.0),
            "coefficient_of_variation": (self.coefficient_of_variation, 0.0, 10.0),
        }
        for name, (value, low, high) in checks.items():
            v = float(value)
            if not (math.isfinite(v) and low <= v <= high):
                raise ValueError(f"slip {name} must lie in [{low}, {high}]; got {value}")
            object.__setattr__(self, name, v)
        for name in ("correlation_along_strike_km", "correlation_down_dip_km"):
            value = getattr(self, name)
            if value is not None:
                v = float(value)
                if not (math.isfinite(v) and v > 0):
                    raise ValueError(f"slip {name} must be positive; got {value}")
                object.__setattr__(self, name, v)
