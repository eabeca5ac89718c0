// Transform lengths, in-place DFTs with per-thread plans, and the quadratic baseline correction.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/fft.hpp"
#include "corvane/spectrum/baseline.hpp"

namespace corvane::fft {
namespace {

using Complex = std::complex<float>;
using testing::HasSubstr;

constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

std::vector<std::uint32_t> bit_patterns(std::span<const Complex> data) {
  std::vector<std::uint32_t> out;
  for (const Complex& z : data) {
    out.push_back(std::bit_cast<std::uint32_t>(z.real()));
    out.push_back(std::bit_cast<std::uint32_t>(z.imag()));
  }
  return out;
}

std::vector<std::uint32_t> bit_patterns(std::span<const float> data) {
  std::vector<std::uint32_t> out;
  for (float x : data) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

std::vector<Complex> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal;
  std::vector<Complex> out(n);
  for (Complex& z : out) z = {normal(gen), normal(gen)};
  return out;
}

// ---- good_length ----

TEST(GoodLength, Table) {
  // The documented table of requests and lengths, ranges given by both ends; the last rows
  // worked by hand (2^62 + 1: the candidates are 2^63, 3 * 2^61, 5 * 2^60 and 7 * 2^60).
  const struct {
    std::uint64_t from, to, length;
  } rows[] = {
      {0, 2, 2},
      {3, 4, 4},
      {5, 6, 6},
      {7, 8, 8},
      {9, 10, 10},
      {11, 12, 12},
      {13, 14, 14},
      {15, 16, 16},
      {17, 20, 20},
      {21, 24, 24},
      {25, 28, 28},
      {29, 32, 32},
      {33, 33, 40},
      {100, 100, 112},
      {257, 320, 320},
      {321, 384, 384},
      {385, 448, 448},
      {449, 512, 512},
      {1000, 1000, 1024},
      {1025, 1025, 1280},
      {4097, 4097, 5120},
      {10000, 10000, 10240},
      {kTwoTo63 / 2, kTwoTo63 / 2, kTwoTo63 / 2},
      {kTwoTo63 / 2 + 1, kTwoTo63 / 2 + 1, 5 * (kTwoTo63 / 8)},
      {kTwoTo63 - 1, kTwoTo63, kTwoTo63},
  };
  for (const auto& row : rows) {
    for (std::uint64_t n = row.from; n <= row.to && n >= row.from; ++n) {
      EXPECT_EQ(good_length(n), row.length) << "at least " << n;
    }
  }
}

// Against a plain search: the first even number at or above the request whose odd part is 1,
// 3, 5 or 7.
TEST(GoodLength, IsTheFirstEvenLengthWithASmallOddPart) {
  auto good = [](std::uint64_t n) {
    if (n == 0 || n % 2 != 0) return false;
    while (n % 2 == 0) n /= 2;
    return n == 1 || n == 3 || n == 5 || n == 7;
  };
  std::uint64_t next = 2;
  for (std::uint64_t at_least = 0; at_least <= 20000; ++at_least) {
    if (next < at_least) {
      next = at_least;
      while (!good(next)) ++next;
    }
    ASSERT_EQ(good_length(at_least), next) << "at least " << at_least;
  }
}

TEST(GoodLength, OverflowIsAnInternalCheck) {
  for (std::uint64_t at_least : {kTwoTo63 + 1, kTwoTo63 + 2, ~std::uint64_t{0}}) {
    try {
      good_length(at_least);
      ADD_FAILURE() << "no check for " << at_least;
    } catch (const InternalError& e) {
      EXPECT_THAT(e.what(), HasSubstr("overflows the 64-bit size type"));
      EXPECT_THAT(e.what(), HasSubstr("not a real request"));
    }
  }
}

// ---- transform ----

TEST(Transform, OddLengthIsRefusedAndDataUntouched) {
  for (std::size_t n : {1u, 3u, 2049u}) {
    std::vector<Complex> data = noise(n, 5);
    const std::vector<std::uint32_t> before = bit_patterns(data);
    const std::size_t plans = plans_in_this_thread();
    for (bool direction : {true, false}) {
      try {
        transform(data, direction);
        ADD_FAILURE() << "no check for length " << n;
      } catch (const InternalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the transform requires an even length, got " + std::to_string(n));
      }
    }
    EXPECT_EQ(bit_patterns(data), before);
    EXPECT_EQ(plans_in_this_thread(), plans);
  }
}

constexpr std::size_t kLengths[] = {2, 6, 10, 14, 40, 112, 1280, 2048, 5120, 7168, 8192, 14336};

TEST(Transform, ImpulseGivesAllOnes) {
  for (std::size_t n : kLengths) {
    for (bool direction : {true, false}) {
      std::vector<Complex> data(n);
      data[0] = 1.0f;
      transform(data, direction);
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_NEAR(data[k].real(), 1.0f, 1e-6f) << "length " << n << " bin " << k;
        ASSERT_NEAR(data[k].imag(), 0.0f, 1e-6f) << "length " << n << " bin " << k;
      }
    }
  }
}

// Both directions against the defining sums evaluated in double precision, which fixes the
// sign of the exponent and the absence of scaling.
TEST(Transform, MatchesTheDirectSums) {
  for (std::size_t n : {2u, 6u, 10u, 14u, 24u, 56u, 112u, 320u, 448u}) {
    const std::vector<Complex> x = noise(n, static_cast<unsigned>(n));
    for (bool direction : {true, false}) {
      const double sign = direction ? -1.0 : 1.0;
      std::vector<Complex> got = x;
      direction ? forward(got) : inverse(got);
      for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
          const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) /
                               static_cast<double>(n);
          sum += std::complex<double>(x[j]) * std::polar(1.0, angle);
        }
        ASSERT_LT(std::abs(std::complex<double>(got[k]) - sum), 2e-6 * static_cast<double>(n))
            << "length " << n << (direction ? " forward" : " inverse") << " bin " << k;
      }
    }
  }
}

