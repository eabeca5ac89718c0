"""What every records file format shares: the identity of the format and the metadata items."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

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
    }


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
        **{name: arrays[name] for name in station_fields},
    }
