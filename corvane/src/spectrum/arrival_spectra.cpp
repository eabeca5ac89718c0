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

// Bins and samples are worked through in chunks of this many, with the transcendental
// functions evaluated over a chunk at a time in stack arrays.
constexpr std::size_t kChunk = 512;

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

// The terms of the baseline integration that do not depend on its running state, for the m
// steps from samples a[j] to a[j + 1].
CORVANE_VECTOR_KERNEL
void trend_terms(const float* a, const TrendIntegral& integral, float* rise, float* slope,
                 std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) {
    rise[j] = integral.rise(a[j], a[j + 1]);
    slope[j] = integral.slope(a[j], a[j + 1]);
  }
}

// envelope[j] = (decay[j] rounded to f32) × (power[j] × norm).
CORVANE_VECTOR_KERNEL
void envelope_chunk(const double* decay, const float* power, float norm, float* envelope,
                    std::size_t m) {
  for (std::size_t j = 0; j < m; ++j)
    envelope[j] = static_cast<float>(decay[j]) * (power[j] * norm);
}

// out[k] = re² + im² of bins 0 … m − 1.
CORVANE_VECTOR_KERNEL
void bin_powers(const float* spectrum, float* out, std::size_t m) {
  for (std::size_t k = 0; k < m; ++k)
    out[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
}

// Bins 0 … n/2 of a transformed row: shaped to the target (× amplitude[k] × amp, in f64,
// rounded), times the site gain, times the radiation gain, each rounded in turn. That is
// stochastic_spectrum's shaping, then apply_site_amplification, then the gains of
// radiate_and_invert on the bins the real-output inverse reads; their mirror is never formed.
CORVANE_VECTOR_KERNEL
void shape_amplify_radiate(float* spectrum, const double* amplitude, double amp,
                           const float* site_gain, const float* radiation, std::size_t fold) {
  for (std::size_t k = 0; k < fold; ++k) {
    const double target = amplitude[k];
    float re = static_cast<float>((static_cast<double>(spectrum[2 * k]) * target) * amp);
    float im = static_cast<float>((static_cast<double>(spectrum[2 * k + 1]) * target) * amp);
    re = re * site_gain[k];
    im = im * site_gain[k];
    re = re * radiation[k];
    im = im * radiation[k];
    spectrum[2 * k] = re;
    spectrum[2 * k + 1] = im;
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

std::array<float, 3> transformed_noise(const SpectrumPlan& plan, const SourceModel& source,
                                       const ArrivalPath& path, SpectrumShape& shape,
                                       const std::array<std::span<float>, 3>& noise,
                                       const std::array<std::span<std::complex<float>>, 3>& spectra,
                                       float energy_share) {
  const std::uint64_t n = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check_prefix(shape.envelope.size(), n, "envelope");
  for (std::size_t c = 0; c < 3; ++c) {
    check(spectra[c].size() == fold && noise[c].size() == n, [&] {
      return std::format("spectrum row {} of {} bins or its {} deviates do not fit a {}-point plan",
                         c, spectra[c].size(), noise[c].size(), n);
    });
  }

  // The envelope's running decay and the three rows' baseline integrations are four chains of
  // dependent operations in sample order. A chunk at a time, the terms that do not depend on
  // the chains are computed first in vectorised passes, then one loop runs the four chains side
  // by side, and a last pass turns the decay into the envelope.
  const WindowShape window = WindowShape::of(source, path);
  float* envelope = shape.envelope.data();
  const float* power = plan.envelope_power.data();
  TrendIntegral integral[3] = {TrendIntegral{source.dt}, TrendIntegral{source.dt},
                               TrendIntegral{source.dt}};
  alignas(64) float rise[3][kChunk];   // per row: ((p + p) + c) × third
  alignas(64) float slope[3][kChunk];  // per row: (p + c) × half
  alignas(64) double decay[kChunk];
  double running = 1.0;
  for (std::uint64_t k0 = 0; k0 < n; k0 += kChunk) {
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - k0));
    // Steps k = max(k0, 1) … k0 + m − 1 integrate from sample k − 1 to sample k.
    const std::size_t skip = k0 == 0 ? 1 : 0;
    for (std::size_t c = 0; c < 3; ++c)
      trend_terms(noise[c].data() + k0 + skip - 1, integral[c], rise[c], slope[c], m - skip);
    // One loop for all four chains, so that they overlap.
    std::size_t j = 0;
    for (; j < m - skip; ++j) {
      decay[j] = running;
      running = running * window.h;
      integral[0].step_with(rise[0][j], slope[0][j]);
      integral[1].step_with(rise[1][j], slope[1][j]);
      integral[2].step_with(rise[2][j], slope[2][j]);
    }
    for (; j < m; ++j) {
      decay[j] = running;
      running = running * window.h;
    }
    envelope_chunk(decay, power + k0, window.norm, envelope + k0, m);
  }
  shape.dt = source.dt;
  const TrendIntegral::Line lines[3] = {integral[0].line(n), integral[1].line(n),
                                        integral[2].line(n)};
  for (std::size_t c = 0; c < 3; ++c) {
    correct_and_window(noise[c].data(), envelope, lines[c], source.dt, n);
    fft::forward_real(noise[c], spectra[c]);
  }

  // The three power sums: the terms re² + im² in a vectorised pass, then the three chains of
  // additions in bin order side by side.
  float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f;
  alignas(64) float power_terms[3][kChunk];
  for (std::uint64_t k0 = 0; k0 < fold; k0 += kChunk) {
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, fold - k0));
    for (std::size_t c = 0; c < 3; ++c)
      bin_powers(reinterpret_cast<const float*>(spectra[c].data()) + 2 * k0, power_terms[c], m);
    for (std::size_t j = 0; j < m; ++j) {
      sum0 = sum0 + power_terms[0][j];
      sum1 = sum1 + power_terms[1][j];
      sum2 = sum2 + power_terms[2][j];
    }
  }
  const auto bins = static_cast<float>(fold);
  return {share_of_energy(1.0f / (shape.dt * std::sqrt(sum0 / bins)), energy_share),
          share_of_energy(1.0f / (shape.dt * std::sqrt(sum1 / bins)), energy_share),
          share_of_energy(1.0f / (shape.dt * std::sqrt(sum2 / bins)), energy_share)};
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

}  // namespace corvane
