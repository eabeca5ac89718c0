"""SourceParameters, PathParameters, SiteParameters, RecordParameters and HfConfig."""

import numpy as np
import pytest

import _velmora as v
from conftest import raises_with

SOURCE_KW = dict(
    corner_frequency_constant=1.68,
    corner_frequency_alpha=1.0,
    rupture_velocity_fraction=0.8,
    rupture_velocity_shallow=0.6,
    rupture_velocity_deep=1.2,
    rupture_velocity_sigma=0.1,
)


def parts():
    return dict(
        source=v.SourceParameters(**SOURCE_KW),
        path=v.PathParameters(rayset=[1, 2], path_duration_model=0),
        site=v.SiteParameters(fmax_hz=25),
        record=v.RecordParameters(duration_s=10, dt=0.01),
    )


# Argument-binding errors, worded as the interpreter words its own.
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: v.HfConfig(),
         "HfConfig.__new__() missing 4 required keyword arguments: 'source', 'path', 'site', and 'record'"),
        (lambda: v.RecordParameters(10.0, 0.01),
         "RecordParameters.__new__() takes 0 positional arguments but 2 were given"),
        (lambda: v.RecordParameters(10.0),
         "RecordParameters.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: v.RecordParameters(dt=0.01),
         "RecordParameters.__new__() missing 1 required keyword argument: 'duration_s'"),
        (lambda: v.RecordParameters(),
         "RecordParameters.__new__() missing 2 required keyword arguments: 'duration_s' and 'dt'"),
        (lambda: v.SiteParameters(f_max_hz=25),
         "SiteParameters.__new__() got an unexpected keyword argument 'f_max_hz'"),
        (lambda: v.SiteParameters(fmax_hz=25, f_max_hz=25),
         "SiteParameters.__new__() got an unexpected keyword argument 'f_max_hz'"),
        (lambda: v.PathParameters(rayset=[1]),
         "PathParameters.__new__() missing 1 required keyword argument: 'path_duration_model'"),
        (lambda: v.SourceParameters(**{k: 1 for k in list(SOURCE_KW)[:3]}),
         "SourceParameters.__new__() missing 3 required keyword arguments: "
         "'rupture_velocity_shallow', 'rupture_velocity_deep', and 'rupture_velocity_sigma'"),
    ],
)
def test_argument_errors(call, message):
    raises_with(TypeError, message, call)


def test_parsing_finishes_before_conversion():
    # The bad value of fmax_hz is never converted: the unknown keyword is reported first.
    raises_with(TypeError, "SiteParameters.__new__() got an unexpected keyword argument 'x'",
                lambda: v.SiteParameters(fmax_hz="bad", x=1))


@pytest.mark.parametrize(
    "value", [25, 25.0, np.float64(0.1), np.float32(7.5), np.int64(3), True, 1e-45]
)
def test_numbers_accept_anything_float_like(value):
    assert isinstance(v.SiteParameters(fmax_hz=value), v.SiteParameters)


@pytest.mark.parametrize(
    "kwargs, exc, note",
    [
        (dict(fmax_hz="25"), TypeError, "while processing 'fmax_hz'"),
        (dict(fmax_hz=None), TypeError, "while processing 'fmax_hz'"),
        (dict(fmax_hz=[1.0]), TypeError, "while processing 'fmax_hz'"),
        (dict(fmax_hz=10**400), OverflowError, "while processing 'fmax_hz'"),
    ],
)
def test_number_conversion_keeps_its_exception_and_gains_a_note(kwargs, exc, note):
    with pytest.raises(exc) as info:
        v.SiteParameters(**kwargs)
    assert type(info.value) is exc
    assert info.value.__notes__ == [note]


def test_conversions_run_in_declared_order():
    # Both values are bad; the first declared parameter is the one reported.
    with pytest.raises(TypeError) as info:
        v.RecordParameters(dt="x", duration_s="y")
    assert info.value.__notes__ == ["while processing 'duration_s'"]


# Empty ray sets and codes outside 0 ... 2002 are refused (tests/python/test_bad_input.py).
@pytest.mark.parametrize("rayset", [(1, 2), [1, 2, 2, 0], np.array([1, 2]), range(3),
                                    [np.int32(1), np.int64(2)], [2001, 2002]])
