"""Records files: one module per format, registered here.

| format | module | suffixes | reads back |
|---|---|---|---|
| hdf5 | `hdf5` | .h5, .hdf5, .hdf | yes, without loss |
| npz | `npz` | .npz (+ .json) | yes, without loss |
| mseed | `obspy` | .mseed, .miniseed | with ObsPy |
| sac | `obspy` | a folder of .sac | with ObsPy |

PEER AT2 files (`peer`) are written per station and component.
"""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import TYPE_CHECKING, Any

from . import asdf, hdf5, npz, obspy, peer

if TYPE_CHECKING:
    from ..records import Records

__all__ = ["FORMATS", "format_of", "hdf5", "load", "npz", "obspy", "peer", "save"]

_WRITERS: dict[str, Callable[[Records, Path], Path]] = {
    "hdf5": hdf5.write, "npz": npz.write, "mseed": obspy.write_mseed, "sac": obspy.write_sac, "asdf": asdf.write,
    "at2": peer.write}
_READERS: dict[str, Callable[[Path], dict[str, Any]]] = {"hdf5": hdf5.read, "npz": npz.read}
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
    """Write records in a format (default from the suffix); returns the path written."""
    return _WRITERS[format_of(path, format)](records, path)


def load(path: Path) -> dict[str, Any]:
    """The `Records` fields of a file written by `save` in HDF5 or .npz form."""
    fmt = format_of(path, None)
    if not path.exists():
        raise FileNotFoundError(f"no such records file: {path}")
    if fmt not in _READERS:
        raise ValueError(f"{path.name}: only hdf5 and npz records can be loaded back; read {fmt} with ObsPy")
    return _READERS[fmt](path)
