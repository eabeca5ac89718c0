"""Simulated motions against the NGA-West2 ground-motion models and a duration model.

The four NGA-West2 models for shallow crustal earthquakes in active regions, through `pygmm`:

- ASK14: Abrahamson, Silva & Kamai (2014), Earthquake Spectra 30(3), 1025-1055.
- BSSA14: Boore, Stewart, Seyhan & Atkinson (2014), Earthquake Spectra 30(3), 1057-1085.
- CB14: Campbell & Bozorgnia (2014), Earthquake Spectra 30(3), 1087-1115.
- CY14: Chiou & Youngs (2014), Earthquake Spectra 30(3), 1117-1153.

and, for significant durations D5-75 and D5-95, Afshari & Stewart (2016), Earthquake Spectra
32(4), 2273-2298; for the vertical-to-horizontal ratio, Gulerce & Abrahamson (2011).

A residual is ln(simulated) - ln(model median). The reference median of a station is the mean,
in natural log, of the four models' medians; the between-model spread is the standard deviation
of those four logs. Residuals are gathered into distance bins of rupture distance (Rrup) and
summarised per intensity measure: count, mean, standard error of the mean, spread (standard
deviation) and the mean between-model spread.

Spectral values are in g (RotD50 PSA at 5 % damping and PGA), durations in s.
"""

from __future__ import annotations

import math
import warnings
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

import numpy as np

from .._optional import missing, require
from ..constants import STANDARD_GRAVITY_CM_S2
from ..geometry.distances import ry0_km
from ..scaling.mechanism import NGA_CODE
from ..scaling.mechanism import mechanism_from_rake as classify_rake

try:
    import pandas as pd
    import pygmm
except ImportError as exc:
    raise missing(exc.name or "pygmm", "velmora.compare", "compare") from exc

if TYPE_CHECKING:
    from ..records import Records
    from ..scenario import Scenario

__all__ = [
    "DEFAULT_DISTANCE_BINS_KM",
    "DEFAULT_PERIODS_S",
    "GMM_NAMES",
    "GRAVITY_CM_S2",
    "TARGET_BAND_LN",
    "Comparison",
    "GmmRupture",
    "band_residual",
    "basin_depths_km",
    "compare",
    "compare_records",
    "duration_residuals",
    "gmm_durations",
    "gmm_spectra",
    "gmm_vh_ratios",
    "mechanism_from_rake",
    "plot_durations",
    "plot_residuals",
    "plot_spectra",
    "residual_statistics",
    "rupture_from_scenario",
    "ry0_km",
    "simulated_measures",
    "spectral_residuals",
    "variance_components",
    "vh_residuals",
]

#: Standard gravity (cm/s^2): converts simulated acceleration to g.
GRAVITY_CM_S2 = STANDARD_GRAVITY_CM_S2

#: The NGA-West2 models compared against, in report order.
GMM_NAMES: tuple[str, ...] = ("ASK14", "BSSA14", "CB14", "CY14")

#: Oscillator periods (s) compared by default: the short-period band 0.05-0.3 s that sets the
#: calibration, and 0.5, 1 and 2 s where the spectral shape is checked.
DEFAULT_PERIODS_S: tuple[float, ...] = (0.05, 0.075, 0.1, 0.15, 0.2, 0.3, 0.5, 0.75, 1.0, 2.0)

#: Edges (km) of the rupture-distance bins; a station with edge[i] <= Rrup < edge[i+1] is in bin i.
DEFAULT_DISTANCE_BINS_KM: tuple[float, ...] = (0.0, 5.0, 10.0, 20.0, 35.0, 60.0, 100.0, 200.0)

#: Label of peak ground acceleration in the intensity-measure column; PSA rows carry their period.
PGA_LABEL = "PGA"

#: Oscillator period (s) whose RotD50 PSA stands for RotD50 PGA (as in the NGA-West2 data,
#: where PGA and PSA at 0.01 s coincide).
PGA_PERIOD_S = 0.01

# Duration measures of the Afshari & Stewart (2016) model: our name -> pygmm's field.
_DURATION_FIELDS = {"D5-75": "D_5t75", "D5-95": "D_5t95"}


def _gmm_classes() -> dict[str, type]:

    return {
        "ASK14": pygmm.AbrahamsonSilvaKamai2014,
        "BSSA14": pygmm.BooreStewartSeyhanAtkinson2014,
        "CB14": pygmm.CampbellBozorgnia2014,
        "CY14": pygmm.ChiouYoungs2014,
    }


def mechanism_from_rake(rake_deg: float) -> str:
    """The models' mechanism code of a rake (degrees): "RS" reverse, "NS" normal, "SS"
    strike-slip, by the package's one rule (`velmora.scaling.mechanism.mechanism_from_rake`:
    reverse for 30 < rake < 150, normal for -150 < rake < -30)."""
    return NGA_CODE[classify_rake(rake_deg)]


@dataclass(frozen=True)
class GmmRupture:
    """The rupture as the ground-motion models see it.

    moment_magnitude: Mw. mechanism: "SS", "RS" or "NS" (see `mechanism_from_rake`).
    dip_deg: dip of the rupture plane (degrees). top_depth_km, bottom_depth_km: depths of the
    rupture's top and bottom edges (Ztor, Zbor, km). width_km: down-dip width (km).
    hypocentre_depth_km: depth of the hypocentre (km).
    """

    moment_magnitude: float
    mechanism: str
    dip_deg: float
    top_depth_km: float
    bottom_depth_km: float
    width_km: float
    hypocentre_depth_km: float

    def __post_init__(self) -> None:
        if self.mechanism not in ("SS", "RS", "NS"):
            raise ValueError(
                f"mechanism must be 'SS', 'RS' or 'NS' (mechanism_from_rake converts a rake); "
                f"got {self.mechanism!r}"
            )


