#pragma once
// Stochastic spectra of the arrivals: per-length spectrum plans and their per-station cache,
// the target amplitude spectrum and time window of an arrival, random-phase spectra shaped to
// that target, and their return to tapered acceleration time series.
//
// Notation: N transform length (`np2`), F = N/2 + 1 non-negative bins (`fold_count`),
// ε and η the window's peak fraction and end fraction, b the window's power exponent,
// T_w the window duration, fc the corner frequency, M the subevent moment, s the moment scale.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "corvane/rng.hpp"

namespace corvane {

// Everything about a transform length that does not depend on the arrival.
struct SpectrumPlan {
  std::uint64_t np2;
  std::uint64_t fold_count;
  std::vector<float> frequency_hz;      // fold_count entries, k / (N dt)
  std::vector<float> log_frequency_hz;  // fold_count entries, −∞ at bin 0
  std::vector<float> path_exponent;     // fold_count entries, f^(1 − q_exponent)
  std::vector<float> envelope_power;    // np2 entries, (i dt)^b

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

// Station-level inputs of the target spectrum and window.
struct SourceModel {
  float dt;
  float window_eps;
  float window_eta;
  float kappa_s;
};

namespace stoc {

// Per-arrival inputs of the target spectrum (not the layer-by-layer ray builder).
struct RayPath {
  float distance_km;
  float window_s;
  float shear_velocity_km_s;
  float density_g_cm3;
  float corner_frequency_hz;
  float subevent_moment;
  float moment_scale;
  float fmax_hz;  // used only when kappa <= 0
  float qbar;     // path attenuation exp(−π f^(1−η_Q) q̄)
};

}  // namespace stoc

// Envelope and target amplitude of the current arrival plus scratch for its deviates; sized
// once for the longest plan and reused through prefixes.
struct SpectrumShape {
  std::vector<float> envelope;
  std::vector<double> amplitude;  // entry 0 stays 0: no arrival carries a 0 Hz component
  std::vector<float> deviates;
  float dt;

  static SpectrumShape with_capacity(std::uint64_t capacity);

  // Recomputes envelope[0, N) and amplitude[1, F) for `plan`; depends on its inputs alone.
  void refresh(const SpectrumPlan& plan, const SourceModel& source, const stoc::RayPath& path);
};

// One random-phase spectrum of N = plan.np2 bins whose mean square over bins 0 … F − 1 is
// the target amplitude squared over dt², times `energy_share` (below), Hermitian so its inverse
// is real. Draws exactly N normal deviates from `rng`.
void stochastic_spectrum(Draws& rng, const SpectrumPlan& plan, SpectrumShape& shape,
                         std::span<std::complex<float>> spectrum, float energy_share = 1.0f);

// The share of the window's expected energy that falls inside a transform of plan.np2 samples,
// relative to the transform of SpectrumPlan::length_for(path.window_s, source.dt) samples that
// holds the whole window: exactly 1 when plan.np2 is at least that long. An arrival near the
// record end gets a shorter transform; its noise, normalised to the target's energy, is scaled
// by the square root of this share so that the part it keeps carries only that part's energy.
float window_energy_share(const SpectrumPlan& plan, const SourceModel& source,
                          const stoc::RayPath& path);

// The target amplitude alone, as `refresh` computes it, into amplitude[1, F).
void target_amplitude(const SpectrumPlan& plan, const SourceModel& source,
                      const stoc::RayPath& path, std::span<double> amplitude);

// The station run's pipeline for the three components of one arrival, in two halves around
// the radiation and site gains; together bit for bit stochastic_spectrum (with the
// SpectrumShape::refresh of `path` and the amplitudes below), apply_site_amplification and
// radiate_and_invert for each component, fused into fewer passes over the data.
//
// First half: the envelope of `path`'s window into shape.envelope (shape.dt = source.dt); each
// row of `noise` (N deviates, drawn already) baseline-corrected and windowed into `spectra`
// (N bins each) and transformed forward. Returns each row's normalisation factor `amp`, scaled
// by the square root of `energy_share` when that is not 1 (window_energy_share).
std::array<float, 3> transformed_noise(const SpectrumPlan& plan, const SourceModel& source,
                                       const stoc::RayPath& path, SpectrumShape& shape,
                                       const std::array<std::span<const float>, 3>& noise,
                                       const std::array<std::span<std::complex<float>>, 3>& spectra,
                                       float energy_share = 1.0f);

// Second half, per row: the transformed noise shaped to `amplitude` with `amp`, times the
// site and radiation gains (F entries each), mirrored, returned to the time domain, scaled and
// tapered into `time_series` (N samples).
void shaped_series(std::span<std::complex<float>> spectrum, std::span<const double> amplitude,
                   float amp, std::span<const float> site_gain, std::span<const float> radiation,
                   std::span<float> time_series);

// Multiplies the Hermitian spectrum by real per-bin gains (F entries), returns it to the time
// domain scaled to acceleration, and tapers the last tenth of the series to zero. `spectrum`
// is overwritten with the unscaled inverse.
void radiate_and_invert(std::span<std::complex<float>> spectrum, std::span<const float> radiation,
                        std::span<float> time_series);

}  // namespace corvane
