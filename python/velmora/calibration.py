"""Calibrating the stress parameter against the NGA-West2 models.

The stochastic method's short-period level grows roughly linearly with the stress parameter
(the subevent moment is stress x subfault size cubed while its corner frequency depends on the
subfault size only). So the mean short-period residual r of a scenario is close to a straight
line in ln(stress):

    r(stress) ~ a + b ln(stress),   with b near 1.

`solve_stress` finds the root of that line from a few runs: a first run at the starting stress,
a step that assumes b = 1, then Newton steps from the run closest to zero with the slope b of a
least-squares line through all runs, until a residual is within a tolerance or the run budget is
spent. Every run uses the same stations and
seeds, so the runs differ only through the stress and the line is smooth.

The uncertainty of the result comes from the station scatter: the standard error of the mean
residual at the last run, divided by the slope, is the standard error of ln(stress).
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass, field

__all__ = ["BandResidual", "StressCalibration", "solve_stress"]

#: Slope of the residual against ln(stress) assumed for the first step (the linear scaling of
#: the short-period level with stress).
INITIAL_SLOPE = 1.0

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
