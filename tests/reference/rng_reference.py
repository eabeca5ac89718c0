"""Reference streams for tests/cpp/test_rng.cpp.

A plain-Python statement of the random generators (PCG32 with its seed expansion, SplitMix64,
the 24-bit uniform and the 256-layer ziggurat normal sampler), written from the algorithm's
description and kept apart from the C++, so the tables in the tests do not come from the code
under test. Every formula is written in its arithmetic form (no bit-pattern tricks): Python
integers are masked to 64 bits, Python floats are IEEE doubles, math.exp/log/sqrt are the C
library's, and f32 rounding goes through struct.

Before printing, the script checks its generator steps against published known answers: the
first outputs of the PCG32 demonstration generator (state seeded with 42, sequence 54) and the
first outputs of SplitMix64 started from state 0.

Run:  tools/devenv python3 tests/reference/rng_reference.py
and paste the printed tables into test_rng.cpp.
"""

import math
import struct

MASK64 = (1 << 64) - 1
MASK32 = (1 << 32) - 1

PCG_MUL = 6364136223846793005
SEED_INC = 11634580027462260723
GAMMA = 0x9E3779B97F4A7C15
MIX1 = 0xBF58476D1CE4E5B9
MIX2 = 0x94D049BB133111EB


def f32_bits(x):
    """Bit pattern of the single-precision value nearest to the double x."""
    return struct.unpack("<I", struct.pack("<f", x))[0]


