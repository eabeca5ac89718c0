"""velmora: stochastic high-frequency earthquake ground motion at many stations.

    import velmora
    fault = velmora.Fault.from_magnitude(6.5, longitude_deg=-118.5, latitude_deg=34.2,
                                         strike_deg=290, dip_deg=40, rake_deg=100)
    scenario = velmora.Scenario(fault, velmora.VelocityModel.preset("hadley-kanamori-1977"))
    stations = velmora.Stations.rings(fault, [5, 20, 50], [0, 90, 180, 270])
    records = velmora.simulate(scenario, stations)   # acceleration (3, station, time), cm/s^2

    table = records.intensity_measures()             # PGA, PSA, RotD50, ... per station

Components are E090 (east), N000 (north) and vertical (up); time starts at the origin time.
The engine itself is the extension module `_velmora`.

Modules with optional dependencies load on first use, so `import velmora` stays light:
`velmora.measures` (intensity measures; pandas), `velmora.plot` (figures; matplotlib),
`velmora.compare` (NGA-West2 comparison; pandas, pygmm), `velmora.distributed` (dask cluster
runs into Zarr; dask, distributed, zarr). `velmora.calibrate_stress` uses `velmora.compare`.
"""

from __future__ import annotations

import importlib
from types import ModuleType

from ._version import __version__
from .calibration import calibrate_stress
from .fault import Fault, Hypocentre, Segment, SegmentGrids
from .records import COMPONENTS, Records
from .run import SimulationInterrupted, simulate
from .scenario import PathSettings, RecordSettings, Scenario, SourceSettings
from .slip import SlipDistribution
from .slip_formats import read_srf, read_stoch
from .stations import Stations
from .velocity import VelocityModel

__all__ = [
    "COMPONENTS",
    "Fault",
    "Hypocentre",
    "PathSettings",
    "RecordSettings",
    "Records",
    "Scenario",
    "Segment",
    "SegmentGrids",
    "SimulationInterrupted",
    "SlipDistribution",
    "SourceSettings",
    "Stations",
    "VelocityModel",
    "__version__",
    "calibrate_stress",
    "read_srf",
    "read_stoch",
    "simulate",
]

#: Submodules reachable as attributes of the package, imported on first access.
_LAZY_MODULES = frozenset({"compare", "defaults", "distances", "distributed", "geodesy",
                           "io_peer", "measures", "obspy_io", "plot"})


def __getattr__(name: str) -> ModuleType:
    if name in _LAZY_MODULES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted({*globals(), *_LAZY_MODULES})