TEST(Transform, ForwardThenInverseIsNTimesTheInput) {
  for (std::size_t n : kLengths) {
    const std::vector<Complex> x = noise(n, 7);
    std::vector<Complex> data = x;
    forward(data);
    inverse(data);
    const float scale = static_cast<float>(n);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_LT(std::abs(data[k] - scale * x[k]), 1e-5f * scale) << "length " << n << " at " << k;
    }
  }
}

// The same transform of the same samples must give the same bits wherever the caller's buffer
// lies: at every 4-byte offset from a 64-byte boundary (complex<float> needs only 4), whether or
// not the address suits the engine's vector instructions.
TEST(Transform, ResultDoesNotDependOnBufferAddress) {
  for (std::size_t n : {1280u, 2048u, 8192u}) {
    const std::vector<Complex> x = noise(n, 11);
    const std::size_t bytes = n * sizeof(Complex) + 64;
    std::unique_ptr<std::byte, decltype(&std::free)> block(
        static_cast<std::byte*>(std::aligned_alloc(64, bytes)), &std::free);
    ASSERT_NE(block, nullptr);
    std::vector<std::uint32_t> first_forward, first_round_trip;
    for (std::size_t offset = 0; offset < 64; offset += 4) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
      Complex* data = std::uninitialized_copy(x.begin(), x.end(),
                                              reinterpret_cast<Complex*>(block.get() + offset)) -
                      n;
      const std::span<Complex> span(data, n);
      forward(span);
      const std::vector<std::uint32_t> f = bit_patterns(span);
      inverse(span);
      const std::vector<std::uint32_t> r = bit_patterns(span);
      if (offset == 0) {
        first_forward = f;
        first_round_trip = r;
      } else {
        EXPECT_EQ(f, first_forward);
        EXPECT_EQ(r, first_round_trip);
      }
    }
    // A buffer of the standard allocator gives the same bits too.
    std::vector<Complex> heap = x;
    forward(heap);
    EXPECT_EQ(bit_patterns(heap), first_forward);
  }
}

