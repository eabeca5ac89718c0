#pragma once
// Sine and cosine of small angles, |x| ≤ π/4, by short polynomials without range reduction, and
// the turn of a known angle by such a small one (angle addition). Meant for vectorised loops
// that perturb angles whose sines and cosines are known: plain + − × only and everything
// inline, so such a loop rounds alike at every vector width (the build forbids contraction into
// fused multiply-adds).

namespace corvane::small_angle {

// Minimax coefficients on [−π/4, π/4] for single precision, from the Cephes Math Library
// (S. L. Moshier, sinf.c and cosf.c): sin x ≈ x + x³ (s3 + x² (s5 + x² s7)) and
// cos x ≈ 1 − x²/2 + x⁴ (c4 + x² (c6 + x² c8)).
inline constexpr float kSin3 = -1.6666654611e-1f;
inline constexpr float kSin5 = 8.3321608736e-3f;
inline constexpr float kSin7 = -1.9515295891e-4f;
inline constexpr float kCos4 = 4.166664568298827e-2f;
inline constexpr float kCos6 = -1.388731625493765e-3f;
inline constexpr float kCos8 = 2.443315711809948e-5f;

inline constexpr float kQuarterTurnRad = 1.5707964f;  // π/2 rounded to f32

// The sine of x and cos x − 1, the latter kept apart so that a turn adds it to a cosine without
// first rounding 1 + (cos x − 1).
struct Small {
  float sin;
  float cos_minus_one;
};

// Sine and cosine of a (usually larger) angle.
struct Turn {
  float sin;
  float cos;
};

// |x| ≤ π/4 (radians); beyond that the error grows quickly.
inline Small small(float x_rad) {
  const float z = x_rad * x_rad;
  const float sin = ((kSin7 * z + kSin5) * z + kSin3) * z * x_rad + x_rad;
  const float cos_minus_one = ((kCos8 * z + kCos6) * z + kCos4) * z * z - 0.5f * z;
  return {sin, cos_minus_one};
}

// The same angle turned the other way: sin(−x), cos(−x) − 1.
inline Small reversed(Small d) { return {-d.sin, d.cos_minus_one}; }

// sin(a + x) and cos(a + x) from those of a and of the small x. The corrections, small against
// the old values, are summed first and added last: one rounding on the large part.
inline Turn turned(Turn a, Small x) {
  return {a.sin + (a.cos * x.sin + a.sin * x.cos_minus_one),
          a.cos + (a.cos * x.cos_minus_one - a.sin * x.sin)};
}

// Adding and then subtracting 1.5 × 2²³ rounds an f32 of magnitude below 2²² to the nearest
// integer (round-to-nearest arithmetic, no reassociation).
inline constexpr float kRoundToIntegerShift = 12582912.0f;

inline float nearest_integer(float x) { return (x + kRoundToIntegerShift) - kRoundToIntegerShift; }

// sin and cos of 2π w for a fraction of a turn w, |w| < 2²⁰: the nearest whole number of quarter
// turns q is split off exactly (4w − q is exact), the rest, at most an eighth of a turn, goes to
// the small-angle polynomials, and the quarter turns swap and negate the result.
inline Turn turn_of_fraction(float w) {
  const float quarters = w * 4.0f;
  const float q = nearest_integer(quarters);
  const float rest = quarters - q;
  const float quadrant = q - 4.0f * nearest_integer(q * 0.25f);  // −2, −1, 0, 1 or 2
  const Small r = small(rest * kQuarterTurnRad);
  const float s = r.sin;
  const float c = 1.0f + r.cos_minus_one;
  const float sin = quadrant == 0.0f ? s : quadrant == 1.0f ? c : quadrant == -1.0f ? -c : -s;
  const float cos = quadrant == 0.0f ? c : quadrant == 1.0f ? -s : quadrant == -1.0f ? s : -c;
  return {sin, cos};
}

}  // namespace corvane::small_angle
