#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corvane/model/inputs.hpp"
#include "corvane/model/layer.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/path/ray_state.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using test_support::internal_error_of;

// A segment whose subfault at storage position p has slip p, so a lookup shows where it read.
Segment numbered_segment(std::uint64_t along, std::uint64_t down, float length_km = 2.0f,
                         float width_km = 2.0f) {
  std::vector<Subfault> cells;
  for (std::uint64_t p = 0; p < along * down; ++p)
    cells.push_back({Slip{static_cast<float>(p)}, 1.0f, 0.5f, 50.0f});
  return Segment::make(10.0f, 45.0f, along, down, length_km, width_km, 30.0f, 60.0f, 90.0f, 1.0f,
                       0.0f, 3.0f, std::move(cells));
}

template <class R>
std::vector<GridPos> collect(R&& range) {
  std::vector<GridPos> out;
  for (GridPos p : range) out.push_back(p);
  return out;
}

// Both walk orders, on the 3 x 2 grid and its 2 x 3 transpose, so a swapped i/j shows up.
TEST(SegmentGrid, WalkOrders) {
  struct Case {
    std::uint64_t along, down;
    std::vector<GridPos> depth_major, strike_major;
  };
  const Case cases[] = {
      {3,
       2,
       {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}},
       {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}}},
      {2,
       3,
       {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}},
       {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}}},
      {1, 1, {{1, 1}}, {{1, 1}}},
  };
  for (const Case& c : cases) {
    const Segment s = numbered_segment(c.along, c.down);
    SCOPED_TRACE(testing::Message() << c.along << "x" << c.down);
    EXPECT_EQ(collect(s.depth_major()), c.depth_major);
    EXPECT_EQ(collect(s.strike_major()), c.strike_major);
    // depth_major is storage order: each pair maps to its own position, in sequence.
    std::uint64_t position = 0;
    for (GridPos p : s.depth_major()) {
      EXPECT_EQ(s.grid_index(p.i, p.j), position);
      EXPECT_EQ(s.at(p.i, p.j).slip.cm, static_cast<float>(position));
      ++position;
    }
    EXPECT_EQ(position, s.subfault_total());
  }
}

TEST(SegmentGrid, IndexAndBounds) {
  struct Case {
    std::uint64_t along, down, i, j;
    std::int64_t position;  // -1: outside the grid
    const char* message;
  };
  const Case cases[] = {
      {3, 2, 3, 2, 5, ""},
      {3, 2, 1, 2, 3, ""},
      {3, 2, 2, 1, 1, ""},
      {2, 3, 1, 2, 2, ""},
      {2, 3, 2, 3, 5, ""},
      {3, 2, 4, 1, -1, "subfault (4,1) is outside the 3x2 grid"},
      {3, 2, 0, 1, -1, "subfault (0,1) is outside the 3x2 grid"},
      {3, 2, 1, 3, -1, "subfault (1,3) is outside the 3x2 grid"},
      {3, 2, 1, 0, -1, "subfault (1,0) is outside the 3x2 grid"},
      {2, 3, 3, 1, -1, "subfault (3,1) is outside the 2x3 grid"},
  };
  for (const Case& c : cases) {
    const Segment s = numbered_segment(c.along, c.down);
    SCOPED_TRACE(testing::Message()
                 << c.along << "x" << c.down << " (" << c.i << "," << c.j << ")");
    if (c.position >= 0) {
      EXPECT_EQ(s.grid_index(c.i, c.j), static_cast<std::uint64_t>(c.position));
      EXPECT_EQ(s.at(c.i, c.j).slip.cm, static_cast<float>(c.position));
    } else {
      EXPECT_EQ(internal_error_of([&] { s.grid_index(c.i, c.j); }), c.message);
      EXPECT_EQ(internal_error_of([&] { s.at(c.i, c.j); }), c.message);
    }
  }
}

TEST(SegmentGrid, DepthRows) {
  struct Case {
    std::uint64_t along, down;
    std::vector<std::vector<float>> rows;  // storage positions, via the numbered slips
  };
  const Case cases[] = {
      {3, 2, {{0, 1, 2}, {3, 4, 5}}},
      {2, 3, {{0, 1}, {2, 3}, {4, 5}}},
      {4, 1, {{0, 1, 2, 3}}},
  };
  for (const Case& c : cases) {
    const Segment s = numbered_segment(c.along, c.down);
    std::vector<std::vector<float>> rows;
    for (auto row : s.depth_rows()) {
      rows.emplace_back();
      for (const Subfault& f : row) rows.back().push_back(f.slip.cm);
    }
    EXPECT_EQ(rows, c.rows) << c.along << "x" << c.down;
  }
}

