#pragma once
// Path duration: how the path part of an arrival's signal duration grows with distance.

#include <cstdint>
#include <span>
#include <vector>

#include "corvane/model/config.hpp"

namespace corvane {

// One row of a path-duration table: the duration at start_km and its growth beyond it.
struct DurationSegment {
  float start_km;
  float duration_s;
  float slope_s_per_km;
  friend bool operator==(const DurationSegment&, const DurationSegment&) = default;
};

std::vector<DurationSegment> path_duration_table(PathDurationModel model);

// A single row starting at 0 km with duration 0.
std::vector<DurationSegment> constant_slope(float slope_s_per_km);

// One row per breakpoint; the last row continues at the last interval's slope. Needs at
// least two breakpoints and as many durations as distances (internal checks).
std::vector<DurationSegment> from_breakpoints(std::span<const float> start_km,
                                              std::span<const float> duration_s);

// Path duration at a distance: the last row starting strictly before it, extended along its
// slope; 0 before the first row (distance <= 0 or NaN).
float path_duration_s(std::span<const DurationSegment> table, float distance_km);

}  // namespace corvane
