"""Every default of the package in one place, each with the reason for its value.

Units are in the names. Values that later calibration may change are module constants here, so
a calibrated value replaces exactly one line.
"""

from __future__ import annotations

#: Stress parameter (bar) at the reference magnitude STRESS_REFERENCE_MAGNITUDE: with the default
#: source rule ("point_source", `velmora.engine.source_rule`) the stress of the Brune point
#: source whose short-period Fourier level the rupture radiates, whatever its size, shape,
#: subfaults and slip. With subevent windows (SUBEVENT_WINDOWS) 65 bar keeps the calibration
#: set's (Mw 5.5, 6.5, 7.3, strike-slip and reverse, two slip seeds) mean RotD50 residual over
#: 0.05-0.3 s and Rrup 10-100 km where 80 bar had it with the rupture's windows (-0.04 both;
#: docs/scaling.rst, section 4). The earlier 80 bar was that of the rupture's windows, and before
#: it 80 bar of the "subfault" rule, a different quantity.
STRESS_PARAMETER_BARS = 65.0

#: Magnitude at which the stress parameter applies as given (Mw).
STRESS_REFERENCE_MAGNITUDE = 6.5

#: How fast the stress parameter falls with magnitude (ln units per magnitude unit):
#: stress(M) = stress x exp(-slope (max(M, STRESS_SLOPE_FLOOR_MAGNITUDE) - 6.5)). With subevent
#: windows a larger rupture radiates its energy in a shorter time than with the rupture's
#: windows, so its peaks grow faster with magnitude: at one stress the 0.05-0.3 s residual rose
#: by about 0.1 per magnitude unit more than with the rupture's windows. Fitted without the
#: held-out set: 0.13 leaves the calibration set's Mw 5.5-7.3 residuals without a trend, 0.30
#: those of the magnitude section of validation/scaling_study.py (Mw 5.5-7.6, three seeds);
#: 0.2 lies between (docs/scaling.rst, section 4). Atkinson and Silva's (2000) California
#: spectra agree: their level above both corners is that of a Brune source whose stress falls
#: by 0.17 per magnitude unit (103.5 bar at Mw 5.5, 73.5 bar at Mw 7.5, beta 3.5 km/s).
STRESS_MAGNITUDE_SLOPE = 0.2

#: Below this magnitude (Mw) the stress keeps its value at it: the calibration magnitudes start
#: here, and below it the models steepen, which a stress rising further would take farther from.
STRESS_SLOPE_FLOOR_MAGNITUDE = 5.5

#: Corner-frequency constant of the engine's subfault corner frequency. 1.68 is the value of the
#: project's reference scenarios (demo and benchmarks); calibrated together with the stress
#: parameter later.
CORNER_FREQUENCY_CONSTANT = 1.68

#: Weight of the mechanism term in the corner-frequency divisor. 0: one corner-frequency rule for
#: every mechanism. With 1 the engine doubles the corner coefficient of pure reverse slip on
#: faults dipping 45 degrees or less, four times the short-period level, while the NGA-West2
#: medians of reverse and strike-slip ruptures at equal distances differ by less than 0.1 in ln
#: units: calibrated with 1, reverse needed about 21 bar and strike-slip about 80.
CORNER_FREQUENCY_ALPHA = 0.0

#: Rupture velocity as a fraction of the local shear velocity: 0.8, the average inferred from
#: kinematic inversions (Somerville et al. 1999, SRL 70(1)).
RUPTURE_VELOCITY_FRACTION = 0.8

#: Factor on the rupture velocity above 5 km (ramping to 1 at 8 km): slower shallow rupture, as
#: in Graves and Pitarka (2010, BSSA 100(5)), who use 70 % of the deep speed near the surface.
#: The short-period level grows as the square of this factor (the subfault corner frequency is
#: proportional to it), so it sets how the motion changes with the depth of the rupture's top:
#: 0.85 keeps the change between Ztor 0, 4 and 8 km within 0.12 ln of the NGA-West2 models'
#: change for Mw 5.5 and 6.5 (validation/scaling_study.py, section depth; docs/scaling.md).
#: The earlier 0.6 lowered the short-period motion of ruptures above 8 km by up to 0.6 ln.
RUPTURE_VELOCITY_SHALLOW = 0.85

