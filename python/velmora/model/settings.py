"""The engine's settings of a scenario, as plain data: the source, the path and the record.
Every default comes from `velmora.defaults`, where its reason is given."""

from __future__ import annotations

import dataclasses
import math
from dataclasses import dataclass
from typing import Any

from .. import defaults

#: How the stress parameter becomes the engine's subfault stress (`velmora.engine.source_rule`):
#: "point_source" (the stress of the Brune point source of the same moment) or "subfault" (the
#: stress of every subfault, as given).
SOURCE_RULES: tuple[str, ...] = ("point_source", "subfault")
#: The source spectra a scenario can ask for (`SourceSettings.source_spectrum`).
SOURCE_SPECTRA: tuple[str, ...] = ("single_corner", "two_corner")


def _number(owner: str, name: str, value: Any, *, positive: bool = False, non_negative: bool = False) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{owner} {name} must be a number; got {value!r}") from None
    if not math.isfinite(v) or (positive and v <= 0) or (non_negative and v < 0):
        need = "positive" if positive else "zero or positive" if non_negative else "finite"
        raise ValueError(f"{owner} {name} must be {need}; got {value!r}")
    return v


@dataclass(frozen=True)
class SourceSettings:
    """Source settings shared by every subfault.

    Parameters
    ----------
    stress_parameter_bars:
        Stress parameter (bar) of a Mw 6.5 rupture; sets the high-frequency level. With the
        "point_source" rule it is the stress of the Brune point source of the rupture's moment.
        Default `velmora.defaults.STRESS_PARAMETER_BARS` (65 bar, chosen against the NGA-West2
        models).
    corner_frequency_constant:
        Numerator of the subfault corner-frequency coefficient. Default 1.68.
    corner_frequency_alpha:
        Weight of the mechanism term in the corner-frequency divisor. Default 0 (one rule for
        every mechanism; `velmora.defaults` says why).
    rupture_velocity_fraction:
        Rupture velocity over the local shear velocity. Default 0.8 (Somerville et al. 1999).
    rupture_velocity_shallow, rupture_velocity_deep:
        Factors on the fraction above 5 km and below the hypocentral band. Defaults 0.85, 1.2.
    rupture_velocity_sigma:
        Standard deviation of ln(rupture velocity) per subfault (0 or less: none). Default 0.1.
    source_rule:
        How the stress parameter becomes the subfault stress (`velmora.engine.source_rule`):
        "point_source" (the stress of the Brune point source of the same moment, whatever the
        fault's size, shape, subfaults and slip) or "subfault" (given to every subfault as is).
        Default `velmora.defaults.SOURCE_RULE`.
    source_spectrum:
        "single_corner" (every subfault's omega-squared spectrum has the Brune corner of the
        stress parameter) or "two_corner" (the shape of Atkinson and Silva 2000: the same moment
        below the lower corner and the same level above the upper one, less motion between;
        `velmora.engine.two_corner`). Default `velmora.defaults.SOURCE_SPECTRUM`.
    subevent_windows:
        True: the source part of each subfault's time window is its subevent's own duration
        1/fc, and the rupture's duration comes from the spread of the rupture times. False: it
        is the rupture's 1/f_A, the inverse of the corner every subfault's spectrum has. The
        spectra do not change. Default `velmora.defaults.SUBEVENT_WINDOWS`.
    style_of_faulting:
        True: a rupture whose hypocentre's segment slips normally (-150 < rake < -30) radiates
        with the stress parameter times 0.76, the NGA-West2 models' normal-faulting step of
        -0.18 at short periods (`velmora.scaling.nga_west2_normal_faulting`). False: every
        mechanism takes the stress parameter as given. Default
        `velmora.defaults.STYLE_OF_FAULTING`.
    stress_magnitude_slope:
        How fast the stress falls with magnitude (ln units per magnitude unit): a rupture of
        magnitude M radiates with the stress parameter x exp(-slope (max(M, 5.5) - 6.5)); 0
        gives every magnitude the stress parameter as given. Default
        `velmora.defaults.STRESS_MAGNITUDE_SLOPE` (0.2: 79 bar at Mw 5.5, 53 bar at Mw 7.5 from
        65 bar).

    The same rupture velocity (with its depth taper) sets the rupture times that the package
    computes from the hypocentre.
    """

    stress_parameter_bars: float = defaults.STRESS_PARAMETER_BARS
    corner_frequency_constant: float = defaults.CORNER_FREQUENCY_CONSTANT
    corner_frequency_alpha: float = defaults.CORNER_FREQUENCY_ALPHA
    rupture_velocity_fraction: float = defaults.RUPTURE_VELOCITY_FRACTION
    rupture_velocity_shallow: float = defaults.RUPTURE_VELOCITY_SHALLOW
    rupture_velocity_deep: float = defaults.RUPTURE_VELOCITY_DEEP
    rupture_velocity_sigma: float = defaults.RUPTURE_VELOCITY_SIGMA
    source_rule: str = defaults.SOURCE_RULE
    source_spectrum: str = defaults.SOURCE_SPECTRUM
    subevent_windows: bool = defaults.SUBEVENT_WINDOWS
    style_of_faulting: bool = defaults.STYLE_OF_FAULTING
    stress_magnitude_slope: float = defaults.STRESS_MAGNITUDE_SLOPE

    def __post_init__(self) -> None:
        if self.source_rule not in SOURCE_RULES:
            raise ValueError(f"source source_rule must be one of {', '.join(SOURCE_RULES)}; "
                             f"got {self.source_rule!r}")
        if self.source_spectrum not in SOURCE_SPECTRA:
            raise ValueError(f"source source_spectrum must be one of {', '.join(SOURCE_SPECTRA)}; "
                             f"got {self.source_spectrum!r}")
        for flag in ("subevent_windows", "style_of_faulting"):
            if not isinstance(getattr(self, flag), bool):
                # A wrong TOML value, not a wrong call: ValueError as for every other setting.
                raise ValueError(f"source {flag} must be true or false; got {getattr(self, flag)!r}")  # noqa: TRY004
        for f in dataclasses.fields(self):
            if f.name in ("source_rule", "source_spectrum", "subevent_windows", "style_of_faulting"):
                continue
            positive = f.name not in ("rupture_velocity_sigma", "corner_frequency_alpha", "stress_magnitude_slope")
            v = _number("source", f.name, getattr(self, f.name), positive=positive,
                        non_negative=f.name == "corner_frequency_alpha")
            object.__setattr__(self, f.name, v)


