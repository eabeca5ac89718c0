"""Simulator construction and run_stations: shapes, errors, reproducibility and threads."""

import os
import pickle
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import _velmora as v
from conftest import make_config, raises_with
from scenario import fault_segment, simulator, stations, velocity_model

# The small scenario's records are shorter than its latest arrivals on purpose (the clipped path
# runs too); the warning that reports it is checked in test_late_arrivals.py.
pytestmark = pytest.mark.filterwarnings("ignore:.*after the record end:RuntimeWarning")


@pytest.fixture(scope="module")
def sim():
    return simulator()


@pytest.fixture(scope="module")
def batch(sim):
    kw = stations(6)
    return kw, sim.run_stations(**kw)


def take(kw, index):
    return {k: np.ascontiguousarray(a[index]) for k, a in kw.items()}


def test_output_layout(sim, batch):
    kw, out = batch
    assert out.dtype == np.float32 and out.shape == (3, 6, 2000)
    assert out.flags.c_contiguous and out.flags.writeable and out.flags.owndata is False
    assert np.all(np.isfinite(out))
    assert np.abs(out).max() > 0
    for c in range(3):
        for s in range(6):
            assert np.abs(out[c, s]).max() > 0
    out2 = sim.run_stations(**kw)
    out2[:] = 0  # writing into one result changes nothing else
    assert np.array_equal(sim.run_stations(**kw), out)


def test_a_station_is_the_same_alone_first_or_fifth(sim, batch):
    kw, out = batch
    alone = sim.run_stations(**take(kw, [3]))
    assert np.array_equal(alone[:, 0], out[:, 3])
    first = sim.run_stations(**take(kw, [3, 0, 1]))
    assert np.array_equal(first[:, 0], out[:, 3])
    fifth = sim.run_stations(**take(kw, [1, 2, 0, 4, 5, 3]))
    assert np.array_equal(fifth[:, 5], out[:, 3])


def test_swapping_stations_swaps_rows_and_the_seed_matters(sim, batch):
    kw, out = batch
    swapped = sim.run_stations(**take(kw, [1, 0]))
    assert np.array_equal(swapped[:, 0], out[:, 1]) and np.array_equal(swapped[:, 1], out[:, 0])
    reseeded = take(kw, [0])
    reseeded["station_seed"] = reseeded["station_seed"] + np.uint64(1000)
    assert not np.array_equal(sim.run_stations(**reseeded)[:, 0], out[:, 0])


def test_threads_sharing_one_simulator_give_identical_rows(sim, batch):
    kw, out = batch
    orders = [np.roll(np.arange(6), k) for k in range(8)]
    barrier = threading.Barrier(8)

    def work(order):
        barrier.wait()
        return order, sim.run_stations(**take(kw, order))

    with ThreadPoolExecutor(8) as pool:
        for order, got in pool.map(work, orders):
            assert np.array_equal(got, out[:, order])


def test_fixture_generator_switches_every_stream(batch):
    kw, out = batch
    code = (
        "import sys, numpy as np; sys.path.insert(0, 'tests/python');"
        "from scenario import simulator, stations;"
        "np.save(sys.stdout.buffer, simulator().run_stations(**stations(6)))"
    )
    import io

    def run(env):
        res = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, check=True)
        return np.load(io.BytesIO(res.stdout))

    plain = {k: x for k, x in os.environ.items() if k != "CORVANE_FIXTURE_RNG"}
    assert np.array_equal(run(plain), out)
    fixture = run(dict(plain, CORVANE_FIXTURE_RNG=""))
    assert fixture.shape == out.shape
    for s in range(6):
        assert not np.array_equal(fixture[:, s], out[:, s])


def test_empty_batch_and_zero_length_record(sim):
    assert sim.run_stations(**stations(0)).shape == (3, 0, 2000)
    short = simulator(duration_s=0.005, dt=0.01)
    assert short.run_stations(**stations(2)).shape == (3, 2, 0)


@pytest.mark.parametrize("index", range(5))
def test_mismatched_station_arrays_are_refused(sim, index):
    kw = stations(3)
    names = list(kw)
    kw[names[index]] = kw[names[index]][:2]
    lengths = [3] * 5
    lengths[index] = 2
    raises_with(
        ValueError,
        f"every station property must have one entry per station. Got lengths {lengths} for "
        "(latitude_deg, longitude_deg, station_seed, kappa_s, q_frequency_exponent)",
        lambda: sim.run_stations(**kw),
    )


