"""Validation suite: simulated motions against the NGA-West2 models, and the stress calibration.

    tools/devenv python3 validation/run_validation.py [--config validation/config.toml]
        [--out validation-output] [--threads N] [--no-calibrate] [--stress BARS]

For every scenario of the configuration (package defaults for everything it does not set) it
simulates rings of stations, computes RotD50 PGA and PSA and significant durations, compares
them with ASK14, BSSA14, CB14, CY14 and Afshari & Stewart (2016), and searches the stress
parameter that zeroes the mean short-period residual. It writes `report.md` with the tables,
the figures (PNG) and the tables as CSV to the output folder.
"""

from __future__ import annotations

import argparse
import dataclasses
import math
import os
import sys
import time
import tomllib
from pathlib import Path

import numpy as np
import pandas as pd
import velmora
from heldout import calibration_fault, crust_from_config, run_heldout  # validation/heldout.py
from velmora import calibration, compare, defaults

HERE = Path(__file__).resolve().parent


@dataclasses.dataclass
class Outcome:
    """Everything the report needs of one scenario."""

    name: str
    scenario: velmora.Scenario
    comparison: compare.Comparison
    band: tuple[float, float, int]
    n_station: int
    simulate_s: float
    measures_s: float
    calibration: calibration.StressCalibration | None = None
    calibrate_s: float = 0.0


def _slug(name: str) -> str:
    return "".join(c if c.isalnum() else "-" for c in name.lower()).strip("-").replace("--", "-")


def build_scenario(entry: dict, crust: velmora.VelocityModel, stress_bars: float | None,
                   corner_frequency_alpha: float | None = None) -> velmora.Scenario:
    fault = calibration_fault(entry)
    changes = {}
    if stress_bars is not None:
        changes["stress_parameter_bars"] = stress_bars
    if corner_frequency_alpha is not None:
        changes["corner_frequency_alpha"] = corner_frequency_alpha
    source = velmora.SourceSettings(**changes)
    return velmora.Scenario(fault, crust, source=source, seed=int(entry["seed"]),
                            name=str(entry["name"]))


def run_scenario(entry: dict, config: dict, crust: velmora.VelocityModel, args) -> Outcome:
    scenario = build_scenario(entry, crust, args.stress, args.corner_frequency_alpha)
    strike = scenario.fault.segments[0].strike_deg
    stations = velmora.Stations.rings(
        scenario.fault, config["stations"]["rjb_km"],
        [strike + a for a in config["stations"]["azimuths_deg"]])
    analysis = config["analysis"]
    start = time.perf_counter()
    records = velmora.simulate(scenario, stations, threads=args.threads, progress=False)
    simulate_s = time.perf_counter() - start
    start = time.perf_counter()
    measures = compare.simulated_measures(records, analysis["periods_s"])
    measures_s = time.perf_counter() - start
    comparison = compare.compare_records(
        records, periods_s=analysis["periods_s"],
        distance_bins_km=analysis["distance_bins_km"], measures=measures)
    band = comparison.band_residual(tuple(analysis["target_periods_s"]),
                                    tuple(analysis["target_distances_km"]))
    outcome = Outcome(entry["name"], scenario, comparison, band, records.n_station, simulate_s,
                      measures_s)
    cal = config.get("calibration", {})
    if cal.get("enabled", True) and not args.no_calibrate:
        start = time.perf_counter()
        outcome.calibration = calibration.calibrate_stress(
            scenario, tolerance=float(cal.get("tolerance_ln", 0.02)),
            max_runs=int(cal.get("max_runs", 4)), threads=args.threads)
        outcome.calibrate_s = time.perf_counter() - start
    return outcome


# -- report ------------------------------------------------------------------------------------


def _fmt(x: float, digits: int = 2) -> str:
    return "–" if x is None or not np.isfinite(x) else f"{x:+.{digits}f}"


