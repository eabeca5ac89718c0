// The 8-lane build of the vector math (vecmath.hpp). Compiled for AVX2 with fused
// multiply-add (see CMakeLists.txt) and called only on processors that have both; nothing here
// is inline code that another file could share.

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

namespace corvane::vecmath::avx2 {
namespace {

constexpr std::size_t W = 8;
#include "vecmath_blocks.hpp"

bool fast_trig(__m256 x) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  const __m256 inside = _mm256_cmp_ps(magnitude, _mm256_set1_ps(kTrigFastBound), _CMP_LT_OQ);
  return _mm256_movemask_ps(inside) == 0xFF;
}

template <__m256 (*F)(__m256)>
void unary(const float* x, float* out, std::size_t n, float pad) {
  each_block(x, out, n, pad,
             [](const float* in, float* res) { _mm256_storeu_ps(res, F(_mm256_loadu_ps(in))); });
}

// `Scalar` is the one-lane function that rounds like `Vector` on its fast path.
template <Sleef___m256_2 (*Vector)(__m256), Sleef_float_2 (*Scalar)(float)>
void sincos_with(const float* x, float* sin_out, float* cos_out, std::size_t n) {
  each_block2(x, sin_out, cos_out, n, 0.0f, [](const float* in, float* s, float* c) {
    const __m256 v = _mm256_loadu_ps(in);
    if (fast_trig(v)) {
      const Sleef___m256_2 r = Vector(v);
      _mm256_storeu_ps(s, r.x);
      _mm256_storeu_ps(c, r.y);
      return;
    }
    for (std::size_t k = 0; k < W; ++k) {
      const Sleef_float_2 r = Scalar(in[k]);
      s[k] = r.x;
      c[k] = r.y;
    }
  });
}

}  // namespace

void exp(const float* x, float* out, std::size_t n) { unary<Sleef_expf8_u10avx2>(x, out, n, 0.0f); }
void log(const float* x, float* out, std::size_t n) { unary<Sleef_logf8_u10avx2>(x, out, n, 1.0f); }
void acos(const float* x, float* out, std::size_t n) {
  unary<Sleef_acosf8_u10avx2>(x, out, n, 0.0f);
}
void acos_u35(const float* x, float* out, std::size_t n) {
  unary<Sleef_acosf8_u35avx2>(x, out, n, 0.0f);
}

void pow(const float* x, float y, float* out, std::size_t n) {
  const __m256 exponent = _mm256_set1_ps(y);
  each_block(x, out, n, 1.0f, [exponent](const float* in, float* res) {
    _mm256_storeu_ps(res, Sleef_powf8_u10avx2(_mm256_loadu_ps(in), exponent));
  });
}

void sincos(const float* x, float* sin_out, float* cos_out, std::size_t n) {
  sincos_with<Sleef_sincosf8_u10avx2, Sleef_sincosf1_u10purecfma>(x, sin_out, cos_out, n);
}
void sincos_u35(const float* x, float* sin_out, float* cos_out, std::size_t n) {
  sincos_with<Sleef_sincosf8_u35avx2, Sleef_sincosf1_u35purecfma>(x, sin_out, cos_out, n);
}

}  // namespace corvane::vecmath::avx2
