#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "corvane/numerics/check.hpp"
#include "corvane/path/geometry.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using test_support::internal_error_of;

struct Reference {
  double s12_km;
  double azi1_deg;  // as the solver gives it, in (-180, 180]
};

// The geodesic inverse called directly, in double precision, on the same f32 points.
Reference solve(double lat1, double lon1, double lat2, double lon2) {
  double s12 = 0, azi1 = 0, azi2 = 0;
  GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);
  return {s12 / 1000.0, azi1};
}

double relative(double got, double want) {
  return want == 0.0 ? std::abs(got) : std::abs(got - want) / std::abs(want);
}

// Distances and azimuths agree with the solver to f32 rounding, for pairs in every quadrant,
// short and long, across the date line and the equator.
TEST(DistanceAzimuth, MatchesGeodesicSolver) {
  struct Case {
    GeoPoint event, station;
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, {0.0f, 1.0f}},            // along the equator
      {{34.0f, -118.0f}, {34.5f, -117.25f}},   // north-east
      {{45.0f, 10.0f}, {44.0f, 10.0f}},        // due south
      {{45.0f, 10.0f}, {45.0f, 9.0f}},         // west
      {{-33.9f, 18.4f}, {51.5f, -0.12f}},      // across the equator, ~9700 km
      {{10.0f, 179.5f}, {10.5f, -179.5f}},     // across the date line
      {{35.7f, 139.7f}, {35.70001f, 139.7f}},  // about a metre
      {{-60.0f, -70.0f}, {-61.0f, -72.5f}},    // south-west
      {{0.0f, 0.0f}, {0.5f, 179.5f}},          // nearly antipodal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event.lat_deg << "," << c.event.lon_deg << " -> "
                                    << c.station.lat_deg << "," << c.station.lon_deg);
    const DistanceAzimuth d = distance_azimuth(c.event, c.station);
    const Reference r =
        solve(c.event.lat_deg, c.event.lon_deg, c.station.lat_deg, c.station.lon_deg);
    const double az_deg = r.azi1_deg < 0 ? r.azi1_deg + 360.0 : r.azi1_deg;
    EXPECT_LT(relative(d.distance_km, r.s12_km), 1e-6);
    EXPECT_LT(relative(d.azimuth_deg, az_deg), 1e-6);
    EXPECT_LT(relative(d.azimuth_rad, az_deg * std::numbers::pi / 180.0), 1e-6);
    // The radians come from the f32 degrees times the f32 value of pi/180.
    EXPECT_EQ(d.azimuth_rad, d.azimuth_deg * 0.017453292f);
    EXPECT_GE(d.azimuth_deg, 0.0f);
    EXPECT_LT(d.azimuth_deg, 360.0f);
  }
}

TEST(DistanceAzimuth, JustWestOfNorthIsNorth) {
  const GeoPoint event{0.0f, 0.0f};
  const GeoPoint station{1.0f, -1e-7f};
  // The solver's azimuth is a hair below 0, which rounds to 360 in f32 once made positive.
  const Reference r = solve(0.0, 0.0, 1.0, static_cast<double>(-1e-7f));
  ASSERT_LT(r.azi1_deg, 0.0);
  ASSERT_EQ(static_cast<float>(r.azi1_deg + 360.0), 360.0f);
  const DistanceAzimuth d = distance_azimuth(event, station);
  EXPECT_EQ(d.azimuth_deg, 0.0f);
  EXPECT_EQ(d.azimuth_rad, 0.0f);

  // Coincident points: zero distance.
  EXPECT_EQ(distance_azimuth(event, event).distance_km, 0.0f);
}

// A plane of n x m subfaults of length x width km whose first column starts offset_km behind
// the origin along strike; n * length / 2 puts the origin halfway along the top edge.
FaultPlane plane(GeoPoint origin, float strike_deg, float dip_deg, std::uint64_t n, std::uint64_t m,
                 float length_km, float width_km, float top_km, float offset_km) {
  return FaultPlane{origin, strike_deg, dip_deg, top_km, offset_km, length_km, width_km, n, m};
}

