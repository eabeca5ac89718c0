"""Sites and variability in `make validate`: ln RotD50 against Vs30 beside the four NGA-West2
models, and the between-event tau and within-event phi of K rupture realisations beside the
models' (`velmora.realisations`, `velmora.compare.variance_components`).

One Mw 7.0 strike-slip rupture on the validation crust; Joyner-Boore rings at 12-90 km.
- Vs30: every ring station is repeated at Vs30 250, 400, 760 and 1200 m/s (the same seeds, so
  only the site term differs); the figure of merit is the change of the mean residual from the
  760 m/s stations, simulated minus models (target +/-0.2 at 0.1-2 s).
- Variability: K realisations (default 30); tau and phi over Rrup 10-100 km at 0.1-3 s against
  the four-model means (targets: phi within +/-20 %, tau within +/-25 %).
"""

from __future__ import annotations

import time
from pathlib import Path

import numpy as np
import pandas as pd
import velmora
from velmora import compare

#: Station Vs30 values compared (m/s), the reference first.
VS30_M_S = (760.0, 250.0, 400.0, 1200.0)
PERIODS_S = (0.1, 0.2, 0.3, 0.5, 1.0, 2.0, 3.0)
RJB_KM = (12.0, 20.0, 30.0, 45.0, 65.0, 90.0)
AZIMUTHS_DEG = (0.0, 60.0, 120.0, 180.0, 240.0, 300.0)


def _scenario(crust: velmora.VelocityModel, seed: int) -> velmora.Scenario:
    fault = velmora.Fault.from_magnitude(7.0, longitude_deg=-118.0, latitude_deg=34.0, strike_deg=0.0,
                                         dip_deg=90.0, rake_deg=180.0)
    return velmora.Scenario(fault, crust, seed=seed, name="Mw 7.0 strike-slip")


def vs30_table(crust: velmora.VelocityModel, threads: int | None) -> pd.DataFrame:
    """Mean residual change from the 760 m/s stations, simulated minus models, per period."""
    scenario = _scenario(crust, 71)
    rings = velmora.Stations.rings(scenario.fault, RJB_KM, AZIMUTHS_DEG).with_seed(scenario.seed)
    n = len(rings)
    stations = velmora.Stations(
        np.tile(rings.latitude_deg, len(VS30_M_S)), np.tile(rings.longitude_deg, len(VS30_M_S)),
        ids=tuple(f"{sid}V{int(v)}" for v in VS30_M_S for sid in rings.ids),
        explicit_seeds=np.tile(rings.seeds, len(VS30_M_S)), vs30_m_s=np.repeat(VS30_M_S, n))
    records = velmora.simulate(scenario, stations, threads=threads, progress=False)
    comparison = compare.compare_records(records, vs30_m_s=stations.vs30_m_s, periods_s=PERIODS_S)
    table = comparison.spectra[comparison.spectra["im"] != compare.PGA_LABEL].copy()
    table["vs30_m_s"] = stations.vs30_m_s[table["station"].to_numpy()]
    mean = table.groupby(["vs30_m_s", "period_s"])["residual"].mean().unstack("period_s")
    return mean.sub(mean.loc[VS30_M_S[0]], axis=1).drop(index=VS30_M_S[0])


def variability_table(crust: velmora.VelocityModel, k: int, threads: int | None) -> pd.DataFrame:
    scenario = _scenario(crust, 77)
    stations = velmora.Stations.rings(scenario.fault, RJB_KM, AZIMUTHS_DEG)
    records = velmora.realisations(scenario, stations, k, threads=threads, progress=False)
    return compare.variance_components([compare.compare_records(r, periods_s=PERIODS_S) for r in records])


def plot(vs30: pd.DataFrame, spread: pd.DataFrame, path: Path) -> None:
    """Two panels: the residual change against Vs30 by period, and tau and phi over the models'."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), constrained_layout=True)
    for v, row in vs30.iterrows():
        left.plot(row.index, row.to_numpy(), marker="o", label=f"Vs30 {v:g} m/s")
    left.axhspan(-0.2, 0.2, color="0.9", label="target ±0.2")
    left.axhline(0.0, color="0.4", lw=0.8)
    left.set(xscale="log", xlabel="period (s)", ylabel="change of ln residual from 760 m/s",
             title="Site term against the models' Vs30 scaling")
    left.legend(fontsize=8)
    period = spread["period_s"].to_numpy()
    right.plot(period, spread["tau_ratio"], marker="o", label="τ / models' τ")
    right.plot(period, spread["phi_ratio"], marker="s", label="φ / models' φ")
    right.axhspan(0.75, 1.25, color="0.93", label="τ target ±25 %")
    right.axhspan(0.8, 1.2, color="0.85", label="φ target ±20 %")
    right.set(xscale="log", xlabel="period (s)", ylabel="simulated / four-model mean",
              title=f"Scatter of {int(spread['n_event'].iloc[0])} rupture realisations")
    right.legend(fontsize=8)
    fig.savefig(path, dpi=100)
    plt.close(fig)


def run_sites(crust: velmora.VelocityModel, out: Path, threads: int | None, k: int = 30) -> list[str]:
    """Both tables as CSV in `out` and the report's Markdown lines."""
    started = time.perf_counter()
    vs30 = vs30_table(crust, threads)
    vs30.to_csv(out / "sites-vs30.csv")
    spread = variability_table(crust, k, threads)
    spread.to_csv(out / "sites-variability.csv", index=False)
    plot(vs30, spread, out / "sites.png")
    lines = ["## Sites and variability", "",
             (f"Mw 7.0 strike-slip on the validation crust, rings at Rjb {list(RJB_KM)} km x 6 azimuths; "
              f"package defaults ({time.perf_counter() - started:.0f} s)."), "",
             ("Change of the mean ln RotD50 residual from the Vs30 760 m/s stations (the same stations and "
              "seeds at each Vs30), simulated minus the four models' mean; target ±0.2 at 0.1–2 s:"), "",
             "| Vs30 (m/s) | " + " | ".join(f"{p:g} s" for p in vs30.columns) + " |",
             "|---|" + "---|" * len(vs30.columns)]
    for v, row in vs30.iterrows():
        lines.append(f"| {v:g} | " + " | ".join(f"{x:+.2f}" for x in row) + " |")
    lines += ["", (f"Between-event tau and within-event phi of {k} rupture realisations (Rrup 10–100 km) over the "
                   "four models' means; targets tau within ±25 %, phi within ±20 %:"), "",
              "| period | tau | models' tau | ratio | phi | models' phi | ratio |", "|---|---|---|---|---|---|---|"]
    for _, r in spread.iterrows():
        lines.append(f"| {r['im']} s | {r['tau']:.2f} | {r['model_tau']:.2f} | {r['tau_ratio']:.2f} | "
                     f"{r['phi']:.2f} | {r['model_phi']:.2f} | {r['phi_ratio']:.2f} |")
    return lines + ["", "![sites and variability](sites.png)", ""]
