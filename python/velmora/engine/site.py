"""Site terms applied to the engine's records: the amplification of a station's Vs30 relative
to the crust, and random lognormal factors on the Fourier amplitudes.

Both act on each record's Fourier spectrum as one real, zero-phase gain per frequency, the same
for the three components:

- amplification (stations with a Vs30): the Seyhan and Stewart (2014) site term of the station's
  Vs30 over that of the crust, ln F(Vs30, PGAr) - ln F(Vs30_crust, PGAr), a change of the
  response spectrum. Its value at oscillator period T is placed at frequency 1/T, interpolated
  in ln f (monotone cubic) and held flat beyond 0.01 and 10 s, then corrected three times so
  that the record's response spectrum changes by the term (`matched_gain_ln`). PGAr (g) is the
  record's peak horizontal acceleration (geometric mean of the two components) brought from the
  crust to 760 m/s rock with the linear PGA term. The empirical term describes a site of the
  typical kappa of its Vs30, while the engine has already applied the station's own kappa; the
  gain therefore also carries exp(pi f (kappa_typical(Vs30) - kappa_reference)) up to fmax,
  kappa_typical from Van Houtte, Drouet and Cotton (2011) and kappa_reference the kappa the
  stress parameter was calibrated with (`defaults.KAPPA_S`). A station whose kappa is the
  typical one of its Vs30 (the default) thus gets the records of the models' Vs30 scaling; a
  station with another kappa differs from them by exp(-pi f dkappa).
- variability: exp(site + path(f)), site a normal draw with the standard deviation of Seyhan,
  Stewart and Graves (2013), path(f) a zero-mean Gaussian function of log10 f, smooth over
  `path_correlation_decades`, with standard deviation `path_sigma_ln`. Both come from the
  station's seed (`velmora.seeds.station_stream`), so a record does not depend on the batch,
  thread or machine it runs on.

The records are padded with zeros to twice their length before the transform, so the gain's
short zero-phase response does not wrap around.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from .. import defaults
from ..constants import STANDARD_GRAVITY_CM_S2
from ..model.settings import SiteSettings
from ..scaling import seyhan_stewart_2014, seyhan_stewart_graves_2013, van_houtte_2011
from ..seeds import PATH_TERM_STREAM, SITE_TERM_STREAM, station_stream

if TYPE_CHECKING:
    from ..scenario import Scenario

#: Frequency band (log10 Hz) over which the random path factor is drawn; held flat outside.
PATH_LOG10_FREQUENCY_RANGE = (-2.0, 2.0)
#: Grid points of the path factor per correlation length: fine enough for linear interpolation.
PATH_POINTS_PER_CORRELATION = 8
#: Half-width of the smoothing kernel, in correlation lengths (the Gaussian is 1e-7 there).
PATH_KERNEL_HALF_WIDTH = 4
#: Corrections of the amplification's Fourier gain towards the response-spectral target
#: (`matched_gain_ln`): three bring the achieved change within a few hundredths of it.
MATCH_ITERATIONS = 3


def amplification_periods_s() -> np.ndarray:
    """The oscillator periods (s) of the amplification table (PGA left out)."""
    return np.asarray(seyhan_stewart_2014.PERIODS_S[seyhan_stewart_2014.PERIODS_S > 0])


def amplification_ln_at_periods(vs30_m_s: float, crust_vs30_m_s: float, pga_reference_g: float, *,
                                nonlinear: bool = True) -> np.ndarray:
    """ln of the Seyhan and Stewart (2014) amplification of Vs30 over the crust's Vs30 (both
    m/s) at `amplification_periods_s`, for a PGA (g) on 760 m/s rock."""
    pga = pga_reference_g if nonlinear else 0.0
    ratio = (seyhan_stewart_2014.ln_amplification(vs30_m_s, pga)
             - seyhan_stewart_2014.ln_amplification(crust_vs30_m_s, pga))
    return np.asarray(ratio[seyhan_stewart_2014.PERIODS_S > 0])


def gain_curve_ln(frequency_hz: npt.ArrayLike, periods_s: np.ndarray, ln_gain: np.ndarray) -> np.ndarray:
    """A gain given at oscillator periods (s), placed at 1/T and interpolated in ln f (monotone
    cubic), flat beyond the first and last period, at these frequencies (Hz)."""
    from scipy.interpolate import PchipInterpolator

    order = np.argsort(periods_s)[::-1]
    ln_f = -np.log(periods_s[order])
    curve = PchipInterpolator(ln_f, ln_gain[order], extrapolate=False)
    f = np.asarray(frequency_hz, np.float64)
    x = np.clip(np.log(np.maximum(f, 1e-300)), ln_f[0], ln_f[-1])
    return np.asarray(curve(x))


def matched_gain_ln(frequency_hz: np.ndarray, spectrum: np.ndarray, n_time: int, dt_s: float, fmax_hz: float,
                    periods_s: np.ndarray, target_ln: np.ndarray) -> np.ndarray:
    """A Fourier gain (ln, at `frequency_hz`) under which the response spectrum of the two
    horizontal records of `spectrum` (rfft rows, the first two used) changes by `target_ln` at
    `periods_s`.

    A response spectral ordinate at period T is not the Fourier amplitude at 1/T alone: at
    short periods it follows the stronger motion at lower frequencies, so a gain of F(T) at
    1/T moves it by more or less than F(T). Starting from the target itself, the gain at each
    period is corrected by the difference between the target and the change achieved
    (geometric mean of the horizontals), `MATCH_ITERATIONS` times. Periods shorter than
    1/fmax follow the correction of the shortest period above it (the records carry nothing at
    their frequencies)."""
    from ..measures import response_spectrum

    n_fft = 2 * (len(frequency_hz) - 1)
    gain = np.array(target_ln, np.float64)
    active = periods_s >= 1.0 / fmax_hz

    def ln_psa(ln_g: np.ndarray) -> np.ndarray:
        rec = np.fft.irfft(spectrum[:2] * np.exp(ln_g), n_fft, axis=-1)[:, :n_time]
        psa = response_spectrum(rec, dt_s, periods_s[active])
        return np.asarray(np.log(np.maximum(psa, 1e-30)).mean(axis=0))

    reference = ln_psa(np.zeros_like(frequency_hz))
    for _ in range(MATCH_ITERATIONS):
        achieved = ln_psa(gain_curve_ln(frequency_hz, periods_s, gain)) - reference
        step = target_ln[active] - achieved
        correction = np.full(len(periods_s), step[np.argmin(periods_s[active])])
        correction[active] = step
        gain += correction
    return gain_curve_ln(frequency_hz, periods_s, gain)


def kappa_compensation_ln(frequency_hz: npt.ArrayLike, vs30_m_s: float, fmax_hz: float) -> np.ndarray:
    """ln of exp(pi f (kappa_typical(Vs30) - kappa_reference)), f held at `fmax_hz` above it
    (see the module docstring)."""
    f = np.minimum(np.asarray(frequency_hz, np.float64), fmax_hz)
    dkappa_s = float(van_houtte_2011.kappa_s(vs30_m_s)) - defaults.KAPPA_S
    return np.asarray(np.pi * f * dkappa_s)


def path_factor_ln(frequency_hz: npt.ArrayLike, rng: np.random.Generator, sigma_ln: float,
                   correlation_decades: float) -> np.ndarray:
    """A draw of the random path factor (natural log) at these frequencies (Hz): a Gaussian
    process in log10 f with standard deviation `sigma_ln` and correlation
    exp(-d^2 / (2 L^2)) at a distance of d decades, L = `correlation_decades`. The number of
    normal draws depends only on L, not on the frequencies asked for."""
    step = correlation_decades / PATH_POINTS_PER_CORRELATION
    lo, hi = PATH_LOG10_FREQUENCY_RANGE
    grid = np.arange(lo, hi + step / 2, step)
    half = PATH_KERNEL_HALF_WIDTH * PATH_POINTS_PER_CORRELATION
    offsets = np.arange(-half, half + 1) * step
    # Kernel exp(-x^2 / L^2): white noise convolved with it has correlation exp(-d^2 / (2 L^2)).
    kernel = np.exp(-(offsets / correlation_decades) ** 2)
    kernel /= np.sqrt(np.sum(kernel**2))  # unit variance
    white = rng.standard_normal(len(grid) + 2 * half)
    smooth = np.convolve(white, kernel, mode="valid")
    f = np.asarray(frequency_hz, np.float64)
    x = np.log10(np.maximum(f, 10.0**lo))
    return np.asarray(sigma_ln * np.interp(x, grid, smooth))


def site_sigma_ln(settings: SiteSettings, magnitude: float) -> float:
    """Standard deviation (natural log) of the random site factor of a scenario's stations."""
    if settings.site_sigma_ln is not None:
        return settings.site_sigma_ln
    return seyhan_stewart_graves_2013.site_sigma_ln(magnitude)


