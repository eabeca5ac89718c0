"""Cluster benchmark: velmora.distributed on a LocalCluster against plain processes.

    tools/devenv python3 bench/bench_distributed.py [--stations 256] [--repeats 3]

On the S1 scenario of bench/scenarios.py (as a `velmora.Scenario`) it times, in alternating
repetitions so that a slow spell of the shared machine weighs on every kind alike:

- one process running all stations with `run_stations` on one thread, and two independent
  processes each running half of them (every other station, so the halves cost the same):
  the gain of two processes over one is what the machine can give;
- `velmora.distributed.run` into a fresh Zarr store on a LocalCluster of one worker process
  and of two (one thread each), each warmed up first (simulator built, transform plans made).

It reports the medians of the two gains and their quotient (target: the cluster's gain at least
0.95 of the processes'), and, from the one-worker runs at the recommended chunk size (64), the
cost per chunk outside the station run: scheduling and transfer (the wall time not spent inside
tasks) and the store write, each as a fraction of the chunk's compute (target < 5 %).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import velmora
from velmora import distributed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios

RECOMMENDED_CHUNK = distributed.DEFAULT_CHUNK_STATIONS


def s1_scenario():
    """S1 as a velmora.Scenario: the same fault grids, crust, rays and record."""
    sc = scenarios.scenario("S1")
    seg, lay, cfg = sc["segment"], sc["layers"], sc["config"]
    km = seg["subfault_length_km"]
    down_dip, along = seg["slip"].shape
    strike = np.radians(seg["strike_deg"])
    # The bench description puts the segment's reference at its top-left corner; velmora's
    # Segment at the centre of the top edge: move half a length along strike.
    half_km = along * km / 2.0
    lat = seg["latitude_deg"] + half_km * np.cos(strike) / 111.2
    lon = seg["longitude_deg"] + half_km * np.sin(strike) / (
        111.2 * np.cos(np.radians(seg["latitude_deg"])))
    fault = velmora.Fault(
        segments=(velmora.Segment(
            longitude_deg=float(lon), latitude_deg=float(lat), strike_deg=seg["strike_deg"],
            dip_deg=seg["dip_deg"], rake_deg=seg["rake_deg"], length_km=along * km,
            width_km=down_dip * km, top_depth_km=seg["top_depth_km"]),),
        hypocentre=velmora.Hypocentre(along_strike_km=seg["hypocentre_along_strike_km"] - half_km,
                                      down_dip_km=seg["hypocentre_down_dip_km"]),
        subfault_km=km,
        grids=(velmora.SegmentGrids(slip_cm=seg["slip"], rupture_time_s=seg["rupture_time_s"],
                                    rise_time_s=seg["rise_time_s"]),),
    )
    velocity = velmora.VelocityModel.from_arrays(
        lay["thickness_km"], lay["vp_km_s"], lay["vsh_km_s"], lay["density_g_cm3"],
        lay["quality_factor_p"], lay["quality_factor_s"], vs_moho_km_s=lay["vs_moho_km_s"])
    return velmora.Scenario(
        fault=fault, velocity=velocity,
        source=velmora.SourceSettings(stress_parameter_bars=100.0,
                              rupture_velocity_sigma=cfg["rupture_velocity_sigma"]),
        path=velmora.PathSettings(rayset=tuple(cfg["rayset"]),
                          path_duration_model=cfg["path_duration_model"]),
        record=velmora.RecordSettings(dt_s=cfg["dt"], duration_s=cfg["duration_s"],
                              fmax_hz=cfg["fmax_hz"]),
        seed=5, name="S1")


def s1_stations(n):
    kw = scenarios.stations(n, scenarios.SCENARIOS["S1"]["max_km"])
    return velmora.Stations(latitude_deg=kw["latitude_deg"], longitude_deg=kw["longitude_deg"],
                            kappa_s=kw["kappa_s"], q_frequency_exponent=kw["q_frequency_exponent"])


def process_child(n, part, parts):
    """One independent process: every `parts`-th station from `part`, on one thread; waits
    for a line on stdin after warming up, then prints its run time."""
    scenario = s1_scenario()
    stations = s1_stations(n).with_seed(scenario.seed)
    simulator = scenario.build_simulator()
    kw = distributed.run_arguments(stations, 0, len(stations))
    mine = {k: np.ascontiguousarray(a[part::parts]) for k, a in kw.items()}
    simulator.run_stations(**{k: a[:1].copy() for k, a in mine.items()})
    print("ready", flush=True)
    sys.stdin.readline()
    t = time.perf_counter()
    for i in range(0, len(mine["station_seed"]), 16):
        simulator.run_stations(**{k: a[i:i + 16] for k, a in mine.items()})
    print(json.dumps({"seconds": time.perf_counter() - t}), flush=True)


def run_processes(n, parts):
    """Wall time of `parts` independent processes sharing the stations, started together."""
    children = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child",
                                  str(n), str(p), str(parts)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                for p in range(parts)]
    for c in children:
        if c.stdout.readline().strip() != "ready":
            raise SystemExit("a benchmark process failed to start")
    t = time.perf_counter()
    for c in children:
        c.stdin.write("go\n")
        c.stdin.flush()
    for c in children:
        json.loads(c.stdout.readline())
    wall = time.perf_counter() - t
    for c in children:
        c.wait()
    return wall


def run_cluster(client, scenario, stations, chunk, workdir):
    store = tempfile.mkdtemp(dir=workdir, suffix=".zarr")
    os.rmdir(store)
    t = time.perf_counter()
    summary = distributed.run(client, scenario, stations, store, chunk_stations=chunk,
                              progress=False)
    wall = time.perf_counter() - t
    return wall, summary


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--stations", type=int, default=256)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--child", nargs=3, type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        process_child(*args.child)
        return

    from dask.distributed import Client, LocalCluster

    n = args.stations
    scenario, stations = s1_scenario(), s1_stations(n)
    chunk_2 = distributed.choose_chunk_stations(n, 2)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; {n} S1 stations; "
          f"chunks of {RECOMMENDED_CHUNK} on 1 worker, {chunk_2} on 2; "
          f"{args.repeats} alternating repetitions")
    options = {"threads_per_worker": 1, "processes": True, "dashboard_address": ":0"}
    rows = {k: [] for k in ("p1", "p2", "c1", "c2")}
    per_chunk = []
    with tempfile.TemporaryDirectory() as workdir, \
            LocalCluster(n_workers=1, **options) as cluster_1, Client(cluster_1) as client_1, \
            LocalCluster(n_workers=2, **options) as cluster_2, Client(cluster_2) as client_2:
        warm = s1_stations(8)
        for client in (client_1, client_2):
            run_cluster(client, scenario, warm, 1, workdir)
        for _ in range(args.repeats):
            rows["p1"].append(run_processes(n, 1))
            rows["p2"].append(run_processes(n, 2))
            wall, summary = run_cluster(client_1, scenario, stations, RECOMMENDED_CHUNK, workdir)
            rows["c1"].append(wall)
            tasks = [r for r in summary.chunk_results if r.computed]
            inside = sum(r.compute_s + r.write_s for r in tasks)
            per_chunk.append({
                "compute_s": summary.compute_s / len(tasks),
                "schedule_s": (summary.wall_s - inside) / len(tasks),
                "write_s": summary.write_s / len(tasks),
                "cpu_per_station_s": sum(r.compute_cpu_s for r in tasks) / n})
            wall, _ = run_cluster(client_2, scenario, stations, chunk_2, workdir)
            rows["c2"].append(wall)
    med = {k: float(np.median(v)) for k, v in rows.items()}
    gains_p = [a / b for a, b in zip(rows["p1"], rows["p2"])]
    gains_c = [a / b for a, b in zip(rows["c1"], rows["c2"])]
    gain_p, gain_c = float(np.median(gains_p)), float(np.median(gains_c))
    compute = float(np.median([c["compute_s"] for c in per_chunk]))
    schedule = float(np.median([c["schedule_s"] for c in per_chunk]))
    write = float(np.median([c["write_s"] for c in per_chunk]))
    cpu = float(np.median([c["cpu_per_station_s"] for c in per_chunk]))
    print(f"{'':24}{'1':>10}{'2':>10}{'gain':>8}   gains per repetition")
    print(f"{'processes, wall s':24}{med['p1']:10.2f}{med['p2']:10.2f}{gain_p:8.2f}   "
          + " ".join(f"{g:.2f}" for g in gains_p))
    print(f"{'cluster workers, wall s':24}{med['c1']:10.2f}{med['c2']:10.2f}{gain_c:8.2f}   "
          + " ".join(f"{g:.2f}" for g in gains_c))
    print(f"cluster gain / process gain: {gain_c / gain_p:.3f} (target >= 0.95)")
    print(f"stations per second: 1 process {n / med['p1']:.1f}, 2 processes {n / med['p2']:.1f}, "
          f"1 worker {n / med['c1']:.1f}, 2 workers {n / med['c2']:.1f}; "
          f"{1e3 * med['c1'] / n:.1f} ms wall and {1e3 * cpu:.1f} ms CPU per station on 1 worker")
    print(f"per chunk of {RECOMMENDED_CHUNK} (1 worker): compute {compute:.2f} s, scheduling and "
          f"transfer {1e3 * schedule:.1f} ms ({100 * schedule / compute:.2f} %), store write "
          f"{1e3 * write:.1f} ms ({100 * write / compute:.2f} %) (target < 5 %)")


if __name__ == "__main__":
    main()
