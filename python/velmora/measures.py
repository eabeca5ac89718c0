"""Intensity measures of acceleration records: peaks, response spectra, RotD, energy, spectra.

The kernels run in the private extension module `_velmora_measures` (C++, released from the
interpreter); this module validates input, spreads stations over a thread pool and builds the
table. Acceleration is in cm/s² throughout, time steps in s.

Methods
-------
PGV and PGD
    Trapezoidal integration from rest; after each integration the least-squares quadratic in
    time is removed (the baseline correction), so velocity and displacement carry no drift from
    the acceleration's long-period error. The same as ObsPy's ``Trace.integrate()`` followed by
    ``Trace.detrend("polynomial", order=2)``, twice.
Pseudo-spectral acceleration (PSA)
    ω²·max|u| of a damped single-degree-of-freedom oscillator, stepped exactly for
    piecewise-linear excitation (Nigam and Jennings, 1969). The record is taken as band-limited:
    for short periods it is resampled by Fourier interpolation to at least 4 samples per
    oscillator period (Boore and Goulet, 2014), and every sample series is pre-compensated for
    linear interpolation; the response is evaluated at no fewer than 16 points per period and
    its peak taken from the parabola through the largest point and its neighbours (for a
    sinusoid within 0.06 % of the true peak).
RotD50, RotD100 of PGA and PGV
    The median and the largest, over the 180 rotation angles 0°, 1°, …, 179°, of the peak of the
    horizontal ground acceleration (velocity: baseline-corrected as above) rotated to that angle
    (Boore, 2010), computed exactly at those angles; points of the trajectory too close to the
    origin to be any angle's peak are skipped first.
RotD50, RotD100 of PSA
    The median and the largest, over the 180 rotation angles 0°, 1°, …, 179°, of the peak of the
    horizontal oscillator response rotated to that angle (Boore, 2010); the median of an even
    count is the mean of the two middle values. Computed exactly from the convex hull of the
    2-D oscillator trajectory.
Arias intensity, D5-75, D5-95, CAV
    Arias (1970) I = π/(2g)·∫a² dt in m/s (a in m/s², g = 9.80665 m/s²); the significant
    durations are the times between 5 % and 75 % (95 %) of ∫a² dt, linear between samples;
    cumulative absolute velocity ∫|a| dt in cm/s. Integrals by the trapezoidal rule.
Fourier amplitude spectra (FAS)
    dt·|DFT| of the whole record in cm/s at k/(n·dt) Hz; the effective amplitude spectrum (EAS)
    of the horizontals is sqrt((FAS_E² + FAS_N²)/2) (Goulet et al., 2018). Optional Konno and
    Ohmachi (1998) smoothing, customarily with bandwidth 40.

Writing the table
-----------------
`intensity_measures` returns a pandas.DataFrame. `write_csv` writes it as CSV behind a header
of lines starting with "#" that states the damping, the sample interval and the unit of every
column; `read_csv` reads such a file back (units and damping in ``table.attrs``). Otherwise
``table.to_csv("ims.csv")``, or
``table.to_hdf("ims.h5", key="ims")`` (needs PyTables), or with h5py one dataset per column:
``for name in table: f[name] = table[name].to_numpy()`` (station ids as ``.astype("S")``).
"""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any

import _velmora_measures as _kernels
import numpy as np

from ._files import replace_atomically
from ._optional import require

if TYPE_CHECKING:
    import pandas

__all__ = [
    "COMPONENTS",
    "ENGINEERING_PERIODS_S",
    "KONNO_OHMACHI_BANDWIDTH",
    "ROTATION_ANGLES_DEG",
    "STANDARD_FREQUENCIES_HZ",
    "STANDARD_PERIODS_S",
    "effective_amplitude_spectrum",
    "fourier_spectrum",
    "ground_motion",
    "intensity_measures",
    "konno_ohmachi",
    "read_csv",
    "response_spectrum",
    "rotd",
    "rotd_peaks",
    "spectrum",
    "velocity_displacement",
    "write_csv",
]

from .constants import COMPONENTS

"""Component names of a record block's first axis."""

STANDARD_PERIODS_S = np.array([float(f"{p:.4g}") for p in np.logspace(-2.0, 1.0, 100)])
"""The standard oscillator periods (s): 100 log-spaced from 0.01 to 10 s, 4 significant digits."""

