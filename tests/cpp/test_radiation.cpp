#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/draws.hpp"
#include "corvane/spectrum/radiation.hpp"
// Private to the core; header-only, so the conical loops' trigonometry is tested directly.
#include "numerics/small_angle.hpp"

namespace corvane {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kDeg = static_cast<float>(kPi / 180.0);

// The far-field double-couple patterns in their textbook form (double angles, double
// precision), an independent statement of what the grouped f32 products must reproduce.
struct Reference {
  double sh;
  double sv;
};
Reference textbook(double l, double d, double i, double p) {
  const double sh = std::cos(l) * std::cos(d) * std::cos(i) * std::sin(p) +
                    std::cos(l) * std::sin(d) * std::sin(i) * std::cos(2 * p) +
                    std::sin(l) * std::cos(2 * d) * std::cos(i) * std::cos(p) -
                    0.5 * std::sin(l) * std::sin(2 * d) * std::sin(i) * std::sin(2 * p);
  const double sv =
      std::sin(l) * std::cos(2 * d) * std::cos(2 * i) * std::sin(p) -
      std::cos(l) * std::cos(d) * std::cos(2 * i) * std::cos(p) +
      0.5 * std::cos(l) * std::sin(d) * std::sin(2 * i) * std::sin(2 * p) -
      0.5 * std::sin(l) * std::sin(2 * d) * std::sin(2 * i) * (1 + std::sin(p) * std::sin(p));
  return {sh, sv};
}
Reference textbook(const RadiationAngles& a) {
  const double p = static_cast<double>(a.azimuth_rad) - static_cast<double>(a.strike_rad);
  return textbook(a.rake_rad, a.dip_rad, a.takeoff_rad, p);
}

RadiationAngles deg(float strike, float dip, float rake, float azimuth, float takeoff) {
  return {strike * kDeg, dip * kDeg, rake * kDeg, azimuth * kDeg, takeoff * kDeg};
}

TEST(RadiationPattern, MatchesTextbookDoubleCouple) {
  const RadiationAngles cases[] = {
      deg(0, 90, 0, 30, 90),      deg(10, 45, 90, 100, 120),  deg(300, 30, -90, 45, 170),
      deg(45, 60, 135, 250, 95),  deg(120, 80, -30, 5, 140),  deg(200, 15, 60, 359, 100),
      deg(90, 70, 180, 180, 180), deg(33, 50, -150, 280, 91),
  };
  for (const auto& a : cases) {
    const ShearRadiation got = radiation_pattern(a);
    const Reference want = textbook(a);
    EXPECT_NEAR(got.sh, want.sh, 3e-6) << a.strike_rad << " " << a.dip_rad << " " << a.rake_rad;
    EXPECT_NEAR(got.sv, want.sv, 3e-6) << a.strike_rad << " " << a.dip_rad << " " << a.rake_rad;
    EXPECT_EQ(sv_radiation(a), got.sv);
  }
}

// A vertical strike-slip fault seen horizontally: SH is the four-lobed cos 2φ and SV vanishes
// up to the f32 value of cos(π/2).
TEST(RadiationPattern, VerticalStrikeSlipSeenHorizontally) {
  const float half_pi = static_cast<float>(kPi / 2);
  for (float phi_deg : {0.0f, 20.0f, 45.0f, 90.0f, 135.0f, 200.0f, 300.0f}) {
    for (float strike_deg : {0.0f, 77.0f}) {
      const RadiationAngles a{strike_deg * kDeg, half_pi, 0.0f, (strike_deg + phi_deg) * kDeg,
                              half_pi};
      const ShearRadiation r = radiation_pattern(a);
      EXPECT_NEAR(r.sh, std::cos(2.0 * phi_deg * kPi / 180.0), 2e-6) << phi_deg;
      EXPECT_NEAR(r.sv, 0.0f, 2e-7) << phi_deg;
    }
  }
}

constexpr std::uint64_t kSeed = 20240611;

std::vector<float> frequencies(std::initializer_list<float> f) { return std::vector<float>(f); }

float projection(const RadiationAngles& a, float component_rad) {
  const ShearRadiation r = radiation_pattern(a);
  const float toward = component_rad - a.azimuth_rad;
  return r.sh * std::sin(toward) + r.sv * std::cos(toward);
}

// One conical sample: take-off, azimuth, strike, dip and rake perturbed, in that order, by
// (0.5 − u) × π/2 each, with u the next uniform of `rng`.
RadiationAngles perturbed(const RadiationAngles& a, DrawSource& rng) {
  RadiationAngles p = a;
  for (float* angle : {&p.takeoff_rad, &p.azimuth_rad, &p.strike_rad, &p.dip_rad, &p.rake_rad}) {
    *angle = *angle + (0.5f - rng.uniform()) * 1.5707964f;
  }
  return p;
}

// With one sample the conical gain is that sample's |projection|.
TEST(HorizontalRadiation, OneConicalSampleUsesFiveUniformsInOrder) {
  const RadiationAngles a = deg(30, 60, 45, 80, 110);
  const float component_rad = -1.5707964f;
  DrawSource rng = DrawSource::for_station(kSeed);
  DrawSource twin = DrawSource::for_station(kSeed);
  const std::vector<float> f = frequencies({5.0f});
  std::vector<float> gain(1);
  horizontal_radiation_spectrum(rng, a, f, component_rad, 1, gain);

  const RadiationAngles p = perturbed(a, twin);
  const float polarity = projection(a, component_rad) < 0 ? -1.0f : 1.0f;
  EXPECT_FLOAT_EQ(gain[0], polarity * std::abs(projection(p, component_rad)));
  EXPECT_EQ(rng.uniform(), twin.uniform()) << "exactly five uniforms consumed";
}

// The samples are evaluated in chunks of 1024: 2500 takes two full chunks and a partial one.
TEST(HorizontalRadiation, ConsumesFiveUniformsPerSample) {
  for (std::uint64_t samples : {1u, 7u, 1000u, 2500u}) {
    DrawSource rng = DrawSource::for_station(kSeed);
    DrawSource twin = DrawSource::for_station(kSeed);
    const std::vector<float> f = frequencies({0.0f, 1.0f, 10.0f});
    std::vector<float> gain(3);
    horizontal_radiation_spectrum(rng, deg(10, 40, 90, 200, 100), f, 0.0f, samples, gain);
    for (std::uint64_t k = 0; k < 5 * samples; ++k) twin.uniform();
    EXPECT_EQ(rng.uniform(), twin.uniform()) << samples;
  }
}

// Over several chunks (2500 samples: two of 1024 and a partial one) the conical gain is still
// the root-mean-square projection of all samples, each perturbed by the next five uniforms of
// the stream. Reference: a plain loop over the samples with the f32 library sine and cosine
// (the pattern via radiation_pattern, itself checked against the textbook form above). The
// chunks use vectorised trigonometry within a few ULP of it, hence a relative tolerance. At
// 10 Hz the gain is the conical one with the theoretical polarity.
TEST(HorizontalRadiation, ConicalGainOverSeveralChunksIsRootMeanSquare) {
  const std::uint64_t samples = 2500;
  const RadiationAngles a = deg(30, 60, 45, 80, 110);
  for (float component_rad : {-1.5707964f, 0.0f}) {
    DrawSource rng = DrawSource::for_station(kSeed);
    DrawSource twin = DrawSource::for_station(kSeed);
    const std::vector<float> f = frequencies({10.0f});
    std::vector<float> gain(1);
    horizontal_radiation_spectrum(rng, a, f, component_rad, samples, gain);

    float sum_of_squares = 0.0f;
    for (std::uint64_t s = 0; s < samples; ++s) {
      const float projected = projection(perturbed(a, twin), component_rad);
      sum_of_squares = sum_of_squares + projected * projected;
    }
    const float conical = std::sqrt(sum_of_squares / static_cast<float>(samples));
    const float polarity = projection(a, component_rad) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(gain[0], polarity * conical, 1e-5f * conical) << "component " << component_rad;
  }
}

// Point-source pattern up to 0.5 Hz, conical gain from 2 Hz, and half way (in ln f) at 1 Hz;
// the theoretical polarity carries through the whole curve.
TEST(HorizontalRadiation, TransitionFromPointSourceToConical) {
  struct Case {
    RadiationAngles angles;
    float component_rad;
  };
  const Case cases[] = {
      {deg(30, 60, 45, 80, 110), -1.5707964f},
      {deg(30, 60, 45, 80, 110), 0.0f},
      {deg(0, 90, 0, 10, 90), 0.0f},
      {deg(200, 20, -90, 300, 160), -1.5707964f},
  };
  const std::vector<float> f =
      frequencies({0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 2.5f, 10.0f, 50.0f});
  for (const auto& c : cases) {
    DrawSource rng = DrawSource::for_station(kSeed);
    std::vector<float> gain(f.size());
    horizontal_radiation_spectrum(rng, c.angles, f, c.component_rad, 1000, gain);
    const float projected = projection(c.angles, c.component_rad);
    const float polarity = projected < 0 ? -1.0f : 1.0f;
    const float theoretical = std::abs(projected);
    const float conical = gain.back() * polarity;
    EXPECT_GT(conical, 0.0f);
    for (std::size_t k = 0; k < f.size(); ++k) {
      // Blend of the conical gain: 0 up to 0.5 Hz, ln(f / 0.5) / ln 4 up to 2 Hz, then 1.
      const double w = f[k] <= 0.5f  ? 0.0
                       : f[k] > 2.0f ? 1.0
                                     : std::log(f[k] / 0.5) / std::log(4.0);
      const double want = polarity * (theoretical + w * (conical - theoretical));
      EXPECT_NEAR(gain[k], want, 1e-6) << "f = " << f[k] << " Hz";
    }
    EXPECT_EQ(gain[0], polarity * theoretical);
    EXPECT_EQ(gain[2], polarity * theoretical) << "0.5 Hz is still the point source";
  }
}

// A take-off of 45° where the f32 sine and cosine coincide makes cos 2i exactly 0; with rake 0
// and φ = 0 the SV pattern is then exactly 0, and so is the projection on the radial direction.
TEST(HorizontalRadiation, ZeroProjectionTakesPositivePolarity) {
  const float quarter_pi = 0.78539818f;
  ASSERT_EQ(std::sin(quarter_pi), std::cos(quarter_pi));
  const RadiationAngles a{0.3f, 0.9f, 0.0f, 0.3f, quarter_pi};
  ASSERT_EQ(projection(a, a.azimuth_rad), 0.0f);
  DrawSource rng = DrawSource::for_station(kSeed);
  const std::vector<float> f = frequencies({0.0f, 1.0f, 10.0f});
  std::vector<float> gain(3);
  horizontal_radiation_spectrum(rng, a, f, a.azimuth_rad, 200, gain);
  EXPECT_EQ(gain[0], 0.0f);
  EXPECT_FALSE(std::signbit(gain[0]));
  EXPECT_GT(gain[1], 0.0f);
  EXPECT_GT(gain[2], gain[1]);
}

TEST(HorizontalRadiation, InternalChecks) {
  DrawSource rng = DrawSource::for_station(kSeed);
  const std::vector<float> f = frequencies({0.0f, 1.0f});
  std::vector<float> short_gain(1);
  EXPECT_THROW(horizontal_radiation_spectrum(rng, deg(0, 45, 0, 0, 90), f, 0.0f, 10, short_gain),
               InternalError);
  std::vector<float> gain(2);
  EXPECT_THROW(horizontal_radiation_spectrum(rng, deg(0, 45, 0, 0, 90), f, 0.0f, 0, gain),
               InternalError);
}

// With every uniform_a equal to 0 (or 1) each conical take-off is the lower (or upper) bound,
// and with uniform_b fixed the azimuth is fixed, so the conical gain is 0.5 |SV sin θ| at the
// bound: take-offs span ±40° kept between horizontal and straight up.
TEST(VerticalRadiation, TakeoffBounds) {
  struct Case {
    float takeoff_deg;
    float ua;
    float expected_theta_rad;
  };
  const Case cases[] = {
      {180.0f, 0.0f, 3.1415927f - 0.6981317f},  // straight up: lower bound 140°
      {180.0f, 1.0f, 3.1415927f},
      {90.0f, 0.0f, 1.5707964f},  // horizontal: lower bound stays at 90°
      {60.0f, 0.0f, 1.5707964f},
      {120.0f, 0.0f, 1.5707964f},  // 120° − 40° is below horizontal: clamped to 90°
      {150.0f, 0.0f, 150.0f * kDeg - 0.6981317f},
      {120.0f, 1.0f, 120.0f * kDeg + 0.6981317f},
      {160.0f, 1.0f, 3.1415927f},
  };
  const std::uint64_t n = 16;
  for (const auto& c : cases) {
    const RadiationAngles a = deg(20, 50, 70, 140, c.takeoff_deg);
    const std::vector<float> ua(n, c.ua), ub(n, 0.25f);
    const std::vector<float> f = frequencies({20.0f});
    std::vector<float> gain(1);
    vertical_radiation_spectrum(a, f, ua, ub, n, gain);
    RadiationAngles at = a;
    at.takeoff_rad = c.expected_theta_rad;
    at.azimuth_rad = 0.25f * 6.2831855f;
    const float want = 0.5f * std::abs(sv_radiation(at) * std::sin(c.expected_theta_rad));
    EXPECT_NEAR(gain[0], want, 2e-6f) << c.takeoff_deg << " " << c.ua;
  }
}

// Signed theoretical gain at 0 Hz, conical above 0.01 Hz (and for NaN), a straight line
// between 0.001 and 0.01 Hz.
TEST(VerticalRadiation, BlendBetweenMilliHertzAndCentiHertz) {
  // A normal fault whose SV sin i is about −0.559 here (textbook form above, in f64).
  const RadiationAngles a = deg(20, 50, -70, 140, 130);
  std::vector<float> ua(1000), ub(1000);
  DrawSource rng = DrawSource::for_station(kSeed);
  rng.fill_uniform(ua);
  rng.fill_uniform(ub);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> f = frequencies({0.0f, 0.001f, 0.0055f, 0.01f, 0.0101f, 1.0f, nan});
  std::vector<float> gain(f.size());
  vertical_radiation_spectrum(a, f, ua, ub, 1000, gain);
  const float theoretical = sv_radiation(a) * std::sin(a.takeoff_rad);
  const float conical = gain[5];
  ASSERT_LT(theoretical, 0.0f) << "pick angles where the sign shows";
  EXPECT_GT(conical, 0.0f);
  EXPECT_EQ(gain[0], theoretical);
  EXPECT_EQ(gain[1], theoretical);
  EXPECT_NEAR(gain[2], 0.5f * (theoretical + conical), 1e-6f);
  EXPECT_NEAR(gain[3], conical, 1e-6f);
  EXPECT_EQ(gain[4], conical);
  EXPECT_EQ(gain[6], conical);
}

// Fewer uniform_b values than samples: the sum stops early but the mean still divides by the
// sample count.
TEST(VerticalRadiation, ShortSecondUniformArray) {
  const RadiationAngles a = deg(20, 50, 70, 140, 130);
  const std::vector<float> ua(100, 0.3f), ub_full(100, 0.6f), ub_half(50, 0.6f);
  const std::vector<float> f = frequencies({5.0f});
  std::vector<float> full(1), half(1);
  vertical_radiation_spectrum(a, f, ua, ub_full, 100, full);
  vertical_radiation_spectrum(a, f, ua, ub_half, 100, half);
  EXPECT_NEAR(half[0], 0.5f * full[0], 1e-6f);
  EXPECT_GT(full[0], 0.0f);
}

TEST(VerticalRadiation, InternalChecks) {
  const RadiationAngles a = deg(20, 50, 70, 140, 130);
  const std::vector<float> u(10, 0.5f);
  const std::vector<float> f = frequencies({1.0f, 2.0f});
  std::vector<float> gain(2), short_gain(1);
  EXPECT_THROW(vertical_radiation_spectrum(a, f, u, u, 11, gain), InternalError);
  EXPECT_THROW(vertical_radiation_spectrum(a, f, u, u, 10, short_gain), InternalError);
  EXPECT_NO_THROW(vertical_radiation_spectrum(a, f, u, u, 10, gain));
}

// Long frequency tables, descending, so that the transitions fall in later blocks of bins and
// the last block is partial: every bin of the three curves follows its blend (the conical values
// taken from the top bin, above both transitions).
TEST(ArrivalRadiation, TransitionsAnywhereInLongTables) {
  const RadiationAngles a = deg(200, 35, 80, 150, 120);
  std::vector<float> ua(1000), ub(1000);
  DrawSource station = DrawSource::for_station(kSeed);
  station.fill_uniform(ua);
  station.fill_uniform(ub);
  for (const float top_hz : {3.0f, 0.03f}) {
    std::vector<float> f(1500);
    for (std::size_t k = 0; k < f.size(); ++k)
      f[k] = top_hz * static_cast<float>(f.size() - 1 - k) / static_cast<float>(f.size() - 1);
    std::vector<std::vector<float>> gain(3, std::vector<float>(f.size()));
    DrawSource ray = station.respawn(5);
    arrival_radiation_spectra(ray, a, f, ua, ub, 1000, {gain[0], gain[1], gain[2]});
    for (std::size_t c = 0; c < 2; ++c) {
      const float projected = projection(a, c == 0 ? -1.5707964f : 0.0f);
      const double theoretical = projected, conical = gain[c][0];
      for (std::size_t k = 0; k < f.size(); ++k) {
        const double w = f[k] <= 0.5f  ? 0.0
                         : f[k] > 2.0f ? 1.0
                                       : std::log(f[k] / 0.5) / std::log(4.0);
        ASSERT_NEAR(gain[c][k], theoretical + w * (conical - theoretical), 1e-6)
            << "component " << c << ", f = " << f[k] << " Hz, top " << top_hz;
      }
    }
    const double theoretical = sv_radiation(a) * std::sin(a.takeoff_rad), conical = gain[2][0];
    for (std::size_t k = 0; k < f.size(); ++k) {
      const double w = f[k] <= 0.001f ? 0.0 : f[k] > 0.01f ? 1.0 : (f[k] - 0.001) / 0.009;
      ASSERT_NEAR(gain[2][k], theoretical + w * (conical - theoretical), 1e-6)
          << "vertical, f = " << f[k] << " Hz, top " << top_hz;
    }
  }
}

// The three gains of an arrival together are bit for bit the separate E090, N000 and Vertical
// spectra in that order, and leave the ray stream where those calls do; sample counts that
// end inside a chunk, run over several chunks (2500: two of 1024 and a partial one) and a short
// second uniform array (with 2500 samples it runs out inside the second chunk) included.
TEST(ArrivalRadiation, EqualsTheThreeComponentSpectra) {
  const std::vector<float> f = frequencies({0.0f, 0.005f, 0.3f, 0.7f, 1.2f, 1.9f, 2.0f, 3.0f});
  for (bool fixture : {false, true}) {
    for (std::uint64_t samples : {1u, 300u, 1000u, 2500u}) {
      for (std::size_t ub_size : {std::size_t{samples}, std::size_t{samples / 2}}) {
        const RadiationAngles a = deg(200, 35, 80, 150, 120);
        const DrawSource station =
            fixture ? DrawSource(FixtureDraws::seed(9)) : DrawSource(Pcg::seed(9));
        std::vector<float> ua(samples), ub(ub_size);
        DrawSource predraw = station;
        predraw.fill_uniform(ua);
        predraw.fill_uniform(ub);
        DrawSource together = station.respawn(77);
        DrawSource apart = station.respawn(77);
        std::vector<std::vector<float>> joint(3, std::vector<float>(f.size()));
        std::vector<std::vector<float>> single(3, std::vector<float>(f.size()));
        arrival_radiation_spectra(together, a, f, ua, ub, samples, {joint[0], joint[1], joint[2]});
        horizontal_radiation_spectrum(apart, a, f, -1.5707964f, samples, single[0]);
        horizontal_radiation_spectrum(apart, a, f, 0.0f, samples, single[1]);
        vertical_radiation_spectrum(a, f, ua, ub, samples, single[2]);
        for (std::size_t c = 0; c < 3; ++c)
          for (std::size_t k = 0; k < f.size(); ++k)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(joint[c][k]),
                      std::bit_cast<std::uint32_t>(single[c][k]))
                << (fixture ? "fixture " : "pcg ") << samples << " samples, component " << c
                << ", bin " << k;
        EXPECT_EQ(together.uniform(), apart.uniform()) << "the stream ends in the same place";
      }
    }
  }
}

