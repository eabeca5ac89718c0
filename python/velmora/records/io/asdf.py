"""Records as ASDF (the Adaptable Seismic Data Format: HDF5 holding waveforms, StationXML and
QuakeML), through pyasdf; read back without loss.

Layout of a file written by `write`:

- the event as QuakeML (`velmora.records.io.quakeml`);
- StationXML of every station (`velmora.records.io.stationxml`: codes, coordinates,
  orientation, units M/S**2 with 100 counts per m/s²);
- the waveforms under tag "synthetic", one trace per station and component, float32
  acceleration in cm/s² (velmora's values), linked to the event, origin, magnitude and the
  hypocentre segment's focal mechanism;
- auxiliary data of type "VelmoraRecords": ``scenario_toml`` (the scenario as UTF-8 bytes, with
  the records attributes as its parameters), ``station_ids`` (UTF-8, one per line) and one
  array per station field (``seeds``, ``kappa_s``, ..., ``rx_km``), so `read` rebuilds the
  records exactly.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from ..._files import replace_atomically
from ..._optional import require
from ...scenario import Scenario
from ..fields import STATION_FIELDS
from . import common, quakeml, stationxml
from .obspy import to_stream

if TYPE_CHECKING:
    from ..records import Records

#: Waveform tag of the records (ASDF tags: lower-case letters, digits and underscores).
TAG = "synthetic"
#: Auxiliary data type holding what ASDF has no place for.
AUXILIARY_TYPE = "VelmoraRecords"
#: The pip extra that installs pyasdf.
EXTRA = "asdf"


def _text(values: Any) -> np.ndarray:
    return np.frombuffer("\n".join(values).encode(), dtype=np.uint8)


def write(records: Records, path: Path, network: str = stationxml.NETWORK) -> Path:
    """Write records to an ASDF file (atomically); returns the path written.

    network: network code of station ids without one (default "SY")."""
    pyasdf = require("pyasdf", "saving records as ASDF", EXTRA)
    obspy = require("obspy", "saving records as ASDF", EXTRA)
    event = quakeml.event(records.scenario)
    mechanism = event.preferred_focal_mechanism()
    stream = to_stream(records, network)
    for trace in stream:  # ASDF keeps its own metadata; ObsPy's extra headers do not fit its attributes
        for key in ("coordinates", "velmora", "sac", "distance"):
            trace.stats.pop(key, None)
    attrs = common.attributes(records)
    # ASDF parameters are scalars: the lists become one string each.
    parameters = {**{k: v for k, v in attrs.items() if k not in ("components", "processing")},
                  "components": ",".join(records.components), "network": network,
                  **({"processing": "\n".join(records.processing)} if records.processing else {})}
    with replace_atomically(path) as tmp, pyasdf.ASDFDataSet(str(tmp), mode="w") as ds:
        ds.add_quakeml(obspy.core.event.Catalog(events=[event]))
        ds.add_stationxml(stationxml.inventory(records, network))
        ds.add_waveforms(stream, tag=TAG, event_id=event.resource_id, origin_id=event.origins[0].resource_id,
                         magnitude_id=event.magnitudes[0].resource_id, focal_mechanism_id=mechanism.resource_id)
        ds.add_auxiliary_data(data=_text([records.scenario.to_toml()]), data_type=AUXILIARY_TYPE,
                              path="scenario_toml", parameters=parameters)
        ds.add_auxiliary_data(data=_text(records.station_ids), data_type=AUXILIARY_TYPE, path="station_ids",
                              parameters={})
        for name in STATION_FIELDS:
            ds.add_auxiliary_data(data=np.ascontiguousarray(getattr(records, name)), data_type=AUXILIARY_TYPE,
                                  path=name, parameters={})
    return path


def read(path: Path) -> dict[str, Any]:
    """The `Records` fields held by an ASDF file written by `write`."""
    pyasdf = require("pyasdf", "reading ASDF records", EXTRA)
    with pyasdf.ASDFDataSet(str(path), mode="r") as ds:
        if AUXILIARY_TYPE not in ds.auxiliary_data:
            raise ValueError(f"{path}: no velmora records in this ASDF file (no {AUXILIARY_TYPE} auxiliary data); "
                             "read its waveforms with pyasdf")
        aux = ds.auxiliary_data[AUXILIARY_TYPE]
        scenario_item = aux["scenario_toml"]
        attrs: dict[str, Any] = {k: (v.item() if isinstance(v, np.generic) else v)
                                 for k, v in scenario_item.parameters.items()}
        attrs["components"] = str(attrs["components"]).split(",")
        if "processing" in attrs:
            attrs["processing"] = str(attrs["processing"]).split("\n")
        scenario = Scenario.from_toml(bytes(scenario_item.data[()]).decode())
        ids = bytes(aux["station_ids"].data[()]).decode().split("\n")
        arrays: dict[str, Any] = {name: aux[name].data[()] for name in STATION_FIELDS}
        codes = stationxml.seed_codes(ids, str(attrs["network"]))
        traces: list[np.ndarray] = []
        for code in codes:
            stream = ds.waveforms[f"{code.network}.{code.station}"][TAG]
            for comp in attrs["components"]:
                orientation = stationxml.CHANNELS[comp].orientation
                found = [tr for tr in stream
                         if tr.stats.location == code.location and tr.stats.channel.endswith(orientation)]
                if len(found) != 1:
                    raise ValueError(f"{path}: {len(found)} traces of {code.station_id} component {comp}")
                traces.append(found[0].data)
    n_time = len(traces[0]) if traces else 0
    acc = np.array(traces, dtype=np.float32).reshape(len(ids), len(attrs["components"]), n_time)
    arrays["acceleration_cm_s2"] = np.ascontiguousarray(acc.transpose(1, 0, 2))
    return common.fields(arrays, ids, attrs, scenario, STATION_FIELDS)
