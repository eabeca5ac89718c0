"""SHA-256 digests of the records of fixed scenarios, for checking that a change to the core
leaves every output bit where it was.

Run inside the environment after a build, from the checkout's root:

    tools/devenv python3 tools/record_digest.py            # print the digests
    tools/devenv python3 tools/record_digest.py --check tools/record_digests.txt

tools/record_digests.txt holds the digests of the records as they stand; a change that means
to alter the records updates it in the same commit, and says why.

Scenarios: the station benchmark's S1 and S2 station sets (bench/scenarios.py), the small
scenario of the simulator tests (tests/python/scenario.py), and variations of the latter that
reach every path-duration model, a random rupture velocity, the straight and the multiple rays
and a short record at fine sampling. The package's runs go through `velmora.simulate` from
scenarios in physical terms (faults from a magnitude and from a trace, every slip kind, the
preset and tabulated crusts), so they also cover the package's slip scaling, rupture times,
record sizing and station seeds; their line carries the engine's Mw as well.
"""

import argparse
import hashlib
import os
import sys
import warnings

import numpy as np

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(top, "bench"), os.path.join(top, "tests", "python")]

import _velmora as v  # noqa: E402
import scenario as small  # noqa: E402
import scenarios as bench  # noqa: E402

BENCH_STATIONS = {"S1": 24, "S2": 16}


def _small_runs():
    yield "demo", small.simulator(), small.stations(6)
    for deck in (1, 2, 11, 12):
        yield f"demo-path{deck}", small.simulator(deck=deck), small.stations(3, seed0=40 + deck)
    yield "demo-sigma", small.simulator(sigma=0.1), small.stations(4, seed0=90)
    yield "demo-rays", small.simulator(rayset=(0, 1, 2, 3, 4)), small.stations(3, seed0=100)
    yield "demo-fine", small.simulator(duration_s=6.0, dt=0.002, fmax_hz=60.0), small.stations(3)


def _package_runs():
    import velmora

    crust = velmora.VelocityModel.from_arrays(
        thickness_km=[0.1, 0.9, 4.0, 20.0, 0.0], vp_km_s=[0.8, 2.5, 5.2, 6.3, 7.9],
        vs_km_s=[0.4, 1.3, 3.0, 3.6, 4.5])
    reverse = velmora.Fault.from_magnitude(5.8, longitude_deg=-118.5, latitude_deg=34.2, strike_deg=290,
                                           dip_deg=35, rake_deg=95)
    trace = velmora.Fault.from_trace(6.2, [(-117.0, 35.0), (-116.9, 35.08), (-116.75, 35.12)], dip_deg=80,
                                     rake_deg=175, slip=velmora.SlipDistribution(kind="tapered"))
    normal = velmora.Fault.from_magnitude(5.3, longitude_deg=12.0, latitude_deg=42.0, strike_deg=150,
                                          dip_deg=55, rake_deg=-85, slip=velmora.SlipDistribution(kind="uniform"))
    cases = [
        ("package-reverse", velmora.Scenario(reverse, velmora.VelocityModel.preset("hadley-kanamori-1977"), seed=7),
         [4, 25, 70], [0, 135, 250]),
        ("package-trace", velmora.Scenario(trace, crust, seed=3), [0, 15, 45], [20, 200]),
        ("package-normal", velmora.Scenario(normal, velmora.VelocityModel.preset("iasp91-crust"), seed=11),
         [10, 30], [60, 300]),
    ]
    for name, scenario, dist, azi in cases:
        stations = velmora.Stations.rings(scenario.fault, dist, azi)
        records = velmora.simulate(scenario, stations, progress=False, threads=1)
        yield name, records.acceleration_cm_s2, f" Mw {scenario.moment_magnitude:.9f}"


def runs():
    """(name, simulator, station keywords) of every scenario, in a fixed order."""
    for name, n in BENCH_STATIONS.items():
        sc = bench.scenario(name)
        yield name, bench.build(v, sc), bench.stations(n, sc["max_km"])
    yield from _small_runs()


def digests():
    out = {}
    for name, sim, kw in runs():
        with warnings.catch_warnings():
            # Some arrivals end after the record on purpose (the clipped path is covered too).
            warnings.simplefilter("ignore", RuntimeWarning)
            acc = sim.run_stations(**kw)
        assert acc.dtype == np.float32 and acc.flags.c_contiguous
        out[name] = f"{hashlib.sha256(acc.tobytes()).hexdigest()} {acc.shape}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for name, acc, extra in _package_runs():
            acc = np.ascontiguousarray(acc, np.float32)
            out[name] = f"{hashlib.sha256(acc.tobytes()).hexdigest()} {acc.shape}{extra}"
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--check", metavar="FILE", help="compare with digests printed earlier")
    args = ap.parse_args()
    found = digests()
    lines = [f"{name} {d}" for name, d in found.items()]
    print("\n".join(lines))
    if args.check:
        with open(args.check) as f:
            saved = dict(line.split(" ", 1) for line in f.read().splitlines() if line.strip())
        changed = [n for n in found if saved.get(n) != found[n]]
        missing = [n for n in saved if n not in found]
        if changed or missing:
            print(f"changed: {changed} missing: {missing}", file=sys.stderr)
            sys.exit(1)
        print(f"all {len(found)} digests identical")


if __name__ == "__main__":
    main()
