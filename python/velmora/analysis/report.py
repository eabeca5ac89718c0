"""A run report: one self-contained HTML file with the scenario and its figures.

`write_report(records, "report.html")` writes a page that opens in any browser without a
network connection: every figure is a PNG embedded as base64 data, styles are inline and there is
no script. It shows

- the scenario (magnitude, fault, crust, settings) and a map of the stations coloured by PGA
  around the fault's surface projection;
- three-component waveforms at a few stations;
- PGA and PSA against rupture distance beside the medians of the four NGA-West2 models
  (ASK14, BSSA14, CB14, CY14) and their mean ± one total standard deviation;
- median response spectra per distance bin beside the models;
- residuals ln(simulated / mean of the models) against period and distance;
- significant durations D5-75 and D5-95 beside Afshari and Stewart (2016);
- the simulated within-event scatter beside the models' within-event standard deviation φ.

Every comparison is `velmora.compare`'s (RotD50 at 5 % damping, Vs30 of the velocity model
unless given). Needs the `compare` and `plot` extras (pandas, pygmm, matplotlib).
"""

from __future__ import annotations

import base64
import datetime
import html
import io
import itertools
import math
import os
import tempfile
import warnings
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from .._optional import require
from ..engine.source_rule import stress_description

if TYPE_CHECKING:
    from matplotlib.figure import Figure

    from ..records import Records
    from .compare import Comparison, GmmRupture

__all__ = [
    "DISTANCE_PERIODS_S",
    "MAX_WAVEFORM_STATIONS",
    "ReportFigure",
    "report_figures",
    "within_event_phi",
    "write_report",
]

#: PSA periods (s) drawn against distance beside PGA.
DISTANCE_PERIODS_S: tuple[float, ...] = (0.1, 0.3, 1.0)

#: Stations whose waveforms are drawn when none are named.
MAX_WAVEFORM_STATIONS = 4

#: Standard gravity (cm/s²), to express acceleration in g.
GRAVITY_CM_S2 = 980.665

#: Points of the distance profile on which the models are drawn.
PROFILE_POINTS = 40

#: Shortest Joyner-Boore distance (km) of the model profile: the models' curves start here.
PROFILE_MIN_RJB_KM = 0.5

#: Resolution of the embedded figures (dots per inch).
FIGURE_DPI = 100

#: Models that publish their within-event standard deviation φ beside the total one, as
#: `pygmm` 0.8 computes it (Abrahamson et al. 2014; Boore et al. 2014; Campbell and Bozorgnia
#: 2014). pygmm keeps Chiou and Youngs (2014)'s φ to itself, so CY14 is not drawn.
PHI_MODELS: tuple[str, ...] = ("ASK14", "BSSA14", "CB14")

#: Colours of the four models, the same in every figure.
_MODEL_COLOURS = {"ASK14": "tab:orange", "BSSA14": "tab:green", "CB14": "tab:red", "CY14": "tab:purple"}


@dataclass(frozen=True)
class ReportFigure:
    """One figure of the report.

    Parameters
    ----------
    key : str
        Identifier, used as the HTML element id ``fig-<key>``.
    title : str
        Heading of the figure's section.
    caption : str
        What the figure shows, with its units.
    figure : matplotlib.figure.Figure
        The drawing.
    """

    key: str
    title: str
    caption: str
    figure: Figure


def _pgm() -> Any:
    return require("pygmm", "velmora.report", "compare")


def _new_figure(figsize: tuple[float, float]) -> Figure:
    figure_module = require("matplotlib.figure", "velmora.report", "plot")
    return figure_module.Figure(figsize=figsize, layout="constrained")  # type: ignore[no-any-return]


def _im_label(im: str) -> str:
    return "PGA" if im == "PGA" else f"PSA {im} s"


