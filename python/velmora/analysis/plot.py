"""Figures of records and intensity measures (matplotlib).

Every function draws on a new `matplotlib.figure.Figure` (no pyplot state, so it works headless,
from threads and in notebooks, where the returned figure displays itself) or on the `ax` given,
and returns the Axes it drew on (`waveforms`: the Figure). Save with ``fig.savefig("x.png")``
(``ax.figure.savefig`` for an Axes). Axes carry units; components carry their names.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from .. import measures as _measures
from .._optional import missing
from ..constants import STANDARD_GRAVITY_CM_S2

try:
    from matplotlib.colors import LogNorm
    from matplotlib.figure import Figure, SubFigure
    from matplotlib.ticker import FuncFormatter, NullFormatter
except ImportError as exc:
    raise missing("matplotlib", "velmora.plot") from exc

if TYPE_CHECKING:
    from matplotlib.axes import Axes

__all__ = [
    "fourier_spectra",
    "measure_map",
    "measure_vs_distance",
    "response_spectra",
    "waveforms",
]

G_CM_S2 = STANDARD_GRAVITY_CM_S2
"""Standard gravity in cm/s², for axes in g."""

_QUANTITY = {
    "acceleration": ("acceleration", "cm/s²"),
    "velocity": ("velocity", "cm/s"),
    "displacement": ("displacement", "cm"),
}


def _new_axes(ax: Axes | None = None, figsize: tuple[float, float] = (6.4, 4.8)) -> Axes:
    if ax is not None:
        return ax
    return Figure(figsize=figsize, layout="constrained").add_subplot()


def waveforms(source: Any, station: int = 0, dt_s: float | None = None, *,
              quantity: str = "acceleration", components: Sequence[str] = _measures.COMPONENTS,
              title: str | None = None, figsize: tuple[float, float] = (9.0, 6.0),
              fig: Figure | SubFigure | None = None) -> Figure | SubFigure:
    """Three-component waveforms of one station, one panel per component, shared time axis.

    source: a `velmora.Records` (with `station`, its index) or acceleration in cm/s² shaped
    (3, n_time) or (3, n_station, n_time) with `dt_s` (s). quantity: "acceleration", or
    "velocity" / "displacement" (baseline-corrected integrals, see `velmora.measures`).
    title: default the station id. figsize: (width, height) in inches of a new figure.
    fig: a Figure or SubFigure to draw into (e.g. one of ``Figure.subfigures(1, 4)`` to set
    several stations side by side) instead of a new Figure. Returns the figure drawn on.
    """
    if quantity not in _QUANTITY:
        raise ValueError(f"quantity must be one of {', '.join(_QUANTITY)}, got {quantity!r}")
    label = None
    if hasattr(source, "acceleration_cm_s2"):
        acc = np.asarray(source.acceleration_cm_s2)[:, station]
        dt_s = source.dt_s
        ids = getattr(source, "station_ids", None)
        label = f"station {ids[station]}" if ids is not None else f"station {station}"
    else:
        acc = np.asarray(source)
        if acc.ndim == 3:
            acc = acc[:, station]
            label = f"station {station}"
        if dt_s is None:
            raise ValueError("dt_s is required with an array of acceleration")
    if acc.ndim != 2 or acc.shape[0] != len(components):
        raise ValueError(f"expected {len(components)} components shaped (3, n_time), got {acc.shape}")
    if quantity != "acceleration":
        vel, disp = _measures.velocity_displacement(acc, dt_s)
        acc = vel if quantity == "velocity" else disp
    name, unit = _QUANTITY[quantity]
    t = np.arange(acc.shape[1]) * dt_s
    if fig is None:
        fig = Figure(figsize=figsize, layout="constrained")
    axes = fig.subplots(len(components), 1, sharex=True)
    limit = float(np.max(np.abs(acc))) or 1.0
    for ax, trace, comp in zip(axes, acc, components):
        ax.plot(t, trace, lw=0.6, color="k")
        ax.set_ylim(-1.1 * limit, 1.1 * limit)
        ax.set_ylabel(f"{comp}\n{name} ({unit})")
        peak = float(np.max(np.abs(trace)))
        ax.text(0.99, 0.9, f"peak {peak:.3g} {unit}", transform=ax.transAxes, ha="right",
                va="top", fontsize=8)
    axes[-1].set_xlabel("time (s)")
    heading = title or label
    if heading:
        fig.suptitle(heading)
    return fig


def response_spectra(source: Any, psa_cm_s2: Any = None, *, kind: str = "rotd50",
                     labels: Sequence[str] | None = None, median: bool = False,
                     units: str = "g", damping: float = 0.05, ax: Axes | None = None) -> Axes:
    """Response spectra on log axes: one line per station, or their median and spread.

    source: periods (s) with `psa_cm_s2` shaped (n_period,) or (n_station, n_period), or an
    `intensity_measures` table (then `kind`: "rotd50", "rotd100", "geomean" or a component).
    median: draw the geometric median with the 16th-84th percentile band instead of each
    station. units: "g" or "cm/s²". Returns the Axes.
    """
    if psa_cm_s2 is None:
        periods, values = _measures.spectrum(source, kind)
        damping = source.attrs.get("damping", damping)
    else:
        periods, values = np.asarray(source, float), np.asarray(psa_cm_s2, float)
    values = np.atleast_2d(values)
    if values.shape[-1] != periods.size:
        raise ValueError(f"{periods.size} periods for spectra of {values.shape[-1]} values")
    scale, unit = (1.0 / G_CM_S2, "g") if units == "g" else (1.0, "cm/s²")
    ax = _new_axes(ax)
    if median:
        logs = np.log(values * scale)
        ax.fill_between(periods, np.exp(np.percentile(logs, 16, axis=0)),
                        np.exp(np.percentile(logs, 84, axis=0)), color="C0", alpha=0.25,
                        label="16th-84th percentile")
        ax.plot(periods, np.exp(np.median(logs, axis=0)), color="C0", lw=2,
                label=f"median of {values.shape[0]}")
        ax.legend(fontsize=8)
    else:
        for i, row in enumerate(values):
            ax.plot(periods, row * scale, lw=1,
                    label=None if labels is None else str(labels[i]))
        if labels is not None:
            ax.legend(fontsize=8)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("period (s)")
    name = f"PSA ({kind})" if psa_cm_s2 is None else "PSA"
    ax.set_ylabel(f"{name}, {100 * damping:g} % damping ({unit})")
    ax.grid(True, which="both", alpha=0.3)
    return ax


def measure_vs_distance(distance_km: Any, values: Any, *, ylabel: str = "PGA, larger horizontal",
                        units: str = "g", xlabel: str = "distance (km)", floor_km: float = 1.0,
                        ax: Axes | None = None) -> Axes:
    """A measure against distance on log axes; distances below `floor_km` are drawn at it.

    values: in cm/s² (or cm/s, cm: set `units` to that unit; "g" converts from cm/s²).
    Returns the Axes.
    """
    d = np.maximum(np.asarray(distance_km, float), floor_km)
    v = np.asarray(values, float)
    scale = 1.0 / G_CM_S2 if units == "g" else 1.0
    ax = _new_axes(ax)
    ax.loglog(d, v * scale, ".", ms=5, alpha=0.7)
    ax.set_xlabel(xlabel + (f"; below {floor_km:g} km drawn at {floor_km:g}" if np.any(
        np.asarray(distance_km, float) < floor_km) else ""))
    ax.set_ylabel(f"{ylabel} ({units})")
    ax.grid(True, which="both", alpha=0.3)
    return ax


def _log_ticks(low: float, high: float) -> list[float]:
    """Ticks of a log colour bar from `low` to `high`: 1, 2 and 5 of each decade (only 1 when
    the range spans more than three decades)."""
    multiples = (1.0, 2.0, 5.0) if high / low <= 1e3 else (1.0,)
    decades = range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
    ticks = [m * 10.0**k for k in decades for m in multiples if low <= m * 10.0**k <= high]
    return ticks or [low, high]


def measure_map(longitude_deg: Any, latitude_deg: Any, values: Any, *,
                fault_outlines: Sequence[tuple[Any, Any]] = (), epicentre: tuple[float, float] | None = None,
                label: str = "PGA, larger horizontal", units: str = "g", log_colour: bool = True,
                ax: Axes | None = None) -> Axes:
    """A map of a measure at the stations, with fault outlines (surface projections).

    fault_outlines: (lon, lat) corner arrays of each outline, drawn closed. epicentre:
    (lon, lat). values in cm/s² with units "g", else already in `units`. Axes are longitude
    and latitude in degrees, with the aspect of the mean latitude. Returns the Axes.
    """
    lon, lat = np.asarray(longitude_deg, float), np.asarray(latitude_deg, float)
    v = np.asarray(values, float) * (1.0 / G_CM_S2 if units == "g" else 1.0)
    ax = _new_axes(ax, figsize=(6.4, 5.6))
    norm = None
    if log_colour and np.any(v > 0):
        low, high = max(float(v[v > 0].min()), 1e-12), float(v.max())
        norm = LogNorm(vmin=low, vmax=high)
    sc = ax.scatter(lon, lat, c=v, s=18, cmap="viridis", norm=norm, edgecolors="none")
    bar = ax.figure.colorbar(sc, ax=ax, label=f"{label} ({units})")
    if norm is not None:
        bar.set_ticks(_log_ticks(low, high))
        bar.ax.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
        bar.ax.yaxis.set_minor_formatter(NullFormatter())
    for i, (olon, olat) in enumerate(fault_outlines):
        olon, olat = np.asarray(olon, float), np.asarray(olat, float)
        ax.plot(np.r_[olon, olon[:1]], np.r_[olat, olat[:1]], color="crimson", lw=1.5,
                label="fault (surface projection)" if i == 0 else None)
    if epicentre is not None:
        ax.plot(*epicentre, marker="*", color="crimson", ms=14, ls="none", label="epicentre")
    if fault_outlines or epicentre is not None:
        ax.legend(fontsize=8, loc="upper right")
    ax.set_xlabel("longitude (°)")
    ax.set_ylabel("latitude (°)")
    ax.set_aspect(1.0 / np.cos(np.radians(np.mean(lat))))
    return ax


def fourier_spectra(frequency_hz: Any, amplitude_cm_s: Any, *,
                    components: Sequence[str] = (*_measures.COMPONENTS, "EAS"), ax: Axes | None = None) -> Axes:
    """Fourier amplitude spectra on log axes, one line per component.

    amplitude_cm_s: shaped (n_component, n_frequency) in cm/s, e.g. the rows of
    `velmora.measures.fourier_spectrum` for the three components plus the EAS; `components`
    names them. Returns the Axes.
    """
    f = np.asarray(frequency_hz, float)
    amp = np.atleast_2d(np.asarray(amplitude_cm_s, float))
    ax = _new_axes(ax)
    keep = f > 0
    for row, name in zip(amp, components):
        ax.loglog(f[keep], row[keep], lw=1, label=name)
    ax.legend(fontsize=8)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("Fourier amplitude (cm/s)")
    ax.grid(True, which="both", alpha=0.3)
    return ax
