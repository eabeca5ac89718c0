"""End-to-end demo: simulate the scenario, save the records and draw the figures.

    tools/devenv python3 demo/run_demo.py [--stations N] [--out DIR] [--batch B] [--workers W]
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenario as demo
import velmora


def figures(out_dir, records, fault):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    acc, t = records.acceleration_cm_s2, records.time_s
    pga = np.abs(acc[:2]).max(axis=2).max(axis=0)
    picks = [int(np.argmin(np.abs(records.epicentral_km - d))) for d in (5, 20, 50, 90)]
    fig, axes = plt.subplots(len(picks), 3, figsize=(13, 2.3 * len(picks)), sharex=True)
    for row, s in enumerate(picks):
        for c, name in enumerate(records.components):
            ax = axes[row, c]
            ax.plot(t, acc[c, s], lw=0.5, color="k")
            ax.set_title(f"{name}, station {records.station_ids[s]}, {records.epicentral_km[s]:.0f} km from the "
                         f"epicentre", fontsize=8)
            ax.tick_params(labelsize=7)
        axes[row, 0].set_ylabel("cm/s²", fontsize=8)
    for ax in axes[-1]:
        ax.set_xlabel("time after origin (s)", fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "waveforms.png"), dpi=110)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(6, 4.5))
    ax.loglog(np.maximum(records.rjb_km, 1.0), pga / 981.0, ".", ms=4, alpha=0.7)
    ax.set_xlabel("Joyner-Boore distance (km; under 1 km drawn at 1)")
    ax.set_ylabel("PGA, larger horizontal (g)")
    ax.set_title("Peak ground acceleration against distance")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "pga_distance.png"), dpi=110)
    plt.close(fig)

    lat0, lon0, _ = fault.hypocentre_location()
    fig, ax = plt.subplots(figsize=(6.5, 5.5))
    sc = ax.scatter(records.longitude_deg, records.latitude_deg, c=np.log10(pga / 981.0), s=14, cmap="viridis")
    for k, (lon, lat) in enumerate(demo.fault_outlines(fault)):
        ax.plot(lon, lat, "k-", lw=1.2, label="fault (surface projection)" if k == 0 else None)
    ax.plot(lon0, lat0, "r*", ms=14, label="epicentre")
    ax.set_xlabel("longitude (°)")
    ax.set_ylabel("latitude (°)")
    ax.set_aspect(1 / np.cos(np.radians(lat0)))
    ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(5))
    fig.colorbar(sc, label="log10 PGA (g)")
    ax.legend(loc="lower left")
    ax.set_title("PGA map")
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "pga_map.png"), dpi=110)
    plt.close(fig)
    return pga


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--stations", type=int, default=400, help="number of stations (default 400)")
    ap.add_argument("--out", default="demo-output", help="output folder (default demo-output)")
    ap.add_argument("--batch", type=int, default=velmora.defaults.BATCH_SIZE, help="stations per engine call")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="threads (default: all cores)")
    ap.add_argument("--duration", type=float, default=80.0, help="record length in s (default 80)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    scenario = demo.scenario(duration_s=args.duration)
    stations = demo.stations(scenario.fault, args.stations)
    start = time.perf_counter()
    records = velmora.simulate(scenario, stations, threads=args.workers, batch_size=args.batch)
    wall = time.perf_counter() - start
    records.save(os.path.join(args.out, "records.h5"))
    scenario.save(os.path.join(args.out, "scenario.toml"))
    pga = figures(args.out, records, scenario.fault)

    best = int(np.argmax(pga))
    print(f"magnitude:         Mw {scenario.moment_magnitude:.2f} ({scenario.fault.subfault_count} subfaults)")
    print(f"stations:          {args.stations} ({args.workers} threads, batches of {args.batch})")
    print(f"record:            {records.n_time} samples at {records.dt_s} s")
    print(f"wall time:         {wall:.1f} s")
    print(f"stations/second:   {args.stations / wall:.2f}")
    print(f"largest PGA:       {pga[best]:.1f} cm/s^2 ({pga[best] / 981:.3f} g) at "
          f"{records.epicentral_km[best]:.1f} km from the epicentre, Rjb {records.rjb_km[best]:.1f} km")
    print(f"written to:        {args.out}/ (records.h5, scenario.toml, waveforms.png, pga_distance.png, pga_map.png)")


if __name__ == "__main__":
    main()
