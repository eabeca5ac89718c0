"""Calibrating the stress parameter against the NGA-West2 models.

With the default "point_source" source rule the stress parameter is the stress of the Brune
point source of the rupture's moment, whose short-period level grows as stress^(2/3) (Brune
1970: the corner frequency goes as stress^(1/3), the acceleration level as M0 fc^2); with the
"subfault" rule it grows linearly. So the mean short-period residual r of a scenario is close to
a straight line in ln(stress):

    r(stress) ~ a + b ln(stress),   with b near 2/3 (1 with the "subfault" rule).

`solve_stress` finds the root of that line from a few runs: a first run at the starting stress,
a step that assumes b = 2/3 (`INITIAL_SLOPE`), then Newton steps from the run closest to zero with the slope b of a
least-squares line through all runs, until a residual is within a tolerance or the run budget is
spent. Every run uses the same stations and
seeds, so the runs differ only through the stress and the line is smooth.

The uncertainty of the result comes from the station scatter: the standard error of the mean
residual at the last run, divided by the slope, is the standard error of ln(stress).
"""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from ..model.stations import Stations
    from ..scenario import Scenario

__all__ = [
    "CALIBRATION_DISTANCES_KM",
    "CALIBRATION_PERIODS_S",
    "BandResidual",
    "StressCalibration",
    "band_residual_of",
    "calibrate_stress",
    "calibration_stations",
    "solve_stress",
    "with_stress",
]

#: Slope of the residual against ln(stress) assumed for the first step: with the default
#: "point_source" rule the short-period level grows as stress^(2/3) (Brune 1970; the fitted
#: slope of the calibration set is 0.65).
INITIAL_SLOPE = 2.0 / 3.0

#: The largest factor one step may change the stress by: keeps a poor first guess from
#: sending the search to absurd stresses.
MAX_STEP_FACTOR = 8.0


@dataclass(frozen=True)
class BandResidual:
    """One run of a calibration: the stress used (bar), the mean residual over the band
    (natural log), its standard error over stations and the number of stations."""

    stress_bars: float
    mean: float
    stderr: float
    n_station: int


@dataclass(frozen=True)
class StressCalibration:
    """Result of a stress calibration.

    stress_bars: the stress at which the mean band residual is zero.
    ln_stderr: standard error of ln(stress_bars) from the station scatter; the stress lies within
    a factor exp(+/- ln_stderr) at one standard error.
    slope: d(residual)/d ln(stress) of the fitted line. runs: every run, in order.
    converged: whether the last run came within the tolerance.
    """

    stress_bars: float
    ln_stderr: float
    slope: float
    runs: tuple[BandResidual, ...] = field(default=())
    converged: bool = False

    @property
    def factor_stderr(self) -> float:
        """The multiplicative one-standard-error factor exp(ln_stderr)."""
        return math.exp(self.ln_stderr)

    def __str__(self) -> str:
        return (f"{self.stress_bars:.1f} bar (x/÷ {self.factor_stderr:.2f}), slope "
                f"{self.slope:.2f}, {len(self.runs)} runs"
                f"{'' if self.converged else ', not converged'}")


def _fit(runs: list[BandResidual]) -> tuple[float, float]:
    """Least-squares line residual = a + b ln(stress) through the runs (a secant for two): (a, b)."""
    x = [math.log(r.stress_bars) for r in runs]
    y = [r.mean for r in runs]
    n = len(runs)
    mx, my = sum(x) / n, sum(y) / n
    sxx = sum((xi - mx) ** 2 for xi in x)
    if sxx == 0.0:
        return my - INITIAL_SLOPE * mx, INITIAL_SLOPE
    b = sum((xi - mx) * (yi - my) for xi, yi in zip(x, y, strict=True)) / sxx
    return my - b * mx, b


def solve_stress(
    run: Callable[[float], BandResidual],
    start_bars: float,
    *,
    tolerance: float = 0.02,
    max_runs: int = 4,
) -> StressCalibration:
    """The stress (bar) at which `run` gives a zero mean band residual.

    `run(stress_bars)` simulates and returns the band residual at that stress. `start_bars`: the
    first stress tried. `tolerance`: stop once |mean residual| of a run is below it (natural log;
    default 0.02, a 2 % change of stress). `max_runs`: the run budget (default 4, at least 2).
    The answer is the last Newton step's stress (from the run closest to zero); with a slope
    that is not positive the search stops and says so.
    """
    if not (start_bars > 0.0 and math.isfinite(start_bars)):
        raise ValueError(f"start_bars must be positive and finite; got {start_bars}")
    if max_runs < 2:
        raise ValueError(f"max_runs must be at least 2 to fit a line; got {max_runs}")
    runs = [run(float(start_bars))]
    slope = INITIAL_SLOPE
    while True:
        last = runs[-1]
        if len(runs) >= 2:
            _, slope = _fit(runs)
            if not slope > 0.0:
                raise RuntimeError(
                    f"the band residual does not grow with stress (slope {slope:.3f} over runs "
                    f"{[(r.stress_bars, round(r.mean, 3)) for r in runs]}); use more stations "
                    f"or check the scenario"
                )
        # A Newton step from the run closest to zero with the slope of all runs: the slope
        # from the spread-out runs is robust, the step from the nearest run is short.
        best = min(runs, key=lambda r: abs(r.mean))
        stress = best.stress_bars * math.exp(-best.mean / slope)
        stress = min(max(stress, last.stress_bars / MAX_STEP_FACTOR),
                     last.stress_bars * MAX_STEP_FACTOR)
        if abs(best.mean) <= tolerance or len(runs) >= max_runs:
            break
        runs.append(run(stress))
    ln_stderr = best.stderr / slope if math.isfinite(best.stderr) else math.nan
    return StressCalibration(stress_bars=float(stress), ln_stderr=float(ln_stderr),
                             slope=float(slope), runs=tuple(runs),
                             converged=abs(best.mean) <= tolerance)


