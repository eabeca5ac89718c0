// Ray paths through the layered crust and the ray-theory quantities along them.
//
// Notation: p ray parameter (s/km), x range (km), z vertical distance (km), v velocity (km/s),
// n traversal count of a layer, h layer thickness (km).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvane/model/config.hpp"
#include "corvane/model/layer.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/path/ray.hpp"
#include "corvane/path/ray_state.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using test_support::internal_error_of;

using cd = std::complex<double>;

// The 20 m nudge off an interface: the f32 value 0.02 widened.
constexpr double kNudgeKm = 0.019999999552965164;
// Thickness of the air layer the simulator puts on top: the f32 value 0.0001 widened.
constexpr double kAirKm = static_cast<double>(0.0001f);

struct LayerSpec {
  double thickness_km;
  double vp_km_s;
  double vsh_km_s;
  float q_s = 100.0f;
};

// A model from the top down; depth_km is the running sum of the thicknesses.
std::vector<Layer> model(std::initializer_list<LayerSpec> specs) {
  std::vector<Layer> vmod;
  double depth = 0.0;
  for (const LayerSpec& s : specs) {
    depth += s.thickness_km;
    vmod.push_back(Layer{depth, s.thickness_km, s.vp_km_s, s.vsh_km_s, 2.5, 2.0f * s.q_s, s.q_s});
  }
  return vmod;
}

// Seven layers, bottom layer 6; interfaces at 0.5, 1.5, 3.5, 6.5, 10.5 and 15.5 km (Moho).
std::vector<Layer> seven_layers() {
  return model({{0.5, 1.0, 0.5},
                {1.0, 2.0, 1.0},
                {2.0, 3.5, 2.0},
                {3.0, 5.0, 2.9},
                {4.0, 6.0, 3.4},
                {5.0, 6.5, 3.7},
                {0.0, 8.0, 4.6}});
}

// The same with layer 4 of zero thickness inside the crust.
std::vector<Layer> zero_inner_layer() {
  return model({{0.5, 1.0, 0.5},
                {1.0, 2.0, 1.0},
                {2.0, 3.5, 2.0},
                {3.0, 5.0, 2.9},
                {0.0, 6.0, 3.4},
                {5.0, 6.5, 3.7},
                {0.0, 8.0, 4.6}});
}

// A homogeneous half-space (vp 6, vs 3.5, Q_S 400) under the thin air layer: the layer above
// the Moho and the half-space below it have the same properties, so rays are straight lines.
std::vector<Layer> homogeneous() {
  return model({{kAirKm, 0.001, 0.0005}, {50.0, 6.0, 3.5, 400.0f}, {0.0, 6.0, 3.5, 400.0f}});
}

// ---- Ray-type classification ----------------------------------------------------------------

TEST(RayType, ClassifiesCodes) {
  struct Case {
    std::int32_t code;
    RayKind kind;
  };
  const Case cases[] = {
      {0, RayKind::StraightRay}, {1, RayKind::Upgoing},
      {2, RayKind::Downgoing},   {3, RayKind::Upgoing},
      {10, RayKind::Downgoing},  {-1, RayKind::Downgoing},
      {-2, RayKind::Downgoing},  {std::numeric_limits<std::int32_t>::min(), RayKind::Downgoing},
  };
  for (const Case& c : cases) EXPECT_EQ(RayType::kind(c.code), c.kind) << c.code;
}

TEST(RayShape, FromRayType) {
  struct Case {
    std::int32_t code;
    RayShape shape;
    Takeoff takeoff;
  };
  // Code 1 direct, 2 Moho reflection, each further pair adds one surface-Moho round trip.
  const Case cases[] = {
      {1, {RayShape::Upgoing, 0}, Takeoff::Up}, {2, {RayShape::DownToMoho, 0}, Takeoff::Down},
      {3, {RayShape::Upgoing, 1}, Takeoff::Up}, {4, {RayShape::DownToMoho, 1}, Takeoff::Down},
      {7, {RayShape::Upgoing, 3}, Takeoff::Up}, {10, {RayShape::DownToMoho, 4}, Takeoff::Down},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RayShape::from_ray_type(c.code), c.shape) << c.code;
    EXPECT_EQ(Takeoff::from_ray_type(c.code), c.takeoff) << c.code;
  }
}

// ---- Source placement -----------------------------------------------------------------------

