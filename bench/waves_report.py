"""The optional waves of `Simulator.with_waves` measured on the demo scenario: onsets against
the first arrival a 1-D ray tracer predicts, Fourier amplitude ratios by band, V/H of PSA
against Gulerce and Abrahamson (2011) and the cost of a station run.

    tools/devenv python3 bench/waves_report.py [--stations 60]

The predicted first arrival of a station is the earliest, over subfaults, of the rupture time
plus the travel time of the direct or the Moho-reflected ray, traced here independently of the
engine (bisection on the ray parameter through the flat layers, P or S velocities).
"""

import argparse
import dataclasses
import math
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "demo"))

import pygmm  # noqa: E402
import scenario as demo  # noqa: E402
import velmora  # noqa: E402
from velmora import measures  # noqa: E402

ONSET_FRACTION = 0.01   # of the record's peak over its three components
ONSET_TOLERANCE_S = 0.2
BANDS_HZ = [(0.2, 0.5), (0.5, 1), (1, 2), (2, 5), (5, 10), (10, 20)]
PERIODS_S = np.array([0.05, 0.1, 0.2, 0.5, 1.0])


def layered(crust, wave):
    """(thickness, velocity) of the crust above the half-space for `wave` 'P' or 'S'."""
    h = np.asarray(crust.thickness_km, float)[:-1]
    v = np.asarray(crust.vp_km_s if wave == "P" else crust.vs_km_s, float)[:-1]
    return h, v


def first_arrival_s(crust, wave, depth_km, range_km, rupture_s):
    """Earliest rupture time + travel time over the subfaults (arrays), rays 1 and 2."""
    h, v = layered(crust, wave)
    tops = np.concatenate([[0.0], np.cumsum(h)[:-1]])
    bottoms = np.cumsum(h)
    best = np.full(depth_km.shape, np.inf)
    for reflected in (False, True):
        # Vertical distance in each layer.
        d = np.zeros(depth_km.shape + h.shape)
        for i, (top, bot) in enumerate(zip(tops, bottoms, strict=True)):
            above = np.clip(np.minimum(depth_km, bot) - top, 0, None)
            d[..., i] = above
            if reflected:
                d[..., i] += 2 * np.clip(bot - np.maximum(depth_km, top), 0, None)
        used = d > 0
        vmax = np.where(used, v, 0).max(axis=-1)
        lo, hi = np.zeros(depth_km.shape), 1 / vmax - 1e-9
        for _ in range(80):
            p = 0.5 * (lo + hi)
            s = np.clip(p[..., None] * v, 0, 1 - 1e-12)
            x = (d * s / np.sqrt(1 - s * s)).sum(-1)
            lo, hi = np.where(x < range_km, p, lo), np.where(x < range_km, hi, p)
        s = np.clip(p[..., None] * v, 0, 1 - 1e-12)
        t = p * range_km + (d * np.sqrt(1 - s * s) / v).sum(-1)
        best = np.minimum(best, t)
    return float(np.min(best + rupture_s))


def predicted(sc, stations, wave):
    grids = sc.grids
    out = []
    for lat, lon in zip(stations.latitude_deg, stations.longitude_deg, strict=True):
        times = []
        for k, seg in enumerate(sc.fault.segments):
            aa, ww = seg.subfault_centres(sc.fault.subfault_km)
            e, n, z = seg.local_km(aa, ww)
            se, sn = seg.frame().to_km(lat, lon)
            times.append(first_arrival_s(sc.velocity, wave, z, np.hypot(se - e, sn - n),
                                         np.asarray(grids.rupture_time_s[k], float)))
        out.append(min(times))
    return np.array(out)


def onsets(acc, dt):
    """First time (s) each station's record exceeds ONSET_FRACTION of its peak."""
    mag = np.abs(acc).max(axis=0)  # (station, time)
    peak = mag.max(axis=1, keepdims=True)
    return np.argmax(mag > ONSET_FRACTION * peak, axis=1) * dt


def fas(x, dt):
    f = np.fft.rfftfreq(x.shape[-1], dt)
    return f, np.abs(np.fft.rfft(x, axis=-1)) * dt


def band_ratio(a, b, dt):
    """Geometric mean over stations and horizontals of FAS(a)/FAS(b), per band."""
    f, fa = fas(a[:2], dt)
    _, fb = fas(b[:2], dt)
    out = []
    for lo, hi in BANDS_HZ:
        m = (f >= lo) & (f < hi)
        out.append(float(np.exp(np.mean(np.log(fa[..., m].mean(-1) / fb[..., m].mean(-1))))))
    return out


