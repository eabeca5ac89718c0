"""Two builds measured side by side: the station benchmark and the one-arrival benchmark of each,
run alternately (before, after, after, before, ...) so that a slow spell of a shared machine
weighs on both, with medians and ranges over the rounds.

    tools/devenv python3 bench/side_by_side.py --before build/before --after build/bench

Each build directory holds the extension modules (in DIR/python, as a build tree does) and the
core benchmark executable (DIR/corvane_bench), both from release builds made with
-DVELMORA_BENCH=ON; the benchmark scripts are this checkout's. To measure an older commit,
build it in a worktree and copy its build/bench/python and build/bench/corvane_bench into a
directory under this checkout. Prints a Markdown table.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

# (label, key of a bench_stations row, format)
STATION_ROWS = [
    ("stations per second, 1 thread", "rate_1", "{:.2f}"),
    ("stations per second, 2 threads", "rate_t", "{:.2f}"),
    ("two-thread scaling", "scaling", "{:.2f}"),
    ("two-process scaling", "process_scaling", "{:.2f}"),
    ("thread / process scaling", "thread_over_process", "{:.2f}"),
    ("CPU per station, ms", "cpu_per_station_ms", "{:.1f}"),
    ("× complex floor", "floor_ratio", "{:.2f}"),
    ("× real floor", "real_floor_ratio", "{:.2f}"),
]
ARRIVAL_COUNTERS = [("× complex floor", "x_floor"), ("× real floor", "x_real_floor"),
                    ("arrival, µs", "arrival_us")]


def stations(build, args):
    """One bench_stations run against the modules of `build`: its rows by scenario."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(build, "python"), os.path.join(TOP, "python")]))
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([sys.executable, os.path.join(HERE, "bench_stations.py"), "--json",
                        out.name, "--repeats", str(args.repeats), "--memory-scenarios", "none"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        return {row["scenario"]: row for row in json.load(open(out.name))}


def arrival(build):
    """One run of the one-arrival benchmark of `build`: its median counters by length."""
    result = subprocess.run(
        [os.path.join(build, "corvane_bench"), "--benchmark_filter=BM_Arrival/",
         "--benchmark_format=json", "--benchmark_min_time=0.3s"],
        check=True, capture_output=True, text=True)
    medians = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"].split("/")[1]] = {k: b[k] for _, k in ARRIVAL_COUNTERS}
    return medians


def cell(values, fmt):
    v = np.array(values, dtype=float)
    if len(v) == 1:
        return fmt.format(v[0])
    return f"{fmt.format(np.median(v))} ({fmt.format(v.min())}–{fmt.format(v.max())})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True, help="build directory of the earlier build")
    ap.add_argument("--after", required=True, help="build directory of the later build")
    ap.add_argument("--rounds", type=int, default=2,
                    help="rounds; each runs both builds, in alternating order")
    ap.add_argument("--repeats", type=int, default=3, help="repeats inside each station run")
    args = ap.parse_args()
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}

    station_runs = {k: [] for k in builds}
    arrival_runs = {k: [] for k in builds}
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
          f"{args.rounds} rounds", file=sys.stderr)
    for r in range(args.rounds):
        order = ["before", "after"] if r % 2 == 0 else ["after", "before"]
        for which in order:
            arrival_runs[which].append(arrival(builds[which]))
        for which in order:
            station_runs[which].append(stations(builds[which], args))
            print(f"round {r + 1}: {which} done", file=sys.stderr)

    scenarios = list(station_runs["after"][0])
    print("| | " + " | ".join(f"{s} before | {s} after" for s in scenarios) + " |")
    print("|---|" + "---|" * (2 * len(scenarios)))
    for label, key, fmt in STATION_ROWS:
        cells = []
        for s in scenarios:
            for which in ("before", "after"):
                values = [run[s][key] for run in station_runs[which] if key in run[s]]
                cells.append(cell(values, fmt) if values else "–")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()
    lengths = list(arrival_runs["after"][0])
    print("| one arrival | " + " | ".join(f"N = {n} before | N = {n} after" for n in lengths)
          + " |")
    print("|---|" + "---|" * (2 * len(lengths)))
    for label, key in ARRIVAL_COUNTERS:
        cells = [cell([run[n][key] for run in arrival_runs[which]], "{:.2f}")
                 for n in lengths for which in ("before", "after")]
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
