#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/vecmath.hpp"

namespace corvane::vecmath {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Bitwise equality, any NaN equal to any NaN.
bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// Distance in units in the last place between a float result and the exact value.
double ulps(float got, double exact) {
  const float nearest = static_cast<float>(exact);
  const double ulp = std::nextafter(std::fabs(nearest), kInf) - std::fabs(nearest);
  return std::fabs(static_cast<double>(got) - exact) / ulp;
}

// One element-wise function as the tests drive it: n inputs to one or two output arrays.
struct Function {
  std::string name;
  std::function<void(const Kernels&, const float*, float*, float*, std::size_t)> run;
  std::function<double(double)> exact;  // first result in double precision
  float lo, hi;                         // range of ordinary arguments
  double max_ulps = 1.0;                // the library's u10 (or u35) bound
};

std::vector<Function> functions() {
  return {
      {"exp",
       [](const Kernels& k, const float* x, float* a, float*, std::size_t n) { k.exp(x, a, n); },
       [](double x) { return std::exp(x); }, -87.0f, 88.0f},
      {"log",
       [](const Kernels& k, const float* x, float* a, float*, std::size_t n) { k.log(x, a, n); },
       [](double x) { return std::log(x); }, 1e-30f, 1e30f},
      {"pow 1.2531",
       [](const Kernels& k, const float* x, float* a, float*, std::size_t n) {
         k.pow(x, 1.2531f, a, n);
       },
       [](double x) { return std::pow(x, static_cast<double>(1.2531f)); }, 0.0f, 200.0f},
      {"acos",
       [](const Kernels& k, const float* x, float* a, float*, std::size_t n) { k.acos(x, a, n); },
       [](double x) { return std::acos(x); }, -1.0f, 1.0f},
      {"sin",
       [](const Kernels& k, const float* x, float* a, float* b, std::size_t n) {
         k.sincos(x, a, b, n);
       },
       [](double x) { return std::sin(x); }, -10.0f, 10.0f},
      {"acos u35",
       [](const Kernels& k, const float* x, float* a, float*, std::size_t n) {
         k.acos_u35(x, a, n);
       },
       [](double x) { return std::acos(x); }, -1.0f, 1.0f, 3.5},
      {"sin u35",
       [](const Kernels& k, const float* x, float* a, float* b, std::size_t n) {
         k.sincos_u35(x, a, b, n);
       },
       [](double x) { return std::sin(x); }, -10.0f, 10.0f, 3.5},
  };
}

// Ordinary arguments with specials and out-of-range values mixed in.
std::vector<float> arguments(const Function& f, std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> ordinary(f.lo, f.hi);
  const float specials[] = {kNan,   kInf,   -kInf,   0.0f,   -0.0f, 1e30f,
                            -1e30f, 130.0f, -124.9f, 1e-40f, 1.0f,  -1.0f};
  std::vector<float> x(n);
  for (std::size_t k = 0; k < n; ++k)
    x[k] = gen() % 7 == 0 ? specials[gen() % std::size(specials)] : ordinary(gen);
  return x;
}

// Every level this processor runs rounds alike, for any array length and any start address.
TEST(VectorMath, LevelsAgreeBitForBit) {
  const auto levels = available();
  ASSERT_GE(levels.size(), 1u);
  EXPECT_EQ(levels[0]->level, active().level);
  for (const Function& f : functions()) {
    for (std::size_t n : {0u, 1u, 7u, 15u, 16u, 17u, 33u, 1000u}) {
      for (std::size_t offset : {0u, 1u, 3u}) {
        std::vector<float> storage(n + offset);
        const std::vector<float> x = arguments(f, n, static_cast<std::uint32_t>(n * 7 + offset));
        std::copy(x.begin(), x.end(), storage.begin() + static_cast<std::ptrdiff_t>(offset));
        std::vector<float> a0(n), b0(n), a(n + offset), b(n + offset);
        // The one-lane level is the reference.
        f.run(*levels.back(), x.data(), a0.data(), b0.data(), n);
        for (const Kernels* level : levels) {
          f.run(*level, storage.data() + offset, a.data() + offset, b.data() + offset, n);
          for (std::size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(same(a[offset + k], a0[k])) << f.name << " " << level->level << " n " << n
                                                    << " offset " << offset << " x " << x[k];
            if (f.name.starts_with("sin")) {
              ASSERT_TRUE(same(b[offset + k], b0[k])) << "cos " << x[k];
            }
          }
        }
      }
    }
  }
}

// A result depends on its own argument only: a NaN or a huge argument next to it (which sends
// a vector of trigonometry down its long path) changes nothing, and neither does evaluating it
// alone.
TEST(VectorMath, ResultsIgnoreNeighbours) {
  for (const Function& f : functions()) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> ordinary(f.lo, f.hi);
    std::vector<float> x(64);
    for (float& v : x) v = ordinary(gen);
    std::vector<float> a(64), b(64), alone_a(1), alone_b(1);
    f.run(active(), x.data(), a.data(), b.data(), x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
      f.run(active(), &x[k], alone_a.data(), alone_b.data(), 1);
      ASSERT_TRUE(same(alone_a[0], a[k])) << f.name << " alone at " << k;
    }
    for (float intruder : {kNan, 1e30f, -kInf, 126.0f}) {
      for (std::size_t at : {0u, 5u, 15u, 16u, 40u, 63u}) {
        std::vector<float> y = x;
        y[at] = intruder;
        std::vector<float> c(64), d(64);
        f.run(active(), y.data(), c.data(), d.data(), y.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
          if (k == at) continue;
          ASSERT_TRUE(same(c[k], a[k])) << f.name << " " << intruder << " at " << at << ", " << k;
          if (f.name.starts_with("sin")) {
            ASSERT_TRUE(same(d[k], b[k])) << "cos " << intruder;
          }
        }
      }
    }
  }
}

