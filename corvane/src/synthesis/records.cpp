#include "corvane/synthesis/records.hpp"

#include <algorithm>

#include "corvane/constants.hpp"
#include "corvane/numerics/check.hpp"

namespace corvane {

float capped_fmax(Component component, float fmax_hz) {
  if (component != Component::Vertical) return fmax_hz;
  return fmax_hz < kVerticalFmaxCapHz ? fmax_hz : kVerticalFmaxCapHz;  // NaN gives the cap
}

bool ShapeFmax::refresh_due(float next_fmax_hz) {
  if (shaped && next_fmax_hz == fmax_hz) return false;
  shaped = true;
  fmax_hz = next_fmax_hz;
  return true;
}

RadiationMode radiation_mode(Component component) {
  switch (component) {
    case Component::E090:
      return {RadiationMode::Horizontal, 90.0f};
    case Component::N000:
      return {RadiationMode::Horizontal, 0.0f};
    case Component::Vertical:
      break;
  }
  return {RadiationMode::Vertical, 0.0f};
}

Clipping& Clipping::operator+=(const Clipping& other) {
  peaks_lost = checked_add(peaks_lost, other.peaks_lost, "the lost-peak count");
  if (other.worst_overrun_s > worst_overrun_s) worst_overrun_s = other.worst_overrun_s;
  return *this;
}

Clipping Clipping::for_arrival(std::int32_t start_sample, float peak_offset_s,
                               const RunScalars& run) {
  const float overrun =
      (static_cast<float>(start_sample) + (peak_offset_s / run.dt)) - static_cast<float>(run.ndata);
  if (overrun > 0.0f) return {1, overrun * run.dt};
  return {0, 0.0f};
}

Census& Census::operator+=(const Census& other) {
  pairs_attempted = checked_add(pairs_attempted, other.pairs_attempted, "the pair count");
  pairs_outside_record =
      checked_add(pairs_outside_record, other.pairs_outside_record, "the pair count");
  samples_computed = checked_add(samples_computed, other.samples_computed, "the sample count");
  samples_accumulated =
      checked_add(samples_accumulated, other.samples_accumulated, "the sample count");
  transform_lengths = std::max(transform_lengths, other.transform_lengths);
  return *this;
}

}  // namespace corvane
