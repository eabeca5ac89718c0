#pragma once
// Single-precision elementary functions over whole arrays, vectorised and deterministic.
//
// Every result depends on its own input alone: not on its neighbours, its position in the
// array, the array's length or address, nor on the vector width in use. The functions come
// from one vector-math library in its fused-multiply-add builds, whose 16-, 8- and 1-lane forms
// round alike (a processor without fused multiply-add runs the library's plain build, which
// may differ in the last bit). Its trigonometric fast path is taken only by blocks whose every
// argument lies inside the fast range; any other block is evaluated lane by lane, so a
// neighbour outside the range, or NaN, never changes a result. Tails shorter than a vector are
// evaluated in a padded block. Errors are at most 1 ULP (the library's u10 functions), or 3.5
// ULP for the functions named `_u35`, which take about half the time.
//
// `out` may be the same array as `x` (in place); otherwise the two must not overlap.

#include <cstddef>
#include <span>

namespace corvane::vecmath {

// One implementation of the functions below for one instruction-set level.
struct Kernels {
  const char* level;  // "avx512", "avx2", "scalar-fma" or "scalar"
  void (*exp)(const float* x, float* out, std::size_t n);
  void (*log)(const float* x, float* out, std::size_t n);
  void (*pow)(const float* x, float y, float* out, std::size_t n);
  void (*acos)(const float* x, float* out, std::size_t n);
  void (*sincos)(const float* x, float* sin_out, float* cos_out, std::size_t n);
  void (*acos_u35)(const float* x, float* out, std::size_t n);
  void (*sincos_u35)(const float* x, float* sin_out, float* cos_out, std::size_t n);
};

// The implementation in use: the widest level this processor supports, chosen once.
const Kernels& active();
// Every level this processor runs that rounds like the active one, widest first.
std::span<const Kernels* const> available();

// e^x, ln x, x^y and arccos x per element.
void exp(std::span<const float> x, std::span<float> out);
void log(std::span<const float> x, std::span<float> out);
void pow(std::span<const float> x, float y, std::span<float> out);
void acos(std::span<const float> x, std::span<float> out);
// sin x and cos x per element.
void sincos(std::span<const float> x, std::span<float> sin_out, std::span<float> cos_out);

// The same within 3.5 ULP.
void acos_u35(std::span<const float> x, std::span<float> out);
void sincos_u35(std::span<const float> x, std::span<float> sin_out, std::span<float> cos_out);

}  // namespace corvane::vecmath
