"""What every records file format shares: the identity of the format and the metadata items."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

import numpy as np

from ..fields import STATION_FIELDS

if TYPE_CHECKING:
    from ..records import Records

#: Value of the `format` item of a velmora records file.
FORMAT = "velmora-records"
#: Version of the records file layout.
FORMAT_VERSION = 1
#: How the distances of a records file were computed (written with them).
DISTANCE_METHOD = (
    "local flat frame around the epicentre on WGS-84; Rrup and Rjb to the full rectangles of the "
    "segment grids; Rx from the top edge of the segment nearest in Rjb, positive on the hanging wall"
)
#: Units of the acceleration arrays.
ACCELERATION_UNITS = "cm/s^2"


def attributes(records: Records) -> dict[str, Any]:
    """The metadata items of a records file (everything but the arrays and the scenario)."""
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "dt_s": records.dt_s,
        "components": list(records.components),
        "origin_time": records.origin_time,
        "fingerprint": records.fingerprint,
        "velmora_version": records.velmora_version,
        "units": ACCELERATION_UNITS,
        "distance_method": DISTANCE_METHOD,
        # Written only when there is any, so files of unprocessed records stay as they were.
        **({"processing": list(records.processing)} if records.processing else {}),
    }


#: Distances recomputed on load may differ from the stored ones by float rounding only (km).
DISTANCE_TOLERANCE_KM = 1e-6


def n_time_of(duration_s: float, dt_s: float) -> int:
    """Samples per record the engine makes: the float32 quotient duration / dt, truncated."""
    quotient = float(np.float32(duration_s) / np.float32(dt_s))
    return int(quotient) if math.isfinite(quotient) else -1


def check(fields: dict[str, Any], source: str) -> None:
    """Raises ValueError naming what disagrees in the `Records` fields read from `source`: the
    fingerprint and the scenario, dt_s and the scenario's, the station count of the ids, the
    station arrays and the records, the record length and the scenario's, and the stored
    distances and those of the scenario's fault at the stations."""
    from ...geometry.distances import distances

    scenario = fields["scenario"]
    acc = np.asarray(fields["acceleration_cm_s2"])
    if scenario.fingerprint != fields["fingerprint"]:
        raise ValueError(f"{source}: the scenario it holds has fingerprint {scenario.fingerprint[:16]}, the file "
                         f"says {str(fields['fingerprint'])[:16]}: scenario and records are not of one run")
    if fields["dt_s"] != scenario.record.dt_s:
        raise ValueError(f"{source}: dt_s is {fields['dt_s']!r} but its scenario's record.dt_s is "
                         f"{scenario.record.dt_s!r}")
    if acc.ndim != 3 or acc.shape[0] != 3:
        raise ValueError(f"{source}: acceleration_cm_s2 has shape {acc.shape}, not (3, stations, samples)")
    n = acc.shape[1]
    counts = {"station_ids": len(fields["station_ids"]),
              **{name: int(np.size(fields[name])) for name in STATION_FIELDS}}
    wrong = {k: c for k, c in counts.items() if c != n}
    if wrong:
        name = min(wrong)
        raise ValueError(f"{source}: {name} holds {wrong[name]} values for {n} stations in acceleration_cm_s2")
    duration_s = scenario.record.duration_s
    if duration_s is not None and acc.shape[2] != n_time_of(duration_s, scenario.record.dt_s):
        raise ValueError(f"{source}: the records have {acc.shape[2]} samples; its scenario ({duration_s:g} s at "
                         f"{scenario.record.dt_s:g} s) makes {n_time_of(duration_s, scenario.record.dt_s)}")
    if n:
        d = distances(scenario.fault, fields["latitude_deg"], fields["longitude_deg"])
        for name in ("epicentral_km", "hypocentral_km", "rrup_km", "rjb_km", "rx_km"):
            stored = np.asarray(fields[name], np.float64)
            if not np.allclose(stored, getattr(d, name), rtol=0.0, atol=DISTANCE_TOLERANCE_KM, equal_nan=True):
                worst = int(np.nanargmax(np.abs(stored - getattr(d, name))))
                raise ValueError(f"{source}: {name} of station {fields['station_ids'][worst]} is "
                                 f"{stored[worst]:g} km but its scenario's fault puts it at "
                                 f"{getattr(d, name)[worst]:g} km: scenario and records are not of one run")


def fields(arrays: dict[str, Any], ids: list[str], attrs: dict[str, Any], scenario: Any,
           station_fields: dict[str, type]) -> dict[str, Any]:
    """The keyword arguments of `Records` from what a file holds."""
    if attrs.get("format") != FORMAT:
        raise ValueError("not a velmora records file")
    return {
        "acceleration_cm_s2": arrays["acceleration_cm_s2"],
        "dt_s": float(attrs["dt_s"]),
        "station_ids": tuple(ids),
        "scenario": scenario,
        "fingerprint": str(attrs["fingerprint"]),
        "velmora_version": str(attrs["velmora_version"]),
        "components": tuple(str(c) for c in attrs["components"]),
        "processing": tuple(str(p) for p in attrs.get("processing", ())),
        **{name: arrays[name] for name in station_fields},
    }
