"""An Mw ~6.8 reverse-faulting scenario on two segments, recorded by a few hundred stations.

Run through the public API exactly as a user would: configuration records, a slip model with an
asperity and rupture times from a circular rupture front, a layered crust cut at the Moho, and
station batches on a thread pool sharing one Simulator.
"""

import math

import numpy as np

import _velmora as v

SUBFAULT_KM = 2.0
RUPTURE_VELOCITY_KM_S = 2.8
DIP_DEG = 40.0
# Nucleation on segment A, measured from its top-edge centre (the segment's reference point):
# 10 km towards its SE end along strike and 12 km down dip.
HYPO_ALONG_KM, HYPO_DOWN_DIP_KM = -10.0, 12.0

# Segment A: 30 km along strike 290, dipping 40 degrees NE; the rupture starts near its SE end.
# Segment B: 20 km continuing along strike 300 from A's NW end.
SEGMENTS = [
    dict(n_strike=15, n_dip=8, strike=290.0, centre_km=0.0, lon=-118.40, lat=34.22,
         asperity=(-4.0, 9.0, 260.0, 5.0)),
    dict(n_strike=10, n_dip=8, strike=300.0, centre_km=25.0, lon=-118.64, lat=34.31,
         asperity=(2.0, 6.0, 150.0, 4.0)),
]


def surface_point(seg, along_km, down_dip_km):
    """Longitude and latitude above a point of a segment's plane, flat-earth from its reference
    point (the centre of its top edge); down dip points 90 degrees clockwise from strike."""
    across = np.asarray(down_dip_km) * math.cos(math.radians(DIP_DEG))
    strike = math.radians(seg["strike"])
    east = np.asarray(along_km) * math.sin(strike) + across * math.cos(strike)
    north = np.asarray(along_km) * math.cos(strike) - across * math.sin(strike)
    lat = seg["lat"] + north / 111.2
    lon = seg["lon"] + east / (111.2 * math.cos(math.radians(seg["lat"])))
    return lon, lat


HYPOCENTRE_LON, HYPOCENTRE_LAT = (float(c) for c in surface_point(
    SEGMENTS[0], HYPO_ALONG_KM, HYPO_DOWN_DIP_KM))


def velocity_model():
    # Southern-California-like crust; the 4.6 km/s layer becomes the half-space below the Moho.
    thickness = np.array([0.5, 1.5, 3.0, 9.0, 10.0, 8.0, 0.0], np.float32)
    vs = np.array([1.2, 2.0, 3.0, 3.5, 3.7, 3.9, 4.6])
    vp = vs * np.array([2.0, 1.9, 1.8, 1.73, 1.73, 1.75, 1.76])
    rho = np.array([2.1, 2.3, 2.5, 2.7, 2.8, 2.9, 3.3])
    return v.VelocityModel1D(
        thickness_km=thickness,
        vp_km_s=vp,
        vsh_km_s=vs,
        density_g_cm3=rho,
        quality_factor_p=(vs * 100.0).astype(np.float32),
        quality_factor_s=(vs * 50.0).astype(np.float32),
        vs_moho_km_s=4.5,
    )


def segment_grids(n_strike, n_dip, dip_deg, top_km, centre_strike_km, hypo_strike_km,
                  hypo_dip_km, asperity, rng):
    """Slip (cm), rise and rupture times on a (down_dip, along_strike) grid."""
    x = (np.arange(n_strike) + 0.5) * SUBFAULT_KM - n_strike * SUBFAULT_KM / 2  # along strike
    w = (np.arange(n_dip) + 0.5) * SUBFAULT_KM  # down dip from the top edge
    X, W = np.meshgrid(x, w)  # shape (n_dip, n_strike)
    ax, aw, peak, radius = asperity
    slip = 40.0 + peak * np.exp(-((X - ax) ** 2 + (W - aw) ** 2) / (2 * radius**2))
    slip *= rng.lognormal(0.0, 0.15, slip.shape)  # small-scale roughness
    # Rupture time: distance from the hypocentre over the rupture velocity, measured in the
    # plane for the first segment and through the segment junction for the second.
    distance = np.hypot(X + centre_strike_km - hypo_strike_km, W - hypo_dip_km)
    rupture = distance / RUPTURE_VELOCITY_KM_S
    rise = 0.5 + slip / 250.0
    stress = np.full(slip.shape, 30.0)
    return [a.astype(np.float32) for a in (slip, rise, rupture, stress)]


