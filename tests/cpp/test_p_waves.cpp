// The P-wave pieces of a run: the double-couple P pattern and its conical gain, the free-surface
// projection of an upgoing P wave and the P ray's path scalars, each against an independent
// statement (the moment tensor, the traction-free boundary conditions, straight-line geometry).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "corvane/model/layer.hpp"
#include "corvane/path/ray.hpp"
#include "corvane/path/ray_state.hpp"
#include "corvane/spectrum/radiation.hpp"
#include "corvane/synthesis/waves.hpp"

namespace corvane {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

// γ·M·γ / M0 with the double-couple moment tensor of Aki & Richards (2002, Box 4.4) in
// x north, y east, z down, and γ the ray's direction at take-off i (from down) and azimuth az.
double moment_tensor_p(double strike, double dip, double rake, double takeoff, double az) {
  const double sd = std::sin(dip), cd = std::cos(dip), s2d = std::sin(2 * dip);
  const double c2d = std::cos(2 * dip), sl = std::sin(rake), cl = std::cos(rake);
  const double ss = std::sin(strike), cs = std::cos(strike), s2s = std::sin(2 * strike);
  const double c2s = std::cos(2 * strike);
  const double mxx = -(sd * cl * s2s + s2d * sl * ss * ss);
  const double mxy = sd * cl * c2s + 0.5 * s2d * sl * s2s;
  const double mxz = -(cd * cl * cs + c2d * sl * ss);
  const double myy = sd * cl * s2s - s2d * sl * cs * cs;
  const double myz = -(cd * cl * ss - c2d * sl * cs);
  const double mzz = s2d * sl;
  const std::array<double, 3> g = {std::sin(takeoff) * std::cos(az),
                                   std::sin(takeoff) * std::sin(az), std::cos(takeoff)};
  const double m[3][3] = {{mxx, mxy, mxz}, {mxy, myy, myz}, {mxz, myz, mzz}};
  double out = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) out += g[a] * m[a][b] * g[b];
  return out;
}

TEST(PRadiation, IsTheMomentTensorSeenAlongTheRay) {
  struct Case {
    double strike, dip, rake, takeoff, azimuth;
  };
  const Case cases[] = {
      {0, 90, 0, 90, 45},       // vertical strike-slip, horizontal ray: the maximum lobe
      {0, 90, 0, 90, 0},        // along strike: a node
      {290, 40, 100, 120, 10},  // the benchmark's reverse fault, an upgoing ray
      {30, 60, -90, 150, 200},  // normal fault
      {120, 25, 45, 70, 300},   // oblique, a downgoing ray
      {10, 89, 170, 179, 95},
  };
  for (const Case& c : cases) {
    const RadiationAngles a{static_cast<float>(c.strike * kDeg), static_cast<float>(c.dip * kDeg),
                            static_cast<float>(c.rake * kDeg), static_cast<float>(c.azimuth * kDeg),
                            static_cast<float>(c.takeoff * kDeg)};
    const double expected =
        moment_tensor_p(a.strike_rad, a.dip_rad, a.rake_rad, a.takeoff_rad, a.azimuth_rad);
    EXPECT_NEAR(p_radiation(a), expected, 2e-6)
        << c.strike << " " << c.dip << " " << c.rake << " " << c.takeoff << " " << c.azimuth;
  }
}

TEST(PRadiation, MeanSquareOverTheFocalSphereIsFourFifteenths) {
  // Midpoint quadrature in cos i and azimuth; the mean square of F^P over the sphere is 4/15
  // whatever the mechanism (its root, 0.516, is Boore and Boatwright's 0.52).
  for (const std::array<double, 3> m : {std::array{0.0, 90.0, 0.0}, std::array{290.0, 40.0, 100.0},
                                        std::array{30.0, 60.0, -90.0}}) {
    constexpr int kN = 200;
    double sum = 0.0;
    for (int u = 0; u < kN; ++u)
      for (int v = 0; v < kN; ++v) {
        const double ci = -1.0 + (u + 0.5) * 2.0 / kN;
        const RadiationAngles a{static_cast<float>(m[0] * kDeg), static_cast<float>(m[1] * kDeg),
                                static_cast<float>(m[2] * kDeg),
                                static_cast<float>((v + 0.5) * 2.0 * kPi / kN),
                                static_cast<float>(std::acos(ci))};
        const double f = p_radiation(a);
        sum += f * f;
      }
    EXPECT_NEAR(sum / (kN * kN), 4.0 / 15.0, 1e-4);
  }
}

TEST(PRadiation, ConicalGainIsTheRootMeanSquareOverItsBandWithThePatternsSign) {
  // A band that covers the whole sphere: take-off π/2 ± 40° does not, so sample the uniforms
  // on a grid and compare with the mean square of the pattern over that band, by quadrature.
  constexpr std::size_t kN = 1000;
  std::vector<float> ua(kN), ub(kN);
  for (std::size_t k = 0; k < kN; ++k) {
    ua[k] = static_cast<float>((k % 40 + 0.5) / 40.0);
    ub[k] = static_cast<float>((k / 40 + 0.5) / 25.0);
  }
  const RadiationAngles a{static_cast<float>(290 * kDeg), static_cast<float>(40 * kDeg),
                          static_cast<float>(100 * kDeg), static_cast<float>(10 * kDeg),
                          static_cast<float>(120 * kDeg)};
  const double lo = std::cos(80 * kDeg), hi = std::cos(160 * kDeg);
  double sum = 0.0;
  constexpr int kQ = 400;
  for (int u = 0; u < kQ; ++u)
    for (int v = 0; v < kQ; ++v) {
      const double w = (u + 0.5) / kQ;
      const double f = moment_tensor_p(a.strike_rad, a.dip_rad, a.rake_rad,
                                       std::acos(w * hi + (1 - w) * lo), (v + 0.5) * 2 * kPi / kQ);
      sum += f * f;
    }
  const double rms = std::sqrt(sum / (kQ * kQ));
  const float gain = p_radiation_gain(a, ua, ub, kN);
  EXPECT_NEAR(std::fabs(gain), rms, 0.01 * rms);
  EXPECT_EQ(gain < 0.0f, p_radiation(a) < 0.0f);
}

