"""Records files: one module per format, registered here.

| format | module | suffixes | reads back |
|---|---|---|---|
| hdf5 | `hdf5` | .h5, .hdf5, .hdf | yes, without loss |
| npz | `npz` | .npz (+ .json) | yes, without loss |
| mseed | `obspy` | .mseed, .miniseed (+ NAME.xml StationXML, NAME.quakeml) | with ObsPy |
| sac | `obspy` | a folder of .sac in nm/s² (+ stations.xml, event.quakeml) | with ObsPy |
| asdf | `asdf` | .asdf | yes, without loss (also with pyasdf and ObsPy) |
| at2 | `peer` | a folder of .AT2, one per station and component | `peer.read_at2` |

StationXML (`stationxml`) and QuakeML (`quakeml`) carry the stations and the event.

`save` writes into a hidden staging folder beside the target and renames what the writer made
into place only once it is complete, so a full disk, a crash or Ctrl-C never leaves a partial
file (or folder) under the final name. `load` checks that the file's parts agree (scenario,
fingerprint, sampling, station count, arrays) and turns any decoding error into a ValueError
naming the file.
"""

from __future__ import annotations

import os
import shutil
import tempfile
from collections.abc import Callable
from pathlib import Path
from typing import TYPE_CHECKING, Any

from . import asdf, common, hdf5, npz, obspy, peer

if TYPE_CHECKING:
    from ..records import Records

__all__ = ["FORMATS", "asdf", "format_of", "hdf5", "load", "npz", "obspy", "peer", "save"]

_WRITERS: dict[str, Callable[[Records, Path], Path]] = {
    "hdf5": hdf5.write, "npz": npz.write, "mseed": obspy.write_mseed, "sac": obspy.write_sac, "asdf": asdf.write,
    "at2": peer.write}
_READERS: dict[str, Callable[[Path], dict[str, Any]]] = {"hdf5": hdf5.read, "npz": npz.read, "asdf": asdf.read}
_SUFFIXES = {".h5": "hdf5", ".hdf5": "hdf5", ".hdf": "hdf5", ".npz": "npz", ".json": "npz",
             ".mseed": "mseed", ".miniseed": "mseed", ".sac": "sac", ".asdf": "asdf", ".at2": "at2"}
#: Every format `save` writes.
FORMATS = tuple(_WRITERS)


def format_of(path: Path, format: str | None) -> str:
    """The format named, or the one of the path's suffix."""
    if format is not None:
        if format not in FORMATS:
            raise ValueError(f"unknown format {format!r}; formats are {', '.join(FORMATS)}")
        return format
    try:
        return _SUFFIXES[path.suffix.lower()]
    except KeyError:
        raise ValueError(f"cannot tell the format of {path.name!r} from its suffix; give format= "
                         f"({', '.join(FORMATS)})") from None


def save(records: Records, path: Path, format: str | None = None) -> Path:
    """Write records in a format (default from the suffix), atomically; returns the path written."""
    writer = _WRITERS[format_of(path, format)]
    return write_atomically(Path(path), lambda target: writer(records, target))


def write_atomically(path: Path, write: Callable[[Path], Path]) -> Path:
    """Calls `write(staging / path.name)` in a new hidden folder beside `path`, then renames
    everything it made (a file, a file and its sidecar, a folder) to its final name, replacing
    what was there. On any error, nothing under the final names changes. Returns the final
    path of what `write` returned."""
    parent = path.parent
    staging = Path(tempfile.mkdtemp(prefix=f".{path.name}.partial-", dir=parent))
    try:
        written = write(staging / path.name)
        for entry in sorted(staging.iterdir()):
            _replace(entry, parent / entry.name, staging)
        return parent / Path(written).name
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def _replace(source: Path, target: Path, staging: Path) -> None:
    if not source.is_dir() and not target.is_dir():
        os.replace(source, target)  # atomic for a file
        return
    # A folder cannot replace a non-empty folder in one rename: the old one steps aside first,
    # then goes.
    old = staging / f".old-{target.name}"
    if target.exists() or target.is_symlink():
        os.replace(target, old)
    os.replace(source, target)
    if old.is_dir() and not old.is_symlink():
        shutil.rmtree(old, ignore_errors=True)


def load(path: Path) -> dict[str, Any]:
    """The `Records` fields of a file written by `save` in HDF5, .npz or ASDF form, checked for
    agreement (`common.check`); ValueError naming the file when it cannot be decoded."""
    fmt = format_of(path, None)
    if not path.exists():
        raise FileNotFoundError(f"no such records file: {path}")
    if fmt not in _READERS:
        raise ValueError(f"{path.name}: only hdf5, npz and asdf records can be loaded back; read {fmt} with ObsPy")
    try:
        fields = _READERS[fmt](path)
    except FileNotFoundError:
        raise
    except ValueError as exc:
        raise ValueError(f"{path}: {exc}") from None
    except Exception as exc:  # noqa: BLE001 - a damaged file of any kind: one ValueError
        raise ValueError(f"cannot read {path}: not a readable {fmt} records file "
                         f"({type(exc).__name__}: {exc})") from None
    common.check(fields, str(path))
    return fields