@dataclass(frozen=True)
class PathSettings:
    """Path settings shared by every station.

    Parameters
    ----------
    rayset:
        Ray codes traced from every subfault: 0 a straight ray, odd codes upgoing rays, even
        codes rays reflected at the Moho (with multiples). Default (1, 2, 4): the direct ray and
        the first and second Moho reflections.
    path_duration_model:
        Growth of the signal duration with distance: 0 Kestrel (2010), 1 western and 2 eastern
        North America, 11 Boore and Thompson (2014) for active crust, 12 Boore and Thompson
        (2015) for stable crust. Default 11.
    causal_onset:
        Start every arrival's window at the arrival time the ray tracer predicts, so no motion
        comes before the first arrival. False: the window peaks at the arrival and starts a
        fifth of its length earlier (the engine's form without the option). Default True
        (`velmora.defaults.CAUSAL_ONSET`).
    p_waves:
        Add a P arrival along every layered ray of every subfault, radiated, attenuated and
        site-amplified as P and projected onto the radial and vertical components at the free
        surface. Default True (`velmora.defaults.P_WAVES`). False gives S waves only.
    """

    rayset: tuple[int, ...] = defaults.RAYSET
    path_duration_model: int = defaults.PATH_DURATION_MODEL
    causal_onset: bool = defaults.CAUSAL_ONSET
    p_waves: bool = defaults.P_WAVES

    def __post_init__(self) -> None:
        try:
            rays = tuple(int(r) for r in self.rayset)
        except (TypeError, ValueError):
            raise ValueError(f"path rayset must be a list of ray codes; got {self.rayset!r}") from None
        if (not rays or any(r < 0 or r > 20 for r in rays)
                or any(r != x for r, x in zip(rays, self.rayset, strict=True))):
            raise ValueError(f"path rayset must list ray codes between 0 and 20; got {list(self.rayset)!r}")
        if self.path_duration_model not in (0, 1, 2, 11, 12) or isinstance(self.path_duration_model, bool):
            raise ValueError(f"path path_duration_model must be one of 0, 1, 2, 11, 12; "
                             f"got {self.path_duration_model!r}")
        for name in ("causal_onset", "p_waves"):
            if not isinstance(getattr(self, name), bool):
                # A wrong TOML value, not a wrong call: ValueError as for every other setting.
                raise ValueError(f"path {name} must be true or false; got {getattr(self, name)!r}")  # noqa: TRY004
        object.__setattr__(self, "rayset", rays)