TEST(RaySource, KeepsSourcesOffInterfaces) {
  struct Case {
    double depth_km;
    std::optional<SourcePlacement> expected;
    const char* what;
  };
  const Case cases[] = {
      {4.25, SourcePlacement{3, 4.25}, "inside layer 3: unchanged"},
      {0.0, SourcePlacement{0, 0.0}, "top of layer 0 is no interface"},
      {3.5, SourcePlacement{3, 3.5 + kNudgeKm}, "on the interface 2/3: 20 m below it"},
      {3.51, SourcePlacement{3, 3.5 + kNudgeKm}, "10 m below the interface: 20 m below it"},
      {3.52, SourcePlacement{3, 3.52}, "just over 20 m below: unchanged"},
      {6.49, SourcePlacement{3, 6.5 - kNudgeKm}, "10 m above the base: 20 m above it"},
      {15.49, SourcePlacement{5, 15.5 - kNudgeKm}, "10 m above the Moho"},
      {15.5, std::nullopt, "on the Moho"},
      {100.0, std::nullopt, "below the Moho"},
  };
  const std::vector<Layer> vmod = seven_layers();
  for (const Case& c : cases) {
    const std::optional<SourcePlacement> got = source_layer(vmod, c.depth_km);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->layer, c.expected->layer) << c.what;
    EXPECT_EQ(got->depth_km, c.expected->depth_km) << c.what;
  }
}

TEST(RaySource, FallbackAboveTheMoho) {
  struct Case {
    std::vector<Layer> vmod;
    SourcePlacement expected;
    const char* what;
  };
  const Case cases[] = {
      // 20 m above the Moho at 15.5 km.
      {seven_layers(), {5, 15.5 - kNudgeKm}, "seven layers"},
      // Layer 5 is the deepest with a thickness; the thicknesses add to 11.5 km.
      {zero_inner_layer(), {5, 11.5 - kNudgeKm}, "zero-thickness inner layer"},
      {model({{0.0, 6.0, 3.5}, {0.0, 8.0, 4.6}}), {0, -kNudgeKm}, "no thickness at all"},
  };
  for (const Case& c : cases) {
    const SourcePlacement got = deepest_layer_with_thickness(c.vmod);
    EXPECT_EQ(got.layer, c.expected.layer) << c.what;
    EXPECT_EQ(got.depth_km, c.expected.depth_km) << c.what;
  }
}

// ---- Paths ----------------------------------------------------------------------------------

struct PathCase {
  const char* what;
  std::vector<Layer> vmod;
  float depth_km;
  std::int32_t code;
  std::vector<std::uint64_t> layers;
  Direction takeoff;
  std::vector<std::uint64_t> reflections;  // segments ending in a turn inside their layer
  std::vector<double> s_counts;            // layers crossed as S, worked from the geometry
};