def apply(acceleration_cm_s2: np.ndarray, *, dt_s: float, fmax_hz: float, magnitude: float,
          crust_vs30_m_s: float, vs30_m_s: npt.ArrayLike, seeds: npt.ArrayLike,
          settings: SiteSettings) -> np.ndarray:
    """The records with the site terms of `settings` applied.

    Parameters
    ----------
    acceleration_cm_s2:
        Records (3, n_station, n_time), cm/s^2, as the engine returns them.
    dt_s, fmax_hz:
        Sample interval (s) and highest synthesised frequency (Hz).
    magnitude:
        Mw of the scenario (sets the site factor's standard deviation).
    crust_vs30_m_s:
        Vs30 of the crust the engine ran on (m/s).
    vs30_m_s:
        Each station's Vs30 (m/s); NaN leaves the station on the crust.
    seeds:
        Each station's uint64 seed (its random factors).
    settings:
        What to apply.

    Returns
    -------
    numpy.ndarray
        float32 (3, n_station, n_time); the input array itself when nothing applies.
    """
    acc = np.asarray(acceleration_cm_s2)
    n_station, n_time = acc.shape[1], acc.shape[2]
    vs30 = np.asarray(vs30_m_s, np.float64).reshape(n_station)
    seed = np.asarray(seeds, np.uint64).reshape(n_station)
    amplify = settings.amplification & ~np.isnan(vs30)
    site_sigma = site_sigma_ln(settings, magnitude) if settings.variability else 0.0
    path_sigma = settings.path_sigma_ln if settings.variability else 0.0
    vary = site_sigma > 0 or path_sigma > 0
    if n_time == 0 or not (vary or amplify.any()):
        return acc
    n_fft = 2 * n_time
    f = np.fft.rfftfreq(n_fft, dt_s)
    out = np.array(acc, np.float32, copy=True)
    linear_pga = float(seyhan_stewart_2014.linear_ln_amplification(crust_vs30_m_s)[0])
    periods = amplification_periods_s()
    for i in range(n_station):
        if not (vary or amplify[i]):
            continue
        ln_gain = np.zeros_like(f)
        spectrum = np.fft.rfft(acc[:, i].astype(np.float64), n_fft, axis=-1)
        if amplify[i]:
            ln_gain += kappa_compensation_ln(f, float(vs30[i]), fmax_hz)
            base = spectrum * np.exp(ln_gain)
            horizontal = np.fft.irfft(base[:2], n_fft, axis=-1)[:, :n_time]
            peak = np.abs(horizontal).max(axis=1)
            pga_reference_g = float(np.sqrt(peak[0] * peak[1])) / STANDARD_GRAVITY_CM_S2 * np.exp(-linear_pga)
            target = amplification_ln_at_periods(float(vs30[i]), crust_vs30_m_s, pga_reference_g,
                                                 nonlinear=settings.nonlinear)
            ln_gain += matched_gain_ln(f, base, n_time, dt_s, fmax_hz, periods, target)
        if site_sigma > 0:
            ln_gain += site_sigma * station_stream(int(seed[i]), SITE_TERM_STREAM).standard_normal()
        if path_sigma > 0:
            ln_gain += path_factor_ln(f, station_stream(int(seed[i]), PATH_TERM_STREAM), path_sigma,
                                      settings.path_correlation_decades)
        out[:, i] = np.fft.irfft(spectrum * np.exp(ln_gain), n_fft, axis=-1)[:, :n_time]
    return out


def apply_to_scenario(scenario: Scenario, acceleration_cm_s2: np.ndarray, vs30_m_s: npt.ArrayLike,
                      seeds: npt.ArrayLike) -> np.ndarray:
    """`apply` with the settings, record, magnitude and crust of `scenario` (record length set):
    what `velmora.simulate` and the cluster runner call on every batch of stations."""
    return apply(acceleration_cm_s2, dt_s=scenario.record.dt_s, fmax_hz=scenario.record.fmax_hz,
                 magnitude=scenario.moment_magnitude, crust_vs30_m_s=scenario.velocity.vs30_m_s,
                 vs30_m_s=vs30_m_s, seeds=seeds, settings=scenario.site)