// Within 1 ULP (3.5 for the u35 forms) of the exact value over ordinary arguments, at every
// level: the functions are the ones named, and sin and cos come out in their places.
TEST(VectorMath, WithinOneUlp) {
  for (const Kernels* level : available()) {
    for (const Function& f : functions()) {
      std::mt19937 gen(11);
      std::uniform_real_distribution<float> ordinary(f.lo, f.hi);
      std::vector<float> x(4096);
      for (float& v : x) v = ordinary(gen);
      std::vector<float> a(x.size()), b(x.size());
      f.run(*level, x.data(), a.data(), b.data(), x.size());
      double worst = 0.0, worst_cos = 0.0;
      for (std::size_t k = 0; k < x.size(); ++k) {
        worst = std::max(worst, ulps(a[k], f.exact(x[k])));
        if (f.name.starts_with("sin"))
          worst_cos = std::max(worst_cos, ulps(b[k], std::cos(double{x[k]})));
      }
      EXPECT_LE(worst, f.max_ulps) << f.name << " " << level->level;
      EXPECT_LE(worst_cos, f.max_ulps) << "cos " << f.name << " " << level->level;
    }
  }
}

TEST(VectorMath, SpecialValuesAndInPlace) {
  std::vector<float> x = {0.0f, 1.0f, -kInf, kNan, 89.0f};
  exp(x, x);
  EXPECT_EQ(x[0], 1.0f);
  EXPECT_NEAR(x[1], 2.7182817f, 3e-7f);
  EXPECT_EQ(x[2], 0.0f);
  EXPECT_TRUE(std::isnan(x[3]));
  EXPECT_EQ(x[4], kInf);

  std::vector<float> y = {0.0f, 1.0f, 2.0f};
  std::vector<float> out(3);
  pow(y, 0.0f, out);
  EXPECT_EQ(out, std::vector<float>(3, 1.0f)) << "x^0 = 1, 0^0 included";
  pow(y, 1.25f, out);
  EXPECT_EQ(out[0], 0.0f);
  log(y, out);
  EXPECT_EQ(out[0], -kInf);
  EXPECT_EQ(out[1], 0.0f);

  std::vector<float> s(2), c(2);
  sincos(std::vector<float>{0.0f, kNan}, s, c);
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_TRUE(std::isnan(s[1]) && std::isnan(c[1]));

  std::vector<float> short_out(2);
  EXPECT_THROW(exp(y, short_out), InternalError);
}

}  // namespace
}  // namespace corvane::vecmath
