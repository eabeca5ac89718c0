// Notation: N transform length, F = N/2 + 1, ε/η window peak and end fractions, b window
// exponent, c = b / (ε T_w) window decay, fc corner frequency, M subevent moment, s moment
// scale, β/ρ shear velocity and density at the source, q̄ path attenuation factor.

#include "corvane/stoc.hpp"

#include <algorithm>
#include <cmath>
#include <format>
#include <limits>

#include "corvane/check.hpp"
#include "corvane/fft.hpp"
#include "corvane/vecmath.hpp"

namespace corvane {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 12.566371f;
constexpr float kKmToCm = 100000.0f;
// Fixed amplitude constant of the return to the time domain, besides the 1/N of the inverse.
constexpr float kInverseScale = 0.4473f;

// Exponent b of the window t^b e^(−ct) that peaks at ε T_w and is down to η of its peak at T_w.
float window_exponent(float eps, float eta) {
  return (std::log(eta) * (-eps)) / ((std::log(eps) - 1.0f) * eps + 1.0f);
}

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

void check_prefix(std::size_t have, std::uint64_t need, const char* what) {
  check(have >= need, [&] {
    return std::format("the spectrum shape holds {} {} entries, the plan needs {}", have, what,
                       need);
  });
}

// Spectra are handled as interleaved (re, im) float pairs in the loops below, which the
// compiler vectorises for the widest instruction set the processor has (the clones are chosen
// at load time); every operation is element-wise, so each clone rounds exactly alike.

// spectrum[k] = (deviates[k] × envelope[k], 0).
[[gnu::target_clones("avx512f", "avx2", "default")]]
void window_noise(const float* deviates, const float* envelope, float* spectrum, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    spectrum[2 * k] = deviates[k] * envelope[k];
    spectrum[2 * k + 1] = 0.0f;
  }
}

// Both parts of bins 0 … fold − 1 become ((x widened) × amplitude[k]) × amp, rounded to f32.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void shape_bins(float* spectrum, const double* amplitude, double amp, std::size_t fold) {
  for (std::size_t k = 0; k < fold; ++k) {
    const double target = amplitude[k];
    spectrum[2 * k] = static_cast<float>((static_cast<double>(spectrum[2 * k]) * target) * amp);
    spectrum[2 * k + 1] =
        static_cast<float>((static_cast<double>(spectrum[2 * k + 1]) * target) * amp);
  }
}

// spectrum[n − k] = conj(spectrum[k]) for k = 1 … n/2 − 1.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void mirror_conjugate(float* spectrum, std::size_t n) {
  const std::size_t half = n / 2;
  for (std::size_t k = 1; k < half; ++k) {
    spectrum[2 * (n - k)] = spectrum[2 * k];
    spectrum[2 * (n - k) + 1] = -spectrum[2 * k + 1];
  }
}

// Both parts of bins 0 … nr − 1 times g[k], and of bins np2 − k times g[k] for k = 1 … nr − 2.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void apply_gains(float* spectrum, const float* g, std::size_t nr, std::size_t np2) {
  for (std::size_t k = 0; k < nr; ++k) {
    spectrum[2 * k] = spectrum[2 * k] * g[k];
    spectrum[2 * k + 1] = spectrum[2 * k + 1] * g[k];
  }
  for (std::size_t k = 1; k + 2 <= nr; ++k) {
    spectrum[2 * (np2 - k)] = spectrum[2 * (np2 - k)] * g[k];
    spectrum[2 * (np2 - k) + 1] = spectrum[2 * (np2 - k) + 1] * g[k];
  }
}

// time_series[k] = Re spectrum[k] × scale.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void scaled_real_parts(const float* spectrum, float scale, float* time_series, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) time_series[k] = spectrum[2 * k] * scale;
}

// x[j] = x[j] × taper[j].
[[gnu::target_clones("avx512f", "avx2", "default")]]
void apply_taper(float* x, const float* taper, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) x[j] = x[j] * taper[j];
}

