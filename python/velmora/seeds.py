"""Where every random number of a scenario comes from.

One scenario seed feeds a `numpy.random.SeedSequence`; its children (spawn keys) are
independent streams: the slip field, the station seeds and the rupture-time perturbations.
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
