// Notation: λ rake, δ dip, i take-off, φ azimuth − strike; s*/c* are sines and cosines.
// Products are grouped exactly as the records expect them rounded.

#include "corvane/spectrum/radiation.hpp"

#include <algorithm>
#include <cmath>
#include <format>

#include "corvane/constants.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/numerics/vecmath.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane {
namespace {

// The conical perturbations span ±45° (a quarter turn, π/2, in all); the vertical take-off
// varies within 40° of the exact one.
constexpr float kPerturbationSpanRad = kHalfPi;
constexpr float kFortyDegreesRad = 0.6981317f;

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

// out[k] = low where f[k] <= low_hz, else high (NaN included), in one vectorised pass; returns
// whether any bin lies inside (low_hz, high_hz], the transition to be filled in after.
CORVANE_VECTOR_KERNEL
bool select_by_frequency(const float* f, float* out, std::size_t n, float low_hz, float high_hz,
                         float low, float high) {
  int between = 0;
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = f[k] <= low_hz ? low : high;
    between |= static_cast<int>(f[k] > low_hz) & static_cast<int>(f[k] <= high_hz);
  }
  return between != 0;
}

// Theoretical gain up to 0.001 Hz, conical above 0.01 Hz (and for NaN), a straight line in
// frequency between.
CORVANE_VECTOR_KERNEL
void vertical_gains(const float* frequency_hz, float* out, std::size_t n, float theoretical_gain,
                    float conical_gain) {
  const float span_hz = kVerticalBlendHighHz - kVerticalBlendLowHz;
  for (std::size_t k = 0; k < n; ++k) {
    const float f = frequency_hz[k];
    const float between =
        ((f + (-kVerticalBlendLowHz)) * (conical_gain - theoretical_gain)) / span_hz +
        theoretical_gain;
    out[k] = f <= kVerticalBlendLowHz    ? theoretical_gain
             : f <= kVerticalBlendHighHz ? between
                                         : conical_gain;
  }
}

// The SH and SV patterns from the sines and cosines of rake (l), dip (d), take-off (i) and
// φ (p), with the products grouped as the records expect them rounded. Inline, so that the
// conical loops below vectorise them.
inline float sh_of(float sl, float cl, float sd, float cd, float si, float ci, float sp, float cp) {
  const float c2d = cd * cd - sd * sd;
  const float c2p = cp * cp - sp * sp;
  const float first = ci * c2d * sl * cp;
  const float second = c2p * (cl * sd * si) + ci * (cd * cl) * sp;
  const float third = si * (sd * sl * cd) * 2.0f * sp * cp;
  return (first + second) - third;
}

inline float sv_of(float sl, float cl, float sd, float cd, float si, float ci, float sp, float cp) {
  const float c2d = cd * cd - sd * sd;
  const float c2i = ci * ci - si * si;
  const float first = (cl * sd * si) * ci * 2.0f * sp * cp;
  const float second = (c2d * sl) * c2i * sp - c2i * (cd * cl) * cp;
  const float third = (sp * sp + 1.0f) * ((2.0f * sd * sl * cd) * si * ci);
  return (first + second) - third;
}

// The conical statistics run over chunks of samples held as arrays, one array per angle, so
// that the trigonometry is evaluated by the vector math over whole arrays and the pattern
// arithmetic vectorises; the sums then add the samples' terms one by one in sample order.
constexpr std::size_t kChunk = 1024;

// The perturbed angles of one chunk of horizontal samples from their five uniforms each.
struct HorizontalChunk {
  alignas(64) float takeoff[kChunk];
  alignas(64) float phi[kChunk];
  alignas(64) float dip[kChunk];
  alignas(64) float rake[kChunk];
  alignas(64) float toward[kChunk];
  alignas(64) float sin_takeoff[kChunk], cos_takeoff[kChunk];
  alignas(64) float sin_phi[kChunk], cos_phi[kChunk];
  alignas(64) float sin_dip[kChunk], cos_dip[kChunk];
  alignas(64) float sin_rake[kChunk], cos_rake[kChunk];
  alignas(64) float sin_toward[kChunk], cos_toward[kChunk];
  alignas(64) float square[kChunk];
};

// The uniforms of one chunk, one column per perturbed angle in draw order: take-off, azimuth,
// strike, dip, rake.
struct ConicalUniforms {
  alignas(64) float column[5][kChunk];
};

