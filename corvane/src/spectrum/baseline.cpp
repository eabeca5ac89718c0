// Notation: a acceleration samples, n their count, v velocity, d displacement, p and c the
// previous and current sample, T the record duration, c1 + c2 t the correcting line.

#include "corvane/spectrum/baseline.hpp"

#include <algorithm>
#include <cstdint>
#include <format>
#include <limits>
#include <string>

#include "corvane/numerics/check.hpp"
#include "numerics/lanes.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane {

namespace {

using TrendLine = TrendIntegral::Line;

// The integration of remove_quadratic_trend for G records of n samples at once. Each record is
// a chain of dependent additions in sample order; G independent chains side by side keep the
// adders busy instead of waiting on one chain. Every record rounds exactly as it would alone.
template <std::size_t G>
void integrate_trends(float dt_s, const std::span<float>* records, std::uint64_t n,
                      TrendLine* lines) {
  const float* a[G];
  TrendIntegral integral[G] = {};
  for (std::size_t r = 0; r < G; ++r) {
    a[r] = records[r].data();
    integral[r] = TrendIntegral{dt_s};
  }
  for (std::uint64_t k = 1; k < n; ++k)
    for (std::size_t r = 0; r < G; ++r) integral[r].step(a[r][k - 1], a[r][k]);
  for (std::size_t r = 0; r < G; ++r) lines[r] = integral[r].line(n);
}

// a[k] = (a[k] + c1) + (k c2) dt for k = 2 … n − 1: element-wise, so it vectorises. (The
// sample number converts to f32 from a 32-bit integer where it fits, which vector units do
// directly and which rounds the same.)
CORVANE_VECTOR_KERNEL
void correct_trend(float* a, std::uint64_t n, TrendLine line, float dt_s) {
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    const auto m = static_cast<std::int32_t>(n);
    for (std::int32_t k = 2; k < m; ++k)
      a[k] = (a[k] + line.c1) + (static_cast<float>(k) * line.c2) * dt_s;
    return;
  }
  for (std::uint64_t k = 2; k < n; ++k)
    a[k] = (a[k] + line.c1) + (static_cast<float>(k) * line.c2) * dt_s;
}

using lanes::F32x16;
using lanes::F64x8;
using lanes::kLanes;

// sum = Σ a[k] and weighted = Σ k a[k] over k < n, in double: sample k goes to lane k mod 16,
// each lane adds in sample order, and the lanes are added in lane order last, whatever the
// vector width.
CORVANE_VECTOR_KERNEL
void index_moments(const float* a, std::size_t n, double& sum, double& weighted) {
  F64x8 s_low{}, s_high{}, w_low{}, w_high{};
  F64x8 index_low = {0, 1, 2, 3, 4, 5, 6, 7};
  F64x8 index_high = index_low + 8.0;
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    F32x16 x;
    lanes::load(x, a + k);
    F64x8 low, high;
    lanes::widen(x, low, high);
    s_low = s_low + low;
    s_high = s_high + high;
    w_low = w_low + index_low * low;
    w_high = w_high + index_high * high;
    index_low = index_low + static_cast<double>(kLanes);
    index_high = index_high + static_cast<double>(kLanes);
  }
  double s[kLanes], w[kLanes];
  lanes::spill(s_low, s_high, s);
  lanes::spill(w_low, w_high, w);
  for (std::size_t j = 0; k + j < n; ++j) {
    const double x = a[k + j];
    s[j] = s[j] + x;
    w[j] = w[j] + static_cast<double>(k + j) * x;
  }
  sum = lanes::total(s);
  weighted = lanes::total(w);
}

}  // namespace

TrendIntegral::Line trend_line(float dt_s, std::span<const float> a) {
  const std::size_t n = a.size();
  check(n >= 2, [&] { return std::format("a trend line needs two samples, got {}", n); });
  double sum = 0.0, weighted = 0.0;
  index_moments(a.data(), n, sum, weighted);
  const double dt = dt_s;
  const double first = a[0], last = a[n - 1];
  const auto count = static_cast<double>(n);
  const double v = 0.5 * dt * (2.0 * sum - first - last);
  const double d =
      (dt * dt / 6.0) * (3.0 * sum - 2.0 * last - first) +
      (0.5 * dt * dt) * ((2.0 * count - 3.0) * sum - 2.0 * weighted + last - (count - 1.0) * first);
  const double t = (count - 1.0) * dt;
  return {static_cast<float>(((-3.0 / t) * d + v) * (2.0 / t)),
          static_cast<float>((((2.0 / t) * d - v) * (6.0 / t)) / t)};
}

void remove_quadratic_trend(float dt_s, std::span<float> acceleration) {
  const std::span<float> one[] = {acceleration};
  remove_quadratic_trends(dt_s, one);
}

void remove_quadratic_trends(float dt_s, std::span<const std::span<float>> records) {
  if (records.empty()) return;
  const std::uint64_t n = records[0].size();
  for (const std::span<float> record : records) {
    check(record.size() == n, [&] {
      return std::format("records corrected together must be equally long, got {} and {}", n,
                         record.size());
    });
  }
  check(n != 0,
        [] { return std::string("integer underflow: the trend removal got an empty record"); });

  TrendLine lines[3];
  for (std::size_t first = 0; first < records.size(); first += 3) {
    const std::size_t group = std::min<std::size_t>(3, records.size() - first);
    const std::span<float>* rows = records.data() + first;
    switch (group) {
      case 3:
        integrate_trends<3>(dt_s, rows, n, lines);
        break;
      case 2:
        integrate_trends<2>(dt_s, rows, n, lines);
        break;
      default:
        integrate_trends<1>(dt_s, rows, n, lines);
        break;
    }
    check(n >= 2, [&] {
      return std::format("the trend correction starts at sample 2 of a record of {} sample", n);
    });
    for (std::size_t r = 0; r < group; ++r) correct_trend(rows[r].data(), n, lines[r], dt_s);
  }
}

}  // namespace corvane
