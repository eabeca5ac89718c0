#pragma once
// The discrete Fourier transform of a real series of N samples through one complex transform of
// N/2: read as complex samples z_j = x_2j + i x_2j+1, its transform Z holds those of the even
// samples, E = (Z_k + conj Z_{N/2−k}) / 2, and of the odd ones, O = (Z_k − conj Z_{N/2−k}) / 2i,
// and the series' bins are X_k = E_k + W^k O_k with W = e^(−2πi/N) (Cooley and Tukey's split
// of a transform into its even and odd samples; e.g. Press et al., Numerical Recipes, 3rd ed.,
// §12.3). These are the turns on either side of the half-length transform; the bins k and
// N/2 − k are taken in pairs.
//
// Notation: n = N/2; spectra interleaved (re, im); cos_turn[k], sin_turn[k] = cos, sin 2πk/N
// for k ≤ N/4.

#include <cstddef>

namespace corvane::real_halves {

// After the forward transform of N/2: z holds Z_0 … Z_{n−1} (n complex) and receives the bins
// X_0 … X_n of the real series (n + 1 complex; X_0 and X_n with zero imaginary parts).
void separate(float* z, const float* cos_turn, const float* sin_turn, std::size_t n);

// Before the inverse transform of N/2: x holds the bins X_0 … X_n of a real series (n + 1
// complex, the imaginary parts of X_0 and X_n ignored) and receives Z'_0 … Z'_{n−1}, whose
// unnormalised inverse transform of N/2 is N times the series read as complex samples (the
// real-output inverse's scale).
void join(float* x, const float* cos_turn, const float* sin_turn, std::size_t n);

}  // namespace corvane::real_halves
