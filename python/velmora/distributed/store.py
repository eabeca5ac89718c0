"""The Zarr store of a distributed run: layout, creation, per-chunk commits and reading back.

Layout (a Zarr v3 group; stations along one axis, one chunk of that axis per task):

    acceleration_cm_s2     float32 (3, n_station, n_time), chunks (3, chunk_stations, n_time)
    station_ids, latitude_deg, longitude_deg, seeds, kappa_s, q_frequency_exponent
                           (n_station,), written by the client when the store is created
    epicentral_km, hypocentral_km, rrup_km, rjb_km, rx_km
                           (n_station,), chunks (chunk_stations,), written by each chunk's task
    committed              uint8 (n_chunk,), one Zarr chunk per task chunk: 1 once that chunk's
                           data are all written
    measures/c<index>      one group per chunk, one array per column of its measures table

The group's attributes hold the run's identity (scenario fingerprint and TOML text, a digest of
the station inputs, record length and sampling, chunking, what is kept, velmora version). A
task writes only whole chunks of its own stations, so workers never write the same Zarr chunk
and need no lock; it sets its `committed` entry last, so a chunk whose task died part-way is
simply computed again on the next run.
"""

from __future__ import annotations

import hashlib
import os
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, cast

import numpy as np
import pandas as pd
import zarr
from zarr.codecs import BloscCodec

STORE_FORMAT = 1
"""Version of the layout above, kept in the group's attributes."""

ACCELERATION = "acceleration_cm_s2"
COMMITTED = "committed"
MEASURES = "measures"
STATION_INPUTS = ("latitude_deg", "longitude_deg", "seeds", "kappa_s", "q_frequency_exponent")
"""Per-station inputs, written once by the client (station_ids beside them)."""
DISTANCES = ("epicentral_km", "hypocentral_km", "rrup_km", "rjb_km", "rx_km")
"""Per-station distances, written by the task of each chunk."""

# Blosc LZ4 with byte shuffle: the records shrink to about 0.7 of their size for about 0.2 ms
# of a worker's time per 80 s station (measured), against about 75 ms to compute it.
_WAVEFORM_CODEC = BloscCodec(cname="lz4", clevel=5, shuffle="shuffle")


def stations_digest(station_ids: np.ndarray, inputs: Mapping[str, np.ndarray]) -> str:
    """SHA-256 (hex) of the station ids and inputs: a rerun must bring the very same stations."""
    h = hashlib.sha256()
    for name, array in (("station_ids", station_ids), *sorted(inputs.items())):
        a = np.ascontiguousarray(array)
        h.update(f"{name}:{a.dtype.str}:{a.shape}".encode())
        h.update(a.tobytes())
    return h.hexdigest()


