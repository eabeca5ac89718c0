#pragma once
// Transform lengths and discrete Fourier transforms.
//
// Conventions, for N = data.size(): forward X[k] = sum_j x[j] e^(-2 pi i jk/N), inverse
// x[j] = sum_k X[k] e^(+2 pi i jk/N); neither scales, so inverse(forward(x)) = N x. Data are
// interleaved single-precision complex samples (std::complex<float>, the engine's layout).
// Plans are cached per thread and never shared between threads: each thread keeps one plan
// per (length, direction) it has met, for its whole life. A station run meets a few lengths
// (the census counts them), so the cache stays small; plans_in_this_thread reports its size.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::fft {

// The smallest L >= at_least with L = m 2^k, m in {2, 6, 10, 14}: always even, odd part 1, 3, 5
// or 7. Fails (InternalError) when at_least > 2^63.
std::uint64_t good_length(std::uint64_t at_least);

// In-place unnormalised DFT of any even length, forward or inverse. An odd length fails with
// "the transform requires an even length, got {len}" and leaves `data` untouched. Any buffer of
// the length may be passed: the result does not depend on where it lies in memory.
void transform(std::span<std::complex<float>> data, bool forward);

// transform(data, true).
void forward(std::span<std::complex<float>> data);
// transform(data, false).
void inverse(std::span<std::complex<float>> data);

// Number of (length, direction) plans this thread has built so far.
std::size_t plans_in_this_thread();

}  // namespace corvane::fft
