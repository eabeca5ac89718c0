"""Hostile input for every constructor and for run_stations.

Property tests: wrong types, every NumPy dtype, 0-d to 3-d arrays, empty, non-contiguous,
misaligned, byte-swapped and read-only arrays, NaN, infinities, subnormals, huge and negative
values, enormous record lengths, and arguments passed the wrong way. A small model of the
documented rules predicts each outcome: a result of the documented shape, or the documented
exception with its message (and note). Nothing may crash, hang, or raise anything else.

The default profile is derandomised, so every run tries the same examples; set
VELMORA_HYPOTHESIS_PROFILE=explore for a longer randomised search.
"""

import faulthandler
import math
import os
from contextlib import contextmanager
from fractions import Fraction
from decimal import Decimal
from typing import NamedTuple

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, event, given, note, settings
from hypothesis import strategies as st
from hypothesis.control import currently_in_test_context
from hypothesis.extra import numpy as hnp

import _velmora as v
from scenario import fault_segment, velocity_model

# Hostile records are often far shorter than their arrivals; the warning that reports it is
# checked in test_late_arrivals.py.
pytestmark = pytest.mark.filterwarnings("ignore:.*after the record end:RuntimeWarning")

settings.register_profile(
    "ci", derandomize=True, database=None, deadline=None, max_examples=100, print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                           HealthCheck.filter_too_much])
settings.register_profile(
    "explore", deadline=None, max_examples=3000, print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                           HealthCheck.filter_too_much])
PROFILE = settings.get_profile(os.environ.get("VELMORA_HYPOTHESIS_PROFILE", "ci"))

# One call that takes longer than this has hung: dump every thread's stack and end the run.
HANG_S = 60.0


@contextmanager
def watchdog():
    faulthandler.dump_traceback_later(HANG_S, exit=True)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


# ---------------------------------------------------------------------------------------------
# Expected outcomes


class Raises(NamedTuple):
    type: type
    message: str | None = None  # None: the interpreter's or NumPy's own wording
    note: str | None = None  # the "while processing" note, when one is expected


class Internal(NamedTuple):
    """The internal-check exception (its class is not a module attribute)."""

    message_part: str | None = None


def is_internal(exc):
    return (type(exc).__bases__ == (BaseException,) and type(exc).__module__ == "_velmora"
            and len(exc.args) == 1 and isinstance(exc.args[0], str) and exc.args[0] != "")


def outcome_of(fn):
    with watchdog():
        try:
            result = fn()
        except BaseException as exc:  # noqa: B036 -- the internal check derives from BaseException
            if isinstance(exc, (KeyboardInterrupt, SystemExit)):
                raise
            record(f"raised {'the internal check' if is_internal(exc) else type(exc).__name__}")
            return None, exc
    record("returned")
    return result, None


def record(outcome):
    """Counts outcomes in the statistics (pytest --hypothesis-show-statistics)."""
    if currently_in_test_context():
        event(outcome)


def check_raised(exc, expected):
    assert exc is not None, f"returned, expected {expected}"
    if isinstance(expected, Internal):
        assert is_internal(exc), f"{type(exc).__name__}: {exc}"
        if expected.message_part is not None:
            assert expected.message_part in exc.args[0], exc.args[0]
        return
    assert type(exc) is expected.type, f"{type(exc).__name__}: {exc}; expected {expected}"
    if expected.message is not None:
        assert str(exc) == expected.message
    notes = getattr(exc, "__notes__", None)
    if expected.note is None:
        assert notes is None, notes
    else:
        assert notes == [expected.note], notes


def fmt32(x):
    """A number in a message: the shortest decimal of the f32, positional, no trailing '.0'."""
    x = np.float32(x)
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "inf" if x > 0 else "-inf"
    return np.format_float_positional(x, unique=True, trim="-")


def fmt64(x):
    x = np.float64(x)
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "inf" if x > 0 else "-inf"
    return np.format_float_positional(x, unique=True, trim="-")


def as_f32(obj):
    """The f32 a number converts to (out of range: an infinity)."""
    with np.errstate(over="ignore"):
        return np.float32(float(obj))


def positive_finite(x):
    return bool(x > 0 and np.isfinite(x))


def not_negative_finite(x):
    return bool(x >= 0 and np.isfinite(x))


def first_broken(rules, values, fmt=fmt32):
    """rules: (name, what it must be, test) in declared order; the ValueError of the first
    value breaking its rule, else None."""
    for name, must_be, ok in rules:
        if not ok(values[name]):
            return Raises(ValueError, f"{name} must be {must_be}; got {fmt(values[name])}")
    return None


PF = "positive and finite"
SCALAR_RULES = {
    "SourceParameters": [
        ("corner_frequency_constant", PF, positive_finite),
        ("corner_frequency_alpha", "finite and not negative", not_negative_finite),
        ("rupture_velocity_fraction", PF, positive_finite),
        ("rupture_velocity_shallow", PF, positive_finite),
        ("rupture_velocity_deep", PF, positive_finite),
        ("rupture_velocity_sigma", "finite (0 or less switches the perturbation off)",
         np.isfinite)],
    "SiteParameters": [("fmax_hz", PF, positive_finite)],
    "RecordParameters": [("duration_s", "finite and not negative", not_negative_finite),
                         ("dt", PF, positive_finite)],
}


def not_an_instance(obj, class_name):
    if obj is None:
        return f"'None' is not an instance of '{class_name}'"
    return f"'{type(obj).__qualname__}' object is not an instance of '{class_name}'"


def either(sane, hostile):
    """Plausible values about two times in three, anything the type holds otherwise."""
    return st.one_of(sane, sane, hostile)


# ---------------------------------------------------------------------------------------------
# Argument passing: the documented TypeErrors of the shared parser


def parse_outcome(call, params, args, kwargs):
    """params: (name, keyword_only) in declared order. None when binding succeeds."""
    names = [n for n, _ in params]
    npos = sum(not ko for _, ko in params)
    if len(args) > npos:
        return Raises(TypeError, f"{call} takes {npos} positional arguments but {len(args)} "
                                 f"{'was' if len(args) == 1 else 'were'} given")
    bound = set(names[: len(args)])
    for key in kwargs:
        if key not in names:
            return Raises(TypeError, f"{call} got an unexpected keyword argument '{key}'")
        if key in bound:
            return Raises(TypeError, f"{call} got multiple values for argument '{key}'")
        bound.add(key)
    for keyword_only in (False, True):
        missing = [n for n, ko in params if ko == keyword_only and n not in bound]
        if missing:
            quoted = [f"'{n}'" for n in missing]
            listed = (quoted[0] if len(quoted) == 1 else " and ".join(quoted) if len(quoted) == 2
                      else ", ".join(quoted[:-1]) + ", and " + quoted[-1])
            return Raises(TypeError, f"{call} missing {len(missing)} required "
                                     f"{'keyword' if keyword_only else 'positional'} "
                                     f"{'argument' if len(missing) == 1 else 'arguments'}: {listed}")
    return None


