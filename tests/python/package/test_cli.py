import signal
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pytest
import velmora

from .tiny import tiny_scenario, tiny_stations


def velmora_cli(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "velmora", *map(str, args)], capture_output=True, text=True,
                          check=False, cwd=cwd, timeout=120)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cli")
    scenario = tiny_scenario()
    (folder / "scenario.toml").write_text(scenario.to_toml())
    tiny_stations(3, ids=("ALPHA", "BRAVO", "CHAR")).with_seed(scenario.seed).to_csv(folder / "stations.csv")
    return folder


@pytest.fixture(scope="module")
def saved_run(tmp_path_factory):
    """A tiny run saved as HDF5, and its records."""
    records = velmora.simulate(tiny_scenario(), tiny_stations(3, ids=("ALPHA", "BRAVO", "CHAR")), progress=False)
    path = records.save(tmp_path_factory.mktemp("ims") / "records.h5")
    return path, records


def test_run_end_to_end(files):
    result = velmora_cli("run", files / "scenario.toml", "--stations", files / "stations.csv",
                         "--out", files / "out", "--format", "npz", "--threads", "2")
    assert result.returncode == 0, result.stderr
    assert "Traceback" not in result.stderr
    records = velmora.Records.load(files / "out" / "records.npz")
    expected = velmora.simulate(tiny_scenario(), velmora.Stations.from_csv(files / "stations.csv"), progress=False)
    assert records.station_ids == ("ALPHA", "BRAVO", "CHAR")
    assert records.acceleration_cm_s2.tobytes() == expected.acceleration_cm_s2.tobytes()
    assert velmora.Scenario.load(files / "out" / "scenario.toml") == records.scenario


def test_info_and_example(files, tmp_path):
    info = velmora_cli("info", files / "scenario.toml", "--stations", files / "stations.csv")
    assert info.returncode == 0, info.stderr
    assert "Mw 5.000 in the engine" in info.stdout and "stations    3 " in info.stdout
    example = velmora_cli("example")
    (tmp_path / "example.toml").write_text(example.stdout)
    info = velmora_cli("info", tmp_path / "example.toml")
    assert info.returncode == 0, info.stderr
    assert "Mw 6.500 in the engine" in info.stdout and "stations    16 " in info.stdout
    # Atkinson and Silva (2000) at Mw 6.5: eps = 10^(0.605 - 0.255 x 6.5) = 0.0886.
    assert "spectrum    two corners (Atkinson and Silva 2000): eps 0.089," in info.stdout
    assert "waves       S and P, causal onsets" in info.stdout
    assert "stress      65 bar (point_source rule)\n" in info.stdout
    # The same rupture slipping normally: 65 x exp(-0.18 x 3/2) = 49.62 bar.
    (tmp_path / "normal.toml").write_text(example.stdout.replace("rake_deg = 100.0", "rake_deg = -90.0"))
    info = velmora_cli("info", tmp_path / "normal.toml")
    assert "stress      65 bar; 49.6 bar for normal faulting (point_source rule)" in info.stdout


def test_ims_writes_the_measures_of_a_saved_run(saved_run, tmp_path):
    path, records = saved_run
    out = tmp_path / "ims.csv"
    result = velmora_cli("ims", path, "--out", out, "--periods", "0.2,2", "--only-periods", "--threads", "1")
    assert result.returncode == 0, result.stderr
    table = pd.read_csv(out, index_col="station", comment="#")
    expected = records.intensity_measures(periods_s=[0.2, 2.0], standard_periods=False)
    assert list(table["station_id"]) == ["ALPHA", "BRAVO", "CHAR"]
    assert list(table.columns) == list(expected.columns)
    assert sorted(c for c in table if c.startswith("psa_rotd50_")) == ["psa_rotd50_T0.2s", "psa_rotd50_T2s"]
    numeric = expected.columns.drop("station_id")
    np.testing.assert_allclose(table[numeric].to_numpy(float), expected[numeric].to_numpy(float), rtol=1e-12)


def test_report_of_a_saved_run_folder(saved_run):
    path, _ = saved_run
    result = velmora_cli("report", path.parent, "--stations", "BRAVO", "--threads", "1")
    assert result.returncode == 0, result.stderr
    page = (path.parent / "report.html").read_text()
    assert page.startswith("<!DOCTYPE html>") and "BRAVO" in page
    assert page.count('src="data:image/png;base64,') >= 7  # the report's seven figures, embedded


BAD_INPUTS = {
    "missing file": (lambda d: ["run", d / "none.toml", "--out", d / "o"], "cannot read"),
    "invalid key": (lambda d: ["info", d / "typo.toml"], "unknown key record.dt"),
    "impossible value": (lambda d: ["info", d / "steep.toml"], "dip_deg must be at most 90"),
    "bad station file": (lambda d: ["run", d / "scenario.toml", "--stations", d / "bad.csv", "--out", d / "o"],
                         "latitude_deg 'north' is not a number"),
    "unknown format": (lambda d: ["run", d / "scenario.toml", "--out", d / "o", "--format", "xml"], "invalid choice"),
    "ims of a missing run": (lambda d: ["ims", d / "none.h5"], "no such records file"),
    "report of a folder without records": (lambda d: ["report", d], "no records.h5, records.npz or records.asdf"),
    "ims of a non-records file": (lambda d: ["ims", d / "scenario.toml"], "cannot tell the format"),
    "ims of a broken file": (lambda d: ["ims", d / "broken.h5"], "cannot read"),
    "ims with bad periods": (lambda d: ["ims", d / "none.h5", "--periods", "0.2,one"], "--periods must be"),
}


@pytest.mark.parametrize("case", list(BAD_INPUTS))
def test_bad_input_exits_2_with_one_line(files, case):
    toml = (files / "scenario.toml").read_text()
    (files / "typo.toml").write_text(toml.replace("dt_s =", "dt ="))
    (files / "steep.toml").write_text(toml.replace("dip_deg = 60.0", "dip_deg = 120.0"))
    (files / "bad.csv").write_text("id,latitude_deg,longitude_deg\nA,north,-118\n")
    (files / "broken.h5").write_text("not HDF5")
    args, message = BAD_INPUTS[case]
    result = velmora_cli(*args(files))
    assert result.returncode == 2
    assert result.stderr.startswith("velmora: ") and result.stderr.count("\n") == 1, result.stderr
    assert message in result.stderr


def test_ctrl_c_stops_a_run_within_two_seconds(tmp_path):
    scenario = tiny_scenario(magnitude=6.0, duration_s=8.0)
    (tmp_path / "big.toml").write_text(scenario.to_toml())
    tiny_stations(3000).to_csv(tmp_path / "many.csv")
    process = subprocess.Popen([sys.executable, "-m", "velmora", "run", tmp_path / "big.toml", "--stations",
                                tmp_path / "many.csv", "--out", tmp_path / "out", "--threads", "2"],
                               stderr=subprocess.PIPE, text=True)
    assert process.stderr.readline().startswith("velmora: running 3000 stations")
    time.sleep(0.5)
    process.send_signal(signal.SIGINT)
    start = time.monotonic()
    try:
        process.wait(timeout=2.0)
    finally:
        process.kill()
    elapsed = time.monotonic() - start
    message = process.stderr.read()
    assert elapsed < 2.0
    assert process.returncode == 130
    assert message.startswith("velmora: interrupted"), message  # normally "interrupted: N of 3000 stations finished"
    assert "Traceback" not in message
    assert not (tmp_path / "out" / "records.h5").exists()
