#pragma once
// Frequency-dependent double-couple radiation gains of one arrival, per record component.
//
// Each gain curve joins a point-source pattern for the exact angles (the theoretical gain) to
// a conical gain, a statistic of the same pattern over randomly perturbed angles that stands
// for the loss of radiation coherence at high frequency.
//
// Notation: λ rake, δ dip, i take-off (from the downward vertical), φ azimuth − strike.
// All arithmetic is single precision; only the sines and cosines of an arrival's exact angles,
// from which the conical samples start, are rounded from double.

#include <array>
#include <cstdint>
#include <span>

#include "corvane/numerics/draws.hpp"

namespace corvane {

struct RadiationAngles {
  float strike_rad;
  float dip_rad;
  float rake_rad;
  float azimuth_rad;  // source-to-station azimuth, clockwise from north
  float takeoff_rad;  // from the downward vertical: π/2 horizontal, π straight up
};

// Sines and cosines of the pattern angles; `az` is φ = azimuth − strike.
struct AngleTerms {
  float sin_rake;
  float cos_rake;
  float sin_dip;
  float cos_dip;
  float sin_takeoff;
  float cos_takeoff;
  float sin_az;
  float cos_az;

  static AngleTerms of(const RadiationAngles& angles);
};

struct ShearRadiation {
  float sh;
  float sv;
};

float sh_from(const AngleTerms& t);
float sv_from(const AngleTerms& t);
ShearRadiation radiation_pattern(const RadiationAngles& angles);
float sv_radiation(const RadiationAngles& angles);

// Gain per bin of a horizontal component pointing at `component_rad` (−π/2 east, 0 north).
// Draws exactly 5 × sample_count uniforms from `rng`.
void horizontal_radiation_spectrum(DrawSource& rng, const RadiationAngles& angles,
                                   std::span<const float> frequency_hz, float component_rad,
                                   std::uint64_t sample_count, std::span<float> radiation);

// Gain per bin of the vertical component; the conical statistic uses the station's two shared
// uniform arrays and draws nothing.
void vertical_radiation_spectrum(const RadiationAngles& angles, std::span<const float> frequency_hz,
                                 std::span<const float> uniform_a, std::span<const float> uniform_b,
                                 std::uint64_t sample_count, std::span<float> radiation);

// The gains of the three components of one arrival, bit for bit what
// horizontal_radiation_spectrum for E090 (component −π/2) and then N000 (component 0), drawing
// 2 × 5 × sample_count uniforms from `rng` in that order, and vertical_radiation_spectrum give,
// into radiation[0], [1] and [2]; their independent conical sums run side by side.
void arrival_radiation_spectra(DrawSource& rng, const RadiationAngles& angles,
                               std::span<const float> frequency_hz,
                               std::span<const float> uniform_a, std::span<const float> uniform_b,
                               std::uint64_t sample_count,
                               const std::array<std::span<float>, 3>& radiation);

}  // namespace corvane

namespace corvane {

// The far-field P pattern of a double couple (Aki & Richards 2002, §4.5, in the angles of the
// SH and SV patterns above):
//   F^P = cos λ sin δ sin² i sin 2φ − cos λ cos δ sin 2i cos φ
//         + sin λ sin 2δ (cos² i − sin² i sin² φ) + sin λ cos 2δ sin 2i sin φ.
// Evaluated in double precision and rounded.
float p_radiation(const RadiationAngles& angles);

// The conical P gain of an arrival: the root mean square of F^P with the take-off drawn with
// its cosine uniform within 40° of the exact one (kept within [0, π]) and the azimuth uniform
// over the circle, from the station's two uniform arrays (the draws of the vertical S gain);
// signed with the exact pattern's polarity (+1 for 0 and NaN). Over the whole focal sphere
// this mean square is 4/15, the average P coefficient sqrt(4/15) = 0.516 of Boore and
// Boatwright (1984).
float p_radiation_gain(const RadiationAngles& angles, std::span<const float> uniform_a,
                       std::span<const float> uniform_b, std::uint64_t sample_count);

}  // namespace corvane
