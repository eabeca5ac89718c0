"""FaultSegment and SlipModel: grid reading, validation order and messages."""

import numpy as np
import pytest

import _velmora as v
from conftest import make_config, raises_with
from scenario import stations, velocity_model

GEOMETRY = dict(
    longitude_deg=-118.5,
    latitude_deg=34.2,
    strike_deg=120.0,
    dip_deg=40.0,
    rake_deg=90.0,
    top_depth_km=2.0,
    subfault_length_km=2.0,
    subfault_width_km=2.0,
    hypocentre_along_strike_km=0.0,
    hypocentre_down_dip_km=8.0,
)


def grids(shape=(2, 3), **override):
    g = dict(
        slip=np.full(shape, 100.0, dtype=np.float32),
        rise_time_s=np.full(shape, 1.0, dtype=np.float32),
        rupture_time_s=np.zeros(shape, dtype=np.float32),
        stress_drop_bars=np.full(shape, 50.0, dtype=np.float32),
    )
    g.update(override)
    return g


def segment(shape=(2, 3), **override):
    return v.FaultSegment(**GEOMETRY, **grids(shape, **override))


def test_a_segment_and_a_model():
    seg = segment()
    assert v.SlipModel([seg]).subfault_count == 6
    assert v.SlipModel(segments=(seg, seg)).subfault_count == 12


def test_subfault_count_of_repeated_segments():
    a = segment((2, 3))  # 3 x 2 subfaults
    b = segment((1, 4))  # 4 x 1
    assert v.SlipModel((a, a, b)).subfault_count == 16


def records(**grid_kw):
    """Two stations near a single-segment model built from the given grids."""
    seg = v.FaultSegment(**dict(GEOMETRY, longitude_deg=-118.0, latitude_deg=34.0), **grid_kw)
    sim = v.Simulator(make_config(duration_s=25.0), v.SlipModel([seg]), velocity_model())
    return sim.run_stations(**stations(2)).view(np.uint32)


def distinct_grids(t):
    """Grids whose every subfault differs from the others, driven by the field `t`."""
    return dict(slip=50 + 20 * t, rise_time_s=0.5 + 0.1 * t, rupture_time_s=0.3 * t,
                stress_drop_bars=30 + 5 * t)


FIELD = np.arange(6, dtype=np.float32).reshape(2, 3)


@pytest.mark.parametrize(
    "layout, same",
    [
        (np.asfortranarray, True),
        (lambda g: np.ascontiguousarray(g.T).T, True),  # (3, 2) storage read as the (2, 3) grid
        (lambda g: np.repeat(np.repeat(g, 2, axis=0), 3, axis=1)[::2, ::3], True),  # strided view
        (lambda g: np.ascontiguousarray(g[::-1, ::-1])[::-1, ::-1], True),  # negative strides
        (lambda g: g.ravel(order="F").reshape(g.shape), False),  # what reading memory order gives
        (lambda g: np.ascontiguousarray(g.T), False),  # the transposed grid: a different fault
    ],
    ids=["fortran", "transposed-storage", "strided", "negative-strides", "memory-order",
         "logical-transpose"],
)
def test_grids_are_read_in_logical_order_whatever_the_layout(layout, same):
    reference = records(**distinct_grids(FIELD))
    got = records(**{k: layout(g) for k, g in distinct_grids(FIELD).items()})
    assert got.shape == reference.shape
    assert np.array_equal(got, reference) is same


def test_grid_rows_run_down_dip():
    # A zero-slip row below the top one adds no moment, so the records stay bit-identical; were
    # rows read as along-strike columns, the subfaults would move and the records change.
    top = distinct_grids(FIELD[:1])
    below = distinct_grids(FIELD)
    below["slip"][1] = 0
    assert np.array_equal(records(**below), records(**top))