def f32_value(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def f64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def xsh_rr(s):
    """PCG32 XSH-RR output of the 64-bit state s."""
    xorshifted = ((s ^ (s >> 18)) >> 27) % (1 << 32)
    rot = s >> 59
    # Rotation right by rot bits of a 32-bit value, as a sum of the two shifted parts.
    return (xorshifted >> rot) + ((xorshifted << (32 - rot)) % (1 << 32)) if rot else xorshifted


def unit_interval(word32):
    return f32_bits((word32 >> 8) * 2.0**-24)


class Pcg32:
    def __init__(self, seed, state=None, inc=None):
        if state is not None:
            self.s, self.inc, self.outputs = state, inc, 0
            return
        t = seed % (1 << 64)
        w = []
        for _ in range(4):
            t = (t * PCG_MUL + SEED_INC) % (1 << 64)
            w.append(xsh_rr(t))
        s0 = w[0] + (w[1] << 32)
        inc = (w[2] + (w[3] << 32)) | 1
        self.inc = inc
        self.s = ((s0 + inc) * PCG_MUL + inc) % (1 << 64)
        self.outputs = 0

    def out32(self):
        r = xsh_rr(self.s)
        self.s = (self.s * PCG_MUL + self.inc) % (1 << 64)
        self.outputs += 1
        return r

    def word(self):
        lo = self.out32()
        hi = self.out32()
        return lo + (hi << 32)

    def uniform_bits(self):
        return unit_interval(self.out32())


class SplitMix:
    def __init__(self, seed32):
        # seed32 is a signed 32-bit value; modulo 2^64 it is its sign extension.
        assert -(1 << 31) <= seed32 < (1 << 31)
        self.state = (seed32 % (1 << 64)) ^ GAMMA

    def word(self):
        self.state = (self.state + GAMMA) % (1 << 64)
        z = self.state
        z = ((z ^ (z >> 30)) * MIX1) % (1 << 64)
        z = ((z ^ (z >> 27)) * MIX2) % (1 << 64)
        return z ^ (z >> 31)

    def uniform_bits(self):
        return unit_interval(self.word() >> 32)


def low32_signed(seed):
    v = seed % (1 << 32)
    return v - (1 << 32) if v >= (1 << 31) else v


def self_check():
    # PCG32 demonstration generator: srandom(initstate 42, initseq 54) is
    # state 0, inc (54 << 1) | 1, one step, state += 42, one step.
    inc = (54 << 1) | 1
    g = Pcg32(None, state=0, inc=inc)
    g.out32()
    g.s = (g.s + 42) % (1 << 64)
    g.out32()
    got = [g.out32() for _ in range(6)]
    assert got == [0xA15C02B7, 0x7B47F409, 0xBA1D3330, 0x83D2F293, 0xBFA4784B, 0xCBED606E], got
    # SplitMix64 from state 0 (our seed(0) starts at GAMMA, one step ahead of it).
    g = SplitMix(0)
    g.state = 0
    got = [g.word() for _ in range(3)]
    assert got == [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F], got


# ---- ziggurat tables ----
R = 3.654152885361009
V = 0.00492867323399
X = [0.0] * 257
F = [0.0] * 257
X[0] = V / math.exp(-R * R / 2.0)
X[1] = R
for i in range(1, 255):
    X[i + 1] = math.sqrt(-2.0 * math.log(math.exp(-X[i] * X[i] / 2.0) + V / X[i]))
X[256] = 0.0
for i in range(257):
    F[i] = math.exp(-X[i] * X[i] / 2.0)
F[0] = 0.000477467764586655
F[3] = 0.004037972593371872
F[94] = 0.2064054063986793

stats = {"direct": 0, "tail": 0, "wedge": 0, "retry": 0}


def open01(w):
    return (1.0 + (w >> 12) * 2.0**-52) - (1.0 - 2.0**-53)


def normal_bits(gen):
    while True:
        w = gen.word()
        i = w % 256
        u = (w >> 12) * 2.0**-51 - 1.0
        x = u * X[i]
        if abs(x) < X[i + 1]:
            stats["direct"] += 1
            return f32_bits(x)
        if i == 0:
            while True:
                a = open01(gen.word())
                b = open01(gen.word())
                xt = math.log(a) / R
                y = math.log(b)
                if not (xt * xt > -2.0 * y):
                    break
            stats["tail"] += 1
            return f32_bits(R - xt if u >= 0.0 else xt - R)
        U = (gen.word() >> 11) * 2.0**-53
        if F[i + 1] + (F[i] - F[i + 1]) * U < math.exp(-x * x / 2.0):
            stats["wedge"] += 1
            return f32_bits(x)
        stats["retry"] += 1


def table_checksum(values):
    """Sum over k of (bits of entry k) * (2k + 1), modulo 2^64."""
    acc = 0
    for k, v in enumerate(values):
        acc = (acc + f64_bits(v) * (2 * k + 1)) % (1 << 64)
    return acc


def stream_checksum(bits):
    """Sum over k of (f32 bits of draw k) * (2k + 1), modulo 2^64."""
    acc = 0
    for k, b in enumerate(bits):
        acc = (acc + b * (2 * k + 1)) % (1 << 64)
    return acc


def hexlist(values, width):
    return ", ".join(f"0x{v:0{width}x}" for v in values)


def main():
    self_check()

    print("// Ziggurat tables")
    print(f"// x checksum 0x{table_checksum(X):016x}, f checksum 0x{table_checksum(F):016x}")
    for i in (0, 1, 2, 3, 127, 254, 255, 256):
        print(f"//   x[{i}] = 0x{f64_bits(X[i]):016x}  ({X[i]!r})")
    for i in (0, 1, 2, 3, 4, 93, 94, 95, 255, 256):
        print(f"//   f[{i}] = 0x{f64_bits(F[i]):016x}  ({F[i]!r})")
    fresh = [math.exp(-X[i] * X[i] / 2.0) for i in (0, 3, 94)]
    print("// evaluated f[0], f[3], f[94]:", [f"0x{f64_bits(v):016x}" for v in fresh])

    pcg_seeds = [0, 1, 42, 42 + (1 << 32), 0xFFFFFFFFFFFFFFFF, 0x0123456789ABCDEF]
    print("\n// PCG32: seed -> state, increment; 6 outputs; 6 uniforms; 6 normals")
    for seed in pcg_seeds:
        g = Pcg32(seed)
        st, inc = g.s, g.inc
        outs = [g.out32() for _ in range(6)]
        g = Pcg32(seed)
        uni = [g.uniform_bits() for _ in range(6)]
        g = Pcg32(seed)
        nor = [normal_bits(g) for _ in range(6)]
        print(f"{{0x{seed:016x}ULL, 0x{st:016x}ULL, 0x{inc:016x}ULL,")
        print(f"  {{{hexlist(outs, 8)}}},")
        print(f"  {{{hexlist(uni, 8)}}},")
        print(f"  {{{hexlist(nor, 8)}}}}},")

    fix_seeds = [0, 1, -1, 42, -(1 << 31), (1 << 31) - 1]
    print("\n// SplitMix64: seed -> 4 words; 6 uniforms; 6 normals")
    for seed in fix_seeds:
        g = SplitMix(seed)
        words = [g.word() for _ in range(4)]
        g = SplitMix(seed)
        uni = [g.uniform_bits() for _ in range(6)]
        g = SplitMix(seed)
        nor = [normal_bits(g) for _ in range(6)]
        print(f"{{{seed}, {{{hexlist(words, 16)}}},")
        print(f"  {{{hexlist(uni, 8)}}},")
        print(f"  {{{hexlist(nor, 8)}}}}},")

    print("\n// PCG32 outputs consumed per normal: run-length code of the first 200 normals as")
    print("// {count, outputs} pairs, and the {outputs, normals} histogram of 4096 normals")
    for seed in (7, 0xDEADBEEFCAFEF00D):
        g = Pcg32(seed)
        used = []
        for _ in range(4096):
            before = g.outputs
            normal_bits(g)
            used.append(g.outputs - before)
        runs = []
        for n in used[:200]:
            if runs and runs[-1][1] == n:
                runs[-1][0] += 1
            else:
                runs.append([1, n])
        hist = {n: used.count(n) for n in sorted(set(used))}
        print(f"seed 0x{seed:x}: runs " + ", ".join(f"{{{c}, {n}}}" for c, n in runs))
        print("   histogram " + ", ".join(f"{{{n}, {c}}}" for n, c in hist.items()))

    print("\n// Long normal streams (4096): checksum of f32 bits, generator state after, paths")
    for seed in (7, 20240601, 0xDEADBEEFCAFEF00D):
        for kind in ("pcg", "fixture"):
            for k in stats:
                stats[k] = 0
            g = Pcg32(seed) if kind == "pcg" else SplitMix(low32_signed(seed))
            bits = [normal_bits(g) for _ in range(4096)]
            after = g.s if kind == "pcg" else g.state
            extra = f", outputs {g.outputs}" if kind == "pcg" else ""
            values = [f32_value(b) for b in bits]
            print(f"{kind} seed 0x{seed:x}: checksum 0x{stream_checksum(bits):016x}, state after"
                  f" 0x{after:016x}{extra}, {dict(stats)}, min {min(values)!r} max"
                  f" {max(values)!r}")

    print("\n// Long uniform streams (4096): checksum of f32 bits, state after")
    for seed in (7, 0xDEADBEEFCAFEF00D):
        g = Pcg32(seed)
        bits = [g.uniform_bits() for _ in range(4096)]
        print(f"pcg seed 0x{seed:x}: 0x{stream_checksum(bits):016x} state 0x{g.s:016x}")
        g = SplitMix(low32_signed(seed))
        bits = [g.uniform_bits() for _ in range(4096)]
        print(f"fixture seed 0x{seed:x}: 0x{stream_checksum(bits):016x} state 0x{g.state:016x}")

    # Sanity of the sampler itself: moments of a long PCG stream.
    g = Pcg32(99)
    values = [f32_value(normal_bits(g)) for _ in range(200000)]
    mean = sum(values) / len(values)
    var = sum((v - mean) ** 2 for v in values) / len(values)
    print(f"\n// 200000 PCG normals, seed 99: mean {mean:.5f}, variance {var:.5f}")


if __name__ == "__main__":
    main()
