// Notation: ε and η the window's peak and end fractions, b its power exponent, c = b / (ε T_w)
// its decay rate, T_w the window duration.

#include "corvane/spectrum/window.hpp"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <format>
#include <limits>
#include <span>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/fft.hpp"
#include "corvane/numerics/vecmath.hpp"
#include "numerics/lanes.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane {

namespace {

// Γ(g), remembered for the last g this thread met: every arrival of a run has the same window
// fractions, hence the same g, and Γ costs as much as the rest of the window's constants.
double gamma_of(float g) {
  thread_local float last_g = std::numeric_limits<float>::quiet_NaN();
  thread_local double last_gamma = 0.0;
  if (!(g == last_g)) {
    last_gamma = std::tgamma(static_cast<double>(g));
    last_g = g;
  }
  return last_gamma;
}

// ln Γ(g) likewise. lgamma_r: the same value as lgamma, without lgamma's write to the global
// signgam, which would race between threads running stations at once.
double log_gamma_of(double g) {
  thread_local double last_g = std::numeric_limits<double>::quiet_NaN();
  thread_local double last_log_gamma = 0.0;
  if (!(g == last_g)) {
    int sign = 0;
    last_log_gamma = ::lgamma_r(g, &sign);
    last_g = g;
  }
  return last_log_gamma;
}

}  // namespace

WindowShape WindowShape::of(const SourceModel& source, const ArrivalPath& path) {
  // Saragoni–Hart window sqrt((2c)^(2b+1) / Γ(2b+1)) t^b e^(−ct): unit energy over t >= 0.
  const float eps = source.window_eps;
  const float b = window_exponent(eps, source.window_eta);
  const float decay = (b / eps) / path.window_s;
  const float g = (b + b) + 1.0f;
  const float p = std::pow(decay + decay, g);
  return {static_cast<float>(std::sqrt(static_cast<double>(p) / gamma_of(g))),
          std::exp(-static_cast<double>(source.dt) * static_cast<double>(decay))};
}

namespace {

// Samples of the energy sums taken at a time, their logarithms and exponentials evaluated over
// the whole chunk by the vector math.
constexpr std::size_t kEnergyChunk = 256;
// The energy sums run in lanes: lane j adds every 16th term in sample order, and the lanes are
// added last in lane order, so the sum does not depend on the vector width.
using lanes::F32x16;
using lanes::F64x8;
using lanes::kLanes;
static_assert(kEnergyChunk % kLanes == 0);

// time_s[j] = (first + j) dt, rounded to f32.
CORVANE_VECTOR_KERNEL
void sample_times(double first, double dt, float* time_s, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j)
    time_s[j] =
        static_cast<float>((first + static_cast<double>(static_cast<std::int32_t>(j))) * dt);
}

// exponent[j] = log_norm + 2b ln t − 2c t with ln t given in f32 and t = (first + j) dt, in
// double, rounded to f32.
CORVANE_VECTOR_KERNEL
void energy_exponents(const float* log_time, double first, double dt, double log_norm, double two_b,
                      double two_c, float* exponent, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) {
    const double t = (first + static_cast<double>(static_cast<std::int32_t>(j))) * dt;
    exponent[j] =
        static_cast<float>(log_norm + two_b * static_cast<double>(log_time[j]) - two_c * t);
  }
}

// lane[j] += the terms j, j + 16, … of a chunk, in that order, in double.
CORVANE_VECTOR_KERNEL
void add_in_lanes(const float* term, std::size_t m, double (&lane)[kLanes]) {
  F64x8 low, high;
  lanes::fill(lane, low, high);
  std::size_t k = 0;
  for (; k + kLanes <= m; k += kLanes) {
    F32x16 x;
    lanes::load(x, term + k);
    F64x8 x_low, x_high;
    lanes::widen(x, x_low, x_high);
    low = low + x_low;
    high = high + x_high;
  }
  lanes::spill(low, high, lane);
  for (std::size_t j = 0; k + j < m; ++j) lane[j] = lane[j] + static_cast<double>(term[k + j]);
}

