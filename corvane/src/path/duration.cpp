#include "corvane/path/duration.hpp"

#include <format>
#include <string>

#include "corvane/numerics/check.hpp"

namespace corvane {

std::vector<DurationSegment> constant_slope(float slope_s_per_km) {
  return {DurationSegment{0.0f, 0.0f, slope_s_per_km}};
}

std::vector<DurationSegment> from_breakpoints(std::span<const float> start_km,
                                              std::span<const float> duration_s) {
  check(start_km.size() == duration_s.size() && start_km.size() >= 2, [&] {
    return std::format(
        "path-duration breakpoints need two or more distances with one duration "
        "each; got {} distances and {} durations",
        start_km.size(), duration_s.size());
  });
  const std::size_t n = start_km.size();
  std::vector<DurationSegment> table;
  table.reserve(n);
  for (std::size_t k = 0; k + 1 < n; ++k)
    table.push_back({start_km[k], duration_s[k],
                     (duration_s[k + 1] - duration_s[k]) / (start_km[k + 1] - start_km[k])});
  // Beyond the last breakpoint the duration keeps growing at the last interval's rate.
  table.push_back({start_km[n - 1], duration_s[n - 1], table.back().slope_s_per_km});
  return table;
}

std::vector<DurationSegment> path_duration_table(PathDurationModel model) {
  switch (model.value) {
    case PathDurationModel::Kestrel2010:
      return constant_slope(0.063f);
    case PathDurationModel::Wus:
      return constant_slope(0.07f);
    case PathDurationModel::Ena:
      return constant_slope(0.1f);
    case PathDurationModel::Bt2014Wus: {
      constexpr float start_km[] = {0.0f, 7.0f, 45.0f, 125.0f, 175.0f, 270.0f};
      constexpr float duration_s[] = {0.0f, 2.4f, 8.4f, 10.9f, 17.4f, 34.2f};
      return from_breakpoints(start_km, duration_s);
    }
    case PathDurationModel::Bt2015Ena: {
      constexpr float start_km[] = {0.0f, 15.0f, 35.0f, 50.0f, 125.0f, 200.0f, 392.0f, 600.0f};
      constexpr float duration_s[] = {0.0f, 2.6f, 17.5f, 25.1f, 25.1f, 28.5f, 46.0f, 69.1f};
      return from_breakpoints(start_km, duration_s);
    }
  }
  fail(std::format("unknown path-duration model {}", static_cast<int>(model.value)));
}

float path_duration_s(std::span<const DurationSegment> table, float distance_km) {
  const DurationSegment* row = nullptr;
  for (const DurationSegment& candidate : table) {
    if (!(candidate.start_km < distance_km)) break;
    row = &candidate;
  }
  if (row == nullptr) return 0.0f;
  return row->duration_s + (distance_km - row->start_km) * row->slope_s_per_km;
}

}  // namespace corvane
