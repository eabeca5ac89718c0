// The 16-lane build of the vector math (vecmath.hpp). Compiled for AVX-512F alone (see
// CMakeLists.txt) and called only on processors that have it; nothing here is inline code
// that another file could share.

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

namespace corvane::vecmath::avx512 {
namespace {

constexpr std::size_t W = 16;
#include "vecmath_blocks.hpp"

bool fast_trig(__m512 x) {
  const __m512 magnitude = _mm512_abs_ps(x);
  return _mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(kTrigFastBound), _CMP_LT_OQ) == 0xFFFF;
}

template <__m512 (*F)(__m512)>
void unary(const float* x, float* out, std::size_t n, float pad) {
  each_block(x, out, n, pad,
             [](const float* in, float* res) { _mm512_storeu_ps(res, F(_mm512_loadu_ps(in))); });
}

// `Scalar` is the one-lane function that rounds like `Vector` on its fast path.
template <Sleef___m512_2 (*Vector)(__m512), Sleef_float_2 (*Scalar)(float)>
void sincos_with(const float* x, float* sin_out, float* cos_out, std::size_t n) {
  each_block2(x, sin_out, cos_out, n, 0.0f, [](const float* in, float* s, float* c) {
    const __m512 v = _mm512_loadu_ps(in);
    if (fast_trig(v)) {
      const Sleef___m512_2 r = Vector(v);
      _mm512_storeu_ps(s, r.x);
      _mm512_storeu_ps(c, r.y);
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

void exp(const float* x, float* out, std::size_t n) {
  unary<Sleef_expf16_u10avx512f>(x, out, n, 0.0f);
}
void log(const float* x, float* out, std::size_t n) {
  unary<Sleef_logf16_u10avx512f>(x, out, n, 1.0f);
}
void acos(const float* x, float* out, std::size_t n) {
  unary<Sleef_acosf16_u10avx512f>(x, out, n, 0.0f);
}
void acos_u35(const float* x, float* out, std::size_t n) {
  unary<Sleef_acosf16_u35avx512f>(x, out, n, 0.0f);
}

void pow(const float* x, float y, float* out, std::size_t n) {
  const __m512 exponent = _mm512_set1_ps(y);
  each_block(x, out, n, 1.0f, [exponent](const float* in, float* res) {
    _mm512_storeu_ps(res, Sleef_powf16_u10avx512f(_mm512_loadu_ps(in), exponent));
  });
}

void sincos(const float* x, float* sin_out, float* cos_out, std::size_t n) {
  sincos_with<Sleef_sincosf16_u10avx512f, Sleef_sincosf1_u10purecfma>(x, sin_out, cos_out, n);
}
void sincos_u35(const float* x, float* sin_out, float* cos_out, std::size_t n) {
  sincos_with<Sleef_sincosf16_u35avx512f, Sleef_sincosf1_u35purecfma>(x, sin_out, cos_out, n);
}

}  // namespace corvane::vecmath::avx512
