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

}  // namespace

std::uint64_t SpectrumPlan::length_for(float window_s, float dt) {
  const float x = std::trunc((window_s + window_s) / dt);
  return fft::good_length(saturating_count(x));
}

std::uint64_t SpectrumPlan::length_for_arrival(float window_s, float dt, std::int32_t start_sample,
                                               std::uint64_t ndata) {
  const std::uint64_t a = length_for(window_s, dt);
  const std::int64_t first = std::max<std::int32_t>(start_sample, 1);
  check(ndata <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
        [&] { return std::string("arithmetic overflow in the record length of an arrival"); });
  std::int64_t remaining = checked_signed(static_cast<std::int64_t>(ndata), first, true,
                                          "the record samples left after an arrival");
  remaining = checked_signed(remaining, 1, false, "the record samples left after an arrival");
  remaining = std::max<std::int64_t>(remaining, 1);
  const std::uint64_t b = fft::good_length(
      checked_mul(2, static_cast<std::uint64_t>(remaining), "twice the record samples left"));
  return std::min(a, b);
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
  for (std::uint64_t k = 0; k < plan.fold_count; ++k) {
    plan.frequency_hz[k] = static_cast<float>(k) * df;
  }
  for (std::uint64_t k = 0; k < plan.fold_count; ++k) {
    plan.log_frequency_hz[k] = std::log(plan.frequency_hz[k]);
  }
  const float e = 1.0f - q_exponent;
  for (std::uint64_t k = 0; k < plan.fold_count; ++k) {
    plan.path_exponent[k] = std::pow(plan.frequency_hz[k], e);
  }
  const float b = window_exponent(window_eps, window_eta);
  for (std::uint64_t i = 0; i < np2; ++i) {
    plan.envelope_power[i] = std::pow(static_cast<float>(i) * dt, b);
  }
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

  // Saragoni–Hart window sqrt((2c)^(2b+1) / Γ(2b+1)) t^b e^(−ct): unit energy over t >= 0.
  const float eps = source.window_eps;
  const float b = ((-eps) * std::log(source.window_eta)) / ((std::log(eps) - 1.0f) * eps + 1.0f);
  const float decay = (b / eps) / path.window_s;
  const float g = (b + b) + 1.0f;
  const float p = std::pow(decay + decay, g);
  const float norm =
      static_cast<float>(std::sqrt(static_cast<double>(p) / std::tgamma(static_cast<double>(g))));
  // e^(−ct) as a running product: one multiplication per sample.
  const double h = std::exp(-static_cast<double>(source.dt) * static_cast<double>(decay));
  double a = 1.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    envelope[i] = static_cast<float>(a) * (plan.envelope_power[i] * norm);
    a = a * h;
  }

  // Omega-squared source, 1/R spreading, Q(f), and kappa or the fmax filter.
  const float beta_cm_s = path.shear_velocity_km_s * kKmToCm;
  const float cc = 0.8946f / ((kFourPi * path.density_g_cm3) * (beta_cm_s * beta_cm_s * beta_cm_s));
  const float omgc = path.corner_frequency_hz * kTwoPi;
  const float omgm = path.fmax_hz * kTwoPi;
  const float distance_cm = path.distance_km * kKmToCm;
  const float fc2 = path.corner_frequency_hz * path.corner_frequency_hz;
  const float s = path.moment_scale;
  const float kappa = source.kappa_s;
  for (std::uint64_t k = 1; k < fold; ++k) {
    const float fr = plan.frequency_hz[k];
    const float w = fr * kTwoPi;
    const float att = plan.path_exponent[k] * path.qbar;
    double cut;
    if (kappa <= 0.0f) {
      cut = static_cast<double>(std::exp(att * (-kPi)) / distance_cm) *
            static_cast<double>(1.0f / (w / omgm + 1.0f));
    } else {  // also a NaN kappa
      cut = static_cast<double>(std::exp((att + kappa * fr) * (-kPi)) / distance_cm);
    }
    const double src = static_cast<double>(((w * w) / ((w / omgc) * (w / omgc) + 1.0f)) *
                                           (cc * path.subevent_moment));
    // Tends to s at low frequency and to 1 at high frequency.
    const float ratio = ((fr * fr + fc2) * s) / ((fr * fr) * s + fc2);
    amplitude[k] = static_cast<double>(ratio) * (src * cut);
  }
  dt = source.dt;
}

void stochastic_spectrum(Draws& rng, const SpectrumPlan& plan, SpectrumShape& shape,
                         std::span<std::complex<float>> spectrum) {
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
  for (std::uint64_t k = 0; k < n; ++k) {
    spectrum[k] = {deviates[k] * shape.envelope[k], 0.0f};
  }
  fft::forward(spectrum);

  // Unit mean square over the non-negative frequencies, in acceleration units (1/dt).
  float sum = 0.0f;
  for (std::uint64_t k = 0; k < fold; ++k) {
    const float re = spectrum[k].real();
    const float im = spectrum[k].imag();
    sum = sum + (re * re + im * im);
  }
  const float amp = 1.0f / (shape.dt * std::sqrt(sum / static_cast<float>(fold)));
  const double amp_wide = static_cast<double>(amp);

  for (std::uint64_t k = 0; k < fold; ++k) {
    const double target = shape.amplitude[k];
    spectrum[k] = {
        static_cast<float>((static_cast<double>(spectrum[k].real()) * target) * amp_wide),
        static_cast<float>((static_cast<double>(spectrum[k].imag()) * target) * amp_wide)};
  }
  const std::uint64_t half = n / 2;
  for (std::uint64_t k = 1; k < half; ++k) {
    spectrum[n - k] = {spectrum[k].real(), -spectrum[k].imag()};
  }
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
  for (std::size_t k = 0; k < nr; ++k) {
    spectrum[k] = {spectrum[k].real() * radiation[k], spectrum[k].imag() * radiation[k]};
  }
  const std::uint64_t np2 = checked_add(nr, inner, "the transform length of radiation gains");
  check(spectrum.size() >= np2, [&] {
    return std::format("a spectrum of {} bins is shorter than the {}-point transform of its gains",
                       spectrum.size(), np2);
  });
  for (std::size_t k = 1; k <= inner; ++k) {
    std::complex<float>& bin = spectrum[np2 - k];
    bin = {bin.real() * radiation[k], bin.imag() * radiation[k]};
  }

  fft::inverse(spectrum);

  const std::size_t n = spectrum.size();
  check(time_series.size() == n, [&] {
    return std::format("a time series of {} samples does not match a {}-point transform",
                       time_series.size(), n);
  });
  const float scale = 1.0f / (static_cast<float>(n) * kInverseScale);
  for (std::size_t k = 0; k < n; ++k) {
    time_series[k] = spectrum[k].real() * scale;
  }

  // Half-cosine taper over the last tenth, ending at exactly 0.
  const std::size_t count = n / 10;
  if (count >= 1) {
    const float step = kPi / static_cast<float>(count);
    for (std::size_t j = 0; j < count; ++j) {
      const float taper = (std::cos(static_cast<float>(j + 1) * step) + 1.0f) * 0.5f;
      float& x = time_series[n - count + j];
      x = x * taper;
    }
  }
}

}  // namespace corvane