[[gnu::target_clones("avx512f", "avx2", "default")]]
void index_times(float step, float* t, std::size_t n) {
  if (n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    const auto m = static_cast<std::int32_t>(n);
    for (std::int32_t i = 0; i < m; ++i) t[i] = static_cast<float>(i) * step;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<float>(i) * step;
}

// Per-arrival constants of the target amplitude spectrum (refresh, below).
struct TargetConstants {
  float omgc, omgm, distance_cm, fc2, s, kappa, qbar, cc_moment;
};

// The exponents of the path and high-cut exponentials of bins k0 … k0 + m − 1.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void attenuation_exponents(const float* frequency_hz, const float* path_exponent,
                           const TargetConstants& t, float* out, std::size_t m) {
  if (t.kappa <= 0.0f) {
    for (std::size_t k = 0; k < m; ++k) out[k] = (path_exponent[k] * t.qbar) * (-kPi);
  } else {  // also a NaN kappa
    for (std::size_t k = 0; k < m; ++k)
      out[k] = ((path_exponent[k] * t.qbar) + t.kappa * frequency_hz[k]) * (-kPi);
  }
}

// amplitude[k] of bins k0 … k0 + m − 1 from their exponentials.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void target_amplitudes(const float* frequency_hz, const float* exponential,
                       const TargetConstants& t, double* amplitude, std::size_t m) {
  for (std::size_t k = 0; k < m; ++k) {
    const float fr = frequency_hz[k];
    const float w = fr * kTwoPi;
    double cut;
    if (t.kappa <= 0.0f) {
      cut = static_cast<double>(exponential[k] / t.distance_cm) *
            static_cast<double>(1.0f / (w / t.omgm + 1.0f));
    } else {
      cut = static_cast<double>(exponential[k] / t.distance_cm);
    }
    const double src =
        static_cast<double>(((w * w) / ((w / t.omgc) * (w / t.omgc) + 1.0f)) * t.cc_moment);
    // Tends to s at low frequency and to 1 at high frequency.
    const float ratio = ((fr * fr + t.fc2) * t.s) / ((fr * fr) * t.s + t.fc2);
    amplitude[k] = static_cast<double>(ratio) * (src * cut);
  }
}

// Bins and samples are worked through in chunks of this many, with the transcendental
// functions evaluated over a chunk at a time in stack arrays.
constexpr std::size_t kChunk = 512;

// The helpers below are shared by the public steps and the fused arrival pipeline.

// The end taper of an N-point series: taper[j] = (cos((j + 1) π / count) + 1) × 0.5 for
// j < count = N / 10, falling from just below 1 to exactly 0. It depends on N alone, so each
// thread keeps the tapers of the lengths it has met (a station run meets a few).
std::span<const float> end_taper(std::size_t n) {
  struct Taper {
    std::size_t n;
    std::vector<float> values;
  };
  thread_local std::vector<Taper> tapers;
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
  tapers.push_back({n, std::move(values)});
  return tapers.back().values;
}

// time_series[k] = Re spectrum[k] / (N × 0.4473), and the last tenth brought down to exactly 0
// along the end taper.
void scaled_tapered_series(std::span<const std::complex<float>> spectrum,
                           std::span<float> time_series) {
  const std::size_t n = spectrum.size();
  const float scale = 1.0f / (static_cast<float>(n) * kInverseScale);
  scaled_real_parts(reinterpret_cast<const float*>(spectrum.data()), scale, time_series.data(), n);
  const std::span<const float> taper = end_taper(n);
  apply_taper(time_series.data() + (n - taper.size()), taper.data(), taper.size());
}

// The window's constants for a path (SpectrumShape::refresh, the envelope).
struct WindowShape {
  float norm;  // the energy normalisation sqrt((2c)^(2b+1) / Γ(2b+1))
  double h;    // e^(−c dt): the running decay per sample

  static WindowShape of(const SourceModel& source, const stoc::RayPath& path) {
    // Saragoni–Hart window sqrt((2c)^(2b+1) / Γ(2b+1)) t^b e^(−ct): unit energy over t >= 0.
    const float eps = source.window_eps;
    const float b = ((-eps) * std::log(source.window_eta)) / ((std::log(eps) - 1.0f) * eps + 1.0f);
    const float decay = (b / eps) / path.window_s;
    const float g = (b + b) + 1.0f;
    const float p = std::pow(decay + decay, g);
    return {
        static_cast<float>(std::sqrt(static_cast<double>(p) / std::tgamma(static_cast<double>(g)))),
        std::exp(-static_cast<double>(source.dt) * static_cast<double>(decay))};
  }
};

