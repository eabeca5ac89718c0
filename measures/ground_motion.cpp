// Peak motions by integration, Arias intensity, significant durations and CAV.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "measures.hpp"

namespace velmora::measures {
namespace {

// Standard gravity (m/s²), the g of the Arias intensity.
constexpr double kGravity_m_s2 = 9.80665;
constexpr double kCm_per_m = 100.0;

// y[k] = y[k−1] + dt·(x[k−1] + x[k])/2 from y[0] = 0.
void cumulative_trapezoid(std::span<const double> x, double dt_s, std::span<double> y) {
  if (x.empty()) return;
  double sum = 0.0;
  y[0] = 0.0;
  for (std::size_t k = 1; k < x.size(); ++k) {
    sum += 0.5 * dt_s * (x[k - 1] + x[k]);
    y[k] = sum;
  }
}

// Subtracts the least-squares quadratic in the sample index. The fit uses the abscissa mapped
// onto [−1, 1], where the normal equations stay well conditioned for any record length.
void remove_quadratic(std::span<double> y) {
  const std::size_t n = y.size();
  if (n < 3) {
    std::ranges::fill(y, 0.0);  // a quadratic passes through up to three points
    return;
  }
  const double centre = 0.5 * static_cast<double>(n - 1);
  double s[5] = {};  // Σ x^j
  double r[3] = {};  // Σ x^j·y
  for (std::size_t k = 0; k < n; ++k) {
    const double x = (static_cast<double>(k) - centre) / centre;
    const double x2 = x * x;
    s[0] += 1.0;
    s[1] += x;
    s[2] += x2;
    s[3] += x2 * x;
    s[4] += x2 * x2;
    r[0] += y[k];
    r[1] += x * y[k];
    r[2] += x2 * y[k];
  }
  // Solve [s0 s1 s2; s1 s2 s3; s2 s3 s4]·c = r by Cramer's rule.
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h,
                 double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  const double det = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
  const double c0 = det3(r[0], s[1], s[2], r[1], s[2], s[3], r[2], s[3], s[4]) / det;
  const double c1 = det3(s[0], r[0], s[2], s[1], r[1], s[3], s[2], r[2], s[4]) / det;
  const double c2 = det3(s[0], s[1], r[0], s[1], s[2], r[1], s[2], s[3], r[2]) / det;
  for (std::size_t k = 0; k < n; ++k) {
    const double x = (static_cast<double>(k) - centre) / centre;
    y[k] -= c0 + x * (c1 + x * c2);
  }
}

double peak_abs(std::span<const double> x) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  return peak;
}

// The time (s) at which the nondecreasing `cumulative` first reaches `level`, linear between
// samples.
double crossing_s(std::span<const double> cumulative, double level, double dt_s) {
  const auto it = std::ranges::lower_bound(cumulative, level);
  if (it == cumulative.begin()) return 0.0;
  if (it == cumulative.end()) return dt_s * static_cast<double>(cumulative.size() - 1);
  const std::size_t k = static_cast<std::size_t>(it - cumulative.begin());
  const double before = cumulative[k - 1];
  const double fraction = (level - before) / (cumulative[k] - before);
  return dt_s * (static_cast<double>(k - 1) + fraction);
}

}  // namespace

void integrate(std::span<const double> acceleration_cm_s2, double dt_s,
               std::span<double> velocity_cm_s, std::span<double> displacement_cm) {
  cumulative_trapezoid(acceleration_cm_s2, dt_s, velocity_cm_s);
  remove_quadratic(velocity_cm_s);
  cumulative_trapezoid(velocity_cm_s, dt_s, displacement_cm);
  remove_quadratic(displacement_cm);
}

GroundMotion ground_motion(std::span<const double> a, double dt_s, std::vector<double>& scratch) {
  const std::size_t n = a.size();
  scratch.resize(2 * n);
  std::span<double> first(scratch.data(), n);
  std::span<double> second(scratch.data() + n, n);
  GroundMotion m{};
  m.pga_cm_s2 = peak_abs(a);
  integrate(a, dt_s, first, second);
  m.pgv_cm_s = peak_abs(first);
  m.pgd_cm = peak_abs(second);

  // Arias (1970): I = π/(2g)·∫a² dt, here with a in m/s², the integral by the trapezoidal rule.
  for (std::size_t k = 0; k < n; ++k) {
    const double a_m_s2 = a[k] / kCm_per_m;
    first[k] = a_m_s2 * a_m_s2;
  }
  cumulative_trapezoid(first, dt_s, second);
  const double total = n > 0 ? second[n - 1] : 0.0;
  m.arias_m_s = std::numbers::pi / (2.0 * kGravity_m_s2) * total;
  // Significant durations: the time between 5 % and 75 % (95 %) of the cumulative ∫a² dt.
  if (total > 0.0) {
    const double t5 = crossing_s(second, 0.05 * total, dt_s);
    m.d5_75_s = crossing_s(second, 0.75 * total, dt_s) - t5;
    m.d5_95_s = crossing_s(second, 0.95 * total, dt_s) - t5;
  }
  // Cumulative absolute velocity ∫|a| dt, trapezoidal.
  double cav = 0.0;
  for (std::size_t k = 1; k < n; ++k) cav += 0.5 * dt_s * (std::abs(a[k - 1]) + std::abs(a[k]));
  m.cav_cm_s = cav;
  return m;
}

}  // namespace velmora::measures