def _markdown(frame: pd.DataFrame) -> str:
    head = "| " + " | ".join(str(c) for c in frame.columns) + " |"
    rule = "|" + "|".join("---" for _ in frame.columns) + "|"
    body = ["| " + " | ".join(str(v) for v in row) + " |" for row in frame.itertuples(index=False)]
    return "\n".join([head, rule, *body])


def _bin_table(stats: pd.DataFrame) -> pd.DataFrame:
    """Statistics as a measure x distance-bin table of "mean ± stderr (n)" cells."""
    cells = [f"{m:+.2f} ± {e:.2f} ({n})" if np.isfinite(e) else f"{m:+.2f} ({n})"
             for m, e, n in zip(stats["mean"], stats["stderr"], stats["n"], strict=True)]
    bins = [f"{a:g}–{b:g}" for a, b in zip(stats["r_min_km"], stats["r_max_km"], strict=True)]
    order = (stats.drop_duplicates("im").sort_values("period_s")["im"].tolist()
             if "period_s" in stats.columns else sorted(stats["im"].unique()))
    wide = stats.assign(cell=cells, bin=bins).pivot_table(index="im", columns="bin",
                                                           values="cell", aggfunc="first")
    wide = wide.loc[order, sorted(wide.columns, key=lambda b: float(b.split("–")[0]))]
    wide.index = [i if (i == compare.PGA_LABEL or i.startswith("D")) else f"{i} s"
                  for i in wide.index]
    return wide.reset_index().rename(columns={"index": "measure"})


def _range_mean(stats: pd.DataFrame, ims: list[str], lo_km: float, hi_km: float) -> dict[str, str]:
    """Station-weighted mean residual (and its spread of bin means) per measure over bins
    inside [lo_km, hi_km]."""
    out = {}
    inside = stats[(stats["r_min_km"] >= lo_km) & (stats["r_max_km"] <= hi_km)]
    for im in ims:
        rows = inside[inside["im"] == im]
        if rows.empty:
            out[im] = "–"
            continue
        mean = float(np.average(rows["mean"], weights=rows["n"]))
        out[im] = _fmt(mean)
    return out


def target_check(outcome: Outcome, analysis: dict) -> tuple[float, bool, str]:
    """Largest |bin mean| over the target periods and bins, whether all lie in the band, and
    where the largest is."""
    lo_t, hi_t = analysis["target_periods_s"]
    lo_r, hi_r = analysis["target_distances_km"]
    s = outcome.comparison.spectral_stats
    rows = s[(s["im"] != compare.PGA_LABEL) & (s["period_s"] >= lo_t) & (s["period_s"] <= hi_t)
             & (s["r_min_km"] >= lo_r) & (s["r_max_km"] <= hi_r)]
    worst = rows.loc[rows["mean"].abs().idxmax()]
    where = f"{worst['im']} s, {worst['r_min_km']:g}-{worst['r_max_km']:g} km"
    largest = float(abs(worst["mean"]))
    return largest, bool(largest <= analysis["band_ln"]), where


def recommend(outcomes: list[Outcome]) -> tuple[float, float, str]:
    """Recommended default stress: the geometric mean of the calibrated values, its standard
    error over scenarios, and a note on whether magnitude or mechanism trends exceed the
    scatter."""
    cals = [(o.scenario, o.calibration) for o in outcomes if o.calibration is not None]
    ln = np.array([math.log(c.stress_bars) for _, c in cals])
    mean = float(ln.mean())
    se = float(ln.std(ddof=1) / math.sqrt(ln.size)) if ln.size > 1 else math.nan
    mags = np.array([s.fault.magnitude for s, _ in cals])
    mech = np.array([compare.mechanism_from_rake(s.fault.segments[0].rake_deg) for s, _ in cals])
    notes = []
    if np.unique(mags).size > 1:
        slope = float(np.polyfit(mags, ln, 1)[0])
        notes.append(f"ln(stress) changes by {slope:+.2f} per magnitude unit")
    for m in np.unique(mech):
        notes.append(f"{m}: {math.exp(float(ln[mech == m].mean())):.0f} bar")
    return math.exp(mean), se, "; ".join(notes)


