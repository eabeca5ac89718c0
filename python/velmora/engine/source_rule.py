"""Source rules: how the scenario's stress parameter becomes the engine's subfault stress.

The engine radiates from every subfault an omega-squared spectrum of moment
M_sub = stress_sub dl^3 (dl the subfault size) with the corner frequency
fc_sub = f C beta / (pi dl) (f the rupture-velocity fraction, C the corner-frequency constant)
and a moment-scaling factor s = M0 / (sqrt(N) M_sub). The displacement spectrum of one subfault,
M_sub s / (1 + s f^2 / fc_sub^2), is an omega-squared spectrum with the lower corner
fc_sub / sqrt(s); the incoherent sum over the subfaults with moment weights w_i (mean 1) has the
acceleration level, above that corner,

    A_hf = sqrt(sum w_i^2) M_sub (2 pi fc_sub)^2
         = sqrt(sum w_i^2) 1e21 stress_sub dl (2 f C beta)^2.

Because sqrt(N) dl = sqrt(fault area), a fixed subfault stress makes the short-period level grow
with the square root of the area and with the slip heterogeneity (sum w_i^2 / N = 1 + CV^2):
two ruptures of the same moment and stress but different size or shape radiate differently.

Rules:

- ``"point_source"`` (the default): the stress parameter is that of the Brune point source of
  the same moment, whose acceleration level is M0 (2 pi fc)^2 with fc = 4.906e6 beta
  (stress / M0)^(1/3) (`velmora.scaling.brune_1970`). The subfault stress is chosen so that
  A_hf equals it with the nominal rupture-velocity fraction:

      stress_sub = (4.906e6 pi)^2 stress^(2/3) M0^(1/3) / (1e21 dl (f C)^2 sqrt(sum w_i^2)).

  Subfault size, count, fault area and shape and the slip realisation then leave the
  short-period Fourier level where the point source puts it; what still varies with depth is
  physics the engine models: the slower shallow rupture (the engine's depth taper of f), the
  source layer's impedance and the path.

  The depth taper lowers a subfault's level by (f_i / f)^2, so it takes more from a fault whose
  plane lies flat near the surface than from a steep one with the same top: a 7 km wide fault
  dipping 30 degrees from 4 km lies wholly in the taper, the vertical one reaches 11 km. The
  models' short-period motion depends on the top depth, not on how much of the rupture lies
  shallow (their dip terms are a few hundredths), so the rule gives every fault the level its
  taper would leave if the plane were vertical, with the same top and the same slip:

      stress_sub x= sqrt(sum w_i^2 t(z_top + d_i)^4 / sum w_i^2 t(z_i)^4)

  where t is the taper (f_i / f), z_i the subfault's depth and d_i its distance down dip from
  the top edge (`shallow_taper_ratio`). A vertical fault, or one wholly below the taper, keeps
  the level it had.

  For the same reason the vertical plane's width does not count either: a square Mw 6.5 plane
  from 1 km (18 x 18 km) had half its rows below the taper where the default 34 x 10 km one has
  a fifth, and lay 0.14 above it at 0.05-0.3 s. The level is therefore taken for the default
  width of the magnitude, mechanism, dip and top (`velmora.model.fault.default_width_km`, the
  width `Fault.from_magnitude` gives):

      stress_sub x= sqrt(sum_s n_s <t^4>_default,s / sum_s n_s <t^4>_own,s)

  with <t^4> the mean over a segment's rows on its vertical plane and n_s its subfault count
  (`velmora.engine.grids.shape_taper_ratio`). A fault sized from its magnitude with the default
  area relation keeps its level exactly, and with another one from Mw 5.5 up (below, the square
  root of a smaller area can take a row off the width: at most 9 % in stress); a fault given by
  its trace or its segments gets the level of a default-width one.
- ``"subfault"``: the stress parameter goes to every subfault unchanged (the earlier rule).

Either rule starts from the rupture's stress parameter (`rupture_stress_bars`): the scenario's
at the rupture's magnitude (`magnitude_stress_factor`: the stress parameter applies at Mw 6.5 and
falls by ``source.stress_magnitude_slope`` per magnitude unit above Mw 5.5), times the
normal-faulting factor of `velmora.scaling.nga_west2_normal_faulting` when
``source.style_of_faulting`` is on and the hypocentre's segment slips normally.
"""

from __future__ import annotations

import math

import numpy as np

from .. import defaults
from ..model.settings import SOURCE_RULES, SourceSettings
from ..scaling import nga_west2_normal_faulting
from ..scaling.brune_1970 import BRUNE_CONSTANT
from ..scaling.mechanism import Mechanism

__all__ = ["SOURCE_RULES", "equivalent_point_source_stress_bars", "heterogeneity_factor", "magnitude_stress_factor",
           "rupture_stress_bars", "shallow_taper_ratio", "stress_description", "subfault_stress_bars"]

#: The engine's conversion of bar x km^3 to dyn cm (subevent moment = stress dl^3 x 1e21).
BAR_KM3_TO_DYN_CM = 1e21

#: Normalised weights below this are subfaults the engine leaves out (raw weight at most 0.001).
ENGINE_WEIGHT_THRESHOLD = 0.001


def heterogeneity_factor(weights: np.ndarray) -> float:
    """sqrt(sum w_i^2) over the weights the engine keeps (w >= 0.001): the factor by which the
    incoherent sum raises one subfault's short-period level (sqrt(N) for uniform slip)."""
    w = np.asarray(weights, np.float64)
    w = w[w >= ENGINE_WEIGHT_THRESHOLD]
    return float(math.sqrt(float(np.sum(w * w))))


