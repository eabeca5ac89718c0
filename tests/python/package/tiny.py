"""Tiny scenarios for the package tests: a few subfaults, short records, few stations."""

import numpy as np
import velmora


def tiny_scenario(magnitude=5.0, duration_s=25.0, seed=3, **fault_kw):
    fault_kw.setdefault("strike_deg", 30.0)
    fault_kw.setdefault("dip_deg", 60.0)
    fault_kw.setdefault("rake_deg", 90.0)
    fault = velmora.Fault.from_magnitude(magnitude, longitude_deg=-118.0, latitude_deg=34.0, **fault_kw)
    velocity = velmora.VelocityModel.from_arrays(
        thickness_km=[1.0, 4.0, 10.0, 15.0, 0.0],
        vp_km_s=[1.75, 3.5, 5.6, 6.3, 8.0],
        vs_km_s=[1.0, 2.0, 3.2, 3.6, 4.6],
    )
    record = velmora.RecordSettings(dt_s=0.02, duration_s=duration_s, fmax_hz=20.0)
    # The ray reflected twice at the Moho (a default ray) reaches these stations after 25 s; the
    # short records keep the direct ray and the first reflection.
    path = velmora.PathSettings(rayset=(1, 2))
    return velmora.Scenario(fault, velocity, path=path, record=record, seed=seed, name="tiny")


def tiny_stations(n=5, **kw):
    rng = np.random.default_rng(1)
    return velmora.Stations(34.0 + rng.uniform(-0.2, 0.2, n), -118.0 + rng.uniform(-0.2, 0.2, n), **kw)
