// Notation: a acceleration samples, n their count, v velocity, d displacement, p and c the
// previous and current sample, T the record duration, c1 + c2 t the correcting line.

#include "corvane/spectrum/baseline.hpp"

#include <algorithm>
#include <cstdint>
#include <format>
#include <limits>
#include <string>

#include "corvane/numerics/check.hpp"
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

}  // namespace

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