// The conical samples' trigonometry: polynomials on [−π/4, π/4] against the double-precision
// library over 2²¹ + 1 evenly spaced angles and a few tiny ones. Measured: sin within 0.76 ULP
// of the exact value, cos (as 1 + (cos − 1)) within 0.97 ULP, cos − 1 within 0.496 × 2⁻²⁴.
float ulps_from(float got, double exact) {
  const float rounded = static_cast<float>(exact);
  const float ulp =
      std::nextafter(std::abs(rounded), std::numeric_limits<float>::infinity()) - std::abs(rounded);
  return static_cast<float>(std::abs(static_cast<double>(got) - exact) / ulp);
}

TEST(SmallAngle, PolynomialsAgainstDoubleLibrary) {
  const double eighth_turn = kPi / 4;
  std::vector<float> x;
  constexpr int kSteps = 1 << 21;
  for (int k = 0; k <= kSteps; ++k)
    x.push_back(static_cast<float>(-eighth_turn + (2 * eighth_turn) * k / kSteps));
  for (float tiny : {1e-30f, 1e-8f, 3e-4f, 0.0f}) {
    x.push_back(tiny);
    x.push_back(-tiny);
  }
  float worst_sin = 0, worst_cos = 0;
  double worst_cos_minus_one = 0;
  for (const float v : x) {
    const small_angle::Small s = small_angle::small(v);
    worst_sin = std::max(worst_sin, ulps_from(s.sin, std::sin(double{v})));
    worst_cos = std::max(worst_cos, ulps_from(1.0f + s.cos_minus_one, std::cos(double{v})));
    worst_cos_minus_one =
        std::max(worst_cos_minus_one, std::abs(s.cos_minus_one - (std::cos(double{v}) - 1.0)));
  }
  EXPECT_LE(worst_sin, 1.0f);
  EXPECT_LE(worst_cos, 1.0f);
  EXPECT_LE(worst_cos_minus_one, 0x1p-25);
}