ENGINEERING_PERIODS_S = np.array([0.01, 0.02, 0.03, 0.05, 0.075, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.75,
                                  1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 7.5, 10.0])
"""The 21 oscillator periods (s) of the NGA-West2 ground-motion models from 0.01 to 10 s (the
period set of their coefficient tables, e.g. Boore, Stewart, Seyhan and Atkinson, 2014, Earthquake
Spectra 30(3)), the periods design spectra and engineers ask for; `intensity_measures`
adds them to `STANDARD_PERIODS_S` by default."""

ROTATION_ANGLES_DEG = np.arange(180.0)
"""The rotation angles of RotD50 and RotD100 (degrees): 0, 1, ..., 179 (Boore, 2010)."""

STANDARD_FREQUENCIES_HZ = np.array([float(f"{f:.4g}") for f in np.logspace(-1.0, 2.0, 91)])
"""Frequencies (Hz) of the Fourier columns of the table: 30 per decade from 0.1 Hz (those at or
below a record's Nyquist frequency are used)."""

KONNO_OHMACHI_BANDWIDTH = 40.0
"""The customary Konno–Ohmachi bandwidth b (Konno and Ohmachi, 1998)."""

DEFAULT_DAMPING = 0.05
"""Oscillator damping as a fraction of critical."""


# -- validation --------------------------------------------------------------------------------


def _records(acceleration: Any, name: str = "acceleration_cm_s2") -> np.ndarray:
    """A float32/float64 array, time last and contiguous; ValueError for empty or NaN input."""
    a = np.asarray(acceleration)
    if a.dtype not in (np.float32, np.float64):
        if not (np.issubdtype(a.dtype, np.floating) or np.issubdtype(a.dtype, np.integer)):
            raise TypeError(f"{name} must be a float array, not dtype {a.dtype}")
        a = a.astype(np.float64)
    if a.ndim == 0 or a.shape[-1] < 2:
        raise ValueError(f"{name} is empty: a record needs at least 2 samples along its last "
                         f"(time) axis, got shape {a.shape}")
    if a.size == 0:
        raise ValueError(f"{name} is empty (shape {a.shape})")
    if a.strides[-1] != a.itemsize or not a.flags.aligned or not a.dtype.isnative:
        a = np.ascontiguousarray(a, dtype=a.dtype.newbyteorder("="))
    bad = ~np.isfinite(a)
    if bad.any():
        where = np.argwhere(bad)[0]
        raise ValueError(f"{name} holds NaN or infinite samples (first at index "
                         f"{tuple(int(i) for i in where)}); remove or repair them first")
    return a


def _dt(dt_s: Any) -> float:
    if dt_s is None:
        raise ValueError("dt_s is required with an array of acceleration")
    dt = float(dt_s)
    if not (math.isfinite(dt) and dt > 0.0):
        raise ValueError(f"dt_s must be a positive number of seconds, got {dt_s!r}")
    return dt


def _damping(damping: Any) -> float:
    d = float(damping)
    if not (0.0 < d < 1.0):
        raise ValueError(f"damping must be a fraction of critical between 0 and 1 (exclusive), "
                         f"e.g. 0.05; got {damping!r}")
    return d


def _periods(periods_s: Any) -> np.ndarray:
    if periods_s is None:
        return STANDARD_PERIODS_S.copy()
    p = np.atleast_1d(np.asarray(periods_s, dtype=np.float64))
    if p.ndim != 1 or p.size == 0:
        raise ValueError("periods_s must be a non-empty 1-D sequence of periods in seconds")
    if not np.all(np.isfinite(p) & (p > 0.0)):
        raise ValueError(f"periods_s must be positive and finite (s); got {p[~(p > 0.0)][:3]} "
                         f"among them. For PGA use the pga_* columns, not a zero period")
    return p


# -- array functions ---------------------------------------------------------------------------


def response_spectrum(acceleration_cm_s2: Any, dt_s: float,
                      periods_s: Sequence[float] | np.ndarray | None = None,
                      damping: float = DEFAULT_DAMPING) -> np.ndarray:
    """Pseudo-spectral acceleration (cm/s²) of each record.

    acceleration_cm_s2: shape (..., n_time), cm/s². dt_s: sample interval (s). periods_s:
    oscillator periods (s), default `STANDARD_PERIODS_S`. damping: fraction of critical
    (default 0.05). Returns shape (..., n_period).
    """
    a = _records(acceleration_cm_s2)
    dt, d, p = _dt(dt_s), _damping(damping), _periods(periods_s)
    flat = a.reshape(1, -1, a.shape[-1])
    out: np.ndarray = _kernels.spectra(flat, dt, p, d, False)["psa"][0]
    return out.reshape(a.shape[:-1] + (p.size,))


