"""Runs that keep what finished: `simulate(..., store=)` commits chunks with checksums, resumes
after Ctrl-C, recomputes a damaged chunk and refuses to read one; records files are checked
for agreement on load; runs that cannot fit are refused before any work; user files are read
with a cap and beside the scenario file."""

import json
import warnings
import zipfile

import numpy as np
import pytest
import velmora
from velmora import run as velmora_run
from velmora.records import store as run_store

from .tiny import tiny_scenario, tiny_stations

N_STATION = 12
CHUNK = 4  # three chunks of four stations


@pytest.fixture(scope="module")
def scenario():
    return tiny_scenario()


@pytest.fixture(scope="module")
def stations():
    return tiny_stations(N_STATION)


@pytest.fixture(scope="module")
def reference(scenario, stations):
    return velmora.simulate(scenario, stations, threads=2, progress=False)


@pytest.fixture
def small_chunks(monkeypatch):
    monkeypatch.setattr(velmora_run, "LOCAL_CHUNK_STATIONS", CHUNK)


def chunk_file(store, index):
    # Zarr v3 default chunk key of chunk (0, index, 0) of the (3, station, time) array.
    return store / "acceleration_cm_s2" / "c" / "0" / str(index) / "0"


def truncate(path):
    path.write_bytes(path.read_bytes()[: path.stat().st_size // 2])


def flip_bytes(path):
    data = bytearray(path.read_bytes())
    for k in (40, 41, 42):  # inside the compressed payload, past the Blosc header
        data[k] ^= 0xFF
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("damage, reason", [(truncate, "bytes"), (lambda p: p.unlink(), "missing"),
                                            (flip_bytes, "SHA-256")])
def test_damaged_chunk_is_refused_on_read_and_recomputed_on_resume(
        scenario, stations, reference, tmp_path, small_chunks, damage, reason):
    store = tmp_path / "run.zarr"
    first = velmora.simulate(scenario, stations, threads=2, progress=False, store=store)
    assert first.equals(reference)
    damage(chunk_file(store, 1))
    with pytest.raises(run_store.StoreDamaged, match=f"chunk 1 .*{reason}") as info:
        run_store.open_records(store)
    assert info.value.chunk == 1
    # Stations of the intact chunks still read.
    assert run_store.open_records(store, stations=slice(0, CHUNK)).equals(reference.subset(slice(0, CHUNK)))
    finished = []
    with pytest.warns(RuntimeWarning, match="chunk 1 .* damaged"):
        again = velmora.simulate(scenario, stations, threads=2, progress=False, store=store,
                                 on_progress=lambda done, total: finished.append(done))
    assert finished == [N_STATION]  # one batch, chunk 1, counted on from the 8 stations kept
    assert again.equals(reference)
    assert run_store.open_records(store).equals(reference)


def test_ctrl_c_keeps_committed_chunks_and_a_rerun_finishes(scenario, stations, reference, tmp_path,
                                                            small_chunks):
    store = tmp_path / "run.zarr"

    fired = []

    def interrupt(done, total):  # Ctrl-C once the first chunk is in
        if done >= CHUNK and not fired:
            fired.append(done)
            raise KeyboardInterrupt

    with pytest.raises(velmora_run.SimulationInterrupted) as info:
        velmora.simulate(scenario, stations, threads=1, batch_size=2, progress=False, store=store,
                         on_progress=interrupt)
    kept = info.value.completed
    assert len(kept) >= CHUNK and len(kept) % CHUNK == 0 and len(kept) < N_STATION
    assert info.value.partial.equals(reference.subset(kept))
    starts = []
    resumed = velmora.simulate(scenario, stations, threads=2, progress=False, store=store,
                               on_progress=lambda done, total: starts.append(done))
    assert starts[0] > len(kept)  # counted from what the store held
    assert resumed.equals(reference)


def test_store_of_another_run_is_refused(scenario, stations, tmp_path, small_chunks):
    store = tmp_path / "run.zarr"
    velmora.simulate(scenario, stations.subset(slice(0, 4)), progress=False, store=store)
    with pytest.raises(ValueError, match="written for another run"):
        velmora.simulate(tiny_scenario(seed=9), stations.subset(slice(0, 4)), progress=False, store=store)


def npz_cases():
    """(name, how the saved pair is changed, message fragment)."""

    def other_json(path, other):
        path.with_suffix(".json").write_text(other.with_suffix(".json").read_text())

    def edit_json(change):
        def edit(path, other):
            meta = json.loads(path.with_suffix(".json").read_text())
            change(meta)
            path.with_suffix(".json").write_text(json.dumps(meta))
        return edit

    def lengthen(meta):
        meta["scenario"]["record"]["duration_s"] = 35.0
        meta["fingerprint"] = velmora.scenario.from_dict(meta["scenario"]).fingerprint

    def without_npz_fingerprint(change):
        # As a file written before the .npz held the fingerprint: the other checks must tell.
        def edit(path, other):
            with np.load(path) as data:
                arrays = {k: data[k] for k in data.files if k != "fingerprint"}
            np.savez(path, **arrays)
            change(path, other)
        return edit

    def truncate_npz(path, other):
        truncate(path)

    return [
        ("another run's json", other_json, "another run"),
        ("edited dt_s", edit_json(lambda m: m.update(dt_s=0.01)), "dt_s is 0.01"),
        ("scenario not matching the fingerprint",
         edit_json(lambda m: m["scenario"]["source"].update(stress_parameter_bars=99.0)), "fingerprint"),
        ("another run's json beside an npz without fingerprint", without_npz_fingerprint(other_json),
         "_km of station S0000 is .* not of one run"),
        ("record length and fingerprint edited", without_npz_fingerprint(edit_json(lengthen)),
         "the records have 1250 samples"),
        ("truncated npz", truncate_npz, "cannot read"),
    ]


@pytest.mark.parametrize("name, change, fragment", npz_cases(), ids=[c[0] for c in npz_cases()])
def test_load_refuses_records_whose_parts_disagree(reference, tmp_path, name, change, fragment):
    path = reference.save(tmp_path / "records.npz")
    other_scenario = tiny_scenario(seed=4, strike_deg=120.0)
    other = velmora.simulate(other_scenario, tiny_stations(N_STATION), progress=False).save(tmp_path / "other.npz")
    assert velmora.Records.load(path).equals(reference)
    change(path, other)
    with pytest.raises(ValueError, match=fragment):
        velmora.Records.load(path)


def test_hdf5_with_a_missing_station_array_value_is_refused(reference, tmp_path):
    h5py = pytest.importorskip("h5py")
    path = reference.save(tmp_path / "records.h5")
    with h5py.File(path, "r+") as f:
        values = f["kappa_s"][()]
        del f["kappa_s"]
        f["kappa_s"] = values[:-1]
    with pytest.raises(ValueError, match=f"kappa_s holds {N_STATION - 1} values for {N_STATION} stations"):
        velmora.Records.load(path)


def test_records_that_do_not_fit_are_refused_before_any_work(scenario, stations, tmp_path, monkeypatch):
    # 12 stations x 1250 samples x 3 components x 4 bytes = 180,000 bytes of records.
    monkeypatch.setattr(velmora_run, "available_memory_bytes", lambda: 50_000)
    ran = []
    monkeypatch.setattr(velmora_run, "_Memory", lambda plan: ran.append(plan))
    with pytest.raises(velmora_run.RunTooLarge, match=r"need 0\.00 GiB of memory and 0\.00 GiB is available"):
        velmora.simulate(scenario, stations, progress=False)
    assert ran == []
    monkeypatch.setattr(velmora_run, "available_memory_bytes", lambda: 1 << 30)
    monkeypatch.setattr(velmora_run, "free_disk_bytes", lambda path: 80_000)
    with pytest.raises(velmora_run.RunTooLarge, match="of disk"):
        velmora.simulate(scenario, stations, progress=False, store=tmp_path / "run.zarr")
    assert not (tmp_path / "run.zarr").exists()
    assert velmora_run.plan_run(scenario, stations).record_bytes == 3 * N_STATION * 1250 * 4


def test_one_far_station_warns_that_it_lengthens_every_record():
    scenario = tiny_scenario(duration_s=None)
    stations = tiny_stations(6, ids=("A", "B", "C", "D", "E", "F"))
    flipped = velmora.Stations(stations.latitude_deg, np.where(np.arange(6) == 4, 118.0, stations.longitude_deg),
                               ids=stations.ids)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velmora_run.warn_long_record(scenario, stations)  # nothing to say
    with pytest.warns(RuntimeWarning, match=r"station E \(.* 118 E\) makes every record .* the other 5 stations"):
        velmora_run.warn_long_record(scenario, flipped)


def velocity_toml(file):
    return tiny_scenario().to_toml().split("[velocity]")[0] + f'[velocity]\nfile = "{file}"\n'


def test_velocity_file_is_read_beside_the_scenario_and_with_a_cap(tmp_path, monkeypatch):
    folder = tmp_path / "models"
    folder.mkdir()
    (folder / "crust.csv").write_text("thickness_km,vp_km_s,vs_km_s\n2.0,4.0,2.3\n0.0,6.0,3.5\n")
    (folder / "scenario.toml").write_text(velocity_toml("crust.csv"))
    monkeypatch.chdir(tmp_path)  # not the scenario's folder
    loaded = velmora.Scenario.load(folder / "scenario.toml")
    assert loaded.velocity.vs_km_s == (2.3, 3.5)
    (folder / "endless.toml").write_text(velocity_toml("/dev/zero"))
    with pytest.raises(ValueError, match="larger than 4 MiB"):
        velmora.Scenario.load(folder / "endless.toml")


def test_deeply_nested_toml_is_a_value_error():
    with pytest.raises(ValueError, match="nested too deeply"):
        velmora.Scenario.from_toml("x = " + "[" * 100_000 + "]" * 100_000)


def test_truncated_npz_is_a_value_error_naming_the_file(reference, tmp_path):
    path = reference.save(tmp_path / "records.npz")
    with zipfile.ZipFile(path) as z:
        assert "fingerprint.npy" in z.namelist()
    truncate(path)
    with pytest.raises(ValueError, match=f"cannot read {path}"):
        velmora.Records.load(path)
