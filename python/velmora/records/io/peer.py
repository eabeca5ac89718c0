"""PEER AT2 text files (acceleration in g), the input of many structural analysis programs."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from ...constants import STANDARD_GRAVITY_CM_S2

if TYPE_CHECKING:
    from ..records import Records

#: File-name suffix of each component: its azimuth, or UP for the vertical.
COMPONENT_SUFFIX = {"E090": "090", "N000": "000", "vertical": "UP"}


def at2_text(acceleration_g: np.ndarray, dt_s: float, title: str) -> str:
    """One AT2 file: four header lines (title, description, units, "NPTS=..., DT=... SEC")
    and the values in g, five per line in E format."""
    values = np.asarray(acceleration_g, np.float64)
    lines = ["PEER STRONG MOTION FORMAT (velmora synthetic)", title,
             "ACCELERATION TIME SERIES IN UNITS OF G", f"NPTS={len(values):8d}, DT={dt_s:11.7f} SEC"]
    for k in range(0, len(values), 5):
        lines.append("".join(f"{v:16.7E}" for v in values[k:k + 5]))
    return "\n".join(lines) + "\n"


def read_at2(path: str | Path) -> tuple[np.ndarray, float]:
    """(acceleration in g, dt in s) of an AT2 file."""
    lines = Path(path).read_text().splitlines()
    fields = lines[3].replace(",", " ").replace("=", " ").split()
    npts = int(fields[fields.index("NPTS") + 1])
    dt = float(fields[fields.index("DT") + 1])
    values = np.array(" ".join(lines[4:]).split(), dtype=np.float64)
    if len(values) != npts:
        raise ValueError(f"{path}: NPTS={npts} but {len(values)} values")
    return values, dt


def write_at2(records: Records, directory: Path, stations: Any = None) -> list[Path]:
    """Write `{station_id}_{090|000|UP}.AT2` for the chosen stations (indices or ids;
    default all) and every component; returns the paths."""
    directory.mkdir(parents=True, exist_ok=True)
    chosen: list[int]
    if stations is None:
        chosen = list(range(records.n_station))
    else:
        index = {sid: i for i, sid in enumerate(records.station_ids)}
        chosen = [index[s] if isinstance(s, str) else int(s) for s in stations]
    paths = []
    for i in chosen:
        sid = records.station_ids[i]
        for c, comp in enumerate(records.components):
            title = (f"{records.scenario.name or 'scenario'} Mw {records.scenario.moment_magnitude:.2f}, "
                     f"{records.origin_time}, station {sid}, component {comp}, Rrup {records.rrup_km[i]:.1f} km")
            path = directory / f"{sid}_{COMPONENT_SUFFIX.get(comp, comp)}.AT2"
            path.write_text(at2_text(records.acceleration_cm_s2[c, i] / STANDARD_GRAVITY_CM_S2, records.dt_s, title))
            paths.append(path)
    return paths
