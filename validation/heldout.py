"""The held-out part of `make validate`: scenarios never used to choose a default, simulated
with the package defaults and reported as a residual matrix (scenario x Rrup bin x period)
against the mean of the four NGA-West2 models, with every cell outside its target named.

    tools/devenv python3 validation/heldout.py [--config validation/config.toml]
        [--out validation-output] [--threads N] [--only TEXT]

run_validation.py calls `run_heldout` after the calibration scenarios.
"""

from __future__ import annotations

import argparse
import itertools
import math
import sys
import time
import tomllib
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd
import velmora
from velmora import compare

HERE = Path(__file__).resolve().parent


@dataclass
class Cell:
    """One residual cell: mean over stations and seeds, with the lowest and highest of the
    seeds' own means (how far one slip realisation moves the cell)."""

    scenario: str
    measure: str
    bin: str
    mean: float
    n: int
    target_ln: float
    seed_low: float = math.nan
    seed_high: float = math.nan

    @property
    def misses(self) -> bool:
        return bool(np.isfinite(self.mean) and abs(self.mean) > self.target_ln)


def crust_from_config(config: dict) -> velmora.VelocityModel:
    """The validation crust of a configuration's [crust] table."""
    c = config["crust"]
    return velmora.VelocityModel(c["thickness_km"], c["vp_km_s"], c["vs_km_s"], name=c["name"])


def calibration_fault(entry: dict) -> velmora.Fault:
    """The fault of a calibration [[scenario]] entry: sized from its magnitude with the
    package's defaults, epicentre at 34 N 118 W."""
    return velmora.Fault.from_magnitude(
        float(entry["magnitude"]), longitude_deg=-118.0, latitude_deg=34.0,
        strike_deg=float(entry.get("strike_deg", 0.0)), dip_deg=float(entry["dip_deg"]),
        rake_deg=float(entry["rake_deg"]))


def build(entry: dict, crust: velmora.VelocityModel, seed: int) -> velmora.Scenario:
    fault = velmora.Fault.from_magnitude(
        float(entry["magnitude"]), longitude_deg=-118.0, latitude_deg=34.0, strike_deg=0.0,
        dip_deg=float(entry["dip_deg"]), rake_deg=float(entry["rake_deg"]),
        top_depth_km=float(entry["top_depth_km"]), area_relation=str(entry["area_relation"]),
        subfault_km=float(entry["subfault_km"]))
    return velmora.Scenario(fault, crust, seed=seed, name=str(entry["name"]))


def _bin_labels(edges: list[float]) -> list[str]:
    return [f"{a:g}–{b:g}" for a, b in itertools.pairwise(edges)]


def run_one(entry: dict, crust: velmora.VelocityModel, cfg: dict, threads: int | None
            ) -> tuple[pd.DataFrame, pd.DataFrame, float]:
    """Residuals of every station of both seeds: (spectral, duration) tables with ``rrup_km``."""
    spectra, durations = [], []
    start = time.perf_counter()
    for seed in cfg["seeds"]:
        scenario = build(entry, crust, int(seed))
        stations = velmora.Stations.rings(scenario.fault, cfg["rjb_km"], cfg["azimuths_deg"])
        records = velmora.simulate(scenario, stations, threads=threads, progress=False)
        c = compare.compare_records(records, periods_s=cfg["periods_s"])
        rrup = c.stations["rrup_km"].to_numpy()
        s = c.spectra.assign(seed=seed, rrup_km=rrup[c.spectra["station"].to_numpy()])
        assert c.durations is not None
        d = c.durations.assign(seed=seed, rrup_km=rrup[c.durations["station"].to_numpy()])
        spectra.append(s)
        durations.append(d)
    return pd.concat(spectra), pd.concat(durations), time.perf_counter() - start


def _cell(name: str, measure: str, label: str, rows: pd.DataFrame, target: float) -> Cell:
    if rows.empty:
        return Cell(name, measure, label, math.nan, 0, target)
    per_seed = rows.groupby("seed")["residual"].mean()
    return Cell(name, measure, label, float(rows["residual"].mean()), len(rows), target,
                float(per_seed.min()), float(per_seed.max()))


def cells(name: str, spectra: pd.DataFrame, durations: pd.DataFrame, cfg: dict) -> list[Cell]:
    """The residual matrix of one scenario with each cell's target."""
    edges = [float(e) for e in cfg["rrup_bins_km"]]
    near = float(cfg["near_km"])
    out = []
    spectra = spectra[spectra["im"] != compare.PGA_LABEL]
    for period in cfg["periods_s"]:
        rows = spectra[np.isclose(spectra["period_s"], period)]
        target = float(cfg["band_short_ln"]) if period <= 1.0 else float(cfg["band_long_ln"])
        for label, (a, b) in zip(_bin_labels(edges), itertools.pairwise(edges), strict=True):
            out.append(_cell(name, f"{period:g} s", label, rows[(rows["rrup_km"] >= a) & (rows["rrup_km"] < b)],
                             target))
        near_target = float(cfg["band_near_ln"]) if period <= 1.0 else float(cfg["band_long_ln"])
        out.append(_cell(name, f"{period:g} s", f"<{near:g}", rows[rows["rrup_km"] < near], near_target))
    for im in ("D5-75", "D5-95"):
        rows = durations[durations["im"] == im]
        target = float(cfg["band_duration_ln"]) if im == "D5-95" else math.inf
        for label, (a, b) in zip(_bin_labels(edges), itertools.pairwise(edges), strict=True):
            out.append(_cell(name, im, label, rows[(rows["rrup_km"] >= a) & (rows["rrup_km"] < b)], target))
        out.append(_cell(name, im, f"<{near:g}", rows[rows["rrup_km"] < near], math.inf))
    return out