#: Factor on the rupture velocity below the hypocentre band (15-20 km or deeper): the reference
#: scenarios' 1.2, a faster deep rupture.
RUPTURE_VELOCITY_DEEP = 1.2

#: Standard deviation of ln(rupture velocity) per subfault: a 10 % random variation, small next
#: to the factor-of-two spread between events (Somerville et al. 1999).
RUPTURE_VELOCITY_SIGMA = 0.1

#: Rays traced from every subfault: 1 the direct upgoing ray, 2 the ray reflected at the Moho,
#: which dominates beyond roughly 80-120 km in a crust of about 30 km, and 4 the ray reflected
#: twice at the Moho. The second multiple adds little energy (the 0.05-3 s means of the held-out
#: set move by 0.01 at most) but arrives late at regional distances, as the crust's reverberations
#: do: without it, and with subevent windows, D5-95 at 60-100 km ran 0.3 short of Afshari and
#: Stewart (2016) on the calibration set (-0.23 to -0.33), with it -0.08 to +0.13; closer than
#: 35 km it moves by 0.05 at most (docs/scaling.rst, section 4). Runs take about 1.3-1.5 times
#: as long as with two rays.
RAYSET: tuple[int, ...] = (1, 2, 4)

#: Path-duration model code: 11, Boore and Thompson (2014, BSSA 104(5)) for active crustal
#: regions such as western North America.
PATH_DURATION_MODEL = 11

#: Start every arrival's window at its predicted arrival time: with the window peaking at the
#: arrival instead, motion above 1 % of the peak came 3-6 s before the first S arrival on every
#: demo station; starting at the arrival puts the first such sample 0.1-0.6 s after it, and moves
#: horizontal Fourier amplitudes by under 1.5 % in every band from 0.2 to 20 Hz.
CAUSAL_ONSET = True

#: P waves along every ray, so the vertical and the onset carry them: S waves alone left V/H of
#: PSA 0.5-1.1 ln below Gulerce and Abrahamson (2011) at 10-100 km; with P waves (Qp from
#: `velocity.default_qp`) the Rrup-bin means lie within -0.34..+0.30 of it at PGA and 0.05-1 s
#: on both the calibration and the held-out scenarios (validation/vh_check.py, two-corner
#: source), and the horizontals move by under 0.015 ln.
P_WAVES = True

#: Highest synthesised frequency (Hz): above the 10-20 Hz that engineering measures use.
FMAX_HZ = 25.0

#: Sample interval (s): 100 samples per second, a common strong-motion rate and 4x oversampled
#: at the 25 Hz fmax.
DT_S = 0.01

#: Site kappa (s) of a station when none is given. Short-period motion constrains roughly
#: stress^(2/3) exp(-pi kappa f), so kappa and stress trade off, and the pair tilts the spectrum:
#: on the calibration set (docs/scaling.md, "Long periods") 0.04 s with 120 bar left 0.05 s at
#: -0.27 and 1-3 s at +0.43 to +0.49 against the NGA-West2 models (Vs30 760 m/s); 0.025 s with
#: 70 bar gives -0.14 and +0.13 to +0.24. 0.025 s lies within the 0.02-0.04 s reported for rock
#: sites (Anderson and Hough 1984, BSSA 74(5); Boore and Joyner 1997, BSSA 87(2), 0.035 s for
#: generic rock) and is a calibrated value of this engine (with its quarter-wavelength site
#: amplification and Q), not a site measurement.
KAPPA_S = 0.025

#: Exponent of Q(f) = Q0 f^eta: 0.6, within the 0.4-0.8 reported for active crust (for example
#: Raoof et al. 1999, BSSA 89(4), find 0.45 in southern California; the reference scenarios
#: use 0.6).
Q_FREQUENCY_EXPONENT = 0.6

