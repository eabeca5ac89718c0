#pragma once
// What a station run is given and gives back: the station, the three-component record, its
// clipping diagnostics and work counters, and the per-component choices of a run.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/synthesis/run_scalars.hpp"

namespace corvane {

// Record components, in the row order of every three-component array.
enum class Component : std::uint8_t { E090 = 0, N000 = 1, Vertical = 2 };
inline constexpr std::array<Component, 3> kComponents = {Component::E090, Component::N000,
                                                         Component::Vertical};

// The vertical component is synthesised up to 15 Hz at most.
float capped_fmax(Component component, float fmax_hz);

// The fmax an arrival's spectral shape was last refreshed with. A refresh is due at the first
// component and whenever the capped fmax changes; NaN never equals itself, so it always is.
struct ShapeFmax {
  bool shaped = false;
  float fmax_hz = 0.0f;

  // True when the shape must be refreshed for `next_fmax_hz`, which then counts as current.
  bool refresh_due(float next_fmax_hz);
};

struct RadiationMode {
  enum Kind : std::uint8_t { Horizontal, Vertical };
  Kind kind;
  float azimuth_offset_deg;  // Horizontal only
};
RadiationMode radiation_mode(Component component);

// Envelope peaks that fell after the last record sample.
struct Clipping {
  std::uint64_t peaks_lost = 0;
  float worst_overrun_s = 0.0f;

  Clipping& operator+=(const Clipping& other);
  static Clipping for_arrival(std::int32_t start_sample, float peak_offset_s,
                              const RunScalars& run);
};

// Work counters of a run.
struct Census {
  std::uint64_t pairs_attempted = 0;
  std::uint64_t pairs_outside_record = 0;
  std::uint64_t samples_computed = 0;
  std::uint64_t samples_accumulated = 0;
  std::uint64_t transform_lengths = 0;

  Census& operator+=(const Census& other);
};

struct Station {
  float longitude;   // degrees
  float latitude;    // degrees
  std::string name;  // a label only
  float kappa_s;
  float q_exponent;
};

struct Simulation {
  std::uint64_t ndata;
  float dt;
  std::vector<float> acc;  // 3 rows x ndata, row-major: E090, N000, Vertical
  Clipping clipping;
  Census census;
};

}  // namespace corvane