@dataclass(frozen=True)
class RecordSettings:
    """The records to produce.

    Parameters
    ----------
    dt_s:
        Sample interval (s). Default 0.01.
    duration_s:
        Record length (s). Default (None): long enough for the farthest station, chosen by
        `Scenario.with_record_length` (which `velmora.simulate` calls): the latest S arrival at
        3 km/s from any subfault, after its rupture time, plus 0.1 s per km of signal duration,
        two rise times and 10 s, rounded up to 5 s.
    fmax_hz:
        Highest synthesised frequency (Hz); the vertical is capped at 15 Hz. Default 25.
    """

    dt_s: float = defaults.DT_S
    duration_s: float | None = None
    fmax_hz: float = defaults.FMAX_HZ

    def __post_init__(self) -> None:
        object.__setattr__(self, "dt_s", _number("record", "dt_s", self.dt_s, positive=True))
        object.__setattr__(self, "fmax_hz", _number("record", "fmax_hz", self.fmax_hz, positive=True))
        if self.duration_s is not None:
            d = _number("record", "duration_s", self.duration_s, positive=True)
            if d < self.dt_s:
                raise ValueError(f"record duration_s ({d}) is shorter than one sample (dt_s {self.dt_s})")
            object.__setattr__(self, "duration_s", d)
        if self.fmax_hz > 0.5 / self.dt_s:
            raise ValueError(
                f"record fmax_hz {self.fmax_hz} is above the Nyquist frequency {0.5 / self.dt_s} of dt_s {self.dt_s}"
            )


@dataclass(frozen=True)
class SiteSettings:
    """Site terms applied to every record after the engine: the amplification of each station's
    Vs30 relative to the crust, and random Fourier-amplitude factors. Stations without a Vs30
    (`Stations.vs30_m_s` NaN) sit on the crust as it is.

    Parameters
    ----------
    amplification:
        Multiply the Fourier spectrum of a station with a Vs30 by the Seyhan and Stewart (2014)
        amplification of its Vs30 over that of the crust (`VelocityModel.vs30_m_s`), with the
        nonlinear part driven by the record's peak acceleration on 760 m/s rock. Default True.
    nonlinear:
        Include the nonlinear part. Default True.
    variability:
        Multiply every record's Fourier spectrum by a random lognormal site factor (one per
        station, Seyhan, Stewart and Graves 2013) and a random path factor smooth in frequency,
        both drawn from the station's seed. Default True (`velmora.defaults.VARIABILITY`); False
        leaves the engine's records as they are.
    site_sigma_ln:
        Standard deviation (natural log) of the site factor. Default None: 0.45 below Mw 7,
        falling to 0 at Mw 8 (Seyhan, Stewart and Graves 2013).
    path_sigma_ln:
        Standard deviation (natural log) of the path factor. Default 0.3.
    path_correlation_decades:
        Correlation length of the path factor along log10 frequency (decades). Default 0.3.
    """

    amplification: bool = True
    nonlinear: bool = True
    variability: bool = defaults.VARIABILITY
    site_sigma_ln: float | None = None
    path_sigma_ln: float = defaults.PATH_SIGMA_LN
    path_correlation_decades: float = defaults.PATH_CORRELATION_DECADES

    def __post_init__(self) -> None:
        for name in ("amplification", "nonlinear", "variability"):
            if not isinstance(getattr(self, name), bool):
                raise ValueError(  # noqa: TRY004 - a wrong TOML value, not a wrong call
                    f"site {name} must be true or false; got {getattr(self, name)!r}")
        if self.site_sigma_ln is not None:
            object.__setattr__(self, "site_sigma_ln",
                               _number("site", "site_sigma_ln", self.site_sigma_ln, non_negative=True))
        object.__setattr__(self, "path_sigma_ln",
                           _number("site", "path_sigma_ln", self.path_sigma_ln, non_negative=True))
        object.__setattr__(self, "path_correlation_decades",
                           _number("site", "path_correlation_decades", self.path_correlation_decades, positive=True))
