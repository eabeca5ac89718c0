"""The scenario's earthquake as a QuakeML event (ObsPy `Event`).

QuakeML describes a point source; the event carries the finite fault as far as it can:

- one origin: the hypocentre (latitude, longitude, depth in m) at the origin time;
- one magnitude: Mw of the moment the engine uses;
- one focal mechanism per fault segment: nodal plane 1 is the segment's strike, dip and rake,
  the moment tensor's scalar moment (N m) is the whole fault's; the mechanism of the
  hypocentre's segment is the preferred one;
- the segment geometry QuakeML has no element for (top-edge centre, length, width, top depth,
  subfault size and counts) as extra items of each focal mechanism in velmora's namespace,
  and the scenario's name and fingerprint as extra items of the event.

Resource ids are ``smi:local/velmora/<fingerprint>/...``, so the same scenario always gives
the same ids.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any

from ..._files import replace_atomically
from ..._optional import require
from .stationxml import NAMESPACE

if TYPE_CHECKING:
    from obspy.core.event import Event

    from ...scenario import Scenario

#: N m per dyn cm (1 dyn cm = 1e-7 N m, by definition of the units).
N_M_PER_DYN_CM = 1e-7
#: m per km.
M_PER_KM = 1000.0


def resource_prefix(scenario: Scenario) -> str:
    """The prefix of the event's resource ids."""
    return f"smi:local/velmora/{scenario.fingerprint[:32]}"


def _extra(**values: Any) -> dict[str, dict[str, Any]]:
    return {name: {"value": value, "namespace": NAMESPACE} for name, value in values.items()}


def event(scenario: Scenario) -> Event:
    """The QuakeML event of a scenario (see the module notes)."""
    obspy = require("obspy", "writing QuakeML")
    ev = obspy.core.event
    prefix = resource_prefix(scenario)

    def rid(kind: str) -> Any:
        return ev.ResourceIdentifier(f"{prefix}/{kind}")

    fault = scenario.fault
    lat, lon, depth_km = fault.hypocentre_location()
    info = ev.CreationInfo(author="velmora", creation_time=obspy.UTCDateTime(scenario.origin_time))
    origin = ev.Origin(resource_id=rid("origin"), time=obspy.UTCDateTime(scenario.origin_time), latitude=lat,
                       longitude=lon, depth=depth_km * M_PER_KM, depth_type="operator assigned",
                       origin_type="hypocenter", evaluation_mode="manual", creation_info=info)
    magnitude = ev.Magnitude(resource_id=rid("magnitude"), mag=float(scenario.moment_magnitude),
                             magnitude_type="Mw", origin_id=origin.resource_id, creation_info=info)
    moment_n_m = float(scenario.moment_dyn_cm) * N_M_PER_DYN_CM
    mechanisms = []
    for k, seg in enumerate(fault.segments):
        n_along, n_down = seg.counts(fault.subfault_km)
        tensor = ev.MomentTensor(resource_id=rid(f"moment_tensor/{k}"), derived_origin_id=origin.resource_id,
                                 moment_magnitude_id=magnitude.resource_id, scalar_moment=moment_n_m,
                                 creation_info=info)
        mechanism = ev.FocalMechanism(
            resource_id=rid(f"focal_mechanism/{k}"), triggering_origin_id=origin.resource_id,
            nodal_planes=ev.NodalPlanes(nodal_plane_1=ev.NodalPlane(strike=seg.strike_deg % 360.0, dip=seg.dip_deg,
                                                                    rake=seg.rake_deg), preferred_plane=1),
            moment_tensor=tensor, evaluation_mode="manual", creation_info=info)
        mechanism.extra = _extra(
            segment=k, top_centre_latitude_deg=seg.latitude_deg, top_centre_longitude_deg=seg.longitude_deg,
            length_km=seg.length_km, width_km=seg.width_km, top_depth_km=seg.top_depth_km,
            subfault_km=fault.subfault_km, subfaults_along_strike=n_along, subfaults_down_dip=n_down)
        mechanisms.append(mechanism)
    preferred = mechanisms[fault.hypocentre.segment]
    out = ev.Event(resource_id=rid("event"), event_type="earthquake", origins=[origin], magnitudes=[magnitude],
                   focal_mechanisms=mechanisms, preferred_origin_id=origin.resource_id,
                   preferred_magnitude_id=magnitude.resource_id,
                   preferred_focal_mechanism_id=preferred.resource_id, creation_info=info,
                   event_descriptions=[ev.EventDescription(text=f"velmora scenario {scenario.name or '(unnamed)'}",
                                                           type="earthquake name")])
    out.extra = _extra(synthetic="true", scenario_name=scenario.name, fingerprint=scenario.fingerprint)
    return out


def write(scenario: Scenario, path: Path) -> Path:
    """Write the scenario's `event` as a QuakeML file (atomically); returns the path."""
    obspy = require("obspy", "writing QuakeML")
    catalog = obspy.core.event.Catalog(events=[event(scenario)], resource_id=f"{resource_prefix(scenario)}/catalog")
    with replace_atomically(path) as tmp:
        catalog.write(str(tmp), format="QUAKEML", nsmap={"velmora": NAMESPACE})
    return path
