"""The two-corner source spectrum of a scenario, as the engine takes it.

The engine gives each subfault the displacement spectrum M s / (1 + (f / f_A)^2), whose corner
f_A the source rule makes the Brune corner of the stress parameter (`velmora.engine.source_rule`).
With two corners (`_velmora.Simulator.with_two_corner_source`) it becomes

    M s [(1 - eps) / (1 + (f / f_a)^2) + eps / (1 + (f / f_b)^2)],   f_a = r f_A,

with f_b set by the engine so that (1 - eps) f_a^2 + eps f_b^2 = f_A^2: the moment below f_a and
the stress parameter's acceleration level above f_b stay, and the spectrum sags between them.
eps and the lower corner are those of Atkinson and Silva (2000) for the rupture's magnitude
(`velmora.scaling.atkinson_silva_2000`), and r is that lower corner over the Brune corner of the
package's default stress for the magnitude and mechanism at the hypocentre
(`reference_stress_bars`), at most 1 (where their lower corner lies above the Brune corner the
spectrum keeps one corner). Their upper corner is not used: the stress parameter sets the
high-frequency level, as with one corner.

r does not depend on the rupture's own stress parameter: a rupture with another stress (a
user's, or a realisation's draw, `velmora.realisations`) has f_A, and with it both corners,
moved by (stress / default)^(1/3), as Brune's corner moves. With their lower corner fixed in
hertz instead, the spectrum between the corners, M s [(1 - eps) (f_a / f)^2 + eps], would not
move with the stress at all, and the rupture realisations' between-event scatter at 1-3 s
fell to half the models' (tau 0.17-0.21 against 0.36-0.37 at 2-3 s for a Mw 7.0 rupture).
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..model.settings import SourceSettings
from ..scaling import atkinson_silva_2000, brune_1970
from ..scaling.mechanism import Mechanism
from .source_rule import rupture_stress_bars

if TYPE_CHECKING:
    from ..scenario import Scenario

__all__ = ["reference_stress_bars", "two_corner_shape"]


def two_corner_shape(scenario: Scenario) -> tuple[float, float] | None:
    """(eps, r) of the scenario's two-corner spectrum for `with_two_corner_source`, or None when
    its `source.source_spectrum` is "single_corner"."""
    source = scenario.source
    if source.source_spectrum != "two_corner":
        return None
    grids = scenario.grids
    magnitude = grids.moment_magnitude
    depth_km = scenario.fault.hypocentre_location()[2]
    brune_hz = brune_1970.corner_frequency_hz(grids.moment_dyn_cm,
                                              reference_stress_bars(source, scenario.fault.mechanism, magnitude),
                                              float(scenario.velocity.vs_at(depth_km)))
    ratio = min(atkinson_silva_2000.lower_corner_hz(magnitude) / brune_hz, 1.0)
    return atkinson_silva_2000.upper_weight(magnitude), ratio


def reference_stress_bars(source: SourceSettings, mechanism: Mechanism, magnitude: float) -> float:
    """The stress (bar) at which the lower corner is Atkinson and Silva's: the package's default
    stress parameter for this magnitude and mechanism (`rupture_stress_bars` of the default
    settings, with `source`'s style-of-faulting choice)."""
    default = SourceSettings(style_of_faulting=source.style_of_faulting)
    return rupture_stress_bars(default, mechanism, magnitude)
