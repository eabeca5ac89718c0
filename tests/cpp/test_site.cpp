#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "arrival_oracle.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/spectrum/site.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using namespace oracle;

using test_support::internal_error_of;

using cf = std::complex<float>;

Layer layer(double thickness_km, double vsh_km_s, double density_g_cm3) {
  return Layer{0.0, thickness_km, 0.0, vsh_km_s, density_g_cm3, 0.0f, 0.0f};
}

// Air on top, then layers whose vertical S times are 1 s each down to the source layer 3
// (impedance 12), then a half-space that must never enter a column.
std::vector<Layer> three_second_crust() {
  return {layer(0.001, 0.001, 0.001), layer(1.0, 1.0, 2.0), layer(2.0, 2.0, 2.5),
          layer(4.0, 4.0, 3.0), layer(0.0, 9.0, 9.0)};
}

// The Simulator's site table: 20 frequencies from 0.01 Hz to 70 Hz, log-spaced.
std::vector<float> site_table() {
  std::vector<float> t(20);
  for (int k = 0; k < 20; ++k) {
    t[k] = static_cast<float>(std::log(0.01) + k * (std::log(70.0) - std::log(0.01)) / 19.0);
  }
  return t;
}

// With the source in layer 1 the column is layer 1 alone at every frequency: the impedance
// ratio is 1 and the amplification ln is 0 up to rounding.
TEST(SiteAmplificationFactors, SourceInLayerOneGivesUnitAmplification) {
  const std::vector<Layer> models[] = {
      {layer(0.001, 0.3, 1.0), layer(0.5, 0.62, 2.1), layer(3.0, 3.5, 2.7), layer(0, 4.6, 3.3)},
      {layer(0.001, 0.3, 1.0), layer(20.0, 3.46, 2.72), layer(0, 4.5, 3.3)},
  };
  const std::vector<float> table = site_table();
  for (const auto& vmod : models) {
    std::vector<float> factors(table.size(), std::numeric_limits<float>::quiet_NaN());
    site_amplification_factors(vmod, 1, table, factors);
    for (std::size_t k = 0; k < factors.size(); ++k) {
      EXPECT_NEAR(factors[k], 0.0f, 1e-6f) << "table entry " << k;
    }
  }
}

struct ColumnCase {
  float frequency_hz;
  double expected;  // 0.5 ln(ρβ_source / (ρ̄ β̄)), worked by hand from the column
  const char* what;
};

// Quarter periods ending in layer 1, inside layer 2, and below the source (where the source
// layer's properties continue rather than the half-space's).
TEST(SiteAmplificationFactors, QuarterWavelengthColumn) {
  const ColumnCase cases[] = {
      // quarter 0.025 s inside layer 1: β̄ = 1, ρ̄ = 2.
      {10.0f, 0.5 * std::log(12.0 / 2.0), "layer 1"},
      // quarter 1.5 s: 1 s of layer 1 + 0.5 s of layer 2: β̄ = 2/1.5, ρ̄ = 3.25/1.5.
      {1.0f / 6.0f, 0.5 * std::log(12.0 / ((3.25 / 1.5) * (2.0 / 1.5))), "layer 2"},
      // quarter 5 s: layers 1, 2 (2 s) then 3 s of source-layer properties: β̄ = 15/5,
      // ρ̄ = 13.5/5.
      {0.05f, 0.5 * std::log(12.0 / ((13.5 / 5.0) * (15.0 / 5.0))), "below the source"},
  };
  const std::vector<Layer> vmod = three_second_crust();
  for (const auto& c : cases) {
    const std::array<float, 1> table{std::log(c.frequency_hz)};
    std::array<float, 1> factor{};
    site_amplification_factors(vmod, 3, table, factor);
    EXPECT_NEAR(factor[0], c.expected, 2e-6) << c.what;
  }
}

TEST(SiteAmplificationFactors, InternalChecks) {
  const std::vector<float> table = site_table();
  std::vector<float> short_factors(table.size() - 1);
  EXPECT_THROW(site_amplification_factors(three_second_crust(), 3, table, short_factors),
               InternalError);
  std::vector<float> factors(table.size());
  const std::vector<Layer> one_layer{layer(0.0, 3.5, 2.7)};
  EXPECT_THROW(site_amplification_factors(one_layer, 0, table, factors), InternalError);
  // A source above layer 1 never stops the walk before the model runs out.
  EXPECT_THROW(site_amplification_factors(three_second_crust(), 0, table, factors), InternalError);
}

