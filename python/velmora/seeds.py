"""Where every random number of a scenario comes from.

One scenario seed feeds a `numpy.random.SeedSequence`; its children (spawn keys) are
independent streams: the slip field, the station seeds, the rupture-time perturbations and the
seeds of rupture realisations. A station's seed feeds its own streams: the random site and path
factors on its Fourier amplitudes.
A station's seed depends only on the scenario seed and the station's index, so its record is
the same bytes whatever the batch, thread or machine that runs it.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

#: Spawn key of the random slip field.
SLIP_STREAM = 0
#: Spawn key of the station seeds.
STATION_STREAM = 1
#: Spawn key of the rupture-time perturbations.
RUPTURE_TIME_STREAM = 2
#: Spawn key of the seeds of a scenario's rupture realisations (`realisation_seed`).
REALISATION_STREAM = 3

#: Spawn keys under a station's own seed (not the scenario seed): its site-to-site and its path
#: perturbation of the Fourier amplitudes.
SITE_TERM_STREAM = 0
PATH_TERM_STREAM = 1


def stream(seed: int, key: int) -> np.random.Generator:
    """The generator of one stream (`SLIP_STREAM`, ...) of a scenario seed."""
    return np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(key,)))


def station_seeds(seed: int, indices: npt.ArrayLike) -> np.ndarray:
    """The uint64 seed of each station index under one scenario seed: the first 64-bit word of
    `SeedSequence(seed, spawn_key=(STATION_STREAM, index))`. A station's seed depends only on
    the scenario seed and its index in the full station set, never on the batch it runs in."""
    idx = np.asarray(indices, dtype=np.int64).ravel()
    out = np.empty(len(idx), np.uint64)
    for k, i in enumerate(idx):
        out[k] = np.random.SeedSequence(seed, spawn_key=(STATION_STREAM, int(i))).generate_state(1, np.uint64)[0]
    return out


def station_stream(station_seed: int, key: int) -> np.random.Generator:
    """The generator of one stream (`SITE_TERM_STREAM`, `PATH_TERM_STREAM`) under a station's
    uint64 seed: `SeedSequence(station_seed, spawn_key=(key,))`."""
    return np.random.default_rng(np.random.SeedSequence(int(station_seed), spawn_key=(key,)))


def realisation_seed(seed: int, index: int) -> int:
    """The scenario seed of rupture realisation `index` of a scenario seed: the first 64-bit
    word of `SeedSequence(seed, spawn_key=(REALISATION_STREAM, index, 0))` halved, so that it
    stays below 2^63 (a TOML integer)."""
    word = np.random.SeedSequence(seed, spawn_key=(REALISATION_STREAM, int(index), 0)).generate_state(1, np.uint64)[0]
    return int(word) >> 1


def realisation_stream(seed: int, index: int) -> np.random.Generator:
    """The generator of the draws (hypocentre, rupture velocity) of rupture realisation `index`:
    `SeedSequence(seed, spawn_key=(REALISATION_STREAM, index, 1))`, apart from its seed."""
    return np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(REALISATION_STREAM, int(index), 1)))