// The noise of a row, baseline-corrected and windowed: spectrum[k] = (a'[k] × envelope[k], 0)
// with a'[k] = a[k] for k < 2 and (a[k] + c1) + (k c2) dt from there on, which is
// remove_quadratic_trend followed by the windowing of stochastic_spectrum.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void correct_and_window(const float* a, const float* envelope, fft::TrendIntegral::Line line,
                        float dt_s, float* spectrum, std::size_t n) {
  for (std::size_t k = 0; k < n && k < 2; ++k) {
    spectrum[2 * k] = a[k] * envelope[k];
    spectrum[2 * k + 1] = 0.0f;
  }
  if (n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    const auto m = static_cast<std::int32_t>(n);
    for (std::int32_t k = 2; k < m; ++k) {
      const float corrected = (a[k] + line.c1) + (static_cast<float>(k) * line.c2) * dt_s;
      spectrum[2 * k] = corrected * envelope[k];
      spectrum[2 * k + 1] = 0.0f;
    }
    return;
  }
  for (std::size_t k = 2; k < n; ++k) {
    const float corrected = (a[k] + line.c1) + (static_cast<float>(k) * line.c2) * dt_s;
    spectrum[2 * k] = corrected * envelope[k];
    spectrum[2 * k + 1] = 0.0f;
  }
}

// The terms of the baseline integration that do not depend on its running state, for the m
// steps from samples a[j] to a[j + 1].
[[gnu::target_clones("avx512f", "avx2", "default")]]
void trend_terms(const float* a, const fft::TrendIntegral& integral, float* rise, float* slope,
                 std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) {
    rise[j] = integral.rise(a[j], a[j + 1]);
    slope[j] = integral.slope(a[j], a[j + 1]);
  }
}

// envelope[j] = (decay[j] rounded to f32) × (power[j] × norm).
[[gnu::target_clones("avx512f", "avx2", "default")]]
void envelope_chunk(const double* decay, const float* power, float norm, float* envelope,
                    std::size_t m) {
  for (std::size_t j = 0; j < m; ++j)
    envelope[j] = static_cast<float>(decay[j]) * (power[j] * norm);
}

// out[k] = re² + im² of bins 0 … m − 1.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void bin_powers(const float* spectrum, float* out, std::size_t m) {
  for (std::size_t k = 0; k < m; ++k)
    out[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
}

