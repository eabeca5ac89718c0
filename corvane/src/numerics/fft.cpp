// Transform lengths and per-thread FFT plans.

#include "corvane/numerics/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <format>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "corvane/numerics/check.hpp"
#include "numerics/real_halves.hpp"

namespace corvane::fft {
namespace {

static_assert(sizeof(std::complex<float>) == sizeof(fftwf_complex));

// FFTW's planner (plan creation and plan destruction) shares global state and is not
// re-entrant; only fftwf_execute* is safe to call from several threads. Threads build their own
// plans, so every planner call in this process goes through this one lock. Transforms never take
// it.
constinit std::mutex planner_mutex;

// An immutable plan; destroyed (under the planner lock) when the last handle goes, which is at
// the exit of the thread whose cache holds it.
struct Plan {
  fftwf_plan handle = nullptr;
  // Real kinds: cos(2πk/N) and sin(2πk/N) for k ≤ N/4, the turns between the half-length
  // transform's bins and the real series' (real_halves.hpp).
  std::vector<float> cos_turn, sin_turn;

  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan() {
    if (handle == nullptr) return;
    std::lock_guard lock(planner_mutex);
    fftwf_destroy_plan(handle);
  }
};

enum class Kind : std::uint8_t { Forward, Inverse, ForwardReal, InverseReal };

using PlanKey = std::pair<std::uint64_t, Kind>;
using PlanMap = std::map<PlanKey, std::shared_ptr<const Plan>>;

// Each thread's plans: created empty on first use, grown on demand, never evicted.
PlanMap& thread_plans() {
  thread_local PlanMap plans;
  return plans;
}

// Owner of an fftwf_malloc block (SIMD-aligned).
struct AlignedBuffer {
  fftwf_complex* data;

