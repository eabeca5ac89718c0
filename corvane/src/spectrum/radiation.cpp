// Notation: λ rake, δ dip, i take-off, φ azimuth − strike; s*/c* are sines and cosines.
// Products are grouped exactly as the records expect them rounded.

#include "corvane/spectrum/radiation.hpp"

#include <algorithm>
#include <cmath>
#include <format>

#include "corvane/constants.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/numerics/vecmath.hpp"
#include "numerics/small_angle.hpp"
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

// The gain curves are filled in blocks of bins: one vectorised selection of the value below or
// above the transition per block, and the few blocks that hold a transition bin are then filled
// in again there.
constexpr std::size_t kGainBlock = 256;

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

CORVANE_VECTOR_KERNEL
void doubled(const float* f, float* out, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) out[k] = f[k] + f[k];
}

// In the horizontal transition the weight of the conical gain is ln(f / 0.5) / ln 4, from
// log_2f = ln(2f), kept within [0, 1]; other bins keep their value.
CORVANE_VECTOR_KERNEL
void blend_horizontal(const float* f, const float* log_2f, float* out, std::size_t n,
                      float polarity, float theoretical_gain, float conical_gain) {
  for (std::size_t k = 0; k < n; ++k) {
    const float w = std::clamp(log_2f[k] / kLnFour, 0.0f, 1.0f);
    const float gain = polarity * (theoretical_gain + w * (conical_gain - theoretical_gain));
    const bool between = f[k] > kHorizontalBlendLowHz && f[k] <= kHorizontalBlendHighHz;
    out[k] = between ? gain : out[k];
  }
}

