#pragma once
// Source physics of the subfaults: moment weights and subevent strength, the segment's angles
// and corner-frequency coefficient, and the depth taper of the rupture velocity.

#include <cstdint>

#include "corvane/model/inputs.hpp"

namespace corvane {

// Normalised moment weight of one subfault; compares as its f32 value (NaN is unordered).
struct MomentWeight {
  float value;
  friend auto operator<=>(MomentWeight, MomentWeight) = default;
};

struct SourceStrength {
  float subevent_moment;  // dyn cm
  float moment_scale;     // dimensionless

  static SourceStrength make(float stress_drop_bars, float avg_subfault_km,
                             float total_moment_dyn_cm, std::uint64_t subfault_count);
};

struct SegmentAngles {
  float strike_rad;
  float dip_rad;
  float rake_rad;
  float corner_coeff;  // corner-frequency coefficient of the segment

  static SegmentAngles for_segment(const Segment& segment, float corner_const, float corner_alpha);
};

// Mechanism terms of the corner-frequency divisor: the dip factor falls from 1 at 45 degrees
// to 0 at 90, the rake factor peaks at 1 for pure reverse slip, and alpha_t combines them.
float dip_factor(float dip_deg);
float rake_factor(float rake_deg);
float alpha_t(float dip_deg, float rake_deg, float corner_alpha);

// Corner frequency of a subfault (Hz), fc = (f C β) / (π L̄): f the rupture-velocity factor
// (RuptureVelocityTaper::factor of the depth, perturbed or not), C the segment's corner_coeff, β
// the source layer's shear velocity (km/s) and L̄ the average subfault size (km).
//
// Two roundings of it are in use, and both are kept because the records depend on them:
//   WindowDuration  ((f C) β) / (π L̄)     the nominal corner frequency behind a window's
//                                          source duration (Simulator::time_window_pass);
//   Spectrum        (((f C) β) / L̄) / π   the corner frequency of an arrival's spectrum,
//                                          with the random rupture velocity (the station run).
// They may differ in the last place; neither replaces the other.
enum class CornerRounding : std::uint8_t { WindowDuration, Spectrum };
float corner_frequency_hz(float velocity_factor, float corner_coeff, float beta_km_s,
                          float avg_subfault_km, CornerRounding rounding);

// Result of source normalisation; only avg_subfault_km is kept (in RunScalars).
struct SourceScale {
  float avg_subfault_km;
  float total_moment_dyn_cm;
  std::uint64_t subfault_count;  // subfaults whose raw weight is above 0.001
};

// Rupture velocity as a fraction of the source-layer shear velocity, with linear ramps to 1
// in a shallow and a deep band.
struct RuptureVelocityTaper {
  float frac;
  float shallow_factor;
  float deep_factor;
  float shallow_top_km;
  float shallow_base_km;
  float deep_top_km;
  float deep_base_km;

  float factor(float depth_km) const;
};

}  // namespace corvane