// Layer 3 spans 3.5 ... 6.5 km, so a source at 4.25 km has 1/4 of it above and 3/4 below.
// Counts: a full crossing is 1; the source layer contributes the part the ray really covers.
TEST(RayPaths, SegmentsCountsAndTakeoff) {
  const std::vector<PathCase> cases = {
      {"direct", seven_layers(), 4.25f, 1, {3, 2, 1}, Direction::Up, {}, {0, 1, 1, 0.25, 0, 0, 0}},
      {"Moho reflection",
       seven_layers(),
       4.25f,
       2,
       {3, 4, 5, 5, 4, 3, 2, 1},
       Direction::Down,
       {2},
       {0, 1, 1, 1.75, 2, 2, 0}},
      {"direct plus one round trip",
       seven_layers(),
       4.25f,
       3,
       {3, 2, 1, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1},
       Direction::Up,
       {2, 7},
       {0, 3, 3, 2.25, 2, 2, 0}},
      {"Moho reflection plus one round trip",
       seven_layers(),
       4.25f,
       4,
       {3, 4, 5, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1},
       Direction::Down,
       {2, 7, 12},
       {0, 3, 3, 3.75, 4, 4, 0}},
      // Layer 5 spans 10.5 ... 15.5 km: down 2.5 km (1/2) and all the way back up.
      {"Moho reflection from the turning layer",
       seven_layers(),
       13.0f,
       2,
       {5, 5, 4, 3, 2, 1},
       Direction::Down,
       {0},
       {0, 1, 1, 1, 1, 1.5, 0}},
      // Layer 2 spans 1.5 ... 3.5 km; the source at 2.5 km sits in its middle.
      {"zero-thickness inner layer stops the descent",
       zero_inner_layer(),
       2.5f,
       2,
       {2, 3, 3, 2, 1},
       Direction::Down,
       {1},
       {0, 1, 1.5, 2, 0, 0, 0}},
      {"round trip above a zero-thickness inner layer",
       zero_inner_layer(),
       2.5f,
       3,
       {2, 1, 1, 2, 3, 3, 2, 1},
       Direction::Up,
       {1, 4},
       {0, 3, 2.5, 2, 0, 0, 0}},
      // Placed 20 m above the Moho: 4.98 of the 5 km of layer 5 remain above it.
      {"source below the Moho",
       seven_layers(),
       100.0f,
       1,
       {5, 4, 3, 2, 1},
       Direction::Up,
       {},
       {0, 1, 1, 1, 1, 4.98 / 5.0, 0}},
      // Moved 20 m below the interface at 3.5 km: 0.02 of the 3 km of layer 3 remain.
      {"source on an interface",
       seven_layers(),
       3.5f,
       1,
       {3, 2, 1},
       Direction::Up,
       {},
       {0, 1, 1, 0.02 / 3.0, 0, 0, 0}},
      // Layer 1 spans 0.5 ... 1.5 km: a = 0.25 km above the source, t = 1 km, count a / t.
      {"single segment in layer 1",
       seven_layers(),
       0.75f,
       1,
       {1},
       Direction::Up,
       {},
       {0, 0.25, 0, 0, 0, 0, 0}},
      {"Moho reflection from layer 1",
       seven_layers(),
       0.75f,
       2,
       {1, 2, 3, 4, 5, 5, 4, 3, 2, 1},
       Direction::Down,
       {4},
       {0, 1.75, 2, 2, 2, 2, 0}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    RayState state{};
    green_function(state, c.vmod, c.depth_km, 10.0f, c.code, WaveMode::Sh);
    const std::uint64_t n = c.layers.size();
    EXPECT_EQ(state.rays.layer_indices, c.layers);
    ASSERT_EQ(state.rays.segment_count(), n);
    EXPECT_EQ(state.rays.wave_modes, std::vector<WaveMode>(n, WaveMode::Sh));
    EXPECT_EQ(state.rays.degeneracy, 1);
    EXPECT_EQ(state.love, 2);
    EXPECT_EQ(state.travel.takeoff, c.takeoff);
    EXPECT_EQ(state.coefficients.directions[0], c.takeoff);
    // Every arrival reaches the station going up.
    EXPECT_EQ(state.coefficients.directions[n - 1], Direction::Up);
    std::vector<Interaction> interactions(n, Interaction::Transmission);
    if (n == 1) interactions[0] = Interaction::Direct;
    for (std::uint64_t j : c.reflections) interactions[j] = Interaction::Reflection;
    EXPECT_EQ(state.coefficients.interactions, interactions);
    std::uint64_t deepest = 0;
    for (std::uint64_t l : c.layers) deepest = l > deepest ? l : deepest;
    EXPECT_EQ(state.travel.deepest_layer, deepest);
    ASSERT_EQ(state.travel.s_traversals.size(), c.vmod.size());
    ASSERT_EQ(state.travel.p_traversals.size(), c.vmod.size());
    for (std::size_t l = 0; l < c.vmod.size(); ++l) {
      EXPECT_NEAR(state.travel.s_traversals[l], c.s_counts[l], 1e-6) << "layer " << l;
      EXPECT_EQ(state.travel.p_traversals[l], 0.0f) << "layer " << l;
    }
  }
}

// The largest codes traced: 1000 round trips of 10 segments each (layers 1 ... 5 down and up)
// after the first arrival; every crustal layer is crossed twice more per round trip.
TEST(RayPaths, MostRoundTrips) {
  struct Case {
    std::int32_t code;
    std::uint64_t segments;
    double layer3_count;
  };
  const Case cases[] = {{2001, 3 + 10000, 0.25 + 2000}, {2002, 8 + 10000, 1.75 + 2000}};
  for (const Case& c : cases) {
    RayState state{};
    const GreenFunction g =
        green_function(state, seven_layers(), 4.25f, 10.0f, c.code, WaveMode::Sh);
    EXPECT_EQ(state.rays.segment_count(), c.segments) << c.code;
    EXPECT_EQ(state.travel.s_traversals[1], 2001.0f) << c.code;
    EXPECT_NEAR(state.travel.s_traversals[3], c.layer3_count, 1e-3) << c.code;
    EXPECT_TRUE(std::isfinite(g.travel_time_s) && std::isfinite(g.path_length_km)) << c.code;
  }
}

// A P ray counts and trims its P traversals and leaves the S counts at zero.
TEST(RayPaths, PModeFillsPCounts) {
  RayState state{};
  green_function(state, seven_layers(), 4.25f, 10.0f, 2, WaveMode::P);
  EXPECT_EQ(state.love, 1);
  const std::vector<double> expected = {0, 1, 1, 1.75, 2, 2, 0};
  for (std::size_t l = 0; l < expected.size(); ++l) {
    EXPECT_NEAR(state.travel.p_traversals[l], expected[l], 1e-6) << "layer " << l;
    EXPECT_EQ(state.travel.s_traversals[l], 0.0f) << "layer " << l;
  }
}

// The segment builder on its own: ascents stop above the receiver, descents at the layer above
// the first zero-thickness layer, and nothing is pushed from the half-space.
TEST(RayPaths, Builder) {
  struct Case {
    const char* what;
    std::vector<Layer> vmod;
    std::uint64_t from;
    std::vector<std::uint64_t> pushed;
    std::uint64_t turn;
  };
  const Case cases[] = {
      {"to the Moho", seven_layers(), 2, {2, 3, 4, 5}, 5},
      {"from the layer above the Moho", seven_layers(), 5, {5}, 5},
      {"from the half-space", seven_layers(), 6, {}, 6},
      {"onto a zero-thickness inner layer", zero_inner_layer(), 1, {1, 2, 3}, 3},
      {"from below a zero-thickness inner layer", zero_inner_layer(), 5, {5}, 5},
      // Nothing below has zero thickness: the descent runs out at the bottom layer.
      {"without a half-space", model({{1.0, 2, 1}, {1.0, 3, 2}, {1.0, 4, 3}}), 1, {1}, 2},
  };
  for (const Case& c : cases) {
    Rays rays{{7, 7}, {WaveMode::P, WaveMode::P}, 1};
    ray::SegmentListBuilder path(rays, WaveMode::Sv);
    EXPECT_TRUE(rays.layer_indices.empty() && rays.wave_modes.empty()) << c.what;
    EXPECT_EQ(path.descend_to_moho(c.vmod, c.from, c.vmod.size() - 1), c.turn) << c.what;
    EXPECT_EQ(rays.layer_indices, c.pushed) << c.what;
    EXPECT_EQ(rays.wave_modes, std::vector<WaveMode>(c.pushed.size(), WaveMode::Sv)) << c.what;
  }
  Rays rays;
  ray::SegmentListBuilder path(rays, WaveMode::Sh);
  path.ascend_to(0, 0);
  path.ascend_to(2, 3);
  EXPECT_TRUE(rays.layer_indices.empty());
  path.ascend_to(3, 0);
  path.moho_multiple(seven_layers(), 0, 6);
  EXPECT_EQ(rays.layer_indices,
            (std::vector<std::uint64_t>{3, 2, 1, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1}));
}

// Source and receiver in the same layer: the count is the distance between them over the
// thickness, whichever lies deeper, and the ray leaves towards the receiver.
TEST(BuildRayPath, SingleSegment) {
  struct Case {
    double source_km;
    double receiver_km;
    Direction takeoff;
    double count;  // |source - receiver| / 2 km
  };
  const Case cases[] = {
      {1.5, 0.5, Direction::Up, 0.5},
      {2.0, 0.5, Direction::Up, 0.75},
      {0.9, 1.7, Direction::Down, 0.4},
      {1.0, 1.0, Direction::Down, 0.0},
  };
  // Layer 1 spans 0.5 ... 2.5 km.
  const std::vector<Layer> vmod = model({{0.5, 1, 0.5}, {2.0, 3, 2}, {0.0, 6, 3.5}});
  for (const Case& c : cases) {
    RayState state{};
    state.rays = Rays{{1}, {WaveMode::Sv}, 1};
    build_ray_path(state, vmod, c.source_km, c.receiver_km);
    EXPECT_EQ(state.travel.takeoff, c.takeoff) << c.source_km;
    EXPECT_EQ(state.coefficients.interactions, std::vector<Interaction>{Interaction::Direct});
    EXPECT_EQ(state.love, 1);
    EXPECT_NEAR(state.travel.s_traversals[1], c.count, 1e-7) << c.source_km;
  }
}

// A negative degeneracy forces an upward take-off whatever the path.
TEST(BuildRayPath, NegativeDegeneracyTakesOffUp) {
  RayState state{};
  state.rays = Rays{{3, 4, 5, 5, 4, 3, 2, 1}, std::vector<WaveMode>(8, WaveMode::Sh), -1};
  build_ray_path(state, seven_layers(), 4.25, 0.5);
  EXPECT_EQ(state.travel.takeoff, Direction::Up);
  state.rays.degeneracy = 1;
  build_ray_path(state, seven_layers(), 4.25, 0.5);
  EXPECT_EQ(state.travel.takeoff, Direction::Down);
}

// ---- Vertical slowness and Cagniard time ----------------------------------------------------

TEST(VerticalSlowness, RealRayParameters) {
  struct Case {
    double p;
    double v;
    cd expected;  // sqrt(1/v^2 - p^2), -i sqrt(p^2 - 1/v^2) above 1/v
  };
  const Case cases[] = {
      {0.0, 2.0, {0.5, 0.0}},
      {0.3, 2.0, {0.4, 0.0}},
      {0.125, 4.0, {std::sqrt(0.0625 - 0.015625), 0.0}},
      {0.5, 2.0, {0.0, 0.0}},
      {0.25, 4.0, {0.0, 0.0}},
      {0.6, 2.0, {0.0, -std::sqrt(0.11)}},
      {1.0, 4.0, {0.0, -std::sqrt(0.9375)}},
  };
  for (const Case& c : cases) {
    const cd eta = vertical_slowness({c.p, 0.0}, c.v);
    EXPECT_NEAR(eta.real(), c.expected.real(), 1e-15) << c.p << " " << c.v;
    EXPECT_NEAR(eta.imag(), c.expected.imag(), 1e-15) << c.p << " " << c.v;
    if (c.p * c.v < 1.0) {
      EXPECT_GT(eta.real(), 0.0);
    } else if (c.p * c.v > 1.0) {
      EXPECT_LT(eta.imag(), 0.0);
    }
  }
  // At p = 1/v exactly the slowness vanishes.
  EXPECT_EQ(vertical_slowness({0.5, 0.0}, 2.0), cd(0.0, 0.0));
}

// For complex p the result is a square root of 1/v^2 - p^2 with non-positive imaginary part.
TEST(VerticalSlowness, ComplexBranch) {
  const cd ps[] = {{0.3, 0.1}, {0.6, 0.05}, {0.2, -0.1}, {0.1, 0.4}, {0.7, -0.3}};
  const double v = 2.0;
  for (const cd p : ps) {
    const cd eta = vertical_slowness(p, v);
    const cd z = 1.0 / (v * v) - p * p;
    EXPECT_LE(eta.imag(), 0.0) << p;
    EXPECT_NEAR((eta * eta).real(), z.real(), 1e-12) << p;
    EXPECT_NEAR((eta * eta).imag(), z.imag(), 1e-12) << p;
  }
}

// dT/dp agrees with a central difference of T, on and off the real axis.
TEST(CagniardTime, DerivativeMatchesFiniteDifference) {
  const std::vector<Layer> vmod = seven_layers();
  for (const std::int32_t code : {1, 2, 3}) {
    RayState state{};
    green_function(state, vmod, 4.25f, 10.0f, code, WaveMode::Sh);
    const cd ps[] = {{0.05, 0.0}, {0.2, 0.0}, {0.15, 0.02}, {0.3, -0.05}};
    for (const cd p : ps) {
      const double x = 25.0;
      const double h = 1e-6;
      const cd fd =
          (cagniard_time(state, vmod, p + h, x) - cagniard_time(state, vmod, p - h, x)) / (2.0 * h);
      const cd d = cagniard_time_derivative(state, vmod, p, x);
      EXPECT_NEAR(d.real(), fd.real(), 1e-6 * (std::abs(fd) + x)) << code << " " << p;
      EXPECT_NEAR(d.imag(), fd.imag(), 1e-6 * (std::abs(fd) + x)) << code << " " << p;
    }
  }
}

// ---- Green function physics -----------------------------------------------------------------

// In a homogeneous medium the ray is a straight line (or, for the Moho reflection, the straight
// line from the mirror image of the source): its time is distance / v, its ray parameter
// sin(i) / v and its length the slant distance; the attenuation time is length / (v_S Q_S).
TEST(GreenFunction, HomogeneousMatchesStraightRays) {
  struct Case {
    std::int32_t code;
    WaveMode mode;
    float depth_km;
    float range_km;
  };
  const Case cases[] = {
      {1, WaveMode::Sh, 10.0f, 20.0f}, {1, WaveMode::Sh, 8.0f, 60.0f},
      {1, WaveMode::Sh, 25.0f, 3.0f},  {2, WaveMode::Sh, 10.0f, 30.0f},
      {1, WaveMode::P, 10.0f, 20.0f},  {2, WaveMode::P, 15.0f, 80.0f},
  };
  const std::vector<Layer> vmod = homogeneous();
  const double vs = 3.5;
  const double moho_km = kAirKm + 50.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "code " << c.code << " depth " << c.depth_km << " range " << c.range_km);
    const bool p_wave = c.mode == WaveMode::P;
    const double v = p_wave ? 6.0 : vs;
    // Vertical distance to the receiver at the base of the air layer, the reflection unfolded.
    const double z = c.code == 1 ? c.depth_km - kAirKm : (moho_km - c.depth_km) + 50.0;
    const double slant = std::hypot(double{c.range_km}, z);
    RayState state{};
    const GreenFunction g = green_function(state, vmod, c.depth_km, c.range_km, c.code, c.mode);
    EXPECT_NEAR(g.travel_time_s, slant / v, 0.005 * slant / v);
    EXPECT_NEAR(g.ray_parameter_s_per_km, (c.range_km / slant) / v,
                0.005 * (c.range_km / slant) / v);
    // Path length and attenuation take S velocities whatever the mode.
    EXPECT_NEAR(g.attenuation_time_s * (vs * 400.0), g.path_length_km, 1e-5 * g.path_length_km);
    if (!p_wave) {
      EXPECT_NEAR(g.path_length_km, slant, 0.005 * slant);
    }
  }
}