@st.composite
def passing(draw, params, values):
    """Mostly the arguments as documented, sometimes passed wrongly: positionally, missing,
    twice, or with an unknown keyword. Returns (args, kwargs)."""
    names = [n for n, _ in params]
    if draw(st.integers(0, 5)) != 0:
        if all(not ko for _, ko in params) and draw(st.booleans()):
            return tuple(values[n] for n in names), {}
        order = draw(st.permutations(names))
        return (), {n: values[n] for n in order}
    npos = draw(st.integers(0, len(names) + 1))
    args = tuple(values.get(n, 0) for n in (names + ["extra"])[:npos])
    keep = [n for n in draw(st.permutations(names)) if draw(st.booleans())]
    kwargs = {n: values[n] for n in keep}
    for extra in draw(st.lists(st.sampled_from(["extra", "f_max_hz", names[0] + "_", "self"]),
                               max_size=2)):
        kwargs[extra] = 1
    return args, kwargs


# ---------------------------------------------------------------------------------------------
# Scalars: each strategy yields (object, expected failure or None)


class FloatRaises:
    def __float__(self):
        raise ValueError("no value")


class FloatWrong:
    def __float__(self):
        return "1.0"


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


TINY32 = float(np.float32(1e-45))  # the smallest subnormal f32
F32_EDGES = [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1e-45, -1e-45, 1.1754942e-38,
             3.4028235e38, 3.5e38, -1e300, 1e300, 1.0, -1.0, 0.1]


def good_numbers():
    return st.one_of(
        st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
        st.sampled_from(F32_EDGES),
        st.integers(-(2**1023), 2**1023),
        st.booleans(),
        st.sampled_from([np.float16(1.5), np.float32(np.nan), np.float64(-np.inf),
                         np.int8(-3), np.uint64(2**64 - 1), np.int64(-(2**63)), np.bool_(True),
                         np.longdouble(2.5), np.array(7.25), np.array(-1, np.int16),
                         Fraction(1, 3), Decimal("2.5"), Decimal("-Infinity"), Indexable(5)]),
    )


def number():
    """(object, failure) for an f32 or f64 parameter: any number, or something else."""
    bad = st.one_of(
        st.sampled_from([None, "25", b"1", [1.0], (1.0,), {}, object(), 1j,
                         np.array([1.0, 2.0]), np.zeros((2, 2), np.float32),
                         FloatWrong()]).map(lambda o: (o, TypeError)),
        st.integers(2**1024, 2**1100).map(lambda o: (o, OverflowError)),
        st.just((FloatRaises(), ValueError)),
    )
    return st.one_of(good_numbers().map(lambda o: (o, None)), bad)


def i32():
    """(object, failure) for an i32 parameter."""
    return st.one_of(
        st.integers(-(2**31), 2**31 - 1).map(lambda o: (o, None)),
        st.sampled_from([True, np.int32(-7), np.uint8(200), np.int64(2**31 - 1),
                         Indexable(-(2**31))]).map(lambda o: (o, None)),
        st.one_of(st.integers(2**31, 2**80), st.integers(-(2**80), -(2**31) - 1),
                  st.sampled_from([np.uint64(2**63), np.int64(-(2**31) - 1),
                                   Indexable(2**40)])).map(lambda o: (o, OverflowError)),
        st.sampled_from([1.0, np.float64(2.0), "1", None, [1], np.float32(1)]).map(
            lambda o: (o, TypeError)),
    )


class BrokenSequence:
    """A sequence whose items fail part-way, or whose length is absurd."""

    def __init__(self, items, fail_at=None, length=None):
        self.items, self.fail_at, self.length = items, fail_at, length

    def __len__(self):
        if self.length == "raise":
            raise RuntimeError("no length")
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, k):
        if k == self.fail_at:
            raise KeyError(k)
        return self.items[k]


def sequence_of(item_pairs, wrap):
    """(object, failure) for a list conversion whose items are (object, failure) pairs."""
    return st.tuples(st.lists(item_pairs, max_size=5), wrap).map(lambda p: p[1](p[0]))


def as_sequence(kind):
    def wrap(pairs):
        items = [o for o, _ in pairs]
        first = next((f for _, f in pairs if f is not None), None)
        if kind == "tuple":
            return tuple(items), first
        if kind == "broken" and items:
            k = len(items) // 2
            failure = next((f for _, f in pairs[:k] if f is not None), KeyError)
            return BrokenSequence(items, fail_at=k), failure
        if kind == "huge-length":
            return BrokenSequence(items, length=2**62), first
        if kind == "length-raises":
            return BrokenSequence(items, length="raise"), first
        return items, first

    return wrap


def i32_list():
    """(object, failure) for a list-of-i32 parameter (rayset)."""
    return st.one_of(
        sequence_of(i32(), st.sampled_from(
            [as_sequence(k) for k in ("list", "tuple", "broken", "huge-length", "length-raises")])),
        st.lists(st.integers(-(2**31), 2**31 - 1), max_size=4).map(
            lambda xs: (np.array(xs, np.int64), None)),
        st.just((np.array([1.5, 2.0]), TypeError)),
        st.just((np.zeros((2, 2), np.int32), TypeError)),
        st.just((b"\x01\x02", None)),
        st.sampled_from(["12", "", 3, 2.0, None, {1: 2}, {1, 2}, object()]).map(
            lambda o: (o, TypeError)),
    )


def number_failure(failure, name):
    return None if failure is None else Raises(failure, None, f"while processing '{name}'")


def is_sequence(obj):
    # What the interpreter's sequence check accepts: item access, and not a mapping.
    return hasattr(type(obj), "__getitem__") and not isinstance(obj, dict)


def items_of(obj):
    out = []
    for x in iter(obj):  # a plain loop asks for no length hint
        out.append(x)
    return out


def sequence_failure(obj, failure, name):
    if failure is None:
        return None
    if not is_sequence(obj):
        return Raises(TypeError, not_an_instance(obj, "Sequence"), f"while processing '{name}'")
    return Raises(failure, None, f"while processing '{name}'")


# ---------------------------------------------------------------------------------------------
# Arrays


class SubArray(np.ndarray):
    pass


F32_GRID_VALUES = st.one_of(st.floats(width=32, allow_nan=True, allow_infinity=True,
                                      allow_subnormal=True),
                            st.sampled_from([0.0, -0.0, 1e-45, 3.4028235e38, -1.0, 50.0]))


