"""A run warns when its magnitude lies outside the magnitudes the defaults were checked on
(Mw 5.0-7.8: the calibration and held-out sets of `make validate`)."""

import warnings

import pytest
import velmora
from velmora.run import plan_run

from .tiny import tiny_scenario, tiny_stations

RANGE_MESSAGE = "outside Mw 5.0-7.8, the magnitudes the defaults were checked on"


@pytest.mark.parametrize(("magnitude", "warns"), [
    (4.9, True),
    (5.0, False),
    (7.8, False),
    (7.85, True),
])
def test_plan_warns_outside_the_checked_magnitudes(magnitude, warns):
    scenario = tiny_scenario(magnitude=magnitude, duration_s=4.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        plan_run(scenario, tiny_stations(2))
    messages = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    assert any(RANGE_MESSAGE in m for m in messages) == warns, messages
    if warns:
        assert f"Mw {magnitude:.2f}" in next(m for m in messages if RANGE_MESSAGE in m)


def test_simulate_points_the_warning_at_its_caller():
    scenario = tiny_scenario(magnitude=4.8)
    with pytest.warns(UserWarning, match=RANGE_MESSAGE) as caught:
        velmora.simulate(scenario, tiny_stations(1), threads=1, progress=False)
    assert {w.filename for w in caught if RANGE_MESSAGE in str(w.message)} == {__file__}