// An angle turned by a small one, and a fraction of a turn, against the double-precision
// library, absolute errors. Measured: 2.16 × 2⁻²⁴ for a turn by a small angle (from the rounded
// sine and cosine of the larger one), 1.49 × 2⁻²⁴ for a fraction of a turn.
TEST(SmallAngle, TurnsAgainstDoubleLibrary) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> wide(-7.0, 7.0), narrow(-kPi / 4, kPi / 4);
  double worst_turned = 0, worst_fraction = 0;
  for (int k = 0; k < 200000; ++k) {
    const float a = static_cast<float>(wide(random)), x = static_cast<float>(narrow(random));
    const small_angle::Turn start{static_cast<float>(std::sin(double{a})),
                                  static_cast<float>(std::cos(double{a}))};
    const small_angle::Turn t = small_angle::turned(start, small_angle::small(x));
    const double exact = double{a} + double{x};
    worst_turned = std::max(
        {worst_turned, std::abs(t.sin - std::sin(exact)), std::abs(t.cos - std::cos(exact))});
  }
  constexpr int kSteps = 1 << 20;
  for (int k = 0; k <= kSteps; ++k) {
    const float w = static_cast<float>(static_cast<double>(k) / kSteps);
    const small_angle::Turn t = small_angle::turn_of_fraction(w);
    const double exact = 2 * kPi * double{w};
    worst_fraction = std::max(
        {worst_fraction, std::abs(t.sin - std::sin(exact)), std::abs(t.cos - std::cos(exact))});
  }
  EXPECT_LE(worst_turned, 3 * 0x1p-24);
  EXPECT_LE(worst_fraction, 2 * 0x1p-24);
}