CONTIGUOUS_LAYOUTS = ("c", "f", "transposed", "readonly", "subclass")
LAYOUTS = CONTIGUOUS_LAYOUTS + ("strided", "misaligned", "reversed")


def layout(draw, x, kinds=LAYOUTS):
    """The same logical content in one of many memory layouts."""
    kind = draw(st.sampled_from(kinds))
    if kind == "c":
        return np.ascontiguousarray(x), kind
    if kind == "f":
        return np.asfortranarray(x), kind
    if kind == "strided":
        big = np.zeros(tuple(2 * n + 1 for n in x.shape), x.dtype)
        view = big[tuple(slice(1, None, 2) for _ in x.shape)]
        view[...] = x
        return view, kind
    if kind == "transposed":
        return np.ascontiguousarray(x.T).T, kind
    if kind == "misaligned":
        buf = np.zeros(x.nbytes + 1, np.uint8)
        view = buf[1:].view(x.dtype).reshape(x.shape)
        view[...] = x
        return view, kind
    if kind == "readonly":
        y = x.copy()
        y.flags.writeable = False
        return y, kind
    if kind == "subclass":
        return x.copy().view(SubArray), kind
    # Reversed along every axis: negative strides.
    big = np.ascontiguousarray(x[tuple(slice(None, None, -1) for _ in x.shape)])
    return big[tuple(slice(None, None, -1) for _ in x.shape)], kind


@st.composite
def typed_array(draw, dtype, ndim, values, shape=None, layouts=LAYOUTS):
    """An array of the wanted dtype and dimensions in one of `layouts`."""
    if shape is None:
        shape = draw(hnp.array_shapes(min_dims=ndim, max_dims=ndim, min_side=0, max_side=4))
    x = draw(hnp.arrays(dtype, shape, elements=values))
    arr, kind = layout(draw, x, layouts)
    note(f"layout {kind}, shape {arr.shape}, strides {arr.strides}")
    return arr


@st.composite
def wrong_array(draw, dtype, ndim):
    """Anything but an ndarray of exactly `dtype` (native order) and `ndim` dimensions."""
    choice = draw(st.integers(0, 3))
    if choice == 0:
        other = draw(hnp.scalar_dtypes() | hnp.byte_string_dtypes() | hnp.unicode_string_dtypes()
                     | st.sampled_from([np.dtype(dtype).newbyteorder(), np.dtype("O")]))
        d = draw(st.integers(0, 3))
        x = draw(hnp.arrays(other, hnp.array_shapes(min_dims=d, max_dims=d, min_side=0,
                                                    max_side=3)))
        # Structured and raw dtypes of the same size, which hold the same bytes.
        x = draw(st.sampled_from([x, np.zeros((2,) * ndim, [("a", dtype)]),
                                  np.zeros((2,) * ndim, f"V{np.dtype(dtype).itemsize}")]))
    elif choice == 1:
        d = draw(st.sampled_from([k for k in range(4) if k != ndim]))
        x = draw(hnp.arrays(dtype, hnp.array_shapes(min_dims=d, max_dims=d, min_side=0,
                                                    max_side=3)))
    elif choice == 2:  # the right kind in the other byte order
        x = draw(hnp.arrays(np.dtype(dtype).newbyteorder(), hnp.array_shapes(
            min_dims=ndim, max_dims=ndim, min_side=0, max_side=3)))
    else:
        x = draw(st.sampled_from([None, [1.0, 2.0], [[1.0]], 1.0, "abc", (), memoryview(b"1234"),
                                  np.float32(1.0)]))
    if isinstance(x, np.ndarray):
        assume(not (x.ndim == ndim and x.dtype == np.dtype(dtype)))
    return x


def array_failure(obj, dtype, ndim, name):
    if isinstance(obj, np.ndarray) and obj.ndim == ndim and obj.dtype == np.dtype(dtype):
        return None
    return Raises(TypeError, not_an_instance(obj, "ndarray"), f"while processing '{name}'")


def same_bytes(a, b):
    return (a.dtype == b.dtype and a.shape == b.shape
            and np.ascontiguousarray(a).tobytes() == np.ascontiguousarray(b).tobytes())


def contiguous(arr):
    return arr.size == 0 or ((arr.flags.c_contiguous or arr.flags.f_contiguous)
                             and arr.flags.aligned)


NOT_CONTIGUOUS = Raises(TypeError, "The given array is not contiguous or is misaligned.")


def target(data, names):
    """The one parameter an example attacks with wrong types and layouts (None: none); the
    others get values of the right kind, so most examples reach the later checks."""
    return data.draw(st.one_of(st.none(), st.sampled_from(names)), label="attacked")


def scalar_for(data, name, attacked):
    strategy = number() if name == attacked else good_numbers().map(lambda o: (o, None))
    obj, failure = data.draw(strategy, label=name)
    return obj, number_failure(failure, name)


def array_for(data, name, dtype, ndim, values, shape, attacked, layouts):
    if name == attacked and data.draw(st.booleans()):
        arr = data.draw(wrong_array(dtype, ndim), label=name)
    else:
        arr = data.draw(typed_array(dtype, ndim, values, shape=shape,
                                    layouts=LAYOUTS if name == attacked else layouts), label=name)
    return arr, array_failure(arr, dtype, ndim, name)


# ---------------------------------------------------------------------------------------------
# The five configuration classes


SOURCE_PARAMS = [(n, True) for n in (
    "corner_frequency_constant", "corner_frequency_alpha", "rupture_velocity_fraction",
    "rupture_velocity_shallow", "rupture_velocity_deep", "rupture_velocity_sigma")]
PATH_PARAMS = [("rayset", True), ("path_duration_model", True)]
SITE_PARAMS = [("fmax_hz", True)]
RECORD_PARAMS = [("duration_s", True), ("dt", True)]
CONFIG_PARAMS = [("source", True), ("path", True), ("site", True), ("record", True)]


def run_call(cls, params, values, failures, data, body=lambda: None):
    """Calls cls with `values` passed by `passing`; the expected outcome is the parser's error,
    else the first failing conversion in declared order, else `body()`."""
    args, kwargs = data.draw(passing(params, values), label="passing")
    expected = parse_outcome(f"{cls.__name__}.__new__()", params, args, kwargs)
    if expected is None:
        expected = next((failures[n] for n, _ in params if failures[n] is not None), None)
    if expected is None:
        expected = body()
    result, exc = outcome_of(lambda: cls(*args, **kwargs))
    if expected is None:
        assert exc is None, f"{type(exc).__name__}: {exc}"
        assert type(result) is cls
    else:
        check_raised(exc, expected)
    return result


