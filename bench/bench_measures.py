"""Intensity-measure benchmark: RotD50 + RotD100 against the station's simulation and pyrotd.

    tools/devenv python3 bench/bench_measures.py [--stations 6] [--repeats 5] [--threads 2]

On the S1 scenario of bench/scenarios.py it simulates --stations stations one at a time
(thread CPU time per station), then for every station computes RotD50 and RotD100 at the
standard 100 periods (0.01-10 s, 5 % damping) with velmora's kernels and with pyrotd
(pyrotd.calc_rotated_spec_accels, one process), alternating the two in every repeat so that
load on a shared machine weighs on both alike; ratios are medians over stations x repeats.
It then times velmora.measures.intensity_measures on a block of stations on one thread and on a
pool of --threads threads, alternating, and reports the median scaling, next to the scaling of
the simulation itself (run_stations, same alternation) as a control for the machine's load.
"""

import argparse
import os
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _velmora as v
import _velmora_measures as vm
import scenarios
from velmora import measures

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # pyrotd's own deprecation warning on import
    import pyrotd

pyrotd.processes = 1  # one process: CPU time per call is then the call's own


def thread_cpu(fn, *args):
    t = time.thread_time()
    out = fn(*args)
    return time.thread_time() - t, out


def simulate(n):
    sc = scenarios.scenario("S1")
    sim = scenarios.build(v, sc)
    kw = scenarios.stations(n, sc["max_km"])
    parts = [{k: np.ascontiguousarray(a[i:i + 1]) for k, a in kw.items()} for i in range(n)]
    warm = {k: a[:1].copy() for k, a in kw.items()}
    sim.run_stations(**warm)
    blocks, cpu = [], []
    for i in range(n):
        part = {k: np.ascontiguousarray(a[i:i + 1]) for k, a in kw.items()}
        seconds, acc = thread_cpu(lambda p: sim.run_stations(**p), part)
        blocks.append(acc)
        cpu.append(seconds)
    return np.concatenate(blocks, axis=1), np.array(cpu), sc["config"]["dt"], sim, parts


def rotd_velmora(acc, dt, periods):
    out = vm.spectra(acc[:2, None, :], dt, periods, 0.05, True)
    return out["rotd50"][0], out["rotd100"][0]


def rotd_pyrotd(acc, dt, periods):
    r = pyrotd.calc_rotated_spec_accels(dt, acc[0].astype(float), acc[1].astype(float),
                                        1.0 / periods, 0.05, percentiles=[50, 100])
    return r.spec_accel[r.percentile == 50], r.spec_accel[r.percentile == 100]


def scaling(acc, dt, threads, repeats, sim, parts):
    """Median ratios one thread / pool for intensity_measures and, alternating with it, for
    the simulation of `parts` (batches of run_stations keyword arguments)."""
    ratios, one, pool, control = [], [], [], []
    with ThreadPoolExecutor(threads) as executor:
        for _ in range(repeats):
            t = time.perf_counter()
            measures.intensity_measures(acc, dt, threads=1)
            t1 = time.perf_counter() - t
            t = time.perf_counter()
            measures.intensity_measures(acc, dt, threads=threads)
            tp = time.perf_counter() - t
            ratios.append(t1 / tp)
            one.append(t1)
            pool.append(tp)
            t = time.perf_counter()
            for p in parts:
                sim.run_stations(**p)
            s1 = time.perf_counter() - t
            t = time.perf_counter()
            list(executor.map(lambda p: sim.run_stations(**p), parts))
            control.append(s1 / (time.perf_counter() - t))
    return (float(np.median(ratios)), float(np.median(one)), float(np.median(pool)),
            float(np.median(control)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--stations", type=int, default=6)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--scaling-stations", type=int, default=16,
                    help="stations of the thread-scaling block (copies of the simulated ones)")
    args = ap.parse_args()
    periods = measures.STANDARD_PERIODS_S
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; S1, "
          f"{len(periods)} periods, {args.stations} stations x {args.repeats} repeats")
    acc, sim_cpu, dt, sim, parts = simulate(args.stations)
    ours, theirs, worst = [], [], 0.0
    rotd_velmora(acc[:, 0], dt, periods)  # plans and first-touch pages
    for _ in range(args.repeats):
        for s in range(args.stations):
            a = acc[:, s]
            t_ours, (r50, r100) = thread_cpu(rotd_velmora, a, dt, periods)
            t_theirs, (p50, p100) = thread_cpu(rotd_pyrotd, a, dt, periods)
            ours.append(t_ours)
            theirs.append(t_theirs)
            worst = max(worst, np.max(np.abs(r50 / p50 - 1)), np.max(np.abs(r100 / p100 - 1)))
    ours, theirs = np.array(ours), np.array(theirs)
    # The same work as the module does it for intensity_measures: one call per chunk of
    # stations, so the per-call set-up (transform plans, coefficients, buffers) is shared.
    horizontals = np.ascontiguousarray(acc[:2])
    chunked = [thread_cpu(vm.spectra, horizontals, dt, periods, 0.05, True)[0] / acc.shape[1]
               for _ in range(args.repeats)]
    station_ms = 1e3 * np.median(sim_cpu)
    rotd_ms = 1e3 * np.median(ours)
    print(f"n_time {acc.shape[2]}; simulation CPU per station {station_ms:.1f} ms (median)")
    print(f"RotD50+RotD100, 100 periods: velmora {rotd_ms:.2f} ms, pyrotd "
          f"{1e3 * np.median(theirs):.1f} ms per station (median thread CPU)")
    print(f"  velmora / simulation {rotd_ms / station_ms:.3f} (target <= 0.2); "
          f"pyrotd / velmora {np.median(theirs / ours):.0f}x (median of paired ratios; "
          f"target >= 50)")
    chunk_ms = 1e3 * np.median(chunked)
    print(f"  in one call for all {acc.shape[1]} stations (as intensity_measures calls it): "
          f"{chunk_ms:.2f} ms per station; / simulation {chunk_ms / station_ms:.3f}, pyrotd / "
          f"velmora {1e3 * np.median(theirs) / chunk_ms:.0f}x")
    print(f"  largest difference from pyrotd at its default settings {100 * worst:.1f} % "
          f"(those defaults pad no zeros, so the response wraps round, and sample short periods "
          f"at 10 points per period; tests/python/package compares like for like)")
    reps = -(-args.scaling_stations // args.stations)
    block = np.ascontiguousarray(np.concatenate([acc] * reps, axis=1)[:, :args.scaling_stations])
    measures.intensity_measures(block[:, :2], dt, threads=1)  # imports and first-call costs
    t_one, _ = thread_cpu(lambda: measures.intensity_measures(block, dt, threads=1))
    print(f"all measures (intensity_measures, 100 periods, 3 components, table included): "
          f"{1e3 * t_one / block.shape[1]:.1f} ms thread CPU per station")
    ratio, one, pool, control = scaling(block, dt, args.threads, args.repeats, sim, parts)
    print(f"intensity_measures on {block.shape[1]} stations: 1 thread {one:.3f} s, "
          f"{args.threads} threads {pool:.3f} s (medians of wall time); scaling {ratio:.2f} "
          f"(median of {args.repeats} paired ratios; target >= 1.8); the simulation's own "
          f"scaling alongside, same alternation: {control:.2f}")


if __name__ == "__main__":
    main()
