// Konno–Ohmachi smoothing of amplitude spectra.

#include <cmath>
#include <vector>

#include "measures.hpp"

namespace velmora::measures {
namespace {

// Below this |b·log10(f/fc)| the window is 1 to within 1e-12.
constexpr double kFlat = 1e-6;

// Σ W·A and Σ W over the bins for one centre; sin(x_k − xc) from the bins' precomputed sines.
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
void window_sums(const double* x, const double* sin_x, const double* cos_x, const double* amplitude,
                 std::size_t n, double xc, double sin_xc, double cos_xc, double& weighted,
                 double& total) {
  double sw = 0.0, st = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double d = x[k] - xc;
    const double s = sin_x[k] * cos_xc - cos_x[k] * sin_xc;
    const double ratio = std::abs(d) < kFlat ? 1.0 : s / d;
    const double r2 = ratio * ratio;
    const double w = r2 * r2;
    sw += w * amplitude[k];
    st += w;
  }
  weighted = sw;
  total = st;
}

}  // namespace

void konno_ohmachi(std::span<const double> frequency_hz, std::span<const double> amplitude,
                   std::span<const double> centre_hz, double bandwidth, std::span<double> out) {
  // Bins at 0 Hz (or below) get zero weight: the window vanishes as f → 0.
  std::size_t first = 0;
  while (first < frequency_hz.size() && frequency_hz[first] <= 0.0) ++first;
  const std::size_t n = frequency_hz.size() - first;
  std::vector<double> x(n), sin_x(n), cos_x(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = bandwidth * std::log10(frequency_hz[first + k]);
    sin_x[k] = std::sin(x[k]);
    cos_x[k] = std::cos(x[k]);
  }
  for (std::size_t c = 0; c < centre_hz.size(); ++c) {
    const double xc = bandwidth * std::log10(centre_hz[c]);
    double weighted = 0.0, total = 0.0;
    window_sums(x.data(), sin_x.data(), cos_x.data(), amplitude.data() + first, n, xc, std::sin(xc),
                std::cos(xc), weighted, total);
    out[c] = total > 0.0 ? weighted / total : 0.0;
  }
}

}  // namespace velmora::measures
