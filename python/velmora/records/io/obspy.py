"""Records as ObsPy streams (MiniSEED, SAC and every other format ObsPy writes)."""

from __future__ import annotations

import re
from pathlib import Path
from typing import TYPE_CHECKING

from ..._optional import require

if TYPE_CHECKING:
    import obspy

    from ..records import Records

#: Network code of synthetic records (FDSN's code for synthetic seismograms).
NETWORK = "SY"
#: Channel orientation codes of the three components, in record order.
ORIENTATIONS = ("E", "N", "Z")


def band_code(sampling_rate_hz: float) -> str:
    """SEED band code of a sampling rate: F (>= 1000 Hz), C (>= 250), H (>= 80), B (>= 10),
    M (> 1), L (otherwise)."""
    for limit, code in ((1000, "F"), (250, "C"), (80, "H"), (10, "B"), (1.0000001, "M")):
        if sampling_rate_hz >= limit:
            return code
    return "L"


def station_code(station_id: str, index: int) -> str:
    """The station id when it is a valid SEED station code (1-5 letters or digits), else
    "V" followed by the station index (the id is then kept in stats.velmora.station_id)."""
    if re.fullmatch(r"[A-Za-z0-9]{1,5}", station_id):
        return station_id.upper()
    return f"V{index:04d}" if index < 10000 else f"{index:05d}"[-5:]


def to_stream(records: Records, network: str = NETWORK) -> obspy.Stream:
    """An ObsPy `Stream` with one trace per station and component, in station order.

    Each trace: network `network` (default "SY"), station from `station_code`, empty location,
    channel band code + "N" (accelerometer) + E/N/Z (for 100 samples/s: HNE, HNN, HNZ); data
    float32 acceleration in cm/s^2; start time the scenario's origin time; sampling rate 1/dt.
    `stats.coordinates` holds latitude and longitude (elevation 0), `stats.distance` the
    epicentral distance in metres (ObsPy's convention), `stats.velmora` the units ("cm/s^2"),
    station id, seed, kappa and the five distances in km, and `stats.sac` the SAC station and
    event headers (stla, stlo, evla, evlo, evdp, dist, az unset) so SAC files carry them too.
    """
    obspy = require("obspy", "converting records to ObsPy")
    from obspy.core.util import AttribDict

    start = obspy.UTCDateTime(records.origin_time)
    rate = 1.0 / records.dt_s
    band = band_code(rate)
    ev_lat, ev_lon, ev_depth = records.scenario.fault.hypocentre_location()
    traces = []
    for i, sid in enumerate(records.station_ids):
        code = station_code(sid, i)
        for c, orientation in enumerate(ORIENTATIONS):
            trace = obspy.Trace(data=records.acceleration_cm_s2[c, i].copy())
            st = trace.stats
            st.network, st.station, st.location, st.channel = network, code, "", f"{band}N{orientation}"
            st.starttime = start
            st.delta = records.dt_s
            st.coordinates = AttribDict(latitude=float(records.latitude_deg[i]),
                                        longitude=float(records.longitude_deg[i]), elevation=0.0)
            st.distance = float(records.epicentral_km[i]) * 1000.0
            st.velmora = AttribDict(
                units="cm/s^2", station_id=sid, component=records.components[c], seed=int(records.seeds[i]),
                kappa_s=float(records.kappa_s[i]), epicentral_km=float(records.epicentral_km[i]),
                hypocentral_km=float(records.hypocentral_km[i]), rrup_km=float(records.rrup_km[i]),
                rjb_km=float(records.rjb_km[i]), rx_km=float(records.rx_km[i]), fingerprint=records.fingerprint)
            st.sac = AttribDict(stla=float(records.latitude_deg[i]), stlo=float(records.longitude_deg[i]),
                                evla=ev_lat, evlo=ev_lon, evdp=ev_depth, dist=float(records.epicentral_km[i]),
                                mag=float(records.scenario.moment_magnitude), kuser0="velmora", idep=8,
                                kstnm=code)
            traces.append(trace)
    return obspy.Stream(traces)


def write_mseed(records: Records, path: Path) -> Path:
    """Write every trace of `to_stream` to one MiniSEED file (float32 samples)."""
    to_stream(records).write(str(path), format="MSEED", encoding="FLOAT32")
    return path


def write_sac(records: Records, path: Path) -> Path:
    """Write every trace of `to_stream` as SAC files NET.STA.LOC.CHA.sac into the folder `path`."""
    stream = to_stream(records)
    path.mkdir(parents=True, exist_ok=True)
    for trace in stream:
        trace.write(str(path / f"{trace.id}.sac"), format="SAC")
    return path