// A vertical plane seen from its own origin: one column whose centres all sit right below
// the station, so each ray goes straight up and the depths step by the width.
TEST(SubfaultGeometry, StationAboveVerticalColumn) {
  const GeoPoint origin{34.0f, -118.0f};
  const SubfaultGeometry g =
      subfault_geometry(plane(origin, 0.0f, 90.0f, 1, 3, 2.0f, 4.0f, 1.0f, 1.0f), origin);
  ASSERT_EQ(g.rays.size(), 3u);
  const float depths[] = {3.0f, 7.0f, 11.0f};  // 1 + 0.5 * 4, then + 4 per row
  for (std::uint64_t j = 1; j <= 3; ++j) {
    const SubfaultRay& r = g.at(1, j);
    EXPECT_EQ(r.horiz_km, 0.0f) << j;
    EXPECT_EQ(r.depth_km, depths[j - 1]) << j;
    EXPECT_EQ(r.slant_km, r.depth_km) << j;
    EXPECT_EQ(r.takeoff_rad, 3.1415927f) << j;
  }
}

// With dip 90 every column is one vertical line: a distant station sees the rows of a column
// at one epicentral distance and azimuth, up to the f32 value of cos(pi/2).
TEST(SubfaultGeometry, VerticalPlaneColumnsAreLines) {
  const GeoPoint origin{-20.0f, 30.0f};
  const GeoPoint station{-19.6f, 30.3f};
  const SubfaultGeometry g =
      subfault_geometry(plane(origin, 30.0f, 90.0f, 4, 3, 2.5f, 2.0f, 0.5f, 5.0f), station);
  for (std::uint64_t i = 1; i <= 4; ++i) {
    for (std::uint64_t j = 2; j <= 3; ++j) {
      SCOPED_TRACE(testing::Message() << "(" << i << "," << j << ")");
      EXPECT_LT(relative(g.at(i, j).horiz_km, g.at(i, 1).horiz_km), 1e-6);
      EXPECT_LT(relative(g.at(i, j).azimuth_rad, g.at(i, 1).azimuth_rad), 1e-6);
      EXPECT_EQ(g.at(i, j).depth_km - g.at(i, j - 1).depth_km, 2.0f);
    }
  }
  // Neighbouring columns are 2.5 km apart along strike.
  EXPECT_NEAR(g.at(2, 1).horiz_km - g.at(1, 1).horiz_km, g.at(3, 1).horiz_km - g.at(2, 1).horiz_km,
              0.1);
}

// Centres placed independently: km per degree from the solver at the origin latitude; each
// centre (i - 1/2) lengths along strike from the start of the plane, which lies the plane's own
// offset behind the origin, and (j - 1/2) widths down dip, turned east/north by the strike;
// distance and azimuth to the station from the solver in double precision. The library works
// in f32, so agreement is to the f32 resolution of the centre coordinates (half a unit in
// the last place of a longitude beyond 64 degrees is about 0.4 m).
TEST(SubfaultGeometry, CentresMatchIndependentPlacement) {
  struct Case {
    const char* name;
    FaultPlane fault;
    GeoPoint station;
  };
  // Offsets of n * length / 2 (origin halfway along the top edge), 0 (origin at the start of
  // the plane) and neither: 7.25 km exceeds the 6 km length, leaving the whole plane behind it.
  const Case cases[] = {
      {"1x1 dipping east",
       plane({10.0f, 20.0f}, 0.0f, 45.0f, 1, 1, 3.0f, 4.0f, 2.0f, 1.5f),
       {10.3f, 20.1f}},
      {"1x1 offset 0",
       plane({10.0f, 20.0f}, 0.0f, 45.0f, 1, 1, 3.0f, 4.0f, 2.0f, 0.0f),
       {10.3f, 20.1f}},
      {"3x2 strike 30 dip 60",
       plane({34.0f, -118.0f}, 30.0f, 60.0f, 3, 2, 2.0f, 1.5f, 0.0f, 3.0f),
       {34.2f, -118.4f}},
      {"3x2 strike 30 dip 60 offset 0.5",
       plane({34.0f, -118.0f}, 30.0f, 60.0f, 3, 2, 2.0f, 1.5f, 0.0f, 0.5f),
       {34.2f, -118.4f}},
      {"3x2 strike 120 offset 7.25",
       plane({-5.0f, 100.0f}, 120.0f, 35.0f, 3, 2, 2.0f, 1.5f, 1.0f, 7.25f),
       {-5.3f, 100.2f}},
      {"5x4 strike 250 dip 20",
       plane({-41.0f, 174.0f}, 250.0f, 20.0f, 5, 4, 4.0f, 3.0f, 5.0f, 10.0f),
       {-41.5f, 173.5f}},
  };
  const double deg = std::numbers::pi / 180.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultPlane& f = c.fault;
    const SubfaultGeometry g = subfault_geometry(f, c.station);
    ASSERT_EQ(g.rays.size(), f.along_strike_count * f.down_dip_count);
    ASSERT_EQ(g.along_strike_count, f.along_strike_count);
    ASSERT_EQ(g.down_dip_count, f.down_dip_count);
    const double lat0 = f.origin.lat_deg;
    const double lon0 = f.origin.lon_deg;
    const double km_east = solve(lat0, 0.0, lat0, 1.0).s12_km;
    const double km_north = solve(lat0, 0.0, lat0 + 1.0, 0.0).s12_km;
    for (std::uint64_t j = 1; j <= f.down_dip_count; ++j) {
      for (std::uint64_t i = 1; i <= f.along_strike_count; ++i) {
        SCOPED_TRACE(testing::Message() << "(" << i << "," << j << ")");
        const double along = (i - 0.5) * f.subfault_length_km - f.along_strike_offset_km;
        const double down = (j - 0.5) * f.subfault_width_km;
        const double h = down * std::cos(f.dip_deg * deg);
        const double s = f.strike_deg * deg;
        const double east = along * std::sin(s) + h * std::cos(s);
        const double north = along * std::cos(s) - h * std::sin(s);
        const Reference r = solve(lat0 + north / km_north, lon0 + east / km_east, c.station.lat_deg,
                                  c.station.lon_deg);
        const double az = (r.azi1_deg < 0 ? r.azi1_deg + 360.0 : r.azi1_deg) * deg;
        const double depth = down * std::sin(f.dip_deg * deg) + f.top_depth_km;
        const SubfaultRay& ray = g.at(i, j);
        EXPECT_NEAR(ray.horiz_km, r.s12_km, 1e-3);
        EXPECT_NEAR(ray.azimuth_rad, az, 1e-3 / r.s12_km);
        EXPECT_NEAR(ray.depth_km, depth, 1e-5);
        EXPECT_NEAR(ray.slant_km, std::hypot(r.s12_km, depth), 1e-3);
        EXPECT_NEAR(ray.takeoff_rad, std::numbers::pi - std::atan2(r.s12_km, depth),
                    1e-3 / r.s12_km);
        // Stored down-dip-major.
        EXPECT_EQ(&ray, &g.rays[(j - 1) * f.along_strike_count + (i - 1)]);
      }
    }
  }
}