@settings(PROFILE)
@given(st.data())
def test_number_parameters(data):
    for cls, params in ((v.SourceParameters, SOURCE_PARAMS), (v.SiteParameters, SITE_PARAMS),
                        (v.RecordParameters, RECORD_PARAMS)):
        attacked = target(data, [n for n, _ in params])
        drawn = {n: scalar_for(data, n, attacked) for n, _ in params}
        values = {n: o for n, (o, _) in drawn.items()}
        rules = SCALAR_RULES[cls.__name__]
        run_call(cls, params, values, {n: f for n, (_, f) in drawn.items()}, data,
                 lambda rules=rules, values=values: first_broken(
                     rules, {n: as_f32(o) for n, o in values.items()}))


@settings(PROFILE)
@given(st.data())
def test_path_parameters(data):
    attacked = target(data, ["rayset", "path_duration_model"])
    codes, codes_failure = data.draw(
        i32_list() if attacked == "rayset" else st.lists(st.integers(-(2**31), 2**31 - 1),
                                                         max_size=4).map(lambda x: (x, None)),
        label="rayset")
    code, code_failure = data.draw(
        i32() if attacked == "path_duration_model" else st.one_of(
            st.sampled_from([-(2**31), -1, 0, 1, 2, 11, 12]), st.integers(-20, 20)).map(
            lambda x: (x, None)), label="path_duration_model")

    def body():
        c = int(code)
        if not (c <= 0 or c in (1, 2, 11, 12)):
            return Raises(ValueError, f"path_duration_model {c} is not one of 0, 1, 2, 11, 12")
        rays = [int(x) for x in items_of(codes)]
        if not rays:
            return Raises(ValueError, "rayset must hold at least one ray code; got an empty "
                                      "sequence")
        for k, r in enumerate(rays):
            if not 0 <= r <= 2002:
                return Raises(ValueError, RAY_CODE_MESSAGE.format(r, k))
        return None

    run_call(v.PathParameters, PATH_PARAMS, {"rayset": codes, "path_duration_model": code},
             {"rayset": sequence_failure(codes, codes_failure, "rayset"),
              "path_duration_model": number_failure(code_failure, "path_duration_model")},
             data, body)


RAY_CODE_MESSAGE = ("rayset codes must be between 0 and 2002 (0 a straight ray, odd upgoing, even "
                    "reflected at the Moho, each further 2 one more surface-Moho round trip); got "
                    "{} at position {}")

PARTS = {
    "source": v.SourceParameters(corner_frequency_constant=1.68, corner_frequency_alpha=1.0,
                                 rupture_velocity_fraction=0.8, rupture_velocity_shallow=0.6,
                                 rupture_velocity_deep=1.2, rupture_velocity_sigma=0.1),
    "path": v.PathParameters(rayset=[1, 2], path_duration_model=0),
    "site": v.SiteParameters(fmax_hz=25.0),
    "record": v.RecordParameters(duration_s=1.0, dt=0.01),
}
CLASS_OF = {"source": "SourceParameters", "path": "PathParameters", "site": "SiteParameters",
            "record": "RecordParameters"}


@settings(PROFILE)
@given(st.data())
def test_hf_config(data):
    attacked = target(data, [n for n, _ in CONFIG_PARAMS])
    values, failures = {}, {}
    for name, _ in CONFIG_PARAMS:
        obj = data.draw(st.sampled_from([*PARTS.values(), None, 1.0, "source", object()]),
                        label=name) if name == attacked else PARTS[name]
        values[name] = obj
        ok = type(obj).__qualname__ == CLASS_OF[name]
        failures[name] = None if ok else Raises(TypeError, not_an_instance(obj, CLASS_OF[name]),
                                                f"while processing '{name}'")
    run_call(v.HfConfig, CONFIG_PARAMS, values, failures, data)


# ---------------------------------------------------------------------------------------------
# FaultSegment and SlipModel

SEGMENT_SCALARS = ["longitude_deg", "latitude_deg", "strike_deg", "dip_deg", "rake_deg",
                   "top_depth_km", "subfault_length_km", "subfault_width_km",
                   "hypocentre_along_strike_km", "hypocentre_down_dip_km"]
GRIDS = ["slip", "rise_time_s", "rupture_time_s", "stress_drop_bars"]
SEGMENT_PARAMS = [(n, True) for n in SEGMENT_SCALARS + GRIDS]


SEGMENT_RULES = [
    ("longitude_deg", "finite", np.isfinite),
    ("latitude_deg", "finite and within [-89, 89] (the fault plane is laid out on a local grid "
                     "that cannot reach over a pole)", lambda x: bool(-89 <= x <= 89)),
    ("strike_deg", "finite", np.isfinite),
    ("dip_deg", "above 0 and at most 90", lambda x: bool(0 < x <= 90)),
    ("rake_deg", "finite", np.isfinite),
    ("top_depth_km", "finite and not negative (the top edge cannot lie above the ground)",
     not_negative_finite),
    ("subfault_length_km", PF, positive_finite),
    ("subfault_width_km", PF, positive_finite),
    ("hypocentre_along_strike_km", "finite", np.isfinite),
    ("hypocentre_down_dip_km", "finite", np.isfinite),
]


def first_cell(grid, ok):
    """The first value of a grid failing `ok` in row-major order, with its "[row, column]"."""
    for (r, c), x in np.ndenumerate(grid):
        if not ok(x):
            return f"{fmt32(x)} at [{r}, {c}]"
    return None


def segment_body(grids, scalars):
    """The documented checks after conversion, in order: shape, stress drop, finiteness (of slip
    and the two times), empty grid, then the geometry in declared order."""
    shapes = [g.shape for g in grids.values()]
    if any(s != shapes[0] for s in shapes[1:]):
        text = ", ".join(f"{n} ({s[0]}, {s[1]})" for n, s in zip(GRIDS[:3], shapes[:3]))
        return Raises(ValueError, f"{text} and stress_drop_bars ({shapes[3][0]}, "
                                  f"{shapes[3][1]}) must have the same shape -- they describe "
                                  "the same subfaults")
    bad = first_cell(grids["stress_drop_bars"], positive_finite)
    if bad is not None:
        return Raises(ValueError, f"stress_drop_bars must be positive and finite everywhere; "
                                  f"got {bad}")
    for name in GRIDS[:3]:
        bad = first_cell(grids[name], np.isfinite)
        if bad is not None:
            return Raises(ValueError, f"{name} must be finite everywhere; got {bad}")
    if shapes[0][0] == 0 or shapes[0][1] == 0:
        return Raises(ValueError, "a segment needs at least one subfault; got an empty grid")
    return first_broken(SEGMENT_RULES, {n: as_f32(o) for n, o in scalars.items()})


