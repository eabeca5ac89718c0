#include "corvane/source/source.hpp"

#include <cmath>
#include <cstdlib>

#include "corvane/constants.hpp"

namespace corvane {

SourceStrength SourceStrength::make(float stress_drop_bars, float avg_subfault_km,
                                    float total_moment_dyn_cm, std::uint64_t subfault_count) {
  // bar km^3 to dyn cm.
  const float subevent_moment =
      (((stress_drop_bars * avg_subfault_km) * avg_subfault_km) * avg_subfault_km) *
      kDynCmPerBarKm3;
  const float moment_scale =
      total_moment_dyn_cm / (std::sqrt(static_cast<float>(subfault_count)) * subevent_moment);
  return SourceStrength{subevent_moment, moment_scale};
}

float dip_factor(float dip_deg) {
  if (dip_deg >= 0.0f && dip_deg < 45.0f) return 1.0f;
  if (dip_deg >= 45.0f && dip_deg <= 90.0f) return ((dip_deg - 45.0f) / -45.0f) + 1.0f;
  return 0.0f;
}

float rake_factor(float rake_deg) {
  float r = std::fmod(rake_deg, 360.0f);
  if (r < 0.0f) r += 360.0f;
  if (r > 180.0f) r -= 360.0f;
  // Normal-slip rakes (negative) and NaN contribute nothing.
  if (r >= 0.0f && r <= 180.0f) return 1.0f - std::abs(r - 90.0f) / 90.0f;
  return 0.0f;
}

float alpha_t(float dip_deg, float rake_deg, float corner_alpha) {
  return 1.0f / (((dip_factor(dip_deg) * rake_factor(rake_deg)) * corner_alpha) + 1.0f);
}

SegmentAngles SegmentAngles::for_segment(const Segment& segment, float corner_const,
                                         float corner_alpha) {
  return SegmentAngles{radians(segment.strike_deg), radians(segment.dip_deg),
                       radians(segment.rake_deg),
                       corner_const / alpha_t(segment.dip_deg, segment.rake_deg, corner_alpha)};
}

float RuptureVelocityTaper::factor(float depth_km) const {
  const float f = frac;
  if (depth_km >= deep_base_km) return f * deep_factor;
  if (depth_km >= deep_top_km)
    return (((depth_km - deep_top_km) * (deep_factor - 1.0f)) / (deep_base_km - deep_top_km) +
            1.0f) *
           f;
  if (depth_km >= shallow_base_km) return f;
  if (depth_km >= shallow_top_km)
    return (((depth_km - shallow_top_km) * (1.0f - shallow_factor)) /
                (shallow_base_km - shallow_top_km) +
            shallow_factor) *
           f;
  return f * shallow_factor;
}

float corner_frequency_hz(float velocity_factor, float corner_coeff, float beta_km_s,
                          float avg_subfault_km, CornerRounding rounding) {
  const float numerator = (velocity_factor * corner_coeff) * beta_km_s;
  switch (rounding) {
    case CornerRounding::WindowDuration:
      return numerator / (kPi * avg_subfault_km);
    case CornerRounding::Spectrum:
      break;
  }
  return (numerator / avg_subfault_km) / kPi;
}

}  // namespace corvane
