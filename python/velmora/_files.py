"""Files handled safely: user files read with a size cap, so a wrong path (a huge file,
/dev/zero) is refused with a clear message instead of filling the memory, and files written
whole or not at all (a temporary name beside the target, renamed over it)."""

from __future__ import annotations

import os
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

#: Largest scenario or metadata text read (bytes): a scenario with every subfault of a large
#: rupture written out stays far below it.
MAX_TEXT_BYTES = 64 << 20

#: Largest layer table read (bytes): a velocity model has tens of layers, not millions.
MAX_TABLE_BYTES = 4 << 20

#: Largest station table read (bytes): about four million stations of 60-byte rows.
MAX_STATION_TABLE_BYTES = 256 << 20


def read_bounded(path: str | os.PathLike[str], limit_bytes: int, what: str) -> bytes:
    """The bytes of the file `path`; ValueError when it holds more than `limit_bytes`
    (a device that never ends included). OSError as `open` raises it."""
    with open(path, "rb") as f:
        # A regular file says its size: refused before anything is read.
        size = os.fstat(f.fileno()).st_size
        data = b"" if size > limit_bytes else f.read(limit_bytes + 1)
    if size > limit_bytes or len(data) > limit_bytes:
        raise ValueError(f"{os.fspath(path)}: {what} larger than {limit_bytes >> 20} MiB; is it the right file?")
    return data


def read_text_bounded(path: str | os.PathLike[str], limit_bytes: int, what: str) -> str:
    """`read_bounded` decoded as UTF-8; ValueError when it is not UTF-8 text."""
    data = read_bounded(path, limit_bytes, what)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise ValueError(f"{os.fspath(path)}: {what} is not UTF-8 text (byte {exc.start})") from None


@contextmanager
def replace_atomically(path: Path) -> Iterator[Path]:
    """Yield a temporary path beside `path`; when the block ends without error it replaces
    `path` (one rename, so readers see the old file or the new one, never a part), else it is
    removed."""
    path = Path(path)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        yield tmp
        os.replace(tmp, path)
    finally:
        if tmp.exists():
            tmp.unlink()
