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

// The frame sizes a user may set for a spectrum (the spectral checks, plot,
// corvpeek's window): 1024, 2048, 4096, 8192, 16384 or 32768, as
// FFT_SIZES_TEXT lists them in messages.
bool fft_size_allowed(uint64_t n);
extern const char FFT_SIZES_TEXT[];  // "1024, 2048, 4096, 8192, 16384, 32768"

// The frame size used when none is set: 8192 up to 48 kHz, 16384 up to
// 96 kHz, 32768 above, halved while it is above 8192 and longer than the
// frames there are to look at. 8192 is the floor: a shorter signal is told
// apart by the checks themselves.
constexpr uint64_t FFT_DEFAULT_FLOOR = 8192;
uint64_t fft_default_size(uint32_t sample_rate, int64_t frames);
