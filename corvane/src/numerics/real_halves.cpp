// Notation as in real_halves.hpp; C = Z_k + conj Z_m, D = Z_k − conj Z_m for m = n − k.

#include "numerics/real_halves.hpp"

#include "numerics/lanes.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane::real_halves {
namespace {

using lanes::F32x16;
using lanes::F32x8;

// A complex number as its two parts.
struct Pair {
  float re, im;
};

// Forward, for one k with its mirror m: X_k = (C − i W^k D) / 2 and X_m = conj((C + i W^k D) / 2)
// with W^k = cos − i sin.
inline void separate_pair(Pair zk, Pair zm, float c, float s, Pair& xk, Pair& xm) {
  const float c_re = zk.re + zm.re, c_im = zk.im - zm.im;
  const float d_re = zk.re - zm.re, d_im = zk.im + zm.im;
  // t = i W^k D = i ((c d_re + s d_im) + i (c d_im − s d_re))
  const float t_re = -(c * d_im - s * d_re), t_im = c * d_re + s * d_im;
  xk = {(c_re - t_re) * 0.5f, (c_im - t_im) * 0.5f};
  xm = {(c_re + t_re) * 0.5f, -((c_im + t_im) * 0.5f)};
}

// Inverse, for one k with its mirror m: A = X_k + conj X_m, B = X_k − conj X_m,
// u = i W^−k B with W^−k = cos + i sin; Z'_k = A + u and Z'_m = conj(A − u).
inline void join_pair(Pair xk, Pair xm, float c, float s, Pair& zk, Pair& zm) {
  const float a_re = xk.re + xm.re, a_im = xk.im - xm.im;
  const float b_re = xk.re - xm.re, b_im = xk.im + xm.im;
  const float u_re = -(c * b_im + s * b_re), u_im = c * b_re - s * b_im;
  zk = {a_re + u_re, a_im + u_im};
  zm = {a_re - u_re, -(a_im - u_im)};
}

// Eight complex values from p as their real and imaginary parts; `reversed` takes them in
// reverse order (the mirrors m = n − k of eight rising k).
inline void load8(const float* p, bool reversed, F32x8& re, F32x8& im) {
  F32x16 v;
  lanes::load(v, p);
  if (reversed)
    v = __builtin_shufflevector(v, v, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  re = __builtin_shufflevector(v, v, 0, 2, 4, 6, 8, 10, 12, 14);
  im = __builtin_shufflevector(v, v, 1, 3, 5, 7, 9, 11, 13, 15);
}

inline void store8(float* p, bool reversed, const F32x8& re, const F32x8& im) {
  F32x16 v = __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  if (reversed)
    v = __builtin_shufflevector(v, v, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  lanes::store(p, v);
}

// The pairs k = 1, 2, … below their mirrors: eight at a time while the two blocks stay apart,
// then one at a time, and the middle bin k = n/2 alone when n is even. `vector` and `scalar`
// are the same formula on eight lanes and on one.
template <class Vector, class Scalar>
inline void each_pair(float* x, const float* cos_turn, const float* sin_turn, std::size_t n,
                      Vector vector, Scalar scalar) {
  std::size_t k = 1;
  for (; 2 * k + 14 < n; k += 8) {  // k … k + 7 below n − k − 7 … n − k
    F32x8 kr, ki, mr, mi, c, s;
    load8(x + 2 * k, false, kr, ki);
    load8(x + 2 * (n - k - 7), true, mr, mi);
    __builtin_memcpy(&c, cos_turn + k, sizeof c);
    __builtin_memcpy(&s, sin_turn + k, sizeof s);
    vector(kr, ki, mr, mi, c, s);
    store8(x + 2 * k, false, kr, ki);
    store8(x + 2 * (n - k - 7), true, mr, mi);
  }
  for (; k <= n - k; ++k) {
    const std::size_t m = n - k;
    Pair xk{x[2 * k], x[2 * k + 1]}, xm{x[2 * m], x[2 * m + 1]};
    scalar(xk, xm, cos_turn[k], sin_turn[k]);
    if (k == m) {  // the middle bin: its own mirror, written once
      x[2 * k] = xk.re;
      x[2 * k + 1] = xk.im;
      continue;
    }
    x[2 * k] = xk.re;
    x[2 * k + 1] = xk.im;
    x[2 * m] = xm.re;
    x[2 * m + 1] = xm.im;
  }
}

}  // namespace

CORVANE_VECTOR_KERNEL
void separate(float* z, const float* cos_turn, const float* sin_turn, std::size_t n) {
  // k = 0 with its mirror Z_n = Z_0: X_0 = Re Z_0 + Im Z_0, X_n = Re Z_0 − Im Z_0.
  const float re = z[0], im = z[1];
  z[0] = re + im;
  z[1] = 0.0f;
  z[2 * n] = re - im;
  z[2 * n + 1] = 0.0f;
  if (n < 2) return;
  each_pair(
      z, cos_turn, sin_turn, n,
      [](F32x8& kr, F32x8& ki, F32x8& mr, F32x8& mi, const F32x8& c, const F32x8& s) {
        const F32x8 c_re = kr + mr, c_im = ki - mi, d_re = kr - mr, d_im = ki + mi;
        const F32x8 t_re = -(c * d_im - s * d_re), t_im = c * d_re + s * d_im;
        kr = (c_re - t_re) * 0.5f;
        ki = (c_im - t_im) * 0.5f;
        mr = (c_re + t_re) * 0.5f;
        mi = -((c_im + t_im) * 0.5f);
      },
      [](Pair& xk, Pair& xm, float c, float s) { separate_pair(xk, xm, c, s, xk, xm); });
}

CORVANE_VECTOR_KERNEL
void join(float* x, const float* cos_turn, const float* sin_turn, std::size_t n) {
  // k = 0 with its mirror X_n, real parts only: Z'_0 = (X_0 + X_n) + i (X_0 − X_n).
  const float first = x[0], last = x[2 * n];
  x[0] = first + last;
  x[1] = first - last;
  if (n < 2) return;
  each_pair(
      x, cos_turn, sin_turn, n,
      [](F32x8& kr, F32x8& ki, F32x8& mr, F32x8& mi, const F32x8& c, const F32x8& s) {
        const F32x8 a_re = kr + mr, a_im = ki - mi, b_re = kr - mr, b_im = ki + mi;
        const F32x8 u_re = -(c * b_im + s * b_re), u_im = c * b_re - s * b_im;
        kr = a_re + u_re;
        ki = a_im + u_im;
        mr = a_re - u_re;
        mi = -(a_im - u_im);
      },
      [](Pair& xk, Pair& xm, float c, float s) { join_pair(xk, xm, c, s, xk, xm); });
}

}  // namespace corvane::real_halves
