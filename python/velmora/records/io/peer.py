"""PEER AT2 text files (acceleration in g), the input of many structural analysis programs.

The header is that of the PEER NGA-West2 database files, four lines:

    PEER NGA STRONG MOTION DATABASE RECORD
    <event name>, <MM/DD/YYYY>, <station>, <component>
    ACCELERATION TIME SERIES IN UNITS OF G
    NPTS=  3000, DT=   .0100 SEC

then the values in g, five per line in E format. The component is the azimuth in three digits
(090, 000) or UP; commas inside the event or station name become semicolons so the second line
keeps its four fields. The event name says the record is a velmora synthetic and gives its Mw.
"""

from __future__ import annotations

from datetime import datetime
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from ..._files import replace_atomically
from ...constants import STANDARD_GRAVITY_CM_S2

if TYPE_CHECKING:
    from ..records import Records

#: File-name suffix and header component of each component: its azimuth, or UP for the vertical.
COMPONENT_SUFFIX = {"E090": "090", "N000": "000", "vertical": "UP"}
#: First header line of the NGA-West2 files.
TITLE = "PEER NGA STRONG MOTION DATABASE RECORD"
#: Third header line: the quantity and its unit.
UNITS_LINE = "ACCELERATION TIME SERIES IN UNITS OF G"
#: Values per data line.
VALUES_PER_LINE = 5
#: Decimals of DT in the NGA-West2 files (more are written when the step needs them).
DT_DECIMALS = 4


def _dt_text(dt_s: float) -> str:
    """DT as the NGA-West2 files write it (width 10, no leading zero: "     .0050"), with more
    decimals when four would change the step."""
    decimals = DT_DECIMALS
    while round(dt_s, decimals) != dt_s and decimals < 12:
        decimals += 1
    text = f"{dt_s:.{decimals}f}"
    if text.startswith("0."):
        text = text[1:]
    return f"{text:>10}"


def _field(text: str) -> str:
    return text.replace(",", ";").strip()


def description_line(event: str, date: str, station: str, component: str) -> str:
    """The second header line: event name, date (MM/DD/YYYY), station, component."""
    return ", ".join(_field(x) for x in (event, date, station, component))


def at2_text(acceleration_g: np.ndarray, dt_s: float, description: str) -> str:
    """One AT2 file: the four header lines (`TITLE`, `description`, `UNITS_LINE`,
    "NPTS=..., DT=... SEC") and the values in g, five per line in E format."""
    values = np.asarray(acceleration_g, np.float64)
    lines = [TITLE, description, UNITS_LINE, f"NPTS={len(values):6d}, DT={_dt_text(dt_s)} SEC"]
    for k in range(0, len(values), VALUES_PER_LINE):
        lines.append("".join(f"{v:16.7E}" for v in values[k:k + VALUES_PER_LINE]))
    return "\n".join(lines) + "\n"


def read_at2(path: str | Path) -> tuple[np.ndarray, float]:
    """(acceleration in g, dt in s) of an AT2 file (NGA-West2 header, or the older one whose
    fourth line reads "NPTS, DT" after the two numbers)."""
    lines = Path(path).read_text().splitlines()
    fields = lines[3].replace(",", " ").replace("=", " ").split()
    if "NPTS" in fields and fields.index("NPTS") + 1 < len(fields) and "DT" in fields:
        npts = int(fields[fields.index("NPTS") + 1])
        dt = float(fields[fields.index("DT") + 1])
    else:
        npts, dt = int(fields[0]), float(fields[1])
    values = np.array(" ".join(lines[4:]).split(), dtype=np.float64)
    if len(values) != npts:
        raise ValueError(f"{path}: NPTS={npts} but {len(values)} values")
    return values, dt


def _date(origin_time: str) -> str:
    when = datetime.fromisoformat(origin_time)
    return f"{when.month:02d}/{when.day:02d}/{when.year:04d}"


def write_at2(records: Records, directory: Path, stations: Any = None) -> list[Path]:
    """Write `{station_id}_{090|000|UP}.AT2` for the chosen stations (indices or ids;
    default all) and every component, each atomically; returns the paths."""
    directory.mkdir(parents=True, exist_ok=True)
    chosen: list[int]
    if stations is None:
        chosen = list(range(records.n_station))
    else:
        index = {sid: i for i, sid in enumerate(records.station_ids)}
        try:
            chosen = [index[s] if isinstance(s, str) else int(s) for s in stations]
        except KeyError as exc:
            raise ValueError(f"no station {exc.args[0]!r} in the records") from None
    event = f"{records.scenario.name or 'scenario'} (velmora synthetic Mw {records.scenario.moment_magnitude:.2f})"
    date = _date(records.origin_time)
    paths = []
    for i in chosen:
        sid = records.station_ids[i]
        for c, comp in enumerate(records.components):
            suffix = COMPONENT_SUFFIX.get(comp, comp)
            path = directory / f"{sid}_{suffix}.AT2"
            text = at2_text(records.acceleration_cm_s2[c, i] / STANDARD_GRAVITY_CM_S2, records.dt_s,
                            description_line(event, date, sid, suffix))
            with replace_atomically(path) as tmp:
                tmp.write_text(text)
            paths.append(path)
    return paths


def write(records: Records, path: Path) -> Path:
    """Write the AT2 files of every station and component into the folder `path`; returns it."""
    write_at2(records, path)
    return path
