// Fourier amplitude spectra and band-limited resampling through FFTW (double precision).

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "measures.hpp"

namespace velmora::measures {
namespace {

// FFTW's planner keeps global state: plan creation and destruction in this process go through
// this lock. Executing a plan needs no lock.
constinit std::mutex planner_mutex;

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

template <class T>
FftwBuffer<T> allocate(std::size_t count) {
  auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * std::max<std::size_t>(count, 1)));
  if (p == nullptr) throw std::bad_alloc();
  return FftwBuffer<T>(p);
}

// One real transform of a fixed length with its own aligned buffers.
struct RealTransform {
  std::size_t length = 0;
  bool forward = true;
  FftwBuffer<double> real;
  FftwBuffer<fftw_complex> complex;
  fftw_plan plan = nullptr;

  RealTransform(std::size_t n, bool is_forward)
      : length(n),
        forward(is_forward),
        real(allocate<double>(n)),
        complex(allocate<fftw_complex>(n / 2 + 1)) {
    std::lock_guard lock(planner_mutex);
    const int size = static_cast<int>(n);
    plan = forward ? fftw_plan_dft_r2c_1d(size, real.get(), complex.get(), FFTW_ESTIMATE)
                   : fftw_plan_dft_c2r_1d(size, complex.get(), real.get(), FFTW_ESTIMATE);
    if (plan == nullptr) throw std::bad_alloc();
  }
  RealTransform(const RealTransform&) = delete;
  RealTransform& operator=(const RealTransform&) = delete;
  ~RealTransform() {
    std::lock_guard lock(planner_mutex);
    fftw_destroy_plan(plan);
  }
};

// The smallest even 2^a·3^b·5^c·7^d ≥ at_least, a length FFTW transforms quickly.
std::size_t good_length(std::size_t at_least) {
  std::size_t best = 2;
  while (best < at_least) best *= 2;
  for (std::size_t f7 = 1; f7 < best; f7 *= 7)
    for (std::size_t f5 = f7; f5 < best; f5 *= 5)
      for (std::size_t f3 = f5; f3 < best; f3 *= 3) {
        std::size_t length = 2 * f3;
        while (length < at_least) length *= 2;
        best = std::min(best, length);
      }
  return best;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace

struct Transforms::Impl {
  std::vector<std::unique_ptr<RealTransform>> plans;
  std::size_t n_record = 0;
  std::size_t n_padded = 0;
  std::vector<std::complex<double>> spectrum;  // of the loaded, zero-padded record
  // Per resampled length: the in-band gains 1/sinc², the scale of the inverse included.
  std::vector<std::pair<std::size_t, std::vector<double>>> gains;

  const std::vector<double>& gains_for(std::size_t length, std::size_t padded) {
    for (const auto& [l, g] : gains)
      if (l == length && g.size() == padded / 2 + 1) return g;
    std::vector<double> g(padded / 2 + 1);
    const double scale = 1.0 / static_cast<double>(padded);
    for (std::size_t k = 0; k < g.size(); ++k)
      g[k] = scale / std::pow(sinc(static_cast<double>(k) / static_cast<double>(length)), 2);
    gains.emplace_back(length, std::move(g));
    return gains.back().second;
  }

  RealTransform& get(std::size_t length, bool forward) {
    for (auto& p : plans)
      if (p->length == length && p->forward == forward) return *p;
    plans.push_back(std::make_unique<RealTransform>(length, forward));
    return *plans.back();
  }
};

Transforms::Transforms() : impl_(new Impl) {}
Transforms::~Transforms() { delete impl_; }

void Transforms::amplitude_spectrum(std::span<const double> record, double dt_s,
                                    std::span<double> out) {
  const std::size_t n = record.size();
  RealTransform& t = impl_->get(n, true);
  std::ranges::copy(record, t.real.get());
  fftw_execute(t.plan);
  for (std::size_t k = 0; k <= n / 2; ++k)
    out[k] = dt_s * std::hypot(t.complex[k][0], t.complex[k][1]);
}

void Transforms::load(std::span<const double> record) {
  const std::size_t n = record.size();
  // A quarter of the record of zeros keeps the interpolation of the record's end from wrapping
  // onto its start.
  const std::size_t padded = good_length(n + std::max<std::size_t>(n / 4, 64));
  RealTransform& t = impl_->get(padded, true);
  std::ranges::copy(record, t.real.get());
  std::fill(t.real.get() + n, t.real.get() + padded, 0.0);
  fftw_execute(t.plan);
  impl_->n_record = n;
  impl_->n_padded = padded;
  impl_->spectrum.resize(padded / 2 + 1);
  for (std::size_t k = 0; k <= padded / 2; ++k)
    impl_->spectrum[k] = {t.complex[k][0], t.complex[k][1]};
}

void Transforms::resample(std::size_t rate, std::vector<double>& out) {
  const std::size_t n = impl_->n_record;
  const std::size_t padded = impl_->n_padded;
  const std::size_t length = rate * padded;
  RealTransform& t = impl_->get(length, false);
  const std::vector<double>& gain = impl_->gains_for(length, padded);
  const std::size_t half = padded / 2;
  for (std::size_t k = 0; k <= length / 2; ++k) {
    std::complex<double> value = 0.0;
    if (k <= half) {
      value = impl_->spectrum[k] * gain[k];
      // The Nyquist bin of the record stands for both ±f_N once the band widens: half each.
      if (k == half && rate > 1) value *= 0.5;
    }
    t.complex[k][0] = value.real();
    t.complex[k][1] = value.imag();
  }
  fftw_execute(t.plan);
  out.assign(t.real.get(), t.real.get() + rate * (n - 1) + 1);
}

}  // namespace velmora::measures
