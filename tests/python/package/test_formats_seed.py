"""MiniSEED with StationXML and QuakeML beside it, SAC, SEED codes of station ids, and stations
read from StationXML and network exports: written, then read back with ObsPy and compared with
the values put in and the units' definitions."""

import math
import warnings

import numpy as np
import pytest
import velmora
from velmora.records.io.stationxml import seed_codes

obspy = pytest.importorskip("obspy")

ORIGIN_TIME = "2021-06-15T12:34:56Z"
DT_S = 0.01  # 100 samples/s: band H, channels HNE, HNN, HNZ
N_TIME = 200
TOP_DEPTH_KM = 5.0
STRIKE_DEG, DIP_DEG, RAKE_DEG = 30.0, 60.0, 90.0
LENGTH_KM = WIDTH_KM = 3.0
# Hypocentre at (0, 0): the default hypocentre is the centre of the segment's top edge.
# id, latitude, longitude, expected network, station, location
STATIONS = [
    ("CI.PAS", 0.0, 1.0, "CI", "PAS", ""),
    ("XY.abc.10", 1.0, 0.0, "XY", "ABC", "10"),
    ("ST01", 0.0, -0.5, "SY", "ST01", ""),
    ("far-station-7", -0.3, 0.4, "SY", "V0003", ""),
]
# WGS-84: a = 6378.137 km, so one degree along the equator is a*pi/180 km; one degree of
# latitude from the equator is 110.574 km (the meridian arc, e.g. Torge and Mueller, Geodesy).
EQUATOR_KM_PER_DEG = 6378.137 * math.pi / 180.0
MERIDIAN_KM_0_TO_1_DEG = 110.574
# station id: (az, baz, dist km, gcarc deg) from the epicentre
GEODESY = {
    "CI.PAS": (90.0, 270.0, EQUATOR_KM_PER_DEG, 1.0),
    "XY.abc.10": (0.0, 180.0, MERIDIAN_KM_0_TO_1_DEG, 1.0),
    "ST01": (270.0, 90.0, 0.5 * EQUATOR_KM_PER_DEG, 0.5),
}
# component: channel letter, azimuth, SEED dip (down from horizontal), SAC cmpinc (from up)
ORIENTATION = {"E090": ("E", 90.0, 0.0, 90.0), "N000": ("N", 0.0, 0.0, 90.0), "vertical": ("Z", 0.0, -90.0, 0.0)}
SEEDS = np.array([11, 22, 33, 2**64 - 1], dtype=np.uint64)
KAPPA_S = np.array([0.02, 0.03, 0.04, 0.05])


def known_acceleration():
    """acceleration (3, 4, N_TIME): component c of station i is (c + 1) (i + 1) sin(2 pi 2 Hz t)
    cm/s²."""
    t = np.arange(N_TIME) * DT_S
    c, i = np.meshgrid(np.arange(3) + 1.0, np.arange(4) + 1.0, indexing="ij")
    return (c[..., None] * i[..., None] * np.sin(2 * np.pi * 2.0 * t)).astype(np.float32)


def equator_records(ids=None):
    segment = velmora.Segment(longitude_deg=0.0, latitude_deg=0.0, strike_deg=STRIKE_DEG, dip_deg=DIP_DEG,
                              rake_deg=RAKE_DEG, length_km=LENGTH_KM, width_km=WIDTH_KM, top_depth_km=TOP_DEPTH_KM)
    fault = velmora.Fault(segments=(segment,), magnitude=5.0, subfault_km=1.0)
    velocity = velmora.VelocityModel.from_arrays(thickness_km=[1.0, 0.0], vp_km_s=[3.5, 7.8], vs_km_s=[2.0, 4.5])
    scenario = velmora.Scenario(fault, velocity, record=velmora.RecordSettings(dt_s=DT_S, duration_s=N_TIME * DT_S),
                                origin_time=ORIGIN_TIME, name="equator, test")
    n = len(STATIONS)
    return velmora.Records(
        acceleration_cm_s2=known_acceleration(), dt_s=DT_S,
        station_ids=ids or tuple(s[0] for s in STATIONS),
        latitude_deg=np.array([s[1] for s in STATIONS]), longitude_deg=np.array([s[2] for s in STATIONS]),
        seeds=SEEDS, kappa_s=KAPPA_S, q_frequency_exponent=np.full(n, 0.6),
        epicentral_km=np.arange(n) + 10.0, hypocentral_km=np.arange(n) + 11.0, rrup_km=np.arange(n) + 12.0,
        rjb_km=np.arange(n) + 13.0, rx_km=np.arange(n) - 1.0, scenario=scenario,
        fingerprint=scenario.fingerprint, velmora_version=velmora.__version__)


@pytest.fixture(scope="module")
def records():
    return equator_records()


