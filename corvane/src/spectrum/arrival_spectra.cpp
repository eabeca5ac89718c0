// Notation: N transform length, F = N/2 + 1, ε/η window peak and end fractions, b window
// exponent, c = b / (ε T_w) window decay.

#include "corvane/spectrum/arrival_spectra.hpp"

#include <algorithm>
#include <cmath>
#include <format>
#include <limits>

#include "corvane/constants.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/numerics/fft.hpp"
#include "corvane/numerics/vecmath.hpp"
#include "corvane/spectrum/baseline.hpp"
#include "corvane/spectrum/window.hpp"
#include "numerics/lanes.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane {
namespace {

void check_prefix(std::size_t have, std::uint64_t need, const char* what) {
  check(have >= need, [&] {
    return std::format("the spectrum shape holds {} {} entries, the plan needs {}", have, what,
                       need);
  });
}

// time_series[k] = Re spectrum[k] × scale.
CORVANE_VECTOR_KERNEL
void scaled_real_parts(const float* spectrum, float scale, float* time_series, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) time_series[k] = spectrum[2 * k] * scale;
}

// x[j] = x[j] × taper[j].
CORVANE_VECTOR_KERNEL
void apply_taper(float* x, const float* taper, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) x[j] = x[j] * taper[j];
}

// The end taper of an N-point series: taper[j] = (cos((j + 1) π / count) + 1) × 0.5 for
// j < count = N / 10, falling from just below 1 to exactly 0. It depends on N alone, so each
// thread keeps the tapers of the last kEndTaperCacheSize lengths it has met (a station run
// meets a few); the span returned is valid until the thread's next call.
std::span<const float> end_taper(std::size_t n) {
  struct Taper {
    std::size_t n = 0;
    std::vector<float> values;
  };
  thread_local std::array<Taper, kEndTaperCacheSize> tapers;
  thread_local std::size_t next = 0;
  for (const Taper& t : tapers)
    if (t.n == n) return t.values;
  const std::size_t count = n / 10;
  std::vector<float> values(count);
  if (count >= 1) {
    const float step = kPi / static_cast<float>(count);
    for (std::size_t j = 0; j < count; ++j) values[j] = static_cast<float>(j + 1) * step;
    std::vector<float> sine(count);
    vecmath::sincos(values, sine, values);
    for (float& v : values) v = (v + 1.0f) * 0.5f;
  }
  Taper& slot = tapers[next];
  next = (next + 1) % tapers.size();
  slot = Taper{n, std::move(values)};
  return slot.values;
}

// x[k] = x[k] × scale.
CORVANE_VECTOR_KERNEL
void scale_series(float* x, float scale, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) x[k] = x[k] * scale;
}

}  // namespace

void scaled_tapered_series(std::span<float> time_series) {
  const std::size_t n = time_series.size();
  const float scale = 1.0f / (static_cast<float>(n) * kInverseAmplitudeConstant);
  scale_series(time_series.data(), scale, n);
  const std::span<const float> taper = end_taper(n);
  apply_taper(time_series.data() + (n - taper.size()), taper.data(), taper.size());
}

void scaled_tapered_series(std::span<const std::complex<float>> spectrum,
                           std::span<float> time_series) {
  const std::size_t n = spectrum.size();
  const float scale = 1.0f / (static_cast<float>(n) * kInverseAmplitudeConstant);
  scaled_real_parts(reinterpret_cast<const float*>(spectrum.data()), scale, time_series.data(), n);
  const std::span<const float> taper = end_taper(n);
  apply_taper(time_series.data() + (n - taper.size()), taper.data(), taper.size());
}

namespace {

// The noise of a row, baseline-corrected and windowed in place: a[k] becomes a'[k] × envelope[k]
// with a'[k] = a[k] for k < 2 and (a[k] + c1) + (k c2) dt from there on, which is
// remove_quadratic_trend followed by the windowing of stochastic_spectrum.
CORVANE_VECTOR_KERNEL
void correct_and_window(float* a, const float* envelope, TrendIntegral::Line line, float dt_s,
                        std::size_t n) {
  for (std::size_t k = 0; k < n && k < 2; ++k) a[k] = a[k] * envelope[k];
  if (n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    const auto m = static_cast<std::int32_t>(n);
    for (std::int32_t k = 2; k < m; ++k) {
      const float corrected = (a[k] + line.c1) + (static_cast<float>(k) * line.c2) * dt_s;
      a[k] = corrected * envelope[k];
    }
    return;
  }
  for (std::size_t k = 2; k < n; ++k) {
    const float corrected = (a[k] + line.c1) + (static_cast<float>(k) * line.c2) * dt_s;
    a[k] = corrected * envelope[k];
  }
}

using lanes::F32x16;
using lanes::F64x8;
using lanes::kLanes;

// envelope[k] = (h^k rounded to f32) × (power[k] × norm) for k < n. The powers of h come in
// blocks, h^(16 i + j) = (h^16)^i × h^j in double: a chain of n/16 products instead of n.
CORVANE_VECTOR_KERNEL
void window_envelope(double h, const float* power, float norm, float* envelope, std::size_t n) {
  double step[kLanes];
  step[0] = 1.0;
  for (std::size_t j = 1; j < kLanes; ++j) step[j] = step[j - 1] * h;
  const double block_step = step[kLanes - 1] * h;
  F64x8 step_low, step_high;
  lanes::fill(step, step_low, step_high);
  double base = 1.0;
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    F32x16 decay;
    lanes::narrow(base * step_low, base * step_high, decay);
    F32x16 p;
    lanes::load(p, power + k);
    lanes::store(envelope + k, decay * (p * norm));
    base = base * block_step;
  }
  for (std::size_t j = 0; k + j < n; ++j)
    envelope[k + j] = static_cast<float>(base * step[j]) * (power[k + j] * norm);
}

