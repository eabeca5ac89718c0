"""The module, its registration and the conventions shared by every class."""

import copy
import pickle

import numpy as np
import pytest

import _velmora as v
from conftest import make_config, raises_with

NAMES = [
    "FaultSegment",
    "SlipModel",
    "VelocityModel1D",
    "SourceParameters",
    "PathParameters",
    "SiteParameters",
    "RecordParameters",
    "HfConfig",
    "Simulator",
]


def test_all_lists_the_nine_classes_in_registration_order():
    assert v.__all__ == NAMES
    namespace = {}
    exec("from _velmora import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(NAMES)
    public = [k for k in vars(v) if not k.startswith("__")]
    assert sorted(public) == sorted(NAMES)
    assert v.__doc__ == ""


@pytest.mark.parametrize("name", NAMES)
def test_class_conventions(name):
    cls = getattr(v, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__init__ is object.__init__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__text_signature__ is not None
    assert not cls.__doc__.startswith(name + "(")
    assert "__dict__" not in dir(cls)
    assert "__weakref__" not in dir(cls)


def test_instances_are_immutable_identity_compared_and_refuse_pickling(config):
    site = v.SiteParameters(fmax_hz=25)
    other = v.SiteParameters(fmax_hz=25)
    assert site == site and site != other
    assert hash(site) == object.__hash__(site)
    assert type(site).__eq__ is object.__eq__ and type(site).__hash__ is object.__hash__
    assert repr(site).startswith("<builtins.SiteParameters object at 0x")
    with pytest.raises(AttributeError):
        site.fmax_hz = 3
    with pytest.raises(AttributeError):
        site.anything = 3
    for obj in (site, config):
        with pytest.raises(TypeError):
            pickle.dumps(obj)
        with pytest.raises(TypeError):
            copy.copy(obj)
        with pytest.raises(TypeError):
            copy.deepcopy(obj)


def test_the_internal_check_exception_is_not_a_module_attribute():
    assert not [k for k in vars(v) if "Error" in k or "Exception" in k]
