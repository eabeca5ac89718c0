"""Bounded soak: thousands of station runs from 8 Python threads sharing one Simulator.

    python3 tests/reliability/soak.py [--seconds S] [--threads N] [--stations N]

Rounds repeat until the time is up: the stations are shuffled, cut into batches of random sizes
and run on a fresh pool of threads (so the per-thread transform plans are made and dropped
again every round). Every record must equal, byte for byte, the serial run of the same station;
the resident set must stay flat after the warm-up rounds. Exits 1 on any difference or growth.
"""

import argparse
import os
import random
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))

import _velmora as v  # noqa: E402
from conftest import make_config  # noqa: E402
from scenario import fault_segment, velocity_model  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def station_set(n):
    rng = np.random.default_rng(2024)
    return dict(
        latitude_deg=(34.0 + rng.uniform(-0.4, 0.4, n)).astype(np.float32),
        longitude_deg=(-118.0 + rng.uniform(-0.4, 0.4, n)).astype(np.float32),
        station_seed=rng.integers(0, 2**64, n, dtype=np.uint64),
        kappa_s=rng.uniform(0.02, 0.06, n).astype(np.float32),
        q_frequency_exponent=rng.uniform(0.4, 0.8, n).astype(np.float32),
    )


def take(kw, index):
    return {k: np.ascontiguousarray(a[index]) for k, a in kw.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0, help="soak time after warm-up")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--stations", type=int, default=96)
    parser.add_argument("--warmup-rounds", type=int, default=2)
    parser.add_argument("--max-growth-mib", type=float, default=16.0)
    args = parser.parse_args()

    # Two segments, three rays (one straight) and a perturbed rupture velocity: every stream.
    sim = v.Simulator(make_config(rayset=(0, 1, 2), duration_s=12.0, fmax_hz=20.0, sigma=0.1),
                      v.SlipModel([fault_segment((2, 3)), fault_segment((2, 2), lon=-117.96)]),
                      velocity_model())
    kw = station_set(args.stations)
    serial = np.stack([sim.run_stations(**take(kw, [s]))[:, 0] for s in range(args.stations)],
                      axis=1)
    assert np.all(np.isfinite(serial)) and np.all(np.abs(serial).max(axis=2) > 0)
    reference = [serial[:, s].tobytes() for s in range(args.stations)]

    def batch(index):
        out = sim.run_stations(**take(kw, index))
        return [out[:, k].tobytes() == reference[s] for k, s in enumerate(index)]

    shuffle = random.Random(7)
    runs = mismatches = rounds = 0
    resident = []
    start = time.monotonic()
    deadline = None
    while deadline is None or time.monotonic() < deadline:
        order = list(range(args.stations))
        shuffle.shuffle(order)
        batches = []
        while order:
            size = shuffle.randint(1, 16)
            batches.append(order[:size])
            order = order[size:]
        with ThreadPoolExecutor(args.threads) as pool:
            for same in pool.map(batch, batches):
                runs += len(same)
                mismatches += same.count(False)
        rounds += 1
        resident.append(resident_mib())
        if rounds == args.warmup_rounds:
            deadline = time.monotonic() + args.seconds
    elapsed = time.monotonic() - start

    settled = resident[args.warmup_rounds - 1]
    growth = max(resident[args.warmup_rounds:], default=settled) - settled
    print(f"soak: {runs} station runs in {rounds} rounds of {len(reference)} stations on "
          f"{args.threads} threads, {elapsed:.0f} s ({runs / elapsed:.0f} stations/s)")
    print(f"soak: records differing from the serial run: {mismatches}")
    print(f"soak: resident {settled:.1f} MiB after warm-up, {resident[-1]:.1f} MiB at the end, "
          f"largest growth {growth:+.1f} MiB (limit {args.max_growth_mib:+.1f})")
    failed = (mismatches != 0) + (growth > args.max_growth_mib)
    print(f"{2 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
