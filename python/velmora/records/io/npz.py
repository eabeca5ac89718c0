"""Records as NumPy .npz with a JSON sidecar, without loss.

Layout: the arrays of the HDF5 form in `NAME.npz` and the attributes in `NAME.json`, the
scenario as a table (`scenario`). The .npz also holds the fingerprint (`fingerprint`, a
string), so a .json of another run beside it is refused on load.
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from ..._files import MAX_TEXT_BYTES, read_bounded
from ...scenario import from_dict, to_dict
from ..fields import STATION_FIELDS
from . import common

if TYPE_CHECKING:
    from ..records import Records


def write(records: Records, path: Path) -> Path:
    """Write `NAME.npz` and `NAME.json`; returns the .npz path."""
    path = path.with_suffix(".npz")
    arrays = {name: getattr(records, name) for name in STATION_FIELDS}
    np.savez(path, acceleration_cm_s2=records.acceleration_cm_s2,
             station_ids=np.array(records.station_ids, dtype=str),
             fingerprint=np.array(records.fingerprint), **arrays)
    meta = {**common.attributes(records), "scenario": to_dict(records.scenario)}
    path.with_suffix(".json").write_text(json.dumps(meta, indent=1, allow_nan=False))
    return path


def read(path: Path) -> dict[str, Any]:
    """The `Records` fields held by a .npz records file and its .json sidecar."""
    path = path.with_suffix(".npz")
    sidecar = path.with_suffix(".json")
    attrs = json.loads(read_bounded(sidecar, MAX_TEXT_BYTES, "records metadata"))
    with np.load(path, allow_pickle=False) as data:
        arrays = {k: data[k] for k in data.files}
    held = arrays.pop("fingerprint", None)
    if held is not None and str(held) != attrs.get("fingerprint"):
        raise ValueError(f"{sidecar.name} is of another run than {path.name} (fingerprints "
                         f"{str(attrs.get('fingerprint'))[:16]} and {str(held)[:16]}); save the records again")
    return common.fields(arrays, [str(s) for s in arrays["station_ids"]], attrs, from_dict(attrs["scenario"]),
                         STATION_FIELDS)
