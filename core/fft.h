// Radix-2 complex FFT, in place, and the transform size for a signal length.
#pragma once

#include <cstdint>

// 1 when n < 2; otherwise the smallest power of two >= n (8 -> 8, 9 -> 16).
// A length above 2^63 has no such power and gives 0.
uint64_t next_pow2(uint64_t n);

// Transforms n complex values in place. data holds 2n doubles, interleaved
// (element k: real part at 2k, imaginary part at 2k + 1); the caller owns it.
// n must be a power of two; n < 2, or n not a power of two, returns without
// touching the data.
// Forward (inverse = 0): X[k] = sum_t x[t] e^(-2 pi i k t / n), unscaled.
// Inverse (inverse = 1): x[t] = (1/n) sum_k X[k] e^(+2 pi i k t / n).
// The order of every operation is fixed (bit reversal, one sin/cos per stage,
// the twiddle advanced by recurrence, division by n last), so every caller
// gets the same bits on every build. Allocates nothing.
void fft(double *data, uint64_t n, uint8_t inverse);