CORVANE_VECTOR_KERNEL
void perturb_horizontal(const ConicalUniforms& u, const RadiationAngles& a, float component_rad,
                        std::size_t m, HorizontalChunk& c) {
  for (std::size_t k = 0; k < m; ++k) {
    const float takeoff = a.takeoff_rad + (0.5f - u.column[0][k]) * kPerturbationSpanRad;
    const float azimuth = a.azimuth_rad + (0.5f - u.column[1][k]) * kPerturbationSpanRad;
    const float strike = a.strike_rad + (0.5f - u.column[2][k]) * kPerturbationSpanRad;
    c.dip[k] = a.dip_rad + (0.5f - u.column[3][k]) * kPerturbationSpanRad;
    c.rake[k] = a.rake_rad + (0.5f - u.column[4][k]) * kPerturbationSpanRad;
    c.takeoff[k] = takeoff;
    c.phi[k] = azimuth - strike;
    c.toward[k] = component_rad - azimuth;
  }
}

CORVANE_VECTOR_KERNEL
void project_horizontal(std::size_t m, HorizontalChunk& c) {
  for (std::size_t k = 0; k < m; ++k) {
    const float sh = sh_of(c.sin_rake[k], c.cos_rake[k], c.sin_dip[k], c.cos_dip[k],
                           c.sin_takeoff[k], c.cos_takeoff[k], c.sin_phi[k], c.cos_phi[k]);
    const float sv = sv_of(c.sin_rake[k], c.cos_rake[k], c.sin_dip[k], c.cos_dip[k],
                           c.sin_takeoff[k], c.cos_takeoff[k], c.sin_phi[k], c.cos_phi[k]);
    const float projected = sh * c.sin_toward[k] + sv * c.cos_toward[k];
    c.square[k] = projected * projected;
  }
}

// The squared projections of m horizontal samples into c.square, drawing their 5 m uniforms
// from `rng`.
void horizontal_squares(DrawSource& rng, const RadiationAngles& angles, float component_rad,
                        std::size_t m, ConicalUniforms& u, HorizontalChunk& c) {
  const std::span<float> columns[5] = {std::span(u.column[0], m), std::span(u.column[1], m),
                                       std::span(u.column[2], m), std::span(u.column[3], m),
                                       std::span(u.column[4], m)};
  rng.fill_uniform_columns(columns);
  perturb_horizontal(u, angles, component_rad, m, c);
  const auto sincos = [m](float* x, float* s, float* co) {
    vecmath::sincos_u35(std::span(x, m), std::span(s, m), std::span(co, m));
  };
  sincos(c.takeoff, c.sin_takeoff, c.cos_takeoff);
  sincos(c.phi, c.sin_phi, c.cos_phi);
  sincos(c.dip, c.sin_dip, c.cos_dip);
  sincos(c.rake, c.sin_rake, c.cos_rake);
  sincos(c.toward, c.sin_toward, c.cos_toward);
  project_horizontal(m, c);
}

struct VerticalChunk {
  alignas(64) float theta[kChunk];
  alignas(64) float phi[kChunk];
  alignas(64) float sin_theta[kChunk], cos_theta[kChunk];
  alignas(64) float sin_phi[kChunk], cos_phi[kChunk];
  alignas(64) float magnitude[kChunk];
};

CORVANE_VECTOR_KERNEL
void vertical_angles(const float* ua, const float* ub, float cos_min, float cos_max,
                     float strike_rad, std::size_t m, VerticalChunk& c) {
  for (std::size_t k = 0; k < m; ++k) {
    // Cosine of the take-off uniform between the bounds (arccos taken below), azimuth uniform
    // over the circle.
    c.theta[k] = ua[k] * cos_max + (1.0f - ua[k]) * cos_min;
    c.phi[k] = ub[k] * kTwoPi - strike_rad;
  }
}

// What the vertical samples share: the theoretical gain, the take-off bounds and the sines and
// cosines of rake and dip, which the samples leave unchanged.
struct VerticalTerms {
  float theoretical_gain;
  float cos_min, cos_max;
  float strike_rad;
  float sl, cl, sd, cd;

  static VerticalTerms of(const RadiationAngles& angles) {
    VerticalTerms t;
    // Signed: the vertical projection of the SV motion.
    t.theoretical_gain = sv_radiation(angles) * std::sin(angles.takeoff_rad);
    // Take-offs within ±40°, kept in the upgoing half between horizontal and straight up.
    const float takeoff_min_rad = std::max(angles.takeoff_rad - kFortyDegreesRad, kHalfPi);
    const float takeoff_max_rad = std::min(angles.takeoff_rad + kFortyDegreesRad, kPi);
    t.cos_min = std::cos(takeoff_min_rad);
    t.cos_max = std::cos(takeoff_max_rad);
    t.strike_rad = angles.strike_rad;
    t.sl = std::sin(angles.rake_rad);
    t.cl = std::cos(angles.rake_rad);
    t.sd = std::sin(angles.dip_rad);
    t.cd = std::cos(angles.dip_rad);
    return t;
  }
};

