"""Figures and Markdown tables of the scaling study from its CSVs (validation/scaling_study.py).

    tools/devenv python3 validation/scaling_report.py [scaling-output]
"""

from __future__ import annotations

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import pandas as pd

BANDS = ["0.05-0.3 s", "0.5-0.75 s", "1 s", "2-3 s"]


def _markdown(frame: pd.DataFrame) -> str:
    head = "| " + " | ".join(str(c) for c in frame.columns) + " |"
    rule = "|" + "|".join("---" for _ in frame.columns) + "|"
    body = ["| " + " | ".join(f"{v:+.2f}" if isinstance(v, float) else str(v) for v in row) + " |"
            for row in frame.itertuples(index=False)]
    return "\n".join([head, rule, *body])


def _save(fig: plt.Figure, path: Path) -> None:
    tmp = path.with_suffix(".tmp.png")
    fig.savefig(tmp, dpi=110, bbox_inches="tight")
    plt.close(fig)
    tmp.replace(path)


def write_report(out: Path) -> None:
    """Write `scaling-tables.md` and the PNG figures next to the CSVs in `out`."""
    lines = ["# Scaling study tables", ""]
    if (out / "discretisation.csv").exists():
        d = pd.read_csv(out / "discretisation.csv")
        g = d.groupby(["magnitude", "case", "rule"], sort=False)["0.05-0.3 s"].mean().unstack("rule").reset_index()
        spread = d.groupby(["magnitude", "rule"])["0.05-0.3 s"].agg(lambda x: x.max() - x.min())
        lines += ["## Discretisation (0.05-0.3 s, mean over seeds)", "", _markdown(g), "",
                  "Range over cases and seeds: " + ", ".join(f"Mw {m} {r}: {v:.2f}" for (m, r), v in spread.items()),
                  ""]
        fig, axes = plt.subplots(1, 2, figsize=(11, 4), sharey=True)
        for ax, (m, rows) in zip(axes, g.groupby("magnitude"), strict=False):
            x = range(len(rows))
            for rule, marker in (("subfault", "o"), ("point_source", "s")):
                if rule in rows:
                    ax.plot(list(x), rows[rule], marker, label=rule)
            ax.set_xticks(list(x), rows["case"], rotation=70, fontsize=7)
            ax.axhspan(-0.1, 0.1, color="0.9")
            ax.set_title(f"Mw {m:g}: 0.05-0.3 s residual, mean of seeds")
            ax.legend()
        _save(fig, out / "discretisation.png")
    if (out / "depth.csv").exists():
        d = pd.read_csv(out / "depth.csv")
        g = d.groupby(["magnitude", "shallow_factor", "top_km"]).mean(numeric_only=True).reset_index()
        lines += ["## Depth (0.05-0.3 s)", "", _markdown(g[["magnitude", "shallow_factor", "top_km", "model_band_ln",
                                                           "0.05-0.3 s", "1 s"]]), ""]
        fig, axes = plt.subplots(1, 2, figsize=(10, 4), sharey=True)
        for ax, (m, rows) in zip(axes, g.groupby("magnitude"), strict=False):
            for s, r in rows.groupby("shallow_factor"):
                ax.plot(r["top_km"], r["0.05-0.3 s"], "o-", label=f"shallow factor {s:g}")
            ax.set_xlabel("Ztor (km)")
            ax.set_title(f"Mw {m:g}: residual vs the models (0.05-0.3 s)")
            ax.legend()
        axes[0].set_ylabel("ln residual")
        _save(fig, out / "depth.png")
    if (out / "magnitude.csv").exists():
        d = pd.read_csv(out / "magnitude.csv")
        g = d.groupby(["magnitude", "rake_deg"]).mean(numeric_only=True).reset_index()
        lines += ["## Magnitude (Rrup 10-100 km)", "", _markdown(g[["magnitude", "rake_deg", "top_km", *BANDS]]), ""]
        fig, ax = plt.subplots(figsize=(6, 4))
        for band in BANDS:
            r = g.groupby("magnitude")[band].mean()
            ax.plot(r.index, r.values, "o-", label=band)
        ax.axhspan(-0.35, 0.35, color="0.92")
        ax.set_xlabel("Mw")
        ax.set_ylabel("ln residual (mean of mechanisms)")
        ax.legend()
        _save(fig, out / "magnitude.png")
    if (out / "grid.csv").exists():
        d = pd.read_csv(out / "grid.csv")
        for band in ("0.05-0.3 s", "1 s"):
            g = d.groupby(["magnitude", "top_km"])[band].mean().unstack("top_km")
            g.columns = [f"top {c:g} km" for c in g.columns]
            g["spread over tops"] = g.max(axis=1) - g.min(axis=1)
            spread = (g.iloc[:, :-1].max(axis=0) - g.iloc[:, :-1].min(axis=0)).rename("spread over Mw")
            lines += [f"## Magnitude and top depth ({band}, mean of strike-slip and 45-degree reverse)", "",
                      _markdown(g.reset_index()), "", _markdown(spread.to_frame().T.reset_index(drop=True)), ""]
        fig, axes = plt.subplots(1, 2, figsize=(10, 4), sharey=True)
        for ax, band in zip(axes, ("0.05-0.3 s", "1 s"), strict=True):
            for top, rows in d.groupby("top_km"):
                r = rows.groupby("magnitude")[band].mean()
                ax.plot(r.index, r.values, "o-", label=f"top {top:g} km")
            ax.axhline(0.0, color="0.6", lw=0.8)
            ax.set_xlabel("Mw")
            ax.set_title(f"{band}: residual vs the models")
            ax.legend()
        axes[0].set_ylabel("ln residual (mean of mechanisms, Rrup 10-100 km)")
        _save(fig, out / "grid.png")
    if (out / "duration.csv").exists():
        d = pd.read_csv(out / "duration.csv")
        g = d.groupby(["path_duration_model", "magnitude"]).mean(numeric_only=True).reset_index()
        cols = ["D5-75 near", "D5-75 far", "D5-95 near", "D5-95 far"]
        lines += ["## Durations against Afshari & Stewart (2016)", "",
                  _markdown(g[["path_duration_model", "magnitude", *cols]]), ""]
        fig, ax = plt.subplots(figsize=(6, 4))
        for model, r in g.groupby("path_duration_model"):
            ax.plot(r["magnitude"], r["D5-95 far"], "o-", label=f"model {model}: D5-95 10-100 km")
            ax.plot(r["magnitude"], r["D5-95 near"], "x--", label=f"model {model}: D5-95 < 10 km")
        ax.axhspan(-0.35, 0.35, color="0.92")
        ax.set_xlabel("Mw")
        ax.set_ylabel("ln residual")
        ax.legend(fontsize=7)
        _save(fig, out / "duration.png")
    if (out / "shape.csv").exists():
        d = pd.read_csv(out / "shape.csv")
        periods = [c for c in d.columns if c.endswith(" s")]
        g = d.groupby(["kappa_s", "stress_bars"])[periods].mean().reset_index()
        lines += ["## Kappa and stress: residual per period (calibration set)", "", _markdown(g), ""]
        fig, ax = plt.subplots(figsize=(6, 4))
        x = [float(p.split()[0]) for p in periods]
        for row in g.itertuples(index=False):
            ax.semilogx(x, [getattr(row, f"_{i + 2}") for i in range(len(periods))], "o-",
                        label=f"kappa {row.kappa_s:g} s, {row.stress_bars:g} bar")
        ax.axhspan(-0.35, 0.35, color="0.92")
        ax.set_xlabel("period (s)")
        ax.set_ylabel("ln residual, Rrup 10-100 km")
        ax.legend(fontsize=8)
        _save(fig, out / "shape.png")
    tmp = out / ".scaling-tables.md.tmp"
    tmp.write_text("\n".join(lines))
    tmp.replace(out / "scaling-tables.md")


if __name__ == "__main__":
    write_report(Path(sys.argv[1] if len(sys.argv) > 1 else "scaling-output"))