// Σ re² + im² over bins 0 … m − 1, in double: bin k goes to lane k mod 16, the lanes are added
// in lane order last.
CORVANE_VECTOR_KERNEL
double bin_power_sum(const float* spectrum, std::size_t m) {
  F64x8 low{}, high{};
  std::size_t k = 0;
  for (; k + kLanes <= m; k += kLanes) {
    F32x16 first, second;  // bins k … k + 7 and k + 8 … k + 15, interleaved
    lanes::load(first, spectrum + 2 * k);
    lanes::load(second, spectrum + 2 * k + kLanes);
    const F32x16 re = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20,
                                              22, 24, 26, 28, 30);
    const F32x16 im = __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21,
                                              23, 25, 27, 29, 31);
    F64x8 re_low, re_high, im_low, im_high;
    lanes::widen(re, re_low, re_high);
    lanes::widen(im, im_low, im_high);
    low = low + (re_low * re_low + im_low * im_low);
    high = high + (re_high * re_high + im_high * im_high);
  }
  double lane[kLanes];
  lanes::spill(low, high, lane);
  for (std::size_t j = 0; k + j < m; ++j) {
    const double re = spectrum[2 * (k + j)], im = spectrum[2 * (k + j) + 1];
    lane[j] = lane[j] + (re * re + im * im);
  }
  return lanes::total(lane);
}

// Bins 0 … n/2 of a transformed row times one gain per bin: the target amplitude[k] × amp (in
// f64, rounded) times the site gain times the radiation gain. That is stochastic_spectrum's
// shaping, then apply_site_amplification, then the gains of radiate_and_invert, on the bins the
// real-output inverse reads; their mirror is never formed.
CORVANE_VECTOR_KERNEL
void shape_amplify_radiate(float* spectrum, const double* amplitude, double amp,
                           const float* site_gain, const float* radiation, std::size_t fold) {
  std::size_t k = 0;
  for (; k + kLanes <= fold; k += kLanes) {
    F64x8 target_low, target_high;
    __builtin_memcpy(&target_low, amplitude + k, sizeof target_low);
    __builtin_memcpy(&target_high, amplitude + k + kLanes / 2, sizeof target_high);
    F32x16 shaped, site, pattern;
    lanes::narrow(target_low * amp, target_high * amp, shaped);
    lanes::load(site, site_gain + k);
    lanes::load(pattern, radiation + k);
    const F32x16 gain = (shaped * site) * pattern;
    // Bins k … k + 7 and k + 8 … k + 15, real and imaginary parts interleaved.
    const F32x16 gain_first =
        __builtin_shufflevector(gain, gain, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const F32x16 gain_second = __builtin_shufflevector(gain, gain, 8, 8, 9, 9, 10, 10, 11, 11, 12,
                                                       12, 13, 13, 14, 14, 15, 15);
    F32x16 first, second;
    lanes::load(first, spectrum + 2 * k);
    lanes::load(second, spectrum + 2 * k + kLanes);
    lanes::store(spectrum + 2 * k, first * gain_first);
    lanes::store(spectrum + 2 * k + kLanes, second * gain_second);
  }
  for (; k < fold; ++k) {
    const float gain = (static_cast<float>(amplitude[k] * amp) * site_gain[k]) * radiation[k];
    spectrum[2 * k] = spectrum[2 * k] * gain;
    spectrum[2 * k + 1] = spectrum[2 * k + 1] * gain;
  }
}

// The normalisation factor of a truncated window: the realised energy of the part the
// transform holds is brought to that part's share of the target, not to the whole target.
// A share of exactly 1 leaves the factor untouched, bit for bit.
float share_of_energy(float amp, float energy_share) {
  if (energy_share == 1.0f) return amp;
  return amp * std::sqrt(energy_share);
}

}  // namespace

