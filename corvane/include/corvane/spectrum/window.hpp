#pragma once
// The time window of an arrival: a Saragoni-Hart envelope t^b e^(−ct), normalised to unit
// energy, that peaks at ε T_w and is down to η of its peak at T_w.
//
// Notation: ε and η the window's peak and end fractions, b its power exponent, c = b / (ε T_w)
// its decay rate, T_w the window duration.

#include <cmath>
#include <span>

#include "corvane/spectrum/plan.hpp"
#include "corvane/spectrum/target.hpp"

namespace corvane {

// The exponent b = −ε ln η / (1 + ε (ln ε − 1)) of the window with peak fraction ε and end
// fraction η, in the precision of T (the plans and envelopes use f32, the energy share f64).
template <class T>
T window_exponent(T eps, T eta) {
  return (std::log(eta) * (-eps)) / ((std::log(eps) - T(1)) * eps + T(1));
}

// The window's constants for one arrival.
struct WindowShape {
  float norm;  // the energy normalisation sqrt((2c)^(2b+1) / Γ(2b+1))
  double h;    // e^(−c dt): the running decay per sample

  static WindowShape of(const SourceModel& source, const ArrivalPath& path);
};

// The share of the window's expected energy that falls inside a transform of plan.np2 samples,
// relative to the transform of SpectrumPlan::length_for(path.window_s, source.dt) samples that
// holds the whole window: exactly 1 when plan.np2 is at least that long. An arrival near the
// record end gets a shorter transform; its noise, normalised to the target's energy, is scaled
// by the square root of this share so that the part it keeps carries only that part's energy.
// `envelope` is the window on the plan's np2 samples (as the arrival forms it), whose energy is
// the part held; only the samples beyond are evaluated here.
float window_energy_share(const SpectrumPlan& plan, const SourceModel& source,
                          const ArrivalPath& path, std::span<const float> envelope);

}  // namespace corvane