@st.composite
def grid_set(draw):
    """Four grids, mostly of one shape with plausible values, sometimes hostile throughout."""
    shape = draw(either(hnp.array_shapes(min_dims=2, max_dims=2, min_side=1, max_side=3),
                        hnp.array_shapes(min_dims=2, max_dims=2, min_side=0, max_side=3)))
    plausible = draw(st.integers(0, 3)) != 0
    out = {}
    for name in GRIDS:
        own = shape if draw(st.integers(0, 19)) else draw(
            hnp.array_shapes(min_dims=2, max_dims=2, min_side=0, max_side=3))
        if plausible:
            lo = TINY32 if name == "stress_drop_bars" else -10.0
            values = st.floats(lo, 200.0, width=32)
        else:
            values = F32_GRID_VALUES
        out[name] = draw(typed_array(np.float32, 2, values, shape=own))
    return out


@settings(PROFILE)
@given(st.data())
def test_fault_segment(data):
    attacked = target(data, SEGMENT_SCALARS + GRIDS)
    values, failures = {}, {}
    for name in SEGMENT_SCALARS:
        values[name], failures[name] = scalar_for(data, name, attacked)
    grids = data.draw(grid_set(), label="grids")  # any strides are accepted
    for name in GRIDS:
        if name == attacked and data.draw(st.booleans()):
            grids[name] = data.draw(wrong_array(np.float32, 2), label=name)
        values[name] = grids[name]
        failures[name] = array_failure(grids[name], np.float32, 2, name)
    before = {n: np.array(g, copy=True) for n, g in grids.items() if isinstance(g, np.ndarray)}
    run_call(v.FaultSegment, SEGMENT_PARAMS, values, failures, data,
             lambda: segment_body({n: np.asarray(grids[n]) for n in GRIDS},
                                  {n: values[n] for n in SEGMENT_SCALARS}))
    for n, g in before.items():  # the grids are only read
        assert same_bytes(grids[n], g)


SEGMENTS = [fault_segment((1, 1)), fault_segment((2, 3)), fault_segment((3, 1), length_km=2.5)]


@settings(PROFILE)
@given(st.data())
def test_slip_model(data):
    good = st.sampled_from(SEGMENTS).map(lambda s: (s, None))
    item = st.one_of(good, good, good, st.sampled_from(
        [3, None, "seg", v.SlipModel([SEGMENTS[0]]), PARTS["site"]]).map(lambda o: (o, TypeError)))
    segments, failure = data.draw(st.one_of(
        st.lists(good, min_size=1, max_size=4).map(lambda p: ([s for s, _ in p], None)),
        sequence_of(item, st.sampled_from([as_sequence(k) for k in (
            "list", "tuple", "broken", "huge-length", "length-raises")])),
        st.sampled_from(["ab", 3, None, {SEGMENTS[0]}, iter(SEGMENTS)]).map(
            lambda o: (o, TypeError))), label="segments")
    expected_failure = sequence_failure(segments, failure, "segments")
    if failure is TypeError and is_sequence(segments) and not isinstance(segments, str):
        bad = next(o for o in iter(segments) if not isinstance(o, v.FaultSegment))
        expected_failure = Raises(TypeError, not_an_instance(bad, "FaultSegment"),
                                  "while processing 'segments'")
    items = [] if failure is not None else items_of(segments)

    def body():
        if not items:
            return Raises(ValueError, "a slip model needs at least one segment")
        return None

    model = run_call(v.SlipModel, [("segments", False)], {"segments": segments},
                     {"segments": expected_failure}, data, body)
    if model is not None:
        sizes = {id(SEGMENTS[0]): 1, id(SEGMENTS[1]): 6, id(SEGMENTS[2]): 3}
        assert model.subfault_count == sum(sizes[id(s)] for s in items)


# ---------------------------------------------------------------------------------------------
# VelocityModel1D

LAYER_ARRAYS = [("thickness_km", np.float32), ("vp_km_s", np.float64), ("vsh_km_s", np.float64),
                ("density_g_cm3", np.float64), ("quality_factor_p", np.float32),
                ("quality_factor_s", np.float32)]
VELOCITY_PARAMS = [(n, True) for n, _ in LAYER_ARRAYS] + [("vs_moho_km_s", True)]


def layer_values(dtype):
    return st.one_of(st.floats(-10.0, 10.0, width=32 if dtype == np.float32 else 64),
                     st.floats(width=32 if dtype == np.float32 else 64))


def velocity_value_checks(values, vs_moho):
    """The checks after the Moho cut, in order: vs_moho, every layer's values array by array,
    a layer at the Moho velocity, and some thickness above the half-space."""
    if not positive_finite(vs_moho):
        return Raises(ValueError, f"vs_moho_km_s must be positive and finite; got {fmt64(vs_moho)}")
    for name, dtype in LAYER_ARRAYS:
        thickness = name == "thickness_km"
        fmt = fmt32 if dtype == np.float32 else fmt64
        for i, x in enumerate(values[name]):
            if not (not_negative_finite(x) if thickness else positive_finite(x)):
                must_be = "finite and not negative" if thickness else PF
                return Raises(ValueError, f"{name} must be {must_be} in every layer; got "
                                          f"{fmt(x)} in layer {i}")
    if not values["vp_km_s"][0] > 0.01:
        return Raises(ValueError, "vp_km_s must be above 0.01 km/s in the first layer, or it is "
                                  f"taken for the air above the ground; got "
                                  f"{fmt64(values['vp_km_s'][0])}")
    vsh = values["vsh_km_s"]
    cut = next((k for k in range(1, len(vsh)) if vsh[k] >= vs_moho), None)
    if cut is None:
        return Raises(ValueError, f"vsh_km_s must reach vs_moho_km_s = {fmt64(vs_moho)} km/s in "
                                  "a layer below the first, the half-space below the Moho; got at "
                                  f"most {fmt64(max(vsh))} km/s: add the half-space as a last "
                                  f"layer with vsh_km_s of at least {fmt64(vs_moho)}")
    above = np.float32(0)
    with np.errstate(over="ignore"):
        for x in values["thickness_km"][:cut]:
            above = np.float32(above + x)  # the depths accumulate in f32
    if not (above > np.float32(0.001) and np.isfinite(above)):
        return Raises(ValueError, "thickness_km must add up to more than 0.001 km above the "
                                  f"half-space (layer {cut}), so that a layer lies between the "
                                  f"surface and the half-space; got {fmt32(above)} km")
    return None


