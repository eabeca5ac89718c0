"""End-to-end demo: simulate the scenario, save the records and draw the figures.

    tools/devenv python3 demo/run_demo.py [--stations N] [--out DIR]
"""

import argparse
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenario  # noqa: E402

import _velmora as v  # noqa: E402


def run(sim, kw, batch, workers):
    n = len(kw["latitude_deg"])
    slices = [slice(i, min(i + batch, n)) for i in range(0, n, batch)]

    def one(s):
        return sim.run_stations(**{k: np.ascontiguousarray(a[s]) for k, a in kw.items()})

    with ThreadPoolExecutor(workers) as pool:
        parts = list(pool.map(one, slices))
    return np.concatenate(parts, axis=1)


def figures(out_dir, acc, dt, kw, distance_km, fault_km, pga, segs):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.ticker
    import matplotlib.pyplot as plt

    t = np.arange(acc.shape[2]) * dt
    picks = [int(np.argmin(np.abs(distance_km - d))) for d in (5, 20, 50, 90)]
    fig, axes = plt.subplots(len(picks), 3, figsize=(13, 2.3 * len(picks)), sharex=True)
    for row, s in enumerate(picks):
        for c, name in enumerate(("E090", "N000", "Vertical")):
            ax = axes[row, c]
            ax.plot(t, acc[c, s], lw=0.5, color="k")
            ax.set_title(f"{name}, station {s}, {distance_km[s]:.0f} km from the epicentre", fontsize=8)
            ax.tick_params(labelsize=7)
        axes[row, 0].set_ylabel("cm/s²", fontsize=8)
    for ax in axes[-1]:
        ax.set_xlabel("time (s)", fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "waveforms.png"), dpi=110)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(6, 4.5))
    ax.loglog(np.maximum(fault_km, 1.0), pga / 981.0, ".", ms=4, alpha=0.7)
    ax.set_xlabel("distance to the fault's surface projection (km; under 1 km drawn at 1)")
    ax.set_ylabel("PGA, larger horizontal (g)")
    ax.set_title("Peak ground acceleration against distance")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "pga_distance.png"), dpi=110)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(6.5, 5.5))
    sc = ax.scatter(kw["longitude_deg"], kw["latitude_deg"], c=np.log10(pga / 981.0), s=14,
                    cmap="viridis")
    for k, seg in enumerate(segs):
        lon, lat = scenario.fault_outline(seg)
        ax.plot(lon, lat, "k-", lw=1.2, label="fault (surface projection)" if k == 0 else None)
    ax.plot(scenario.HYPOCENTRE_LON, scenario.HYPOCENTRE_LAT, "r*", ms=14, label="epicentre")
    ax.set_xlabel("longitude (°)")
    ax.set_ylabel("latitude (°)")
    ax.set_aspect(1 / np.cos(np.radians(scenario.HYPOCENTRE_LAT)))
    ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(5))
    fig.colorbar(sc, label="log10 PGA (g)")
    ax.legend(loc="lower left")
    ax.set_title("PGA map")
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "pga_map.png"), dpi=110)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stations", type=int, default=400)
    ap.add_argument("--out", default="demo-output")
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--duration", type=float, default=80.0)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    dt = 0.01
    model, segs = scenario.slip_model()
    sim = v.Simulator(scenario.config(args.duration, dt), model, scenario.velocity_model())
    kw = scenario.stations(args.stations)

    start = time.perf_counter()
    acc = run(sim, kw, args.batch, args.workers)
    wall = time.perf_counter() - start

    distance_km = scenario.epicentral_km(kw["latitude_deg"], kw["longitude_deg"])
    fault_km = scenario.fault_distance_km(kw["latitude_deg"], kw["longitude_deg"])
    pga = np.abs(acc[:2]).max(axis=2).max(axis=0)  # larger horizontal, cm/s^2
    np.savez_compressed(
        os.path.join(args.out, "records.npz"), acceleration_cm_s2=acc, dt_s=np.float32(dt),
        components=np.array(["E090", "N000", "Vertical"]), distance_km=distance_km,
        fault_distance_km=fault_km, pga_cm_s2=pga, **kw)
    figures(args.out, acc, dt, kw, distance_km, fault_km, pga, segs)

    best = int(np.argmax(pga))
    print(f"subfaults:         {model.subfault_count}")
    print(f"stations:          {args.stations} ({args.workers} threads, batches of {args.batch})")
    print(f"record:            {acc.shape[2]} samples at {dt} s")
    print(f"wall time:         {wall:.1f} s")
    print(f"stations/second:   {args.stations / wall:.2f}")
    print(f"largest PGA:       {pga[best]:.1f} cm/s^2 ({pga[best] / 981:.3f} g) at "
          f"{distance_km[best]:.1f} km from the epicentre, {fault_km[best]:.1f} km from the fault")
    print(f"written to:        {args.out}/ (records.npz, waveforms.png, pga_distance.png, pga_map.png)")


if __name__ == "__main__":
    main()