// At zero range the arrival is the vertical one: T = sum of vertical distances / v.
TEST(GreenFunction, ZeroRangeGivesVerticalTime) {
  // Interfaces below the air layer at 1, 3, 6, 10 and 15 km (plus the air thickness).
  const std::vector<Layer> vmod = model({{kAirKm, 0.001, 0.0005},
                                         {1.0, 2.0, 1.0},
                                         {2.0, 3.5, 2.0},
                                         {3.0, 5.0, 3.0},
                                         {4.0, 6.0, 3.5},
                                         {5.0, 6.5, 4.0},
                                         {0.0, 8.0, 4.6}});
  const double a = 4.0 - (kAirKm + 3.0);  // source depth below the top of layer 3
  struct Case {
    std::int32_t code;
    double vertical_time_s;
    double vertical_km;
  };
  const Case cases[] = {
      {1, 1.0 / 1.0 + 2.0 / 2.0 + a / 3.0, 3.0 + a},
      // Layers 1 and 2 once, layer 3 below the source and then whole, layers 4 and 5 twice.
      {2, 1.0 / 1.0 + 2.0 / 2.0 + (6.0 - a) / 3.0 + 8.0 / 3.5 + 10.0 / 4.0, 3.0 + (6.0 - a) + 18.0},
  };
  for (const Case& c : cases) {
    RayState state{};
    const GreenFunction g = green_function(state, vmod, 4.0f, 0.0f, c.code, WaveMode::Sh);
    EXPECT_NEAR(g.travel_time_s, c.vertical_time_s, 1e-4 * c.vertical_time_s) << c.code;
    EXPECT_NEAR(g.path_length_km, c.vertical_km, 1e-3 * c.vertical_km) << c.code;
    EXPECT_GT(g.ray_parameter_s_per_km, 0.0f) << c.code;
    EXPECT_LT(g.ray_parameter_s_per_km, 1e-3f) << c.code;
  }
}

