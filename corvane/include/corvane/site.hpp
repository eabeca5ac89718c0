#pragma once
// Quarter-wavelength site amplification of an arrival: tabulated at the site-table frequencies,
// interpolated in ln f onto the spectrum bins and applied to the non-negative half, the negative
// half rebuilt as its conjugate mirror so the inverse transform stays real.

#include <complex>
#include <cstdint>
#include <span>

#include "corvane/state.hpp"

namespace corvane {

// ln of the amplification at each table frequency for a source in layer `source_layer`; the
// column starts at the top of layer 1 (layer 0 is air).
void site_amplification_factors(std::span<const Layer> vmod, std::uint64_t source_layer,
                                std::span<const float> table_log_frequency,
                                std::span<float> factors);

// Amplification per bin from 0 Hz to Nyquist, linear in (ln f, ln amplification) between table
// entries and flat beyond both ends.
void site_gain_curve(std::span<const float> log_frequency_hz,
                     std::span<const float> table_log_frequency, std::span<const float> factors,
                     std::span<float> gain);

// Scales bins 0 … n/2 by `gain` (n/2 + 1 entries) and rewrites bins n/2 + 1 … n − 1 as the
// conjugates of bins n/2 − 1 … 1.
void apply_site_amplification(std::span<std::complex<float>> spectrum, std::span<const float> gain);

}  // namespace corvane