TEST(SegmentGrid, ZeroColumnsHaveNoDepthRows) {
  const Segment s =
      Segment::make(0.0f, 0.0f, 0, 3, 1.0f, 1.0f, 0.0f, 45.0f, 0.0f, 0.0f, 0.0f, 0.0f, {});
  EXPECT_EQ(internal_error_of([&] { (void)s.depth_rows(); }),
            "a segment with no subfaults along strike has no depth rows");
}

TEST(SegmentMake, GridMustMatchTheList) {
  std::vector<Subfault> five(5, Subfault{Slip{1.0f}, 1.0f, 0.0f, 50.0f});
  EXPECT_EQ(internal_error_of([&] {
              Segment::make(0.0f, 0.0f, 3, 2, 1.0f, 1.0f, 0.0f, 45.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            five);
            }),
            "subfault grid holds 5 entries, expected 3x2");
  const std::uint64_t big = std::uint64_t{1} << 32;
  EXPECT_EQ(internal_error_of([&] {
              Segment::make(0.0f, 0.0f, big, big, 1.0f, 1.0f, 0.0f, 45.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            {});
            }),
            "arithmetic overflow in subfault grid size");
}

TEST(SegmentMake, KeepsArgumentsInOrderAndDerivesOffset) {
  std::vector<Subfault> cells(4, Subfault{Slip{7.0f}, 1.5f, 2.5f, 30.0f});
  const Segment s = Segment::make(-117.5f, 34.25f, 4, 1, 2.5f, 3.0f, 120.0f, 60.0f, -45.0f, 1.25f,
                                  4.5f, 6.5f, cells);
  EXPECT_EQ(s.fault_lon_deg, -117.5f);
  EXPECT_EQ(s.fault_lat_deg, 34.25f);
  EXPECT_EQ(s.along_strike_count, 4u);
  EXPECT_EQ(s.down_dip_count, 1u);
  EXPECT_EQ(s.subfault_length_km, 2.5f);
  EXPECT_EQ(s.subfault_width_km, 3.0f);
  EXPECT_EQ(s.strike_deg, 120.0f);
  EXPECT_EQ(s.dip_deg, 60.0f);
  EXPECT_EQ(s.rake_deg, -45.0f);
  EXPECT_EQ(s.top_depth_km, 1.25f);
  EXPECT_EQ(s.hypocentre_along_strike_km, 4.5f);
  EXPECT_EQ(s.hypocentre_down_dip_km, 6.5f);
  EXPECT_EQ(s.along_strike_offset_km, 5.0f);  // 4 subfaults of 2.5 km: half of 10 km
  EXPECT_EQ(s.subfault_total(), 4u);
  EXPECT_EQ(s.at(3, 1).rupture_time_s, 2.5f);
  // (3 * 0.5) * 0.1 and 3 * (0.5 * 0.1) round differently in f32; the first is the one used.
  const Segment odd = numbered_segment(3, 1, 0.1f);
  EXPECT_EQ(odd.along_strike_offset_km, (3.0f * 0.5f) * 0.1f);
}

TEST(StochModel, TotalsOverSegments) {
  // 10 x 4 subfaults of 2 x 2 km and 5 x 2 of 1 x 3 km: 40 + 10 subfaults, 160 + 30 km^2.
  const StochModel m =
      StochModel::make({numbered_segment(10, 4, 2.0f, 2.0f), numbered_segment(5, 2, 1.0f, 3.0f)});
  EXPECT_EQ(m.segments.size(), 2u);
  EXPECT_EQ(m.subfault_count, 50u);
  EXPECT_EQ(m.fault_area_km2, 190.0f);

  // The area is ((n * L) * m) * W in f32: with these values other groupings round
  // differently, so the reference is the written order step by step.
  const StochModel odd = StochModel::make({numbered_segment(3, 7, 0.1f, 0.3f)});
  float expected = 3.0f * 0.1f;
  expected = expected * 7.0f;
  expected = expected * 0.3f;
  EXPECT_EQ(odd.fault_area_km2, expected);
  EXPECT_NE(odd.fault_area_km2, (3.0f * 7.0f) * (0.1f * 0.3f));

  const StochModel empty = StochModel::make({});
  EXPECT_EQ(empty.subfault_count, 0u);
  EXPECT_EQ(empty.fault_area_km2, 0.0f);
  EXPECT_EQ(empty.max_hypocentre_depth_km, 0.0f);
}

