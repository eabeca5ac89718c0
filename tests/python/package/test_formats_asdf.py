"""ASDF files: written by velmora, read back with pyasdf (waveforms, StationXML, QuakeML and
their links) and rebuilt into the same records."""

import numpy as np
import pytest
import velmora
from velmora.records.io import asdf

from .test_formats_seed import (
    DIP_DEG,
    LENGTH_KM,
    ORIENTATION,
    ORIGIN_TIME,
    RAKE_DEG,
    STATIONS,
    STRIKE_DEG,
    TOP_DEPTH_KM,
    WIDTH_KM,
    equator_records,
    known_acceleration,
)

pyasdf = pytest.importorskip("pyasdf")
obspy = pytest.importorskip("obspy")


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    records = equator_records()
    return records, records.save(tmp_path_factory.mktemp("asdf") / "run.asdf")


def test_asdf_waveforms_stations_and_event(written):
    _, path = written
    start = obspy.UTCDateTime(ORIGIN_TIME)
    expected = known_acceleration()
    with pyasdf.ASDFDataSet(str(path), mode="r") as ds:
        assert sorted(ds.waveforms.list()) == sorted(f"{s[3]}.{s[4]}" for s in STATIONS)
        event = ds.events[0]
        origin = event.preferred_origin()
        assert origin.time == start and (origin.latitude, origin.longitude) == (0.0, 0.0)
        assert origin.depth == pytest.approx(TOP_DEPTH_KM * 1000.0)
        plane = event.preferred_focal_mechanism().nodal_planes.nodal_plane_1
        assert (plane.strike, plane.dip, plane.rake) == (STRIKE_DEG, DIP_DEG, RAKE_DEG)
        extra = event.preferred_focal_mechanism().extra
        assert (float(extra["length_km"]["value"]), float(extra["width_km"]["value"])) == (LENGTH_KM, WIDTH_KM)
        assert event.preferred_magnitude().mag == pytest.approx(5.0, abs=0.01)
        for i, (sid, lat, lon, net, sta, loc) in enumerate(STATIONS):
            group = ds.waveforms[f"{net}.{sta}"]
            assert group.get_waveform_tags() == ["synthetic"]
            inventory = group.StationXML
            station = inventory[0][0]
            assert (station.latitude, station.longitude, station.elevation) == (lat, lon, 0.0)
            assert station.site.name == sid
            stream = group["synthetic"]
            for c, (letter, azimuth, dip, _) in enumerate(ORIENTATION.values()):
                trace = stream.select(location=loc, channel=f"HN{letter}")[0]
                assert trace.stats.starttime == start and trace.stats.delta == pytest.approx(0.01)
                assert trace.data.dtype == np.float32 and trace.data.tobytes() == expected[c, i].tobytes()
                assert trace.stats.asdf.event_ids == [event.resource_id]
                assert inventory.get_orientation(trace.id, start) == {"azimuth": azimuth, "dip": dip}
                assert inventory.get_response(trace.id, start).instrument_sensitivity.input_units == "M/S**2"


def test_asdf_reads_back_the_same_records(written):
    records, path = written
    back = velmora.Records(**asdf.read(path))
    assert back.equals(records)
    assert back.station_ids == tuple(s[0] for s in STATIONS)


def test_asdf_without_velmora_data_says_how_to_read_it(tmp_path):
    path = tmp_path / "other.h5"
    with pyasdf.ASDFDataSet(str(path), mode="w") as ds:
        ds.add_waveforms(obspy.Trace(np.zeros(10, np.float32), header={"station": "A", "network": "XX"}),
                         tag="raw_recording")
    with pytest.raises(ValueError, match="no velmora records.*read its waveforms with pyasdf"):
        asdf.read(path)