#: Short-period band (s) over which the calibration zeroes the mean RotD50 residual.
CALIBRATION_PERIODS_S: tuple[float, ...] = (0.05, 0.075, 0.1, 0.15, 0.2, 0.3)

#: Rupture-distance range (km) of the stations that count in the calibration.
CALIBRATION_DISTANCES_KM: tuple[float, float] = (10.0, 100.0)

#: Joyner-Boore distances (km) and azimuths (degrees from the strike's direction) of the
#: default calibration stations: 24 stations, enough for a standard error near 0.03-0.05.
CALIBRATION_RJB_KM: tuple[float, ...] = (12.0, 20.0, 30.0, 45.0, 65.0, 90.0)
CALIBRATION_AZIMUTHS_DEG: tuple[float, ...] = (45.0, 135.0, 225.0, 315.0)


def calibration_stations(scenario: Scenario) -> Stations:
    """The default calibration stations of a scenario: rings at `CALIBRATION_RJB_KM` around
    the fault at `CALIBRATION_AZIMUTHS_DEG` from the strike of its first segment."""
    from ..model.stations import Stations

    strike = scenario.fault.segments[0].strike_deg
    return Stations.rings(scenario.fault, CALIBRATION_RJB_KM,
                          [strike + a for a in CALIBRATION_AZIMUTHS_DEG])


def with_stress(scenario: Scenario, stress_bars: float) -> Scenario:
    """`scenario` with its stress parameter set to `stress_bars` (bar)."""
    return dataclasses.replace(
        scenario,
        source=dataclasses.replace(scenario.source, stress_parameter_bars=float(stress_bars)),
    )


def band_residual_of(
    scenario: Scenario,
    stations: Stations,
    *,
    periods_s: Sequence[float] = CALIBRATION_PERIODS_S,
    distances_km: tuple[float, float] = CALIBRATION_DISTANCES_KM,
    vs30_m_s: float | None = None,
    threads: int | None = None,
) -> BandResidual:
    """Simulate `stations` for `scenario` and return the mean RotD50 residual against the
    NGA-West2 mean over the periods (s) and the Rrup range (km), with its standard error.
    The random Fourier-amplitude factors are left out (`SiteSettings.variability` off): they
    are zero-mean in ln units and would only add scatter to the median being calibrated."""
    import dataclasses

    from ..run import simulate
    from .compare import compare_records, simulated_measures

    median = dataclasses.replace(scenario, site=dataclasses.replace(scenario.site, variability=False))
    records = simulate(median, stations, threads=threads, progress=False)
    spectra, _ = simulated_measures(records, periods_s)
    comparison = compare_records(records, vs30_m_s=vs30_m_s, periods_s=periods_s,
                                 measures=(spectra, None))
    mean, stderr, n = comparison.band_residual(
        periods_s=(min(periods_s), max(periods_s)), distances_km=distances_km)
    return BandResidual(scenario.source.stress_parameter_bars, mean, stderr, n)


def calibrate_stress(
    scenario: Scenario,
    stations: Stations | None = None,
    *,
    periods_s: Sequence[float] = CALIBRATION_PERIODS_S,
    distances_km: tuple[float, float] = CALIBRATION_DISTANCES_KM,
    vs30_m_s: float | None = None,
    tolerance: float = 0.02,
    max_runs: int = 4,
    threads: int | None = None,
) -> StressCalibration:
    """The stress parameter (bar) for which the mean RotD50 residual of `scenario` against the
    mean of the four NGA-West2 models is zero over 0.05-0.3 s and Rrup 10-100 km. Like
    `SourceSettings.stress_parameter_bars` it is the stress of a Mw 6.5 rupture: the scenario's
    rupture radiates with it times `velmora.engine.source_rule.magnitude_stress_factor`.

    Parameters
    ----------
    scenario:
        The earthquake; its stress parameter is where the search starts.
    stations:
        Where to simulate. Default `calibration_stations(scenario)` (24 stations at Rjb 12-90
        km). Stations outside `distances_km` in Rrup are simulated but do not count.
    periods_s, distances_km:
        The band (s) and Rrup range (km). Defaults `CALIBRATION_PERIODS_S` (0.05-0.3 s) and
        10-100 km.
    vs30_m_s:
        Vs30 (m/s) given to the models; default the velocity model's.
    tolerance, max_runs:
        As in `solve_stress` (0.02 in ln, at most 4 simulations).
    threads:
        Threads of each simulation (default every core).

    Returns
    -------
    StressCalibration
        The stress, the standard error of its log from the station scatter, the fitted slope
        and every run.
    """
    stations = calibration_stations(scenario) if stations is None else stations

    def run(stress_bars: float) -> BandResidual:
        return band_residual_of(with_stress(scenario, stress_bars), stations,
                                periods_s=periods_s, distances_km=distances_km,
                                vs30_m_s=vs30_m_s, threads=threads)

    return solve_stress(run, scenario.source.stress_parameter_bars, tolerance=tolerance,
                        max_runs=max_runs)