// Surface displacement under an upgoing unit P plane wave, from the traction-free conditions
// on the reflected P and SV amplitudes (solved here as a 2 x 2 system): {radial, up}.
std::array<double, 2> free_surface_by_boundary_conditions(double alpha, double beta, double p) {
  const double rho = 2.5, mu = rho * beta * beta, lam = rho * alpha * alpha - 2 * mu;
  const double ea = std::sqrt(1 / (alpha * alpha) - p * p),
               eb = std::sqrt(1 / (beta * beta) - p * p);
  struct Wave {
    double ux, uz, kz;
  };
  const Wave incident{alpha * p, -alpha * ea, -ea};  // z down: upgoing
  const Wave reflected_p{alpha * p, alpha * ea, ea};
  const Wave reflected_s{beta * eb, -beta * p, eb};
  const auto traction = [&](const Wave& w) {
    return std::array<double, 2>{lam * (p * w.ux + w.kz * w.uz) + 2 * mu * w.kz * w.uz,
                                 mu * (w.kz * w.ux + p * w.uz)};
  };
  const auto ti = traction(incident), tp = traction(reflected_p), ts = traction(reflected_s);
  const double det = tp[0] * ts[1] - ts[0] * tp[1];
  const double b = (-ti[0] * ts[1] + ts[0] * ti[1]) / det;
  const double c = (-tp[0] * ti[1] + ti[0] * tp[1]) / det;
  return {incident.ux + b * reflected_p.ux + c * reflected_s.ux,
          -(incident.uz + b * reflected_p.uz + c * reflected_s.uz)};
}

TEST(FreeSurfaceP, MatchesTheTractionFreeReflection) {
  struct Case {
    double alpha, beta, p;
  };
  const Case cases[] = {
      {6.0, 3.5, 0.0}, {6.0, 3.5, 0.05}, {5.5, 3.2, 0.1}, {6.0, 3.46, 0.16}, {2.4, 1.2, 0.3}};
  for (const Case& c : cases) {
    const auto expected = free_surface_by_boundary_conditions(c.alpha, c.beta, c.p);
    const FreeSurfaceP got = free_surface_p(c.p, c.alpha, c.beta);
    // Divided by 2, the vertical-incidence value carried by the P radiation constant.
    EXPECT_NEAR(got.radial, expected[0] / 2, 1e-6) << c.alpha << " " << c.p;
    EXPECT_NEAR(got.vertical, expected[1] / 2, 1e-6) << c.alpha << " " << c.p;
  }
  EXPECT_FLOAT_EQ(free_surface_p(0.0, 6.0, 3.5).vertical, 1.0f);
  EXPECT_FLOAT_EQ(free_surface_p(0.0, 6.0, 3.5).radial, 0.0f);
}

TEST(PWaveGreenFunction, StraightRayThroughOneLayer) {
  // Air on a 30 km crust (α 6, β 3.5, Q_P 400, Q_S 200) over the half-space: the direct P ray
  // is the straight line from the source to the receiver at the base of the air.
  const double air = static_cast<double>(0.0001f);
  const std::vector<Layer> vmod = {
      Layer{air, air, 0.001, 0.0005, 0.001, 400.0f, 200.0f},
      Layer{air + 30.0, 30.0, 6.0, 3.5, 2.7, 400.0f, 200.0f},
      Layer{air + 30.0, 0.0, 8.0, 4.6, 3.3, 800.0f, 400.0f},
  };
  struct Case {
    float depth_km, range_km;
  };
  for (const Case c : {Case{10.0f, 0.0f}, Case{10.0f, 20.0f}, Case{5.0f, 40.0f}}) {
    RayState state{};
    const GreenFunction g = p_wave_green_function(state, vmod, c.depth_km, c.range_km, 1);
    const double r = std::hypot(static_cast<double>(c.range_km), c.depth_km - air);
    EXPECT_NEAR(g.path_length_km, r, 1e-3 * r) << c.range_km;
    EXPECT_NEAR(g.travel_time_s, r / 6.0, 1e-3 * r / 6.0) << c.range_km;
    EXPECT_NEAR(g.attenuation_time_s, r / (6.0 * 400.0), 1e-3 * r / 2400.0) << c.range_km;
    EXPECT_NEAR(g.ray_parameter_s_per_km, c.range_km / r / 6.0, 2e-3 / 6.0) << c.range_km;
    // The S ray of the same code takes the S velocity and Q_S.
    const GreenFunction s = green_function(state, vmod, c.depth_km, c.range_km, 1, WaveMode::Sh);
    EXPECT_NEAR(s.travel_time_s, r / 3.5, 1e-3 * r / 3.5) << c.range_km;
    EXPECT_NEAR(s.attenuation_time_s, r / (3.5 * 200.0), 1e-3 * r / 700.0) << c.range_km;
  }
}

}  // namespace
}  // namespace corvane