@pytest.mark.parametrize("station_id, index, expected", [
    ("PAS", 0, ("SY", "PAS", "")),
    ("pas1", 3, ("SY", "PAS1", "")),
    ("CI.PAS", 5, ("CI", "PAS", "")),
    ("NZ.WEL.20", 0, ("NZ", "WEL", "20")),
    ("NZ.WEL.", 0, ("NZ", "WEL", "")),
    ("ABCDEF", 0, ("SY", "V0000", "")),  # six characters
    ("R5A22.5", 7, ("SY", "V0007", "")),
    ("NET.STA.LOC", 12, ("SY", "V0012", "")),  # network of three, location of three letters
    ("a_b", 12345, ("SY", "V2345", "01")),
])
def test_seed_codes_of_station_ids(station_id, index, expected):
    ids = [f"Q{k}" for k in range(index)] + [station_id]
    code = seed_codes(ids)[index]
    assert (code.network, code.station, code.location) == expected


def test_seed_codes_that_clash_are_an_error():
    with pytest.raises(ValueError, match="'pas' and 'PAS' both map"):
        seed_codes(["pas", "PAS"])
    with pytest.raises(ValueError, match="'V0001' and 'long-id' both map"):
        seed_codes(["V0001", "long-id"])


def test_mseed_with_stationxml_and_quakeml(records, tmp_path):
    path = records.save(tmp_path / "run.mseed")
    stream = obspy.read(str(path))
    inventory = obspy.read_inventory(str(tmp_path / "run.xml"))
    catalog = obspy.read_events(str(tmp_path / "run.quakeml"))
    start = obspy.UTCDateTime(ORIGIN_TIME)
    assert len(stream) == 12
    expected = known_acceleration()
    for i, (sid, lat, lon, net, sta, loc) in enumerate(STATIONS):
        for c, (comp, (letter, azimuth, dip, _)) in enumerate(ORIENTATION.items()):
            seed_id = f"{net}.{sta}.{loc}.HN{letter}"
            trace = stream.select(id=seed_id)[0]
            assert trace.stats.starttime == start and trace.stats.sampling_rate == 100.0
            assert trace.data.tobytes() == expected[c, i].tobytes()
            coords = inventory.get_coordinates(seed_id, start)
            assert (coords["latitude"], coords["longitude"], coords["elevation"]) == (lat, lon, 0.0)
            assert inventory.get_orientation(seed_id, start) == {"azimuth": azimuth, "dip": dip}
            response = inventory.get_response(seed_id, start)
            sensitivity = response.instrument_sensitivity
            assert (sensitivity.input_units, sensitivity.output_units, sensitivity.value) == ("M/S**2", "COUNTS", 100.0)
            # 1 m/s² = 100 cm/s²: removing the sensitivity gives m/s².
            in_si = trace.copy().remove_sensitivity(inventory)
            np.testing.assert_allclose(in_si.data, expected[c, i] / 100.0, rtol=1e-6, atol=1e-9)
        station = inventory.select(network=net, station=sta)[0][0]
        assert station.site.name == sid and station.description == f"velmora station id {sid}"
        assert station.extra["station_id"]["value"] == sid
        assert int(station.extra["seed"]["value"]) == int(SEEDS[i])
    event = catalog[0]
    origin, magnitude = event.preferred_origin(), event.preferred_magnitude()
    assert origin.time == start
    assert (origin.latitude, origin.longitude, origin.depth) == pytest.approx((0.0, 0.0, TOP_DEPTH_KM * 1000.0),
                                                                              abs=1e-6)
    assert magnitude.magnitude_type == "Mw" and magnitude.mag == pytest.approx(5.0, abs=0.01)
    mechanism = event.preferred_focal_mechanism()
    plane = mechanism.nodal_planes.nodal_plane_1
    assert (plane.strike, plane.dip, plane.rake) == (STRIKE_DEG, DIP_DEG, RAKE_DEG)
    # Hanks and Kanamori (1979): log10 M0 [N m] = 1.5 Mw + 9.05.
    assert mechanism.moment_tensor.scalar_moment == pytest.approx(10 ** (1.5 * magnitude.mag + 9.05), rel=1e-6)
    extra = {k: float(v["value"]) for k, v in mechanism.extra.items()}
    assert (extra["length_km"], extra["width_km"], extra["top_depth_km"]) == (LENGTH_KM, WIDTH_KM, TOP_DEPTH_KM)
    assert (extra["top_centre_latitude_deg"], extra["top_centre_longitude_deg"]) == (0.0, 0.0)


