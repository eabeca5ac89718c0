"""Station metadata of records as FDSN StationXML (ObsPy `Inventory`), and the SEED codes of
velmora's station ids.

SEED codes of a station id (`seed_codes`)
-----------------------------------------
- ``"PAS"`` (1-5 letters or digits): network `network` (default "SY", FDSN's code for
  synthetics), station "PAS", empty location.
- ``"CI.PAS"`` and ``"CI.PAS.10"`` (network of 1-2, station of 1-5 letters or digits, location
  of 0-2): those codes.
- Anything else (longer ids, other characters, more parts): network `network`, station "V"
  followed by the station's index in the records modulo 10000 in four digits, location empty
  for the first 10000 stations and the index // 10000 in two digits after that
  ("ST-100" at index 7 becomes SY.V0007, index 12345 becomes SY.V2345.01).

Codes are upper case. The velmora id of every station is kept in the StationXML (the station's
site name and description, and the element `station_id` of the velmora namespace), and in
ObsPy's ``trace.stats.velmora.station_id``; `velmora.Stations.from_inventory` reads it back.

Units
-----
Samples are acceleration in cm/s² (velmora's unit). Each channel's response declares that in
the SEED convention: input units M/S**2, output units COUNTS, gain 100 counts per m/s², one
single flat stage. ObsPy's ``remove_sensitivity`` and ``remove_response(output="ACC")`` then
give m/s², and the samples stay velmora's values bit for bit.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

from ..._files import replace_atomically
from ..._optional import require
from ...constants import COMPONENTS

if TYPE_CHECKING:
    from obspy.core.inventory import Inventory

    from ..records import Records

#: Network code of stations whose ids carry none (FDSN's code for synthetic seismograms).
NETWORK = "SY"
#: XML namespace of velmora's own elements in StationXML and QuakeML.
NAMESPACE = "urn:velmora:records:1"
#: Units of the samples as the SEED response declares them (SI ground-motion unit).
INPUT_UNITS = "M/S**2"
#: Output units of the response: one count is one sample unit.
OUTPUT_UNITS = "COUNTS"
#: Counts per m/s²: samples are in cm/s², 100 cm/s² to 1 m/s² (by definition of the units).
COUNTS_PER_M_S2 = 100.0
#: Frequency at which the (flat) gain is stated (Hz).
GAIN_FREQUENCY_HZ = 1.0
#: Stations whose generated codes share one location code (the four digits of "V0000").
GENERATED_PER_LOCATION = 10_000
#: Largest number of stations with generated codes (two-digit location codes 00-99).
GENERATED_MAX = 100 * GENERATED_PER_LOCATION


@dataclass(frozen=True)
class Channel:
    """A component's channel: orientation code and its SEED orientation.

    Attributes
    ----------
    orientation:
        Last letter of the channel code (E, N, Z).
    azimuth_deg:
        Azimuth of the positive direction, clockwise from north (degrees).
    dip_deg:
        Dip of the positive direction below the horizontal (degrees; -90 is up, the SEED
        convention).
    cmpinc_deg:
        SAC's inclination of the positive direction from vertical up (degrees).
    """

    orientation: str
    azimuth_deg: float
    dip_deg: float
    cmpinc_deg: float


#: The channel of each component, in record order (east, north, up).
CHANNELS: dict[str, Channel] = {
    COMPONENTS[0]: Channel("E", 90.0, 0.0, 90.0),
    COMPONENTS[1]: Channel("N", 0.0, 0.0, 90.0),
    COMPONENTS[2]: Channel("Z", 0.0, -90.0, 0.0),
}
#: Instrument code of the channels: accelerometer.
INSTRUMENT_CODE = "N"


@dataclass(frozen=True)
class SeedCodes:
    """Network, station and location codes of one station."""

    network: str
    station: str
    location: str

    @property
    def station_id(self) -> str:
        """NET.STA.LOC (ObsPy's id without the channel)."""
        return f"{self.network}.{self.station}.{self.location}"


_NETWORK = re.compile(r"[A-Za-z0-9]{1,2}")
_STATION = re.compile(r"[A-Za-z0-9]{1,5}")
_LOCATION = re.compile(r"[A-Za-z0-9]{0,2}")
_CODE = re.compile(r"[A-Z0-9]{1,2}")


def band_code(sampling_rate_hz: float) -> str:
    """SEED band code of a sampling rate: F (>= 1000 Hz), C (>= 250), H (>= 80), B (>= 10),
    M (> 1), L (otherwise)."""
    for limit, code in ((1000, "F"), (250, "C"), (80, "H"), (10, "B"), (1.0000001, "M")):
        if sampling_rate_hz >= limit:
            return code
    return "L"


def channel_code(component: str, sampling_rate_hz: float) -> str:
    """SEED channel code of a component at a sampling rate (HNE, HNN, HNZ at 100 Hz)."""
    return band_code(sampling_rate_hz) + INSTRUMENT_CODE + CHANNELS[component].orientation


def _codes_of(station_id: str, index: int, network: str) -> SeedCodes:
    parts = station_id.split(".")
    if len(parts) == 1 and _STATION.fullmatch(station_id):
        return SeedCodes(network, station_id.upper(), "")
    if (len(parts) in (2, 3) and _NETWORK.fullmatch(parts[0]) and _STATION.fullmatch(parts[1])
            and (len(parts) == 2 or _LOCATION.fullmatch(parts[2]))):
        return SeedCodes(parts[0].upper(), parts[1].upper(), parts[2].upper() if len(parts) == 3 else "")
    if index >= GENERATED_MAX:
        raise ValueError(f"station {station_id!r} (index {index}) is not a SEED code and there are more than "
                         f"{GENERATED_MAX} stations to name: give ids like 'NET.STA.LOC', or save as HDF5")
    location = "" if index < GENERATED_PER_LOCATION else f"{index // GENERATED_PER_LOCATION:02d}"
    return SeedCodes(network, f"V{index % GENERATED_PER_LOCATION:04d}", location)


def seed_codes(station_ids: tuple[str, ...] | list[str], network: str = NETWORK) -> list[SeedCodes]:
    """The SEED codes of each station id (see the module notes), unique over the stations.

    Parameters
    ----------
    station_ids:
        velmora station ids, in record order.
    network:
        Network code of ids that carry none (1-2 letters or digits). Default "SY".

    Raises
    ------
    ValueError
        When two ids map to the same codes (for example "pas" and "PAS", or "V0003" and a
        generated code); the message names both.
    """
    if not _CODE.fullmatch(network.upper()):
        raise ValueError(f"network code must be 1-2 letters or digits; got {network!r}")
    codes = [_codes_of(sid, i, network.upper()) for i, sid in enumerate(station_ids)]
    seen: dict[SeedCodes, str] = {}
    for sid, code in zip(station_ids, codes, strict=True):
        if code in seen:
            raise ValueError(f"stations {seen[code]!r} and {sid!r} both map to the SEED codes "
                             f"{code.station_id}: give ids that differ as 'NET.STA.LOC' codes")
        seen[code] = sid
    return codes


def _extra(**values: Any) -> dict[str, dict[str, Any]]:
    """ObsPy `extra` items in velmora's namespace."""
    return {name: {"value": value, "namespace": NAMESPACE} for name, value in values.items()}


def response() -> Any:
    """The channels' response: M/S**2 in, COUNTS out, flat gain `COUNTS_PER_M_S2`."""
    obspy = require("obspy", "writing StationXML")
    resp = obspy.core.inventory.Response.from_paz(
        zeros=[], poles=[], stage_gain=COUNTS_PER_M_S2, stage_gain_frequency=GAIN_FREQUENCY_HZ,
        input_units=INPUT_UNITS, output_units=OUTPUT_UNITS)
    sensitivity = resp.instrument_sensitivity
    sensitivity.input_units_description = "acceleration in metres per second squared"
    sensitivity.output_units_description = "samples in cm/s**2 (synthetic records, no digitiser)"
    for stage in resp.response_stages:
        stage.input_units_description = sensitivity.input_units_description
        stage.output_units_description = sensitivity.output_units_description
    return resp


def inventory(records: Records, network: str = NETWORK) -> Inventory:
    """The StationXML `Inventory` of records: one network per network code, one station per
    record station (coordinates in degrees, elevation and depth 0 m: records are computed at
    the free surface), three channels each (`channel_code`, azimuth and dip of `CHANNELS`,
    sample rate 1/dt, response of `response`), from the origin time on.

    Each station's site name is its velmora id, its description says so, and its extra items
    (namespace `NAMESPACE`) hold station_id, seed, kappa_s, q_frequency_exponent and the five
    distances in km.
    """
    obspy = require("obspy", "writing StationXML")
    inv = obspy.core.inventory
    codes = seed_codes(records.station_ids, network)
    start = obspy.UTCDateTime(records.origin_time)
    rate_hz = 1.0 / records.dt_s
    networks: dict[str, Any] = {}
    for i, (sid, code) in enumerate(zip(records.station_ids, codes, strict=True)):
        lat, lon = float(records.latitude_deg[i]), float(records.longitude_deg[i])
        channels = [
            inv.Channel(code=channel_code(comp, rate_hz), location_code=code.location, latitude=lat, longitude=lon,
                        elevation=0.0, depth=0.0, azimuth=ch.azimuth_deg, dip=ch.dip_deg, sample_rate=rate_hz,
                        types=["GEOPHYSICAL"], start_date=start, response=response(),
                        sensor=inv.Equipment(type="synthetic accelerometer",
                                             description=f"velmora synthetic, component {comp}"))
            for comp, ch in CHANNELS.items()]
        station = inv.Station(
            code=code.station, latitude=lat, longitude=lon, elevation=0.0, channels=channels,
            site=inv.Site(name=sid), start_date=start, creation_date=start,
            description=f"velmora station id {sid}")
        station.extra = _extra(
            station_id=sid, seed=int(records.seeds[i]), kappa_s=float(records.kappa_s[i]),
            q_frequency_exponent=float(records.q_frequency_exponent[i]),
            epicentral_km=float(records.epicentral_km[i]), hypocentral_km=float(records.hypocentral_km[i]),
            rrup_km=float(records.rrup_km[i]), rjb_km=float(records.rjb_km[i]), rx_km=float(records.rx_km[i]))
        if code.network not in networks:
            networks[code.network] = inv.Network(
                code=code.network, start_date=start,
                description=(f"velmora synthetic records of scenario {records.scenario.name or '(unnamed)'}, "
                             f"fingerprint {records.fingerprint[:16]}"))
        networks[code.network].stations.append(station)
    return inv.Inventory(networks=list(networks.values()), source=f"velmora {records.velmora_version}",
                         module=f"velmora {records.velmora_version}")


def write(records: Records, path: Path, network: str = NETWORK) -> Path:
    """Write the `inventory` of records as a StationXML file (atomically); returns the path."""
    inventory_ = inventory(records, network)
    with replace_atomically(path) as tmp:
        inventory_.write(str(tmp), format="STATIONXML", nsmap={"velmora": NAMESPACE})
    return path

