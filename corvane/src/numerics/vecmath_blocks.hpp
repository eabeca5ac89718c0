#pragma once
// Block loops shared by the instruction-set builds of the vector math (vecmath_*.cpp). Each
// build includes this header inside its own anonymous namespace after defining W, the lanes of
// one block: nothing here may be shared between builds, because every build is compiled for a
// different processor level. It therefore uses no standard-library code either.
//
// A block function `f(const float* in, float* out)` evaluates W elements. Whole blocks run in
// place in the caller's arrays; the tail runs in a block padded with `pad`, a harmless argument
// of the function, so it rounds exactly as any other block does.

template <class F>
void each_block(const float* x, float* out, std::size_t n, float pad, F f) {
  std::size_t i = 0;
  for (; i + W <= n; i += W) f(x + i, out + i);
  if (i == n) return;
  alignas(64) float in[W];
  alignas(64) float res[W];
  for (std::size_t k = 0; k < W; ++k) in[k] = i + k < n ? x[i + k] : pad;
  f(in, res);
  for (std::size_t k = 0; i + k < n; ++k) out[i + k] = res[k];
}

// The same for a function with two results per element.
template <class F>
void each_block2(const float* x, float* out_a, float* out_b, std::size_t n, float pad, F f) {
  std::size_t i = 0;
  for (; i + W <= n; i += W) f(x + i, out_a + i, out_b + i);
  if (i == n) return;
  alignas(64) float in[W];
  alignas(64) float res_a[W];
  alignas(64) float res_b[W];
  for (std::size_t k = 0; k < W; ++k) in[k] = i + k < n ? x[i + k] : pad;
  f(in, res_a, res_b);
  for (std::size_t k = 0; i + k < n; ++k) {
    out_a[i + k] = res_a[k];
    out_b[i + k] = res_b[k];
  }
}

// The trigonometric functions reduce arguments below this magnitude by a short path and
// larger ones by a longer path that rounds differently; a vector takes the short path only
// when all its lanes qualify. Blocks with any argument at or beyond this bound (or NaN) are
// therefore evaluated one lane at a time, where each lane decides for itself.
constexpr float kTrigFastBound = 125.0f;