@settings(PROFILE)
@given(st.data())
def test_velocity_model(data):
    attacked = target(data, [n for n, _ in VELOCITY_PARAMS])
    n = data.draw(st.integers(0, 5), label="layers")
    values, failures = {}, {}
    for name, dtype in LAYER_ARRAYS:
        length = n if data.draw(st.integers(0, 19)) else data.draw(st.integers(0, 5))
        values[name], failures[name] = array_for(data, name, dtype, 1, layer_values(dtype),
                                                 (length,), attacked, CONTIGUOUS_LAYOUTS)
    if attacked == "vs_moho_km_s":
        obj, failure = data.draw(number(), label="vs_moho_km_s")
    else:
        obj, failure = data.draw(st.floats(0.0, 8.0), label="vs_moho_km_s"), None
    values["vs_moho_km_s"] = obj
    failures["vs_moho_km_s"] = number_failure(failure, "vs_moho_km_s")

    def body():
        arrays = [values[name] for name, _ in LAYER_ARRAYS]
        for a in arrays:
            if not contiguous(a):
                return NOT_CONTIGUOUS
        lengths = [len(a) for a in arrays]
        if any(length != lengths[0] for length in lengths):
            return Raises(ValueError, "every layer property must have one entry per layer. Got "
                                      f"lengths [{', '.join(map(str, lengths))}] for (thickness_km,"
                                      " vp_km_s, vsh_km_s, density_g_cm3, quality_factor_p, "
                                      "quality_factor_s)")
        if lengths[0] == 0:
            return Raises(ValueError, "velocity model has no layers")
        vs_moho = float(obj)
        if values["vsh_km_s"][0] >= vs_moho:
            return Raises(ValueError, f"the first layer already reaches vs_moho = "
                                      f"{fmt64(vs_moho)} km/s, so there is no model above the "
                                      "Moho to simulate")
        return velocity_value_checks(values, vs_moho)

    model = run_call(v.VelocityModel1D, VELOCITY_PARAMS, values, failures, data, body)
    if model is not None:
        vsh = values["vsh_km_s"]
        cut = next(k for k in range(1, len(vsh)) if vsh[k] >= float(obj))
        assert model.layer_count == cut + 1


# ---------------------------------------------------------------------------------------------
# Simulator and run_stations

RUN_ARRAYS = [("latitude_deg", np.float32), ("longitude_deg", np.float32),
              ("station_seed", np.uint64), ("kappa_s", np.float32),
              ("q_frequency_exponent", np.float32)]
RUN_PARAMS = [(n, True) for n, _ in RUN_ARRAYS]
U64_MAX = 2**64 - 1


def record_samples(duration_s, dt_s):
    """duration / dt in f32, truncated, saturated into u64 (negative or NaN: 0)."""
    with np.errstate(all="ignore"):
        q = np.float32(duration_s) / np.float32(dt_s)
    if not q >= 0:
        return 0
    if q >= np.float32(2.0**64):
        return U64_MAX
    return int(q)


def output_outcome(n_station, n_time):
    """The size check and the allocation of the output block."""
    count = 3 * (n_station or 1) * (n_time or 1)
    if count > (2**63 - 1) // 4:
        return Internal("does not fit a signed 64-bit size")
    if 3 * n_station * n_time * 4 > 2**40:  # no machine here has a terabyte
        return Raises(MemoryError)
    return None


STATION_RULES = [
    ("latitude_deg", "finite and within [-90, 90]", lambda x: bool(-90 <= x <= 90)),
    ("longitude_deg", "finite", np.isfinite),
    ("kappa_s", "finite (0 or less selects the fmax filter)", np.isfinite),
    ("q_frequency_exponent", "finite", np.isfinite),
]


def station_refusal(arrays):
    """The first station value breaking its rule, array by array, as run_stations reports it."""
    for name, must_be, ok in STATION_RULES:
        for i, x in enumerate(arrays[name]):
            if not ok(x):
                return Raises(ValueError, f"{name} must be {must_be}; got {fmt32(x)} at station "
                                          f"{i}")
    return None


def check_record(out, n_station, n_time):
    assert type(out) is np.ndarray and out.dtype == np.float32
    assert out.shape == (3, n_station, n_time)
    assert out.flags.c_contiguous and out.flags.writeable and out.flags.aligned
    if out.size:  # an empty array's strides carry no meaning
        assert out.strides == (n_station * n_time * 4, n_time * 4, 4)


def station_arrays(n, sane):
    """Five station arrays of n entries: plausible values, or anything the dtype holds."""
    if sane:
        f32 = {"latitude_deg": st.floats(33.5, 34.5, width=32),
               "longitude_deg": st.floats(-118.5, -117.5, width=32),
               "kappa_s": st.floats(0.0, 0.125, width=32),
               "q_frequency_exponent": st.floats(0.0, 1.0, width=32)}
    else:
        f32 = {name: F32_GRID_VALUES for name, dtype in RUN_ARRAYS if dtype == np.float32}
    return {name: (st.integers(0, U64_MAX) if dtype == np.uint64 else f32[name])
            for name, dtype in RUN_ARRAYS}


SANE_SIM = v.Simulator(
    v.HfConfig(source=PARTS["source"], path=v.PathParameters(rayset=[0, 1, 2],
                                                             path_duration_model=11),
               site=v.SiteParameters(fmax_hz=20.0),
               record=v.RecordParameters(duration_s=2.0, dt=0.01)),
    v.SlipModel([fault_segment((1, 2))]), velocity_model())


@settings(PROFILE)
@given(st.data())
def test_run_stations_inputs(data):
    """Hostile station inputs on a sound simulator."""
    attacked = target(data, [n for n, _ in RUN_ARRAYS])
    n = data.draw(st.integers(0, 3), label="stations")
    sane = data.draw(st.booleans(), label="sane values")
    elements = station_arrays(n, sane)
    values, failures = {}, {}
    for name, dtype in RUN_ARRAYS:
        length = n if data.draw(st.integers(0, 19)) else data.draw(st.integers(0, 4))
        values[name], failures[name] = array_for(data, name, dtype, 1, elements[name], (length,),
                                                 attacked, CONTIGUOUS_LAYOUTS)
    before = {n_: np.array(a, copy=True) for n_, a in values.items() if isinstance(a, np.ndarray)}
    args, kwargs = data.draw(passing(RUN_PARAMS, values), label="passing")
    expected = parse_outcome("Simulator.run_stations()", RUN_PARAMS, args, kwargs)
    if expected is None:
        expected = next((failures[n_] for n_, _ in RUN_PARAMS if failures[n_] is not None), None)
    if expected is None:
        arrays = [values[n_] for n_, _ in RUN_ARRAYS]
        lengths = [len(a) for a in arrays]
        if not all(contiguous(a) for a in arrays):
            expected = NOT_CONTIGUOUS
        elif any(length != lengths[0] for length in lengths):
            expected = Raises(ValueError, "every station property must have one entry per "
                                          f"station. Got lengths [{', '.join(map(str, lengths))}]"
                                          " for (latitude_deg, longitude_deg, station_seed, "
                                          "kappa_s, q_frequency_exponent)")
        else:
            expected = station_refusal(values)
    out, exc = outcome_of(lambda: SANE_SIM.run_stations(*args, **kwargs))
    if expected is not None:
        check_raised(exc, expected)
    elif sane:
        assert exc is None, f"{type(exc).__name__}: {exc}"
        check_record(out, lengths[0], 200)
        assert np.all(np.isfinite(out))
    else:
        # Finite station values anywhere the rules allow: a record of the documented shape.
        assert exc is None, f"{type(exc).__name__}: {exc}"
        check_record(out, lengths[0], 200)
    for name, a in before.items():  # the inputs are only read
        assert same_bytes(values[name], a)


