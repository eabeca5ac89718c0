"""The run store: the Zarr store that `velmora.simulate(..., store=)`, `velmora run` and
`velmora.distributed.run` write stations into as they finish; layout, creation, per-chunk
commits with checksums, verification and reading back.

Layout (a Zarr v3 group; stations along one axis, one chunk of that axis per task):

    acceleration_cm_s2     float32 (3, n_station, n_time), chunks (3, chunk_stations, n_time)
    station_ids, latitude_deg, longitude_deg, seeds, kappa_s, q_frequency_exponent
                           (n_station,), written by the client when the store is created
    epicentral_km, hypocentral_km, rrup_km, rjb_km, rx_km
                           (n_station,), chunks (chunk_stations,), written by each chunk's task
    manifest               str (n_chunk,), one Zarr chunk per task chunk: JSON {key: [size in
                           bytes, SHA-256 hex]} of every stored object the chunk's task wrote
    committed              uint8 (n_chunk,), one Zarr chunk per task chunk: 1 once that chunk's
                           data and manifest are all written
    measures/c<index>      one group per chunk, one array per column of its measures table

The group's attributes hold the run's identity (scenario fingerprint and TOML text, a digest of
the station inputs, record length and sampling, chunking, what is kept, velmora version). A
task writes only whole chunks of its own stations, so workers never write the same Zarr chunk
and need no lock; it sets its `committed` entry last, so a chunk whose task died part-way is
simply computed again on the next run. A committed chunk damaged afterwards (a file truncated,
deleted or changed) no longer matches its manifest: a resume computes it again and
`open_records` refuses it, naming it, before any of its bytes reach the decompressor.
"""

from __future__ import annotations

import hashlib
import json
import os
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, cast

import numpy as np

from .._optional import missing
from ..scenario import Scenario
from .fields import COMPONENTS
from .records import Records

try:
    import zarr
    from zarr.codecs import BloscCodec
    from zarr.core.buffer import default_buffer_prototype
    from zarr.core.sync import sync
except ImportError as exc:
    raise missing(exc.name or "zarr", "a run store", "store") from exc

if TYPE_CHECKING:
    import pandas as pd

STORE_FORMAT = 2
"""Version of the layout above, kept in the group's attributes (2: chunk manifests)."""

ACCELERATION = "acceleration_cm_s2"
COMMITTED = "committed"
MANIFEST = "manifest"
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
    found = attrs.get("velmora_store")
    if found != STORE_FORMAT:
        raise ValueError(f"the run store {_where(group)!r} has layout {found!r}, this velmora reads "
                         f"layout {STORE_FORMAT} (chunks with checksums); give a new store path")
    return StoreIdentity(**{k: attrs[k] for k in _identity_attrs_keys()})


def _array(group: zarr.Group, name: str) -> zarr.Array[Any]:
    """The array `name` of `group` (zarr types a member as array or group)."""
    return cast("zarr.Array[Any]", group[name])


def _group(group: zarr.Group, name: str) -> zarr.Group:
    """The subgroup `name` of `group`."""
    return cast(zarr.Group, group[name])


def _identity_attrs_keys() -> tuple[str, ...]:
    return tuple(StoreIdentity.__dataclass_fields__)


class StoreDamaged(ValueError):
    """A committed chunk of a run store no longer holds what was committed: `chunk` (None for
    the station table written at creation) and `reason`."""

    def __init__(self, store: str, chunk: int | None, reason: str) -> None:
        where = "the station table" if chunk is None else f"chunk {chunk}"
        super().__init__(f"{where} of the run store {store!r} is damaged ({reason}); rerun the "
                         "run that made it into the same store to compute it again")
        self.store, self.chunk, self.reason = store, chunk, reason


def _where(group: zarr.Group) -> str:
    root = getattr(group.store_path.store, "root", None)
    return os.fspath(root) if root is not None else str(group.store_path)


def is_store(path: str | os.PathLike[str]) -> bool:
    """True if `path` holds a velmora run store (of any layout version)."""
    try:
        group = zarr.open_group(os.fspath(path), mode="r")
    except (FileNotFoundError, NotADirectoryError, zarr.errors.GroupNotFoundError, ValueError):
        return False
    except Exception:  # noqa: BLE001 - damaged metadata: not a store this can open
        return False
    return group.attrs.get("velmora_store") is not None


# -- checksums ------------------------------------------------------------------------------------

_ABSENT = -1
"""Size recorded for an object Zarr did not write (a chunk equal to the fill value)."""


def _raw(group: zarr.Group, key: str) -> bytes | None:
    """The stored bytes of `key` (relative to the store root), or None when absent."""
    buffer = sync(group.store_path.store.get(key, prototype=default_buffer_prototype()))
    return None if buffer is None else buffer.to_bytes()


def _chunk_key(array: zarr.Array[Any], coords: tuple[int, ...]) -> str:
    prefix = array.store_path.path
    key: str = array.metadata.encode_chunk_key(coords)
    return f"{prefix}/{key}" if prefix else key