// A thin fast layer on the Moho: beyond the critical distance the arrival is the head wave along
// it, with p just below its slowness; closer in, the bisection finds the reflection.
TEST(GreenFunction, BeyondCriticalDistanceTakesTheHeadWave) {
  const double v1 = 3.5;
  const double v2 = 4.4;
  const std::vector<Layer> vmod =
      model({{kAirKm, 0.001, 0.0005}, {20.0, 6.0, v1}, {0.05, 7.6, v2}, {0.0, 8.1, 4.7}});
  const float depth_km = 10.0f;
  const double p_max = 1.0 / v2 - 1e-9;
  // Traversals: layer 1 down from the source and back up, the thin layer down and up.
  const double n1 = 1.0 + (kAirKm + 20.0 - depth_km) / 20.0;
  const double n2 = 2.0;
  // Horizontal distance covered at p_max: sum of n h tan(i) with sin(i) = p v.
  const auto tan_at = [&](double v) {
    return (p_max * v) / std::sqrt(1.0 - p_max * p_max * v * v);
  };
  const double critical_km = n1 * 20.0 * tan_at(v1) + n2 * 0.05 * tan_at(v2);
  const float range_km = 1500.0f;
  ASSERT_LT(critical_km, range_km);

  RayState state{};
  const GreenFunction far = green_function(state, vmod, depth_km, range_km, 2, WaveMode::Sh);
  EXPECT_EQ(state.rays.layer_indices, (std::vector<std::uint64_t>{1, 2, 2, 1}));
  EXPECT_EQ(far.ray_parameter_s_per_km, static_cast<float>(p_max));
  // Refraction time: x / v2 plus the vertical legs in layer 1 at the critical angle.
  const double head_s = range_km / v2 + n1 * 20.0 * std::sqrt(1.0 / (v1 * v1) - 1.0 / (v2 * v2));
  EXPECT_NEAR(far.travel_time_s, head_s, 1e-5 * head_s);

  // 30 km is less than the 39 km the layer-1 legs alone cover at p_max.
  const GreenFunction near = green_function(state, vmod, depth_km, 30.0f, 2, WaveMode::Sh);
  EXPECT_LT(near.ray_parameter_s_per_km, static_cast<float>(p_max));
  EXPECT_GT(near.ray_parameter_s_per_km, 0.0f);
}

