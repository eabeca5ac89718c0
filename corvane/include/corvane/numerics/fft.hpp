#pragma once
// Transform lengths and discrete Fourier transforms.
//
// Conventions, for N = data.size(): forward X[k] = sum_j x[j] e^(-2 pi i jk/N), inverse
// x[j] = sum_k X[k] e^(+2 pi i jk/N); neither scales, so inverse(forward(x)) = N x. Data are
// interleaved single-precision complex samples (std::complex<float>, the engine's layout).
// Plans are cached per thread and never shared between threads: each thread keeps one plan
// per (length, kind) it has met, for its whole life; the kinds are the complex forward and
// inverse transforms and the real-input forward and real-output inverse ones. A station run meets a
// few lengths (the census counts them), so the cache stays small; plans_in_this_thread reports its
// size.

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

// The forward transform of a real series of even length N = series.size(), bins 0 … N/2 of it
// into `bins` (N/2 + 1 entries); bins N/2 + 1 … N − 1 are their conjugate mirror and are not
// formed. The same sums as forward() of the series as complex samples with zero imaginary
// parts, at about half the cost; the rounding differs. `series` is left as it was.
void forward_real(std::span<const float> series, std::span<std::complex<float>> bins);

// The inverse transform of the Hermitian spectrum whose bins 0 … N/2 are `bins` (N/2 + 1
// entries, N = series.size() even): the real series into `series`. The imaginary parts of
// bins 0 and N/2 play no part. The same sums as the real part of inverse() of the mirrored
// spectrum, at about half the cost; the rounding differs. `bins` is overwritten.
void inverse_real(std::span<std::complex<float>> bins, std::span<float> series);

// Number of (length, kind) plans this thread has built so far.
std::size_t plans_in_this_thread();

}  // namespace corvane::fft
