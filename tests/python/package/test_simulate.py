import dataclasses
import math
import os
import re
import signal
import threading

import numpy as np
import pytest
import velmora
from velmora.engine import site
from velmora.engine.build import ray_path_km
from velmora.seeds import station_seeds

from .tiny import tiny_scenario, tiny_stations


@pytest.mark.parametrize("threads, batch_size, variability", [(1, 1, False), (2, 3, True), (3, 100, True),
                                                            (3, 100, False)])
def test_bytes_equal_run_stations_whatever_threads_and_batches(scenario, threads, batch_size, variability):
    """Records are the engine's run of all stations at once (with the site terms applied to
    the whole set), whatever the batching; without variability they are the engine's bytes."""
    scenario = dataclasses.replace(scenario, site=velmora.SiteSettings(variability=variability))
    stations = tiny_stations(7)
    records = velmora.simulate(scenario, stations, threads=threads, batch_size=batch_size, progress=False)
    sized = scenario.with_record_length(stations)
    direct = sized.build_simulator().run_stations(**stations.engine_arrays(scenario.seed))
    if variability:
        assert records.acceleration_cm_s2.tobytes() != direct.tobytes()
        direct = site.apply_to_scenario(sized, direct, stations.vs30_m_s, station_seeds(scenario.seed, range(7)))
    assert records.acceleration_cm_s2.tobytes() == direct.tobytes()
    assert np.abs(direct).max() > 0
    assert records.seeds.tolist() == station_seeds(scenario.seed, range(7)).tolist()


def test_station_seeds_depend_on_index_in_full_set_only(scenario):
    stations = tiny_stations(6).with_seed(9)
    part = stations.subset([4, 1])
    assert part.seeds.tolist() == [stations.seeds[4], stations.seeds[1]]
    assert len(set(stations.seeds.tolist())) == 6
    records = velmora.simulate(scenario, part, progress=False)
    full = velmora.simulate(scenario, stations, progress=False)
    assert records.acceleration_cm_s2.tobytes() == full.acceleration_cm_s2[:, [4, 1]].tobytes()
    # Separately run chunks of the full set join back into the full run.
    chunks = [velmora.simulate(scenario, stations.subset(s), progress=False) for s in (slice(0, 2), slice(2, 6))]
    assert velmora.Records.concatenate(chunks).equals(full)


def test_any_dtype_and_layout_is_accepted(scenario):
    lat = np.asfortranarray(np.array([[34.05, 34.1], [33.9, 34.0]]))[:, 0]  # strided float64
    lon = np.array([-118, -118], dtype=np.int32)
    a = velmora.simulate(scenario, velmora.Stations(lat, lon, kappa_s=np.float32(0.025), seed=2), progress=False)
    b = velmora.simulate(scenario, velmora.Stations([34.05, 33.9], [-118.0, -118.0], seed=2), progress=False)
    assert a.acceleration_cm_s2.tobytes() == b.acceleration_cm_s2.tobytes()


def test_records_carry_metadata(records, scenario):
    assert records.acceleration_cm_s2.dtype == np.float32
    assert records.acceleration_cm_s2.shape == (3, 4, records.n_time)
    assert records.n_time == round(scenario.record.duration_s / scenario.record.dt_s)
    assert records.time_s[1] == pytest.approx(scenario.record.dt_s)
    assert records.components == ("E090", "N000", "vertical")
    assert records.fingerprint == records.scenario.fingerprint == scenario.fingerprint
    assert records.velmora_version == velmora.__version__
    assert (records.hypocentral_km >= records.epicentral_km).all()
    assert (records.rrup_km >= records.rjb_km).all()


def test_record_length_reaches_the_farthest_station(scenario):
    import dataclasses

    auto = dataclasses.replace(scenario, record=velmora.RecordSettings(dt_s=0.02, fmax_hz=20.0))
    near, far = tiny_stations(2), velmora.Stations([35.0], [-118.0])
    near_s, far_s = auto.record_length_s(near), auto.record_length_s(far)
    assert far_s >= 111 * (1 / 3.0 + 0.1) > near_s  # S arrival and coda of a station 1 degree away
    assert far_s % 5 == 0