// The conical statistics against an independent double-precision statement of them over the
// same uniforms: perturbed angles exact (not rounded to f32), the textbook patterns, sums in
// double. What is left is the f32 arithmetic of the samples and their sums: measured relative
// errors up to 0.95e-7 (horizontal) and 1.6e-7 (vertical), over one chunk and several.
struct ConicalCase {
  RadiationAngles angles;
  std::uint64_t samples;
};

double horizontal_conical_in_double(const RadiationAngles& a, double component_rad,
                                    std::uint64_t samples, DrawSource& rng) {
  double sum_of_squares = 0;
  for (std::uint64_t s = 0; s < samples; ++s) {
    double perturbed[5];
    const float exact[5] = {a.takeoff_rad, a.azimuth_rad, a.strike_rad, a.dip_rad, a.rake_rad};
    for (int j = 0; j < 5; ++j)
      perturbed[j] = exact[j] + (0.5 - double{rng.uniform()}) * double{1.5707964f};
    const auto [takeoff, azimuth, strike, dip, rake] = perturbed;
    const Reference r = textbook(rake, dip, takeoff, azimuth - strike);
    const double projected =
        r.sh * std::sin(component_rad - azimuth) + r.sv * std::cos(component_rad - azimuth);
    sum_of_squares += projected * projected;
  }
  return std::sqrt(sum_of_squares / static_cast<double>(samples));
}

