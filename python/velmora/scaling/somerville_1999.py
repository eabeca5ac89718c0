"""Average rise time from seismic moment: Somerville et al. (1999, SRL 70(1), 59-80), eq. 3,
T_R = 2.03e-9 M0^(1/3) s with M0 in dyn cm."""

from __future__ import annotations

#: Coefficient of T_R = c M0^(1/3) (s per dyn cm^(1/3)).
RISE_TIME_COEFFICIENT_S = 2.03e-9


def rise_time_s(moment_dyn_cm: float) -> float:
    """Average slip rise time (s) of a rupture of this moment (dyn cm)."""
    return float(RISE_TIME_COEFFICIENT_S * moment_dyn_cm ** (1.0 / 3.0))