def write_report(outcomes: list[Outcome], config: dict, crust: velmora.VelocityModel,
                 out: Path, total_s: float, args, heldout_lines: list[str] | None = None) -> None:
    analysis = config["analysis"]
    band = analysis["band_ln"]
    source = outcomes[0].scenario.source
    lines = [
        "# velmora validation against the NGA-West2 models",
        "",
        (f"velmora {velmora.__version__}; pygmm models ASK14, BSSA14, CB14, CY14 (RotD50, 5 % "
        f"damping) and Afshari & Stewart (2016) for D5-75 and D5-95. Residual = ln(simulated) "
        f"− ln(model); the reference is the mean of the four models' ln medians."),
        "",
        "## Settings",
        "",
        (f"- Stress parameter: **{source.stress_parameter_bars:g} bar** at Mw "
         f"{defaults.STRESS_REFERENCE_MAGNITUDE:g}, falling by {source.stress_magnitude_slope:g} "
         f"(ln) per magnitude unit above Mw {defaults.STRESS_SLOPE_FLOOR_MAGNITUDE:g} "
         f"({source.source_rule} rule) "
         + ("(the package default `velmora.defaults.STRESS_PARAMETER_BARS`)"
            if args.stress is None else "(given with --stress, not the package default)")
         + f"; {'subevent' if source.subevent_windows else 'rupture'} windows"
         + f"; corner frequency constant {source.corner_frequency_constant:g}, mechanism "
         f"weight (corner_frequency_alpha) {source.corner_frequency_alpha:g}"
         + ("" if args.corner_frequency_alpha is None else " (given, not the package default)")
         + f"; kappa {defaults.KAPPA_S} s, Q(f) exponent {defaults.Q_FREQUENCY_EXPONENT}, rays "
         f"{list(defaults.RAYSET)}, path duration model {defaults.PATH_DURATION_MODEL}, fmax "
         f"{defaults.FMAX_HZ} Hz, dt {defaults.DT_S} s; fault size ({defaults.AREA_RELATION}), "
         "top depth, hypocentre and slip field from `Fault.from_magnitude` defaults."),
        (f"- Crust: {config['crust']['name']}; Vs30 = {crust.vs30_m_s:.0f} m/s given to the "
        f"models (no Z1.0/Z2.5: the models' defaults for that Vs30)."),
        (f"- Stations: rings at Rjb {config['stations']['rjb_km']} km × "
        f"{len(config['stations']['azimuths_deg'])} azimuths; distance bins in Rrup "
        f"{analysis['distance_bins_km']} km."),
        (f"- Target: every bin mean within ±{band} of the model mean for "
        f"{analysis['target_periods_s'][0]}–{analysis['target_periods_s'][1]} s and Rrup "
        f"{analysis['target_distances_km'][0]:g}–{analysis['target_distances_km'][1]:g} km."),
        f"- Runtime: {total_s:.0f} s in total on {args.threads or os.cpu_count()} thread(s).",
        "",
        "## Summary",
        "",
    ]
    ims_report = [compare.PGA_LABEL, "0.1", "0.3", "0.5", "1"]
    rows = []
    for o in outcomes:
        largest, ok, where = target_check(o, analysis)
        lo_r, hi_r = analysis["target_distances_km"]
        near = _range_mean(o.comparison.spectral_stats, ims_report, lo_r, hi_r)
        dur_far = _range_mean(o.comparison.duration_stats, ["D5-75", "D5-95"], lo_r, hi_r)
        dur_near = _range_mean(o.comparison.duration_stats, ["D5-75", "D5-95"], 0.0, lo_r)
        vh = _range_mean(o.comparison.vh_stats, ["PGA", "0.1", "1"], lo_r, hi_r)
        rows.append({
            "scenario": o.name,
            "Mw": f"{o.scenario.moment_magnitude:.2f}",
            "band mean ± se": f"{_fmt(o.band[0])} ± {o.band[1]:.2f}",
            "largest bin |mean|": f"{largest:.2f} ({where})",
            "in band": "yes" if ok else "**no**",
            **{("PGA" if k == compare.PGA_LABEL else f"{k} s"): v for k, v in near.items()},
            "D5-75 / D5-95 (10–100 km)": f"{dur_far['D5-75']} / {dur_far['D5-95']}",
            "D5-75 / D5-95 (< 10 km)": f"{dur_near['D5-75']} / {dur_near['D5-95']}",
            "V/H PGA / 0.1 s / 1 s": f"{vh['PGA']} / {vh['0.1']} / {vh['1']}",
        })
    lines += [
        (f"Mean residuals over Rrup {analysis['target_distances_km'][0]:g}–"
        f"{analysis['target_distances_km'][1]:g} km unless stated; the band mean is over "
        f"{analysis['target_periods_s'][0]}–{analysis['target_periods_s'][1]} s with its "
        "standard error over stations."),
        "",
        _markdown(pd.DataFrame(rows)),
        "",
    ]
    cal_rows = [o for o in outcomes if o.calibration is not None]
    if cal_rows:
        lines += [
            "## Stress calibration",
            "",
            ("`velmora.calibration.calibrate_stress`: the stress at which the mean RotD50 "
            "residual over 0.05–0.3 s and Rrup 10–100 km is zero, on 24 stations (Rjb 12–90 km, "
            "4 azimuths) with the scenario's seeds; a Newton search in ln(stress) from the "
            "package default (residual roughly linear in ln stress). Uncertainty: the "
            "standard error of the band mean over stations divided by the fitted slope."),
            "",
        ]
        table = []
        for o in cal_rows:
            c = o.calibration
            table.append({
                "scenario": o.name,
                "calibrated stress (bar)": f"{c.stress_bars:.1f}",
                "× / ÷ (1 se)": f"{c.factor_stderr:.2f}",
                "slope d r / d ln σ": (f"{c.slope:.2f}" if len(c.runs) > 1
                                       else f"{c.slope:.2f} (assumed)"),
                "runs (bar: residual)": ", ".join(f"{r.stress_bars:.1f}: {r.mean:+.3f}"
                                                  for r in c.runs),
                "converged": "yes" if c.converged else "no",
                "time (s)": f"{o.calibrate_s:.0f}",
            })
        value, se, note = recommend(outcomes)
        lines += [
            _markdown(pd.DataFrame(table)),
            "",
            (f"Geometric mean over the scenarios: **{value:.0f} bar** (ln standard error "
            f"{se:.2f} over scenarios; {note})."),
            "",
        ]
    lines += ["## Scenarios", ""]
    for o in outcomes:
        slug = _slug(o.name)
        stats = o.comparison.spectral_stats
        wide = _bin_table(stats)
        spread = stats.groupby("im", sort=False)["between_model_std"].mean()
        dwide = _bin_table(o.comparison.duration_stats)
        vhwide = _bin_table(o.comparison.vh_stats)
        r = o.comparison.rupture
        lines += [
            f"### {o.name}",
            "",
            (f"Mw {r.moment_magnitude:.2f}, {r.mechanism}, dip {r.dip_deg:g}°, Ztor "
            f"{r.top_depth_km:.1f} km, Zbor {r.bottom_depth_km:.1f} km, width {r.width_km:g} "
            f"km, hypocentre {r.hypocentre_depth_km:.1f} km deep; {o.n_station} stations, "
            f"simulation {o.simulate_s:.1f} s, measures {o.measures_s:.1f} s."),
            "",
            "Mean residual ± standard error (stations) per Rrup bin (km):",
            "",
            _markdown(wide),
            "",
            "Between-model spread (std of the four models' ln medians, mean over stations): "
            + ", ".join(f"{('PGA' if k == compare.PGA_LABEL else k + ' s')} {v:.2f}"
                        for k, v in spread.items()) + ".",
            "",
            "Significant duration residuals (Afshari & Stewart 2016):",
            "",
            _markdown(dwide),
            "",
            "V/H residuals, ln(simulated vertical PSA / RotD50) − ln(Gulerce & Abrahamson 2011):",
            "",
            _markdown(vhwide),
            "",
            f"![residuals]({slug}-residuals.png)",
            f"![spectra]({slug}-spectra.png)",
            f"![durations]({slug}-durations.png)",
            "",
        ]
    lines += heldout_lines or []
    tmp = out / ".report.md.tmp"
    tmp.write_text("\n".join(lines))
    tmp.replace(out / "report.md")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--config", default=str(HERE / "config.toml"))
    parser.add_argument("--out", default="validation-output")
    parser.add_argument("--threads", type=int, default=None,
                        help="simulation threads (default every core)")
    parser.add_argument("--no-calibrate", action="store_true", help="skip the stress search")
    parser.add_argument("--stress", type=float, default=None,
                        help="stress parameter (bar) instead of the package default")
    parser.add_argument("--corner-frequency-alpha", type=float, default=None,
                        help="weight of the mechanism term of the corner frequency instead of the "
                             "package default")
    parser.add_argument("--only", default=None, help="run only scenarios whose name contains this")
    parser.add_argument("--no-heldout", action="store_true", help="skip the held-out scenarios")
    args = parser.parse_args(argv)
    config = tomllib.loads(Path(args.config).read_text())
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    crust = crust_from_config(config)
    started = time.perf_counter()
    outcomes = []
    for entry in config["scenario"]:
        if args.only and args.only not in entry["name"]:
            continue
        outcome = run_scenario(entry, config, crust, args)
        slug = _slug(outcome.name)
        title = f"{outcome.name}, {outcome.scenario.source.stress_parameter_bars:g} bar"
        compare.plot_residuals(outcome.comparison, str(out / f"{slug}-residuals.png"),
                               title=f"RotD50 residuals: {title}")
        compare.plot_spectra(outcome.comparison, str(out / f"{slug}-spectra.png"),
                             title=f"Median spectra: {title}")
        compare.plot_durations(outcome.comparison, str(out / f"{slug}-durations.png"),
                               title=f"Significant durations: {title}")
        outcome.comparison.spectral_stats.to_csv(out / f"{slug}-spectral-stats.csv", index=False)
        outcome.comparison.duration_stats.to_csv(out / f"{slug}-duration-stats.csv", index=False)
        cal = outcome.calibration
        print(f"{outcome.name}: band mean {outcome.band[0]:+.3f} ± {outcome.band[1]:.3f} "
              f"({outcome.band[2]} stations); simulate {outcome.simulate_s:.1f} s"
              + (f"; calibrated {cal}" if cal else ""), flush=True)
        outcomes.append(outcome)
    heldout_lines: list[str] = []
    if "heldout" in config and not args.no_heldout:
        heldout_lines, _ = run_heldout(config, crust, out, args.threads, args.only)
    if not args.no_heldout and args.only is None:
        from sites import run_sites  # validation/sites.py

        heldout_lines += run_sites(crust, out, args.threads)
    total_s = time.perf_counter() - started
    write_report(outcomes, config, crust, out, total_s, args, heldout_lines)
    print(f"report: {out / 'report.md'} ({total_s:.0f} s)")
    failed = [o.name for o in outcomes if not target_check(o, config["analysis"])[1]]
    if failed:
        print(f"outside the ±{config['analysis']['band_ln']} band: {', '.join(failed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
