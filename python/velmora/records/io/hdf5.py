"""Records as HDF5 (h5py), without loss.

Layout: datasets `acceleration_cm_s2` (float32, 3 x station x time), one dataset per station
field (`latitude_deg`, ..., `rx_km`; float64, `seeds` uint64) and `station_ids` (UTF-8
strings); every other item is an attribute of the root group: `dt_s`, `components`,
`origin_time`, `fingerprint`, `velmora_version`, `scenario_toml` (the scenario as TOML),
`units` and `distance_method`, plus `format` = "velmora-records" and `format_version`.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from ..._optional import require
from ...scenario import Scenario
from ..fields import STATION_FIELDS
from . import common

if TYPE_CHECKING:
    from ..records import Records


def write(records: Records, path: Path) -> Path:
    """Write records to an HDF5 file; returns the path written."""
    h5py = require("h5py", "saving records as HDF5")
    with h5py.File(path, "w") as f:
        f.create_dataset("acceleration_cm_s2", data=records.acceleration_cm_s2)
        for name in STATION_FIELDS:
            f.create_dataset(name, data=getattr(records, name))
        f.create_dataset("station_ids", data=list(records.station_ids), dtype=h5py.string_dtype())
        for key, value in common.attributes(records).items():
            f.attrs[key] = value
        f.attrs["scenario_toml"] = records.scenario.to_toml()
    return path


def read(path: Path) -> dict[str, Any]:
    """The `Records` fields held by an HDF5 records file."""
    h5py = require("h5py", "reading HDF5 records")
    with h5py.File(path, "r") as f:
        attrs = {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in f.attrs.items()}
        arrays = {name: f[name][()] for name in ("acceleration_cm_s2", *STATION_FIELDS)}
        ids = [s.decode() if isinstance(s, bytes) else str(s) for s in f["station_ids"][()]]
    return common.fields(arrays, ids, attrs, Scenario.from_toml(str(attrs["scenario_toml"])), STATION_FIELDS)
