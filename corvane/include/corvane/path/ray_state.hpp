#pragma once
// The mutable state of one ray being traced through the layers.

#include <cstdint>
#include <vector>

namespace corvane {

// One ray's working state: its segments (layer crossings in travel order from the source),
// the per-layer traversal counts and the per-segment bookkeeping. A subfault pass creates one
// and rebuilds it in place for every ray; the arrays keep their storage between rays.

// Wave mode of a segment (one byte).
struct WaveMode {
  enum Value : std::uint8_t { Sv = 0, Sh = 1, P = 2 };
  Value value;

  constexpr WaveMode(Value v) : value(v) {}
  friend constexpr bool operator==(WaveMode, WaveMode) = default;

  constexpr bool is_shear() const { return value == Sv || value == Sh; }
};

// Vertical sense of travel (one byte).
struct Direction {
  enum Value : std::uint8_t { Up = 0, Down = 1 };
  Value value;

  constexpr Direction(Value v) : value(v) {}
  friend constexpr bool operator==(Direction, Direction) = default;

  // Down for an odd count, Up for an even one.
  static constexpr Direction from_parity(std::int32_t crossings) {
    return crossings % 2 != 0 ? Down : Up;
  }
  constexpr Direction flipped() const { return value == Up ? Down : Up; }
};

// What happens at the end of a segment (one byte).
enum class Interaction : std::uint8_t { Transmission = 0, Reflection = 1, Direct = 2 };

struct Rays {
  std::vector<std::uint64_t> layer_indices;  // layer of each segment, from the source on
  std::vector<WaveMode> wave_modes;          // one per segment
  std::int32_t degeneracy = 0;

  std::uint64_t segment_count() const { return layer_indices.size(); }
};

struct Travel {
  std::vector<float> p_traversals;  // per model layer; fractional at the trimmed ends
  std::vector<float> s_traversals;
  std::uint64_t deepest_layer = 0;
  Direction takeoff = Direction::Up;

  // Zero counts for every layer of the model; keeps deepest_layer and takeoff.
  void reset_for(std::uint64_t layer_count) {
    p_traversals.assign(layer_count, 0.0f);
    s_traversals.assign(layer_count, 0.0f);
  }
};

struct Coefficients {
  std::vector<Interaction> interactions;  // per segment
  std::vector<Direction> directions;      // per segment

  void reset_for(std::uint64_t segment_count) {
    interactions.assign(segment_count, Interaction::Transmission);
    directions.assign(segment_count, Direction::Up);
  }
};

struct RayState {
  Rays rays;
  Travel travel;
  Coefficients coefficients;
  std::int32_t love = 0;  // 2 when the first segment is SH, else 1
};

}  // namespace corvane