// The bisection for the arrival halves [0, p_max], p_max = 1/v - 1e-9, and keeps the first
// midpoint where dT/dp = x - X(p) is within 0.01 km of zero, X(p) being the range the ray covers
// at p. Both the tolerance and the midpoint it stops at fix ray_parameter_s_per_km to the last bit,
// so a range 9 m either side of X(p_max / 2) must return p_max / 2 itself, and one 11 m off must
// bisect on towards the side of the range.
TEST(StationaryRayParameter, StopsAtFirstMidpointWithinTolerance) {
  const std::vector<Layer> vmod = homogeneous();
  const double v = 3.5;
  const float depth_km = 10.0f;
  // The direct S ray crosses layer 1 alone, up to the receiver at the base of the air layer:
  // z km vertically, each km covering tan(i) = p v / sqrt(1 - (p v)^2) km of range. The code
  // sums n h with the f32 count n of layer 1, within 1e-6 km of z: far inside the 1 m margins.
  const double z = depth_km - kAirKm;
  const double p_mid = (1.0 / v - 1e-9) * 0.5;
  const double x_mid = z * (p_mid * v) / std::sqrt(1.0 - (p_mid * v) * (p_mid * v));
  RayState state{};
  green_function(state, vmod, depth_km, 0.0f, 1, WaveMode::Sh);

  struct Case {
    double range_off_km;  // range minus x_mid
    int side;             // of p_mid the result lies on: 0 for p_mid itself
  };
  const Case cases[] = {{0.009, 0}, {-0.009, 0}, {0.011, 1}, {-0.011, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_off_km);
    const double p = stationary_ray_parameter(state, vmod, x_mid + c.range_off_km).ray_parameter;
    if (c.side == 0) {
      EXPECT_EQ(p, p_mid);
    } else if (c.side > 0) {
      EXPECT_GT(p, p_mid);
    } else {
      EXPECT_LT(p, p_mid);
    }
  }
}

