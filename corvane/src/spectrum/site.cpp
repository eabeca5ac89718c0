// Notation: β shear velocity, ρ density, h thickness of a layer; the quarter-wavelength column
// reaches the depth an S wave travels in a quarter period, and its mean impedance is ρ̄ × β̄.

#include "corvane/spectrum/site.hpp"

#include <cmath>
#include <format>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/vecmath.hpp"
#include "numerics/vector_kernel.hpp"

namespace corvane {
namespace {

// The far end of the flat extension beyond the last table frequency (1e15 in f32).
constexpr float kBeyondTableLogHz = 999999986991104.0f;

struct TablePoint {
  float log_hz;
  float factor;
};

// gain[k] = ((x[k] − lo.x) × (hi.f − lo.f)) / (hi.x − lo.x) + lo.f over a run of bins that
// share one interval: the logarithm of the gain, exponentiated afterwards.
CORVANE_VECTOR_KERNEL
void interpolate_run(const float* x, TablePoint lo, TablePoint hi, float* gain, std::size_t m) {
  for (std::size_t k = 0; k < m; ++k)
    gain[k] = ((x[k] - lo.log_hz) * (hi.factor - lo.factor)) / (hi.log_hz - lo.log_hz) + lo.factor;
}

}  // namespace

void site_amplification_factors(std::span<const Layer> vmod, std::uint64_t source_layer,
                                std::span<const float> table_log_frequency,
                                std::span<float> factors) {
  check(factors.size() == table_log_frequency.size(), [&] {
    return std::format("site factors need one entry per table frequency, got {} for {}",
                       factors.size(), table_log_frequency.size());
  });
  check(vmod.size() >= 2, [&] {
    return std::format("site amplification needs a model of at least 2 layers, got {}",
                       vmod.size());
  });
  check(source_layer < vmod.size(), [&] {
    return std::format("source layer {} is outside a model of {} layers", source_layer,
                       vmod.size());
  });

  const Layer& src = vmod[source_layer];
  const float vdsrc = static_cast<float>(src.vsh_km_s * src.density_g_cm3);

  for (std::size_t n = 0; n < table_log_frequency.size(); ++n) {
    const float f = std::exp(table_log_frequency[n]);
    const float quarter = 0.25f / f;

    float t = static_cast<float>(vmod[1].thickness_km / vmod[1].vsh_km_s);
    float rho_h_over_beta = 0.0f;
    float h = 0.0f;
    std::size_t c = 1;
    float t_top = 0.0f;
    if (!(t >= quarter || source_layer == 1)) {
      c = 2;
      for (;;) {
        check(c < vmod.size(), [&] {
          return std::format(
              "the quarter-wavelength column ran past the bottom of a {}-layer model", vmod.size());
        });
        const Layer& above = vmod[c - 1];
        rho_h_over_beta =
            static_cast<float>(static_cast<double>(rho_h_over_beta) +
                               above.density_g_cm3 * above.thickness_km / above.vsh_km_s);
        h = static_cast<float>(static_cast<double>(h) + above.thickness_km);
        t_top = t;
        t = static_cast<float>(static_cast<double>(t) + vmod[c].thickness_km / vmod[c].vsh_km_s);
        // Below the source layer its properties are continued downward.
        if (t >= quarter || c == source_layer) break;
        ++c;
      }
    }

    const double d = static_cast<double>(quarter - t_top);
    const double q = static_cast<double>(quarter);
    const float beta_bar = static_cast<float>((static_cast<double>(h) + d * vmod[c].vsh_km_s) / q);
    const float rho_bar =
        static_cast<float>((static_cast<double>(rho_h_over_beta) + d * vmod[c].density_g_cm3) / q);
    factors[n] = 0.5f * std::log(vdsrc / (rho_bar * beta_bar));
  }
}

void site_gain_curve(std::span<const float> log_frequency_hz,
                     std::span<const float> table_log_frequency, std::span<const float> factors,
                     std::span<float> gain) {
  check(!gain.empty(), [] { return std::string("a site gain curve needs at least one bin"); });
  check(log_frequency_hz.size() >= gain.size(), [&] {
    return std::format("a site gain curve of {} bins needs as many bin frequencies, got {}",
                       gain.size(), log_frequency_hz.size());
  });
  check(!factors.empty() && factors.size() == table_log_frequency.size(), [&] {
    return std::format("site factors need one entry per table frequency, got {} for {}",
                       factors.size(), table_log_frequency.size());
  });

  const std::size_t np = gain.size() - 1;
  const std::size_t last = factors.size() - 1;

  // The interval only moves forward, on the first bin beyond its upper end; the bins up to
  // that one share it and are interpolated together.
  TablePoint lo{0.0f, factors[0]};
  TablePoint hi{table_log_frequency[0], factors[0]};
  std::size_t next = 1;
  bool flat = false;
  std::size_t k = 1;
  while (k < np) {
    const float x = log_frequency_hz[k];
    while (!flat && x > hi.log_hz) {
      if (next <= last) {
        lo = hi;
        hi = TablePoint{table_log_frequency[next], factors[next]};
        ++next;
      } else {
        lo = TablePoint{table_log_frequency[last], factors[last]};
        hi = TablePoint{kBeyondTableLogHz, factors[last]};
        flat = true;
      }
    }
    std::size_t end = k + 1;
    if (flat) {
      end = np;
    } else {
      while (end < np && !(log_frequency_hz[end] > hi.log_hz)) ++end;
    }
    interpolate_run(log_frequency_hz.data() + k, lo, hi, gain.data() + k, end - k);
    k = end;
  }
  gain[0] = factors[0];
  gain[np] = factors[last];
  vecmath::exp(gain, gain);
}

}  // namespace corvane
