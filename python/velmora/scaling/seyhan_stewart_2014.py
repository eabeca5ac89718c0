"""Linear and nonlinear site amplification against Vs30: Seyhan and Stewart (2014, Earthquake
Spectra 30(3), 1241-1256), the site term of the NGA-West2 model of Boore, Stewart, Seyhan and
Atkinson (2014, Earthquake Spectra 30(3), 1057-1085), with its coefficients (the columns c,
Vc, Vref, f1, f3, f4, f5 of the BSSA14 coefficient table).

ln F = F_lin + F_nl, relative to the reference Vs30 of 760 m/s:

- F_lin = c ln(min(Vs30, Vc) / Vref)  (eq. 2 of Seyhan and Stewart)
- F_nl = f1 + f2 ln((PGAr + f3) / f3), f2 = f4 [exp(f5 (min(Vs30, 760) - 360)) - exp(f5 (760 - 360))]
  (eqs. 3 and 4), PGAr the peak ground acceleration (g) on the 760 m/s reference.

The table holds PGA (period 0) and 21 of the tabulated oscillator periods from 0.01 to 10 s.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

#: Reference Vs30 of the model (m/s).
REFERENCE_VS30_M_S = 760.0
#: Vs30 (m/s) above which the nonlinear term vanishes (min(Vs30, 760) in f2).
NONLINEAR_VS30_CAP_M_S = 760.0
#: Vs30 (m/s) at the centre of the nonlinear term's exponential (the 360 of f2).
NONLINEAR_VS30_CENTRE_M_S = 360.0
#: f1 (ln units) and f3 (g) of the nonlinear term: the same at every period.
F1 = 0.0
F3_G = 0.1

# period_s, c, Vc (m/s), f4, f5 (1/(m/s)); period 0 is PGA.
_TABLE = np.array([
    (0.0, -0.60000, 1500.00, -0.15000, -0.00701),
    (0.01, -0.60372, 1500.20, -0.14833, -0.00701),
    (0.02, -0.57388, 1500.36, -0.14710, -0.00728),
    (0.03, -0.53414, 1502.95, -0.15485, -0.00735),
    (0.05, -0.45795, 1501.42, -0.19200, -0.00647),
    (0.075, -0.44411, 1494.00, -0.23500, -0.00573),
    (0.1, -0.48724, 1479.12, -0.24916, -0.00560),
    (0.15, -0.57962, 1442.85, -0.25713, -0.00585),
    (0.2, -0.68762, 1392.61, -0.24658, -0.00614),
    (0.25, -0.77177, 1356.21, -0.23574, -0.00644),
    (0.3, -0.84165, 1308.47, -0.21912, -0.00670),
    (0.4, -0.91092, 1252.66, -0.19582, -0.00713),
    (0.5, -0.96930, 1203.91, -0.17500, -0.00744),
    (0.75, -1.01540, 1147.59, -0.13866, -0.00812),
    (1.0, -1.05000, 1109.95, -0.10521, -0.00844),
    (1.5, -1.04540, 1072.39, -0.06200, -0.00771),
    (2.0, -1.03920, 1009.49, -0.036136, -0.00479),
    (3.0, -1.01120, 922.43, -0.013577, -0.00183),
    (4.0, -0.96938, 844.48, -0.0032123, -0.00152),
    (5.0, -0.91954, 793.13, -0.0002548, -0.00144),
    (7.5, -0.77665, 771.01, -0.0000546, -0.00137),
    (10.0, -0.65575, 775.00, 0.0, -0.00136),
])

#: Tabulated periods (s); 0 stands for PGA.
PERIODS_S: np.ndarray = _TABLE[:, 0].copy()
#: Linear coefficient c of each period.
C = _TABLE[:, 1].copy()
#: Vs30 (m/s) above which the linear term stays flat.
VC_M_S = _TABLE[:, 2].copy()
#: Nonlinear coefficients f4 (ln units) and f5 (1/(m/s)).
F4 = _TABLE[:, 3].copy()
F5_PER_M_S = _TABLE[:, 4].copy()
for _a in (PERIODS_S, C, VC_M_S, F4, F5_PER_M_S):
    _a.setflags(write=False)


def linear_ln_amplification(vs30_m_s: npt.ArrayLike) -> np.ndarray:
    """F_lin (natural log) at every tabulated period: shape vs30.shape + (n_period,)."""
    v = np.asarray(vs30_m_s, np.float64)[..., None]
    return np.asarray(C * np.log(np.minimum(v, VC_M_S) / REFERENCE_VS30_M_S))


def nonlinear_ln_amplification(vs30_m_s: npt.ArrayLike, pga_reference_g: npt.ArrayLike) -> np.ndarray:
    """F_nl (natural log) at every tabulated period for a reference-rock PGA (g): shape
    broadcast(vs30, pga).shape + (n_period,). Zero for Vs30 of 760 m/s and above."""
    v = np.asarray(vs30_m_s, np.float64)[..., None]
    pga = np.asarray(pga_reference_g, np.float64)[..., None]
    f2 = F4 * (np.exp(F5_PER_M_S * (np.minimum(v, NONLINEAR_VS30_CAP_M_S) - NONLINEAR_VS30_CENTRE_M_S))
               - np.exp(F5_PER_M_S * (NONLINEAR_VS30_CAP_M_S - NONLINEAR_VS30_CENTRE_M_S)))
    return np.asarray(F1 + f2 * np.log((pga + F3_G) / F3_G))


def ln_amplification(vs30_m_s: npt.ArrayLike, pga_reference_g: npt.ArrayLike = 0.0) -> np.ndarray:
    """ln F = F_lin + F_nl at every tabulated period (`PERIODS_S`), relative to 760 m/s."""
    return np.asarray(linear_ln_amplification(vs30_m_s) + nonlinear_ln_amplification(vs30_m_s, pga_reference_g))