// Σ w(t_i)² dt for samples from ≤ i < to (i ≥ 1), w(t)² = e^(log_norm + 2b ln t − 2ct): the
// exponent in double around an f32 logarithm of t, its exponential in f32 (the terms that
// matter are within a few units of 0 in the exponent, where f32 keeps them to about 1e-7),
// added in double.
double window_energy(double log_norm, double b, double c, double dt, std::uint64_t from,
                     std::uint64_t to) {
  alignas(64) float log_time[kEnergyChunk];
  alignas(64) float term[kEnergyChunk];
  double lane[kLanes] = {};
  for (std::uint64_t i0 = std::max<std::uint64_t>(from, 1); i0 < to; i0 += kEnergyChunk) {
    const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(kEnergyChunk, to - i0));
    const auto first = static_cast<double>(i0);
    sample_times(first, dt, log_time, m);
    vecmath::log(std::span(log_time, m), std::span(log_time, m));
    energy_exponents(log_time, first, dt, log_norm, 2.0 * b, 2.0 * c, term, m);
    vecmath::exp(std::span(term, m), std::span(term, m));
    add_in_lanes(term, m, lane);
  }
  return lanes::total(lane) * dt;
}

// Σ envelope[i]² dt, in double, in lanes as add_in_lanes.
CORVANE_VECTOR_KERNEL
double held_energy(const float* envelope, std::size_t n, double dt) {
  F64x8 low{}, high{};
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    F32x16 w;
    lanes::load(w, envelope + k);
    F64x8 w_low, w_high;
    lanes::widen(w, w_low, w_high);
    low = low + w_low * w_low;
    high = high + w_high * w_high;
  }
  double lane[kLanes];
  lanes::spill(low, high, lane);
  for (std::size_t j = 0; k + j < n; ++j) {
    const auto w = static_cast<double>(envelope[k + j]);
    lane[j] = lane[j] + w * w;
  }
  return lanes::total(lane) * dt;
}

}  // namespace

float window_energy_share(const SpectrumPlan& plan, const SourceModel& source,
                          const ArrivalPath& path, std::span<const float> envelope) {
  // plan.np2 is a good length, so it is at least length_for(window) exactly when it is at least
  // the count that length_for rounds up; comparing counts also spares good_length a count no
  // transform could have.
  const std::uint64_t whole_count = SpectrumPlan::window_sample_count(path.window_s, source.dt);
  if (whole_count <= plan.np2) return 1.0f;
  check(envelope.size() >= plan.np2, [&] {
    return std::format("the energy share needs the envelope's {} samples, got {}", plan.np2,
                       envelope.size());
  });
  // Σ w(t_i)² dt of the unit-energy window w(t)² = (2c)^(2b+1) t^(2b) e^(−2ct) / Γ(2b+1) over
  // the first np2 samples (the envelope's), against the same sum over the transform that holds
  // the whole window,
  // or against its integral, 1, when that transform would be absurdly long. In logarithms,
  // since c may be extreme, and summed in double over thousands of terms.
  constexpr std::uint64_t kLongestSum = std::uint64_t{1} << 22;
  const double eps = source.window_eps;
  const double b = window_exponent(eps, static_cast<double>(source.window_eta));
  const double c = (b / eps) / static_cast<double>(path.window_s);
  const double dt = source.dt;
  const double log_norm = (2.0 * b + 1.0) * std::log(2.0 * c) - log_gamma_of(2.0 * b + 1.0);
  const double kept = held_energy(envelope.data(), plan.np2, dt);
  const double total =
      whole_count <= kLongestSum
          ? kept + window_energy(log_norm, b, c, dt, plan.np2, fft::good_length(whole_count))
          : 1.0;
  // A window with no computable energy (a degenerate input) keeps the plain normalisation.
  if (!(kept >= 0.0 && total > 0.0 && std::isfinite(total))) return 1.0f;
  return static_cast<float>(std::min(kept / total, 1.0));
}

}  // namespace corvane