// Bins 0 … h of a transformed row: shaped to the target (× amplitude[k] × amp, in f64, rounded),
// times the site gain, times the radiation gain, each rounded in turn; bins n − k for
// k = 1 … h − 1 their conjugates. That is stochastic_spectrum's shaping and mirror, then
// apply_site_amplification, then the gains of radiate_and_invert: multiplying by a real gain
// and conjugating commute exactly, so one pass over the non-negative half gives the same bins.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void shape_amplify_radiate(float* spectrum, const double* amplitude, double amp,
                           const float* site_gain, const float* radiation, std::size_t n) {
  const std::size_t h = n / 2;
  for (std::size_t k = 0; k <= h; ++k) {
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
  for (std::size_t k = 1; k < h; ++k) {
    spectrum[2 * (n - k)] = spectrum[2 * k];
    spectrum[2 * (n - k) + 1] = -spectrum[2 * k + 1];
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

std::uint64_t SpectrumPlan::length_for(float window_s, float dt) {
  const float x = std::trunc((window_s + window_s) / dt);
  return fft::good_length(saturating_count(x));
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
  const std::uint64_t window = saturating_count(std::trunc((window_s + window_s) / dt));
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

SpectrumShape SpectrumShape::with_capacity(std::uint64_t capacity) {
  return SpectrumShape{std::vector<float>(capacity, 0.0f), std::vector<double>(capacity, 0.0),
                       std::vector<float>(capacity, 0.0f), 0.0f};
}

void SpectrumShape::refresh(const SpectrumPlan& plan, const SourceModel& source,
                            const stoc::RayPath& path) {
  const std::uint64_t n = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check_prefix(envelope.size(), n, "envelope");
  check_prefix(amplitude.size(), fold, "amplitude");

  const WindowShape window = WindowShape::of(source, path);
  // e^(−ct) as a running product: one multiplication per sample.
  double a = 1.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    envelope[i] = static_cast<float>(a) * (plan.envelope_power[i] * window.norm);
    a = a * window.h;
  }

  target_amplitude(plan, source, path, amplitude);
  dt = source.dt;
}

void target_amplitude(const SpectrumPlan& plan, const SourceModel& source,
                      const stoc::RayPath& path, std::span<double> amplitude) {
  const std::uint64_t fold = plan.fold_count;
  check_prefix(amplitude.size(), fold, "amplitude");
  // Omega-squared source, 1/R spreading, Q(f), and kappa or the fmax filter.
  const float beta_cm_s = path.shear_velocity_km_s * kKmToCm;
  const float cc = 0.8946f / ((kFourPi * path.density_g_cm3) * (beta_cm_s * beta_cm_s * beta_cm_s));
  const TargetConstants t{path.corner_frequency_hz * kTwoPi,
                          path.fmax_hz * kTwoPi,
                          path.distance_km * kKmToCm,
                          path.corner_frequency_hz * path.corner_frequency_hz,
                          path.moment_scale,
                          source.kappa_s,
                          path.qbar,
                          cc * path.subevent_moment};
  alignas(64) float exponential[kChunk];
  for (std::uint64_t k0 = 1; k0 < fold; k0 += kChunk) {
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, fold - k0));
    attenuation_exponents(plan.frequency_hz.data() + k0, plan.path_exponent.data() + k0, t,
                          exponential, m);
    vecmath::exp(std::span(exponential, m), std::span(exponential, m));
    target_amplitudes(plan.frequency_hz.data() + k0, exponential, t, amplitude.data() + k0, m);
  }
}

float window_energy_share(const SpectrumPlan& plan, const SourceModel& source,
                          const stoc::RayPath& path) {
  // plan.np2 is a good length, so it is at least length_for(window) exactly when it is at least
  // the count that length_for rounds up; comparing counts also spares good_length a count no
  // transform could have.
  const std::uint64_t whole_count =
      saturating_count(std::trunc((path.window_s + path.window_s) / source.dt));
  if (whole_count <= plan.np2) return 1.0f;
  // Σ w(t_i)² dt of the unit-energy window w(t)² = (2c)^(2b+1) t^(2b) e^(−2ct) / Γ(2b+1) over
  // the first np2 samples, against the same sum over the transform that holds the whole window,
  // or against its integral, 1, when that transform would be absurdly long. Double precision
  // and logarithms: the sums run over thousands of terms and c may be extreme.
  constexpr std::uint64_t kLongestSum = std::uint64_t{1} << 22;
  const double eps = source.window_eps;
  const double b = (std::log(static_cast<double>(source.window_eta)) * (-eps)) /
                   ((std::log(eps) - 1.0) * eps + 1.0);
  const double c = (b / eps) / static_cast<double>(path.window_s);
  const double dt = source.dt;
  const double log_norm = (2.0 * b + 1.0) * std::log(2.0 * c) - std::lgamma(2.0 * b + 1.0);
  const auto energy = [&](std::uint64_t from, std::uint64_t to) {
    double sum = 0.0;
    for (std::uint64_t i = std::max<std::uint64_t>(from, 1); i < to; ++i) {
      const double t = static_cast<double>(i) * dt;
      sum += std::exp(log_norm + 2.0 * b * std::log(t) - 2.0 * c * t);
    }
    return sum * dt;
  };
  const double kept = energy(0, plan.np2);
  const double total =
      whole_count <= kLongestSum ? kept + energy(plan.np2, fft::good_length(whole_count)) : 1.0;
  // A window with no computable energy (a degenerate input) keeps the plain normalisation.
  if (!(kept >= 0.0 && total > 0.0 && std::isfinite(total))) return 1.0f;
  return static_cast<float>(std::min(kept / total, 1.0));
}

void stochastic_spectrum(Draws& rng, const SpectrumPlan& plan, SpectrumShape& shape,
                         std::span<std::complex<float>> spectrum, float energy_share) {
  const std::uint64_t n = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check_prefix(shape.deviates.size(), n, "deviate");
  check_prefix(shape.envelope.size(), n, "envelope");
  check_prefix(shape.amplitude.size(), fold, "amplitude");

  // White noise, baseline-corrected as an acceleration record would be.
  const std::span<float> deviates = std::span<float>(shape.deviates).first(n);
  rng.fill_normal(deviates);
  fft::remove_quadratic_trend(shape.dt, deviates);

  check(spectrum.size() == n, [&] {
    return std::format("a spectrum row of {} bins does not match a {}-point plan", spectrum.size(),
                       n);
  });
  float* bins = reinterpret_cast<float*>(spectrum.data());
  window_noise(deviates.data(), shape.envelope.data(), bins, n);
  fft::forward(spectrum);

  // Unit mean square over the non-negative frequencies, in acceleration units (1/dt).
  float sum = 0.0f;
  for (std::uint64_t k = 0; k < fold; ++k) {
    const float re = spectrum[k].real();
    const float im = spectrum[k].imag();
    sum = sum + (re * re + im * im);
  }
  const float amp =
      share_of_energy(1.0f / (shape.dt * std::sqrt(sum / static_cast<float>(fold))), energy_share);
  shape_bins(bins, shape.amplitude.data(), static_cast<double>(amp), fold);
  mirror_conjugate(bins, n);
}

std::array<float, 3> transformed_noise(const SpectrumPlan& plan, const SourceModel& source,
                                       const stoc::RayPath& path, SpectrumShape& shape,
                                       const std::array<std::span<const float>, 3>& noise,
                                       const std::array<std::span<std::complex<float>>, 3>& spectra,
                                       float energy_share) {
  const std::uint64_t n = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check_prefix(shape.envelope.size(), n, "envelope");
  for (std::size_t c = 0; c < 3; ++c) {
    check(spectra[c].size() == n && noise[c].size() >= n, [&] {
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
  fft::TrendIntegral integral[3] = {fft::TrendIntegral{source.dt}, fft::TrendIntegral{source.dt},
                                    fft::TrendIntegral{source.dt}};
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
  const fft::TrendIntegral::Line lines[3] = {integral[0].line(n), integral[1].line(n),
                                             integral[2].line(n)};
  for (std::size_t c = 0; c < 3; ++c) {
    correct_and_window(noise[c].data(), envelope, lines[c], source.dt,
                       reinterpret_cast<float*>(spectra[c].data()), n);
    fft::forward(spectra[c]);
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
  const std::size_t n = spectrum.size();
  const std::size_t fold = n / 2 + 1;
  check(n >= 2 && n % 2 == 0 && amplitude.size() >= fold && site_gain.size() == fold &&
            radiation.size() == fold && time_series.size() == n,
        [&] {
          return std::format(
              "a {}-point spectrum needs {} amplitudes, site and radiation gains and {} samples; "
              "got {}, {}, {} and {}",
              n, fold, n, amplitude.size(), site_gain.size(), radiation.size(), time_series.size());
        });
  shape_amplify_radiate(reinterpret_cast<float*>(spectrum.data()), amplitude.data(),
                        static_cast<double>(amp), site_gain.data(), radiation.data(), n);
  fft::inverse(spectrum);
  scaled_tapered_series(spectrum, time_series);
}

void radiate_and_invert(std::span<std::complex<float>> spectrum, std::span<const float> radiation,
                        std::span<float> time_series) {
  const std::size_t nr = radiation.size();
  check(nr >= 2, [&] {
    return std::format("integer underflow: {} radiation gains leave no transform length", nr);
  });
  const std::size_t inner = nr - 2;
  check(spectrum.size() >= nr, [&] {
    return std::format("a spectrum of {} bins is shorter than its {} radiation gains",
                       spectrum.size(), nr);
  });
  const std::uint64_t np2 = checked_add(nr, inner, "the transform length of radiation gains");
  check(spectrum.size() >= np2, [&] {
    return std::format("a spectrum of {} bins is shorter than the {}-point transform of its gains",
                       spectrum.size(), np2);
  });
  apply_gains(reinterpret_cast<float*>(spectrum.data()), radiation.data(), nr, np2);

  fft::inverse(spectrum);

  const std::size_t n = spectrum.size();
  check(time_series.size() == n, [&] {
    return std::format("a time series of {} samples does not match a {}-point transform",
                       time_series.size(), n);
  });
  scaled_tapered_series(spectrum, time_series);
}

}  // namespace corvane