@pytest.mark.parametrize(("ray_code", "vertical_km"), [
    (1, 10.0),               # straight up from 10 km
    (2, 30.0 - 10.0 + 30.0),  # down to the Moho at 30 km and up
    (3, 10.0 + 2 * 30.0),     # up, then one surface-Moho round trip
    (4, 4 * 30.0 - 10.0),     # reflected at the Moho twice
])
def test_ray_path_unfolds_the_moho_reflections(ray_code, vertical_km):
    got = ray_path_km(np.array([40.0]), np.array([10.0]), ray_code, 30.0)
    assert got[0] == pytest.approx(math.hypot(40.0, vertical_km), rel=1e-12)


def test_record_length_holds_the_rays_reflected_at_the_moho():
    import dataclasses
    import warnings

    # The tiny crust's Moho lies at 30 km and the Mw 5 fault above 12 km. Next to it (Rjb 5 km,
    # so within 14.4 km of every corner: 4.8 s at the sizing velocity of 3 km/s) the
    # twice-reflected ray travels at least 4 x 30 - 12 = 108 km down and up, 36 s: the automatic
    # record grows by at least 31.2 s, 26.2 s after both lengths are rounded up to 5 s.
    base = dataclasses.replace(tiny_scenario(duration_s=None), path=velmora.PathSettings(causal_onset=False))
    assert base.path.rayset == (1, 2, 4)
    near = velmora.Stations.rings(base.fault, [5.0], [90.0, 270.0])
    direct = dataclasses.replace(base, path=dataclasses.replace(base.path, rayset=(1,)))
    assert base.record_length_s(near) - direct.record_length_s(near) >= 26.2
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)  # an arrival after the record end
        velmora.simulate(base, near, threads=1, progress=False)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"threads": 0}, "threads must be a positive integer"),
        ({"batch_size": 0}, "batch_size must be a positive integer"),
    ],
)
def test_bad_arguments(scenario, kwargs, message):
    with pytest.raises(ValueError, match=message):
        velmora.simulate(scenario, tiny_stations(1), progress=False, **kwargs)


@pytest.mark.filterwarnings("ignore:.*after the record end:RuntimeWarning")  # a short record keeps it quick
def test_ctrl_c_keeps_finished_stations_and_stops_every_thread(monkeypatch):
    # Seconds of work; SIGINT arrives when the first batch reports progress.
    scenario = tiny_scenario(magnitude=6.0, duration_s=8.0)
    stations = tiny_stations(3000)

    class InterruptingBar:
        fired = False

        def update(self, n):
            if not self.fired:
                self.fired = True
                os.kill(os.getpid(), signal.SIGINT)

        def close(self):
            pass

    monkeypatch.setattr(velmora.run, "_progress_bar", lambda total, progress: InterruptingBar())
    with pytest.raises(KeyboardInterrupt) as info:
        velmora.simulate(scenario, stations, threads=2, batch_size=2)
    partial = info.value.partial
    assert 0 < partial.n_station < 3000
    assert partial.station_ids == tuple(stations.ids[i] for i in info.value.completed)
    direct = scenario.build_simulator().run_stations(**partial.stations.engine_arrays())
    direct = site.apply_to_scenario(scenario, direct, partial.stations.vs30_m_s, partial.seeds)
    assert partial.acceleration_cm_s2.tobytes() == direct.tobytes()
    assert not [t for t in threading.enumerate() if t.name.startswith("velmora")]


def test_arrivals_after_the_record_end_give_one_warning_for_the_whole_run():
    # A record far too short for the stations: the engine warns per batch; simulate sums them.
    scenario = tiny_scenario(duration_s=3.0)
    stations = tiny_stations(6)
    with pytest.warns(RuntimeWarning) as caught:
        velmora.simulate(scenario, stations, threads=2, batch_size=1, progress=False)
    late = [w for w in caught if "lost arrivals" in str(w.message)]
    assert len(late) == 1, [str(w.message) for w in caught]
    message = str(late[0].message)
    assert message.startswith("6 of 6 stations lost arrivals")
    # The worst overrun and the duration it needs are those of the engine on the whole set at once.
    with pytest.warns(RuntimeWarning) as engine:
        scenario.with_record_length(stations).build_simulator().run_stations(
            **stations.engine_arrays(scenario.seed))
    worst_s, needed_s = re.search(r"worst by ([0-9.]+) s; a duration_s of at least ([0-9.]+)",
                                  str(engine[0].message)).groups()
    assert f"worst by {float(worst_s):g} s; set record.duration_s to at least {float(needed_s):g} s" in message