@dataclass(frozen=True)
class StoreIdentity:
    """What a store was written for; a rerun into it must match it exactly."""

    fingerprint: str
    stations_digest: str
    n_station: int
    n_time: int
    dt_s: float
    chunk_stations: int
    waveforms: bool
    measures: str | None  # name of the measures function, None when measures are not kept

    @property
    def n_chunk(self) -> int:
        return -(-self.n_station // self.chunk_stations)

    def chunk_bounds(self, index: int) -> tuple[int, int]:
        start = index * self.chunk_stations
        return start, min(start + self.chunk_stations, self.n_station)


def _identity_attrs(identity: StoreIdentity) -> dict[str, Any]:
    return {
        "fingerprint": identity.fingerprint,
        "stations_digest": identity.stations_digest,
        "n_station": identity.n_station,
        "n_time": identity.n_time,
        "dt_s": identity.dt_s,
        "chunk_stations": identity.chunk_stations,
        "waveforms": identity.waveforms,
        "measures": identity.measures,
    }


def read_identity(group: zarr.Group) -> StoreIdentity:
    attrs: dict[str, Any] = group.attrs.asdict()
    return StoreIdentity(**{k: attrs[k] for k in _identity_attrs_keys()})


def _array(group: zarr.Group, name: str) -> zarr.Array[Any]:
    """The array `name` of `group` (zarr types a member as array or group)."""
    return cast("zarr.Array[Any]", group[name])


def _group(group: zarr.Group, name: str) -> zarr.Group:
    """The subgroup `name` of `group`."""
    return cast(zarr.Group, group[name])


def _identity_attrs_keys() -> tuple[str, ...]:
    return tuple(StoreIdentity.__dataclass_fields__)


def is_store(path: str | os.PathLike[str]) -> bool:
    """True if `path` holds a store of a distributed run."""
    try:
        group = zarr.open_group(os.fspath(path), mode="r")
    except (FileNotFoundError, zarr.errors.GroupNotFoundError, ValueError):
        return False
    return group.attrs.get("velmora_store") is not None


def open_or_create(
    path: str | os.PathLike[str],
    identity: StoreIdentity,
    *,
    station_ids: np.ndarray,
    inputs: Mapping[str, np.ndarray],
    attrs: Mapping[str, Any],
) -> zarr.Group:
    """Opens the store at `path` for `identity`, creating it (with the station inputs) if absent.

    Raises ValueError, before anything is written, when `path` holds something else: a store
    of another scenario, station set, chunking or content, or a folder that is not a store.
    """
    path = os.fspath(path)
    if os.path.exists(path):
        if not is_store(path):
            if os.path.isdir(path) and not os.listdir(path):
                os.rmdir(path)
            else:
                raise ValueError(
                    f"{path!r} exists and is not a velmora run store; give a new path or remove it"
                )
        else:
            group = zarr.open_group(path, mode="r+")
            found = read_identity(group)
            if found != identity:
                diffs = ", ".join(
                    f"{k}: store {getattr(found, k)!r}, this run {getattr(identity, k)!r}"
                    for k in _identity_attrs_keys()
                    if getattr(found, k) != getattr(identity, k)
                )
                raise ValueError(
                    f"the store {path!r} was written for another run ({diffs}); "
                    "rerun with the store's scenario, stations and options, or give a new path"
                )
            return group

    group = zarr.open_group(path, mode="w-")
    n, k = identity.n_station, identity.chunk_stations
    if identity.waveforms:
        group.create_array(
            ACCELERATION,
            shape=(3, n, identity.n_time),
            chunks=(3, k, identity.n_time),
            dtype="float32",
            compressors=_WAVEFORM_CODEC,
            fill_value=np.float32(np.nan),
        )
    ids = np.asarray(station_ids).astype(str)
    group.create_array("station_ids", data=ids, chunks=(min(n, 1 << 16),))
    for name, array in inputs.items():
        group.create_array(name, data=np.ascontiguousarray(array), chunks=(min(n, 1 << 16),))
    for name in DISTANCES:
        group.create_array(name, shape=(n,), chunks=(k,), dtype="float64", fill_value=np.nan)
    group.create_array(COMMITTED, shape=(identity.n_chunk,), chunks=(1,), dtype="uint8",
                       fill_value=0)
    if identity.measures is not None:
        group.create_group(MEASURES)
    # Identity last: a store whose creation was interrupted is not taken for a valid one.
    group.attrs.update({**attrs, **_identity_attrs(identity), "velmora_store": STORE_FORMAT})
    return group


def committed_mask(group: zarr.Group) -> np.ndarray:
    """Boolean array over chunks: True where the chunk is complete."""
    mask: np.ndarray = np.asarray(_array(group, COMMITTED)[:]) == 1
    return mask


def is_committed(group: zarr.Group, index: int) -> bool:
    return int(_array(group, COMMITTED)[index]) == 1  # type: ignore[arg-type]


def write_chunk(
    group: zarr.Group,
    identity: StoreIdentity,
    index: int,
    *,
    acceleration_cm_s2: np.ndarray | None,
    distances: Mapping[str, np.ndarray],
    measures: pd.DataFrame | None,
) -> None:
    """Writes chunk `index` (its whole Zarr chunks) and then marks it committed."""
    start, stop = identity.chunk_bounds(index)
    if identity.waveforms:
        _array(group, ACCELERATION)[:, start:stop, :] = cast(np.ndarray, acceleration_cm_s2)
    for name in DISTANCES:
        _array(group, name)[start:stop] = np.asarray(distances[name], np.float64)
    if identity.measures is not None:
        _write_table(_group(group, MEASURES), f"c{index:07d}", cast(pd.DataFrame, measures))
    _array(group, COMMITTED)[index] = 1


def _write_table(parent: zarr.Group, name: str, table: pd.DataFrame) -> None:
    # One array per column, the index as leading columns; pandas dtypes back from their names.
    flat = table.reset_index()
    sub = parent.create_group(name, overwrite=True)
    columns = []
    for i, column in enumerate(flat.columns):
        values = flat[column].to_numpy()
        if values.dtype == object:
            values = values.astype(str)
        sub.create_array(f"{i}", data=values)
        columns.append(str(column))
    sub.attrs.update({
        "columns": columns,
        "index": [str(n) if n is not None else None for n in table.index.names],
    })


def _read_table(sub: zarr.Group) -> pd.DataFrame:
    columns: list[str] = cast(list[str], sub.attrs["columns"])
    index: list[str | None] = cast(list[str | None], sub.attrs["index"])
    frame = pd.DataFrame({c: np.asarray(_array(sub, f"{i}")[:]) for i, c in enumerate(columns)})
    keys = [n if n is not None else ("index" if len(index) == 1 else f"level_{i}")
            for i, n in enumerate(index)]
    frame = frame.set_index(keys)
    frame.index.names = index
    return frame


def read_chunk_measures(group: zarr.Group, index: int) -> pd.DataFrame:
    return _read_table(_group(_group(group, MEASURES), f"c{index:07d}"))


def read_measures(group: zarr.Group) -> pd.DataFrame:
    """The measures of every committed chunk, in station order."""
    done = np.flatnonzero(committed_mask(group))
    return pd.concat([read_chunk_measures(group, int(i)) for i in done])