#: Moho shear velocity (km/s): the first layer this fast becomes the half-space; 4.5 km/s lies
#: between lower-crust (about 3.9) and upper-mantle (about 4.5-4.7) shear velocities.
VS_MOHO_KM_S = 4.5

#: Deepest point of a rupture placed from a magnitude (km): the base of the seismogenic crust
#: in active regions is commonly 15-20 km (for example the NGA-West2 models assume about 15-20).
SEISMOGENIC_DEPTH_KM = 20.0

#: How the stress parameter becomes the subfault stress (`velmora.engine.source_rule`): the stress of
#: the Brune point source of the same moment, so that subfault size, fault area and shape and
#: the slip realisation leave the short-period level alone (docs/scaling.md).
SOURCE_RULE = "point_source"

#: The subfaults' source spectrum: "single_corner" (the omega-squared spectrum of the stress
#: parameter's Brune corner) or "two_corner" (the shape of Atkinson and Silva 2000 with the same
#: moment and high-frequency level; `velmora.engine.two_corner`). On the calibration scenarios
#: (Rrup 10-100 km, two seeds) one corner left 0.5/1/2/3 s at +0.10/+0.33/+0.49/+0.54 above the
#: NGA-West2 models and two corners at +0.01/+0.12/+0.15/+0.12, with 0.05-0.3 s moving by 0.04
#: at most (validation/source_spectrum_check.py; docs/scaling.rst, section 5).
SOURCE_SPECTRUM = "two_corner"

#: Whether each subfault's time window takes its subevent's own source duration 1/fc rather
#: than the rupture's 1/f_A (`SourceSettings.subevent_windows`). With the rupture's 1/f_A every
#: window holds the whole rupture's duration and the rupture times spread the windows over it
#: again: D5-95 ran +0.40 and +0.48 above Afshari and Stewart (2016) for the calibration set's
#: Mw 7.3 at 10-100 km (+0.77 and +0.96 within 10 km). With the subevent's it lies within -0.12
#: to +0.08 there for Mw 5.5-7.3, +0.02 to +0.27 with the second Moho multiple of RAYSET
#: (docs/scaling.rst, section 4).
SUBEVENT_WINDOWS = True

#: Whether normal-faulting ruptures take the NGA-West2 models' normal-faulting step: the stress
#: parameter times 0.76, which lowers the short-period Fourier level by the four models' mean
#: normal-minus-strike-slip term, -0.18 (`velmora.scaling.nga_west2_normal_faulting`). The
#: engine radiates every mechanism alike; without the step the held-out normal faults lay
#: 0.1-0.2 above the strike-slip ones against the models. Reverse slip is unchanged (the models'
#: reverse term is -0.03 to +0.01).
STYLE_OF_FAULTING = True

#: Magnitudes the defaults were checked on against the NGA-West2 models (Mw): the calibration
#: set (5.5, 6.5, 7.3) and the held-out set (5.0, 6.0, 7.0, 7.8) of `make validate`. A run
#: outside them warns (`velmora.run.warn_outside_validated_range`): below, the models steepen and
#: the simulated motion lies above them (Mw 4.5 strike-slip, three slip seeds, Rrup 10-100 km:
#: +0.46 ln over 0.05-0.3 s, +0.61 at 1 s); above, it is an extrapolation of the source rule.
VALIDATED_MAGNITUDE_RANGE = (5.0, 7.8)

#: Magnitude-area relation of faults placed from a magnitude (`velmora.scaling.area_relations`).
AREA_RELATION = "wells_coppersmith_1994"

#: Largest default subfault size (km); see `velmora.model.fault.default_subfault_km`.
MAX_SUBFAULT_KM = 2.0

#: Smallest default subfault size (km).
MIN_SUBFAULT_KM = 0.5