// Table points at 0.01, 1 and 70 Hz with ln amplifications 0, 0.4, 0.2. Expected gains are
// the straight lines in (ln f, ln amplification) between them, flat beyond both ends.
TEST(SiteGainCurve, InterpolatesInLogFrequencyAndExtendsFlat) {
  const std::vector<float> table{std::log(0.01f), std::log(1.0f), std::log(70.0f)};
  const std::vector<float> factors{0.0f, 0.4f, 0.2f};
  const float inf = std::numeric_limits<float>::infinity();
  struct Bin {
    float log_frequency;
    double expected_ln_gain;
    const char* what;
  };
  const Bin bins[] = {
      {-inf, 0.0, "0 Hz takes the first factor"},
      {std::log(0.005f), 0.0, "below the table"},
      {std::log(0.1f), 0.2, "half way (in ln f) from 0.01 to 1 Hz"},
      {std::log(1.0f), 0.4, "on a table point"},
      {std::log(10.0f), 0.4 - 0.2 * std::log(10.0) / std::log(70.0), "between 1 and 70 Hz"},
      {std::log(100.0f), 0.2, "above the table"},
      {std::log(5000.0f), 0.2, "far above"},
      {std::log(10000.0f), 0.2, "Nyquist takes the last factor"},
  };
  std::vector<float> log_f;
  for (const auto& b : bins) log_f.push_back(b.log_frequency);
  std::vector<float> gain(log_f.size(), -1.0f);
  site_gain_curve(log_f, table, factors, gain);
  for (std::size_t k = 0; k < gain.size(); ++k) {
    EXPECT_NEAR(std::log(gain[k]), bins[k].expected_ln_gain, 2e-6) << bins[k].what;
  }
}

// The ends are set from the table ends whatever the bin frequencies say. The gains are
// exponentiated by the vector math, within an ULP of the library exp, hence FLOAT_EQ.
TEST(SiteGainCurve, EndBinsAreTableEnds) {
  const std::vector<float> table{-1.0f, 0.0f, 1.0f};
  const std::vector<float> factors{0.25f, 0.5f, -0.75f};
  const std::vector<float> log_f{5.0f, 0.0f, -5.0f};
  std::vector<float> gain(3);
  site_gain_curve(log_f, table, factors, gain);
  EXPECT_FLOAT_EQ(gain[0], std::exp(0.25f)) << "the first factor, not that of ln f = 5";
  EXPECT_FLOAT_EQ(gain[2], std::exp(-0.75f)) << "the last factor, not that of ln f = -5";
  std::vector<float> empty;
  EXPECT_THROW(site_gain_curve(log_f, table, factors, empty), InternalError);
  std::vector<float> too_long(4);
  EXPECT_THROW(site_gain_curve(log_f, table, factors, too_long), InternalError);
}

// Gains are powers of two so the products are exact; the upper half holds junk that must be
// replaced by the conjugate mirror of the scaled lower half.
TEST(ApplySiteAmplification, ScalesPositiveHalfAndMirrorsIt) {
  std::vector<cf> spectrum{{1, 0}, {1, 2}, {-3, 4}, {5, -6}, {7, 8}, {99, 99}, {-99, 1}, {0, 42}};
  const std::vector<float> gain{0.5f, 2.0f, 4.0f, 0.25f, 8.0f};
  apply_site_amplification(spectrum, gain);
  const std::vector<cf> expected{{0.5f, 0}, {2, 4},        {-12, 16},  {1.25f, -1.5f},
                                 {56, 64},  {1.25f, 1.5f}, {-12, -16}, {2, -4}};
  ASSERT_EQ(spectrum.size(), expected.size());
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    EXPECT_EQ(spectrum[k], expected[k]) << "bin " << k;
  }
  for (std::size_t j = 1; j < spectrum.size() / 2; ++j) {
    EXPECT_EQ(spectrum[spectrum.size() - j], std::conj(spectrum[j])) << "bin " << j;
  }
}

TEST(ApplySiteAmplification, TwoPointTransformHasNoMirror) {
  std::vector<cf> spectrum{{3, 1}, {-2, 5}};
  const std::vector<float> gain{2.0f, 0.5f};
  apply_site_amplification(spectrum, gain);
  EXPECT_EQ(spectrum[0], cf(6, 2));
  EXPECT_EQ(spectrum[1], cf(-1, 2.5f));
}

TEST(ApplySiteAmplification, GainLengthMustMatch) {
  struct Case {
    std::size_t gain_bins;
    const char* message;
  };
  const Case cases[] = {
      {4, "a gain curve covers the positive half plus Nyquist, 5 bins for a 8-point transform"},
      {8, "a gain curve covers the positive half plus Nyquist, 5 bins for a 8-point transform"},
  };
  for (const auto& c : cases) {
    std::vector<cf> spectrum(8, cf(1, 1));
    const std::vector<float> gain(c.gain_bins, 2.0f);
    EXPECT_EQ(internal_error_of([&] { apply_site_amplification(spectrum, gain); }), c.message);
    EXPECT_EQ(spectrum, std::vector<cf>(8, cf(1, 1))) << "nothing scaled before the check";
  }
  std::vector<cf> odd(7);
  const std::vector<float> gain4(4, 1.0f);
  EXPECT_THROW(apply_site_amplification(odd, gain4), InternalError);
}

}  // namespace
}  // namespace corvane