def test_shape_mismatch_names_the_logical_shapes():
    g = np.asfortranarray(np.ones((2, 3), np.float32))
    raises_with(
        ValueError,
        "slip (2, 3), rise_time_s (2, 3), rupture_time_s (3, 2) and stress_drop_bars (2, 3) "
        "must have the same shape -- they describe the same subfaults",
        lambda: v.FaultSegment(**GEOMETRY, **grids(stress_drop_bars=g, rupture_time_s=g.T)),
    )


@pytest.mark.parametrize(
    "stress, shown",
    [
        ([[5, 5, -1], [0, 5, 5]], "-1 at [0, 2]"),
        ([[5, 5, 5], [0, 5, -1]], "0 at [1, 0]"),
        ([[5, np.nan, 5], [5, 5, 5]], "NaN at [0, 1]"),
        ([[5, 5, np.inf], [5, 5, 5]], "inf at [0, 2]"),
        ([[5, 5, 5], [5, -np.inf, 5]], "-inf at [1, 1]"),
        ([[5, -0.0, 5], [5, 5, 5]], "-0 at [0, 1]"),
        ([[5, 5, 5], [5, 5, -0.5]], "-0.5 at [1, 2]"),
        ([[5, 5, 5], [5, 5, -1e-7]], "-0.0000001 at [1, 2]"),
    ],
)
def test_stress_drop_must_be_positive_and_finite(stress, shown):
    raises_with(
        ValueError,
        f"stress_drop_bars must be positive and finite everywhere; got {shown}",
        lambda: segment(stress_drop_bars=np.array(stress, dtype=np.float32)),
    )


def test_stress_drop_walk_is_row_major_on_a_transposed_view():
    # Logical row 0 is [5, 5, -2]; row 1 holds -1 first in memory order.
    logical = np.array([[5, 5, -2], [-1, 5, 5]], dtype=np.float32)
    raises_with(
        ValueError,
        "stress_drop_bars must be positive and finite everywhere; got -2 at [0, 2]",
        lambda: segment(stress_drop_bars=np.asfortranarray(logical)),
    )


def test_subnormal_stress_drop_is_accepted():
    assert isinstance(segment(stress_drop_bars=np.full((2, 3), 1e-45, np.float32)), v.FaultSegment)


@pytest.mark.parametrize("name", ["slip", "rise_time_s", "rupture_time_s"])
@pytest.mark.parametrize("bad, shown", [(np.nan, "NaN"), (np.inf, "inf"), (-np.inf, "-inf")])
def test_grids_must_be_finite(name, bad, shown):
    g = np.ones((2, 3), dtype=np.float32)
    g[1, 0] = bad
    raises_with(
        ValueError,
        f"{name} must be finite everywhere; got {shown} at [1, 0]",
        lambda: segment(**{name: g}),
    )


def test_finiteness_is_checked_after_stress_drop_and_in_grid_order():
    nan = np.full((2, 3), np.nan, dtype=np.float32)
    raises_with(
        ValueError,
        "stress_drop_bars must be positive and finite everywhere; got -1 at [0, 0]",
        lambda: segment(slip=nan, stress_drop_bars=np.full((2, 3), -1, np.float32)),
    )
    raises_with(
        ValueError,
        "slip must be finite everywhere; got NaN at [0, 0]",
        lambda: segment(rupture_time_s=nan, slip=nan),
    )
    raises_with(
        ValueError,
        "rise_time_s must be finite everywhere; got NaN at [0, 0]",
        lambda: segment(rupture_time_s=nan, rise_time_s=nan),
    )


def test_negative_slip_rise_and_rupture_times_are_accepted():
    neg = np.full((2, 3), -1.0, dtype=np.float32)
    seg = segment(slip=neg, rise_time_s=neg, rupture_time_s=neg)
    assert v.SlipModel([seg]).subfault_count == 6


