// Spectral snapshot chart: the magnitude spectrum of one frame of one
// channel, reference against DUT or a single signal, as an inline SVG of
// 1000 x 320 user units followed by its spectral_chart_data block, from which
// the page's zoom script redraws it.
//
// The caller writes the scope around the chart (scope head, the zoom frame
// <div class="zoom-frame" data-zoom-kind="spectral" id="...">, the zoom box
// and the legend); see report/zoom_script.h.
//
// Geometry (user units): plot box x 58 .. 990, y 12 (+20 dB) .. 276 (-140 dB).
// Levels: y(v) = 276 - (min(v, 20) + 140) / 160 * 264, and 276 below -140.
//
// Non-finite numbers never reach the SVG or the data block: a level that is
// NaN or infinite is taken at the nearest end of -140 .. +20 dB (NaN at
// -140), a frequency at the nearest end of 0 .. nyquist (NaN at 0), a fail
// difference at the nearest end of -160 .. +160 dB (NaN at 0); an optional
// threshold that is NaN counts as not given.
#pragma once

#include <cstdint>

#include "core/text_buffer.h"
#include "core/wav.h"

// Chart level of a bin without energy (dBFS). Smaller positive amplitudes
// give lower levels, which are drawn on the bottom edge and carried in the
// data block as they are.
constexpr double SPECTRAL_CHART_EMPTY_DB = -140.0;

// At most this many peaks are drawn and written.
constexpr uint64_t SPECTRAL_CHART_MAX_PEAKS = 64;

// Frequency scales (argument freq_scale).
constexpr uint32_t SPECTRAL_SCALE_LOG = 0;
constexpr uint32_t SPECTRAL_SCALE_LINEAR = 1;

// Appends the chart of channel `channel` to `out`.
//   ref, dut        the reference (or the only signal) and the DUT (null: one
//                   signal); both are read, never kept. The channel must exist
//                   in both.
//   offset          DUT frame = reference frame + offset (ignored without DUT)
//   fft_size        frame length N, a power of two >= 2
//   noise_floor_db  always drawn as a tier line and the lower band's edge
//   low_level_threshold_db, peak_threshold_db
//                   optional tier lines (null: not drawn, null in the data)
//   freq_scale      SPECTRAL_SCALE_LINEAR, else logarithmic
//   frame_start     wanted first reference frame, or null to centre the frame
//                   in the overlap; either way the frame is kept inside it
//   id_suffix       appended to the element ids (null: nothing)
//   ref_peak_out, dut_peak_out
//                   optional; receive the window-corrected peak levels (dB)
//                   of the two spectra (the DUT's only with a DUT), written
//                   before any drawing
//   fail_freq_hz, fail_diff_db
//                   both given with a DUT: the fail marker at that frequency
//                   with that signed difference
//   peak_freqs_hz, peak_levels_db, peak_count
//                   peaks to label (count 0 or null arrays: none); the first
//                   SPECTRAL_CHART_MAX_PEAKS are drawn in ascending frequency
// When the overlap is shorter than N, only the note
// <p class="cv-chart-note">Not enough overlapping samples to render a spectral snapshot.</p>
// is appended and no peak level is handed back.
// Returns true when everything was appended (the note included); false when
// memory could not be obtained, an append failed (what was appended stays,
// without a data block), N is not a power of two >= 2, the sample rate is 0
// or the channel does not exist in a file (nothing appended then).
bool render_spectral_chart(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                           uint64_t fft_size, double noise_floor_db, const double *low_level_threshold_db,
                           const double *peak_threshold_db, uint32_t freq_scale, const int64_t *frame_start,
                           const char *id_suffix, uint32_t channel, double *ref_peak_out, double *dut_peak_out,
                           const double *fail_freq_hz, const double *fail_diff_db, const double *peak_freqs_hz,
                           const double *peak_levels_db, uint64_t peak_count);

// The chart spectrum of n samples of `channel` of `audio` from frame
// `first_frame` (the frame must lie inside the audio; n a power of two >= 2):
// Hann-windowed (the system's analysis window), amplitude |X[k]| * 4 / n,
// level 20 log10 of it, SPECTRAL_CHART_EMPTY_DB for an amplitude of exactly 0.
// Writes bins 0 .. n/2 - 1 into `levels` (caller's array of n/2 doubles);
// every level is finite, also for samples near the largest double.
// Returns false (levels untouched) when the transform's work area of 2n
// doubles cannot be obtained; it is freed before the call returns.
bool hann_magnitude_spectrum_db(const wav_audio &audio, uint32_t channel, int64_t first_frame, uint64_t n,
                                double *levels);

// Level of the largest bin of `levels` (count values, the first on ties),
// raised by the Hann window's scalloping loss estimated from its two
// neighbours (at most about 1.42 dB). A largest bin at index 0, 1 or the last
// is returned as it is; one value returns it; no values return -140.
double corrected_peak_level_db(const double *levels, uint64_t count);

// Writes into `order` (caller's array of count indexes) the indexes
// 0 .. count - 1 ordered by ascending value; equal values keep their order
// (insertion sort).
void argsort_ascending(const double *values, uint64_t count, uint64_t *order);

// A step of 1, 2, 5 or 10 times a power of ten for an axis spanning `span`
// (> 0): the nearest such figure when rounded, else the next one up. A span
// that is not positive and finite gives 1.
double nice_axis_step(double span, bool rounded);

// x coordinate of a frequency (Hz) on the chart. Linear: 58 + f / nyquist *
// 932 with f kept in 0 .. nyquist. Logarithmic: 20 Hz at 58 and the nyquist
// at 990, frequencies below 20 Hz at 58 and above the nyquist past 990. A
// nyquist that gives no axis (not above 0, or not above 20 Hz on the
// logarithmic scale) puts everything at 58.
double freq_to_x(double freq_hz, double nyquist_hz, uint32_t freq_scale);

// Appends "key":[v0,v1,...] with each value as "%.2f" ("[]" when count is 0).
// A NaN or infinite value is written as the nearest end of -140 .. +20 (NaN
// as -140). False when an append fails.
bool write_double_array_json(text_buffer *out, const char *key, const double *values, uint64_t count);

// Appends one tier line across the plot at the level's height (stroke
// --gate, dashed "4,3") and its label (HTML text) at its left end.
bool write_threshold_marker(text_buffer *out, double level_db, const char *label);

// Appends one trace: a polyline through bin k at x of k * bin_hz and the
// bin's level, skipping bins below 20 Hz on the logarithmic scale. The
// colour is a custom property name such as "--ref-trace".
bool write_spectrum_polyline(text_buffer *out, const double *levels, uint64_t bins, double bin_hz, double nyquist_hz,
                             const char *colour_property, uint32_t freq_scale);