CORVANE_VECTOR_KERNEL
void vertical_magnitudes(const VerticalTerms& t, std::size_t m, VerticalChunk& c) {
  for (std::size_t k = 0; k < m; ++k) {
    const float v =
        sv_of(t.sl, t.cl, t.sd, t.cd, c.sin_theta[k], c.cos_theta[k], c.sin_phi[k], c.cos_phi[k]) *
        c.sin_theta[k];
    c.magnitude[k] = std::abs(v);
  }
}

// |SV sin θ| of m vertical samples from the station uniforms ua, ub into c.magnitude.
void vertical_chunk(const VerticalTerms& t, const float* ua, const float* ub, std::size_t m,
                    VerticalChunk& c) {
  vertical_angles(ua, ub, t.cos_min, t.cos_max, t.strike_rad, m, c);
  vecmath::acos_u35(std::span(c.theta, m), std::span(c.theta, m));
  vecmath::sincos_u35(std::span(c.theta, m), std::span(c.sin_theta, m), std::span(c.cos_theta, m));
  vecmath::sincos_u35(std::span(c.phi, m), std::span(c.sin_phi, m), std::span(c.cos_phi, m));
  vertical_magnitudes(t, m, c);
}

// The theoretical side of a horizontal component: |projection| and its sign.
struct HorizontalTheory {
  float polarity;
  float gain;

  static HorizontalTheory of(const RadiationAngles& angles, float component_rad) {
    const ShearRadiation theoretical = radiation_pattern(angles);
    const float toward = component_rad - angles.azimuth_rad;
    const float projected = theoretical.sh * std::sin(toward) + theoretical.sv * std::cos(toward);
    return {projected < 0.0f ? -1.0f : 1.0f, std::abs(projected)};
  }
};

// The signed point-source pattern holds at low frequency and gives way, along ln f, to the
// conical amplitude, which keeps the theoretical polarity.
void horizontal_gains(const HorizontalTheory& theory, float conical_gain,
                      std::span<const float> frequency_hz, std::span<float> radiation) {
  const auto gain = [&](float blend) {
    return theory.polarity * (theory.gain + blend * (conical_gain - theory.gain));
  };
  // Blocks of 64 bins: few hold a transition bin, and only those are walked bin by bin.
  constexpr std::size_t kBlock = 64;
  const float low = gain(0.0f), high = gain(1.0f);
  for (std::size_t first = 0; first < radiation.size(); first += kBlock) {
    const std::size_t n = std::min(kBlock, radiation.size() - first);
    const float* f = frequency_hz.data() + first;
    float* out = radiation.data() + first;
    if (!select_by_frequency(f, out, n, kHorizontalBlendLowHz, kHorizontalBlendHighHz, low, high))
      continue;
    for (std::size_t k = 0; k < n; ++k)
      if (f[k] > kHorizontalBlendLowHz && f[k] <= kHorizontalBlendHighHz)
        out[k] = gain(horizontal_blend(f[k]));
  }
}

void check_vertical_uniforms(std::span<const float> uniform_a, std::uint64_t sample_count) {
  check(uniform_a.size() >= sample_count, [&] {
    return std::format("the vertical radiation needs {} uniforms, got {}", sample_count,
                       uniform_a.size());
  });
}

// The arrays of the conical statistics, some 120 kB: kept per thread and reused, so that an
// arrival neither allocates them nor needs them on its stack.
struct ConicalWorkspace {
  HorizontalChunk horizontal;
  ConicalUniforms uniforms;
  VerticalChunk vertical;
  alignas(64) float east_square[kChunk];
};

ConicalWorkspace& conical_workspace() {
  thread_local ConicalWorkspace workspace;
  return workspace;
}

std::size_t chunk_at(std::uint64_t done, std::uint64_t count) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, count - done));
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
  return sh_of(t.sin_rake, t.cos_rake, t.sin_dip, t.cos_dip, t.sin_takeoff, t.cos_takeoff, t.sin_az,
               t.cos_az);
}

float sv_from(const AngleTerms& t) {
  return sv_of(t.sin_rake, t.cos_rake, t.sin_dip, t.cos_dip, t.sin_takeoff, t.cos_takeoff, t.sin_az,
               t.cos_az);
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
  const HorizontalTheory theory = HorizontalTheory::of(angles, component_rad);

  ConicalWorkspace& w = conical_workspace();
  HorizontalChunk& c = w.horizontal;
  ConicalUniforms& u = w.uniforms;
  float sum_of_squares = 0.0f;
  for (std::uint64_t done = 0; done < sample_count; done += kChunk) {
    const std::size_t m = chunk_at(done, sample_count);
    horizontal_squares(rng, angles, component_rad, m, u, c);
    for (std::size_t k = 0; k < m; ++k) sum_of_squares = sum_of_squares + c.square[k];
  }
  const float conical_gain = std::sqrt(sum_of_squares / static_cast<float>(sample_count));
  horizontal_gains(theory, conical_gain, frequency_hz, radiation);
}