#: Hypocentre position on the fault, as fractions of the length (from the start of the trace)
#: and of the width (from the top edge). Mai, Spudich and Boatwright (2005, BSSA 95(3)) find
#: hypocentres in the deeper half of the width for most ruptures; 0.6 down dip is the value
#: Kaklamanos, Baise and Boore (2011, Earthquake Spectra 27(4)) adopt.
HYPOCENTRE_ALONG_STRIKE_FRACTION = 0.5
HYPOCENTRE_DOWN_DIP_FRACTION = 0.6

#: Hurst exponent of the von Karman slip field: Mai and Beroza (2002, JGR 107(B11)) find
#: H of about 0.71-0.77 for published slip models.
HURST_EXPONENT = 0.75

#: Coefficient of variation of the random slip before the edge taper: moderate heterogeneity.
SLIP_COEFFICIENT_OF_VARIATION = 0.5

#: Fraction of the length and width over which tapered slip falls to zero at the edges.
SLIP_TAPER_FRACTION = 0.2

#: Shear velocity (km/s) used only to size the record: slower than any crustal S wave beyond a
#: few km, so the record never ends before the S arrival of the farthest subfault.
RECORD_SIZING_VELOCITY_KM_S = 3.0

#: Growth of the signal duration with distance used to size the record (s per km): above the
#: path-duration slopes of Boore and Thompson (2014) beyond 10 km, so the coda fits.
RECORD_SIZING_DURATION_S_PER_KM = 0.1

#: Extra time (s) at the end of every record.
RECORD_SIZING_MARGIN_S = 10.0

#: Origin time of a scenario when none is given (UTC, ISO 8601).
ORIGIN_TIME = "2000-01-01T00:00:00Z"

#: Stations per batch in `velmora.simulate`: a station of a Mw 7 scenario runs for about
#: 0.1-0.3 s, so four per batch keep Ctrl-C within about a second.
BATCH_SIZE = 4

#: Fourier-amplitude variability is on by default: a scenario is one realisation of the
#: ground motion, and without it the simulated within-event spread of ln RotD50 (0.16-0.30 at
#: 10-100 km) is about half the within-event standard deviation of recorded motions (the
#: NGA-West2 models' phi of 0.5-0.7).
VARIABILITY = True

#: Standard deviation (natural log) of the random path factor on each record's Fourier
#: amplitudes, on top of the site factor of Seyhan, Stewart and Graves (2013). Calibrated with
#: `velmora.compare.variance_components` so that the simulated within-event standard deviation
#: of ln RotD50 matches the four NGA-West2 models' phi at 0.1-3 s and Rrup 10-100 km (README,
#: "Sites and variability").
PATH_SIGMA_LN = 0.3

#: Correlation length of the path factor along log10 frequency (decades): it varies over about
#: a factor of two in frequency, so neighbouring oscillator periods move together as in records.
PATH_CORRELATION_DECADES = 0.3

#: Rupture realisations draw the hypocentre uniformly over the fault less this fraction of the
#: length and width at every edge: hypocentres of real ruptures rarely sit at the very edge
#: (Mai, Spudich and Boatwright 2005, BSSA 95(3)).
REALISATION_HYPOCENTRE_MARGIN = 0.1

#: Standard deviation of ln(rupture velocity fraction) between rupture realisations: kinematic
#: inversions give average rupture speeds of about 0.65-0.9 of the shear velocity (Somerville
#: et al. 1999), about +/-0.1 in ln units around 0.8.
REALISATION_RUPTURE_VELOCITY_SIGMA_LN = 0.1

#: Standard deviation of ln(stress parameter) between rupture realisations: the between-event
#: scatter of real earthquakes comes mostly from their stress drops. With the point-source rule
#: the short-period level goes as stress^(2/3), so 0.5 gives a between-event tau of about 0.33,
#: the NGA-West2 models' 0.30-0.38 at 0.1-0.3 s (0.22 in log10). Without it, a rupture's slip,
#: hypocentre and rupture velocity left tau near 0 under the point-source rule (30 realisations
#: of an Mw 7.0); with it tau is 0.81-1.11 of the models' at 0.1-3 s.
REALISATION_STRESS_SIGMA_LN = 0.5
