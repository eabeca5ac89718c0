#pragma once
// Random-phase spectra of an arrival shaped to its target, and their return to tapered
// acceleration time series.
//
// Notation: N transform length (`np2`), F = N/2 + 1 non-negative bins (`fold_count`),
// ε and η the window's peak fraction and end fraction, b the window's power exponent,
// T_w the window duration.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/spectrum/plan.hpp"
#include "corvane/spectrum/target.hpp"

namespace corvane {

// Envelope and target amplitude of the current arrival plus scratch for its deviates; sized
// once for the longest plan and reused through prefixes.
struct SpectrumShape {
  std::vector<float> envelope;
  std::vector<double> amplitude;  // entry 0 stays 0: no arrival carries a 0 Hz component
  std::vector<float> deviates;
  float dt;

  static SpectrumShape with_capacity(std::uint64_t capacity);
};

// The spectra of the three components of one arrival, in two halves around the radiation and
// site gains, on real-input and real-output transforms: only bins 0 … N/2 of each spectrum are
// formed. (The tests keep a step-by-step form of the same arithmetic on complex transforms,
// one component at a time, and check these against it within a bound relative to the peak.)
//
// First half: the envelope of `path`'s window into shape.envelope (shape.dt = source.dt); each
// row of `noise` (N deviates, drawn already) baseline-corrected and windowed in place, and its
// transform's bins 0 … N/2 into `spectra` (F bins each). Returns each row's normalisation
// factor `amp`, scaled by the square root of the window's energy share when the transform
// holds only part of the window (window_energy_share).
std::array<float, 3> transformed_noise(
    const SpectrumPlan& plan, const SourceModel& source, const ArrivalPath& path,
    SpectrumShape& shape, const std::array<std::span<float>, 3>& noise,
    const std::array<std::span<std::complex<float>>, 3>& spectra);

// Second half, per row: the transformed noise (F bins, overwritten) shaped to `amplitude` with
// `amp`, times the site and radiation gains (F entries each), returned to the time domain,
// scaled and tapered into `time_series` (N samples).
void shaped_series(std::span<std::complex<float>> spectrum, std::span<const double> amplitude,
                   float amp, std::span<const float> site_gain, std::span<const float> radiation,
                   std::span<float> time_series);

// One series of its own, both halves at once: the window of `path` into shape.envelope, the
// N deviates of `noise` baseline-corrected, windowed and transformed into `spectrum` (F bins),
// normalised as transformed_noise does, shaped to `amplitude` times the site and radiation
// gains, and returned to the time domain in place of the deviates in `noise`. The P arrivals
// use it: one series, projected onto the components afterwards.
void single_shaped_series(const SpectrumPlan& plan, const SourceModel& source,
                          const ArrivalPath& path, SpectrumShape& shape, std::span<float> noise,
                          std::span<std::complex<float>> spectrum,
                          std::span<const double> amplitude, std::span<const float> site_gain,
                          std::span<const float> radiation);

inline constexpr std::size_t kEndTaperCacheSize = 8;

// time_series[k] = Re spectrum[k] / (N × kInverseAmplitudeConstant), and the last tenth brought
// down to exactly 0 along the end taper. The tapers of the lengths a thread meets are kept per
// thread, at most kEndTaperCacheSize of them (the oldest is replaced), so a thread holds at
// most that many float arrays of N/10 entries.
void scaled_tapered_series(std::span<const std::complex<float>> spectrum,
                           std::span<float> time_series);
// The same on a real series, in place: time_series[k] × 1 / (N × kInverseAmplitudeConstant),
// then the end taper.
void scaled_tapered_series(std::span<float> time_series);

}  // namespace corvane