TEST(SubfaultGeometry, AtOutsideTheGrid) {
  const SubfaultGeometry g = subfault_geometry(
      plane({0.0f, 0.0f}, 0.0f, 45.0f, 3, 2, 1.0f, 1.0f, 1.0f, 1.5f), {0.1f, 0.1f});
  struct Case {
    std::uint64_t i, j;
    const char* message;
  };
  const Case cases[] = {
      {4, 1, "subfault (4,1) is outside the 3x2 grid"},
      {0, 1, "subfault (0,1) is outside the 3x2 grid"},
      {1, 3, "subfault (1,3) is outside the 3x2 grid"},
      {1, 0, "subfault (1,0) is outside the 3x2 grid"},
  };
  for (const Case& c : cases) EXPECT_EQ(internal_error_of([&] { g.at(c.i, c.j); }), c.message);
  EXPECT_EQ(&g.at(3, 2), &g.rays[5]);
}

TEST(FaultPlane, FromSegment) {
  std::vector<Subfault> cells(6, Subfault{Slip{1.0f}, 1.0f, 0.0f, 50.0f});
  const Segment s = Segment::make(-117.5f, 34.25f, 3, 2, 2.0f, 1.5f, 120.0f, 60.0f, 45.0f, 1.25f,
                                  0.0f, 2.0f, cells);
  const FaultPlane f = FaultPlane::of(s);
  EXPECT_EQ(f.origin.lat_deg, 34.25f);
  EXPECT_EQ(f.origin.lon_deg, -117.5f);
  EXPECT_EQ(f.strike_deg, 120.0f);
  EXPECT_EQ(f.dip_deg, 60.0f);
  EXPECT_EQ(f.top_depth_km, 1.25f);
  EXPECT_EQ(f.along_strike_offset_km, 3.0f);
  EXPECT_EQ(f.subfault_length_km, 2.0f);
  EXPECT_EQ(f.subfault_width_km, 1.5f);
  EXPECT_EQ(f.along_strike_count, 3u);
  EXPECT_EQ(f.down_dip_count, 2u);
}

}  // namespace
}  // namespace corvane