def _keys_under(group: zarr.Group, prefix: str) -> list[str]:
    store = group.store_path.store
    base = group.store_path.path
    full = f"{base}/{prefix}" if base else prefix

    async def listing() -> list[str]:
        return [k async for k in store.list_prefix(full)]

    return sorted(sync(listing()))


def _manifest(group: zarr.Group, keys: Iterable[str]) -> dict[str, list[Any]]:
    """{key: [size in bytes, SHA-256 hex]} of the stored objects `keys` as they are now."""
    out: dict[str, list[Any]] = {}
    for key in keys:
        data = _raw(group, key)
        out[key] = [_ABSENT, ""] if data is None else [len(data), hashlib.sha256(data).hexdigest()]
    return out


def _check(group: zarr.Group, manifest: Mapping[str, Any]) -> str | None:
    """Why the stored objects differ from `manifest`, or None when they all match it."""
    for key, (size, digest) in manifest.items():
        data = _raw(group, key)
        if data is None:
            if size != _ABSENT:
                return f"{key} is missing"
            continue
        if size == _ABSENT:
            return f"{key} was written after the commit"
        if len(data) != size:
            return f"{key} holds {len(data)} bytes, {size} when committed"
        if hashlib.sha256(data).hexdigest() != digest:
            return f"{key} has changed since it was committed (SHA-256 differs)"
    return None


# -- creation -------------------------------------------------------------------------------------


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
    of another scenario, station set, chunking or content, a store of an older layout, or a
    folder that is not a store.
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
    # The commit flags and manifests are stored uncompressed: nothing a damaged file holds
    # can reach a decompressor before it is checked against them.
    group.create_array(COMMITTED, shape=(identity.n_chunk,), chunks=(1,), dtype="uint8",
                       fill_value=0, compressors=None)
    group.create_array(MANIFEST, shape=(identity.n_chunk,), chunks=(1,), dtype=str,
                       fill_value="", compressors=None)
    if identity.measures is not None:
        group.create_group(MEASURES)
    table = _manifest(group, [key for name in ("station_ids", *inputs)
                              for key in _keys_under(group, f"{name}/")])
    # Identity last: a store whose creation was interrupted is not taken for a valid one.
    group.attrs.update({**attrs, **_identity_attrs(identity), "station_manifest": table,
                        "velmora_store": STORE_FORMAT})
    return group


# -- commits --------------------------------------------------------------------------------------


def committed_mask(group: zarr.Group) -> np.ndarray:
    """Boolean array over chunks: True where the chunk is committed (not yet verified)."""
    try:
        flags = np.asarray(_array(group, COMMITTED)[:])
    except Exception as exc:  # noqa: BLE001 - a damaged flag file must not end the process
        raise StoreDamaged(_where(group), None, f"the commit flags cannot be read: {exc}") from None
    mask: np.ndarray = flags == 1
    return mask


def is_committed(group: zarr.Group, index: int) -> bool:
    try:
        return int(_array(group, COMMITTED)[index]) == 1  # type: ignore[arg-type]
    except Exception:  # noqa: BLE001 - an unreadable flag: not committed, compute again
        return False


def verify_chunk(group: zarr.Group, index: int) -> str | None:
    """Why committed chunk `index` differs from what was committed, or None when it is intact
    (every object it wrote has the size and SHA-256 recorded with the commit)."""
    try:
        text = str(_array(group, MANIFEST)[index])
    except Exception as exc:  # noqa: BLE001 - a damaged manifest: the chunk cannot be trusted
        return f"its manifest cannot be read: {exc}"
    if not text:
        return "it has no manifest"
    try:
        manifest = json.loads(text)
    except ValueError:
        return "its manifest is not valid JSON"
    return _check(group, manifest)


def verified_mask(group: zarr.Group) -> tuple[np.ndarray, dict[int, str]]:
    """(committed and intact per chunk, {chunk: why damaged} for committed chunks that are not)."""
    mask = committed_mask(group)
    damaged = {}
    for index in np.flatnonzero(mask):
        reason = verify_chunk(group, int(index))
        if reason is not None:
            damaged[int(index)] = reason
            mask[index] = False
    return mask, damaged


def uncommit(group: zarr.Group, index: int) -> None:
    """Marks chunk `index` as not committed (it will be computed again)."""
    _array(group, COMMITTED)[index] = 0


def write_chunk(
    group: zarr.Group,
    identity: StoreIdentity,
    index: int,
    *,
    acceleration_cm_s2: np.ndarray | None,
    distances: Mapping[str, np.ndarray],
    measures: pd.DataFrame | None,
) -> None:
    """Writes chunk `index` (its whole Zarr chunks), then its manifest (size and SHA-256 of
    every object written), then marks it committed."""
    start, stop = identity.chunk_bounds(index)
    keys = []
    if identity.waveforms:
        array = _array(group, ACCELERATION)
        array[:, start:stop, :] = cast(np.ndarray, acceleration_cm_s2)
        keys.append(_chunk_key(array, (0, index, 0)))
    for name in DISTANCES:
        array = _array(group, name)
        array[start:stop] = np.asarray(distances[name], np.float64)
        keys.append(_chunk_key(array, (index,)))
    if identity.measures is not None:
        name = f"c{index:07d}"
        _write_table(_group(group, MEASURES), name, cast("pd.DataFrame", measures))
        keys.extend(_keys_under(group, f"{MEASURES}/{name}/"))
    manifest = json.dumps(_manifest(group, keys), sort_keys=True, separators=(",", ":"))
    _array(group, MANIFEST)[index] = manifest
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
    import pandas as pd

    columns: list[str] = cast(list[str], sub.attrs["columns"])
    index: list[str | None] = cast(list[str | None], sub.attrs["index"])
    frame = pd.DataFrame({c: np.asarray(_array(sub, f"{i}")[:]) for i, c in enumerate(columns)})
    keys = [n if n is not None else ("index" if len(index) == 1 else f"level_{i}")
            for i, n in enumerate(index)]
    frame = frame.set_index(keys)
    frame.index.names = index
    return frame


