// Notation: λ rake, δ dip, i take-off, φ azimuth − strike; s*/c* are sines and cosines.
// Products are grouped exactly as the records expect them rounded.

#include "corvane/radiation.hpp"

#include <algorithm>
#include <cmath>
#include <format>

#include "corvane/check.hpp"

namespace corvane {
namespace {

constexpr float kQuarterTurnRad = 1.5707964f;  // conical perturbations span ±45°
constexpr float kFortyDegreesRad = 0.6981317f;
constexpr float kHalfTurnRad = 3.1415927f;
constexpr float kFullTurnRad = 6.2831855f;

// Horizontal transition: below 0.5 Hz the arrival still radiates coherently as a point source;
// above 2 Hz only the statistic over perturbed angles is meaningful.
constexpr float kHorizontalBlendLowHz = 0.5f;
constexpr float kHorizontalBlendHighHz = 2.0f;
constexpr float kLnFour = 1.3862944f;  // ln(2.0 / 0.5)

// Vertical transition, a straight line in frequency between these two.
constexpr float kVerticalBlendLowHz = 0.001f;
constexpr float kVerticalBlendHighHz = 0.01f;

void check_gain_length(std::span<const float> frequency_hz, std::span<float> radiation) {
  check(radiation.size() == frequency_hz.size(), [&] {
    return std::format("a radiation gain curve needs one entry per frequency, got {} for {}",
                       radiation.size(), frequency_hz.size());
  });
}

void check_sample_count(std::uint64_t sample_count) {
  check(sample_count >= 1,
        [] { return std::string("a conical radiation gain needs at least one sample"); });
}

// Weight of the conical gain at frequency f in the horizontal transition. A NaN frequency
// takes the conical gain, as the vertical component does.
float horizontal_blend(float f) {
  if (f <= kHorizontalBlendLowHz) return 0.0f;
  if (!(f <= kHorizontalBlendHighHz)) return 1.0f;
  const float w = std::log(f + f) / kLnFour;
  return std::clamp(w, 0.0f, 1.0f);
}

}  // namespace

AngleTerms AngleTerms::of(const RadiationAngles& angles) {
  const float phi = angles.azimuth_rad - angles.strike_rad;
  return AngleTerms{std::sin(angles.rake_rad),
                    std::cos(angles.rake_rad),
                    std::sin(angles.dip_rad),
                    std::cos(angles.dip_rad),
                    std::sin(angles.takeoff_rad),
                    std::cos(angles.takeoff_rad),
                    std::sin(phi),
                    std::cos(phi)};
}

float sh_from(const AngleTerms& t) {
  const float sl = t.sin_rake, cl = t.cos_rake;
  const float sd = t.sin_dip, cd = t.cos_dip;
  const float si = t.sin_takeoff, ci = t.cos_takeoff;
  const float sp = t.sin_az, cp = t.cos_az;
  const float c2d = cd * cd - sd * sd;
  const float c2p = cp * cp - sp * sp;
  const float first = ci * c2d * sl * cp;
  const float second = c2p * (cl * sd * si) + ci * (cd * cl) * sp;
  const float third = si * (sd * sl * cd) * 2.0f * sp * cp;
  return (first + second) - third;
}

float sv_from(const AngleTerms& t) {
  const float sl = t.sin_rake, cl = t.cos_rake;
  const float sd = t.sin_dip, cd = t.cos_dip;
  const float si = t.sin_takeoff, ci = t.cos_takeoff;
  const float sp = t.sin_az, cp = t.cos_az;
  const float c2d = cd * cd - sd * sd;
  const float c2i = ci * ci - si * si;
  const float first = (cl * sd * si) * ci * 2.0f * sp * cp;
  const float second = (c2d * sl) * c2i * sp - c2i * (cd * cl) * cp;
  const float third = (sp * sp + 1.0f) * ((2.0f * sd * sl * cd) * si * ci);
  return (first + second) - third;
}

ShearRadiation radiation_pattern(const RadiationAngles& angles) {
  const AngleTerms t = AngleTerms::of(angles);
  return ShearRadiation{sh_from(t), sv_from(t)};
}

float sv_radiation(const RadiationAngles& angles) { return sv_from(AngleTerms::of(angles)); }

void horizontal_radiation_spectrum(DrawSource& rng, const RadiationAngles& angles,
                                   std::span<const float> frequency_hz, float component_rad,
                                   std::uint64_t sample_count, std::span<float> radiation) {
  check_gain_length(frequency_hz, radiation);
  check_sample_count(sample_count);

  const ShearRadiation theoretical = radiation_pattern(angles);
  const float toward = component_rad - angles.azimuth_rad;
  const float projected = theoretical.sh * std::sin(toward) + theoretical.sv * std::cos(toward);
  const float polarity = projected < 0.0f ? -1.0f : 1.0f;
  const float theoretical_gain = std::abs(projected);

  float sum_of_squares = 0.0f;
  for (std::uint64_t n = 0; n < sample_count; ++n) {
    RadiationAngles p = angles;
    p.takeoff_rad = p.takeoff_rad + (0.5f - rng.uniform()) * kQuarterTurnRad;
    p.azimuth_rad = p.azimuth_rad + (0.5f - rng.uniform()) * kQuarterTurnRad;
    p.strike_rad = p.strike_rad + (0.5f - rng.uniform()) * kQuarterTurnRad;
    p.dip_rad = p.dip_rad + (0.5f - rng.uniform()) * kQuarterTurnRad;
    p.rake_rad = p.rake_rad + (0.5f - rng.uniform()) * kQuarterTurnRad;
    const ShearRadiation sample = radiation_pattern(p);
    const float toward_p = component_rad - p.azimuth_rad;
    const float projected_p = sample.sh * std::sin(toward_p) + sample.sv * std::cos(toward_p);
    sum_of_squares = sum_of_squares + projected_p * projected_p;
  }
  const float conical_gain = std::sqrt(sum_of_squares / static_cast<float>(sample_count));

  // The signed point-source pattern holds at low frequency and gives way, along ln f, to the
  // conical amplitude, which keeps the theoretical polarity.
  for (std::size_t k = 0; k < radiation.size(); ++k) {
    const float blend = horizontal_blend(frequency_hz[k]);
    radiation[k] = polarity * (theoretical_gain + blend * (conical_gain - theoretical_gain));
  }
}

void vertical_radiation_spectrum(const RadiationAngles& angles, std::span<const float> frequency_hz,
                                 std::span<const float> uniform_a, std::span<const float> uniform_b,
                                 std::uint64_t sample_count, std::span<float> radiation) {
  check_gain_length(frequency_hz, radiation);
  check_sample_count(sample_count);
  check(uniform_a.size() >= sample_count, [&] {
    return std::format("the vertical radiation needs {} uniforms, got {}", sample_count,
                       uniform_a.size());
  });

  // Signed: the vertical projection of the SV motion.
  const float theoretical_gain = sv_radiation(angles) * std::sin(angles.takeoff_rad);

  // Take-offs within ±40°, kept in the upgoing half between horizontal and straight up.
  const float takeoff_min_rad = std::max(angles.takeoff_rad - kFortyDegreesRad, kQuarterTurnRad);
  const float takeoff_max_rad = std::min(angles.takeoff_rad + kFortyDegreesRad, kHalfTurnRad);
  const float cos_min = std::cos(takeoff_min_rad);
  const float cos_max = std::cos(takeoff_max_rad);

  float sum_of_magnitudes = 0.0f;
  const std::uint64_t n = std::min<std::uint64_t>(sample_count, uniform_b.size());
  for (std::uint64_t k = 0; k < n; ++k) {
    const float ua = uniform_a[k];
    const float ub = uniform_b[k];
    // Cosine of the take-off uniform between the bounds, azimuth uniform over the circle.
    const float theta = std::acos(ua * cos_max + (1.0f - ua) * cos_min);
    RadiationAngles perturbed = angles;
    perturbed.takeoff_rad = theta;
    perturbed.azimuth_rad = ub * kFullTurnRad;
    const float v = sv_radiation(perturbed) * std::sin(theta);
    sum_of_magnitudes = sum_of_magnitudes + std::abs(v);
  }
  const float conical_gain = (sum_of_magnitudes / static_cast<float>(sample_count)) * 0.5f;

  const float span_hz = kVerticalBlendHighHz - kVerticalBlendLowHz;
  for (std::size_t k = 0; k < radiation.size(); ++k) {
    const float f = frequency_hz[k];
    float gain;
    if (f <= kVerticalBlendLowHz) {
      gain = theoretical_gain;
    } else if (f <= kVerticalBlendHighHz) {
      gain = ((f + (-kVerticalBlendLowHz)) * (conical_gain - theoretical_gain)) / span_hz +
             theoretical_gain;
    } else {
      gain = conical_gain;  // also a NaN frequency
    }
    radiation[k] = gain;
  }
}

}  // namespace corvane