// The real-input forward transform gives bins 0 … N/2 of the complex transform of the same
// series, and the real-output inverse the real part of the complex inverse of the mirrored
// spectrum, whatever the imaginary parts of bins 0 and N/2; up to rounding.
TEST(RealTransform, MatchesTheComplexTransforms) {
  for (std::size_t n : {2u, 6u, 20u, 320u, 1280u, 2048u, 8192u}) {
    SCOPED_TRACE(testing::Message() << "length " << n);
    const std::size_t fold = n / 2 + 1;
    const std::vector<Complex> z = noise(n, static_cast<unsigned>(n));
    std::vector<float> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = z[j].real();
    const std::vector<float> x_before = x;
    std::vector<Complex> widened(n), bins(fold);
    for (std::size_t j = 0; j < n; ++j) widened[j] = {x[j], 0.0f};
    forward(widened);
    forward_real(x, bins);
    EXPECT_EQ(bit_patterns(x), bit_patterns(x_before)) << "the input is left as it was";
    const float tolerance = 1e-5f * static_cast<float>(n);
    for (std::size_t k = 0; k < fold; ++k)
      ASSERT_LT(std::abs(bins[k] - widened[k]), tolerance) << "bin " << k;

    // A Hermitian spectrum given by its bins 0 … N/2, stray imaginary parts at 0 and N/2.
    std::vector<Complex> half(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(fold));
    std::vector<Complex> full(n);
    for (std::size_t k = 0; k < fold; ++k) full[k] = half[k];
    for (std::size_t k = 1; k < n / 2; ++k) full[n - k] = std::conj(half[k]);
    inverse(full);
    std::vector<float> series(n);
    inverse_real(half, series);
    for (std::size_t j = 0; j < n; ++j)
      ASSERT_LT(std::abs(series[j] - full[j].real()), tolerance) << "sample " << j;
  }
}

TEST(RealTransform, ShapesAreInternalChecks) {
  std::vector<float> odd(7), even(8);
  std::vector<Complex> four(4), five(5), six(6);
  EXPECT_THROW(forward_real(odd, four), InternalError);
  EXPECT_THROW(forward_real(even, four), InternalError);
  EXPECT_THROW(inverse_real(six, even), InternalError);
  EXPECT_NO_THROW(forward_real(even, five));
  EXPECT_NO_THROW(inverse_real(five, even));
}

// As for the complex transforms: the same bits wherever the real and complex buffers lie.
TEST(RealTransform, ResultDoesNotDependOnBufferAddress) {
  for (std::size_t n : {1280u, 2048u, 8192u}) {
    const std::size_t fold = n / 2 + 1;
    const std::vector<Complex> z = noise(n, 13);
    std::vector<float> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = z[j].real();
    // aligned_alloc takes whole multiples of the alignment only.
    const std::size_t bytes = (n * sizeof(float) + fold * sizeof(Complex) + 128 + 63) / 64 * 64;
    std::unique_ptr<std::byte, decltype(&std::free)> block(
        static_cast<std::byte*>(std::aligned_alloc(64, bytes)), &std::free);
    ASSERT_NE(block, nullptr);
    std::vector<std::uint32_t> first_forward, first_round_trip;
    for (std::size_t offset = 0; offset < 64; offset += 4) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
      float* real = std::uninitialized_copy(x.begin(), x.end(),
                                            reinterpret_cast<float*>(block.get() + offset)) -
                    n;
      auto* bins = reinterpret_cast<Complex*>(block.get() + 64 + n * sizeof(float) + offset);
      const std::span<float> series(real, n);
      const std::span<Complex> spectrum(bins, fold);
      forward_real(series, spectrum);
      const std::vector<std::uint32_t> f = bit_patterns(spectrum);
      inverse_real(spectrum, series);
      const std::vector<std::uint32_t> r = bit_patterns(series);
      if (offset == 0) {
        first_forward = f;
        first_round_trip = r;
      } else {
        EXPECT_EQ(f, first_forward);
        EXPECT_EQ(r, first_round_trip);
      }
    }
  }
}

TEST(Transform, PlansAreCachedPerThreadAndDirection) {
  std::vector<std::size_t> counts;
  std::thread([&] {
    std::vector<Complex> a(2048), b(1280);
    counts.push_back(plans_in_this_thread());  // empty before the first transform
    forward(a);
    counts.push_back(plans_in_this_thread());
    forward(a);  // reused
    counts.push_back(plans_in_this_thread());
    inverse(a);  // its own entry
    counts.push_back(plans_in_this_thread());
    forward(b);
    counts.push_back(plans_in_this_thread());
    std::thread([&] {
      std::vector<Complex> c(2048);
      forward(c);  // a second thread builds its own
      counts.push_back(plans_in_this_thread());
    }).join();
    counts.push_back(plans_in_this_thread());
  }).join();
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 1, 2, 3, 1, 3}));
}

