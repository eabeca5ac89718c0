#include "corvane/spectrum/plan.hpp"

#include <algorithm>
#include <cmath>
#include <format>
#include <limits>
#include <string>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/fft.hpp"
#include "corvane/numerics/vecmath.hpp"
#include "corvane/spectrum/window.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane {
namespace {

// Truncated float to unsigned count, saturating: NaN and negatives give 0.
std::uint64_t saturating_count(float x) {
  if (!(x >= 0.0f)) return 0;
  if (x >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::int64_t checked_signed(std::int64_t a, std::int64_t b, bool subtract, const char* what) {
  std::int64_t r;
  const bool overflow =
      subtract ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r);
  if (overflow) [[unlikely]]
    fail(std::format("arithmetic overflow in {}", what));
  return r;
}

CORVANE_VECTOR_KERNEL
void index_times(float step, float* t, std::size_t n) {
  if (n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    const auto m = static_cast<std::int32_t>(n);
    for (std::int32_t i = 0; i < m; ++i) t[i] = static_cast<float>(i) * step;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<float>(i) * step;
}

}  // namespace

std::uint64_t SpectrumPlan::window_sample_count(float window_s, float dt) {
  return saturating_count(std::trunc((window_s + window_s) / dt));
}

std::uint64_t SpectrumPlan::length_for(float window_s, float dt) {
  return fft::good_length(window_sample_count(window_s, dt));
}

std::uint64_t SpectrumPlan::length_for_arrival(float window_s, float dt, std::int32_t start_sample,
                                               std::uint64_t ndata) {
  const std::int64_t first = std::max<std::int32_t>(start_sample, 1);
  check(ndata <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
        [&] { return std::string("arithmetic overflow in the record length of an arrival"); });
  std::int64_t remaining = checked_signed(static_cast<std::int64_t>(ndata), first, true,
                                          "the record samples left after an arrival");
  remaining = checked_signed(remaining, 1, false, "the record samples left after an arrival");
  remaining = std::max<std::int64_t>(remaining, 1);
  const std::uint64_t rest =
      checked_mul(2, static_cast<std::uint64_t>(remaining), "twice the record samples left");
  // min(good_length(x), good_length(rest)) = good_length(min(x, rest)), good_length rising with
  // its count; a window far longer than the record never reaches good_length on its own.
  const std::uint64_t window = window_sample_count(window_s, dt);
  return fft::good_length(std::min(window, rest));
}

SpectrumPlan SpectrumPlan::make(std::uint64_t np2, float dt, float q_exponent, float window_eps,
                                float window_eta) {
  check(np2 >= 2 && np2 % 2 == 0, [&] {
    return std::format("a spectrum plan needs an even length of at least 2, got {}", np2);
  });
  SpectrumPlan plan;
  plan.np2 = np2;
  plan.fold_count = np2 / 2 + 1;
  plan.frequency_hz.resize(plan.fold_count);
  plan.log_frequency_hz.resize(plan.fold_count);
  plan.path_exponent.resize(plan.fold_count);
  plan.envelope_power.resize(np2);

  const float df = 1.0f / (static_cast<float>(np2) * dt);
  index_times(df, plan.frequency_hz.data(), plan.fold_count);
  vecmath::log(plan.frequency_hz, plan.log_frequency_hz);
  const float e = 1.0f - q_exponent;
  if (e == 1.0f) {
    plan.path_exponent = plan.frequency_hz;  // f^1 is f itself
  } else {
    vecmath::pow(plan.frequency_hz, e, plan.path_exponent);
  }
  const float b = window_exponent(window_eps, window_eta);
  index_times(dt, plan.envelope_power.data(), np2);
  vecmath::pow(plan.envelope_power, b, plan.envelope_power);
  return plan;
}

PlanCache PlanCache::make(float dt, float q_exponent, float window_eps, float window_eta) {
  return PlanCache{dt, q_exponent, window_eps, window_eta, {}};
}

const SpectrumPlan& PlanCache::for_length(std::uint64_t np2) {
  auto it = plans.find(np2);
  if (it == plans.end()) {
    it = plans.emplace(np2, SpectrumPlan::make(np2, dt, q_exponent, window_eps, window_eta)).first;
  }
  return it->second;
}

}  // namespace corvane