def read_chunk_measures(group: zarr.Group, index: int) -> pd.DataFrame:
    try:
        return _read_table(_group(_group(group, MEASURES), f"c{index:07d}"))
    except Exception as exc:  # noqa: BLE001 - any decoder error: name the chunk
        raise StoreDamaged(_where(group), index, f"its measures cannot be read: {exc}") from None


def read_measures(group: zarr.Group) -> pd.DataFrame:
    """The measures of every committed chunk, in station order."""
    import pandas as pd

    done = np.flatnonzero(committed_mask(group))
    return pd.concat([read_chunk_measures(group, int(i)) for i in done])


# -- reading a store back ---------------------------------------------------------------------------


def open_store(store: str | os.PathLike[str]) -> tuple[zarr.Group, StoreIdentity]:
    """The group and identity of the run store at `store` (ValueError when it is none)."""
    path = os.fspath(store)
    if not is_store(path):
        raise ValueError(f"{path!r} is not a velmora run store (made by velmora run, "
                         "velmora.simulate(..., store=) or velmora.distributed.run)")
    group = zarr.open_group(path, mode="r")
    return group, read_identity(group)


def check_chunks(group: zarr.Group, identity: StoreIdentity, stations: np.ndarray) -> None:
    """Raises ValueError when a chunk holding one of `stations` is not committed, and
    `StoreDamaged` when one is damaged (checked before anything is decompressed)."""
    path = _where(group)
    chunks = np.unique(stations // identity.chunk_stations)
    missing = chunks[~committed_mask(group)[chunks]]
    if len(missing):
        raise ValueError(
            f"{len(missing)} of the {len(chunks)} chunks asked for are not complete in {path!r} "
            f"(first: chunk {missing[0]}); run it again with the same scenario and stations to "
            "finish them, or ask for committed stations only")
    for index in chunks:
        reason = verify_chunk(group, int(index))
        if reason is not None:
            raise StoreDamaged(path, int(index), reason)


def open_records(store: str | os.PathLike[str], stations: Any = None) -> Records:
    """The `Records` kept in a run store (made with `waveforms=True`).

    stations: a slice, integer indices or boolean mask into the run's stations (default all);
    only their chunks are read, so a few stations of a large store load quickly. Raises
    ValueError when a chunk they lie in is not complete, and `StoreDamaged` (a ValueError)
    naming the chunk when one no longer matches its checksums."""
    group, identity = open_store(store)
    path = os.fspath(store)
    if not identity.waveforms:
        raise ValueError(f"{path!r} keeps only measures (waveforms=False); "
                         "read them with velmora.distributed.read_measures")
    table = group.attrs.get("station_manifest")
    reason = _check(group, table) if isinstance(table, dict) else "its manifest is missing"
    if reason is not None:
        raise StoreDamaged(path, None, reason)
    everything = np.arange(identity.n_station)
    index = everything if stations is None else everything[stations]
    check_chunks(group, identity, index)
    try:
        acceleration = _array(group, ACCELERATION)
        if stations is None:
            acc = acceleration[:]
        elif isinstance(stations, slice) and stations.step in (None, 1):
            selection = slice(int(index[0]), int(index[-1]) + 1) if len(index) else slice(0, 0)
            acc = acceleration[:, selection, :]
        else:
            acc = acceleration.get_orthogonal_selection((slice(None), index, slice(None)))
        per_station: dict[str, Any] = {name: np.asarray(_array(group, name)[:])[index]
                       for name in (*STATION_INPUTS, *DISTANCES)}
        ids = np.asarray(_array(group, "station_ids")[:])[index]
    except Exception as exc:  # noqa: BLE001 - any decoder error: a one-line refusal, never a crash
        raise StoreDamaged(path, None, f"reading it failed: {type(exc).__name__}: {exc}") from None
    attrs = group.attrs.asdict()
    return Records(
        acceleration_cm_s2=np.ascontiguousarray(acc, np.float32), dt_s=identity.dt_s,
        station_ids=tuple(str(s) for s in ids),
        scenario=Scenario.from_toml(str(attrs["scenario_toml"])), fingerprint=identity.fingerprint,
        velmora_version=str(attrs["velmora_version"]),
        components=tuple(str(c) for c in cast(list[str], attrs.get("components", COMPONENTS))), **per_station)