// Several threads plan and transform the same and different lengths at once; each must get the
// bits one thread gets alone.
TEST(Transform, ConcurrentThreadsGiveTheSingleThreadBits) {
  const std::size_t lengths[] = {1280, 2048, 5120, 8192, 14336};
  constexpr std::size_t kLengthCount = std::size(lengths);
  struct Expected {
    std::vector<std::uint32_t> forward, round_trip;
  };
  std::vector<std::vector<Complex>> inputs;
  for (std::size_t n : lengths) inputs.push_back(noise(n, static_cast<unsigned>(n)));

  std::vector<Expected> expected(kLengthCount);
  std::thread([&] {
    for (std::size_t i = 0; i < kLengthCount; ++i) {
      std::vector<Complex> data = inputs[i];
      forward(data);
      expected[i].forward = bit_patterns(data);
      inverse(data);
      expected[i].round_trip = bit_patterns(data);
    }
  }).join();

  // Fresh threads in every wave, so plans are built (and released at thread exit) at the same
  // moment many times over.
  constexpr int kWaves = 6;
  constexpr int kThreads = 6;
  constexpr int kRounds = 3;
  std::vector<int> mismatches(kThreads, 0);
  for (int wave = 0; wave < kWaves; ++wave) {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t j = 0; j < kLengthCount; ++j) {
            // Even threads all start on the same length; odd threads each on a different one.
            const std::size_t i = t % 2 == 0 ? j : (j + static_cast<std::size_t>(t)) % kLengthCount;
            std::vector<Complex> data = inputs[i];
            forward(data);
            if (bit_patterns(data) != expected[i].forward) ++mismatches[t];
            inverse(data);
            if (bit_patterns(data) != expected[i].round_trip) ++mismatches[t];
          }
        }
        if (plans_in_this_thread() != 2 * kLengthCount) ++mismatches[t];
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// ---- remove_quadratic_trend ----

TEST(RemoveQuadraticTrend, ReferenceVectors) {
  // Bit patterns from tests/reference/fft_reference.py (NumPy float32 scalar arithmetic in the
  // documented order). The first three are also the documented examples: [1, 1, 0, 0],
  // [1, 1, 0, 0, 0] and, to three decimals, [0, 0, 0.776, -0.176, -0.128, -0.080].
  const struct {
    float dt_s;
    std::vector<float> samples;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {1.0f, {1, 1, 1, 1}, {0x3f800000, 0x3f800000, 0x00000000, 0x00000000}},
      {0.5f, {1, 1, 1, 1, 1}, {0x3f800000, 0x3f800000, 0x00000000, 0x00000000, 0x00000000}},
      {1.0f,
       {0, 0, 1, 0, 0, 0},
       {0x00000000, 0x00000000, 0x3f46a7ef, 0xbe343956, 0xbe03126c, 0xbda3d704}},
      {0.01f,
       {0.3f, -1.7f, 2.25f, 0.8f, -0.45f, 1.1f, -2.6f, 0.05f, 0.9f, -0.3f, 1.4f, -0.75f},
       {0x3e99999a, 0xbfd9999a, 0x400bd388, 0x3f38bacd, 0xbf0aa555, 0x3f7ec758, 0xc02df2ff,
        0xbda62dc7, 0x3f4173c0, 0xbeea3f2a, 0x3f9d59be, 0xbf6f130a}},
      {0.005f,
       {-0.6f, 0.1f, 0.7f, 1.9f, -1.2f, 0.35f, -0.05f, 2.2f},
       {0xbf19999a, 0x3dcccccd, 0x3edd84b2, 0x3fc81914, 0xbfcd956c, 0xbe0085c4, 0xbf184b3c,
        0x3fcaf8ae}},
  };
  for (const auto& c : cases) {
    std::vector<float> a = c.samples;
    remove_quadratic_trend(c.dt_s, a);
    EXPECT_EQ(bit_patterns(a), c.expected) << "dt " << c.dt_s << ", " << a.size() << " samples";
  }
  std::vector<float> spike = {0, 0, 1, 0, 0, 0};
  remove_quadratic_trend(1.0f, spike);
  EXPECT_THAT(spike,
              testing::Pointwise(testing::FloatNear(5e-4f),
                                 std::vector<float>{0, 0, 0.776f, -0.176f, -0.128f, -0.08f}));
}