def _station_indices(records: Records, stations: Sequence[int | str] | None) -> list[int]:
    """Indices of the waveform stations: those named (indices or ids), else up to
    `MAX_WAVEFORM_STATIONS` spread evenly in log rupture distance."""
    n = records.n_station
    if stations is not None:
        out = []
        ids = list(records.station_ids)
        for s in stations:
            if isinstance(s, str):
                if s not in ids:
                    raise ValueError(f"station {s!r} is not among the records' stations; "
                                     f"give an id such as {ids[0]!r} or an index below {n}")
                out.append(ids.index(s))
            else:
                i = int(s)
                if not -n <= i < n:
                    raise ValueError(f"station index {i} is outside the {n} stations of the records")
                out.append(i % n)
        return out
    rrup = np.maximum(records.rrup_km, PROFILE_MIN_RJB_KM)
    targets = np.geomspace(rrup.min(), rrup.max(), min(MAX_WAVEFORM_STATIONS, n))
    chosen: list[int] = []
    for target in targets:
        order = np.argsort(np.abs(np.log(rrup) - np.log(target)))
        chosen.append(int(next(i for i in order if int(i) not in chosen)))
    return sorted(chosen, key=lambda i: float(records.rrup_km[i]))


def _profile(rupture: GmmRupture, rrup_km: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(Rrup, Rjb, Rx) in km along a line perpendicular to strike on the footwall side, where the
    closest point of the rupture is its top edge: Rjb = d, Rx = -d, Rrup = sqrt(d² + Ztor²)."""
    far = max(float(np.max(rrup_km)), PROFILE_MIN_RJB_KM * 2)
    rjb = np.geomspace(PROFILE_MIN_RJB_KM, far, PROFILE_POINTS)
    return np.hypot(rjb, rupture.top_depth_km), rjb, -rjb


def _site(pygmm: Any, rupture: GmmRupture, rrup_km: float, rjb_km: float, rx_km: float, vs30_m_s: float) -> Any:
    """A `pygmm.Scenario` of one site, as `velmora.compare` describes sites to the models."""
    return pygmm.Scenario(
        mag=rupture.moment_magnitude, mechanism=rupture.mechanism, dip=rupture.dip_deg,
        depth_tor=rupture.top_depth_km, depth_bor=rupture.bottom_depth_km, width=rupture.width_km,
        depth_hyp=rupture.hypocentre_depth_km, dist_rup=float(rrup_km), dist_jb=float(rjb_km),
        dist_x=float(rx_km), on_hanging_wall=bool(rx_km >= 0.0 and rupture.dip_deg < 90.0),
        v_s30=float(vs30_m_s))


def _period_label(period_s: float) -> str:
    """The intensity-measure label of a period in `velmora.compare`'s tables."""
    return f"{float(period_s):g}"


def within_event_phi(rupture: GmmRupture, rrup_km: Sequence[float], rjb_km: Sequence[float],
                     rx_km: Sequence[float], vs30_m_s: float, periods_s: Sequence[float],
                     models: Sequence[str] = PHI_MODELS) -> dict[str, np.ndarray]:
    """Within-event standard deviation φ (natural log) of PGA and PSA, per model and station.

    Parameters
    ----------
    rupture : velmora.compare.GmmRupture
        The rupture as the models see it.
    rrup_km, rjb_km, rx_km : sequence of float
        Distances of each station (km).
    vs30_m_s : float
        Vs30 of the sites (m/s).
    periods_s : sequence of float
        PSA periods (s); φ at periods between the model's own is interpolated linearly in
        ln(period), as `pygmm` interpolates the total standard deviation.
    models : sequence of str, optional
        Among `PHI_MODELS` (default all three).

    Returns
    -------
    dict of str to numpy.ndarray
        For each model an array shaped (n_station, 1 + n_period): φ of PGA, then of each period.
    """
    unknown = [m for m in models if m not in PHI_MODELS]
    if unknown:
        raise ValueError(f"no within-event sigma for {unknown}; choose from {list(PHI_MODELS)}")
    pygmm = _pgm()
    classes = {"ASK14": pygmm.AbrahamsonSilvaKamai2014, "BSSA14": pygmm.BooreStewartSeyhanAtkinson2014,
               "CB14": pygmm.CampbellBozorgnia2014}
    rrup, rjb, rx = (np.atleast_1d(np.asarray(a, float)) for a in (rrup_km, rjb_km, rx_km))
    ln_periods = np.log(np.asarray(periods_s, float))
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name in models:
            rows = []
            for k in range(rrup.size):
                model = classes[name](_site(pygmm, rupture, rrup[k], rjb[k], rx[k], vs30_m_s))
                phi = np.asarray(model._phi, float)
                psa = model.INDICES_PSA
                rows.append(np.concatenate([[phi[model.INDEX_PGA]],
                                            np.interp(ln_periods, np.log(model.PERIODS[psa]), phi[psa])]))
            out[name] = np.array(rows)
    return out


# -- figures -----------------------------------------------------------------------------------


def _map_figure(records: Records) -> ReportFigure:
    from . import plot

    fault = records.scenario.fault
    outlines = []
    for seg in fault.segments:
        n_along, n_down = seg.counts(fault.subfault_km)
        half, width = n_along * fault.subfault_km / 2.0, n_down * fault.subfault_km
        east, north, _ = seg.local_km([-half, half, half, -half], [0.0, 0.0, width, width])
        lat, lon = seg.frame().to_deg(east, north)
        outlines.append((lon, lat))
    lat0, lon0, depth0 = fault.hypocentre_location()
    pga = np.abs(records.acceleration_cm_s2[:2]).max(axis=2).max(axis=0)
    figure = _new_figure((6.4, 5.6))
    ax = figure.add_subplot()
    plot.measure_map(records.longitude_deg, records.latitude_deg, pga, fault_outlines=outlines,
                     epicentre=(lon0, lat0), ax=ax)
    ax.plot(records.longitude_deg, records.latitude_deg, "k^", ms=7, mfc="none", mew=0.6, ls="none",
            label="station")
    ax.legend(fontsize=8, loc="upper right")
    ax.set_title(f"{len(records)} stations; hypocentre {depth0:.1f} km deep")
    return ReportFigure("map", "Scenario map",
                        "Stations coloured by PGA (larger horizontal, g); the fault's surface "
                        "projection (red outline) and the epicentre (star). Axes in degrees.", figure)


def _waveform_figure(records: Records, indices: list[int]) -> ReportFigure:
    from . import plot

    figure = _new_figure((3.4 * len(indices), 5.6))
    panels = figure.subfigures(1, len(indices), squeeze=False)[0]
    for panel, i in zip(panels, indices, strict=True):
        plot.waveforms(records, station=i, fig=panel,
                       title=f"{records.station_ids[i]}, Rrup {records.rrup_km[i]:.1f} km")
        for ax, component in zip(panel.axes, records.components, strict=True):
            ax.lines[0].set_label(component)
            ax.legend(fontsize=7, loc="upper left")
    names = ", ".join(records.station_ids[i] for i in indices)
    return ReportFigure("waveforms", "Waveforms",
                        f"Acceleration (cm/s²) against time after the origin (s) at {names}: "
                        "E090 (east), N000 (north) and vertical (up); one column per station, "
                        "panels of a column on one scale.", figure)


def _distance_figure(comparison: Comparison, profile_predictions: Any, profile_rrup_km: np.ndarray,
                     ims: list[str]) -> ReportFigure:
    spectra = comparison.spectra
    rrup = comparison.stations["rrup_km"].to_numpy()
    ncol = min(len(ims), 2)
    nrow = -(-len(ims) // ncol)
    figure = _new_figure((4.6 * ncol, 3.6 * nrow))
    axes = figure.subplots(nrow, ncol, squeeze=False)
    for ax, im in zip(axes.flat, ims, strict=False):
        pred = profile_predictions[profile_predictions["im"] == im]
        wide = pred.pivot_table(index="station", columns="model", values="ln_median_g")
        sigma = pred.groupby("station")["ln_sigma"].mean().to_numpy()
        mean = wide.to_numpy().mean(axis=1)
        ax.fill_between(profile_rrup_km, np.exp(mean - sigma), np.exp(mean + sigma), color="0.85",
                        label="models' mean ± σ")
        for name in wide.columns:
            ax.plot(profile_rrup_km, np.exp(wide[name].to_numpy()), lw=1.2, color=_MODEL_COLOURS.get(name),
                    label=f"{name} median")
        rows = spectra[spectra["im"] == im]
        ax.plot(np.maximum(rrup[rows["station"].to_numpy()], PROFILE_MIN_RJB_KM),
                np.exp(rows["ln_simulated_g"]), "ko", ms=3.5, ls="none", label="simulated (RotD50)")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(_im_label(im), fontsize=10)
        ax.set_xlabel("rupture distance Rrup (km)")
        ax.set_ylabel(f"{_im_label(im)}, RotD50 (g)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    for ax in axes.flat[len(ims):]:
        ax.set_visible(False)
    return ReportFigure("distance", "Intensity measures against distance",
                        "Simulated RotD50 PGA and PSA (g, 5 % damping) at each station against Rrup "
                        "(km), with the medians of ASK14, BSSA14, CB14 and CY14 and the mean of their "
                        "logs ± their mean total σ (grey). The models are evaluated on the footwall "
                        "side, perpendicular to strike (Rjb = d, Rx = −d, Rrup = √(d² + Ztor²)); "
                        "hanging-wall stations near the fault sit above them.", figure)


def _spectra_figure(comparison: Comparison) -> ReportFigure:
    rrup = comparison.stations["rrup_km"].to_numpy()
    edges = comparison.distance_bins_km
    bins = [(lo, hi) for lo, hi in itertools.pairwise(edges) if np.any((rrup >= lo) & (rrup < hi))]
    psa = comparison.spectra[comparison.spectra["im"] != "PGA"]
    pred = comparison.predicted_spectra[comparison.predicted_spectra["im"] != "PGA"]
    ncol = min(len(bins), 4) or 1
    nrow = -(-len(bins) // ncol) or 1
    figure = _new_figure((3.6 * ncol, 3.3 * nrow))
    axes = figure.subplots(nrow, ncol, squeeze=False, sharey=True)
    for ax, (lo, hi) in zip(axes.flat, bins, strict=False):
        stations = np.flatnonzero((rrup >= lo) & (rrup < hi))
        rows = psa[psa["station"].isin(stations)]
        sim = rows.groupby("period_s")[["ln_simulated_g", "ln_reference_g", "model_sigma"]].mean()
        periods = sim.index.to_numpy()
        ax.fill_between(periods, np.exp(sim["ln_reference_g"] - sim["model_sigma"]),
                        np.exp(sim["ln_reference_g"] + sim["model_sigma"]), color="0.85",
                        label="models' mean ± σ")
        for name, part in pred[pred["station"].isin(stations)].groupby("model", sort=False):
            median = part.groupby("period_s")["ln_median_g"].mean()
            ax.plot(median.index, np.exp(median), lw=1.1, color=_MODEL_COLOURS.get(str(name)),
                    label=f"{name} median")
        ax.plot(periods, np.exp(sim["ln_simulated_g"]), "k-o", ms=3, lw=1.6, label="simulated median")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(f"Rrup {lo:g}-{hi:g} km ({stations.size} stations)", fontsize=9)
        ax.set_xlabel("period (s)")
        ax.set_ylabel("PSA, RotD50, 5 % damping (g)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=6)
    for ax in axes.flat[len(bins):]:
        ax.set_visible(False)
    return ReportFigure("spectra", "Response spectra",
                        "Geometric mean over the stations of each Rrup bin of the simulated RotD50 "
                        "spectrum (g, 5 % damping) against period (s), beside each model's median at the "
                        "same stations and the models' mean ± σ.", figure)


def _residual_figure(comparison: Comparison, ims: list[str]) -> ReportFigure:
    from . import compare

    stats = comparison.spectral_stats
    spectra = comparison.spectra
    rrup = comparison.stations["rrup_km"].to_numpy()
    figure = _new_figure((11.0, 4.0))
    left, right = figure.subplots(1, 2)
    psa = stats[stats["im"] != "PGA"]
    for (lo, hi), part in psa.groupby(["r_min_km", "r_max_km"]):
        left.errorbar(part["period_s"], part["mean"], yerr=2 * part["stderr"].fillna(0.0), marker="o",
                      ms=3, capsize=2, lw=1, label=f"Rrup {lo:g}-{hi:g} km")
    left.set_xscale("log")
    left.set_xlabel("period (s)")
    left.set_title("Mean residual per distance bin (± 2 standard errors)", fontsize=9)
    for im, colour in zip(ims, ("k", "tab:blue", "tab:orange", "tab:green", "tab:red"), strict=False):
        rows = spectra[spectra["im"] == im]
        right.plot(np.maximum(rrup[rows["station"].to_numpy()], PROFILE_MIN_RJB_KM), rows["residual"], "o",
                   ms=3, color=colour, alpha=0.7, label=_im_label(im))
    right.set_xscale("log")
    right.set_xlabel("rupture distance Rrup (km)")
    right.set_title("Station residuals", fontsize=9)
    for ax in (left, right):
        ax.axhline(0.0, color="k", lw=0.6)
        for level in (-compare.TARGET_BAND_LN, compare.TARGET_BAND_LN):
            ax.axhline(level, color="tab:red", lw=0.8, ls="--",
                       label="± 0.35 calibration band" if level > 0 else None)
        ax.set_ylabel("ln(simulated / models' mean) (natural-log units)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    return ReportFigure("residuals", "Residuals",
                        "Residual ln(simulated RotD50 / mean of the four models' medians), "
                        "dimensionless natural-log units: left, the mean of each Rrup bin against "
                        "period (s); right, every station against Rrup (km).", figure)


def _duration_figure(comparison: Comparison) -> ReportFigure:
    durations = comparison.durations
    assert durations is not None  # write_report always asks for them
    rrup = comparison.stations["rrup_km"].to_numpy()
    figure = _new_figure((9.0, 3.6))
    axes = figure.subplots(1, 2)
    for ax, im in zip(axes, ("D5-75", "D5-95"), strict=True):
        rows = durations[durations["im"] == im]
        r = rrup[rows["station"].to_numpy()]
        order = np.argsort(r)
        ref = rows["ln_reference_s"].to_numpy()[order]
        sig = rows["model_sigma"].to_numpy()[order]
        ax.fill_between(r[order], np.exp(ref - sig), np.exp(ref + sig), color="0.85", label="AS16 ± σ")
        ax.plot(r[order], np.exp(ref), "k-", lw=1, label="AS16 median")
        ax.plot(r, np.exp(rows["ln_simulated_s"]), "o", ms=3.5, color="tab:blue", ls="none",
                label="simulated (geometric mean of horizontals)")
        ax.set_xlabel("rupture distance Rrup (km)")
        ax.set_ylabel(f"{im} significant duration (s)")
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7)
    return ReportFigure("durations", "Significant durations",
                        "Times (s) between 5 % and 75 % (left) and 5 % and 95 % (right) of the Arias "
                        "intensity against Rrup (km), beside Afshari and Stewart (2016).", figure)


def _scatter_figure(comparison: Comparison, phi: dict[str, np.ndarray], ims: list[str],
                    periods: np.ndarray) -> ReportFigure:
    spectra = comparison.spectra
    figure = _new_figure((6.4, 4.0))
    ax = figure.add_subplot()
    # PGA is drawn at the shortest period a PSA column can have, as the models tabulate it.
    x = np.concatenate([[0.01], periods])
    scatter = []
    for im in ims:
        residual = spectra.loc[spectra["im"] == im, "residual"].to_numpy()
        # Within-event scatter: the spread about the event's own mean residual.
        scatter.append(float(np.std(residual, ddof=1)) if residual.size > 1 else math.nan)
    for name, values in phi.items():
        ax.plot(x, values.mean(axis=0), lw=1.2, color=_MODEL_COLOURS.get(name), label=f"{name} φ")
    ax.plot(x, scatter, "k-o", ms=4, lw=1.6, label="simulated within-event scatter")
    ax.set_xscale("log")
    ax.set_xlabel("period (s); PGA drawn at 0.01 s")
    ax.set_ylabel("standard deviation of ln(PSA) (natural-log units)")
    ax.set_ylim(bottom=0.0)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    return ReportFigure("scatter", "Scatter against φ",
                        "Standard deviation over the stations of the RotD50 residuals about their mean "
                        "(the simulated within-event scatter, natural-log units) against period (s), "
                        "beside the within-event standard deviation φ of ASK14, BSSA14 and CB14 "
                        "averaged over the stations.", figure)


def report_figures(records: Records, comparison: Comparison | None = None, *,
                   stations: Sequence[int | str] | None = None,
                   distance_periods_s: Sequence[float] = DISTANCE_PERIODS_S,
                   vs30_m_s: float | None = None, threads: int | None = None) -> list[ReportFigure]:
    """The figures of the report, in page order.

    Parameters
    ----------
    records : velmora.Records
        The run.
    comparison : velmora.compare.Comparison, optional
        `velmora.compare.compare_records` of `records` with durations; default computed here
        with the periods of `velmora.compare.DEFAULT_PERIODS_S` and `distance_periods_s`.
    stations : sequence of int or str, optional
        Waveform stations, as indices or ids. Default: up to 4 spread over the distances.
    distance_periods_s : sequence of float, optional
        PSA periods (s) drawn against distance beside PGA; each must be among the comparison's
        periods. Default (0.1, 0.3, 1.0).
    vs30_m_s : float, optional
        Vs30 (m/s) given to the models; default the velocity model's.
    threads : int, optional
        Threads of the intensity measures (default every core).

    Returns
    -------
    list of ReportFigure
        Map, waveforms, distance, spectra, residuals, durations, scatter.
    """
    from . import compare

    indices = _station_indices(records, stations)
    wanted = [float(p) for p in distance_periods_s]
    if comparison is None:
        periods = sorted({*compare.DEFAULT_PERIODS_S, *wanted})
        spectra, durations = compare.simulated_measures(records, periods, threads=threads)
        comparison = compare.compare_records(records, vs30_m_s=vs30_m_s, periods_s=periods,
                                             measures=(spectra, durations))
    if comparison.durations is None:
        raise ValueError("the comparison has no durations: make it with velmora.compare.compare_records, "
                         "which adds them")
    table = comparison.spectra
    available = {round(float(p), 9) for p in table["period_s"][table["im"] != "PGA"]}
    missing = [p for p in wanted if round(p, 9) not in available]
    if missing:
        raise ValueError(f"distance_periods_s {missing} are not among the comparison's periods "
                         f"{sorted(available)}; compare at them or choose among those")
    ims = ["PGA"] + [_period_label(p) for p in wanted]
    periods_all = np.array(sorted(available))
    rrup_profile, rjb_profile, rx_profile = _profile(comparison.rupture, comparison.stations["rrup_km"].to_numpy())
    predictions = compare.gmm_spectra(comparison.rupture, rrup_profile.tolist(), rjb_profile.tolist(),
                                      rx_profile.tolist(),
                                      comparison.vs30_m_s, wanted)
    stations_table = comparison.stations
    phi = within_event_phi(comparison.rupture, stations_table["rrup_km"], stations_table["rjb_km"],
                           stations_table["rx_km"], comparison.vs30_m_s, periods_all.tolist())
    all_ims = ["PGA"] + [_period_label(p) for p in periods_all]
    return [
        _map_figure(records),
        _waveform_figure(records, indices),
        _distance_figure(comparison, predictions, rrup_profile, ims),
        _spectra_figure(comparison),
        _residual_figure(comparison, ims),
        _duration_figure(comparison),
        _scatter_figure(comparison, phi, all_ims, periods_all),
    ]


# -- the page ----------------------------------------------------------------------------------

_STYLE = """
body { font-family: system-ui, sans-serif; margin: 2em auto; max-width: 72em; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; } td, th { padding: 0.2em 0.8em; text-align: left; }
tr:nth-child(even) { background: #f4f4f4; } th { background: #e4e4e4; }
figure { margin: 0.5em 0 1.5em 0; } figure img { max-width: 100%; height: auto; }
figcaption { font-size: 0.9em; color: #444; max-width: 60em; }
nav a { margin-right: 1em; }
"""


def _png(figure: Figure, dpi: int) -> bytes:
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=dpi)
    return buffer.getvalue()


def _table(rows: Sequence[tuple[str, str]]) -> str:
    body = "\n".join(f"<tr><th>{html.escape(k)}</th><td>{html.escape(v)}</td></tr>" for k, v in rows)
    return f"<table>\n{body}\n</table>"


def _scenario_rows(records: Records, comparison_vs30_m_s: float) -> list[tuple[str, str]]:
    scenario = records.scenario
    fault = scenario.fault
    seg = fault.segments[fault.hypocentre.segment]
    lat, lon, depth = fault.hypocentre_location()
    v = scenario.velocity
    record = scenario.record
    requested = "" if fault.magnitude is None else f" (requested {fault.magnitude:.2f})"
    return [
        ("name", scenario.name or "(unnamed)"),
        ("moment magnitude", (f"Mw {scenario.moment_magnitude:.3f}{requested}; "
                              f"M0 {scenario.moment_dyn_cm:.3e} dyn·cm")),
        ("mechanism", f"{fault.mechanism}: strike {seg.strike_deg:g}°, dip {seg.dip_deg:g}°, rake {seg.rake_deg:g}°"),
        ("fault", (f"{len(fault.segments)} segment(s), {fault.length_km:g} km × {fault.width_km:g} km, "
                   f"{fault.subfault_count} subfaults of {fault.subfault_km:g} km, top at "
                   f"{min(s.top_depth_km for s in fault.segments):.1f} km")),
        ("hypocentre", f"{lat:.4f}° N, {lon:.4f}° E, {depth:.1f} km deep"),
        ("crust", (f"{v.name or 'layers'}: {len(v.thickness_km)} layers, Moho at {v.moho_depth_km:g} km, "
                   f"Vs30 {v.vs30_m_s:.0f} m/s (models given {comparison_vs30_m_s:.0f} m/s)")),
        ("stress parameter", stress_description(scenario.source, fault.mechanism, scenario.moment_magnitude)),
        ("records", (f"{records.n_time} samples at {records.dt_s:g} s ({records.n_time * records.dt_s:g} s), "
                     f"fmax {record.fmax_hz:g} Hz, from {records.origin_time}")),
        ("stations", f"{records.n_station}, Rrup {records.rrup_km.min():.1f}-{records.rrup_km.max():.1f} km"),
        ("seed", str(scenario.seed)),
        ("fingerprint", records.fingerprint),
        ("velmora", records.velmora_version),
    ]


def _band_rows(comparison: Comparison) -> list[tuple[str, str]]:
    rows = []
    for periods, distances in (((0.05, 0.3), (10.0, 100.0)), ((0.5, 2.0), (10.0, 100.0))):
        key = f"{periods[0]:g}-{periods[1]:g} s, Rrup {distances[0]:g}-{distances[1]:g} km"
        try:
            mean, stderr, n = comparison.band_residual(periods_s=periods, distances_km=distances)
        except ValueError:
            rows.append((key, "no station in this range"))
            continue
        rows.append((key, f"{mean:+.2f} ± {stderr:.2f} ({n} stations)"))
    return rows


def write_report(records: Records, path: str | os.PathLike[str], *,
                 stations: Sequence[int | str] | None = None,
                 distance_periods_s: Sequence[float] = DISTANCE_PERIODS_S,
                 vs30_m_s: float | None = None, comparison: Comparison | None = None,
                 title: str | None = None, threads: int | None = None, dpi: int = FIGURE_DPI) -> Path:
    """Write a self-contained HTML report of a run to `path`.

    Parameters
    ----------
    records : velmora.Records
        The run (from `velmora.simulate`, `velmora.Records.load` or
        `velmora.distributed.open_records`).
    path : str or os.PathLike
        The HTML file to write (replaced atomically if it exists); its folder must exist.
    stations : sequence of int or str, optional
        Stations whose waveforms are drawn, as indices or ids. Default: up to 4 spread evenly in
        log rupture distance.
    distance_periods_s : sequence of float, optional
        PSA periods (s) drawn against distance beside PGA. Default (0.1, 0.3, 1.0).
    vs30_m_s : float, optional
        Vs30 (m/s) given to the ground-motion models. Default: the velocity model's.
    comparison : velmora.compare.Comparison, optional
        A comparison of these records already made by `velmora.compare.compare_records` (its
        periods must include `distance_periods_s`); default computed here.
    title : str, optional
        Heading of the page. Default: "velmora run: " and the scenario's name.
    threads : int, optional
        Threads of the intensity measures. Default every core.
    dpi : int, optional
        Resolution of the embedded figures (dots per inch). Default 100.

    Returns
    -------
    pathlib.Path
        The file written.

    Raises
    ------
    ValueError
        Unknown stations, periods outside the comparison, or a comparison without durations.
    ImportError
        Without pandas, pygmm or matplotlib (the ``compare`` and ``plot`` extras).
    """
    from . import compare

    path = Path(path)
    if not path.parent.is_dir():
        raise ValueError(f"cannot write {path}: folder {path.parent} does not exist; create it first")
    if comparison is None:
        periods = sorted({*compare.DEFAULT_PERIODS_S, *(float(p) for p in distance_periods_s)})
        spectra, durations = compare.simulated_measures(records, periods, threads=threads)
        comparison = compare.compare_records(records, vs30_m_s=vs30_m_s, periods_s=periods,
                                             measures=(spectra, durations))
    figures = report_figures(records, comparison, stations=stations, distance_periods_s=distance_periods_s,
                             vs30_m_s=vs30_m_s, threads=threads)
    heading = title or f"velmora run: {records.scenario.name or records.fingerprint[:12]}"
    nav = " ".join(f'<a href="#fig-{f.key}">{html.escape(f.title)}</a>' for f in figures)
    sections = []
    for f in figures:
        data = base64.b64encode(_png(f.figure, dpi)).decode("ascii")
        sections.append(
            f'<section>\n<h2>{html.escape(f.title)}</h2>\n<figure id="fig-{f.key}">\n'
            f'<img src="data:image/png;base64,{data}" alt="{html.escape(f.title)}">\n'
            f"<figcaption>{html.escape(f.caption)}</figcaption>\n</figure>\n</section>")
    made = datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC")
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(heading)}</title>
<style>{_STYLE}</style>
</head>
<body>
<h1>{html.escape(heading)}</h1>
<p>Written {made} by velmora {html.escape(records.velmora_version)}. Ground-motion models:
ASK14, BSSA14, CB14, CY14 (NGA-West2) and AS16 for durations, through pygmm; residuals are
natural logarithms of simulated over model values.</p>
<nav>{nav}</nav>
<h2>Scenario</h2>
{_table(_scenario_rows(records, comparison.vs30_m_s))}
<h2>Mean residuals</h2>
<p>Mean over stations of ln(simulated RotD50 / models' mean) in a period band and distance range,
± its standard error.</p>
{_table(_band_rows(comparison))}
{chr(10).join(sections)}
</body>
</html>
"""
    descriptor, name = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    temporary = Path(name)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as handle:
            handle.write(page)
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    return path
