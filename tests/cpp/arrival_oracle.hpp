#pragma once
// The arrival's spectra step by step, one component at a time: the plain form of the
// arithmetic that the library fuses for the three components of an arrival
// (transformed_noise and shaped_series). The tests compare the fused form against this one
// bit for bit; it is not part of the library.

#include <complex>
#include <span>
#include <vector>

#include "corvane/numerics/draws.hpp"
#include "corvane/spectrum/arrival_spectra.hpp"
#include "corvane/spectrum/plan.hpp"
#include "corvane/spectrum/target.hpp"
#include "corvane/synthesis/simulator.hpp"

namespace corvane::oracle {

// Recomputes shape.envelope[0, N) and shape.amplitude[1, F) for `plan`; depends on its inputs
// alone.
void refresh_shape(SpectrumShape& shape, const SpectrumPlan& plan, const SourceModel& source,
                   const ArrivalPath& path);

// One random-phase spectrum of N = plan.np2 bins whose mean square over bins 0 … F − 1 is
// the target amplitude squared over dt², times `energy_share` (below), Hermitian so its inverse
// is real. Draws exactly N normal deviates from `rng`.
void stochastic_spectrum(Draws& rng, const SpectrumPlan& plan, SpectrumShape& shape,
                         std::span<std::complex<float>> spectrum, float energy_share = 1.0f);

// Multiplies the Hermitian spectrum by real per-bin gains (F entries), returns it to the time
// domain scaled to acceleration, and tapers the last tenth of the series to zero. `spectrum`
// is overwritten with the unscaled inverse.
void radiate_and_invert(std::span<std::complex<float>> spectrum, std::span<const float> radiation,
                        std::span<float> time_series);

// Scales bins 0 … n/2 by `gain` (n/2 + 1 entries) and rewrites bins n/2 + 1 … n − 1 as the
// conjugates of bins n/2 − 1 … 1.
void apply_site_amplification(std::span<std::complex<float>> spectrum, std::span<const float> gain);

// The record of a station run (3 rows of ndata samples) with every arrival made by the steps
// above on complex transforms: the same arrivals, draws, gains and placement as
// Simulator::run, which forms its spectra on real-input and real-output transforms instead.
std::vector<float> complex_station_record(const Simulator& sim, const Station& station,
                                          std::uint64_t seed);

}  // namespace corvane::oracle