TEST(StochModel, DeepestHypocentre) {
  struct Hypo {
    float dip_deg, top_km, down_dip_km;
  };
  struct Case {
    const char* name;
    std::vector<Hypo> segments;
    float expected_km;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // sin(90 deg) * 8 + 2
      {"vertical", {{90.0f, 2.0f, 8.0f}}, 10.0f},
      // sin(30 deg) * 10 + 0; f32 sine of the f32 angle
      {"dip 30", {{30.0f, 0.0f, 10.0f}}, std::sin(30.0f * 0.017453292f) * 10.0f},
      {"all negative", {{45.0f, -5.0f, 1.0f}, {90.0f, -3.0f, 1.0f}}, 0.0f},
      {"deeper second", {{90.0f, 1.0f, 2.0f}, {90.0f, 4.0f, 2.0f}}, 6.0f},
      {"deeper first", {{90.0f, 4.0f, 2.0f}, {90.0f, 1.0f, 2.0f}}, 6.0f},
      {"NaN first", {{nan, 0.0f, 1.0f}, {90.0f, 3.0f, 0.0f}}, 3.0f},
      {"NaN last", {{90.0f, 3.0f, 0.0f}, {90.0f, nan, 1.0f}}, 3.0f},
  };
  for (const Case& c : cases) {
    std::vector<Segment> segments;
    for (const Hypo& h : c.segments)
      segments.push_back(Segment::make(0.0f, 0.0f, 1, 1, 1.0f, 1.0f, 0.0f, h.dip_deg, 0.0f,
                                       h.top_km, 0.0f, h.down_dip_km,
                                       {Subfault{Slip{1.0f}, 1.0f, 0.0f, 50.0f}}));
    EXPECT_EQ(StochModel::make(std::move(segments)).max_hypocentre_depth_km, c.expected_km)
        << c.name;
  }
  EXPECT_FLOAT_EQ(std::sin(30.0f * 0.017453292f) * 10.0f, 5.0f);
}

TEST(StochModel, CountOverflowIsAnInternalCheck) {
  Segment huge = numbered_segment(1, 1);
  huge.along_strike_count = std::uint64_t{1} << 63;  // totals read the counts, not the list
  EXPECT_EQ(internal_error_of([&] { StochModel::make({huge, huge}); }),
            "arithmetic overflow in subfault count");
  huge.down_dip_count = 2;
  EXPECT_EQ(internal_error_of([&] { StochModel::make({huge}); }),
            "arithmetic overflow in subfault count");
}

TEST(StochModel, CopyIsDeep) {
  StochModel a = StochModel::make({numbered_segment(2, 2)});
  StochModel b = a;
  b.segments[0].subfaults[0].slip.cm = 99.0f;
  b.segments.push_back(numbered_segment(1, 1));
  EXPECT_EQ(a.segments.size(), 1u);
  EXPECT_EQ(a.segments[0].subfaults[0].slip.cm, 0.0f);
}

InputLayer layer(float thickness_km, double vsh_km_s, double vp_km_s = 5.0) {
  // depth 99 is a deliberately wrong supplied depth: it must be recomputed
  return InputLayer{99.0f, thickness_km, vp_km_s, vsh_km_s, 2.7, 200.0f, 100.0f};
}

TEST(VelocityModel, MohoCut) {
  struct Case {
    const char* name;
    std::vector<InputLayer> in;
    double vs_moho_km_s;
    std::vector<float> depth_km, thickness_km;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"moho in third layer",
       {layer(2, 1.5), layer(3, 2.5), layer(5, 4.6)},
       4.5,
       {2, 5, 5},
       {2, 3, 0}},
      {"no moho", {layer(2, 1.5), layer(3, 2.5), layer(5, 3.5)}, 4.5, {2, 5, 10}, {2, 3, 0}},
      {"slower layer below moho dropped",
       {layer(2, 1.5), layer(3, 4.6), layer(5, 2.0)},
       4.5,
       {2, 2},
       {2, 0}},
      {"equal velocity is the moho", {layer(2, 1.5), layer(3, 4.5)}, 4.5, {2, 2}, {2, 0}},
      {"single layer", {layer(7, 3.0)}, 4.5, {7}, {0}},
      {"NaN moho keeps all", {layer(2, 1.5), layer(3, 9.0)}, nan, {2, 5}, {2, 0}},
      {"NaN velocity never reaches", {layer(2, 1.5), layer(3, nan)}, 4.5, {2, 5}, {2, 0}},
      {"negative thickness carried", {layer(2, 1.5), layer(-1, 2.0)}, 4.5, {2, 1}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = build_velocity_model(c.in, c.vs_moho_km_s);
    ASSERT_TRUE(out.has_value());
    std::vector<float> depth, thickness;
    for (const InputLayer& l : *out) {
      depth.push_back(l.depth_km);
      thickness.push_back(l.thickness_km);
    }
    EXPECT_EQ(depth, c.depth_km);
    EXPECT_EQ(thickness, c.thickness_km);
    for (std::size_t k = 0; k < out->size(); ++k) {
      EXPECT_TRUE((*out)[k].vsh_km_s == c.in[k].vsh_km_s ||
                  (std::isnan((*out)[k].vsh_km_s) && std::isnan(c.in[k].vsh_km_s)));
      EXPECT_EQ((*out)[k].vp_km_s, c.in[k].vp_km_s);
      EXPECT_EQ((*out)[k].density_g_cm3, c.in[k].density_g_cm3);
      EXPECT_EQ((*out)[k].quality_factor_p, c.in[k].quality_factor_p);
      EXPECT_EQ((*out)[k].quality_factor_s, c.in[k].quality_factor_s);
    }
  }
}