double vertical_conical_in_double(const RadiationAngles& a, const std::vector<float>& ua,
                                  const std::vector<float>& ub) {
  const double forty_degrees = 40 * kPi / 180;
  const double cos_min = std::cos(std::max(a.takeoff_rad - forty_degrees, kPi / 2));
  const double cos_max = std::cos(std::min(a.takeoff_rad + forty_degrees, kPi));
  double sum = 0;
  for (std::size_t k = 0; k < ua.size(); ++k) {
    const double theta = std::acos(ua[k] * cos_max + (1 - double{ua[k]}) * cos_min);
    const double azimuth = ub[k] * 2 * kPi;
    const Reference r = textbook(a.rake_rad, a.dip_rad, theta, azimuth - a.strike_rad);
    sum += std::abs(r.sv * std::sin(theta));
  }
  return sum / static_cast<double>(ua.size()) * 0.5;
}

TEST(ConicalStatistic, AgainstDoublePrecisionOverTheSameUniforms) {
  const ConicalCase cases[] = {
      {deg(30, 60, 45, 80, 110), 1000},  {deg(200, 35, 80, 150, 120), 1000},
      {deg(0, 90, 0, 10, 90), 1000},     {deg(300, 15, -90, 250, 170), 2500},
      {deg(120, 80, -30, 5, 140), 2500}, {deg(359, 45, 180, 359, 179), 1000},
  };
  const std::vector<float> f = frequencies({20.0f});
  double worst_horizontal = 0, worst_vertical = 0;
  for (const auto& c : cases) {
    for (const float component_rad : {-1.5707964f, 0.0f}) {
      DrawSource rng = DrawSource::for_station(kSeed);
      DrawSource twin = DrawSource::for_station(kSeed);
      std::vector<float> gain(1);
      horizontal_radiation_spectrum(rng, c.angles, f, component_rad, c.samples, gain);
      const double want = horizontal_conical_in_double(c.angles, component_rad, c.samples, twin);
      worst_horizontal = std::max(worst_horizontal, std::abs(std::abs(gain[0]) - want) / want);
    }
    DrawSource station = DrawSource::for_station(kSeed + 1);
    std::vector<float> ua(c.samples), ub(c.samples);
    station.fill_uniform(ua);
    station.fill_uniform(ub);
    std::vector<float> gain(1);
    vertical_radiation_spectrum(c.angles, f, ua, ub, c.samples, gain);
    const double want = vertical_conical_in_double(c.angles, ua, ub);
    worst_vertical = std::max(worst_vertical, std::abs(gain[0] - want) / want);
  }
  EXPECT_LE(worst_horizontal, 5e-7);
  EXPECT_LE(worst_vertical, 5e-7);
}

}  // namespace
}  // namespace corvane