SpectrumShape SpectrumShape::with_capacity(std::uint64_t capacity) {
  return SpectrumShape{std::vector<float>(capacity, 0.0f), std::vector<double>(capacity, 0.0),
                       std::vector<float>(capacity, 0.0f), 0.0f};
}

std::array<float, 3> transformed_noise(
    const SpectrumPlan& plan, const SourceModel& source, const ArrivalPath& path,
    SpectrumShape& shape, const std::array<std::span<float>, 3>& noise,
    const std::array<std::span<std::complex<float>>, 3>& spectra) {
  const std::uint64_t n = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check_prefix(shape.envelope.size(), n, "envelope");
  for (std::size_t c = 0; c < 3; ++c) {
    check(spectra[c].size() == fold && noise[c].size() == n, [&] {
      return std::format("spectrum row {} of {} bins or its {} deviates do not fit a {}-point plan",
                         c, spectra[c].size(), noise[c].size(), n);
    });
  }

  // The window's envelope; each row's trend line from its raw deviates; then each row
  // corrected, windowed and transformed.
  const WindowShape window = WindowShape::of(source, path);
  window_envelope(window.h, plan.envelope_power.data(), window.norm, shape.envelope.data(), n);
  shape.dt = source.dt;
  // An arrival whose transform was cut short by the record end keeps only its share of the
  // window's energy; every other arrival has a share of exactly 1.
  const float energy_share = window_energy_share(plan, source, path, shape.envelope);
  std::array<float, 3> amp;
  const auto bins = static_cast<double>(fold);
  for (std::size_t c = 0; c < 3; ++c) {
    const TrendIntegral::Line line = trend_line(source.dt, noise[c]);
    correct_and_window(noise[c].data(), shape.envelope.data(), line, source.dt, n);
    fft::forward_real(noise[c], spectra[c]);
    const double power = bin_power_sum(reinterpret_cast<const float*>(spectra[c].data()), fold);
    const auto rms = static_cast<float>(std::sqrt(power / bins));
    amp[c] = share_of_energy(1.0f / (shape.dt * rms), energy_share);
  }
  return amp;
}

void shaped_series(std::span<std::complex<float>> spectrum, std::span<const double> amplitude,
                   float amp, std::span<const float> site_gain, std::span<const float> radiation,
                   std::span<float> time_series) {
  const std::size_t n = time_series.size();
  const std::size_t fold = n / 2 + 1;
  check(n >= 2 && n % 2 == 0 && spectrum.size() == fold && amplitude.size() >= fold &&
            site_gain.size() == fold && radiation.size() == fold,
        [&] {
          return std::format(
              "{} samples need {} bins, amplitudes, site and radiation gains; got {}, {}, {} and "
              "{}",
              n, fold, spectrum.size(), amplitude.size(), site_gain.size(), radiation.size());
        });
  shape_amplify_radiate(reinterpret_cast<float*>(spectrum.data()), amplitude.data(),
                        static_cast<double>(amp), site_gain.data(), radiation.data(), fold);
  fft::inverse_real(spectrum, time_series);
  scaled_tapered_series(time_series);
}

void single_shaped_series(const SpectrumPlan& plan, const SourceModel& source,
                          const ArrivalPath& path, SpectrumShape& shape, std::span<float> noise,
                          std::span<std::complex<float>> spectrum,
                          std::span<const double> amplitude, std::span<const float> site_gain,
                          std::span<const float> radiation) {
  const std::uint64_t n = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check_prefix(shape.envelope.size(), n, "envelope");
  check(spectrum.size() == fold && noise.size() == n, [&] {
    return std::format("a spectrum row of {} bins or its {} deviates do not fit a {}-point plan",
                       spectrum.size(), noise.size(), n);
  });
  const WindowShape window = WindowShape::of(source, path);
  window_envelope(window.h, plan.envelope_power.data(), window.norm, shape.envelope.data(), n);
  shape.dt = source.dt;
  const float energy_share = window_energy_share(plan, source, path, shape.envelope);
  const TrendIntegral::Line line = trend_line(source.dt, noise);
  correct_and_window(noise.data(), shape.envelope.data(), line, source.dt, n);
  fft::forward_real(noise, spectrum);
  const double power = bin_power_sum(reinterpret_cast<const float*>(spectrum.data()), fold);
  const auto rms = static_cast<float>(std::sqrt(power / static_cast<double>(fold)));
  const float amp = share_of_energy(1.0f / (shape.dt * rms), energy_share);
  shaped_series(spectrum, amplitude, amp, site_gain, radiation, noise);
}

}  // namespace corvane
