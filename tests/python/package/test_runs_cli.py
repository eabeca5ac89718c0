"""`velmora run` never loses or mixes work: another run's folder is refused (or replaced with
--overwrite), Ctrl-C and a full disk keep the finished stations for the same command to resume,
exports appear only complete, runs too large are refused first, and every error is one line
with exit status 2."""

import errno
import os

import numpy as np
import pytest
import velmora
from velmora import cli
from velmora import run as velmora_run
from velmora.records import io as records_io
from velmora.records import store as run_store

from .tiny import tiny_scenario, tiny_stations

N_STATION = 12
CHUNK = 4


@pytest.fixture(scope="module")
def reference():
    return velmora.simulate(tiny_scenario(), tiny_stations(N_STATION), threads=2, progress=False)


@pytest.fixture
def inputs(tmp_path, monkeypatch):
    monkeypatch.setattr(velmora_run, "LOCAL_CHUNK_STATIONS", CHUNK)
    (tmp_path / "a.toml").write_text(tiny_scenario().to_toml())
    (tmp_path / "b.toml").write_text(tiny_scenario(seed=8).to_toml())
    tiny_stations(N_STATION).to_csv(tmp_path / "stations.csv")
    return tmp_path


def run_cli(capsys, folder, *args):
    """Exit status and stderr of `velmora run` in this process."""
    status = cli.main(["run", str(folder / args[0]), "--stations", str(folder / "stations.csv"),
                       "--out", str(folder / "out"), "--threads", "2", *args[1:]])
    return status, capsys.readouterr().err


def one_line(err):
    return err.startswith("velmora: ") and err.count("\n") == 1 and "Traceback" not in err


def ends_in_one_error_line(err):
    """After the run's own lines (start, progress, warnings): one error line, no traceback."""
    lines = err.splitlines()
    return "Traceback" not in err and lines[-1].startswith("velmora: error: ") and all(
        line.startswith("velmora: ") for line in lines)


def test_folder_of_another_run_is_refused_unless_overwrite(inputs, capsys):
    status, err = run_cli(capsys, inputs, "a.toml", "--format", "sac")
    assert status == 0, err
    sac = sorted(p.name for p in (inputs / "out" / "sac").iterdir())
    assert len([name for name in sac if name.endswith(".sac")]) == 3 * N_STATION
    for fmt in ("sac", "hdf5"):
        status, err = run_cli(capsys, inputs, "b.toml", "--format", fmt)
        assert status == 2 and one_line(err) and "holds a run of scenario" in err and "--overwrite" in err, err
        assert sorted(p.name for p in (inputs / "out" / "sac").iterdir()) == sac  # untouched
    status, err = run_cli(capsys, inputs, "b.toml", "--format", "sac", "--overwrite")
    assert status == 0, err
    out = inputs / "out"
    assert sorted(p.name for p in out.iterdir()) == ["sac", "scenario.toml", "velmora-run.json"]
    assert len(list((out / "sac").glob("*.sac"))) == 3 * N_STATION
    assert velmora.Scenario.load(out / "scenario.toml").seed == 8
    first = velmora.simulate(tiny_scenario(seed=8), tiny_stations(N_STATION).subset([0]), progress=False)
    trace = pytest.importorskip("obspy").read(str(out / "sac" / "SY.S0000..BNE.sac"), format="SAC")[0]
    # SAC holds acceleration in nm/s² (IDEP = IACC): 1 cm/s² is 1e7 nm/s².
    np.testing.assert_allclose(trace.data, first.acceleration_cm_s2[0, 0] * 1e7, rtol=1e-6, atol=1e-3)


def test_ctrl_c_keeps_finished_stations_and_the_same_command_resumes(inputs, capsys, monkeypatch, reference):
    class CtrlC:
        def __call__(self, finished, total):
            if finished >= CHUNK and not hasattr(CtrlC, "fired"):
                CtrlC.fired = True
                raise KeyboardInterrupt

    monkeypatch.setattr(cli, "_ProgressLines", CtrlC)
    status, err = run_cli(capsys, inputs, "a.toml", "--batch-size", "2")
    assert status == 130 and "stations are kept in" in err and "run the same command again" in err, err
    assert not (inputs / "out" / "records.h5").exists()
    monkeypatch.undo()
    monkeypatch.setattr(velmora_run, "LOCAL_CHUNK_STATIONS", CHUNK)
    status, err = run_cli(capsys, inputs, "a.toml")
    assert status == 0 and "already in" in err, err
    assert velmora.Records.load(inputs / "out" / "records.h5").equals(reference)
    assert not (inputs / "out" / "run.zarr").exists()


def test_full_disk_while_running_keeps_committed_chunks(inputs, capsys, monkeypatch, reference):
    write_chunk = run_store.write_chunk
    calls = []

    def fill_disk(*args, **kwargs):
        calls.append(1)
        if len(calls) > 1:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        write_chunk(*args, **kwargs)

    monkeypatch.setattr(run_store, "write_chunk", fill_disk)
    status, err = run_cli(capsys, inputs, "a.toml")
    assert status == 2 and ends_in_one_error_line(err), err
    assert "No space left on device" in err and f"{CHUNK} of {N_STATION} stations are kept" in err
    monkeypatch.setattr(run_store, "write_chunk", write_chunk)
    status, err = run_cli(capsys, inputs, "a.toml")
    assert status == 0 and f"{CHUNK} already in" in err, err
    assert velmora.Records.load(inputs / "out" / "records.h5").equals(reference)


