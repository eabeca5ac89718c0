"""The two-corner source spectrum of a scenario, as the engine takes it.

The engine gives each subfault the displacement spectrum M s / (1 + (f / f_A)^2), whose corner
f_A the source rule makes the Brune corner of the stress parameter (`velmora.engine.source_rule`).
With two corners (`_velmora.Simulator.with_two_corner_source`) it becomes

    M s [(1 - eps) / (1 + (f / f_a)^2) + eps / (1 + (f / f_b)^2)],   f_a = r f_A,

with f_b set by the engine so that (1 - eps) f_a^2 + eps f_b^2 = f_A^2: the moment below f_a and
the stress parameter's acceleration level above f_b stay, and the spectrum sags between them.
eps and the lower corner are those of Atkinson and Silva (2000) for the rupture's magnitude
(`velmora.scaling.atkinson_silva_2000`), and r is that lower corner over the Brune corner of the
stress parameter at the hypocentre, at most 1 (where their lower corner lies above the Brune
corner the spectrum keeps one corner). Their upper corner is not used: the stress parameter
sets the high-frequency level, as with one corner.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..scaling import atkinson_silva_2000, brune_1970
from .grids import level_taper_ratio, moment_weights
from .source_rule import equivalent_point_source_stress_bars, rupture_stress_bars

if TYPE_CHECKING:
    from ..scenario import Scenario

__all__ = ["two_corner_shape"]


def two_corner_shape(scenario: Scenario) -> tuple[float, float] | None:
    """(eps, r) of the scenario's two-corner spectrum for `with_two_corner_source`, or None when
    its `source.source_spectrum` is "single_corner"."""
    source = scenario.source
    if source.source_spectrum != "two_corner":
        return None
    grids = scenario.grids
    magnitude = grids.moment_magnitude
    stress = rupture_stress_bars(source, scenario.fault.mechanism, magnitude)
    if source.source_rule == "subfault":
        weights = moment_weights(scenario.fault, scenario.velocity, list(grids.slip_cm))
        stress = equivalent_point_source_stress_bars(
            float(grids.stress_drop_bars[0].flat[0]), grids.moment_dyn_cm, scenario.fault.subfault_km, weights,
            source.rupture_velocity_fraction, source.corner_frequency_constant,
            taper_ratio=level_taper_ratio(scenario.fault, source, weights))
    depth_km = scenario.fault.hypocentre_location()[2]
    brune_hz = brune_1970.corner_frequency_hz(grids.moment_dyn_cm, stress,
                                              float(scenario.velocity.vs_at(depth_km)))
    ratio = min(atkinson_silva_2000.lower_corner_hz(magnitude) / brune_hz, 1.0)
    return atkinson_silva_2000.upper_weight(magnitude), ratio
