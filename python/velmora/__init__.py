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

The package's layers, each importing only those before it:

- `constants`, `defaults`, `seeds`, `measures` (intensity measures of arrays);
- `scaling`: the published relations, one module each;
- `geometry`: geodesy and source-to-site distances;
- `model`: the scenario's parts as plain data (fault, slip, crust, stations, settings);
- `engine`: the engine's grids and objects made of those parts;
- `scenario`: a whole scenario, its TOML form and what the engine makes of it;
- `records` (with `records.io`, one module per file format): simulated records;
- `run`: `simulate`, many stations on the threads of one machine, and `realisations`, many
  ruptures of one scenario;
- `analysis` (`compare`, `calibration`, `plot`), `distributed` (cluster runs), `cli`.

Modules with optional dependencies load on first use, so `import velmora` stays light:
`velmora.measures` (intensity measures; pandas), `velmora.plot` (figures; matplotlib),
`velmora.compare` (NGA-West2 comparison; pandas, pygmm), `velmora.distributed` (dask cluster
runs into Zarr; dask, distributed, zarr). `velmora.calibrate_stress` uses `velmora.compare`.
"""

from __future__ import annotations

import importlib
from types import ModuleType

from ._version import __version__
from .analysis.calibration import calibrate_stress
from .constants import COMPONENTS
from .model.fault import Fault, Hypocentre, Segment, SegmentGrids
from .model.settings import PathSettings, RecordSettings, SiteSettings, SourceSettings
from .model.slip import SlipDistribution
from .model.slip_formats import read_srf, read_stoch
from .model.stations import Stations
from .model.velocity import VelocityModel
from .realisations import RealisationSettings, realisation, realisations
from .records import Records
from .run import RunTooLarge, SimulationInterrupted, simulate
from .scenario import Scenario

__all__ = [
    "COMPONENTS",
    "Fault",
    "Hypocentre",
    "PathSettings",
    "RealisationSettings",
    "RecordSettings",
    "Records",
    "RunTooLarge",
    "Scenario",
    "Segment",
    "SegmentGrids",
    "SimulationInterrupted",
    "SiteSettings",
    "SlipDistribution",
    "SourceSettings",
    "Stations",
    "StoreDamaged",
    "VelocityModel",
    "__version__",
    "calibrate_stress",
    "read_srf",
    "read_stoch",
    "realisation",
    "realisations",
    "simulate",
]

#: Modules reachable as attributes of the package, imported on first access: the short names
#: users know, and where each lives.
_LAZY_MODULES = {
    "analysis": "analysis",
    "broadband": "broadband",
    "calibration": "analysis.calibration",
    "compare": "analysis.compare",
    "constants": "constants",
    "defaults": "defaults",
    "distances": "geometry.distances",
    "distributed": "distributed",
    "engine": "engine",
    "geodesy": "geometry.geodesy",
    "geometry": "geometry",
    "io": "records.io",
    "measures": "measures",
    "model": "model",
    "plot": "analysis.plot",
    "report": "analysis.report",
    "scaling": "scaling",
    "seeds": "seeds",
}


#: Names whose module loads optional dependencies, imported on first access: the run store's
#: error (zarr).
_LAZY_NAMES = {"StoreDamaged": "records.store"}


def __getattr__(name: str) -> ModuleType | type:
    if name in _LAZY_MODULES:
        return importlib.import_module(f"{__name__}.{_LAZY_MODULES[name]}")
    if name in _LAZY_NAMES:
        attribute: type = getattr(importlib.import_module(f"{__name__}.{_LAZY_NAMES[name]}"), name)
        return attribute
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted({*globals(), *_LAZY_MODULES, *_LAZY_NAMES})