def test_full_disk_while_exporting_leaves_no_partial_file(inputs, capsys, monkeypatch, reference):
    def half_then_full(records, path):
        path.write_bytes(b"\x89HDF\r\n\x1a\n" + bytes(1000))  # a beginning, as a writer leaves it
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setitem(records_io._WRITERS, "mseed", half_then_full)
    status, err = run_cli(capsys, inputs, "a.toml", "--format", "mseed")
    assert status == 2 and ends_in_one_error_line(err) and f"all {N_STATION} stations are kept" in err, err
    out = inputs / "out"
    assert sorted(p.name for p in out.iterdir()) == ["run.zarr", "scenario.toml", "velmora-run.json"]
    monkeypatch.undo()
    monkeypatch.setattr(velmora_run, "LOCAL_CHUNK_STATIONS", CHUNK)
    status, err = run_cli(capsys, inputs, "a.toml", "--format", "mseed")
    assert status == 0, err
    stream = pytest.importorskip("obspy").read(str(out / "records.mseed"))
    assert len(stream) == 3 * N_STATION
    assert np.array_equal(stream[0].data, reference.acceleration_cm_s2[0, 0])


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only folders")
def test_read_only_folder_is_refused_before_the_run(inputs, capsys, monkeypatch):
    (inputs / "out").mkdir(mode=0o555)
    monkeypatch.setattr(velmora_run, "run_plan", lambda *a, **k: pytest.fail("ran"))
    status, err = run_cli(capsys, inputs, "a.toml")
    assert status == 2 and one_line(err) and "cannot write in" in err, err


def test_run_too_large_is_refused_with_its_numbers_before_anything(inputs, capsys, monkeypatch):
    monkeypatch.setattr(velmora_run, "available_memory_bytes", lambda: 100_000)  # the records: 86,400 bytes
    status, err = run_cli(capsys, inputs, "a.toml", "--format", "mseed")  # ObsPy doubles them
    assert status == 2 and one_line(err) and "GiB of memory" in err and "mseed export" in err, err
    assert list((inputs / "out").iterdir()) == []


def test_progress_lines_when_stderr_is_not_a_terminal(inputs, capsys):
    status, err = run_cli(capsys, inputs, "a.toml")
    assert status == 0
    assert f"velmora: {N_STATION} of {N_STATION} stations (100%) after" in err


def test_bad_files_end_in_one_line(inputs, capsys, reference):
    (inputs / "deep.toml").write_text("x = " + "[" * 100_000 + "]" * 100_000)
    npz = reference.save(inputs / "records.npz")
    npz.write_bytes(npz.read_bytes()[:5000])
    for argv, fragment in [(["info", str(inputs / "deep.toml")], "nested too deeply"),
                           (["ims", str(npz)], "cannot read"),
                           (["run", str(inputs / "deep.toml"), "--out", str(inputs / "o")], "nested too deeply")]:
        assert cli.main(argv) == 2
        err = capsys.readouterr().err
        assert one_line(err) and fragment in err, err


def test_info_reads_the_velocity_file_beside_the_scenario_and_warns_of_a_far_station(
        inputs, capsys, monkeypatch):
    folder = inputs / "models"
    folder.mkdir()
    (folder / "crust.csv").write_text("thickness_km,vp_km_s,vs_km_s\n2.0,4.0,2.3\n10.0,6.0,3.5\n0.0,7.8,4.5\n")
    text = tiny_scenario(duration_s=None).to_toml()
    (folder / "s.toml").write_text(text.split("[velocity]")[0] + '[velocity]\nfile = "crust.csv"\n')
    stations = tiny_stations(5, ids=("A", "B", "C", "D", "E"))
    far = velmora.Stations(stations.latitude_deg, np.where(np.arange(5) == 2, 118.0, stations.longitude_deg),
                           ids=stations.ids)
    far.to_csv(folder / "far.csv")
    monkeypatch.chdir(inputs)
    assert cli.main(["info", str(folder / "s.toml"), "--stations", str(folder / "far.csv")]) == 0
    captured = capsys.readouterr()
    assert "Vs30 2300 m/s" in captured.out
    assert one_line(captured.err) and "warning: station C" in captured.err


def test_station_tables_are_read_with_a_cap(tmp_path, monkeypatch):
    import velmora._files

    monkeypatch.setattr(velmora.model.stations, "MAX_STATION_TABLE_BYTES", 1 << 20)
    with pytest.raises(ValueError, match="station table larger than 1 MiB"):
        velmora.Stations.from_csv("/dev/zero")
    big = tmp_path / "big.csv"
    big.write_text("id,latitude_deg,longitude_deg\n" + "S,34.0,-118.0\n" * 100_000)
    with pytest.raises(ValueError, match="station table larger than 1 MiB"):
        velmora.Stations.from_csv(big)
    assert velmora._files.MAX_STATION_TABLE_BYTES >= 64 << 20  # real exports stay readable
