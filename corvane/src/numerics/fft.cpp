// Transform lengths and per-thread FFT plans.

#include "corvane/numerics/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <format>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "corvane/numerics/check.hpp"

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

  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan() {
    if (handle == nullptr) return;
    std::lock_guard lock(planner_mutex);
    fftwf_destroy_plan(handle);
  }
};

using PlanKey = std::pair<std::uint64_t, bool>;  // (length, forward)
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
std::shared_ptr<const Plan> make_plan(std::uint64_t length, bool forward) {
  check(length <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()), [&] {
    return std::format("the transform length {} exceeds the engine's size type", length);
  });
  AlignedBuffer scratch(length);
  const fftw_iodim64 dim{static_cast<std::ptrdiff_t>(length), 1, 1};
  // The owner exists before the plan, so no failure after planning can leak it.
  auto plan = std::make_shared<Plan>();
  {
    std::lock_guard lock(planner_mutex);
    plan->handle = fftwf_plan_guru64_dft(1, &dim, 0, nullptr, scratch.data, scratch.data,
                                         forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  check(plan->handle != nullptr,
        [&] { return std::format("the transform engine cannot plan length {}", length); });
  return plan;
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

  std::shared_ptr<const Plan> plan;
  {
    PlanMap& plans = thread_plans();
    const PlanKey key{length, forward};
    auto it = plans.find(key);
    if (it == plans.end()) it = plans.emplace(key, make_plan(length, forward)).first;
    plan = it->second;
  }

  auto* samples = reinterpret_cast<fftwf_complex*>(data.data());
  if (fftwf_alignment_of(reinterpret_cast<float*>(samples)) == 0) {
    fftwf_execute_dft(plan->handle, samples, samples);
    return;
  }
  // Off the SIMD alignment the plan was made for: run the same plan on an aligned copy, so the
  // result does not depend on where the caller's buffer lies.
  AlignedBuffer aligned(length);
  std::memcpy(aligned.data, samples, length * sizeof(fftwf_complex));
  fftwf_execute_dft(plan->handle, aligned.data, aligned.data);
  std::memcpy(samples, aligned.data, length * sizeof(fftwf_complex));
}

void forward(std::span<std::complex<float>> data) { transform(data, true); }

void inverse(std::span<std::complex<float>> data) { transform(data, false); }

std::size_t plans_in_this_thread() { return thread_plans().size(); }

}  // namespace corvane::fft
