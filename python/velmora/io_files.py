"""Saving and loading `Records`: HDF5 (h5py) and NumPy .npz with a JSON sidecar, both without
loss; MiniSEED and SAC through ObsPy (write only).

HDF5 layout: datasets `acceleration_cm_s2` (float32, 3 x station x time), one dataset per
station field (`latitude_deg`, ..., `rx_km`; float64, `seeds` uint64) and `station_ids`
(UTF-8 strings); every other item is an attribute of the root group: `dt_s`, `components`,
`origin_time`, `fingerprint`, `velmora_version`, `scenario_toml` (the scenario as TOML),
`units` and `distance_method`, plus `format` = "velmora-records" and `format_version`.

.npz layout: the same arrays in `NAME.npz` and the attributes in `NAME.json`, the scenario as
a table (`scenario`).
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import numpy as np

from ._optional import require
from .records import STATION_FIELDS, Records
from .scenario import Scenario, from_dict, to_dict

FORMAT = "velmora-records"
FORMAT_VERSION = 1
DISTANCE_METHOD = (
    "local flat frame around the epicentre on WGS-84; Rrup and Rjb to the full rectangles of the "
    "segment grids; Rx from the top edge of the segment nearest in Rjb, positive on the hanging wall"
)
_SUFFIXES = {".h5": "hdf5", ".hdf5": "hdf5", ".hdf": "hdf5", ".npz": "npz", ".json": "npz",
             ".mseed": "mseed", ".miniseed": "mseed", ".sac": "sac"}
FORMATS = ("hdf5", "npz", "mseed", "sac")


def _format_of(path: Path, format: str | None) -> str:
    if format is not None:
        if format not in FORMATS:
            raise ValueError(f"unknown format {format!r}; formats are {', '.join(FORMATS)}")
        return format
    try:
        return _SUFFIXES[path.suffix.lower()]
    except KeyError:
        raise ValueError(f"cannot tell the format of {path.name!r} from its suffix; give format= "
                         f"({', '.join(FORMATS)})") from None


def _attributes(records: Records) -> dict[str, Any]:
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "dt_s": records.dt_s,
        "components": list(records.components),
        "origin_time": records.origin_time,
        "fingerprint": records.fingerprint,
        "velmora_version": records.velmora_version,
        "units": "cm/s^2",
        "distance_method": DISTANCE_METHOD,
    }


def _build(arrays: dict[str, np.ndarray], ids: list[str], attrs: dict[str, Any], scenario: Scenario) -> Records:
    if attrs.get("format") != FORMAT:
        raise ValueError("not a velmora records file")
    return Records(
        acceleration_cm_s2=arrays["acceleration_cm_s2"],
        dt_s=float(attrs["dt_s"]),
        station_ids=tuple(ids),
        scenario=scenario,
        fingerprint=str(attrs["fingerprint"]),
        velmora_version=str(attrs["velmora_version"]),
        components=tuple(str(c) for c in attrs["components"]),
        **{name: arrays[name] for name in STATION_FIELDS},
    )


def save(records: Records, path: Path, format: str | None = None) -> Path:
    """Write records (see the module docstring); returns the path written."""
    fmt = _format_of(path, format)
    if fmt == "hdf5":
        h5py = require("h5py", "saving records as HDF5")
        with h5py.File(path, "w") as f:
            f.create_dataset("acceleration_cm_s2", data=records.acceleration_cm_s2)
            for name in STATION_FIELDS:
                f.create_dataset(name, data=getattr(records, name))
            f.create_dataset("station_ids", data=list(records.station_ids), dtype=h5py.string_dtype())
            for key, value in _attributes(records).items():
                f.attrs[key] = value
            f.attrs["scenario_toml"] = records.scenario.to_toml()
        return path
    if fmt == "npz":
        path = path.with_suffix(".npz")
        arrays = {name: getattr(records, name) for name in STATION_FIELDS}
        np.savez(path, acceleration_cm_s2=records.acceleration_cm_s2,
                 station_ids=np.array(records.station_ids, dtype=str), **arrays)
        meta = {**_attributes(records), "scenario": to_dict(records.scenario)}
        path.with_suffix(".json").write_text(json.dumps(meta, indent=1, allow_nan=False))
        return path
    from .obspy_io import to_stream

    stream = to_stream(records)
    if fmt == "mseed":
        stream.write(str(path), format="MSEED", encoding="FLOAT32")
        return path
    path.mkdir(parents=True, exist_ok=True)
    for trace in stream:
        trace.write(str(path / f"{trace.id}.sac"), format="SAC")
    return path


def load(path: Path) -> Records:
    """Read records written by `save` in HDF5 or .npz form."""
    fmt = _format_of(path, None)
    if not path.exists():
        raise FileNotFoundError(f"no such records file: {path}")
    if fmt == "hdf5":
        h5py = require("h5py", "reading HDF5 records")
        with h5py.File(path, "r") as f:
            attrs = {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in f.attrs.items()}
            arrays = {name: f[name][()] for name in ("acceleration_cm_s2", *STATION_FIELDS)}
            ids = [s.decode() if isinstance(s, bytes) else str(s) for s in f["station_ids"][()]]
        return _build(arrays, ids, attrs, Scenario.from_toml(str(attrs["scenario_toml"])))
    if fmt == "npz":
        path = path.with_suffix(".npz")
        attrs = json.loads(path.with_suffix(".json").read_text())
        with np.load(path, allow_pickle=False) as data:
            arrays = {k: data[k] for k in data.files}
        return _build(arrays, [str(s) for s in arrays["station_ids"]], attrs, from_dict(attrs["scenario"]))
    raise ValueError(f"{path.name}: only hdf5 and npz records can be loaded back; read {fmt} with ObsPy")
