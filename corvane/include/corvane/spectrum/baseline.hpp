#pragma once
// Baseline correction of a noise record: the quadratic trend that integration to velocity and
// displacement would show is removed, as from a recorded acceleration.

#include <cstdint>
#include <span>

namespace corvane {

// Adds to `acceleration` the straight line that brings the velocity and displacement integrated
// from rest back to zero at the last sample (from sample 2 on). Needs at least two samples.
void remove_quadratic_trend(float dt_s, std::span<float> acceleration);

// remove_quadratic_trend on each of several equally long records (an internal check), with the
// records' sequential integrations run side by side; each record gets exactly the result it
// would get alone.
void remove_quadratic_trends(float dt_s, std::span<const std::span<float>> records);

// The integration behind remove_quadratic_trend, one sample step at a time, for callers that
// run it alongside other work; `line` then gives the correction c1 + c2 t, and sample k >= 2
// becomes (a[k] + c1) + (k c2) dt.
struct TrendIntegral {
  float dt_s;
  float half = 0.5f * dt_s;
  float third = (dt_s * half) / 3.0f;
  float v = 0.0f;  // velocity, integrated from rest
  float d = 0.0f;  // displacement

  // Exact integrals of the piecewise-linear acceleration from the previous sample p to the
  // current one c; both updates use the values from before the step. The parts that do not
  // depend on the running state, rise and slope, may be computed ahead (step_with).
  float rise(float p, float c) const { return ((p + p) + c) * third; }
  float slope(float p, float c) const { return (p + c) * half; }
  void step_with(float rise_term, float slope_term) {
    const float d_next = rise_term + (d + dt_s * v);
    v = slope_term + v;
    d = d_next;
  }
  void step(float p, float c) { step_with(rise(p, c), slope(p, c)); }

  struct Line {
    float c1;
    float c2;
  };
  // After the steps over all n samples: the line whose addition brings the final velocity and
  // displacement to zero.
  Line line(std::uint64_t n) const {
    const float t = static_cast<float>(n - 1) * dt_s;
    return {((-3.0f / t) * d + v) * (2.0f / t), (((2.0f / t) * d - v) * (6.0f / t)) / t};
  }
};

// The line of remove_quadratic_trend's integration from two sums over the samples instead of
// the step-by-step chain: the final velocity and displacement of the piecewise-linear
// acceleration are linear in the samples,
//   v = (dt/2) (2A − a₀ − aₙ₋₁),
//   d = (dt²/6) (3A − 2aₙ₋₁ − a₀) + (dt²/2) ((2n − 3)A − 2B + aₙ₋₁ − (n − 1)a₀),
// with A = Σ a_k and B = Σ k a_k. The sums run in double in a fixed order (the same on every
// instruction set), so the line agrees with the f32 chain's to its rounding and does not
// depend on where it runs. Needs at least two samples.
TrendIntegral::Line trend_line(float dt_s, std::span<const float> acceleration);

}  // namespace corvane