def rotd(east_cm_s2: Any, north_cm_s2: Any, dt_s: float,
         periods_s: Sequence[float] | np.ndarray | None = None,
         damping: float = DEFAULT_DAMPING) -> tuple[np.ndarray, np.ndarray]:
    """RotD50 and RotD100 (cm/s²) of pairs of horizontal records.

    east_cm_s2, north_cm_s2: the two orthogonal horizontals, equal shapes (..., n_time), cm/s².
    Returns (rotd50, rotd100), each shaped (..., n_period). See the module notes for the method.
    """
    e, n = _records(east_cm_s2, "east_cm_s2"), _records(north_cm_s2, "north_cm_s2")
    if e.shape != n.shape:
        raise ValueError(f"the horizontals differ in shape: {e.shape} and {n.shape}")
    dt, d, p = _dt(dt_s), _damping(damping), _periods(periods_s)
    dtype = np.result_type(e.dtype, n.dtype)
    pair = np.stack([e.reshape(-1, e.shape[-1]), n.reshape(-1, n.shape[-1])]).astype(dtype, copy=False)
    out = _kernels.spectra(pair, dt, p, d, True)
    shape = e.shape[:-1] + (p.size,)
    return out["rotd50"].reshape(shape), out["rotd100"].reshape(shape)


