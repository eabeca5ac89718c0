"""velmora: stochastic high-frequency earthquake ground motion at many stations.

    import velmora
    fault = velmora.Fault.from_magnitude(6.5, longitude_deg=-118.5, latitude_deg=34.2,
                                         strike_deg=290, dip_deg=40, rake_deg=100)
    scenario = velmora.Scenario(fault, velmora.VelocityModel.preset("hadley-kanamori-1977"))
    stations = velmora.Stations.rings(fault, [5, 20, 50], [0, 90, 180, 270])
    records = velmora.simulate(scenario, stations)   # acceleration (3, station, time), cm/s^2

Components are E090 (east), N000 (north) and vertical (up); time starts at the origin time.
The engine itself is the extension module `_velmora`.
"""

from ._version import __version__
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
    "read_srf",
    "read_stoch",
    "simulate",
]
