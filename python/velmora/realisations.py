"""Many ruptures of one scenario: `velmora.realisations` draws K rupture realisations, each a
`Scenario` reproducible from the scenario seed and its index, and simulates every one.

What varies between realisations (`RealisationSettings`): the seed (and with it the random slip
field, the rupture-time perturbations, the engine's station noise and the stations' random
site and path factors), the hypocentre (uniform over the fault less a margin at the edges,
the segment chosen in proportion to its length), the rupture velocity (lognormal around the
scenario's fraction) and the stress parameter (lognormal around the scenario's). Records of
realisation k are the same whatever K and whatever else runs.
"""

from __future__ import annotations

import dataclasses
import math
from dataclasses import dataclass

import numpy as np

from . import defaults
from .model.fault import Hypocentre
from .model.settings import _number
from .model.stations import Stations
from .records import Records
from .run import simulate
from .scenario import Scenario
from .seeds import realisation_seed, realisation_stream

#: Largest rupture velocity a draw may reach, as a fraction of the shear velocity: ruptures
#: stay below the shear velocity here (the engine has no supershear model).
MAX_RUPTURE_VELOCITY_FRACTION = 0.95


@dataclass(frozen=True)
class RealisationSettings:
    """What varies between the rupture realisations of a scenario.

    Parameters
    ----------
    hypocentre:
        Draw the hypocentre. Default True.
    rupture_velocity:
        Draw the rupture velocity fraction. Default True.
    hypocentre_margin:
        Fraction of the length and of the width at each edge where no hypocentre is drawn.
        Default 0.1.
    rupture_velocity_sigma_ln:
        Standard deviation of ln(rupture velocity fraction). Default 0.1.
    stress:
        Draw the stress parameter. Default True.
    stress_sigma_ln:
        Standard deviation of ln(stress parameter). Default 0.5
        (`velmora.defaults.REALISATION_STRESS_SIGMA_LN`).

    The seed always varies: each realisation has its own random slip field (for a random slip
    distribution), rupture-time perturbations and station noise.
    """

    hypocentre: bool = True
    rupture_velocity: bool = True
    hypocentre_margin: float = defaults.REALISATION_HYPOCENTRE_MARGIN
    rupture_velocity_sigma_ln: float = defaults.REALISATION_RUPTURE_VELOCITY_SIGMA_LN
    stress: bool = True
    stress_sigma_ln: float = defaults.REALISATION_STRESS_SIGMA_LN

    def __post_init__(self) -> None:
        margin = _number("realisation", "hypocentre_margin", self.hypocentre_margin, non_negative=True)
        if margin >= 0.5:
            raise ValueError(f"realisation hypocentre_margin must be below 0.5; got {margin}")
        object.__setattr__(self, "hypocentre_margin", margin)
        object.__setattr__(self, "rupture_velocity_sigma_ln", _number(
            "realisation", "rupture_velocity_sigma_ln", self.rupture_velocity_sigma_ln, non_negative=True))
        object.__setattr__(self, "stress_sigma_ln", _number(
            "realisation", "stress_sigma_ln", self.stress_sigma_ln, non_negative=True))


def realisation(scenario: Scenario, index: int, vary: RealisationSettings | None = None) -> Scenario:
    """Rupture realisation `index` (0, 1, ...) of `scenario`: the same scenario with the seed
    `velmora.seeds.realisation_seed(scenario.seed, index)` and, as `vary` says, a drawn
    hypocentre, rupture velocity and stress parameter (from `velmora.seeds.realisation_stream`)."""
    if not isinstance(index, (int, np.integer)) or isinstance(index, bool) or index < 0:
        raise ValueError(f"realisation index must be a non-negative integer; got {index!r}")
    vary = RealisationSettings() if vary is None else vary
    rng = realisation_stream(scenario.seed, int(index))
    fault, source = scenario.fault, scenario.source
    # Both draws are always made, so switching one off leaves the other's values unchanged.
    u_segment, u_along, u_down = rng.random(3)
    z_velocity = rng.standard_normal()
    z_stress = rng.standard_normal()
    if vary.hypocentre:
        lengths = np.array([seg.counts(fault.subfault_km)[0] for seg in fault.segments], float) * fault.subfault_km
        segment = int(np.searchsorted(np.cumsum(lengths) / lengths.sum(), u_segment, side="right"))
        segment = min(segment, len(lengths) - 1)
        seg = fault.segments[segment]
        width_km = seg.counts(fault.subfault_km)[1] * fault.subfault_km
        m = vary.hypocentre_margin
        along = (m + (1 - 2 * m) * u_along - 0.5) * lengths[segment]
        down = (m + (1 - 2 * m) * u_down) * width_km
        fault = dataclasses.replace(fault, hypocentre=Hypocentre(segment, float(along), float(down)))
    if vary.rupture_velocity:
        fraction = source.rupture_velocity_fraction * math.exp(vary.rupture_velocity_sigma_ln * z_velocity)
        source = dataclasses.replace(source, rupture_velocity_fraction=min(fraction, MAX_RUPTURE_VELOCITY_FRACTION))
    if vary.stress:
        source = dataclasses.replace(
            source, stress_parameter_bars=source.stress_parameter_bars * math.exp(vary.stress_sigma_ln * z_stress))
    name = f"{scenario.name} realisation {index}".strip()
    return dataclasses.replace(scenario, fault=fault, source=source, seed=realisation_seed(scenario.seed, int(index)),
                               name=name)


def realisations(scenario: Scenario, stations: Stations, k: int, *, vary: RealisationSettings | None = None,
                 first: int = 0, threads: int | None = None, progress: bool | None = None) -> list[Records]:
    """The records of K rupture realisations of `scenario` at `stations`.

    Parameters
    ----------
    scenario:
        The earthquake; realisation i is `realisation(scenario, i, vary)`.
    stations:
        The stations. Without seeds of their own they take them from each realisation's seed,
        so the station noise and random site factors differ between realisations; with seeds
        they keep them in every realisation.
    k:
        Number of realisations.
    vary:
        What varies (`RealisationSettings`). Default: hypocentre and rupture velocity as well
        as the seed.
    first:
        Index of the first realisation (to continue a set). Default 0.
    threads, progress:
        As in `velmora.simulate`.

    Returns
    -------
    list of Records
        One per realisation, in order; each carries its realisation's scenario. For between-
        and within-event standard deviations against the models::

            comparisons = [velmora.compare.compare_records(r) for r in records]
            velmora.compare.variance_components(comparisons)
    """
    if not isinstance(k, (int, np.integer)) or isinstance(k, bool) or k < 1:
        raise ValueError(f"k must be a positive number of realisations; got {k!r}")
    return [simulate(realisation(scenario, first + i, vary), stations, threads=threads, progress=progress)
            for i in range(int(k))]
