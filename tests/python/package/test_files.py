import re
import sys

import numpy as np
import pytest
import velmora
from velmora.constants import STANDARD_GRAVITY_CM_S2
from velmora.records.io.obspy import band_code
from velmora.records.io.peer import read_at2


@pytest.mark.parametrize("name", ["records.h5", "records.npz"])
def test_save_load_is_lossless(records, tmp_path, name):
    path = records.save(tmp_path / name)
    loaded = velmora.Records.load(path)
    assert loaded.equals(records)
    assert loaded.acceleration_cm_s2.dtype == np.float32 and loaded.seeds.dtype == np.uint64
    assert loaded.scenario.fingerprint == records.fingerprint


def test_hdf5_metadata_are_attributes(records, tmp_path):
    h5py = pytest.importorskip("h5py")
    with h5py.File(records.save(tmp_path / "r.h5")) as f:
        assert f.attrs["dt_s"] == records.dt_s
        assert f.attrs["units"] == "cm/s^2"
        assert velmora.Scenario.from_toml(f.attrs["scenario_toml"]) == records.scenario


# What a reader without velmora finds in each file: the items of the documented layout, read with
# h5py and json directly (the fixture's scenario starts at 2000-01-01T00:00:00Z, the default).
DOCUMENTED_ITEMS = {"format": "velmora-records", "format_version": 1, "origin_time": "2000-01-01T00:00:00Z",
                    "units": "cm/s^2", "components": ["E090", "N000", "vertical"]}


@pytest.mark.parametrize("name", ["r.h5", "r.npz"])
def test_files_hold_the_documented_items(records, tmp_path, name):
    import json

    path = records.save(tmp_path / name)
    if name.endswith(".h5"):
        h5py = pytest.importorskip("h5py")
        with h5py.File(path) as f:
            items = {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in f.attrs.items()}
            stored = {k: f[k][()] for k in ("rrup_km", "latitude_deg", "seeds")}
    else:
        items = json.loads(path.with_suffix(".json").read_text())
        with np.load(path) as data:
            stored = {k: data[k] for k in ("rrup_km", "latitude_deg", "seeds")}
    for key, value in DOCUMENTED_ITEMS.items():
        assert items[key] == value, key
    assert items["fingerprint"] == records.fingerprint and items["dt_s"] == records.dt_s
    assert "Rrup and Rjb" in items["distance_method"]
    for key, value in stored.items():
        assert np.array_equal(value, getattr(records, key)), key


@pytest.mark.parametrize("fmt", ["MSEED", "SAC"])
def test_obspy_round_trip_is_bit_exact(records, tmp_path, fmt):
    obspy = pytest.importorskip("obspy")
    stream = records.to_obspy()
    # 50 samples/s is band B; the usual 100 samples/s gives HNE, HNN, HNZ.
    assert [tr.stats.channel for tr in stream[:3]] == ["BNE", "BNN", "BNZ"]
    assert band_code(100.0) == "H"
    assert stream[0].stats.starttime == obspy.UTCDateTime(records.origin_time)
    assert stream[4].stats.velmora.rrup_km == records.rrup_km[1]
    if fmt == "MSEED":
        stream.write(str(tmp_path / "r.mseed"), format="MSEED")
        back = obspy.read(str(tmp_path / "r.mseed"))
    else:
        back = obspy.Stream()
        for k, tr in enumerate(stream):
            tr.write(str(tmp_path / f"{k}.sac"), format="SAC")
            back += obspy.read(str(tmp_path / f"{k}.sac"))
        assert back[3].stats.sac.stla == pytest.approx(records.latitude_deg[1], abs=1e-5)
    assert len(back) == 3 * records.n_station
    for k, tr in enumerate(back):
        assert tr.id == stream[k].id and tr.stats.starttime == stream[k].stats.starttime
        assert tr.stats.sampling_rate == pytest.approx(1 / records.dt_s, rel=1e-6)
        assert tr.data.dtype == np.float32
        assert tr.data.tobytes() == records.acceleration_cm_s2[k % 3, k // 3].tobytes()


def test_at2_export(records, tmp_path):
    paths = records.write_at2(tmp_path, stations=[records.station_ids[2]])
    assert [p.name for p in paths] == [f"{records.station_ids[2]}_{s}.AT2" for s in ("090", "000", "UP")]
    values, dt = read_at2(paths[1])
    assert dt == pytest.approx(records.dt_s)
    expected = records.acceleration_cm_s2[1, 2] / STANDARD_GRAVITY_CM_S2
    np.testing.assert_allclose(values, expected, rtol=1e-7, atol=1e-7 * np.abs(expected).max())


@pytest.mark.parametrize("module, call, extra", [
    ("h5py", lambda r, d: r.save(d / "r.h5"), "velmora[hdf5]"),
    ("obspy", lambda r, d: r.to_obspy(), "velmora[obspy]"),
])
def test_missing_optional_dependency_names_the_extra(records, tmp_path, monkeypatch, module, call, extra):
    monkeypatch.setitem(sys.modules, module, None)  # makes `import module` fail
    with pytest.raises(ImportError, match=re.escape(f"pip install '{extra}'")):
        call(records, tmp_path)
