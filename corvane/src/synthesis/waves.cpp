#include "corvane/synthesis/waves.hpp"

#include <algorithm>
#include <cmath>

#include "corvane/synthesis/streams.hpp"

namespace corvane {
namespace {

// Tells the P streams apart from every S stream (the first 64 bits of the fractional part of
// √2, an arbitrary constant with mixed bits).
constexpr std::uint64_t kPWaveStreamTag = 0x6a09e667f3bcc908ULL;

}  // namespace

WaveSettings WaveSettings::of(const WaveOptions& options, const std::vector<Layer>& vmod) {
  WaveSettings out{options, vmod, 0.0f};
  for (Layer& l : out.p_site_model) l.vsh_km_s = l.vp_km_s;
  for (const Layer& l : vmod)
    out.max_p_velocity_km_s = std::max(out.max_p_velocity_km_s, static_cast<float>(l.vp_km_s));
  return out;
}

FreeSurfaceP free_surface_p(double p, double vp_km_s, double vs_km_s) {
  const double a = vp_km_s;
  const double b2 = vs_km_s * vs_km_s;
  const double eta_a = std::sqrt(std::max(1.0 / (a * a) - p * p, 0.0));
  const double eta_b = std::sqrt(std::max(1.0 / b2 - p * p, 0.0));
  const double bend = 1.0 / b2 - 2.0 * p * p;
  const double d = bend * bend + 4.0 * p * p * eta_a * eta_b;
  const double radial = 4.0 * a * p * eta_a * eta_b / (b2 * d);
  const double vertical = 2.0 * a * eta_a * bend / (b2 * d);
  constexpr double kVerticalIncidence = 2.0;
  return {static_cast<float>(radial / kVerticalIncidence),
          static_cast<float>(vertical / kVerticalIncidence)};
}

std::uint64_t p_wave_stream_seed(std::uint64_t ray_seed) {
  return mix64(ray_seed ^ kPWaveStreamTag);
}

}  // namespace corvane
