"""Brune (1970, JGR 75(26), 4997-5009; correction 1971, JGR 76(20), 5002) point-source corner
frequency in the form of Boore (2003, PAGEOPH 160, eq. 4):

    fc = 4.906e6 beta (delta_sigma / M0)^(1/3)

with beta in km/s, the stress parameter delta_sigma in bar and M0 in dyn cm. The source
acceleration spectrum of an omega-squared point source then levels off at M0 (2 pi fc)^2 above
fc, which is what the package's source rule matches.
"""

from __future__ import annotations

#: The constant of Boore (2003), eq. 4: fc (Hz) = BRUNE_CONSTANT beta (km/s) (stress (bar) /
#: M0 (dyn cm))^(1/3).
BRUNE_CONSTANT = 4.906e6


def corner_frequency_hz(moment_dyn_cm: float, stress_bars: float, shear_velocity_km_s: float) -> float:
    """Brune corner frequency (Hz) of a source of moment `moment_dyn_cm` (dyn cm), stress
    parameter `stress_bars` (bar) and source shear velocity `shear_velocity_km_s` (km/s)."""
    return float(BRUNE_CONSTANT * shear_velocity_km_s * (stress_bars / moment_dyn_cm) ** (1.0 / 3.0))


def high_frequency_level(moment_dyn_cm: float, stress_bars: float, shear_velocity_km_s: float) -> float:
    """M0 fc^2 (dyn cm / s^2): the acceleration level of the source spectrum above fc,
    without the 4 pi^2 and the radiation constants."""
    fc = corner_frequency_hz(moment_dyn_cm, stress_bars, shear_velocity_km_s)
    return float(moment_dyn_cm * fc * fc)
