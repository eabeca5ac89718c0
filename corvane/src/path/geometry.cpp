#include "corvane/path/geometry.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <format>

#include "corvane/constants.hpp"
#include "corvane/numerics/check.hpp"

namespace corvane {
const SubfaultRay& SubfaultGeometry::at(std::uint64_t along_strike, std::uint64_t down_dip) const {
  // Unsigned wrap-around makes an index of 0 fail the same bound.
  check(along_strike - 1 < along_strike_count && down_dip - 1 < down_dip_count, [&] {
    return std::format("subfault ({},{}) is outside the {}x{} grid", along_strike, down_dip,
                       along_strike_count, down_dip_count);
  });
  return rays[(down_dip - 1) * along_strike_count + (along_strike - 1)];
}

DistanceAzimuth distance_azimuth(GeoPoint event, GeoPoint station) {
  // A function-local static inside the library: initialised once, thread-safe, then read-only.
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  double s12_m = 0.0;
  double azi1_deg = 0.0;
  double azi2_deg = 0.0;
  wgs84.Inverse(static_cast<double>(event.lat_deg), static_cast<double>(event.lon_deg),
                static_cast<double>(station.lat_deg), static_cast<double>(station.lon_deg), s12_m,
                azi1_deg, azi2_deg);
  double az_deg = azi1_deg;
  if (az_deg < 0.0) az_deg += 360.0;
  // A hair west of north rounds up to 360 in f32; that azimuth is north.
  float azimuth_deg = static_cast<float>(az_deg);
  if (azimuth_deg >= 360.0f) azimuth_deg = 0.0f;
  float azimuth_rad = radians(azimuth_deg);
  if (azimuth_rad >= kTwoPi) azimuth_rad = 0.0f;
  const float distance_km = static_cast<float>(s12_m / 1000.0);
  return DistanceAzimuth{distance_km, azimuth_rad, azimuth_deg};
}

SubfaultGeometry subfault_geometry(const FaultPlane& plane, GeoPoint station) {
  const std::uint64_t n = plane.along_strike_count;
  const std::uint64_t m = plane.down_dip_count;
  SubfaultGeometry out{std::vector<SubfaultRay>(checked_mul(n, m, "subfault geometry size")), n, m};

  // Kilometres per degree east and north at the origin's latitude. The probes sit at
  // longitude 0: the ellipsoid is symmetric about its axis, so the origin's longitude
  // cannot matter.
  const float lat0 = plane.origin.lat_deg;
  const DistanceAzimuth east = distance_azimuth({lat0, 0.0f}, {lat0, 1.0f});
  const DistanceAzimuth north = distance_azimuth({lat0, 0.0f}, {lat0 + 1.0f, 0.0f});
  const float east_scale = std::sin(radians_via_pi(east.azimuth_deg)) * east.distance_km;
  const float north_scale = std::cos(radians_via_pi(north.azimuth_deg)) * north.distance_km;

  const float strike = radians_via_pi(plane.strike_deg);
  const float dip = radians_via_pi(plane.dip_deg);
  const float sin_strike = std::sin(strike);
  const float cos_strike = std::cos(strike);
  const float sin_dip = std::sin(dip);
  const float cos_dip = std::cos(dip);

  for (std::uint64_t j = 0; j < m; ++j) {
    // Down-dip distance of the row's centres from the top edge, its depth and its
    // horizontal projection.
    const float w =
        static_cast<float>(j) * plane.subfault_width_km + 0.5f * plane.subfault_width_km;
    const float depth_km = sin_dip * w + plane.top_depth_km;
    const float h = w * cos_dip;
    for (std::uint64_t i = 0; i < n; ++i) {
      const float a = (static_cast<float>(i + 1) - 0.5f) * plane.subfault_length_km -
                      plane.along_strike_offset_km;
      // Down dip is 90 degrees clockwise from strike.
      const float east_km = a * sin_strike + cos_strike * h;
      const float north_km = cos_strike * a - h * sin_strike;
      const GeoPoint centre{north_km / north_scale + plane.origin.lat_deg,
                            plane.origin.lon_deg + east_km / east_scale};
      const DistanceAzimuth d = distance_azimuth(centre, station);
      out.rays[j * n + i] = SubfaultRay{
          std::sqrt(d.distance_km * d.distance_km + depth_km * depth_km),
          d.azimuth_rad,
          kPi - std::atan2(d.distance_km, depth_km),
          d.distance_km,
          depth_km,
      };
    }
  }
  return out;
}

}  // namespace corvane