def matrix_markdown(all_cells: list[Cell], bins: list[str]) -> str:
    """One table per scenario: measures as rows, Rrup bins as columns; misses in bold."""
    frame = pd.DataFrame([c.__dict__ | {"misses": c.misses} for c in all_cells])
    parts = []
    for name, rows in frame.groupby("scenario", sort=False):
        head = "| measure | " + " | ".join(f"{b} km" for b in bins) + " |"
        rule = "|---|" + "---|" * len(bins)
        body = []
        for measure, r in rows.groupby("measure", sort=False):
            vals = []
            for b in bins:
                cell = r[r["bin"] == b]
                if cell.empty or not np.isfinite(cell["mean"].iloc[0]):
                    vals.append("–")
                    continue
                v = f"{cell['mean'].iloc[0]:+.2f}"
                vals.append(f"**{v}**" if bool(cell["misses"].iloc[0]) else v)
            body.append(f"| {measure} | " + " | ".join(vals) + " |")
        parts.append(f"#### {name}\n\n" + "\n".join([head, rule, *body]))
    return "\n\n".join(parts)


def run_heldout(config: dict, crust: velmora.VelocityModel, out: Path, threads: int | None,
                only: str | None = None) -> tuple[list[str], list[Cell]]:
    """Run the held-out scenarios; write `heldout-cells.csv` and return the report's Markdown
    lines and every cell."""
    cfg = config["heldout"]
    all_cells: list[Cell] = []
    timing = []
    for entry in cfg["scenario"]:
        if only and only not in entry["name"]:
            continue
        spectra, durations, seconds = run_one(entry, crust, cfg, threads)
        all_cells += cells(entry["name"], spectra, durations, cfg)
        timing.append(seconds)
        print(f"held out {entry['name']}: {seconds:.0f} s", flush=True)
    if not all_cells:
        return ["## Held-out scenarios", "", "No held-out scenario matched the selection.", ""], []
    frame = pd.DataFrame([c.__dict__ | {"misses": c.misses} for c in all_cells])
    tmp = out / ".heldout-cells.csv.tmp"
    frame.to_csv(tmp, index=False)
    tmp.replace(out / "heldout-cells.csv")
    near = float(cfg["near_km"])
    bins = [f"<{near:g}", *_bin_labels([float(e) for e in cfg["rrup_bins_km"]])]
    misses = [c for c in all_cells if c.misses]
    lines = [
        "## Held-out scenarios",
        "",
        (f"Scenarios never used to choose a default, each with seeds {cfg['seeds']} (cells are the mean "
         f"over the stations of both); package defaults throughout; rings at Rjb {cfg['rjb_km']} km × "
         f"{len(cfg['azimuths_deg'])} azimuths. Targets: 0.05–1 s within ±{cfg['band_short_ln']} at "
         f"10–100 km and ±{cfg['band_near_ln']} below {near:g} km; 2–3 s within ±{cfg['band_long_ln']}; "
         f"D5-95 within ±{cfg['band_duration_ln']} at 10–100 km. Bold cells miss; each miss "
         f"gives the range of its seeds' own means. Runtime "
         f"{sum(timing):.0f} s."),
        "",
        (f"**{len(misses)} of {sum(np.isfinite(c.mean) and np.isfinite(c.target_ln) for c in all_cells)} "
         "cells with a target miss it.**"),
        "",
    ]
    if misses:
        lines += ["Misses:", ""]
        lines += [f"- {c.scenario}, {c.measure}, {c.bin} km: {c.mean:+.2f} (target ±{c.target_ln:g}; "
                  f"seeds {c.seed_low:+.2f} to {c.seed_high:+.2f})" for c in misses]
        lines.append("")
    lines += [matrix_markdown(all_cells, bins), ""]
    return lines, all_cells


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--config", default=str(HERE / "config.toml"))
    parser.add_argument("--out", default="validation-output")
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--only", default=None)
    args = parser.parse_args(argv)
    config = tomllib.loads(Path(args.config).read_text())
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    lines, _ = run_heldout(config, crust_from_config(config), out, args.threads, args.only)
    tmp = out / ".heldout.md.tmp"
    tmp.write_text("\n".join(["# velmora held-out validation", "", *lines]))
    tmp.replace(out / "heldout.md")
    print(f"report: {out / 'heldout.md'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