void vertical_radiation_spectrum(const RadiationAngles& angles, std::span<const float> frequency_hz,
                                 std::span<const float> uniform_a, std::span<const float> uniform_b,
                                 std::uint64_t sample_count, std::span<float> radiation) {
  check_gain_length(frequency_hz, radiation);
  check_sample_count(sample_count);
  check_vertical_uniforms(uniform_a, sample_count);
  const VerticalTerms terms = VerticalTerms::of(angles);

  const std::uint64_t n = std::min<std::uint64_t>(sample_count, uniform_b.size());
  VerticalChunk& c = conical_workspace().vertical;
  float sum_of_magnitudes = 0.0f;
  for (std::uint64_t done = 0; done < n; done += kChunk) {
    const std::size_t m = chunk_at(done, n);
    vertical_chunk(terms, uniform_a.data() + done, uniform_b.data() + done, m, c);
    for (std::size_t k = 0; k < m; ++k) sum_of_magnitudes = sum_of_magnitudes + c.magnitude[k];
  }
  const float conical_gain = (sum_of_magnitudes / static_cast<float>(sample_count)) * 0.5f;
  vertical_gains(frequency_hz.data(), radiation.data(), radiation.size(), terms.theoretical_gain,
                 conical_gain);
}

void arrival_radiation_spectra(DrawSource& rng, const RadiationAngles& angles,
                               std::span<const float> frequency_hz,
                               std::span<const float> uniform_a, std::span<const float> uniform_b,
                               std::uint64_t sample_count,
                               const std::array<std::span<float>, 3>& radiation) {
  for (const std::span<float> gains : radiation) check_gain_length(frequency_hz, gains);
  check_sample_count(sample_count);
  check_vertical_uniforms(uniform_a, sample_count);
  constexpr float kComponentRad[2] = {-kHalfPi, 0.0f};  // E090, N000
  const HorizontalTheory east = HorizontalTheory::of(angles, kComponentRad[0]);
  const HorizontalTheory north = HorizontalTheory::of(angles, kComponentRad[1]);
  const VerticalTerms vertical = VerticalTerms::of(angles);

  // The north samples draw where the east ones end: a copy of the stream moved past them.
  DrawSource north_rng = rng;
  north_rng.discard(checked_mul(5, sample_count, "the conical draws of a component"));

  ConicalWorkspace& w = conical_workspace();
  HorizontalChunk& c = w.horizontal;
  ConicalUniforms& u = w.uniforms;
  float* east_square = w.east_square;
  VerticalChunk& vc = w.vertical;
  const std::uint64_t n_vertical = std::min<std::uint64_t>(sample_count, uniform_b.size());
  float east_sum = 0.0f, north_sum = 0.0f, vertical_sum = 0.0f;
  for (std::uint64_t done = 0; done < sample_count; done += kChunk) {
    const std::size_t m = chunk_at(done, sample_count);
    horizontal_squares(rng, angles, kComponentRad[0], m, u, c);
    std::copy_n(c.square, m, east_square);
    horizontal_squares(north_rng, angles, kComponentRad[1], m, u, c);
    const std::size_t mv = done < n_vertical ? chunk_at(done, n_vertical) : 0;
    vertical_chunk(vertical, uniform_a.data() + done, uniform_b.data() + done, mv, vc);
    // Three independent sums, each in sample order, side by side.
    std::size_t k = 0;
    for (; k < mv; ++k) {
      east_sum = east_sum + east_square[k];
      north_sum = north_sum + c.square[k];
      vertical_sum = vertical_sum + vc.magnitude[k];
    }
    for (; k < m; ++k) {
      east_sum = east_sum + east_square[k];
      north_sum = north_sum + c.square[k];
    }
  }
  rng = north_rng;

  const auto count = static_cast<float>(sample_count);
  horizontal_gains(east, std::sqrt(east_sum / count), frequency_hz, radiation[0]);
  horizontal_gains(north, std::sqrt(north_sum / count), frequency_hz, radiation[1]);
  vertical_gains(frequency_hz.data(), radiation[2].data(), radiation[2].size(),
                 vertical.theoretical_gain, (vertical_sum / count) * 0.5f);
}

}  // namespace corvane