TEST(VelocityModel, Errors) {
  struct Case {
    std::vector<InputLayer> in;
    double vs_moho_km_s;
    ModelError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {{}, 4.5, ModelError::Kind::NoLayers, "velocity model has no layers"},
      {{layer(2, 1.5), layer(3, 2.5)},
       1.5,
       ModelError::Kind::MohoAtFirstLayer,
       "the first layer already reaches vs_moho = 1.5 km/s, so there is no model above the Moho "
       "to simulate"},
      {{layer(2, 4.2)},
       4.0,
       ModelError::Kind::MohoAtFirstLayer,
       "the first layer already reaches vs_moho = 4 km/s, so there is no model above the Moho to "
       "simulate"},
      {{layer(2, 4.2)},
       -std::numeric_limits<double>::infinity(),
       ModelError::Kind::MohoAtFirstLayer,
       "the first layer already reaches vs_moho = -inf km/s, so there is no model above the Moho "
       "to simulate"},
  };
  for (const Case& c : cases) {
    const auto out = build_velocity_model(c.in, c.vs_moho_km_s);
    ASSERT_FALSE(out.has_value()) << c.message;
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().message(), c.message);
  }
}

TEST(VelocityModel, AirLayer) {
  struct Case {
    const char* name;
    float thickness_km;
    double vp_km_s;
    bool gets_air;
  };
  const Case cases[] = {
      {"ordinary crust", 2.0f, 3.0, true},    {"thin first layer", 0.0005f, 3.0, false},
      {"exactly 1 m", 0.001f, 3.0, false},    {"air-like first layer", 2.0f, 0.005, false},
      {"vp exactly 0.01", 2.0f, 0.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = build_velocity_model(
        std::vector<InputLayer>{{0.0f, c.thickness_km, c.vp_km_s, 1.5, 2.2, 80.0f, 40.0f},
                                layer(3, 4.6)},
        4.5);
    ASSERT_TRUE(model.has_value());
    const std::vector<InputLayer> before = *model;
    const std::vector<InputLayer> out = insert_air_layer(*model);
    ASSERT_EQ(out.size(), before.size() + (c.gets_air ? 1 : 0));
    const std::size_t shift = c.gets_air ? 1 : 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
      EXPECT_EQ(out[k + shift].depth_km, before[k].depth_km);
      EXPECT_EQ(out[k + shift].thickness_km, before[k].thickness_km);
      EXPECT_EQ(out[k + shift].vp_km_s, before[k].vp_km_s);
    }
    if (c.gets_air) {
      // The air values are f32 constants widened to f64, not the f64 literals.
      EXPECT_EQ(out[0].vp_km_s, 0.0010000000474974513);
      EXPECT_EQ(out[0].density_g_cm3, 0.0010000000474974513);
      EXPECT_EQ(out[0].vsh_km_s, 0.0005000000237487257);
      EXPECT_EQ(out[0].depth_km, 9.99999975e-05f);
      EXPECT_EQ(out[0].thickness_km, 9.99999975e-05f);
      EXPECT_EQ(out[0].quality_factor_p, 80.0f);
      EXPECT_EQ(out[0].quality_factor_s, 40.0f);
    }
  }
  EXPECT_EQ(internal_error_of([] { insert_air_layer({}); }),
            "velocity model has no layers to put the air layer on");
}

// Depth and thickness widen exactly from f32: 0.1f is not 0.1.
TEST(VelocityModel, LayerWidening) {
  const Layer l = Layer::from(InputLayer{0.1f, 0.1f, 6.1, 3.5, 2.8, 300.0f, 150.0f});
  EXPECT_EQ(l.depth_km, 0.10000000149011612);
  EXPECT_EQ(l.thickness_km, 0.10000000149011612);
  EXPECT_NE(l.depth_km, 0.1);
  EXPECT_EQ(l.vp_km_s, 6.1);
  EXPECT_EQ(l.vsh_km_s, 3.5);
  EXPECT_EQ(l.density_g_cm3, 2.8);
  EXPECT_EQ(l.quality_factor_p, 300.0f);
  EXPECT_EQ(l.quality_factor_s, 150.0f);
}

}  // namespace
}  // namespace corvane