// Theoretical gain up to 0.001 Hz, conical above 0.01 Hz (and for NaN), a straight line in
// frequency between.
void vertical_gains(std::span<const float> frequency_hz, float theoretical_gain, float conical_gain,
                    std::span<float> radiation) {
  const float span_hz = kVerticalBlendHighHz - kVerticalBlendLowHz;
  for (std::size_t first = 0; first < radiation.size(); first += kGainBlock) {
    const std::size_t n = std::min(kGainBlock, radiation.size() - first);
    const float* f = frequency_hz.data() + first;
    float* out = radiation.data() + first;
    if (!select_by_frequency(f, out, n, kVerticalBlendLowHz, kVerticalBlendHighHz, theoretical_gain,
                             conical_gain))
      continue;
    for (std::size_t k = 0; k < n; ++k)
      if (f[k] > kVerticalBlendLowHz && f[k] <= kVerticalBlendHighHz)
        out[k] = ((f[k] + (-kVerticalBlendLowHz)) * (conical_gain - theoretical_gain)) / span_hz +
                 theoretical_gain;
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

// The conical statistics run over chunks of samples: one vectorised loop per chunk turns the
// exact angles by the samples' perturbations and evaluates the pattern, then the chunk's terms
// are added into sixteen running sums.
constexpr std::size_t kChunk = 1024;

// Sine and cosine of an exact angle of the arrival, once per arrival, from double precision:
// the library's error, below an ULP of a double, practically never shows after rounding to f32,
// so these do not depend on which build of the library the processor runs.
small_angle::Turn turn_of(double angle_rad) {
  return {static_cast<float>(std::sin(angle_rad)), static_cast<float>(std::cos(angle_rad))};
}

// What the horizontal samples of one component start from: the sines and cosines of the exact
// take-off, dip, rake, φ and direction of the component seen from the azimuth. Differences of
// two angles are taken in double, so they are not rounded to f32 before the sine.
struct HorizontalTerms {
  small_angle::Turn takeoff, dip, rake, phi, toward;

  static HorizontalTerms of(const RadiationAngles& a, float component_rad) {
    const double azimuth_rad = a.azimuth_rad;
    return {turn_of(a.takeoff_rad), turn_of(a.dip_rad), turn_of(a.rake_rad),
            turn_of(azimuth_rad - a.strike_rad), turn_of(component_rad - azimuth_rad)};
  }
};

// The uniforms of one chunk, one column per perturbed angle in draw order: take-off, azimuth,
// strike, dip, rake.
struct ConicalUniforms {
  alignas(64) float column[5][kChunk];
};

// A perturbation of ±45° from a uniform.
inline float perturbation_rad(float u) { return (0.5f - u) * kPerturbationSpanRad; }

// The squared projections of m horizontal samples. Each perturbed angle is the exact one turned
// by its perturbation; φ = azimuth − strike is turned by both of theirs and the component's
// direction from the azimuth by the azimuth's, the other way.
CORVANE_VECTOR_KERNEL
void horizontal_squares_of(const ConicalUniforms& u, const HorizontalTerms& t, std::size_t m,
                           float* square) {
  using small_angle::reversed, small_angle::small, small_angle::turned;
  for (std::size_t k = 0; k < m; ++k) {
    const small_angle::Small takeoff = small(perturbation_rad(u.column[0][k]));
    const small_angle::Small azimuth = small(perturbation_rad(u.column[1][k]));
    const small_angle::Small strike = small(perturbation_rad(u.column[2][k]));
    const small_angle::Small dip = small(perturbation_rad(u.column[3][k]));
    const small_angle::Small rake = small(perturbation_rad(u.column[4][k]));
    const small_angle::Turn i = turned(t.takeoff, takeoff);
    const small_angle::Turn d = turned(t.dip, dip);
    const small_angle::Turn l = turned(t.rake, rake);
    const small_angle::Turn p = turned(turned(t.phi, azimuth), reversed(strike));
    const small_angle::Turn toward = turned(t.toward, reversed(azimuth));
    const float sh = sh_of(l.sin, l.cos, d.sin, d.cos, i.sin, i.cos, p.sin, p.cos);
    const float sv = sv_of(l.sin, l.cos, d.sin, d.cos, i.sin, i.cos, p.sin, p.cos);
    const float projected = sh * toward.sin + sv * toward.cos;
    square[k] = projected * projected;
  }
}

// The squared projections of m horizontal samples into `square`, drawing their 5 m uniforms
// from `rng`.
void horizontal_squares(DrawSource& rng, const HorizontalTerms& terms, std::size_t m,
                        ConicalUniforms& u, float* square) {
  const std::span<float> columns[5] = {std::span(u.column[0], m), std::span(u.column[1], m),
                                       std::span(u.column[2], m), std::span(u.column[3], m),
                                       std::span(u.column[4], m)};
  rng.fill_uniform_columns(columns);
  horizontal_squares_of(u, terms, m, square);
}

// A sum over samples in a fixed order: sample k goes to lane k mod 16, each lane adds its
// samples in sample order, and the lanes are combined pairwise in a fixed tree. The order
// depends on neither the vector width nor the chunking (chunks hold whole multiples of 16
// samples), and sixteen independent chains do not wait on one another.
constexpr std::size_t kSumLanes = 16;
static_assert(kChunk % kSumLanes == 0);

struct LaneSums {
  alignas(64) float lane[kSumLanes] = {};

  float total() const {
    float partial[kSumLanes];
    std::copy_n(lane, kSumLanes, partial);
    for (std::size_t width = kSumLanes / 2; width >= 1; width /= 2)
      for (std::size_t j = 0; j < width; ++j) partial[j] = partial[j] + partial[j + width];
    return partial[0];
  }
};

// Adds m terms whose first is a sample with index ≡ 0 (mod 16).
CORVANE_VECTOR_KERNEL
void add_in_lanes(LaneSums& sums, const float* x, std::size_t m) {
  float lane[kSumLanes];
  for (std::size_t j = 0; j < kSumLanes; ++j) lane[j] = sums.lane[j];
  std::size_t k = 0;
  for (; k + kSumLanes <= m; k += kSumLanes)
    for (std::size_t j = 0; j < kSumLanes; ++j) lane[j] = lane[j] + x[k + j];
  for (std::size_t j = 0; k + j < m; ++j) lane[j] = lane[j] + x[k + j];
  for (std::size_t j = 0; j < kSumLanes; ++j) sums.lane[j] = lane[j];
}

// What the vertical samples share: the theoretical gain, the take-off bounds, the sine and
// cosine of the strike and those of rake and dip, which the samples leave unchanged.
struct VerticalTerms {
  float theoretical_gain;
  float cos_min, cos_max;
  small_angle::Turn strike;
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
    t.strike = turn_of(angles.strike_rad);
    t.sl = std::sin(angles.rake_rad);
    t.cl = std::cos(angles.rake_rad);
    t.sd = std::sin(angles.dip_rad);
    t.cd = std::cos(angles.dip_rad);
    return t;
  }
};

// |SV sin θ| of m vertical samples from the station uniforms ua, ub. The take-off θ has its
// cosine uniform between the bounds, so cos θ is that value and sin θ = √((1 − cos θ)(1 + cos θ))
// (θ lies in [0, π]; a cosine rounded past −1 gives sin θ = 0). The azimuth ub × 2π is over the
// whole circle: its sine and cosine come from the fraction of a turn ub, then turned by −strike.
CORVANE_VECTOR_KERNEL
void vertical_magnitudes(const VerticalTerms& t, const float* ua, const float* ub, std::size_t m,
                         float* magnitude) {
  for (std::size_t k = 0; k < m; ++k) {
    const float ci = ua[k] * t.cos_max + (1.0f - ua[k]) * t.cos_min;
    const float sin_squared = (1.0f - ci) * (1.0f + ci);
    const float si = std::sqrt(sin_squared < 0.0f ? 0.0f : sin_squared);
    const small_angle::Turn azimuth = small_angle::turn_of_fraction(ub[k]);
    const float sp = azimuth.sin * t.strike.cos - azimuth.cos * t.strike.sin;
    const float cp = azimuth.cos * t.strike.cos + azimuth.sin * t.strike.sin;
    const float v = sv_of(t.sl, t.cl, t.sd, t.cd, si, ci, sp, cp) * si;
    magnitude[k] = std::abs(v);
  }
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

// One horizontal gain curve to fill.
struct HorizontalGains {
  HorizontalTheory theory;
  float conical_gain;
  std::span<float> radiation;
};

// The signed point-source pattern holds at low frequency and gives way, along ln f, to the
// conical amplitude, which keeps the theoretical polarity. The curves share the frequencies, so
// the logarithms of the transition are taken once for all of them.
void horizontal_gains(std::span<const HorizontalGains> curves,
                      std::span<const float> frequency_hz) {
  alignas(64) float log_2f[kGainBlock];
  for (std::size_t first = 0; first < frequency_hz.size(); first += kGainBlock) {
    const std::size_t n = std::min(kGainBlock, frequency_hz.size() - first);
    const float* f = frequency_hz.data() + first;
    bool between = false;
    for (const HorizontalGains& c : curves) {
      const auto gain = [&](float blend) {
        return c.theory.polarity * (c.theory.gain + blend * (c.conical_gain - c.theory.gain));
      };
      between = select_by_frequency(f, c.radiation.data() + first, n, kHorizontalBlendLowHz,
                                    kHorizontalBlendHighHz, gain(0.0f), gain(1.0f));
    }
    if (!between) continue;
    doubled(f, log_2f, n);
    vecmath::log(std::span(log_2f, n), std::span(log_2f, n));
    for (const HorizontalGains& c : curves)
      blend_horizontal(f, log_2f, c.radiation.data() + first, n, c.theory.polarity, c.theory.gain,
                       c.conical_gain);
  }
}

void check_vertical_uniforms(std::span<const float> uniform_a, std::uint64_t sample_count) {
  check(uniform_a.size() >= sample_count, [&] {
    return std::format("the vertical radiation needs {} uniforms, got {}", sample_count,
                       uniform_a.size());
  });
}

// The arrays of the conical statistics, some 36 kB: kept per thread and reused, so that an
// arrival neither allocates them nor needs them on its stack.
struct ConicalWorkspace {
  ConicalUniforms uniforms;
  alignas(64) float square[2][kChunk];  // E090 (or the one component), N000
  alignas(64) float vertical_magnitude[kChunk];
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
  const HorizontalTerms terms = HorizontalTerms::of(angles, component_rad);

  ConicalWorkspace& w = conical_workspace();
  LaneSums sum_of_squares;
  for (std::uint64_t done = 0; done < sample_count; done += kChunk) {
    const std::size_t m = chunk_at(done, sample_count);
    horizontal_squares(rng, terms, m, w.uniforms, w.square[0]);
    add_in_lanes(sum_of_squares, w.square[0], m);
  }
  const float conical_gain = std::sqrt(sum_of_squares.total() / static_cast<float>(sample_count));
  const HorizontalGains curve{theory, conical_gain, radiation};
  horizontal_gains(std::span(&curve, 1), frequency_hz);
}

void vertical_radiation_spectrum(const RadiationAngles& angles, std::span<const float> frequency_hz,
                                 std::span<const float> uniform_a, std::span<const float> uniform_b,
                                 std::uint64_t sample_count, std::span<float> radiation) {
  check_gain_length(frequency_hz, radiation);
  check_sample_count(sample_count);
  check_vertical_uniforms(uniform_a, sample_count);
  const VerticalTerms terms = VerticalTerms::of(angles);

  const std::uint64_t n = std::min<std::uint64_t>(sample_count, uniform_b.size());
  float* magnitude = conical_workspace().vertical_magnitude;
  LaneSums sum_of_magnitudes;
  for (std::uint64_t done = 0; done < n; done += kChunk) {
    const std::size_t m = chunk_at(done, n);
    vertical_magnitudes(terms, uniform_a.data() + done, uniform_b.data() + done, m, magnitude);
    add_in_lanes(sum_of_magnitudes, magnitude, m);
  }
  const float conical_gain = (sum_of_magnitudes.total() / static_cast<float>(sample_count)) * 0.5f;
  vertical_gains(frequency_hz, terms.theoretical_gain, conical_gain, radiation);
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
  const HorizontalTerms east_terms = HorizontalTerms::of(angles, kComponentRad[0]);
  const HorizontalTerms north_terms = HorizontalTerms::of(angles, kComponentRad[1]);
  const VerticalTerms vertical = VerticalTerms::of(angles);

  // The north samples draw where the east ones end: a copy of the stream moved past them.
  DrawSource north_rng = rng;
  north_rng.discard(checked_mul(5, sample_count, "the conical draws of a component"));

  ConicalWorkspace& w = conical_workspace();
  const std::uint64_t n_vertical = std::min<std::uint64_t>(sample_count, uniform_b.size());
  LaneSums east_sum, north_sum, vertical_sum;
  for (std::uint64_t done = 0; done < sample_count; done += kChunk) {
    const std::size_t m = chunk_at(done, sample_count);
    horizontal_squares(rng, east_terms, m, w.uniforms, w.square[0]);
    add_in_lanes(east_sum, w.square[0], m);
    horizontal_squares(north_rng, north_terms, m, w.uniforms, w.square[1]);
    add_in_lanes(north_sum, w.square[1], m);
    if (done < n_vertical) {
      const std::size_t mv = chunk_at(done, n_vertical);
      vertical_magnitudes(vertical, uniform_a.data() + done, uniform_b.data() + done, mv,
                          w.vertical_magnitude);
      add_in_lanes(vertical_sum, w.vertical_magnitude, mv);
    }
  }
  rng = north_rng;

  const auto count = static_cast<float>(sample_count);
  const HorizontalGains curves[2] = {{east, std::sqrt(east_sum.total() / count), radiation[0]},
                                     {north, std::sqrt(north_sum.total() / count), radiation[1]}};
  horizontal_gains(curves, frequency_hz);
  vertical_gains(frequency_hz, vertical.theoretical_gain, (vertical_sum.total() / count) * 0.5f,
                 radiation[2]);
}

}  // namespace corvane

namespace corvane {
namespace {

// F^P from the sines and cosines of rake (l), dip (d), take-off (i) and φ (p), in double.
double p_pattern(double sl, double cl, double sd, double cd, double si, double ci, double sp,
                 double cp) {
  const double s2d = 2.0 * sd * cd;
  const double c2d = cd * cd - sd * sd;
  const double s2i = 2.0 * si * ci;
  const double s2p = 2.0 * sp * cp;
  return cl * sd * si * si * s2p - cl * cd * s2i * cp + sl * s2d * (ci * ci - si * si * sp * sp) +
         sl * c2d * s2i * sp;
}

// Half-width of the take-off band of the conical P gain: the 40° of the vertical S gain.
constexpr double kPTakeoffHalfBandRad = 0.6981317007977318;  // 40°
constexpr double kPiDouble = 3.141592653589793;

}  // namespace

float p_radiation(const RadiationAngles& a) {
  const double phi = static_cast<double>(a.azimuth_rad) - static_cast<double>(a.strike_rad);
  return static_cast<float>(p_pattern(std::sin(a.rake_rad * 1.0), std::cos(a.rake_rad * 1.0),
                                      std::sin(a.dip_rad * 1.0), std::cos(a.dip_rad * 1.0),
                                      std::sin(a.takeoff_rad * 1.0), std::cos(a.takeoff_rad * 1.0),
                                      std::sin(phi), std::cos(phi)));
}

float p_radiation_gain(const RadiationAngles& a, std::span<const float> uniform_a,
                       std::span<const float> uniform_b, std::uint64_t sample_count) {
  check_sample_count(sample_count);
  check(uniform_a.size() >= sample_count && uniform_b.size() >= sample_count, [&] {
    return std::format("a conical P gain of {} samples needs as many uniforms, got {} and {}",
                       sample_count, uniform_a.size(), uniform_b.size());
  });
  const double takeoff = a.takeoff_rad;
  const double cos_low = std::cos(std::max(takeoff - kPTakeoffHalfBandRad, 0.0));
  const double cos_high = std::cos(std::min(takeoff + kPTakeoffHalfBandRad, kPiDouble));
  const double sl = std::sin(a.rake_rad * 1.0), cl = std::cos(a.rake_rad * 1.0);
  const double sd = std::sin(a.dip_rad * 1.0), cd = std::cos(a.dip_rad * 1.0);
  const double strike = a.strike_rad;
  double sum_of_squares = 0.0;
  for (std::uint64_t k = 0; k < sample_count; ++k) {
    const double ua = uniform_a[k];
    const double ci = ua * cos_high + (1.0 - ua) * cos_low;
    const double si = std::sqrt(std::max(1.0 - ci * ci, 0.0));
    const double phi = static_cast<double>(uniform_b[k]) * (2.0 * kPiDouble) - strike;
    const double v = p_pattern(sl, cl, sd, cd, si, ci, std::sin(phi), std::cos(phi));
    sum_of_squares += v * v;
  }
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(sample_count));
  const float polarity = p_radiation(a) < 0.0f ? -1.0f : 1.0f;
  return polarity * static_cast<float>(rms);
}

}  // namespace corvane