@pytest.mark.parametrize("deck", [0, -7, 1, 2, 11, 12, np.int64(11), -(2**31)])
def test_path_parameters_accept(rayset, deck):
    assert isinstance(v.PathParameters(rayset=rayset, path_duration_model=deck), v.PathParameters)


@pytest.mark.parametrize(
    "kwargs, exc, message, note",
    [
        (dict(rayset=(1, 2), path_duration_model=5), ValueError,
         "path_duration_model 5 is not one of 0, 1, 2, 11, 12", None),
        (dict(rayset=(1, 2), path_duration_model=13), ValueError,
         "path_duration_model 13 is not one of 0, 1, 2, 11, 12", None),
        (dict(rayset=(1, 2), path_duration_model=2**31), OverflowError, None,
         "while processing 'path_duration_model'"),
        (dict(rayset=(1, 2), path_duration_model=1.0), TypeError, None,
         "while processing 'path_duration_model'"),
        (dict(rayset="12", path_duration_model=1), TypeError, None, "while processing 'rayset'"),
        (dict(rayset=3, path_duration_model=1), TypeError,
         "'int' object is not an instance of 'Sequence'", "while processing 'rayset'"),
        (dict(rayset={1: 2}, path_duration_model=1), TypeError,
         "'dict' object is not an instance of 'Sequence'", "while processing 'rayset'"),
        (dict(rayset=[1, 2**31], path_duration_model=1), OverflowError, None,
         "while processing 'rayset'"),
        (dict(rayset=[1, -(2**31) - 1], path_duration_model=1), OverflowError, None,
         "while processing 'rayset'"),
        (dict(rayset=[1, 2.0], path_duration_model=1), TypeError, None,
         "while processing 'rayset'"),
        (dict(rayset=np.array([1.0, 2.0]), path_duration_model=1), TypeError, None,
         "while processing 'rayset'"),
    ],
)
def test_path_parameters_refuse(kwargs, exc, message, note):
    with pytest.raises(exc) as info:
        v.PathParameters(**kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == ([note] if note else None)


def test_rayset_conversion_is_checked_before_the_deck_code():
    with pytest.raises(OverflowError) as info:
        v.PathParameters(rayset=[2**40], path_duration_model=5)
    assert info.value.__notes__ == ["while processing 'rayset'"]


def test_hf_config_copies_its_parts():
    kw = parts()
    config = v.HfConfig(**kw)
    assert isinstance(config, v.HfConfig)
    del kw
    assert isinstance(config, v.HfConfig)


@pytest.mark.parametrize(
    "field, wrong, message",
    [
        ("source", "path", "'PathParameters' object is not an instance of 'SourceParameters'"),
        ("path", None, "'None' is not an instance of 'PathParameters'"),
        ("site", 25.0, "'float' object is not an instance of 'SiteParameters'"),
        ("record", "source", "'SourceParameters' object is not an instance of 'RecordParameters'"),
    ],
)
def test_hf_config_refuses_the_wrong_class(field, wrong, message):
    kw = parts()
    kw[field] = kw[wrong] if wrong in kw else wrong
    raises_with(TypeError, message, lambda: v.HfConfig(**kw), note=f"while processing '{field}'")


def test_hf_config_checks_classes_in_declared_order():
    kw = parts()
    kw["record"] = 1
    kw["path"] = 2
    with pytest.raises(TypeError) as info:
        v.HfConfig(**kw)
    assert info.value.__notes__ == ["while processing 'path'"]


@pytest.mark.parametrize(
    "cls, doc",
    [
        (v.SourceParameters,
         "The earthquake source: how strong the high-frequency radiation is, and how fast the\n"
         "rupture travels."),
        (v.PathParameters,
         "The path from source to site shared by every station: which rays, and how duration grows\n"
         "with distance."),
        (v.SiteParameters,
         "The near-surface parameters shared by every station.\n\n"
         "Quarter-wavelength site amplification is always applied and is not a field here."),
        (v.RecordParameters, "The shape of the record to produce."),
        (v.HfConfig, "Everything needed to simulate, with nothing about where the inputs came from."),
    ],
)
def test_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_text_signatures():
    assert v.RecordParameters.__text_signature__ == "(*, duration_s, dt)"
    assert v.HfConfig.__text_signature__ == "(*, source, path, site, record)"
    assert v.PathParameters.__text_signature__ == "(*, rayset, path_duration_model)"
