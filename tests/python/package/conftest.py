"""Fixtures of the package tests (this folder is a package, so its module names never clash
with the engine tests' conftest and helpers)."""

import pytest
import velmora

from .tiny import tiny_scenario, tiny_stations


@pytest.fixture(scope="session")
def scenario():
    return tiny_scenario()


@pytest.fixture(scope="session")
def records(scenario):
    return velmora.simulate(scenario, tiny_stations(4), threads=2, progress=False)
