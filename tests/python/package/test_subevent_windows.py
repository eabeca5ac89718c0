"""Subevent windows: each subfault's window takes its subevent's source duration 1/fc instead of
the rupture's, so a long rupture's records get shorter while their energy, which the spectra
fix (Parseval: the shaped noise has the target's mean-square spectrum whatever the window),
stays."""

import dataclasses

import numpy as np
import pytest
import velmora

from .tiny import tiny_scenario


def energy_and_d5_95(acceleration, dt_s):
    """Sum of a^2 dt over the horizontals, and the time between 5 and 95 % of it (s)."""
    husid = np.cumsum((acceleration[:2].astype(np.float64) ** 2).sum(axis=0), axis=-1) * dt_s
    total = husid[:, -1]
    t5 = np.argmax(husid >= 0.05 * total[:, None], axis=-1)
    t95 = np.argmax(husid >= 0.95 * total[:, None], axis=-1)
    return total, (t95 - t5) * dt_s


def test_subevent_windows_shorten_a_long_rupture_and_keep_its_energy():
    fault = velmora.Fault.from_magnitude(7.0, longitude_deg=-118.0, latitude_deg=34.0, strike_deg=0.0,
                                         dip_deg=90.0, rake_deg=180.0)
    crust = velmora.VelocityModel.preset("hadley-kanamori-1977")
    stations = velmora.Stations.rings(fault, [15.0], [45.0, 135.0, 225.0, 315.0])
    energy, duration = {}, {}
    for subevent in (False, True):
        scenario = velmora.Scenario(fault, crust, seed=5)
        scenario = dataclasses.replace(scenario, source=dataclasses.replace(scenario.source,
                                                                            subevent_windows=subevent))
        records = velmora.simulate(scenario, stations, progress=False)
        energy[subevent], duration[subevent] = energy_and_d5_95(records.acceleration_cm_s2, records.dt_s)
    # The rupture's 1/f_A is about 10 s at Mw 7; a 2 km subevent's 1/fc about 1.3 s: every window
    # loses (10 - 1.3) x 2.12 s, so D5-95 falls by far more than the noise of one seed.
    assert np.median(duration[True] / duration[False]) < 0.8
    assert np.median(energy[True] / energy[False]) == pytest.approx(1.0, abs=0.2)


def test_subevent_windows_setting():
    source = velmora.SourceSettings(subevent_windows=False)
    assert velmora.SourceSettings().subevent_windows is True
    scenario = dataclasses.replace(tiny_scenario(), source=source)
    assert "subevent_windows = false" in scenario.to_toml()
    assert velmora.Scenario.from_toml(scenario.to_toml()) == scenario
    with pytest.raises(ValueError, match="source subevent_windows must be true or false; got 1"):
        velmora.SourceSettings(subevent_windows=1)
