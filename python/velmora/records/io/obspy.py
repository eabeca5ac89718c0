"""Records as ObsPy streams (MiniSEED, SAC and every other format ObsPy writes).

MiniSEED (`write_mseed`): one file of float32 samples in cm/s², with the StationXML of the
stations beside it (``NAME.xml``: codes, coordinates, orientation, units; see
`velmora.records.io.stationxml`) and the event as QuakeML (``NAME.quakeml``; see
`velmora.records.io.quakeml`).

SAC (`write_sac`): a folder of ``NET.STA.LOC.CHA.sac`` files plus ``stations.xml`` and
``event.quakeml``. SAC defines acceleration (IDEP = IACC) in nm/s², so the files hold the
samples in nm/s² (cm/s² x 1e7, rounded to float32). Their headers carry the station and event
coordinates, the component orientation (CMPAZ clockwise from north, CMPINC from vertical up),
the event-to-station azimuth AZ, back azimuth BAZ and distance DIST (km) on the WGS-84
ellipsoid, GCARC (degrees of great circle), the event depth EVDP (km), MAG (Mw, IMAGTYP IMW)
and the origin at O = 0 s.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from ..._files import replace_atomically
from ..._optional import require
from . import quakeml, stationxml
from .stationxml import NETWORK, band_code, channel_code, seed_codes

if TYPE_CHECKING:
    import obspy

    from ..records import Records

__all__ = ["NETWORK", "NM_S2_PER_CM_S2", "band_code", "to_stream", "write_mseed", "write_sac"]

#: nm/s² per cm/s² (1 cm = 1e7 nm, by definition of the units): SAC's IACC is nm/s².
NM_S2_PER_CM_S2 = 1e7
#: m per km.
M_PER_KM = 1000.0


def _geodesics(records: Records) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """(distance km, azimuth deg, back azimuth deg, great-circle arc deg) from the epicentre to
    each station on WGS-84 (ObsPy's geodesics)."""
    geodetics = require("obspy.geodetics", "converting records to ObsPy")
    ev_lat, ev_lon, _ = records.scenario.fault.hypocentre_location()
    out = np.empty((4, records.n_station))
    for i in range(records.n_station):
        lat, lon = float(records.latitude_deg[i]), float(records.longitude_deg[i])
        dist_m, az, baz = geodetics.gps2dist_azimuth(ev_lat, ev_lon, lat, lon)
        out[:, i] = dist_m / M_PER_KM, az, baz, geodetics.locations2degrees(ev_lat, ev_lon, lat, lon)
    return out[0], out[1], out[2], out[3]


def to_stream(records: Records, network: str = NETWORK) -> obspy.Stream:
    """An ObsPy `Stream` with one trace per station and component, in station order.

    Each trace: network, station and location codes of the station id (`seed_codes`; ids
    without a network get `network`, default "SY"), channel band code + "N" (accelerometer) +
    E/N/Z (for 100 samples/s: HNE, HNN, HNZ); data float32 acceleration in cm/s² (velmora's
    values, unchanged); start time the scenario's origin time; sampling rate 1/dt.
    `stats.coordinates` holds latitude, longitude, elevation 0 m, and the channel's azimuth
    and dip (SEED convention: dip -90 is up); `stats.distance` the epicentral distance in
    metres (ObsPy's convention); `stats.velmora` the units ("cm/s^2"), station id, seed, kappa
    and the five distances in km; and `stats.sac` the SAC headers of the module notes, except
    that the data are in cm/s², so IDEP is IUNKN and KUSER1 "cm/s2" (`write_sac` writes nm/s²
    with IDEP = IACC).
    """
    obspy = require("obspy", "converting records to ObsPy")
    from obspy.core.util import AttribDict
    from obspy.io.sac.header import ENUM_VALS

    start = obspy.UTCDateTime(records.origin_time)
    rate = 1.0 / records.dt_s
    ev_lat, ev_lon, ev_depth_km = records.scenario.fault.hypocentre_location()
    dist_km, az, baz, gcarc = _geodesics(records)
    magnitude = float(records.scenario.moment_magnitude)
    event_name = (records.scenario.name or "velmora")[:16]
    traces = []
    for i, (sid, code) in enumerate(zip(records.station_ids, seed_codes(records.station_ids, network), strict=True)):
        lat, lon = float(records.latitude_deg[i]), float(records.longitude_deg[i])
        for c, comp in enumerate(records.components):
            channel = stationxml.CHANNELS[comp]
            trace = obspy.Trace(data=records.acceleration_cm_s2[c, i].copy())
            st = trace.stats
            st.network, st.station, st.location = code.network, code.station, code.location
            st.channel = channel_code(comp, rate)
            st.starttime = start
            st.delta = records.dt_s
            st.coordinates = AttribDict(latitude=lat, longitude=lon, elevation=0.0,
                                        azimuth=channel.azimuth_deg, dip=channel.dip_deg)
            st.distance = float(records.epicentral_km[i]) * M_PER_KM
            st.velmora = AttribDict(
                units="cm/s^2", station_id=sid, component=comp, seed=int(records.seeds[i]),
                kappa_s=float(records.kappa_s[i]), epicentral_km=float(records.epicentral_km[i]),
                hypocentral_km=float(records.hypocentral_km[i]), rrup_km=float(records.rrup_km[i]),
                rjb_km=float(records.rjb_km[i]), rx_km=float(records.rx_km[i]), fingerprint=records.fingerprint)
            st.sac = AttribDict(
                stla=lat, stlo=lon, stel=0.0, stdp=0.0, evla=ev_lat, evlo=ev_lon, evdp=ev_depth_km,
                dist=float(dist_km[i]), az=float(az[i]), baz=float(baz[i]), gcarc=float(gcarc[i]), lcalda=0,
                cmpaz=channel.azimuth_deg, cmpinc=channel.cmpinc_deg, mag=magnitude, imagtyp=ENUM_VALS["imw"],
                o=0.0, iztype=ENUM_VALS["io"], idep=ENUM_VALS["iunkn"], lpspol=1, kuser0="velmora", kuser1="cm/s2",
                kevnm=event_name, kstnm=code.station, knetwk=code.network)
            traces.append(trace)
    return obspy.Stream(traces)


def _write_beside(records: Records, station_path: Path, event_path: Path, network: str) -> None:
    stationxml.write(records, station_path, network)
    quakeml.write(records.scenario, event_path)


def write_mseed(records: Records, path: Path, network: str = NETWORK) -> Path:
    """Write every trace of `to_stream` to one MiniSEED file (float32 samples in cm/s²), with
    ``NAME.xml`` (StationXML) and ``NAME.quakeml`` beside it; returns the MiniSEED path."""
    stream = to_stream(records, network)
    with replace_atomically(path) as tmp:
        stream.write(str(tmp), format="MSEED", encoding="FLOAT32")
    _write_beside(records, path.with_suffix(".xml"), path.with_suffix(".quakeml"), network)
    return path


def sac_stream(records: Records, network: str = NETWORK) -> obspy.Stream:
    """`to_stream` with the data in nm/s² (float32) and IDEP = IACC, as SAC defines it."""
    from obspy.io.sac.header import ENUM_VALS

    stream = to_stream(records, network)
    for trace in stream:
        trace.data = (trace.data.astype(np.float64) * NM_S2_PER_CM_S2).astype(np.float32)
        trace.stats.sac.idep = ENUM_VALS["iacc"]
        trace.stats.sac.kuser1 = "nm/s2"
        trace.stats.velmora.units = "nm/s^2"
    return stream


def write_sac(records: Records, path: Path, network: str = NETWORK) -> Path:
    """Write every trace of `sac_stream` as ``NET.STA.LOC.CHA.sac`` (nm/s²) into the folder
    `path`, with ``stations.xml`` and ``event.quakeml``; returns the folder."""
    stream = sac_stream(records, network)
    path.mkdir(parents=True, exist_ok=True)
    for trace in stream:
        with replace_atomically(path / f"{trace.id}.sac") as tmp:
            trace.write(str(tmp), format="SAC")
    _write_beside(records, path / "stations.xml", path / "event.quakeml", network)
    return path