def f32_range(lo, hi):
    return st.floats(float(np.float32(lo)), float(np.float32(hi)), width=32)


# Record lengths: short ones that run, and extreme pairs the constructor still accepts (huge
# durations, subnormal steps) whose length is far from anything a station could be run with.
POSITIVE_F32 = st.floats(TINY32, 3.4028234663852886e38, width=32, allow_subnormal=True)
NOT_NEGATIVE_F32 = st.floats(0.0, 3.4028234663852886e38, width=32, allow_subnormal=True)
RECORDS = st.one_of(
    st.tuples(f32_range(0.0, 2.0), st.sampled_from([0.005, 0.01, 0.02, 0.05])),
    st.tuples(NOT_NEGATIVE_F32, POSITIVE_F32),
    st.tuples(st.sampled_from([2.0**40, 2.0**58, 3.0e38, 1e-3, 0.0]),
              st.sampled_from([1.0, 1e-7, 1e-30, 1e-45])),
)
SANE_SOURCE = {"corner_frequency_constant": f32_range(1.0, 3.0),
               "corner_frequency_alpha": f32_range(0.0, 2.0),
               "rupture_velocity_fraction": f32_range(0.5, 1.0),
               "rupture_velocity_shallow": f32_range(0.3, 1.0),
               "rupture_velocity_deep": f32_range(1.0, 1.5),
               "rupture_velocity_sigma": f32_range(0.0, 0.3)}
FINITE_F32 = st.floats(-(2.0**100), 2.0**100, width=32)
ANY_FINITE_F32 = st.floats(width=32, allow_nan=False, allow_infinity=False)
# The extremes each source value's rule still accepts.
EXTREME_SOURCE = {"corner_frequency_constant": POSITIVE_F32,
                  "corner_frequency_alpha": NOT_NEGATIVE_F32,
                  "rupture_velocity_fraction": POSITIVE_F32,
                  "rupture_velocity_shallow": POSITIVE_F32,
                  "rupture_velocity_deep": POSITIVE_F32,
                  "rupture_velocity_sigma": ANY_FINITE_F32}
SANE_GEOMETRY = {"longitude_deg": f32_range(-118.1, -117.9), "latitude_deg": f32_range(33.9, 34.1),
                 "strike_deg": f32_range(0.0, 360.0), "dip_deg": f32_range(10.0, 90.0),
                 "rake_deg": f32_range(-180.0, 180.0), "top_depth_km": f32_range(0.0, 10.0),
                 "hypocentre_along_strike_km": f32_range(-4.0, 4.0),
                 "hypocentre_down_dip_km": f32_range(0.0, 4.0)}
EXTREME_GEOMETRY = {"longitude_deg": ANY_FINITE_F32, "latitude_deg": f32_range(-89.0, 89.0),
                    "strike_deg": ANY_FINITE_F32, "dip_deg": st.floats(TINY32, 90.0, width=32),
                    "rake_deg": ANY_FINITE_F32, "top_depth_km": NOT_NEGATIVE_F32,
                    "hypocentre_along_strike_km": ANY_FINITE_F32,
                    "hypocentre_down_dip_km": ANY_FINITE_F32}
SANE_GRIDS = {"slip": f32_range(1.0, 300.0), "rise_time_s": f32_range(0.5, 3.0),
              "rupture_time_s": f32_range(0.0, 3.0), "stress_drop_bars": f32_range(10.0, 100.0)}
HOSTILE_GRIDS = {"slip": FINITE_F32, "rise_time_s": FINITE_F32, "rupture_time_s": FINITE_F32,
                 "stress_drop_bars": st.floats(TINY32, 3.4028234663852886e38, width=32,
                                               allow_subnormal=True)}
# Every code the tracer follows: 0 to 2002 (1000 surface-Moho round trips).
RAYSETS = either(st.lists(st.integers(0, 4), min_size=1, max_size=3),
                 st.lists(st.integers(0, 2002), min_size=1, max_size=3))


@st.composite
def hostile_segment(draw, length_km):
    shape = draw(hnp.array_shapes(min_dims=2, max_dims=2, min_side=1, max_side=2))
    geometry = {name: draw(either(SANE_GEOMETRY[name], EXTREME_GEOMETRY[name]))
                for name in SANE_GEOMETRY}
    geometry["subfault_length_km"] = length_km
    geometry["subfault_width_km"] = length_km
    grids = {name: draw(hnp.arrays(np.float32, shape, elements=either(SANE_GRIDS[name],
                                                                     HOSTILE_GRIDS[name])))
             for name in GRIDS}
    note(f"segment {geometry} {grids}")
    return v.FaultSegment(**geometry, **grids)


@st.composite
def hostile_velocity(draw):
    n = draw(st.integers(2, 5))
    if draw(st.integers(0, 2)):
        vs = np.sort(draw(hnp.arrays(np.float64, n, elements=st.floats(0.5, 4.4))))
        vs[-1] = draw(st.floats(4.5, 5.0))
        kw = dict(thickness_km=draw(hnp.arrays(np.float32, n, elements=f32_range(0.5, 15.0))),
                  vp_km_s=vs * 1.75, vsh_km_s=vs,
                  density_g_cm3=draw(hnp.arrays(np.float64, n, elements=st.floats(1.8, 3.3))),
                  quality_factor_p=draw(hnp.arrays(np.float32, n, elements=f32_range(50, 1000))),
                  quality_factor_s=draw(hnp.arrays(np.float32, n, elements=f32_range(25, 500))))
        return v.VelocityModel1D(**kw, vs_moho_km_s=4.5)

    # Extremes the constructor accepts: any positive, finite property, zero thicknesses, a
    # half-space at the Moho velocity last.
    def col(dtype, positive=True):
        w = 32 if dtype == np.float32 else 64
        lo = (float(np.finfo(dtype).smallest_subnormal) if positive else 0.0)
        return draw(hnp.arrays(dtype, n, elements=st.one_of(
            st.floats(float(np.array(0.01, dtype)), 10.0, width=w),
            st.floats(lo, float(np.finfo(dtype).max), width=w, allow_subnormal=True))))

    kw = {name: col(dtype, positive=name != "thickness_km") for name, dtype in LAYER_ARRAYS}
    vs_moho = draw(st.one_of(st.just(4.5), st.floats(0.01, 1e9)))
    kw["vsh_km_s"] = np.minimum(kw["vsh_km_s"], np.nextafter(vs_moho, 0))
    kw["vsh_km_s"][-1] = vs_moho * draw(st.sampled_from([1.0, 1.5]))
    values = dict(kw)
    assume(velocity_value_checks(values, vs_moho) is None)
    note(f"velocity {kw}, vs_moho_km_s {vs_moho}")
    return v.VelocityModel1D(**kw, vs_moho_km_s=vs_moho)