def _site_scenario(rupture: GmmRupture, rrup_km: float, rjb_km: float, rx_km: float,
                   vs30_m_s: float, ry0_km: float | None = None, z1_km: float | None = None,
                   z25_km: float | None = None) -> Any:
    # Optional inputs are passed only when known: the models fall back on their own defaults
    # (ASK14 its Rjb taper without Ry0, the Vs30-based Z1.0 and Z2.5 estimates otherwise).
    extra = {k: float(v) for k, v in (("dist_y0", ry0_km), ("depth_1_0", z1_km), ("depth_2_5", z25_km))
             if v is not None}
    return pygmm.Scenario(
        **extra,
        mag=rupture.moment_magnitude,
        mechanism=rupture.mechanism,
        dip=rupture.dip_deg,
        depth_tor=rupture.top_depth_km,
        depth_bor=rupture.bottom_depth_km,
        width=rupture.width_km,
        depth_hyp=rupture.hypocentre_depth_km,
        dist_rup=float(rrup_km),
        dist_jb=float(rjb_km),
        dist_x=float(rx_km),
        # Rx >= 0 is the hanging-wall side; a vertical fault has none.
        on_hanging_wall=bool(rx_km >= 0.0 and rupture.dip_deg < 90.0),
        v_s30=float(vs30_m_s),
    )