def test_empty_grids():
    raises_with(ValueError, "a segment needs at least one subfault; got an empty grid",
                lambda: segment((0, 3)))
    raises_with(ValueError, "a segment needs at least one subfault; got an empty grid",
                lambda: segment((2, 0)))
    # A mismatch between empty grids is reported as a mismatch first.
    raises_with(
        ValueError,
        "slip (0, 3), rise_time_s (0, 3), rupture_time_s (0, 2) and stress_drop_bars (0, 3) "
        "must have the same shape -- they describe the same subfaults",
        lambda: segment((0, 3), rupture_time_s=np.zeros((0, 2), np.float32)),
    )


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("slip", np.ones((2, 3)), "'ndarray' object is not an instance of 'ndarray'"),
        ("slip", np.ones(6, np.float32), "'ndarray' object is not an instance of 'ndarray'"),
        ("rise_time_s", np.ones((2, 3), ">f4"), "'ndarray' object is not an instance of 'ndarray'"),
        ("stress_drop_bars", [[1.0]], "'list' object is not an instance of 'ndarray'"),
        ("rupture_time_s", np.ones((1, 2, 3), np.float32),
         "'ndarray' object is not an instance of 'ndarray'"),
    ],
)
def test_grid_type_errors(name, value, message):
    raises_with(TypeError, message, lambda: segment(**{name: value}),
                note=f"while processing '{name}'")


def test_scalar_conversion_errors_name_the_parameter():
    kw = dict(GEOMETRY, **grids())
    kw["dip_deg"] = "steep"
    with pytest.raises(TypeError) as info:
        v.FaultSegment(**kw)
    assert info.value.__notes__ == ["while processing 'dip_deg'"]
    del kw["dip_deg"]
    raises_with(TypeError, "FaultSegment.__new__() missing 1 required keyword argument: 'dip_deg'",
                lambda: v.FaultSegment(**kw))


def test_the_grids_are_copied():
    g = grids()
    seg = v.FaultSegment(**GEOMETRY, **g)
    g["stress_drop_bars"][:] = -1  # would be refused had it been read now
    assert v.SlipModel([seg]).subfault_count == 6


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda s: v.SlipModel([]), ValueError, "a slip model needs at least one segment", None),
        (lambda s: v.SlipModel(()), ValueError, "a slip model needs at least one segment", None),
        (lambda s: v.SlipModel([s, 3]), TypeError,
         "'int' object is not an instance of 'FaultSegment'", "while processing 'segments'"),
        (lambda s: v.SlipModel([None]), TypeError,
         "'None' is not an instance of 'FaultSegment'", "while processing 'segments'"),
        (lambda s: v.SlipModel("ab"), TypeError, None, "while processing 'segments'"),
        (lambda s: v.SlipModel(s), TypeError,
         "'FaultSegment' object is not an instance of 'Sequence'", "while processing 'segments'"),
        (lambda s: v.SlipModel(), TypeError,
         "SlipModel.__new__() missing 1 required positional argument: 'segments'", None),
        (lambda s: v.SlipModel([s], segments=[s]), TypeError,
         "SlipModel.__new__() got multiple values for argument 'segments'", None),
        (lambda s: v.SlipModel([s], [s]), TypeError,
         "SlipModel.__new__() takes 1 positional arguments but 2 were given", None),
        (lambda s: v.SlipModel(segs=[s]), TypeError,
         "SlipModel.__new__() got an unexpected keyword argument 'segs'", None),
    ],
)
def test_slip_model_errors(call, exc, message, note):
    seg = segment()
    with pytest.raises(exc) as info:
        call(seg)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == ([note] if note else None)


def test_docstrings_and_getter():
    assert v.FaultSegment.__doc__ == (
        "One fault segment: geometry plus the four subfault grids.\n\n"
        "Grids are `(down_dip, along_strike)` for `slip`/`rise`/`trup`/`stress_drop_bars` and the\n"
        "row order the `.stoch` format itself uses."
    )
    assert v.SlipModel.__doc__ == "A whole slip model: one or more [`PyFaultSegment`]."
    assert v.SlipModel.__text_signature__ == "(segments)"
    assert v.SlipModel.subfault_count.__doc__ == "Total subfaults across all segments"
    model = v.SlipModel([segment()])
    with pytest.raises(AttributeError):
        model.subfault_count = 3
