import numpy as np
import pytest

import _velmora as v


def raises_with(exc_type, message, fn, note=None):
    """Calls fn, expecting exc_type with exactly `message` (and, when given, exactly one note)."""
    with pytest.raises(exc_type) as info:
        fn()
    assert type(info.value) is exc_type
    assert str(info.value) == message
    if note is not None:
        assert getattr(info.value, "__notes__", None) == [note]
    return info.value


@pytest.fixture
def config():
    return make_config()


def make_config(rayset=(1, 2), duration_s=20.0, dt=0.01, fmax_hz=25.0, sigma=0.0, deck=0):
    return v.HfConfig(
        source=v.SourceParameters(
            corner_frequency_constant=1.68,
            corner_frequency_alpha=1.0,
            rupture_velocity_fraction=0.8,
            rupture_velocity_shallow=0.6,
            rupture_velocity_deep=1.2,
            rupture_velocity_sigma=sigma,
        ),
        path=v.PathParameters(rayset=rayset, path_duration_model=deck),
        site=v.SiteParameters(fmax_hz=fmax_hz),
        record=v.RecordParameters(duration_s=duration_s, dt=dt),
    )