// ---- Geometric spreading --------------------------------------------------------------------

// A layer-1 source 0.5 km below the top of layer 1 (vs 1, Q_S 100) travelling straight up.
TEST(GeometricSpreading, CapsTheSineAndFloorsTheLength) {
  const std::vector<Layer> vmod = seven_layers();
  RayState state{};
  state.rays = Rays{{1}, {WaveMode::Sh}, 1};
  // Secant at the capped sine, the f32 value 0.999999.
  const double capped = 1.0 / std::sqrt(1.0 - 0.9999989867210388 * 0.9999989867210388);
  for (const double p : {1.0, 2.0, 1e6}) {
    const Spreading s = geometric_spreading(state, vmod, 0.5, p, Takeoff::Up);
    EXPECT_TRUE(std::isfinite(s.path_km)) << p;
    EXPECT_NEAR(s.path_km, 0.5 * capped, 1e-9 * capped) << p;
    EXPECT_GT(s.path_km, 300.0) << p;
  }
  const Spreading vertical = geometric_spreading(state, vmod, 0.5, 0.0, Takeoff::Up);
  EXPECT_EQ(vertical.path_km, 0.5);
  EXPECT_FLOAT_EQ(vertical.attenuation_time_s, 0.5f / 100.0f);
  // Zero length, going up from the top of layer 1 or down from its base: reported as 1 m.
  const Spreading up = geometric_spreading(state, vmod, 0.0, 0.1, Takeoff::Up);
  const Spreading down = geometric_spreading(state, vmod, 1.0, 0.1, Takeoff::Down);
  EXPECT_EQ(up.path_km, 0.0010000000474974513);
  EXPECT_EQ(down.path_km, 0.0010000000474974513);
  EXPECT_EQ(up.attenuation_time_s, 0.0f);
}

// ---- State reuse ----------------------------------------------------------------------------

struct Storage {
  const void* data[6];
  std::size_t capacity[6];

  static Storage of(const RayState& s) {
    return {{s.rays.layer_indices.data(), s.rays.wave_modes.data(), s.travel.p_traversals.data(),
             s.travel.s_traversals.data(), s.coefficients.interactions.data(),
             s.coefficients.directions.data()},
            {s.rays.layer_indices.capacity(), s.rays.wave_modes.capacity(),
             s.travel.p_traversals.capacity(), s.travel.s_traversals.capacity(),
             s.coefficients.interactions.capacity(), s.coefficients.directions.capacity()}};
  }
};