def _distances(rrup_km: Any, rjb_km: Any, rx_km: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    rrup, rjb, rx = (np.atleast_1d(np.asarray(a, dtype=float)) for a in (rrup_km, rjb_km, rx_km))
    if not (rrup.shape == rjb.shape == rx.shape and rrup.ndim == 1):
        raise ValueError(
            f"rrup_km, rjb_km and rx_km must be one value per station; got shapes "
            f"{rrup.shape}, {rjb.shape}, {rx.shape}"
        )
    return rrup, rjb, rx


def gmm_spectra(
    rupture: GmmRupture,
    rrup_km: Sequence[float],
    rjb_km: Sequence[float],
    rx_km: Sequence[float],
    vs30_m_s: float | Sequence[float] | np.ndarray,
    periods_s: Sequence[float] = DEFAULT_PERIODS_S,
    *,
    models: Sequence[str] = GMM_NAMES,
    ry0_km: Sequence[float] | None = None,
    z1_km: float | None = None,
    z25_km: float | None = None,
) -> pd.DataFrame:
    """Medians and standard deviations of RotD50 PGA and PSA (g, 5 % damping) per station.

    `ry0_km` (one per station; the distance off the end of the rupture parallel to strike)
    goes to ASK14's hanging-wall taper; `z1_km` and `z25_km` (depths to Vs 1.0 and 2.5 km/s
    under the sites) to the models' basin terms. None: the models' defaults.

    One row per (station, model, intensity measure) with columns ``station`` (index into the
    distance arrays), ``model``, ``im`` ("PGA" or the period as text), ``period_s`` (0 for PGA),
    ``ln_median_g``, ``ln_sigma`` (total standard deviation, natural log) and its parts
    ``ln_tau`` (between-event) and ``ln_phi`` (within-event; see `_tau_phi`). PSA at periods
    between a model's tabulated periods is interpolated linearly in log-log, as `pygmm` does.
    `vs30_m_s`: one value for every station, or one per station.
    Warnings from `pygmm` about inputs outside a model's recommended range are silenced; the
    validation report states the ranges used.
    """
    rrup, rjb, rx = _distances(rrup_km, rjb_km, rx_km)
    vs30 = np.broadcast_to(np.asarray(vs30_m_s, dtype=float), rrup.shape)
    classes = _gmm_classes()
    unknown = [m for m in models if m not in classes]
    if unknown:
        raise ValueError(f"unknown models {unknown}; choose from {list(classes)}")
    periods = np.asarray(periods_s, dtype=float)
    labels = [PGA_LABEL] + [_period_label(p) for p in periods]
    period_col = np.concatenate([[0.0], periods])
    rows = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for station in range(rrup.size):
            scenario = _site_scenario(rupture, rrup[station], rjb[station], rx[station], vs30[station],
                                      None if ry0_km is None else float(np.asarray(ry0_km)[station]),
                                      z1_km, z25_km)
            for name in models:
                model = classes[name](scenario)
                ln_median = np.concatenate(
                    [[np.log(model.pga)], model.interp_ln_spec_accels(periods)]
                )
                ln_sigma = np.concatenate([[model.ln_std_pga], model.interp_ln_stds(periods)])
                ln_tau, ln_phi = _tau_phi(model, periods)
                rows.append(
                    pd.DataFrame(
                        {
                            "station": station,
                            "model": name,
                            "im": labels,
                            "period_s": period_col,
                            "ln_median_g": ln_median,
                            "ln_sigma": ln_sigma,
                            "ln_tau": ln_tau,
                            "ln_phi": ln_phi,
                        }
                    )
                )
    return pd.concat(rows, ignore_index=True)


def _tau_phi(model: Any, periods: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Between- and within-event standard deviations (natural log) of a `pygmm` model at PGA
    and at `periods` (linear in ln period between its tabulated periods). pygmm keeps them for
    ASK14, BSSA14 and CB14; for CY14 tau is its eq. for tau (tau1 to tau2 over Mw 5-6.5) and
    phi = sqrt(sigma^2 - tau^2), which leaves out the nonlinear factor (1 + NL0) on tau: exact
    for Vs30 of 1130 m/s and above, and a few hundredths off for soft soils."""
    total = np.asarray(model._ln_std, dtype=float)
    tau = getattr(model, "_tau", None)
    if tau is None:
        c = model.COEFF
        mag = np.clip(model._scenario.mag, 5.0, 6.5) - 5.0
        tau = c.tau_1 + (c.tau_2 - c.tau_1) / 1.5 * mag
    tau = np.broadcast_to(np.asarray(tau, dtype=float), total.shape)
    phi = getattr(model, "_phi", None)
    phi = np.sqrt(np.maximum(total**2 - tau**2, 0.0)) if phi is None else np.broadcast_to(
        np.asarray(phi, dtype=float), total.shape)
    psa = model.INDICES_PSA
    log_periods = np.log(model.PERIODS[psa])

    def at(values: np.ndarray) -> np.ndarray:
        return np.concatenate([[values[model.INDEX_PGA]], np.interp(np.log(periods), log_periods, values[psa])])

    return at(tau), at(phi)


def gmm_durations(
    rupture: GmmRupture, rrup_km: Sequence[float], vs30_m_s: float | Sequence[float] | np.ndarray
) -> pd.DataFrame:
    """Afshari & Stewart (2016) medians and standard deviations of D5-75 and D5-95 (s).

    One row per (station, measure) with columns ``station``, ``im`` ("D5-75", "D5-95"),
    ``ln_median_s`` and ``ln_sigma``.
    """
    rrup = np.atleast_1d(np.asarray(rrup_km, dtype=float))
    vs30 = np.broadcast_to(np.asarray(vs30_m_s, dtype=float), rrup.shape)
    rows = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for station, distance in enumerate(rrup):
            model = pygmm.AfshariStewart2016(
                pygmm.Scenario(
                    mag=rupture.moment_magnitude,
                    mechanism=rupture.mechanism,
                    dist_rup=float(distance),
                    v_s30=float(vs30[station]),
                )
            )
            for name, field_name in _DURATION_FIELDS.items():
                rows.append(
                    {
                        "station": station,
                        "im": name,
                        "ln_median_s": float(np.log(model.duration[field_name])),
                        "ln_sigma": float(model.std_err[field_name]),
                    }
                )
    return pd.DataFrame(rows)


#: Vs30 (m/s) of the rock reference PGA that the V/H model scales its nonlinearity with.
GA11_REFERENCE_VS30_M_S = 1100.0


def gmm_vh_ratios(
    rupture: GmmRupture,
    rrup_km: Sequence[float],
    rjb_km: Sequence[float],
    rx_km: Sequence[float],
    vs30_m_s: float | Sequence[float] | np.ndarray,
    periods_s: Sequence[float] = DEFAULT_PERIODS_S,
) -> pd.DataFrame:
    """Vertical-to-horizontal PSA ratios of Gulerce & Abrahamson (2011), Earthquake Spectra
    27(4), 1023-1047, per station.

    Its reference rock PGA comes from ASK14 at Vs30 = 1100 m/s (as the model prescribes). The
    model's horizontal is GMRotI50, within a few percent of RotD50. One row per (station, im)
    with ``station``, ``im``, ``period_s``, ``ln_ratio`` and ``ln_sigma``.
    """
    rrup, rjb, rx = _distances(rrup_km, rjb_km, rx_km)
    vs30 = np.broadcast_to(np.asarray(vs30_m_s, dtype=float), rrup.shape)
    periods = np.asarray(periods_s, dtype=float)
    rows = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for station in range(rrup.size):
            rock = _site_scenario(rupture, rrup[station], rjb[station], rx[station],
                                  GA11_REFERENCE_VS30_M_S)
            pga_ref = float(pygmm.AbrahamsonSilvaKamai2014(rock).pga)
            model = pygmm.GulerceAbrahamson2011(pygmm.Scenario(
                mag=rupture.moment_magnitude, mechanism=rupture.mechanism,
                dist_rup=float(rrup[station]), v_s30=float(vs30[station]), pga_ref=pga_ref))
            ln_ratio = np.concatenate([[np.log(model.ratio[model.INDEX_PGA])],
                                       np.log(model.interp_ratio(periods))])
            # pygmm 0.8's interp_ln_std returns exp() of the interpolated sigma: interpolate
            # the model's ln standard deviations here instead, linear in ln(period).
            psa = model.INDICES_PSA
            ln_sigma = np.concatenate([[model.ln_std[model.INDEX_PGA]],
                                       np.interp(np.log(periods), np.log(model.PERIODS[psa]),
                                                 model.ln_std[psa])])
            rows.append(pd.DataFrame({
                "station": station,
                "im": [PGA_LABEL] + [_period_label(p) for p in periods],
                "period_s": np.concatenate([[0.0], periods]),
                "ln_ratio": ln_ratio,
                "ln_sigma": ln_sigma,
            }))
    return pd.concat(rows, ignore_index=True)


def vh_residuals(simulated_g: pd.DataFrame, predicted: pd.DataFrame) -> pd.DataFrame:
    """Residuals ln(simulated V/H) - ln(model V/H).

    `simulated_g`: columns ``station``, ``im``, ``value_g`` (RotD50) and ``vertical_g`` (PSA of
    the vertical). `predicted`: the table of `gmm_vh_ratios`. Returns ``station``, ``im``,
    ``period_s``, ``ln_simulated``, ``ln_reference``, ``residual``, ``model_sigma``.
    """
    table = predicted.merge(simulated_g[["station", "im", "value_g", "vertical_g"]],
                            on=["station", "im"])
    table["ln_simulated"] = np.log(table["vertical_g"].to_numpy(dtype=float)
                                   / table["value_g"].to_numpy(dtype=float))
    table = table.rename(columns={"ln_ratio": "ln_reference", "ln_sigma": "model_sigma"})
    table["residual"] = table["ln_simulated"] - table["ln_reference"]
    return table.drop(columns=["value_g", "vertical_g"])


def _period_label(period_s: float) -> str:
    return f"{float(period_s):g}"


def spectral_residuals(simulated_g: pd.DataFrame, predicted: pd.DataFrame) -> pd.DataFrame:
    """Residuals ln(simulated) - ln(model) of every station and intensity measure.

    `simulated_g`: long table with columns ``station``, ``im``, ``value_g`` (RotD50, g).
    `predicted`: the table of `gmm_spectra`. Returns one row per (station, im) with ``period_s``,
    ``ln_simulated_g``, ``ln_reference_g`` (mean over the models of their log medians),
    ``residual`` (against that mean), ``between_model_std`` (spread of the models' log medians),
    ``model_sigma`` (mean of the models' total sigma), ``model_tau`` and ``model_phi`` (means of
    their between- and within-event parts, when `predicted` has them) and one
    ``residual_<model>`` column per model.
    """
    wide = predicted.pivot_table(
        index=["station", "im", "period_s"], columns="model", values="ln_median_g"
    )
    sigma = predicted.groupby(["station", "im"])["ln_sigma"].mean().rename("model_sigma")
    parts = (predicted.groupby(["station", "im"])[["ln_tau", "ln_phi"]].mean()
             .rename(columns={"ln_tau": "model_tau", "ln_phi": "model_phi"})
             if {"ln_tau", "ln_phi"} <= set(predicted.columns) else None)
    models = list(wide.columns)
    table = wide.reset_index().merge(simulated_g[["station", "im", "value_g"]],
                                     on=["station", "im"], how="inner")
    table["ln_simulated_g"] = np.log(table["value_g"].to_numpy(dtype=float))
    ln_models = table[models].to_numpy(dtype=float)
    table["ln_reference_g"] = ln_models.mean(axis=1)
    table["between_model_std"] = ln_models.std(axis=1, ddof=1) if len(models) > 1 else 0.0
    table["residual"] = table["ln_simulated_g"] - table["ln_reference_g"]
    for name in models:
        table[f"residual_{name}"] = table["ln_simulated_g"] - table[name]
    table = table.merge(sigma.reset_index(), on=["station", "im"], how="left")
    if parts is not None:
        table = table.merge(parts.reset_index(), on=["station", "im"], how="left")
    return table.drop(columns=models + ["value_g"])


def duration_residuals(simulated_s: pd.DataFrame, predicted: pd.DataFrame) -> pd.DataFrame:
    """Residuals ln(simulated) - ln(model) of D5-75 and D5-95.

    `simulated_s`: columns ``station``, ``im`` ("D5-75"/"D5-95"), ``value_s``. `predicted`: the
    table of `gmm_durations`. Returns ``station``, ``im``, ``ln_simulated_s``, ``ln_reference_s``,
    ``residual``, ``model_sigma``.
    """
    table = predicted.merge(simulated_s[["station", "im", "value_s"]], on=["station", "im"])
    table["ln_simulated_s"] = np.log(table["value_s"].to_numpy(dtype=float))
    table = table.rename(columns={"ln_median_s": "ln_reference_s", "ln_sigma": "model_sigma"})
    table["residual"] = table["ln_simulated_s"] - table["ln_reference_s"]
    return table.drop(columns=["value_s"])


def residual_statistics(
    residuals: pd.DataFrame,
    rrup_km: Sequence[float],
    distance_bins_km: Sequence[float] = DEFAULT_DISTANCE_BINS_KM,
) -> pd.DataFrame:
    """Mean, standard error, spread and between-model spread per measure and distance bin.

    `residuals`: a table of `spectral_residuals` or `duration_residuals`; `rrup_km`: the rupture
    distance of each station (indexed by ``station``). Returns one row per (im, distance bin)
    with ``r_min_km``, ``r_max_km``, ``n``, ``mean``, ``stderr`` (std / sqrt(n)), ``std``
    (spread of the residuals, ddof 1), ``between_model_std`` (mean over the bin's stations, where
    the table has it), ``model_sigma`` and, where present, the mean residual against each model.
    Bins without stations are left out.
    """
    edges = np.asarray(distance_bins_km, dtype=float)
    rrup = np.asarray(rrup_km, dtype=float)
    table = residuals.copy()
    distance = rrup[table["station"].to_numpy()]
    table["bin"] = np.searchsorted(edges, distance, side="right") - 1
    table = table[(table["bin"] >= 0) & (table["bin"] < edges.size - 1)]
    order_cols = ["im", "period_s"] if "period_s" in table.columns else ["im"]
    extra = [c for c in table.columns
             if c.startswith("residual_") or c in ("between_model_std", "model_sigma")]
    grouped = table.groupby(order_cols + ["bin"], sort=True)
    stats = grouped["residual"].agg(n="count", mean="mean", std="std").reset_index()
    stats["stderr"] = stats["std"] / np.sqrt(stats["n"])
    if extra:
        stats = stats.merge(grouped[extra].mean().reset_index(), on=order_cols + ["bin"])
    stats.insert(len(order_cols), "r_min_km", edges[stats["bin"].to_numpy()])
    stats.insert(len(order_cols) + 1, "r_max_km", edges[stats["bin"].to_numpy() + 1])
    first = order_cols + ["r_min_km", "r_max_km", "n", "mean", "stderr", "std"]
    stats = stats[first + [c for c in stats.columns if c not in first and c != "bin"]]
    return stats.reset_index(drop=True)


def band_residual(
    residuals: pd.DataFrame,
    rrup_km: Sequence[float],
    *,
    periods_s: tuple[float, float] = (0.05, 0.3),
    distances_km: tuple[float, float] = (10.0, 100.0),
) -> tuple[float, float, int]:
    """Mean residual over a period band and a distance range, its standard error and count.

    The mean over every (station, period) pair with periods_s[0] <= T <= periods_s[1] and
    distances_km[0] <= Rrup <= distances_km[1]. The standard error treats stations as the
    independent samples: the spread of the per-station band means over sqrt(stations).
    """
    rrup = np.asarray(rrup_km, dtype=float)
    table = residuals[(residuals["period_s"] >= periods_s[0])
                      & (residuals["period_s"] <= periods_s[1])
                      & (residuals["im"] != PGA_LABEL)]
    distance = rrup[table["station"].to_numpy()]
    table = table[(distance >= distances_km[0]) & (distance <= distances_km[1])]
    per_station = table.groupby("station")["residual"].mean()
    n = int(per_station.size)
    if n == 0:
        raise ValueError(
            f"no station lies between {distances_km[0]} and {distances_km[1]} km with a period "
            f"between {periods_s[0]} and {periods_s[1]} s; place stations in that range"
        )
    stderr = float(per_station.std(ddof=1) / math.sqrt(n)) if n > 1 else math.nan
    return float(per_station.mean()), stderr, n


@dataclass
class Comparison:
    """Simulated intensity measures of a run set beside the models, with their residuals.

    rupture, vs30_m_s: what the models were given (vs30_m_s the mean when they differ by
    station). stations: per-station distances (``rrup_km``, ``rjb_km``, ``rx_km``) and ids.
    spectra, durations: residual tables (`spectral_residuals`, `duration_residuals`);
    predicted_spectra, predicted_durations: the models' own tables. spectral_stats,
    duration_stats: `residual_statistics` of each. vh, vh_stats: V/H residuals against Gulerce
    & Abrahamson (2011) and their statistics, when the vertical was given.
    """

    rupture: GmmRupture
    vs30_m_s: float
    stations: pd.DataFrame
    predicted_spectra: pd.DataFrame
    spectra: pd.DataFrame
    spectral_stats: pd.DataFrame
    predicted_durations: pd.DataFrame | None = None
    durations: pd.DataFrame | None = None
    duration_stats: pd.DataFrame | None = None
    vh: pd.DataFrame | None = None
    vh_stats: pd.DataFrame | None = None
    distance_bins_km: tuple[float, ...] = field(default=DEFAULT_DISTANCE_BINS_KM)

    def band_residual(
        self,
        periods_s: tuple[float, float] = (0.05, 0.3),
        distances_km: tuple[float, float] = (10.0, 100.0),
    ) -> tuple[float, float, int]:
        """Mean residual over the band, its standard error and the station count."""
        return band_residual(self.spectra, self.stations["rrup_km"].to_numpy(),
                             periods_s=periods_s, distances_km=distances_km)


def compare(
    rupture: GmmRupture,
    stations: pd.DataFrame,
    simulated_g: pd.DataFrame,
    vs30_m_s: float | Sequence[float] | np.ndarray,
    *,
    simulated_durations_s: pd.DataFrame | None = None,
    distance_bins_km: Sequence[float] = DEFAULT_DISTANCE_BINS_KM,
    models: Sequence[str] = GMM_NAMES,
    z1_km: float | None = None,
    z25_km: float | None = None,
) -> Comparison:
    """Compare simulated RotD50 spectra (and, if given, durations) with the models.

    A ``ry0_km`` column of `stations` goes to ASK14; `z1_km`, `z25_km` to the models' basin
    terms (see `gmm_spectra`).

    `stations`: one row per station (row i is station i) with ``rrup_km``, ``rjb_km``,
    ``rx_km``. `simulated_g`: long table ``station``, ``im``, ``value_g`` whose ``im`` labels are
    "PGA" and periods as `gmm_spectra` writes them, and optionally ``vertical_g`` (the
    vertical's PSA, for V/H against Gulerce & Abrahamson 2011). `simulated_durations_s`:
    ``station``, ``im`` ("D5-75", "D5-95"), ``value_s``.
    """
    ims = simulated_g["im"].unique()
    periods = sorted(float(i) for i in ims if i != PGA_LABEL)
    rrup = stations["rrup_km"].to_numpy(dtype=float)
    ry0 = stations["ry0_km"].to_numpy(dtype=float) if "ry0_km" in stations.columns else None
    predicted = gmm_spectra(rupture, rrup, stations["rjb_km"], stations["rx_km"], vs30_m_s,
                            periods, models=models, ry0_km=ry0, z1_km=z1_km, z25_km=z25_km)
    spectra = spectral_residuals(simulated_g, predicted)
    result = Comparison(
        rupture=rupture,
        vs30_m_s=float(np.mean(vs30_m_s)),
        stations=stations.reset_index(drop=True),
        predicted_spectra=predicted,
        spectra=spectra,
        spectral_stats=residual_statistics(spectra, rrup, distance_bins_km),
        distance_bins_km=tuple(float(e) for e in distance_bins_km),
    )
    if simulated_durations_s is not None:
        result.predicted_durations = gmm_durations(rupture, rrup, vs30_m_s)
        result.durations = duration_residuals(simulated_durations_s, result.predicted_durations)
        result.duration_stats = residual_statistics(result.durations, rrup, distance_bins_km)
    if "vertical_g" in simulated_g.columns:
        predicted_vh = gmm_vh_ratios(rupture, rrup, stations["rjb_km"], stations["rx_km"],
                                     vs30_m_s, periods)
        result.vh = vh_residuals(simulated_g, predicted_vh)
        result.vh_stats = residual_statistics(result.vh, rrup, distance_bins_km)
    return result


def variance_components(
    comparisons: Sequence[Comparison],
    periods_s: tuple[float, float] = (0.1, 3.0),
    distances_km: tuple[float, float] = (10.0, 100.0),
) -> pd.DataFrame:
    """Between-event (tau) and within-event (phi) standard deviations of the residuals of one
    or more events (one `Comparison` each, e.g. the rupture realisations of a scenario) beside
    the four models' tau and phi, per intensity measure.

    Only stations with `distances_km[0]` <= Rrup <= `distances_km[1]` and PSA periods within
    `periods_s` count. The event term of an event is its mean residual; the within-event
    residuals are the residuals less their event's term, and phi is their pooled standard
    deviation (n - n_event degrees of freedom). tau is the standard deviation of the event
    terms less the part the within-event scatter puts into a mean of n_station residuals
    (tau^2 = var(event terms) - phi^2 / mean n_station, zero when negative); NaN for one event.

    Returns one row per ``im`` with ``period_s``, ``n_event``, ``n_record``, ``tau``, ``phi``,
    ``model_tau``, ``model_phi`` (means over the records of the models' mean) and the ratios
    ``tau_ratio`` and ``phi_ratio`` (simulated over models).
    """
    parts = []
    for event, comparison in enumerate(comparisons):
        table = comparison.spectra
        rrup = comparison.stations["rrup_km"].to_numpy(dtype=float)[table["station"].to_numpy()]
        keep = ((table["im"] != PGA_LABEL) & (table["period_s"] >= periods_s[0])
                & (table["period_s"] <= periods_s[1]) & (rrup >= distances_km[0]) & (rrup <= distances_km[1]))
        if "model_tau" not in table.columns:
            raise ValueError("these comparisons carry no model tau and phi: make them with this version of compare")
        parts.append(table.loc[keep, ["im", "period_s", "residual", "model_tau", "model_phi"]].assign(event=event))
    if not parts or sum(len(p) for p in parts) == 0:
        raise ValueError(f"no station lies between {distances_km[0]} and {distances_km[1]} km with a period "
                         f"between {periods_s[0]} and {periods_s[1]} s; place stations in that range")
    table = pd.concat(parts, ignore_index=True)
    rows = []
    for (im, period), group in table.groupby(["im", "period_s"], sort=False):
        event_term = group.groupby("event")["residual"].transform("mean")
        within = group["residual"] - event_term
        n, n_event = len(group), int(group["event"].nunique())
        phi = float(np.sqrt(np.sum(within**2) / max(n - n_event, 1)))
        tau = math.nan
        if n_event > 1:
            terms = group.groupby("event")["residual"].mean()
            tau = float(np.sqrt(max(terms.var(ddof=1) - phi**2 / (n / n_event), 0.0)))
        rows.append({"im": im, "period_s": float(period), "n_event": n_event, "n_record": n,
                     "tau": tau, "phi": phi, "model_tau": float(group["model_tau"].mean()),
                     "model_phi": float(group["model_phi"].mean())})
    out = pd.DataFrame(rows).sort_values("period_s").reset_index(drop=True)
    out["tau_ratio"] = out["tau"] / out["model_tau"]
    out["phi_ratio"] = out["phi"] / out["model_phi"]
    return out


def rupture_from_scenario(scenario: Scenario) -> GmmRupture:
    """What the models need of a `velmora.Scenario`'s rupture.

    Mw from the moment the engine uses; mechanism, dip and width from the segment holding the
    hypocentre (the whole rupture for the usual single segment); Ztor and Zbor the shallowest top
    and deepest bottom edge of all segments; the hypocentre's depth.
    """
    fault = scenario.fault
    main = fault.segments[fault.hypocentre.segment]
    tops, bottoms = [], []
    width_km = 0.0
    for seg in fault.segments:
        _, n_down = seg.counts(fault.subfault_km)
        seg_width_km = n_down * fault.subfault_km
        tops.append(seg.top_depth_km)
        bottoms.append(seg.top_depth_km + seg_width_km * math.sin(math.radians(seg.dip_deg)))
        if seg is main:
            width_km = seg_width_km
    return GmmRupture(
        moment_magnitude=float(scenario.moment_magnitude),
        mechanism=mechanism_from_rake(main.rake_deg),
        dip_deg=float(main.dip_deg),
        top_depth_km=float(min(tops)),
        bottom_depth_km=float(max(bottoms)),
        width_km=float(width_km),
        hypocentre_depth_km=float(fault.hypocentre_location()[2]),
    )


def simulated_measures(
    records: Records, periods_s: Sequence[float] = DEFAULT_PERIODS_S, *,
    threads: int | None = None,
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """RotD50 PGA and PSA (g) and significant durations (s) of `records`, computed by
    `velmora.measures`, as the long tables `compare` takes: (``station``, ``im``, ``value_g``)
    and (``station``, ``im``, ``value_s``).

    PGA is RotD50 PSA at `PGA_PERIOD_S` (0.01 s): for records synthesised below 25 Hz the
    oscillator follows the ground and the two agree within a fraction of a percent. The
    spectra table also carries ``vertical_g``, the vertical component's PSA (and PGA), for V/H.
    D5-75 and D5-95 are the geometric means of the two horizontal components' durations.
    """
    from ..measures import intensity_measures, psa_column

    periods = [float(p) for p in periods_s]
    table = intensity_measures(records, periods_s=[PGA_PERIOD_S, *periods],
                               standard_periods=False, threads=threads)
    stations = np.arange(len(table))
    spectra = []
    for period, label in [(PGA_PERIOD_S, PGA_LABEL)] + [(p, _period_label(p)) for p in periods]:
        spectra.append(pd.DataFrame({
            "station": stations, "im": label,
            "value_g": table[psa_column("rotd50", period)].to_numpy() / GRAVITY_CM_S2,
            "vertical_g": table[psa_column("vertical", period)].to_numpy() / GRAVITY_CM_S2}))
    durations = []
    for name, column in (("D5-75", "d5_75"), ("D5-95", "d5_95")):
        east = table[f"{column}_E090_s"].to_numpy(dtype=float)
        north = table[f"{column}_N000_s"].to_numpy(dtype=float)
        durations.append(pd.DataFrame({"station": stations, "im": name,
                                       "value_s": np.sqrt(east * north)}))
    return pd.concat(spectra, ignore_index=True), pd.concat(durations, ignore_index=True)


def compare_records(
    records: Records,
    *,
    vs30_m_s: float | Sequence[float] | np.ndarray | None = None,
    periods_s: Sequence[float] = DEFAULT_PERIODS_S,
    distance_bins_km: Sequence[float] = DEFAULT_DISTANCE_BINS_KM,
    measures: tuple[pd.DataFrame, pd.DataFrame | None] | None = None,
    models: Sequence[str] = GMM_NAMES,
    basin_depths_from_velocity: bool = False,
) -> Comparison:
    """Compare `records` of a `velmora.Scenario` with the NGA-West2 models and AS16.

    Every station's Ry0 (`ry0_km`) goes to ASK14. basin_depths_from_velocity: give the models
    Z1.0 and Z2.5 read from the scenario's velocity model (`basin_depths_km`) instead of their
    Vs30-based defaults. Default False.

    vs30_m_s: the sites' Vs30 (m/s), one for all or one per station; default the velocity
    model's (`VelocityModel.vs30_m_s`, time-averaged over the top 30 m). periods_s: PSA
    periods (s), default `DEFAULT_PERIODS_S`.
    distance_bins_km: Rrup bin edges. measures: precomputed (spectra, durations) tables as
    `simulated_measures` returns them; default computed here. models: default all four.
    """
    scenario = records.scenario
    vs30: Any = float(scenario.velocity.vs30_m_s) if vs30_m_s is None else vs30_m_s
    spectra, durations = measures if measures is not None else simulated_measures(records,
                                                                                   periods_s)
    stations = pd.DataFrame({
        "id": list(records.station_ids),
        "rrup_km": records.rrup_km,
        "rjb_km": records.rjb_km,
        "rx_km": records.rx_km,
        "ry0_km": ry0_km(scenario.fault, records.latitude_deg, records.longitude_deg),
    })
    z1 = z25 = None
    if basin_depths_from_velocity:
        z1, z25 = basin_depths_km(scenario.velocity)
    return compare(rupture_from_scenario(scenario), stations, spectra, vs30,
                   simulated_durations_s=durations, distance_bins_km=distance_bins_km,
                   models=models, z1_km=z1, z25_km=z25)


#: Shear velocities (km/s) whose depths are the models' basin-depth terms Z1.0 and Z2.5.
Z1_VS_KM_S = 1.0
Z25_VS_KM_S = 2.5


def basin_depths_km(velocity: Any) -> tuple[float, float]:
    """(Z1.0, Z2.5) in km: the depths of the tops of the first layers of a
    `velmora.VelocityModel` whose shear velocity reaches 1.0 and 2.5 km/s."""
    vs = np.asarray(velocity.vs_km_s, dtype=float)
    tops = np.concatenate([[0.0], np.cumsum(velocity.thickness_km)[:-1]])

    def depth(v: float) -> float:
        reached = np.nonzero(vs >= v)[0]
        if reached.size == 0:
            raise ValueError(f"the velocity model never reaches Vs {v} km/s; give Z1.0 and Z2.5 by hand")
        return float(tops[reached[0]])

    return depth(Z1_VS_KM_S), depth(Z25_VS_KM_S)




# -- figures -----------------------------------------------------------------------------------

#: Half-width of the acceptance band of the mean short-period residual (natural log).
TARGET_BAND_LN = 0.35


def _figure(figsize: tuple[float, float]) -> Any:
    """A new matplotlib Figure, outside pyplot (no global state, any backend)."""
    return require("matplotlib.figure", "velmora.compare's figures").Figure(figsize=figsize)


def _ordered_ims(table: pd.DataFrame) -> list[str]:
    return [str(im) for im in table.drop_duplicates("im").sort_values("period_s")["im"]]


def plot_residuals(comparison: Comparison, path: str, *, title: str = "") -> None:
    """Residual against rupture distance, one panel per measure (PGA and each period).

    Station residuals (dots), bin means with two standard errors (black), the between-model
    spread around zero (grey) and the +/-0.35 band of the calibration target (dashed).
    """
    spectra, stats = comparison.spectra, comparison.spectral_stats
    rrup = comparison.stations["rrup_km"].to_numpy()
    ims = _ordered_ims(spectra)
    ncol = 4
    nrow = -(-len(ims) // ncol)
    fig = _figure((3.2 * ncol, 2.5 * nrow))
    axes = fig.subplots(nrow, ncol, sharex=True, sharey=True, squeeze=False)
    for ax, im in zip(axes.flat, ims, strict=False):
        rows = spectra[spectra["im"] == im]
        ax.semilogx(np.maximum(rrup[rows["station"].to_numpy()], 1.0), rows["residual"], ".",
                    ms=3, alpha=0.5, color="tab:blue")
        s = stats[stats["im"] == im]
        centre = np.sqrt(np.maximum(s["r_min_km"], 1.0) * s["r_max_km"])
        ax.errorbar(centre, s["mean"], yerr=2 * s["stderr"].fillna(0), fmt="o", color="k",
                    ms=4, capsize=2)
        ax.fill_between(centre, -s["between_model_std"], s["between_model_std"], color="0.8",
                        zorder=0)
        ax.axhline(0.0, color="k", lw=0.6)
        for level in (-TARGET_BAND_LN, TARGET_BAND_LN):
            ax.axhline(level, color="tab:red", lw=0.8, ls="--")
        ax.set_title("PGA" if im == PGA_LABEL else f"PSA {im} s", fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes.flat[len(ims):]:
        ax.set_visible(False)
    for ax in axes[-1]:
        ax.set_xlabel("Rrup (km)")
    for ax in axes[:, 0]:
        ax.set_ylabel("ln(sim / models)")
    fig.suptitle(title or "RotD50 residuals against the NGA-West2 mean", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def plot_spectra(comparison: Comparison, path: str, *,
                 bins_km: Sequence[tuple[float, float]] = ((10, 20), (20, 35), (35, 60),
                                                           (60, 100)),
                 title: str = "") -> None:
    """Median simulated RotD50 spectrum against each model's median, per distance bin.

    The medians are geometric means over the stations of a bin (the models' at each station's
    own distances); the shaded band is the four-model mean +/- one mean model sigma.
    """
    rrup = comparison.stations["rrup_km"].to_numpy()
    psa = comparison.spectra[comparison.spectra["im"] != PGA_LABEL]
    pred = comparison.predicted_spectra[comparison.predicted_spectra["im"] != PGA_LABEL]
    fig = _figure((3.4 * len(bins_km), 3.2))
    axes = fig.subplots(1, len(bins_km), sharey=True, squeeze=False)
    for ax, (low, high) in zip(axes[0], bins_km, strict=True):
        stations = np.flatnonzero((rrup >= low) & (rrup < high))
        rows = psa[psa["station"].isin(stations)]
        if rows.empty:
            ax.set_visible(False)
            continue
        sim = rows.groupby("period_s")[["ln_simulated_g", "ln_reference_g", "model_sigma"]].mean()
        periods = sim.index.to_numpy()
        ax.loglog(periods, np.exp(sim["ln_simulated_g"]), "k-o", ms=3, lw=1.6, label="simulated")
        ax.fill_between(periods, np.exp(sim["ln_reference_g"] - sim["model_sigma"]),
                        np.exp(sim["ln_reference_g"] + sim["model_sigma"]), color="0.85",
                        label="models' mean +/- sigma")
        models = pred[pred["station"].isin(stations)]
        for name, part in models.groupby("model", sort=False):
            med = part.groupby("period_s")["ln_median_g"].mean()
            ax.loglog(med.index, np.exp(med), lw=1, label=name)
        ax.set_title(f"Rrup {low:g}-{high:g} km ({stations.size} stations)", fontsize=9)
        ax.set_xlabel("period (s)")
        ax.grid(True, which="both", alpha=0.3)
    axes[0, 0].set_ylabel("RotD50 PSA (g)")
    axes[0, 0].legend(fontsize=7)
    fig.suptitle(title or "Median response spectra", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def plot_durations(comparison: Comparison, path: str, *, title: str = "") -> None:
    """Simulated significant durations against rupture distance beside Afshari & Stewart (2016).

    Model median (line) and +/- one sigma (band) at the stations' distances.
    """
    if comparison.durations is None:
        raise ValueError("this comparison has no durations; pass simulated_durations_s to compare")
    rrup = comparison.stations["rrup_km"].to_numpy()
    fig = _figure((8, 3.2))
    axes = fig.subplots(1, 2, squeeze=False)
    for ax, im in zip(axes[0], _DURATION_FIELDS, strict=True):
        rows = comparison.durations[comparison.durations["im"] == im]
        r = rrup[rows["station"].to_numpy()]
        order = np.argsort(r)
        ref = rows["ln_reference_s"].to_numpy()[order]
        sig = rows["model_sigma"].to_numpy()[order]
        ax.fill_between(r[order], np.exp(ref - sig), np.exp(ref + sig), color="0.85",
                        label="AS16 +/- sigma")
        ax.plot(r[order], np.exp(ref), "k-", lw=1, label="AS16 median")
        ax.plot(r, np.exp(rows["ln_simulated_s"]), ".", ms=4, label="simulated")
        ax.set_xlabel("Rrup (km)")
        ax.set_ylabel(f"{im} (s)")
        ax.grid(True, alpha=0.3)
    axes[0, 0].legend(fontsize=7)
    fig.suptitle(title or "Significant duration", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