COUNT_GUARDS = ("integer overflow adding start samples", "overflows the 64-bit size type",
                "arithmetic overflow in",
                # a subfault within 0.1 m of the surface, in the air layer, whose slip of
                # kilometres or more lets it carry moment there
                "build_ray_path needs at least one ray segment")


@settings(PROFILE, max_examples=max(PROFILE.max_examples // 2, 1))
@given(st.data())
def test_simulator_and_runs_from_hostile_models(data):
    """Configurations and models at the extremes their constructors accept: the simulator is
    made or refused with a documented ValueError, and each batch returns the documented shape
    or, for an output too large to count or to allocate, raises the documented exception.
    No accepted input reaches an internal check other than the count guards."""
    duration_s, dt = data.draw(RECORDS, label="record")
    source = {n: data.draw(either(SANE_SOURCE[n], EXTREME_SOURCE[n]), label=n)
              for n, _ in SOURCE_PARAMS}
    config = v.HfConfig(
        source=v.SourceParameters(**source),
        path=v.PathParameters(rayset=data.draw(RAYSETS, label="rayset"),
                              path_duration_model=data.draw(st.sampled_from([-5, 0, 1, 2, 11, 12]),
                                                            label="deck")),
        site=v.SiteParameters(fmax_hz=data.draw(either(f32_range(5.0, 30.0), POSITIVE_F32),
                                                label="fmax_hz")),
        record=v.RecordParameters(duration_s=duration_s, dt=dt))
    lengths = data.draw(either(st.lists(st.just(2.0), min_size=1, max_size=2),
                               st.lists(st.sampled_from([2.0, 2.5, 1e-30, 1e6]),
                                        min_size=1, max_size=2)), label="subfault sizes")
    segments = [data.draw(hostile_segment(x), label="segment") for x in lengths]
    velocity = data.draw(hostile_velocity(), label="velocity")

    def expected_refusal():
        first = np.float32(lengths[0])
        for k, x in enumerate(lengths[1:], start=1):
            if not np.float32(x) == first:
                return (f"segment {k} has subfault_length_km = {fmt32(x)} km, but segment 0 has "
                        f"{fmt32(first)} km; every segment must be diced the same way because the "
                        "subfault size is one quantity for the whole run")
        return None

    sim, exc = outcome_of(lambda: v.Simulator(config, v.SlipModel(segments), velocity))
    refusal = expected_refusal()
    if refusal is not None:
        check_raised(exc, Raises(ValueError, refusal))
        return
    if exc is not None:  # the only other refusal: no subfault carries moment
        check_raised(exc, Raises(ValueError, "the slip model carries no moment: no subfault has "
                                             "a raw moment weight above 0.001"))
        return

    n_time = record_samples(duration_s, dt)
    # A station is run only when its record is short; longer ones are tried with no stations
    # (nothing runs) or fail before any station runs.
    runnable = n_time <= 400 or output_outcome(1, n_time) is not None
    n = data.draw(st.integers(0, 2 if runnable else 0), label="stations")
    sane = data.draw(st.booleans(), label="sane stations")
    kw = {name: data.draw(hnp.arrays(dtype, n, elements=s), label=name)
          for (name, dtype), s in zip(RUN_ARRAYS, station_arrays(n, sane).values())}
    out, exc = outcome_of(lambda: sim.run_stations(**kw))
    expected = station_refusal(kw) or output_outcome(n, n_time)
    if expected is not None:
        check_raised(exc, expected)
    elif exc is not None:
        # Only magnitudes far beyond any physical model (rupture times of 2**100 s, a crust a
        # metre thick traced with surface multiples, slips of 2**100 cm in the air layer) may
        # still end a station run, and then only in these checks.
        check_raised(exc, Internal())
        assert any(guard in exc.args[0] for guard in COUNT_GUARDS), exc.args[0]
        record(f"count guard: {exc.args[0][:40]}")
    else:
        check_record(out, n, n_time)


# ---------------------------------------------------------------------------------------------
# Fixed cases the properties above rely on


def test_enormous_record_lengths():
    seg, vel = v.SlipModel([fault_segment((1, 1))]), velocity_model()

    def sim(duration_s, dt):
        return v.Simulator(v.HfConfig(source=PARTS["source"], path=PARTS["path"],
                                      site=PARTS["site"],
                                      record=v.RecordParameters(duration_s=duration_s, dt=dt)),
                           seg, vel)

    empty = {name: np.zeros(0, dtype) for name, dtype in RUN_ARRAYS}
    one = {name: np.ones(1, dtype) for name, dtype in RUN_ARRAYS}
    # Largest count (3e38 s at 1e-30 s saturates it): refused before anything runs, with or
    # without stations.
    for kw in (empty, one):
        _, exc = outcome_of(lambda: sim(3e38, 1e-30).run_stations(**kw))
        check_raised(exc, Internal("an output of 3 x"))
    # 2**40 samples: no stations gives an empty array; one station cannot be allocated.
    big = sim(2.0**40, 1.0)
    out, exc = outcome_of(lambda: big.run_stations(**empty))
    assert exc is None and out.shape == (3, 0, 2**40)
    _, exc = outcome_of(lambda: big.run_stations(**one))
    check_raised(exc, Raises(MemoryError))
    # The simulator is unchanged by the failures.
    out, exc = outcome_of(lambda: sim(0.5, 0.01).run_stations(**one))
    assert exc is None and out.shape == (3, 1, 50)


@pytest.mark.parametrize("code", [2**31 - 1, 2**20 + 1, 2**20, 2003, -1])
def test_absurd_ray_codes_are_refused_before_anything_is_traced(code):
    """A ray code asks for (code - 1) // 2 surface-Moho round trips; the tracer follows 1000."""
    _, exc = outcome_of(lambda: v.PathParameters(rayset=[1, code], path_duration_model=0))
    check_raised(exc, Raises(ValueError, RAY_CODE_MESSAGE.format(code, 1)))