def shallow_taper_ratio(taper: np.ndarray, vertical_taper: np.ndarray, weights: np.ndarray) -> float:
    """sqrt(sum w_i^2 v_i^4 / sum w_i^2 t_i^4) over the subfaults the engine keeps: by how much
    the depth taper t_i (rupture velocity over its nominal fraction at each subfault's depth)
    lowers the short-period level more than the taper v_i at the depths the subfaults would have
    on a vertical plane with the same top. 1 when the two agree."""
    w = np.asarray(weights, np.float64)
    keep = w >= ENGINE_WEIGHT_THRESHOLD
    w2 = w[keep] ** 2
    t4 = np.asarray(taper, np.float64)[keep] ** 4
    v4 = np.asarray(vertical_taper, np.float64)[keep] ** 4
    return float(math.sqrt(float(np.sum(w2 * v4)) / float(np.sum(w2 * t4))))


def magnitude_stress_factor(source: SourceSettings, magnitude: float) -> float:
    """Factor on the stress parameter for a rupture of this Mw:
    exp(-slope (max(Mw, STRESS_SLOPE_FLOOR_MAGNITUDE) - STRESS_REFERENCE_MAGNITUDE)) with
    `source.stress_magnitude_slope` (1 at Mw 6.5, and for every Mw when the slope is 0)."""
    m = max(float(magnitude), defaults.STRESS_SLOPE_FLOOR_MAGNITUDE)
    return math.exp(-source.stress_magnitude_slope * (m - defaults.STRESS_REFERENCE_MAGNITUDE))


def rupture_stress_bars(source: SourceSettings, mechanism: Mechanism, magnitude: float) -> float:
    """The stress parameter (bar) the rule makes subfault stresses of: `source`'s at the
    rupture's Mw (`magnitude_stress_factor`), times the models' normal-faulting factor (0.76)
    for normal slip when `source.style_of_faulting`."""
    factor = nga_west2_normal_faulting.stress_factor(mechanism) if source.style_of_faulting else 1.0
    return float(source.stress_parameter_bars * magnitude_stress_factor(source, magnitude) * factor)


def stress_description(source: SourceSettings, mechanism: Mechanism, magnitude: float) -> str:
    """The stress parameter for people: "65 bar" when the rupture radiates with it as given,
    else also what it radiates with, e.g. "65 bar at Mw 6.5; 58.8 bar at Mw 7.00" or
    "65 bar; 49.6 bar for normal faulting"."""
    given = source.stress_parameter_bars
    # A factor the three printed digits cannot show (an engine Mw of 6.4999) is no change.
    by_magnitude = f"{given * magnitude_stress_factor(source, magnitude):.3g}" != f"{given:.3g}"
    normal = source.style_of_faulting and nga_west2_normal_faulting.stress_factor(mechanism) != 1.0
    if not (by_magnitude or normal):
        return f"{given:g} bar"
    used = rupture_stress_bars(source, mechanism, magnitude)
    at = f" at Mw {defaults.STRESS_REFERENCE_MAGNITUDE:g}" if by_magnitude else ""
    return (f"{given:g} bar{at}; {used:.3g} bar" + (f" at Mw {magnitude:.2f}" if by_magnitude else "")
            + (" for normal faulting" if normal else ""))


def subfault_stress_bars(rule: str, stress_bars: float, moment_dyn_cm: float, subfault_km: float,
                         weights: np.ndarray, rupture_velocity_fraction: float,
                         corner_frequency_constant: float, taper_ratio: float = 1.0) -> float:
    """The engine's subfault stress (bar) for a scenario stress parameter.

    Parameters
    ----------
    rule:
        "point_source" or "subfault" (module docstring).
    stress_bars:
        The scenario's stress parameter (bar).
    moment_dyn_cm:
        Seismic moment of the rupture (dyn cm).
    subfault_km:
        Subfault size dl (km).
    weights:
        Normalised moment weights of the subfaults (`velmora.engine.grids.moment_weights`).
    rupture_velocity_fraction:
        Nominal rupture velocity over shear velocity, f.
    corner_frequency_constant:
        The engine's corner-frequency constant C.
    taper_ratio:
        `shallow_taper_ratio` of the fault ("point_source" rule only). Default 1.

    Returns
    -------
    float
        Stress (bar) for every subfault.
    """
    if rule == "subfault":
        return float(stress_bars)
    if rule != "point_source":
        raise ValueError(f"source rule must be one of {', '.join(SOURCE_RULES)}; got {rule!r}")
    level = (BRUNE_CONSTANT * math.pi) ** 2 * stress_bars ** (2.0 / 3.0) * moment_dyn_cm ** (1.0 / 3.0)
    per_stress = (BAR_KM3_TO_DYN_CM * subfault_km * (rupture_velocity_fraction * corner_frequency_constant) ** 2
                  * heterogeneity_factor(weights))
    return float(taper_ratio * level / per_stress)


def equivalent_point_source_stress_bars(subfault_stress: float, moment_dyn_cm: float, subfault_km: float,
                                        weights: np.ndarray, rupture_velocity_fraction: float,
                                        corner_frequency_constant: float, taper_ratio: float = 1.0) -> float:
    """The Brune point-source stress (bar) with the same short-period level as a uniform
    subfault stress `subfault_stress` (bar): the inverse of the "point_source" rule."""
    per_stress = (BAR_KM3_TO_DYN_CM * subfault_km * (rupture_velocity_fraction * corner_frequency_constant) ** 2
                  * heterogeneity_factor(weights))
    level = subfault_stress * per_stress / taper_ratio
    return float((level / ((BRUNE_CONSTANT * math.pi) ** 2 * moment_dyn_cm ** (1.0 / 3.0))) ** 1.5)
