#pragma once
// Fixed-width lane vectors for kernels whose sums and blocked recurrences are laid out in 16
// lanes: lane j of a block handles every 16th element, whatever the processor's vector width.
// The compiler maps the vector types onto 512-, 256- or 128-bit registers in each build of a
// vectorised kernel (vector_kernel.hpp); every operation is element-wise, so each build rounds
// exactly alike. Vectors are only ever locals or passed by reference (a vector passed by value
// would make the calling convention depend on the build).

#include <cstddef>

namespace corvane::lanes {

inline constexpr std::size_t kLanes = 16;

using F32x16 = float __attribute__((vector_size(4 * kLanes)));
using F32x8 = float __attribute__((vector_size(2 * kLanes)));
using F64x8 = double __attribute__((vector_size(4 * kLanes)));

// v = p[0 … 15], any alignment.
inline void load(F32x16& v, const float* p) { __builtin_memcpy(&v, p, sizeof v); }
// p[0 … 15] = v, any alignment.
inline void store(float* p, const F32x16& v) { __builtin_memcpy(p, &v, sizeof v); }

// low = v[0 … 7] and high = v[8 … 15], widened to double (exactly).
inline void widen(const F32x16& v, F64x8& low, F64x8& high) {
  low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), F64x8);
  high =
      __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15), F64x8);
}

// v = low and high (lanes 0 … 7 and 8 … 15), each rounded to f32.
inline void narrow(const F64x8& low, const F64x8& high, F32x16& v) {
  const F32x8 l = __builtin_convertvector(low, F32x8), h = __builtin_convertvector(high, F32x8);
  v = __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// low and high = lane[0 … 7] and lane[8 … 15]: the 16 lanes as two halves.
inline void fill(const double (&lane)[kLanes], F64x8& low, F64x8& high) {
  __builtin_memcpy(&low, lane, sizeof low);
  __builtin_memcpy(&high, lane + kLanes / 2, sizeof high);
}

// Σ lane[j], added in lane order.
inline double total(const double (&lane)[kLanes]) {
  double sum = 0.0;
  for (const double l : lane) sum = sum + l;
  return sum;
}

// The 16 lane totals held as two halves, in lane order.
inline void spill(const F64x8& low, const F64x8& high, double (&lane)[kLanes]) {
  __builtin_memcpy(lane, &low, sizeof low);
  __builtin_memcpy(lane + kLanes / 2, &high, sizeof high);
}

}  // namespace corvane::lanes
