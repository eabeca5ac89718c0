#pragma once
// Fault-to-station geometry: subfault centres placed on the Earth by a local flat
// approximation around the segment origin, and straight-line quantities from each centre to
// a station, with distances and azimuths on the WGS-84 ellipsoid.
//
// Two degree-to-radian conversions round differently and are kept apart on purpose:
// radians_via_pi, (deg * π) / 180, when placing subfaults; radians, deg * (π/180 in f32), for
// azimuths (corvane/constants.hpp).

#include <cstdint>
#include <vector>

#include "corvane/model/inputs.hpp"

namespace corvane {

struct GeoPoint {
  float lat_deg;  // positive north
  float lon_deg;  // positive east
};

// The geometry of one segment as the placement needs it; rake plays no part.
struct FaultPlane {
  GeoPoint origin;  // top edge, halfway along strike
  float strike_deg;
  float dip_deg;
  float top_depth_km;
  float along_strike_offset_km;
  float subfault_length_km;
  float subfault_width_km;
  std::uint64_t along_strike_count;
  std::uint64_t down_dip_count;

  static FaultPlane of(const Segment& segment) {
    return FaultPlane{{segment.fault_lat_deg, segment.fault_lon_deg},
                      segment.strike_deg,
                      segment.dip_deg,
                      segment.top_depth_km,
                      segment.along_strike_offset_km,
                      segment.subfault_length_km,
                      segment.subfault_width_km,
                      segment.along_strike_count,
                      segment.down_dip_count};
  }
};

// Straight line from one subfault centre to the station at the surface.
struct SubfaultRay {
  float slant_km;     // straight distance centre to station
  float azimuth_rad;  // centre to station, clockwise from north, in [0, 2pi)
  float takeoff_rad;  // from the downward vertical: pi straight up, pi/2 horizontal
  float horiz_km;     // epicentral distance
  float depth_km;     // depth of the centre, positive down
};

struct SubfaultGeometry {
  std::vector<SubfaultRay> rays;  // zero-based (i, j) at j * along_strike_count + i
  std::uint64_t along_strike_count;
  std::uint64_t down_dip_count;

  // The ray of the 1-based subfault (i along strike, j down dip); an internal check outside
  // the grid.
  const SubfaultRay& at(std::uint64_t along_strike, std::uint64_t down_dip) const;
};

struct DistanceAzimuth {
  float distance_km;  // geodesic distance (km)
  float azimuth_rad;  // forward azimuth (rad) in [0, 2pi)
  float azimuth_deg;  // forward azimuth (deg) in [0, 360)
};

// Geodesic distance and forward azimuth from `event` to `station` on WGS-84. The solver is
// built on first use and shared read-only by every thread.
DistanceAzimuth distance_azimuth(GeoPoint event, GeoPoint station);

// Places every subfault centre of the plane and measures it against the station.
SubfaultGeometry subfault_geometry(const FaultPlane& plane, GeoPoint station);

}  // namespace corvane