def test_sac_units_orientation_and_geodesics(records, tmp_path):
    folder = records.save(tmp_path / "run.sac", format="sac")
    expected = known_acceleration()
    for i, (sid, lat, lon, net, sta, loc) in enumerate(STATIONS):
        for c, (comp, (letter, azimuth, _, cmpinc)) in enumerate(ORIENTATION.items()):
            trace = obspy.read(str(folder / f"{net}.{sta}.{loc}.HN{letter}.sac"))[0]
            sac = trace.stats.sac
            # SAC's IDEP = IACC (8) is acceleration in nm/s²: 1 cm/s² = 1e7 nm/s².
            assert sac.idep == 8
            np.testing.assert_allclose(trace.data, expected[c, i] * 1e7, rtol=1e-7)
            assert (sac.cmpaz, sac.cmpinc) == (azimuth, cmpinc)
            assert (sac.stla, sac.stlo) == pytest.approx((lat, lon), abs=1e-6)
            assert (sac.evla, sac.evlo, sac.evdp) == pytest.approx((0.0, 0.0, TOP_DEPTH_KM), abs=1e-5)
            assert (sac.knetwk, sac.kstnm, sac.khole.strip() if "khole" in sac else "") == (net, sta, loc)
            if sid in GEODESY:
                az, baz, dist_km, gcarc = GEODESY[sid]
                assert sac.az % 360 == pytest.approx(az, abs=1e-4) and sac.baz % 360 == pytest.approx(baz, abs=1e-4)
                assert sac.dist == pytest.approx(dist_km, rel=2e-5)
                assert sac.gcarc == pytest.approx(gcarc, rel=1e-6)
    assert (folder / "stations.xml").exists() and (folder / "event.quakeml").exists()


def test_stations_from_velmora_stationxml_keep_ids_kappa_and_seeds(records, tmp_path):
    records.save(tmp_path / "run.mseed")
    stations = velmora.Stations.from_stationxml(tmp_path / "run.xml")
    assert stations.ids == tuple(s[0] for s in STATIONS)
    np.testing.assert_array_equal(stations.latitude_deg, [s[1] for s in STATIONS])
    np.testing.assert_array_equal(stations.longitude_deg, [s[2] for s in STATIONS])
    np.testing.assert_array_equal(stations.kappa_s, KAPPA_S)
    np.testing.assert_array_equal(stations.seeds, SEEDS)


def test_stations_from_an_inventory_by_epoch():
    inv = obspy.core.inventory
    old = inv.Station("PAS", 34.0, -118.0, 200.0, start_date=obspy.UTCDateTime(1990, 1, 1),
                      end_date=obspy.UTCDateTime(2000, 1, 1))
    new = inv.Station("PAS", 34.5, -118.5, 210.0, start_date=obspy.UTCDateTime(2000, 1, 1))
    other = inv.Station("WEL", -41.3, 174.8, 10.0, start_date=obspy.UTCDateTime(1995, 1, 1))
    inventory = inv.Inventory(networks=[inv.Network("CI", stations=[old, new]), inv.Network("NZ", stations=[other])])
    latest = velmora.Stations.from_inventory(inventory, kappa_s=0.03)
    assert latest.ids == ("CI.PAS", "NZ.WEL")
    np.testing.assert_array_equal(latest.latitude_deg, [34.5, -41.3])
    np.testing.assert_array_equal(latest.kappa_s, [0.03, 0.03])
    in_1995 = velmora.Stations.from_inventory(inventory, time="1995-06-01")
    np.testing.assert_array_equal(in_1995.longitude_deg, [-118.0, 174.8])
    with pytest.raises(ValueError, match="no stations active"):
        velmora.Stations.from_inventory(inventory, time="1980-01-01")


@pytest.mark.parametrize("text", [
    # A network's export with elevation and names, one row per channel.
    ("Network,Station,Latitude,Longitude,Elevation,SiteName\n"
     "CI,PAS,34.148,-118.171,295.0,Pasadena\nCI,PAS,34.148,-118.171,295.0,Pasadena\n"
     "NZ,WEL,-41.284,174.768,138,Wellington\n"),
    # FDSN station text (pipe-separated, header after "#").
    ("#Network | Station | Latitude | Longitude | Elevation | SiteName | StartTime | EndTime\n"
     "CI|PAS|34.148|-118.171|295.0|Pasadena|1987-01-01T00:00:00|\n"
     "NZ|WEL|-41.284|174.768|138.0|Wellington|1990-01-01T00:00:00|\n"),
])
def test_stations_from_network_exports(tmp_path, text):
    path = tmp_path / "stations.txt"
    path.write_text(text)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the export's own columns raise no warning
        stations = velmora.Stations.from_csv(path)
    assert stations.ids == ("CI.PAS", "NZ.WEL")
    np.testing.assert_array_equal(stations.latitude_deg, [34.148, -41.284])
    np.testing.assert_array_equal(stations.longitude_deg, [-118.171, 174.768])


def test_stations_csv_unknown_column_is_ignored_with_a_warning(tmp_path):
    path = tmp_path / "stations.csv"
    path.write_text("id,lat,lon,owner\nA,1.5,2.5,someone\n")
    with pytest.warns(UserWarning, match="ignored column.*'owner'"):
        stations = velmora.Stations.from_csv(path)
    assert stations.ids == ("A",) and (stations.latitude_deg[0], stations.longitude_deg[0]) == (1.5, 2.5)