def _rotd_rows(east: np.ndarray, north: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """RotD50 and RotD100 of the peaks of rows of two float64 horizontals (n_row, n_time)."""
    cos, sin = np.cos(np.radians(ROTATION_ANGLES_DEG)), np.sin(np.radians(ROTATION_ANGLES_DEG))
    r50, r100 = np.empty(east.shape[0]), np.empty(east.shape[0])
    for k in range(east.shape[0]):
        x, y = east[k], north[k]
        # Every angle's peak is at least that of the extreme points along 0, 45, 90 and 135
        # degrees; points nearer the origin than the least of those cannot be a peak.
        ends = np.unique([f(v) for v in (x, y, x + y, x - y) for f in (np.argmax, np.argmin)])
        floor = np.abs(np.outer(cos, x[ends]) + np.outer(sin, y[ends])).max(axis=1).min()
        keep = np.hypot(x, y) >= floor * (1.0 - 1e-12)
        peaks = np.abs(np.outer(cos, x[keep]) + np.outer(sin, y[keep])).max(axis=1)
        r50[k], r100[k] = np.median(peaks), peaks.max()
    return r50, r100


def rotd_peaks(east: Any, north: Any) -> tuple[np.ndarray, np.ndarray]:
    """RotD50 and RotD100 of the peaks of two horizontal time series (no oscillator): the
    median and the largest over `ROTATION_ANGLES_DEG` of max |east·cos θ + north·sin θ|.

    east, north: equal shapes (..., n_time), any unit (the result has it). Returns (rotd50,
    rotd100), each shaped (...). With acceleration this is RotD50 PGA, with velocity RotD50 PGV.
    """
    e, n = _records(east, "east"), _records(north, "north")
    if e.shape != n.shape:
        raise ValueError(f"the horizontals differ in shape: {e.shape} and {n.shape}")
    r50, r100 = _rotd_rows(e.reshape(-1, e.shape[-1]).astype(np.float64),
                           n.reshape(-1, n.shape[-1]).astype(np.float64))
    return r50.reshape(e.shape[:-1]), r100.reshape(e.shape[:-1])


def ground_motion(acceleration_cm_s2: Any, dt_s: float) -> dict[str, np.ndarray]:
    """Scalar measures of each record, as arrays shaped like acceleration without its last axis.

    Keys: pga_cm_s2, pgv_cm_s, pgd_cm, arias_m_s, d5_75_s, d5_95_s, cav_cm_s (see the module
    notes for the methods).
    """
    a = _records(acceleration_cm_s2)
    out = _kernels.motion(a.reshape(-1, a.shape[-1]), _dt(dt_s))
    return {k: v.reshape(a.shape[:-1]) for k, v in out.items()}


def velocity_displacement(acceleration_cm_s2: Any, dt_s: float) -> tuple[np.ndarray, np.ndarray]:
    """Baseline-corrected velocity (cm/s) and displacement (cm), shaped like the acceleration."""
    a = _records(acceleration_cm_s2)
    vel, disp = _kernels.integrate(a.reshape(-1, a.shape[-1]), _dt(dt_s))
    return vel.reshape(a.shape), disp.reshape(a.shape)


def konno_ohmachi(frequency_hz: Any, amplitude: Any, centre_hz: Any,
                  bandwidth: float = KONNO_OHMACHI_BANDWIDTH) -> np.ndarray:
    """Konno–Ohmachi smoothing of spectra (..., n_bin) at `frequency_hz` onto `centre_hz`.

    Returns (..., n_centre): Σ W·A / Σ W with W = [sin(b·log10(f/fc)) / (b·log10(f/fc))]⁴.
    """
    f = np.asarray(frequency_hz, dtype=np.float64)
    amp = np.asarray(amplitude, dtype=np.float64)
    centres = np.atleast_1d(np.asarray(centre_hz, dtype=np.float64))
    if amp.shape[-1:] != f.shape:
        raise ValueError(f"amplitude has {amp.shape[-1:]} bins for {f.shape} frequencies")
    b = float(bandwidth)
    if not (math.isfinite(b) and b > 0.0):
        raise ValueError(f"smoothing bandwidth must be positive, e.g. 40; got {bandwidth!r}")
    out: np.ndarray = _kernels.konno_ohmachi(f, np.ascontiguousarray(amp.reshape(-1, f.size)), centres, b)
    return out.reshape(amp.shape[:-1] + (centres.size,))


def fourier_spectrum(acceleration_cm_s2: Any, dt_s: float, *,
                     smoothing_bandwidth: float | None = None,
                     frequencies_hz: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """Fourier amplitude spectrum dt·|DFT| (cm/s) of each record (..., n_time).

    Without `frequencies_hz`: (frequency_hz at k/(n·dt), amplitude (..., n_time//2 + 1)),
    smoothed at those same frequencies when `smoothing_bandwidth` is given (e.g. 40). With
    `frequencies_hz`: the spectrum at those frequencies, Konno–Ohmachi smoothed when a
    bandwidth is given, else linearly interpolated between bins.
    """
    a = _records(acceleration_cm_s2)
    dt = _dt(dt_s)
    f, amp = _kernels.fourier(a.reshape(-1, a.shape[-1]), dt)
    return _at_frequencies(f, amp, a.shape[:-1], smoothing_bandwidth, frequencies_hz)


def effective_amplitude_spectrum(east_cm_s2: Any, north_cm_s2: Any, dt_s: float, *,
                                 smoothing_bandwidth: float | None = None,
                                 frequencies_hz: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """EAS (cm/s) of the horizontals: sqrt((FAS_E² + FAS_N²)/2), then optionally smoothed.

    Arguments and return as in `fourier_spectrum`.
    """
    f, fe = fourier_spectrum(east_cm_s2, dt_s)
    _, fn = fourier_spectrum(north_cm_s2, dt_s)
    if fe.shape != fn.shape:
        raise ValueError(f"the horizontals differ in shape: {fe.shape} and {fn.shape}")
    eas = np.sqrt(0.5 * (fe * fe + fn * fn))
    return _at_frequencies(f, eas.reshape(-1, f.size), fe.shape[:-1], smoothing_bandwidth,
                           frequencies_hz)


def _at_frequencies(f: np.ndarray, amp: np.ndarray, lead_shape: tuple[int, ...], bandwidth: float | None,
                    frequencies_hz: Any) -> tuple[np.ndarray, np.ndarray]:
    """The spectra `amp` (n_row, n_bin) at `frequency_hz` (default the bins themselves),
    smoothed or interpolated (see `fourier_spectrum`), shaped `lead_shape` + (n_frequency,)."""
    target: np.ndarray
    out: np.ndarray
    if frequencies_hz is None:
        target = f
    else:
        target = np.atleast_1d(np.asarray(frequencies_hz, dtype=np.float64))
        if not np.all(np.isfinite(target) & (target > 0.0)):
            raise ValueError("frequencies_hz must be positive and finite")
    if bandwidth is not None:
        positive = target > 0.0
        out = np.zeros(amp.shape[:-1] + (target.size,))
        out[:, positive] = konno_ohmachi(f, amp, target[positive], bandwidth)
    elif frequencies_hz is None:
        out = amp
    else:
        out = np.stack([np.interp(target, f, row) for row in amp])
    return target, out.reshape(tuple(lead_shape) + (target.size,))


# -- the table ---------------------------------------------------------------------------------


def _column_period(period_s: float) -> str:
    return f"{period_s:.6g}"


def psa_column(kind: str, period_s: float) -> str:
    """Name of a PSA column: kind is a component name, "geomean", "rotd50" or "rotd100"."""
    return f"psa_{kind}_T{_column_period(period_s)}s"


def fas_column(kind: str, frequency_hz: float) -> str:
    """Name of a Fourier column: kind is a component name or "eas"."""
    return f"fas_{kind}_f{frequency_hz:.6g}hz"


def spectrum(table: Any, kind: str = "rotd50") -> tuple[np.ndarray, np.ndarray]:
    """The spectrum `kind` from an `intensity_measures` table: (periods_s, psa (n_station,
    n_period) in cm/s²) for "rotd50", "rotd100", "geomean" or a component name; (frequency_hz,
    amplitude in cm/s) for "fas_<component>" or "fas_eas"."""
    if kind.startswith("fas_"):
        prefix, suffix = f"{kind}_f", "hz"
    else:
        prefix, suffix = f"psa_{kind}_T", "s"
    names = [c for c in table.columns if c.startswith(prefix) and c.endswith(suffix)]
    if not names:
        raise KeyError(f"the table has no {kind!r} spectrum")
    axis = np.array([float(c[len(prefix):-len(suffix)]) for c in names])
    order = np.argsort(axis)
    return axis[order], table[[names[i] for i in order]].to_numpy()


def _station_chunks(n_station: int, threads: int) -> list[slice]:
    size = max(1, -(-n_station // (4 * threads)))
    return [slice(i, min(i + size, n_station)) for i in range(0, n_station, size)]


def _chunk_measures(acc: np.ndarray, dt: float, periods: np.ndarray, damping: float,
                    freqs: np.ndarray | None, bandwidth: float | None) -> dict[str, Any]:
    """Every measure of a block of stations (3, n, n_time); runs on any thread."""
    out: dict[str, Any] = {"spectra": _kernels.spectra(acc, dt, periods, damping, True)}
    out["motion"] = [_kernels.motion(acc[c], dt) for c in range(3)]
    velocity = [_kernels.integrate(acc[c], dt)[0] for c in range(2)]
    out["rotd_pga"] = _rotd_rows(acc[0].astype(np.float64), acc[1].astype(np.float64))
    out["rotd_pgv"] = _rotd_rows(np.asarray(velocity[0], np.float64), np.asarray(velocity[1], np.float64))
    if freqs is not None:
        f, fas = zip(*(_kernels.fourier(acc[c], dt) for c in range(3)))
        f = f[0]
        eas = np.sqrt(0.5 * (fas[0] ** 2 + fas[1] ** 2))
        rows = list(fas) + [eas]
        if bandwidth is None:
            out["fourier"] = [np.stack([np.interp(freqs, f, r) for r in rows_c]) for rows_c in rows]
        else:
            out["fourier"] = [_kernels.konno_ohmachi(f, np.ascontiguousarray(r), freqs, bandwidth)
                              for r in rows]
    return out


def intensity_measures(source: Any, dt_s: float | None = None, *,
                       periods_s: Sequence[float] | np.ndarray | None = None,
                       damping: float = DEFAULT_DAMPING, fourier: bool = False,
                       smoothing_bandwidth: float | None = None, threads: int | None = None,
                       standard_periods: bool = True) -> pandas.DataFrame:
    """Intensity measures of every station, one row per station, as a pandas.DataFrame.

    source: a `velmora.Records` (its dt_s is used; station ids, coordinates and distances become
        columns) or acceleration in cm/s² shaped (3, n_station, n_time), components E090, N000,
        vertical, with `dt_s` (s) given.
    periods_s: extra oscillator periods (s), added to `STANDARD_PERIODS_S` (100 periods,
        0.01-10 s) and `ENGINEERING_PERIODS_S` (0.01, 0.02, ..., 0.2, 0.3, 0.5, 1, 2, 3, ...
        10 s) unless `standard_periods` is False. damping: fraction of critical (0.05).
    fourier: add Fourier amplitude spectra (cm/s) of each component and the EAS of the
        horizontals at `STANDARD_FREQUENCIES_HZ` up to the Nyquist frequency;
        smoothing_bandwidth: Konno–Ohmachi bandwidth for them (e.g. 40; None: unsmoothed,
        linear between bins).
    threads: worker threads (default: every core); stations are split into chunks.

    Columns (units in the names; table.attrs["units"] maps every column to its unit):
    pga_<c>_cm_s2, pgv_<c>_cm_s, pgd_<c>_cm, arias_<c>_m_s, d5_75_<c>_s, d5_95_<c>_s,
    cav_<c>_cm_s for c in E090, N000, vertical; pga/pgv/pgd _larger_ and _geomean_ of the
    horizontals; pga_rotd50_cm_s2, pga_rotd100_cm_s2, pgv_rotd50_cm_s, pgv_rotd100_cm_s;
    psa_<kind>_T<period>s in cm/s² for kind in E090, N000, vertical, geomean, rotd50, rotd100
    at `damping` (`spectrum(table, kind)` gathers them); with `fourier`,
    fas_<c>_f<frequency>hz for c in E090, N000, vertical, eas. `write_csv` writes the table with
    a header stating the units and the damping.
    """
    pd = require("pandas", "the intensity-measure table")
    if hasattr(source, "acceleration_cm_s2"):
        acc = source.acceleration_cm_s2
        if dt_s is not None and float(dt_s) != float(source.dt_s):
            raise ValueError(f"dt_s={dt_s} contradicts the records' own dt_s={source.dt_s}; "
                             f"leave dt_s out with Records")
        dt_s = source.dt_s
    else:
        acc = source
    acc = _records(acc)
    if acc.ndim != 3 or acc.shape[0] != 3:
        raise ValueError(f"acceleration must be shaped (3, n_station, n_time) with components "
                         f"{', '.join(COMPONENTS)}; got {acc.shape}")
    n_station = acc.shape[1]
    if n_station == 0:
        raise ValueError("acceleration holds no stations")
    dt, d = _dt(dt_s), _damping(damping)
    periods = _periods(periods_s) if periods_s is not None else np.empty(0)
    if standard_periods:
        periods = np.concatenate([STANDARD_PERIODS_S, ENGINEERING_PERIODS_S, periods])
    elif periods.size == 0:
        raise ValueError("no periods: give periods_s or keep standard_periods")
    periods = np.unique(periods)
    freqs = None
    if fourier:
        nyquist_hz = 0.5 / dt
        freqs = STANDARD_FREQUENCIES_HZ[STANDARD_FREQUENCIES_HZ <= nyquist_hz]
    if smoothing_bandwidth is not None:
        b = float(smoothing_bandwidth)
        if not (math.isfinite(b) and b > 0.0):
            raise ValueError(f"smoothing_bandwidth must be positive, e.g. 40; got "
                             f"{smoothing_bandwidth!r}")
    threads = (os.cpu_count() or 1) if threads is None else int(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1, got {threads}")

    chunks = _station_chunks(n_station, threads)

    def run(s: slice) -> dict[str, Any]:
        return _chunk_measures(acc[:, s], dt, periods, d, freqs, smoothing_bandwidth)

    if threads == 1 or len(chunks) == 1:
        parts = [run(s) for s in chunks]
    else:
        with ThreadPoolExecutor(min(threads, len(chunks))) as pool:
            parts = list(pool.map(run, chunks))

    columns: dict[str, np.ndarray] = {}
    units: dict[str, str] = {}

    def put(name: str, values: np.ndarray, unit: str) -> None:
        columns[name] = values
        units[name] = unit

    if hasattr(source, "acceleration_cm_s2"):
        for name, unit in (("station_ids", ""), ("latitude_deg", "deg"), ("longitude_deg", "deg"),
                           ("epicentral_km", "km"), ("hypocentral_km", "km"), ("rrup_km", "km"),
                           ("rjb_km", "km"), ("rx_km", "km")):
            if hasattr(source, name):
                put("station_id" if name == "station_ids" else name,
                    np.asarray(getattr(source, name)), unit)

    motion = {key: np.concatenate([[p["motion"][c][key] for c in range(3)] for p in parts], axis=1)
              for key in parts[0]["motion"][0]}
    field_unit = {"pga_cm_s2": "cm/s2", "pgv_cm_s": "cm/s", "pgd_cm": "cm", "arias_m_s": "m/s",
                  "d5_75_s": "s", "d5_95_s": "s", "cav_cm_s": "cm/s"}
    for key, unit in field_unit.items():
        measure, suffix = key.split("_", 1) if not key.startswith("d5") else (key[:5], key[6:])
        for c, comp in enumerate(COMPONENTS):
            put(f"{measure}_{comp}_{suffix}", motion[key][c], unit)
    for key in ("pga_cm_s2", "pgv_cm_s", "pgd_cm"):
        measure, suffix = key.split("_", 1)
        h = motion[key][:2]
        put(f"{measure}_larger_{suffix}", h.max(axis=0), field_unit[key])
        put(f"{measure}_geomean_{suffix}", np.sqrt(h[0] * h[1]), field_unit[key])
    for key, name in (("pga_cm_s2", "rotd_pga"), ("pgv_cm_s", "rotd_pgv")):
        measure, suffix = key.split("_", 1)
        for j, kind in enumerate(("rotd50", "rotd100")):
            put(f"{measure}_{kind}_{suffix}", np.concatenate([p[name][j] for p in parts]), field_unit[key])

    psa = np.concatenate([p["spectra"]["psa"] for p in parts], axis=1)
    r50 = np.concatenate([p["spectra"]["rotd50"] for p in parts], axis=0)
    r100 = np.concatenate([p["spectra"]["rotd100"] for p in parts], axis=0)
    spectra = {COMPONENTS[0]: psa[0], COMPONENTS[1]: psa[1], COMPONENTS[2]: psa[2],
               "geomean": np.sqrt(psa[0] * psa[1]), "rotd50": r50, "rotd100": r100}
    for kind, values in spectra.items():
        for i, period in enumerate(periods):
            put(psa_column(kind, period), values[:, i], "cm/s2")
    if freqs is not None:
        fas = [np.concatenate([p["fourier"][k] for p in parts], axis=0) for k in range(4)]
        for k, kind in enumerate(COMPONENTS + ("eas",)):
            for i, f in enumerate(freqs):
                put(fas_column(kind, f), fas[k][:, i], "cm/s")

    table = pd.DataFrame(columns)
    table.index.name = "station"
    table.attrs["units"] = units
    table.attrs["dt_s"] = dt
    table.attrs["damping"] = d
    return table


#: First line of a table written by `write_csv`.
CSV_TITLE = "# velmora intensity measures"


def write_csv(table: pandas.DataFrame, path: Any) -> None:
    """Write an `intensity_measures` table as CSV behind a header of "#" lines.

    The header states the damping of the PSA columns (fraction of critical), the sample
    interval (s), and the unit of every column ("name: unit"; none for the station id);
    ``pandas.read_csv(path, comment="#")`` or `read_csv` read the file. Written atomically.

    path: file path (str or Path).
    """
    from pathlib import Path

    path = Path(path)
    units: dict[str, str] = table.attrs.get("units", {})
    lines = [CSV_TITLE]
    if "damping" in table.attrs:
        d = float(table.attrs["damping"])
        lines.append(f"# damping: {d!r} (fraction of critical, {100 * d:g} %) of every psa_ column")
    if "dt_s" in table.attrs:
        lines.append(f"# dt_s: {float(table.attrs['dt_s'])!r}")
    lines.append("# units of the columns (cm_s2 = cm/s2, m_s = m/s; psa_<kind>_T<period>s in cm/s2):")
    lines.extend(f"#   {name}: {units.get(name, '') or '-'}" for name in table.columns)
    with replace_atomically(path) as tmp, tmp.open("w", newline="") as f:
        f.write("\n".join(lines) + "\n")
        table.to_csv(f)


def read_csv(path: Any) -> pandas.DataFrame:
    """A table written by `write_csv`, with attrs "units", "damping" and "dt_s" from its header."""
    from pathlib import Path

    pd = require("pandas", "the intensity-measure table")
    header: list[str] = []
    with Path(path).open() as f:
        for line in f:
            if not line.startswith("#"):
                break
            header.append(line.rstrip("\n"))
    table = pd.read_csv(path, skiprows=len(header), index_col=0)
    units: dict[str, str] = {}
    for line in header:
        body = line[1:].strip()
        if line.startswith("#   ") and ": " in body:
            name, unit = body.rsplit(": ", 1)
            units[name] = "" if unit == "-" else unit
        elif body.startswith("damping: "):
            table.attrs["damping"] = float(body.split()[1])
        elif body.startswith("dt_s: "):
            table.attrs["dt_s"] = float(body.split()[1])
    table.attrs["units"] = units
    return table
