/*
 * Tests that deck codes select path-duration models, that copying an HfConfig gives an independent
 * ray list, and that format_number prints the shortest round-trip text at the value's own width.
 * The number cases also cover signed zero, NaN, infinities and very small or large magnitudes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvane/model/config.hpp"
#include "corvane/numerics/format.hpp"

namespace corvane {
namespace {

// One row of the deck table; a nullopt expectation means from_deck selects no model for that code.
struct DeckCase {
  std::int32_t code;
  std::optional<PathDurationModel> expected;
};

// Deck codes and the model each selects; codes <= 0 are all the default model.
TEST(PathDurationModel, FromDeck) {
  const DeckCase cases[] = {
      {0, PathDurationModel::Kestrel2010},
      {-3, PathDurationModel::Kestrel2010},
      {std::numeric_limits<std::int32_t>::min(), PathDurationModel::Kestrel2010},
      {1, PathDurationModel::Wus},
      {2, PathDurationModel::Ena},
      {11, PathDurationModel::Bt2014Wus},
      {12, PathDurationModel::Bt2015Ena},
      {3, std::nullopt},
      {10, std::nullopt},
      {13, std::nullopt},
      {std::numeric_limits<std::int32_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The code is streamed into the failure message so a failing row names itself.
    EXPECT_EQ(PathDurationModel::from_deck(c.code), c.expected) << "code " << c.code;
  }
}

TEST(HfConfig, CopyOwnsItsRayList) {
  HfConfig a{{1, 2, {0.8f, 0.6f, 1.2f, 0.1f}},
             {{RayType{1}, RayType{2}, RayType{2}, RayType{0}}, PathDurationModel::Wus},
             {25},
             {10, 0.01f}};
  ASSERT_EQ(a.path.rayset.size(), 4u);
  EXPECT_EQ(a.path.rayset[2], RayType{2});
  // The push_back and overwrite on b must leave a with four rays and its first ray still 1.
  HfConfig b = a;
  b.path.rayset.push_back(RayType{7});
  b.path.rayset[0] = RayType{5};
  EXPECT_EQ(a.path.rayset.size(), 4u);
  EXPECT_EQ(a.path.rayset[0], RayType{1});
}

// Message numbers: shortest round trip at the value's own width, positional.
TEST(FormatNumber, ShortestPositional) {
  EXPECT_EQ(format_number(2.0f), "2");
  EXPECT_EQ(format_number(2.5f), "2.5");
  EXPECT_EQ(format_number(-1.0f), "-1");
  EXPECT_EQ(format_number(0.1f), "0.1");  // not 0.100000001 at f32 width
  // Widened to double, 0.1f keeps its exact binary value, so the shortest double text shows more
  // digits.
  EXPECT_EQ(format_number(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(format_number(1e-7f), "0.0000001");
  // Written out in full rather than in exponent form.
  EXPECT_EQ(format_number(1e20f), "100000000000000000000");
  // The sign of negative zero is kept.
  EXPECT_EQ(format_number(-0.0f), "-0");
  EXPECT_EQ(format_number(0.0f), "0");
  EXPECT_EQ(format_number(std::nanf("")), "NaN");
  EXPECT_EQ(format_number(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(format_number(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_number(4.0), "4");
  EXPECT_EQ(format_number(4.5), "4.5");
}

}  // namespace
}  // namespace corvane
