#pragma once
// Quarter-wavelength site amplification of an arrival: tabulated at the site-table frequencies,
// interpolated in ln f onto the spectrum bins (the arrival's spectra apply the gains).

#include <complex>
#include <cstdint>
#include <span>

#include "corvane/model/layer.hpp"
#include "corvane/path/ray_state.hpp"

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

}  // namespace corvane