def ga2011_ln_vh(mag, rrup, vs30):
    """ln V/H at PERIODS_S (Gulerce and Abrahamson 2011), PGA on reference rock from
    Abrahamson, Silva and Kamai (2014)."""
    pga = pygmm.AbrahamsonSilvaKamai2014(pygmm.Scenario(
        mag=mag, dist_rup=rrup, dist_jb=rrup, dist_x=rrup, v_s30=1000, mechanism="RS",
        dip=40, depth_tor=1.0, region="california")).pga
    g = pygmm.GulerceAbrahamson2011(pygmm.Scenario(mag=mag, dist_rup=rrup, v_s30=vs30,
                                                   mechanism="RS", pga_ref=pga))
    idx = g.INDICES_PSA
    return np.interp(np.log(PERIODS_S), np.log(g.PERIODS[idx]), np.log(g.ratio[idx]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--stations", type=int, default=60)
    ap.add_argument("--duration", type=float, default=100.0)
    args = ap.parse_args()
    sc = demo.scenario(duration_s=args.duration)
    # The engine's own form as the base: the package's defaults would add causal onsets to "S".
    sc = dataclasses.replace(sc, path=dataclasses.replace(sc.path, causal_onset=False, p_waves=False))
    st = demo.stations(sc.fault, args.stations, max_km=100.0)
    arrays = st.engine_arrays(seed=3)
    dist = velmora.distances.distances(sc.fault, st.latitude_deg, st.longitude_deg)
    base = sc.build_simulator()
    dt = sc.record.dt_s
    variants = {"S": base,
                "S causal": base.with_waves(p_waves=False, causal_onset=True),
                "S+P": base.with_waves(p_waves=True, causal_onset=False),
                "S+P causal": base.with_waves(p_waves=True, causal_onset=True)}
    rec, cost = {}, {}
    for name, sim in variants.items():
        t0 = time.process_time()
        rec[name] = sim.run_stations(**arrays)
        cost[name] = (time.process_time() - t0) / len(st)
    print(f"Mw {sc.moment_magnitude:.2f}, {len(st)} stations, Rrup "
          f"{dist.rrup_km.min():.1f}-{dist.rrup_km.max():.1f} km, dt {dt} s")
    print("\n## CPU per station (ms)\n")
    for name in rec:
        print(f"- {name}: {1000 * cost[name]:.1f} ({cost[name] / cost['S']:.2f} x S)")

    t_s, t_p = predicted(sc, st, "S"), predicted(sc, st, "P")
    print("\n## Onsets: first sample above 1 % of the peak, minus the predicted first arrival\n")
    print("| variant | first arrival | median (s) | min (s) | stations > 0.2 s early |")
    print("|---|---|---|---|---|")
    for name, a in rec.items():
        pred = t_p if "P" in name else t_s
        lead = onsets(a, dt) - pred
        print(f"| {name} | {'P' if 'P' in name else 'S'} | {np.median(lead):.2f} | {lead.min():.2f} "
              f"| {(lead < -ONSET_TOLERANCE_S).sum()} of {len(lead)} |")
    near = int(np.argmin(dist.hypocentral_km))
    print(f"\nNearest station: hypocentral {dist.hypocentral_km[near]:.1f} km, Rrup "
          f"{dist.rrup_km[near]:.1f} km, predicted S {t_s[near]:.2f} s, P {t_p[near]:.2f} s")
    for name, a in rec.items():
        mag = np.abs(a[:, near]).max(axis=0)
        nz = np.argmax(mag > 0) * dt
        ten = np.argmax(mag > 0.1 * mag.max()) * dt
        print(f"- {name}: first non-zero {nz:.2f} s, 10 % of peak {ten:.2f} s")

    print("\n## Fourier amplitude ratios of the horizontals by band (geometric mean)\n")
    print("| ratio | " + " | ".join(f"{lo}-{hi} Hz" for lo, hi in BANDS_HZ) + " |")
    print("|---|" + "---|" * len(BANDS_HZ))
    for a, b in (("S causal", "S"), ("S+P", "S"), ("S+P causal", "S causal")):
        r = band_ratio(rec[a], rec[b], dt)
        print(f"| {a} / {b} | " + " | ".join(f"{x:.3f}" for x in r) + " |")

    vs30 = sc.velocity.vs30_m_s
    print(f"\n## V/H of PSA (5 %), Vs30 {vs30:.0f} m/s; ln residual against GA2011\n")
    psa = {k: measures.response_spectrum(a, dt, PERIODS_S) for k, a in rec.items()}
    hmean = {k: np.sqrt(p[0] * p[1]) for k, p in psa.items()}
    print("| Rrup (km) | n | variant | " + " | ".join(f"{p} s" for p in PERIODS_S) + " |")
    print("|---|---|---|" + "---|" * len(PERIODS_S))
    for lo, hi in ((10, 30), (30, 60), (60, 100)):
        m = (dist.rrup_km >= lo) & (dist.rrup_km < hi)
        if not m.any():
            continue
        ga = np.mean([ga2011_ln_vh(sc.moment_magnitude, r, vs30) for r in dist.rrup_km[m]], axis=0)
        print(f"| {lo}-{hi} | {m.sum()} | GA2011 V/H | " + " | ".join(f"{math.exp(x):.2f}" for x in ga) + " |")
        for k in ("S", "S+P", "S+P causal"):
            lnvh = np.mean(np.log(psa[k][2][m] / hmean[k][m]), axis=0)
            print(f"| {lo}-{hi} | {m.sum()} | {k} V/H (resid) | " + " | ".join(
                f"{math.exp(x):.2f} ({x - g:+.2f})" for x, g in zip(lnvh, ga, strict=True)) + " |")
    print("\n## Horizontal PSA, mean ln ratio to S-only (Rrup 10-100 km)\n")
    m = (dist.rrup_km >= 10) & (dist.rrup_km < 100)
    for k in ("S causal", "S+P", "S+P causal"):
        d = np.mean(np.log(hmean[k][m] / hmean["S"][m]), axis=0)
        print(f"- {k}: " + ", ".join(f"{p} s {x:+.3f}" for p, x in zip(PERIODS_S, d, strict=True)))


if __name__ == "__main__":
    main()
