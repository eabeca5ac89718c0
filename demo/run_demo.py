"""End-to-end demo: simulate the scenario, save the records, compute intensity measures and draw
the figures with velmora.plot.

    tools/devenv python3 demo/run_demo.py [--stations N] [--out DIR] [--batch B] [--workers W]
                                          [--duration S]
"""

import argparse
import os
import sys
import time

import numpy as np
from matplotlib.figure import Figure

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenario as demo
import velmora
from velmora import plot

#: Epicentral distances (km) of the stations whose waveforms are drawn.
WAVEFORM_DISTANCES_KM = (5.0, 20.0, 50.0, 90.0)
#: Joyner-Boore distance bins (km) of the response-spectrum panels.
SPECTRUM_BINS_KM = ((0.0, 10.0), (10.0, 30.0), (30.0, 100.0))


def figures(out_dir, records, table, fault):
    """Writes the four figures; returns their file names."""
    picks = [int(np.argmin(np.abs(records.epicentral_km - d))) for d in WAVEFORM_DISTANCES_KM]
    fig = Figure(figsize=(16.0, 6.5), layout="constrained")
    for sub, s in zip(fig.subfigures(1, len(picks)), picks, strict=True):
        plot.waveforms(records, s, fig=sub, title=f"station {records.station_ids[s]}, "
                                                  f"{records.epicentral_km[s]:.0f} km from the epicentre")
    fig.savefig(os.path.join(out_dir, "waveforms.png"), dpi=100)

    pga_cm_s2 = table["pga_larger_cm_s2"].to_numpy()
    ax = plot.measure_vs_distance(records.rjb_km, pga_cm_s2, xlabel="Joyner-Boore distance (km)")
    ax.set_title("Peak ground acceleration against distance")
    ax.figure.savefig(os.path.join(out_dir, "pga_distance.png"), dpi=110)

    lat0, lon0, _ = fault.hypocentre_location()
    ax = plot.measure_map(records.longitude_deg, records.latitude_deg, pga_cm_s2,
                          fault_outlines=demo.fault_outlines(fault), epicentre=(lon0, lat0))
    ax.set_title("PGA map")
    ax.figure.savefig(os.path.join(out_dir, "pga_map.png"), dpi=110)

    periods_s, rotd50_cm_s2 = velmora.measures.spectrum(table, "rotd50")
    fig = Figure(figsize=(13.0, 4.2), layout="constrained")
    axes = fig.subplots(1, len(SPECTRUM_BINS_KM), sharey=True)
    for ax, (low, high) in zip(axes, SPECTRUM_BINS_KM, strict=True):
        inside = (records.rjb_km >= low) & (records.rjb_km < high)
        plot.response_spectra(periods_s, rotd50_cm_s2[inside], median=True, ax=ax)
        ax.set_title(f"RotD50, Joyner-Boore distance {low:g}-{high:g} km")
    for ax in axes[1:]:
        ax.set_ylabel("")
    fig.savefig(os.path.join(out_dir, "response_spectra.png"), dpi=110)
    return ["waveforms.png", "pga_distance.png", "pga_map.png", "response_spectra.png"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--stations", type=int, default=400, help="number of stations (default 400)")
    ap.add_argument("--out", default="demo-output", help="output folder (default demo-output)")
    ap.add_argument("--batch", type=int, default=velmora.defaults.BATCH_SIZE,
                    help=f"stations per engine call (default {velmora.defaults.BATCH_SIZE})")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="threads (default: all cores)")
    ap.add_argument("--duration", type=float, default=None,
                    help="record length in s (default: long enough for the farthest station)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    scenario = demo.scenario(duration_s=args.duration)
    stations = demo.stations(scenario.fault, args.stations)
    start = time.perf_counter()
    records = velmora.simulate(scenario, stations, threads=args.workers, batch_size=args.batch)
    wall = time.perf_counter() - start
    records.save(os.path.join(args.out, "records.h5"))
    scenario.save(os.path.join(args.out, "scenario.toml"))
    start = time.perf_counter()
    table = records.intensity_measures(threads=args.workers)
    measures_wall = time.perf_counter() - start
    table.to_csv(os.path.join(args.out, "ims.csv"))
    names = figures(args.out, records, table, scenario.fault)

    pga = table["pga_larger_cm_s2"].to_numpy()
    best = int(np.argmax(pga))
    print(f"magnitude:         Mw {scenario.moment_magnitude:.2f} ({scenario.fault.subfault_count} subfaults)")
    print(f"stations:          {args.stations} ({args.workers} threads, batches of {args.batch})")
    print(f"record:            {records.n_time} samples at {records.dt_s} s")
    print(f"wall time:         {wall:.1f} s (intensity measures {measures_wall:.1f} s)")
    print(f"stations/second:   {args.stations / wall:.2f}")
    print(f"largest PGA:       {pga[best]:.1f} cm/s^2 ({pga[best] / plot.G_CM_S2:.3f} g) at "
          f"{records.epicentral_km[best]:.1f} km from the epicentre, Rjb {records.rjb_km[best]:.1f} km")
    print(f"written to:        {args.out}/ (records.h5, scenario.toml, ims.csv, {', '.join(names)})")


if __name__ == "__main__":
    main()
