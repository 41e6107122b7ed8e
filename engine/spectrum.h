// Hann-windowed level spectrum: the one analysis window of every FFT spectrum
// in the system (spectral fidelity, distortion, chart spectra, peak finder).
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/wav.h"

// Level written for a bin without energy (dBFS).
constexpr double SPECTRUM_FLOOR_DB = -200.0;

// Analysis window weight i of n (n >= 2):
// w[i] = 0.5 * (1 - cos(2*pi*(i + 1) / (n - 1))), i = 0 .. n-1.
// The phase index is i + 1 and the divisor n - 1; the levels of every report
// depend on exactly this shape, so it is not the textbook periodic Hann.
double hann_window_weight(uint64_t i, uint64_t n);

// Writes the level in dBFS of bins 0 .. n/2 - 1 of the windowed frame of n
// samples of `channel` of `audio` starting at frame `start_frame` into
// `levels` (caller's array of at least n/2 doubles). Amplitude is
// |X[k]| * 4 / n (the 4/n makes up for the window's mean of one half, so a
// bin-centred sine of amplitude A reads about 20*log10(A)); an amplitude of
// 0 reads SPECTRUM_FLOOR_DB. n is a power of two >= 2 and the frame lies
// inside the audio (frames start_frame .. start_frame + n - 1).
// The transform buffer is taken from the heap and released in the call.
// Returns true when the levels were written; false when the working memory
// could not be obtained, and `levels` then holds SPECTRUM_FLOOR_DB in every
// bin so that no stale values can be read as a spectrum.
bool hann_spectrum_db(const wav_audio &audio, uint32_t channel, int64_t start_frame, uint64_t n,
                      double *levels);

// Reusable state for many spectra of one size: the window and one transform
// buffer, so that a scan allocates nothing per frame. Owned by the caller;
// the arrays free themselves.
struct spectrum_workspace {
    uint64_t n = 0;             // frame length the workspace was prepared for
    heap_array<double> window;  // n window weights
    heap_array<double> buffer;  // 2n doubles: one interleaved complex transform
};

// Prepares `ws` for frames of n samples (n a power of two >= 2). Returns
// false when the memory cannot be obtained; `ws` is then empty (n = 0).
bool spectrum_workspace_init(spectrum_workspace *ws, uint64_t n);

// As hann_spectrum_db, with the workspace's window and buffer (n = ws.n).
// `ws` must have been prepared by spectrum_workspace_init.
void hann_spectrum_db_ws(spectrum_workspace *ws, const wav_audio &audio, uint32_t channel,
                         int64_t start_frame, double *levels);

// The forward transform of one windowed frame into ws->buffer: x[i * stride]
// times window weight i in the real parts, zeros in the imaginary ones.
void spectrum_transform(spectrum_workspace *ws, sample_ptr x, uint64_t stride);

// Two real frames of ws->n samples in one complex transform: frame a
// windowed in the real parts, frame b in the imaginary parts, transformed in
// place in ws->buffer. unpack_pair_bin separates the two spectra.
void spectrum_transform_pair(spectrum_workspace *ws, sample_ptr xa, uint64_t stride_a, sample_ptr xb,
                             uint64_t stride_b);

// Twice the transforms A and B of the two real frames at bin k, from the
// packed transform Z = A + iB of n points (z interleaved, as fft leaves it):
// 2A[k] = Z[k] + conj Z[n-k] = (ar, ai) and 2B[k] = (Z[k] - conj Z[n-k]) / i
// = (br, bi). The halving is left to the caller's scale, where it is exact.
struct packed_bin {
    double ar, ai, br, bi;
};
inline packed_bin unpack_pair_bin(const double *z, uint64_t n, uint64_t k) {
    const uint64_t m = (n - k) & (n - 1);
    const double zr = z[2 * k], zi = z[2 * k + 1];
    const double mr = z[2 * m], mi = z[2 * m + 1];
    return packed_bin{zr + mr, zi - mi, zi + mi, mr - zr};
}

// Level spectra of two real frames of the same length from one complex
// transform: frame a (channel of audio_a at start_a) goes in the real part,
// frame b (same channel of audio_b at start_b) in the imaginary part, and the
// two spectra are separated afterwards, their levels taken from the power
// with the natural logarithm. Same levels as two separate
// hann_spectrum_db_ws calls up to the last bits, at about half the cost; two
// frames of identical samples get a transform of their own and identical
// levels (so a bit-exact DUT compares at exactly 0). Both frames lie inside
// their audio; `channel` exists in both.
void hann_spectrum_db_pair(spectrum_workspace *ws, const wav_audio &audio_a, int64_t start_a,
                           const wav_audio &audio_b, int64_t start_b, uint32_t channel,
                           double *levels_a, double *levels_b);

// Hann-windowed spectrum of one channel over a window that may reach past
// either end of the audio (the point-query tool centres its window on any
// frame, the first and last included), and the chart spectra.
//   samples, frames, channels  interleaved audio: frames * channels values
//   channel                    the channel analysed (< channels)
//   window_start               frame of window position 0; frames of the window
//                              before 0 or at frames and beyond read as silence
//   n                          window length, a power of two >= 2
//   empty_db                   level written for a bin of amplitude exactly 0
//   levels                     caller's array of n/2: 20 log10 of |X[k]| * (4/n)
//   amplitudes                 optional caller's array of n/2 (null: not
//                              written): the same amplitudes on a common scale,
//                              for ratios between bins (see below)
// Window weight w[i] as hann_window_weight, the product formed as
// (1 - cos) * 0.5 * x. Samples above 2^900 would overflow the transform's
// sums, so a window holding one is scaled by 2^-200 before the transform and
// its levels get the 2^200 back in dB; every level is then finite. The
// amplitudes stay scaled in that case, which keeps their ratios.
// Returns false (outputs untouched) when the transform's 2n doubles cannot
// be obtained; they are released before the call returns.
bool hann_padded_spectrum(sample_ptr samples, uint64_t frames, uint32_t channels, uint32_t channel,
                          int64_t window_start, uint64_t n, double empty_db, double *levels, double *amplitudes);

// A peak of a Hann spectrum placed between bins: from the amplitudes a, b, c
// of bins k - 1, k, k + 1 (b the peak), delta = 2 (c - a) / (a + 2b + c).
struct hann_peak_fit {
    double offset = 0.0;  // where the peak lies, in bins from k: -0.5 .. +0.5
    double gain = 1.0;    // the window's response there relative to a bin centre (<= 1)
};

// Fills fit from the three amplitudes: delta above 0.5 gives offset 0.5 and
// gain 0.8488263631567752 ((2/pi) / 0.75); otherwise offset = max(delta,
// -0.5) and gain = |sin(pi d) / (pi d)| / |1 - d^2| (1 / |1 - d^2| when
// |d| < 1e-12). The level of the peak is the bin's level - 20 log10(gain),
// at most about 1.42 dB above it. Returns false (fit untouched) when delta is
// not a finite number (amplitudes beyond the double range).
bool hann_fit_peak(double a, double b, double c, hann_peak_fit *fit);
