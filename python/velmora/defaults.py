"""Every default of the package in one place, each with the reason for its value.

Units are in the names. Values that later calibration may change are module constants here, so
a calibrated value replaces exactly one line.
"""

from __future__ import annotations

#: Stress parameter (bar) given to every subfault when the scenario does not set one.
#: Not yet calibrated: a quick check on the demo's Mw 6.8 reverse scenario (8 stations at each
#: of Rjb 5, 20 and 50 km, Vs30 1200 m/s) put the geometric-mean PGA at 0.7-0.9 times Boore et
#: al. (2014, Earthquake Spectra 30(3)) with 20 bar, 1.2-1.4 times with 30 bar and about twice
#: with 50 bar; 25 bar sits near 1. A calibrated value replaces this line.
STRESS_PARAMETER_BARS = 25.0

#: Corner-frequency constant of the engine's subfault corner frequency. 1.68 is the value of the
#: project's reference scenarios (demo and benchmarks); calibrated together with the stress
#: parameter later.
CORNER_FREQUENCY_CONSTANT = 1.68

#: Weight of the mechanism term in the corner-frequency divisor: 1 lets pure reverse slip on
#: shallow-dipping faults radiate with the doubled corner coefficient the engine provides for it.
CORNER_FREQUENCY_ALPHA = 1.0

#: Rupture velocity as a fraction of the local shear velocity: 0.8, the average inferred from
#: kinematic inversions (Somerville et al. 1999, SRL 70(1)).
RUPTURE_VELOCITY_FRACTION = 0.8

#: Factor on the rupture velocity above 5 km (ramping to 1 at 8 km): slower shallow rupture, as
#: in Graves and Pitarka (2010, BSSA 100(5)), who use 70 % of the deep speed near the surface;
#: 0.6 is the reference scenarios' value.
RUPTURE_VELOCITY_SHALLOW = 0.6

#: Factor on the rupture velocity below the hypocentre band (15-20 km or deeper): the reference
#: scenarios' 1.2, a faster deep rupture.
RUPTURE_VELOCITY_DEEP = 1.2

#: Standard deviation of ln(rupture velocity) per subfault: a 10 % random variation, small next
#: to the factor-of-two spread between events (Somerville et al. 1999).
RUPTURE_VELOCITY_SIGMA = 0.1

#: Rays traced from every subfault: 1 the direct upgoing ray, 2 the ray reflected at the Moho,
#: which dominates beyond roughly 80-120 km in a crust of about 30 km.
RAYSET: tuple[int, ...] = (1, 2)

#: Path-duration model code: 11, Boore and Thompson (2014, BSSA 104(5)) for active crustal
#: regions such as western North America.
PATH_DURATION_MODEL = 11

#: Highest synthesised frequency (Hz): above the 10-20 Hz that engineering measures use.
FMAX_HZ = 25.0

#: Sample interval (s): 100 samples per second, a common strong-motion rate and 4x oversampled
#: at the 25 Hz fmax.
DT_S = 0.01

#: Site kappa (s): 0.04 s, a typical value for western North American rock sites (Anderson and
#: Hough 1984, BSSA 74(5); Boore and Joyner 1997, BSSA 87(2) use 0.035 s for generic rock).
KAPPA_S = 0.04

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

#: Largest default subfault size (km); see `velmora.fault.default_subfault_km`.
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