def slip_model(seed=11):
    rng = np.random.default_rng(seed)
    segments = []
    for s in SEGMENTS:
        slip, rise, rupture, stress = segment_grids(
            s["n_strike"], s["n_dip"], DIP_DEG, 1.0, s["centre_km"], HYPO_ALONG_KM,
            HYPO_DOWN_DIP_KM, asperity=s["asperity"], rng=rng)
        # The hypocentre's position from the first column's leading edge of segment A.
        along_from_edge = HYPO_ALONG_KM - s["centre_km"] + s["n_strike"] * SUBFAULT_KM / 2
        segments.append(v.FaultSegment(
            longitude_deg=s["lon"], latitude_deg=s["lat"], strike_deg=s["strike"],
            dip_deg=DIP_DEG, rake_deg=100.0, top_depth_km=1.0, subfault_length_km=SUBFAULT_KM,
            subfault_width_km=SUBFAULT_KM, hypocentre_along_strike_km=along_from_edge,
            hypocentre_down_dip_km=HYPO_DOWN_DIP_KM, slip=slip, rise_time_s=rise,
            rupture_time_s=rupture, stress_drop_bars=stress))
    return v.SlipModel(segments), SEGMENTS


def fault_outline(seg):
    """Surface projection of a segment (lon, lat arrays of its closed outline), flat-earth."""
    half = seg["n_strike"] * SUBFAULT_KM / 2
    width = seg["n_dip"] * SUBFAULT_KM
    return surface_point(seg, np.array([-half, half, half, -half, -half]),
                         np.array([0.0, 0.0, width, width, 0.0]))


def config(duration_s=80.0, dt=0.01):
    return v.HfConfig(
        source=v.SourceParameters(
            corner_frequency_constant=1.68, corner_frequency_alpha=1.0,
            rupture_velocity_fraction=0.8, rupture_velocity_shallow=0.6,
            rupture_velocity_deep=1.2, rupture_velocity_sigma=0.1),
        path=v.PathParameters(rayset=[1, 2], path_duration_model=11),
        site=v.SiteParameters(fmax_hz=25.0),
        record=v.RecordParameters(duration_s=duration_s, dt=dt),
    )


def stations(n, max_km=100.0, seed=5):
    """Stations scattered around the hypocentre out to max_km, denser nearby."""
    rng = np.random.default_rng(seed)
    r_km = max_km * np.sqrt(rng.uniform(0.0004, 1.0, n)) ** 1.3
    azimuth = rng.uniform(0, 2 * math.pi, n)
    lat = HYPOCENTRE_LAT + r_km * np.cos(azimuth) / 111.2
    lon = HYPOCENTRE_LON + r_km * np.sin(azimuth) / (111.2 * math.cos(math.radians(HYPOCENTRE_LAT)))
    return dict(
        latitude_deg=lat.astype(np.float32),
        longitude_deg=lon.astype(np.float32),
        station_seed=rng.integers(0, 2**64, n, dtype=np.uint64),
        kappa_s=rng.uniform(0.03, 0.05, n).astype(np.float32),
        q_frequency_exponent=np.full(n, 0.6, np.float32),
    )


def _local_km(lat, lon):
    """East and north offsets (km) from the epicentre, flat-earth."""
    north = (np.asarray(lat, float) - HYPOCENTRE_LAT) * 111.2
    east = (np.asarray(lon, float) - HYPOCENTRE_LON) * 111.2 * math.cos(math.radians(HYPOCENTRE_LAT))
    return east, north


def epicentral_km(lat, lon):
    return np.hypot(*_local_km(lat, lon))


def fault_distance_km(lat, lon):
    """Distance to the surface projection of the fault (0 above it), the distance measure
    ground-motion models use for extended ruptures."""
    px, py = _local_km(lat, lon)
    best = np.full(px.shape, np.inf)
    for seg in SEGMENTS:
        olon, olat = fault_outline(seg)
        ox, oy = _local_km(olat, olon)
        crosses = []
        for k in range(4):
            ax, ay, dx, dy = ox[k], oy[k], ox[k + 1] - ox[k], oy[k + 1] - oy[k]
            t = np.clip(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0)
            best = np.minimum(best, np.hypot(px - (ax + t * dx), py - (ay + t * dy)))
            crosses.append(dx * (py - ay) - dy * (px - ax))
        # Inside the convex outline: on the same side of all four edges.
        crosses = np.array(crosses)
        inside = np.all(crosses <= 0, axis=0) | np.all(crosses >= 0, axis=0)
        best[inside] = 0.0
    return best