  explicit AlignedBuffer(std::uint64_t length) {
    const std::uint64_t bytes = checked_mul(length, sizeof(fftwf_complex), "a transform buffer");
    data = static_cast<fftwf_complex*>(fftwf_malloc(bytes));
    check(data != nullptr,
          [&] { return std::format("cannot allocate a transform buffer of length {}", length); });
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { fftwf_free(data); }
};

// Plans deterministically: FFTW_ESTIMATE picks the algorithm from a cost model, so every thread
// gets the same plan for a length (a measured plan would vary between runs). The plan is made
// in place on an aligned block and so assumes SIMD-aligned data; transform() only ever hands it
// data on that alignment. Measured here: with FFTW_UNALIGNED instead, a transform took about
// 2x to 2.5x as long (1280 to 14336), because it forgoes the SIMD kernels, and its results
// differ in the last bits from the aligned plan's.
std::shared_ptr<const Plan> make_plan(std::uint64_t length, Kind kind) {
  check(length <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()), [&] {
    return std::format("the transform length {} exceeds the engine's size type", length);
  });
  const fftw_iodim64 dim{static_cast<std::ptrdiff_t>(length), 1, 1};
  // The owner exists before the plan, so no failure after planning can leak it.
  auto plan = std::make_shared<Plan>();
  if (kind == Kind::Forward || kind == Kind::Inverse) {
    AlignedBuffer scratch(length);
    std::lock_guard lock(planner_mutex);
    plan->handle =
        fftwf_plan_guru64_dft(1, &dim, 0, nullptr, scratch.data, scratch.data,
                              kind == Kind::Forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  } else {
    // A real series of N samples is N/2 complex ones (even samples real, odd imaginary): a
    // complex transform of N/2, out of place between aligned blocks, and the turns that
    // separate or join the halves. FFTW's own real-input plans from its estimating planner are
    // slower here than its complex plan of half the length (5.7 against 3.9 µs at N = 3584).
    const std::uint64_t half = length / 2;
    const fftw_iodim64 half_dim{static_cast<std::ptrdiff_t>(half), 1, 1};
    AlignedBuffer in(half), out(half);
    {
      std::lock_guard lock(planner_mutex);
      plan->handle = fftwf_plan_guru64_dft(1, &half_dim, 0, nullptr, in.data, out.data,
                                           kind == Kind::ForwardReal ? FFTW_FORWARD : FFTW_BACKWARD,
                                           FFTW_ESTIMATE);
    }
    const std::uint64_t turns = length / 4 + 1;
    plan->cos_turn.resize(turns);
    plan->sin_turn.resize(turns);
    for (std::uint64_t k = 0; k < turns; ++k) {
      const double angle =
          2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
      plan->cos_turn[k] = static_cast<float>(std::cos(angle));
      plan->sin_turn[k] = static_cast<float>(std::sin(angle));
    }
  }
  check(plan->handle != nullptr,
        [&] { return std::format("the transform engine cannot plan length {}", length); });
  return plan;
}

// This thread's plan for (length, kind), built on first use. The cache never drops a plan while
// its thread lives, so the reference stays valid for the caller's transform.
const Plan& plan_for(std::uint64_t length, Kind kind) {
  PlanMap& plans = thread_plans();
  const PlanKey key{length, kind};
  auto it = plans.find(key);
  if (it == plans.end()) it = plans.emplace(key, make_plan(length, kind)).first;
  return *it->second;
}

bool aligned(const void* p) {
  return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}

void check_real_shapes(std::uint64_t length, std::uint64_t bin_count) {
  check(length % 2 == 0,
        [&] { return std::format("the transform requires an even length, got {}", length); });
  check(bin_count == length / 2 + 1, [&] {
    return std::format("a real transform of length {} takes {} bins, got {}", length,
                       length / 2 + 1, bin_count);
  });
}

}  // namespace

std::uint64_t good_length(std::uint64_t at_least) {
  constexpr std::uint64_t kMultipliers[] = {2, 6, 10, 14};
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t length : kMultipliers) {
    while (length < at_least) {
      check(length <= std::numeric_limits<std::uint64_t>::max() / 2, [&] {
        return std::format(
            "a transform length of at least {} overflows the 64-bit size type and is not a real "
            "request",
            at_least);
      });
      length *= 2;
    }
    best = std::min(best, length);
  }
  return best;
}

void transform(std::span<std::complex<float>> data, bool forward) {
  const std::uint64_t length = data.size();
  check(length % 2 == 0,
        [&] { return std::format("the transform requires an even length, got {}", length); });
  if (length == 0) return;

  const Plan& plan = plan_for(length, forward ? Kind::Forward : Kind::Inverse);

  auto* samples = reinterpret_cast<fftwf_complex*>(data.data());
  if (fftwf_alignment_of(reinterpret_cast<float*>(samples)) == 0) {
    fftwf_execute_dft(plan.handle, samples, samples);
    return;
  }
  // Off the SIMD alignment the plan was made for: run the same plan on an aligned copy, so the
  // result does not depend on where the caller's buffer lies.
  AlignedBuffer aligned(length);
  std::memcpy(aligned.data, samples, length * sizeof(fftwf_complex));
  fftwf_execute_dft(plan.handle, aligned.data, aligned.data);
  std::memcpy(samples, aligned.data, length * sizeof(fftwf_complex));
}

void forward(std::span<std::complex<float>> data) { transform(data, true); }

void forward_real(std::span<const float> series, std::span<std::complex<float>> bins) {
  const std::uint64_t length = series.size();
  check_real_shapes(length, bins.size());
  if (length == 0) return;
  const Plan& plan = plan_for(length, Kind::ForwardReal);
  const std::uint64_t half = length / 2;
  // The plan leaves its input untouched (out of place), so the const_cast writes nothing.
  auto* in = reinterpret_cast<fftwf_complex*>(const_cast<float*>(series.data()));
  auto* out = reinterpret_cast<fftwf_complex*>(bins.data());
  if (aligned(in) && aligned(out)) {
    fftwf_execute_dft(plan.handle, in, out);
  } else {
    // Off the alignment the plan was made for: the same plan on aligned copies.
    AlignedBuffer samples(half), spectrum(half);
    std::memcpy(samples.data, in, length * sizeof(float));
    fftwf_execute_dft(plan.handle, samples.data, spectrum.data);
    std::memcpy(out, spectrum.data, half * sizeof(fftwf_complex));
  }
  real_halves::separate(reinterpret_cast<float*>(bins.data()), plan.cos_turn.data(),
                        plan.sin_turn.data(), half);
}

void inverse_real(std::span<std::complex<float>> bins, std::span<float> series) {
  const std::uint64_t length = series.size();
  check_real_shapes(length, bins.size());
  if (length == 0) return;
  const Plan& plan = plan_for(length, Kind::InverseReal);
  const std::uint64_t half = length / 2;
  real_halves::join(reinterpret_cast<float*>(bins.data()), plan.cos_turn.data(),
                    plan.sin_turn.data(), half);
  auto* in = reinterpret_cast<fftwf_complex*>(bins.data());
  auto* out = reinterpret_cast<fftwf_complex*>(series.data());
  if (aligned(in) && aligned(out)) {
    fftwf_execute_dft(plan.handle, in, out);
    return;
  }
  AlignedBuffer spectrum(half), samples(half);
  std::memcpy(spectrum.data, in, half * sizeof(fftwf_complex));
  fftwf_execute_dft(plan.handle, spectrum.data, samples.data);
  std::memcpy(out, samples.data, length * sizeof(float));
}

void inverse(std::span<std::complex<float>> data) { transform(data, false); }

std::size_t plans_in_this_thread() { return thread_plans().size(); }

}  // namespace corvane::fft
