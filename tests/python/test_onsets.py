"""Causal onsets: with `causal_onset` no record carries energy above 1 % of its peak more than
0.2 s before the first S arrival, traced here through the flat layers independently of the
engine; without it the window's rise puts energy well ahead of that arrival."""

import math

import numpy as np
import scenario
from obspy.geodetics import gps2dist_azimuth

DT_S = 0.01
THICKNESS_KM = np.array([1.0, 4.0, 10.0, 15.0])  # the crust of scenario.velocity_model()
VS_KM_S = np.array([1.0, 2.0, 3.2, 3.6])


def direct_s_time(depth_km, range_km):
    """Travel time of the direct upgoing S ray (bisection on the ray parameter)."""
    tops = np.concatenate([[0.0], np.cumsum(THICKNESS_KM)[:-1]])
    d = np.clip(np.minimum(depth_km, tops + THICKNESS_KM) - tops, 0.0, None)
    v = VS_KM_S[d > 0]
    d = d[d > 0]
    lo, hi = 0.0, 1.0 / v.max() - 1e-9
    for _ in range(80):
        p = 0.5 * (lo + hi)
        s = p * v
        x = float(np.sum(d * s / np.sqrt(1 - s * s)))
        lo, hi = (p, hi) if x < range_km else (lo, p)
    s = p * v
    return p * range_km + float(np.sum(d * np.sqrt(1 - s * s) / v))


def subfaults():
    """(east km, north km, depth km, rupture time s) of the 2 x 3 grid of
    scenario.fault_segment(): strike 90, dip 45, top 3 km, 2 km subfaults, origin at the
    middle of the top edge."""
    out = []
    rupture = np.linspace(0, 2, 6).reshape(2, 3)
    for j in range(2):
        w = (j + 0.5) * 2.0
        for i in range(3):
            a = (i + 0.5) * 2.0 - 3.0
            h = w * math.cos(math.radians(45.0))
            out.append((a, -h, 3.0 + w * math.sin(math.radians(45.0)), rupture[j, i]))
    return out


def first_arrival_s(lat, lon):
    times = []
    for east, north, depth, t0 in subfaults():
        x_m, _, _ = gps2dist_azimuth(34.0 + north / 110.9, -118.0 + east / 92.4, lat, lon)
        times.append(t0 + direct_s_time(depth, x_m / 1000.0))
    return min(times)


def onset_lead_s(records, st):
    """First time above 1 % of each record's peak, minus its predicted first arrival."""
    mag = np.abs(records).max(axis=0)
    onset = np.argmax(mag > 0.01 * mag.max(axis=1, keepdims=True), axis=1) * DT_S
    predicted = [first_arrival_s(float(a), float(b))
                 for a, b in zip(st["latitude_deg"], st["longitude_deg"], strict=True)]
    return onset - np.array(predicted)


def test_causal_onsets_follow_the_first_arrival():
    sim = scenario.simulator(rayset=(1, 2), duration_s=30.0)
    st = scenario.stations(6)
    causal = onset_lead_s(sim.with_waves(p_waves=False, causal_onset=True).run_stations(**st), st)
    assert causal.min() >= -0.2
    default = onset_lead_s(sim.run_stations(**st), st)
    assert default.max() < -0.2  # the window's rise arrives ahead of the wave
