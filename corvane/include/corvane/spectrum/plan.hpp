#pragma once
// Spectrum plans: everything about a transform length that does not depend on the arrival,
// and the per-station cache of them.
//
// Notation: N transform length (`np2`), F = N/2 + 1 non-negative bins (`fold_count`).

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane {

// Everything about a transform length that does not depend on the arrival.
struct SpectrumPlan {
  std::uint64_t np2;
  std::uint64_t fold_count;
  std::vector<float> frequency_hz;      // fold_count entries, k / (N dt)
  std::vector<float> log_frequency_hz;  // fold_count entries, −∞ at bin 0
  std::vector<float> path_exponent;     // fold_count entries, f^(1 − q_exponent)
  std::vector<float> envelope_power;    // np2 entries, (i dt)^b

  // The samples of twice the window, truncated and saturated into u64 (NaN and negatives 0).
  static std::uint64_t window_sample_count(float window_s, float dt);
  // Good length covering twice the window.
  static std::uint64_t length_for(float window_s, float dt);
  // The smaller of length_for and the good length covering twice the rest of the record from
  // the arrival's first visible sample (samples counted from 1).
  static std::uint64_t length_for_arrival(float window_s, float dt, std::int32_t start_sample,
                                          std::uint64_t ndata);
  static SpectrumPlan make(std::uint64_t np2, float dt, float q_exponent, float window_eps,
                           float window_eta);
};

// The plans of one station run, one per transform length met.
struct PlanCache {
  float dt;
  float q_exponent;
  float window_eps;
  float window_eta;
  std::unordered_map<std::uint64_t, SpectrumPlan> plans;

  static PlanCache make(float dt, float q_exponent, float window_eps, float window_eta);

  // Built on first request; the reference stays valid for the life of the cache.
  const SpectrumPlan& for_length(std::uint64_t np2);
  std::uint64_t plan_count() const { return plans.size(); }
};

}  // namespace corvane