// One state serves rays of growing and then shrinking models: once grown it keeps its storage,
// and every ray's result is the one a fresh state gives.
TEST(RayState, ReusedAcrossRaysKeepsStorage) {
  const RayState fresh{};
  EXPECT_TRUE(fresh.rays.layer_indices.empty() && fresh.travel.p_traversals.empty() &&
              fresh.coefficients.directions.empty());
  EXPECT_EQ(fresh.rays.degeneracy, 0);
  EXPECT_EQ(fresh.travel.deepest_layer, 0u);
  EXPECT_EQ(fresh.travel.takeoff, Direction::Up);
  EXPECT_EQ(fresh.love, 0);

  const std::vector<Layer> small = homogeneous();
  const std::vector<Layer> large = seven_layers();
  struct Ray {
    const std::vector<Layer>* vmod;
    std::int32_t code;
  };
  const Ray grow[] = {{&small, 1}, {&large, 2}, {&large, 4}};
  const Ray after[] = {{&small, 1}, {&large, 1}, {&small, 2}, {&large, 3}, {&large, 4}};

  RayState state{};
  for (const Ray& r : grow) green_function(state, *r.vmod, 9.0f, 30.0f, r.code, WaveMode::Sh);
  const Storage grown = Storage::of(state);
  for (const Ray& r : after) {
    const GreenFunction reused = green_function(state, *r.vmod, 9.0f, 30.0f, r.code, WaveMode::Sh);
    RayState own{};
    const GreenFunction alone = green_function(own, *r.vmod, 9.0f, 30.0f, r.code, WaveMode::Sh);
    EXPECT_EQ(reused.ray_parameter_s_per_km, alone.ray_parameter_s_per_km) << r.code;
    EXPECT_EQ(reused.travel_time_s, alone.travel_time_s) << r.code;
    EXPECT_EQ(reused.path_length_km, alone.path_length_km) << r.code;
    EXPECT_EQ(reused.attenuation_time_s, alone.attenuation_time_s) << r.code;
    EXPECT_EQ(state.travel.s_traversals, own.travel.s_traversals) << r.code;
    const Storage now = Storage::of(state);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(now.data[k], grown.data[k]) << "array " << k << ", code " << r.code;
      EXPECT_EQ(now.capacity[k], grown.capacity[k]) << "array " << k << ", code " << r.code;
    }
  }
}

// ---- Internal checks ------------------------------------------------------------------------

TEST(RayChecks, RejectedCodesAndEmptyPaths) {
  const std::vector<Layer> vmod = seven_layers();
  RayState state{};
  struct Case {
    std::int32_t code;
    float depth_km;
    std::string message;
  };
  const Case cases[] = {
      {-1, 4.25f, "ray type -1 is negative; th1 would be undefined"},
      {-2, 4.25f, "ray type -2 is negative; th1 would be undefined"},
      {std::numeric_limits<std::int32_t>::min(), 4.25f,
       "ray type -2147483648 is negative; th1 would be undefined"},
      // Codes 2003 and 2004 ask for 1001 round trips, one more than are traced.
      {2003, 4.25f,
       "ray type 2003 asks for 1001 surface-Moho round trips; at most 1000 are traced"},
      {2004, 4.25f,
       "ray type 2004 asks for 1001 surface-Moho round trips; at most 1000 are traced"},
      {std::numeric_limits<std::int32_t>::max(), 4.25f,
       "ray type 2147483647 asks for 1073741823 surface-Moho round trips; at most 1000 are "
       "traced"},
      // Layer 0 spans 0 ... 0.5 km: an upgoing ray from it has no segment.
      {1, 0.1f, "build_ray_path needs at least one ray segment"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal_error_of(
                  [&] { green_function(state, vmod, c.depth_km, 10.0f, c.code, WaveMode::Sh); }),
              c.message);
  }
  EXPECT_EQ(internal_error_of([] { Takeoff::from_ray_type(-7); }),
            "ray type -7 is negative; th1 would be undefined");
  EXPECT_EQ(internal_error_of([] { RayShape::from_ray_type(-4); }),
            "ray type -4 is negative; th1 would be undefined");
  EXPECT_EQ(internal_error_of([] {
              RayState empty{};
              build_ray_path(empty, seven_layers(), 4.25, 0.5);
            }),
            "build_ray_path needs at least one ray segment");
}

TEST(RayChecks, InconsistentModelsAndStates) {
  const std::string none = "<no internal error>";
  const std::vector<Layer> vmod = seven_layers();
  // A Moho reflection from layer 0 has segments but no source below the receiver.
  EXPECT_NE(internal_error_of([&] {
              RayState state{};
              green_function(state, vmod, 0.1f, 10.0f, 2, WaveMode::Sh);
            }),
            none);
  EXPECT_NE(internal_error_of([] {
              RayState state{};
              green_function(state, {}, 5.0f, 10.0f, 1, WaveMode::Sh);
            }),
            none);
  // A one-layer model has no Moho to descend to.
  EXPECT_NE(
      internal_error_of([] {
        Rays rays;
        ray::SegmentListBuilder(rays, WaveMode::Sh).descend_to_moho(model({{0.0, 6, 3.5}}), 0, 0);
      }),
      none);
  // Counts shorter than the deepest layer they claim.
  EXPECT_NE(internal_error_of([&] {
              RayState state{};
              state.travel.deepest_layer = 4;
              state.travel.p_traversals.assign(3, 1.0f);
              state.travel.s_traversals.assign(3, 1.0f);
              cagniard_time(state, vmod, {0.1, 0.0}, 10.0);
            }),
            none);
  // A segment in a layer the model does not have.
  EXPECT_NE(internal_error_of([&] {
              RayState state{};
              state.rays = Rays{{9, 1}, {WaveMode::Sh, WaveMode::Sh}, 1};
              build_ray_path(state, vmod, 4.25, 0.5);
            }),
            none);
}

}  // namespace
}  // namespace corvane
