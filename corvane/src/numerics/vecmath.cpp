// Dispatch of the vector math to the widest instruction-set build the processor runs, and the
// one-lane builds.

#include "corvane/numerics/vecmath.hpp"

#include <sleef.h>

#include <array>
#include <format>

#include "corvane/numerics/check.hpp"

namespace corvane::vecmath {

// The vector builds (vecmath_avx512.cpp, vecmath_avx2.cpp), each compiled for its level.
#define CORVANE_VECMATH_BUILD(ns)                                                 \
  namespace ns {                                                                  \
  void exp(const float* x, float* out, std::size_t n);                            \
  void log(const float* x, float* out, std::size_t n);                            \
  void pow(const float* x, float y, float* out, std::size_t n);                   \
  void acos(const float* x, float* out, std::size_t n);                           \
  void sincos(const float* x, float* sin_out, float* cos_out, std::size_t n);     \
  void acos_u35(const float* x, float* out, std::size_t n);                       \
  void sincos_u35(const float* x, float* sin_out, float* cos_out, std::size_t n); \
  }
CORVANE_VECMATH_BUILD(avx512)
CORVANE_VECMATH_BUILD(avx2)
#undef CORVANE_VECMATH_BUILD

namespace {

// One lane at a time through the library's scalar builds: `Fma` selects the build with fused
// multiply-add, which rounds like the vector builds.
template <bool Fma>
struct Scalar {
  static void exp(const float* x, float* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      out[k] = Fma ? Sleef_expf1_u10purecfma(x[k]) : Sleef_expf1_u10purec(x[k]);
  }
  static void log(const float* x, float* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      out[k] = Fma ? Sleef_logf1_u10purecfma(x[k]) : Sleef_logf1_u10purec(x[k]);
  }
  static void pow(const float* x, float y, float* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      out[k] = Fma ? Sleef_powf1_u10purecfma(x[k], y) : Sleef_powf1_u10purec(x[k], y);
  }
  static void acos(const float* x, float* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      out[k] = Fma ? Sleef_acosf1_u10purecfma(x[k]) : Sleef_acosf1_u10purec(x[k]);
  }
  static void sincos(const float* x, float* sin_out, float* cos_out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const Sleef_float_2 r =
          Fma ? Sleef_sincosf1_u10purecfma(x[k]) : Sleef_sincosf1_u10purec(x[k]);
      sin_out[k] = r.x;
      cos_out[k] = r.y;
    }
  }
  static void acos_u35(const float* x, float* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      out[k] = Fma ? Sleef_acosf1_u35purecfma(x[k]) : Sleef_acosf1_u35purec(x[k]);
  }
  static void sincos_u35(const float* x, float* sin_out, float* cos_out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const Sleef_float_2 r =
          Fma ? Sleef_sincosf1_u35purecfma(x[k]) : Sleef_sincosf1_u35purec(x[k]);
      sin_out[k] = r.x;
      cos_out[k] = r.y;
    }
  }
};

template <class K>
constexpr Kernels kernels_of(const char* level) {
  return Kernels{level, K::exp, K::log, K::pow, K::acos, K::sincos, K::acos_u35, K::sincos_u35};
}
struct Avx512 {
  static constexpr auto exp = avx512::exp, log = avx512::log, acos = avx512::acos,
                        acos_u35 = avx512::acos_u35;
  static constexpr auto pow = avx512::pow;
  static constexpr auto sincos = avx512::sincos, sincos_u35 = avx512::sincos_u35;
};
struct Avx2 {
  static constexpr auto exp = avx2::exp, log = avx2::log, acos = avx2::acos,
                        acos_u35 = avx2::acos_u35;
  static constexpr auto pow = avx2::pow;
  static constexpr auto sincos = avx2::sincos, sincos_u35 = avx2::sincos_u35;
};
constexpr Kernels kAvx512 = kernels_of<Avx512>("avx512");
constexpr Kernels kAvx2 = kernels_of<Avx2>("avx2");
constexpr Kernels kScalarFma = kernels_of<Scalar<true>>("scalar-fma");
constexpr Kernels kScalar = kernels_of<Scalar<false>>("scalar");

struct Levels {
  std::array<const Kernels*, 3> list{};
  std::size_t count = 0;
};

Levels detect() {
  __builtin_cpu_init();
  Levels levels;
  const bool fma = __builtin_cpu_supports("fma");
  // The fused-multiply-add builds need it in the processor; without it only the plain
  // one-lane build runs.
  if (fma && __builtin_cpu_supports("avx512f")) levels.list[levels.count++] = &kAvx512;
  if (fma && __builtin_cpu_supports("avx2")) levels.list[levels.count++] = &kAvx2;
  levels.list[levels.count++] = fma ? &kScalarFma : &kScalar;
  return levels;
}

const Levels& levels() {
  static const Levels detected = detect();
  return detected;
}

void check_lengths(std::size_t in, std::size_t out) {
  check(in == out, [&] {
    return std::format("an element-wise function needs one output per input, got {} for {}", out,
                       in);
  });
}

}  // namespace

const Kernels& active() { return *levels().list[0]; }

std::span<const Kernels* const> available() {
  return std::span(levels().list).first(levels().count);
}

void exp(std::span<const float> x, std::span<float> out) {
  check_lengths(x.size(), out.size());
  active().exp(x.data(), out.data(), x.size());
}

void log(std::span<const float> x, std::span<float> out) {
  check_lengths(x.size(), out.size());
  active().log(x.data(), out.data(), x.size());
}

void pow(std::span<const float> x, float y, std::span<float> out) {
  check_lengths(x.size(), out.size());
  active().pow(x.data(), y, out.data(), x.size());
}

void acos(std::span<const float> x, std::span<float> out) {
  check_lengths(x.size(), out.size());
  active().acos(x.data(), out.data(), x.size());
}

void sincos(std::span<const float> x, std::span<float> sin_out, std::span<float> cos_out) {
  check_lengths(x.size(), sin_out.size());
  check_lengths(x.size(), cos_out.size());
  active().sincos(x.data(), sin_out.data(), cos_out.data(), x.size());
}

void acos_u35(std::span<const float> x, std::span<float> out) {
  check_lengths(x.size(), out.size());
  active().acos_u35(x.data(), out.data(), x.size());
}

void sincos_u35(std::span<const float> x, std::span<float> sin_out, std::span<float> cos_out) {
  check_lengths(x.size(), sin_out.size());
  check_lengths(x.size(), cos_out.size());
  active().sincos_u35(x.data(), sin_out.data(), cos_out.data(), x.size());
}

}  // namespace corvane::vecmath