TEST(RemoveQuadraticTrend, TwoSamplesAreLeftAlone) {
  std::vector<float> a = {0.25f, -3.5f};
  remove_quadratic_trend(0.01f, a);
  EXPECT_EQ(a, (std::vector<float>{0.25f, -3.5f}));
}

// Records corrected together get exactly what each gets alone, whatever their number.
TEST(RemoveQuadraticTrend, SeveralRecordsTogetherAsEachAlone) {
  std::mt19937 gen(3);
  std::normal_distribution<float> noise;
  for (std::size_t count : {1u, 2u, 3u, 4u, 7u}) {
    for (std::size_t n : {2u, 3u, 1000u}) {
      std::vector<std::vector<float>> together(count, std::vector<float>(n));
      for (auto& record : together)
        for (float& x : record) x = noise(gen);
      std::vector<std::vector<float>> alone = together;
      std::vector<std::span<float>> spans(together.begin(), together.end());
      remove_quadratic_trends(0.01f, spans);
      for (std::size_t r = 0; r < count; ++r) {
        remove_quadratic_trend(0.01f, alone[r]);
        EXPECT_EQ(bit_patterns(together[r]), bit_patterns(alone[r]))
            << count << " records of " << n << ", record " << r;
      }
    }
  }
  std::vector<float> a(4), b(5);
  const std::span<float> unequal[] = {a, b};
  EXPECT_THROW(remove_quadratic_trends(0.01f, unequal), InternalError);
}

// The line from two sums is the line of the step-by-step integration: against that integration
// run in double precision, within a few f32 roundings of the line's own size, for lengths
// from two samples to a long transform; and a record gets the same bits wherever it lies.
TEST(TrendLine, AgreesWithTheIntegrationInDouble) {
  std::mt19937 gen(11);
  std::normal_distribution<float> noise;
  for (float dt : {0.01f, 0.005f, 1.0f}) {
    for (std::size_t n : {2u, 3u, 17u, 1000u, 8192u}) {
      std::vector<float> a(n + 1);
      for (float& x : a) x = noise(gen) + 0.3f;  // an offset, so the line is not ~0
      const std::span<const float> record = std::span(a).subspan(1);
      double v = 0.0, d = 0.0;
      for (std::size_t k = 1; k < n; ++k) {
        const double p = record[k - 1], c = record[k];
        d += (2.0 * p + c) * dt * dt / 6.0 + dt * v;
        v += (p + c) * dt / 2.0;
      }
      const double t = static_cast<double>(n - 1) * dt;
      const double c1 = ((-3.0 / t) * d + v) * (2.0 / t);
      const double c2 = (((2.0 / t) * d - v) * (6.0 / t)) / t;
      const TrendIntegral::Line line = trend_line(dt, record);
      SCOPED_TRACE(testing::Message() << "dt " << dt << ", " << n << " samples");
      EXPECT_NEAR(line.c1, c1, 4e-7 * std::abs(c1) + 1e-30);
      EXPECT_NEAR(line.c2, c2, 4e-7 * std::abs(c2) + 1e-30);
      const std::vector<float> moved(record.begin(), record.end());
      const TrendIntegral::Line again = trend_line(dt, moved);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(again.c1), std::bit_cast<std::uint32_t>(line.c1));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(again.c2), std::bit_cast<std::uint32_t>(line.c2));
    }
  }
  const std::vector<float> one = {1.0f};
  EXPECT_THROW(trend_line(0.01f, one), InternalError);
}

TEST(RemoveQuadraticTrend, RecordsShorterThanTwoAreInternalChecks) {
  std::vector<float> empty;
  EXPECT_THROW(remove_quadratic_trend(0.01f, empty), InternalError);
  std::vector<float> one = {2.5f};
  EXPECT_THROW(remove_quadratic_trend(0.01f, one), InternalError);
  EXPECT_EQ(one, std::vector<float>{2.5f});
}

}  // namespace
}  // namespace corvane::fft
