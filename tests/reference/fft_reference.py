"""Reference values for the baseline correction tests in tests/cpp/test_fft.cpp.

Integrates the piecewise-linear acceleration from rest and adds the correcting line, written
out with NumPy float32 scalars so that every operation rounds to single precision in the order
written below (NumPy rounds each scalar float32 operation, no fused multiply-add):

    d <- ((p + p) + c) * third + (d + dt * v);   v <- (p + c) * half + v
    T = (n - 1) * dt
    c1 = ((-3 / T) * d + v) * (2 / T);   c2 = (((2 / T) * d - v) * (6 / T)) / T
    a[k] <- (a[k] + c1) + (k * c2) * dt   for k = 2 ... n - 1

Run:  tools/devenv python3 tests/reference/fft_reference.py
and paste the printed bit patterns into test_fft.cpp.
"""

import numpy as np

f32 = np.float32


def corrected(dt, samples):
    dt = f32(dt)
    a = [f32(x) for x in samples]
    half = f32(0.5) * dt
    third = (dt * half) / f32(3)
    v = f32(0)
    d = f32(0)
    for k in range(1, len(a)):
        p, c = a[k - 1], a[k]
        d, v = ((p + p) + c) * third + (d + dt * v), (p + c) * half + v
    t = f32(len(a) - 1) * dt
    c1 = ((f32(-3) / t) * d + v) * (f32(2) / t)
    c2 = (((f32(2) / t) * d - v) * (f32(6) / t)) / t
    for k in range(2, len(a)):
        a[k] = (a[k] + c1) + (f32(k) * c2) * dt
    return a, v, d, c1, c2


def bits(x):
    return int(np.array(x, dtype=np.float32).view(np.uint32))


CASES = [
    (1.0, [1, 1, 1, 1]),
    (0.5, [1, 1, 1, 1, 1]),
    (1.0, [0, 0, 1, 0, 0, 0]),
    (0.01, [0.3, -1.7, 2.25, 0.8, -0.45, 1.1, -2.6, 0.05, 0.9, -0.3, 1.4, -0.75]),
    (0.005, [-0.6, 0.1, 0.7, 1.9, -1.2, 0.35, -0.05, 2.2]),
]


def main():
    np.seterr(all="ignore")
    for dt, samples in CASES:
        out, v, d, c1, c2 = corrected(dt, samples)
        print(f"// dt {dt}, {samples}: final v {float(v)!r}, d {float(d)!r}, c1 {float(c1)!r},"
              f" c2 {float(c2)!r}")
        print("//   " + ", ".join(repr(float(x)) for x in out))
        print("{" + ", ".join(f"0x{bits(x):08x}" for x in out) + "},")


if __name__ == "__main__":
    main()