@pytest.mark.parametrize(
    "name, value",
    [
        ("station_seed", np.arange(3, dtype=np.int64)),
        ("latitude_deg", np.zeros(3)),
        ("kappa_s", np.zeros((3, 1), np.float32)),
        ("longitude_deg", np.zeros(3, ">f4")),
    ],
)
def test_run_stations_type_errors(sim, name, value):
    kw = stations(3)
    kw[name] = value
    raises_with(TypeError, "'ndarray' object is not an instance of 'ndarray'",
                lambda: sim.run_stations(**kw), note=f"while processing '{name}'")


def test_run_stations_argument_errors(sim):
    kw = stations(3)
    raises_with(TypeError, "Simulator.run_stations() takes 0 positional arguments but 5 were given",
                lambda: sim.run_stations(*kw.values()))
    del kw["kappa_s"]
    raises_with(TypeError, "Simulator.run_stations() missing 1 required keyword argument: 'kappa_s'",
                lambda: sim.run_stations(**kw))
    kw = stations(4)
    kw["latitude_deg"] = kw["latitude_deg"][::2]
    raises_with(TypeError, "The given array is not contiguous or is misaligned.",
                lambda: sim.run_stations(**kw))


def test_the_caller_arrays_are_not_modified(sim):
    kw = stations(2)
    before = {k: a.copy() for k, a in kw.items()}
    for a in kw.values():
        a.flags.writeable = False  # read-only inputs are fine
    sim.run_stations(**kw)
    for k in kw:
        assert np.array_equal(kw[k], before[k])


def test_constructor_errors():
    config = make_config()
    slip = v.SlipModel([fault_segment()])
    vel = velocity_model()
    raises_with(TypeError, "Simulator.__new__() missing 1 required positional argument: 'velocity_model'",
                lambda: v.Simulator(config, slip))
    raises_with(TypeError, "'VelocityModel1D' object is not an instance of 'SlipModel'",
                lambda: v.Simulator(config, vel, slip), note="while processing 'slip_model'")
    assert isinstance(v.Simulator(config=config, slip_model=slip, velocity_model=vel), v.Simulator)
    uneven = v.SlipModel([fault_segment(), fault_segment(length_km=2.5)])
    raises_with(
        ValueError,
        "segment 1 has subfault_length_km = 2.5 km, but segment 0 has 2 km; every segment must be "
        "diced the same way because the subfault size is one quantity for the whole run",
        lambda: v.Simulator(config, uneven, vel),
    )
    still = v.SlipModel([fault_segment(slip=np.zeros((2, 3), np.float32))])
    raises_with(
        ValueError,
        "the slip model carries no moment: no subfault has a raw moment weight above 0.001",
        lambda: v.Simulator(config, still, vel),
    )


def test_an_output_too_large_raises_the_internal_check_exception():
    # A duration of 3e38 s at 1e-30 s saturates the record length at the largest count;
    # nothing is allocated or run.
    sim = v.Simulator(make_config(duration_s=3e38, dt=1e-30), v.SlipModel([fault_segment()]),
                      velocity_model())
    with pytest.raises(BaseException) as info:
        sim.run_stations(**stations(0))
    exc_type = type(info.value)
    assert exc_type.__bases__ == (BaseException,)
    assert not issubclass(exc_type, Exception)
    assert len(info.value.args) == 1 and "64-bit" in info.value.args[0]
    assert exc_type.__name__ not in vars(v)


def test_an_output_that_cannot_be_allocated_raises_memory_error():
    # About 2**61 bytes fits the size check but no machine has it.
    sim = v.Simulator(make_config(duration_s=2.0**58, dt=1.0), v.SlipModel([fault_segment()]),
                      velocity_model())
    with pytest.raises(MemoryError):
        sim.run_stations(**stations(2))


def test_simulator_docstrings_and_pickling(sim):
    doc = v.Simulator.__doc__.split("\n")
    assert doc[0] == "A configured simulation, ready to run stations against."
    assert doc[7].startswith("`run_stations` releases the GIL and takes ")
    assert doc[7].endswith(", so one of these can be shared across a")
    assert "read-only" in doc[7]
    assert v.Simulator.__text_signature__ == "(config, slip_model, velocity_model)"
    assert v.Simulator.run_stations.__doc__ == (
        "Simulate a batch of stations.\n\nReturns acceleration in cm/s^2, shaped "
        "`(3, n_station, n_time)` with components\nordered 090/000/vertical."
    )
    with pytest.raises(TypeError):
        pickle.dumps(sim)
