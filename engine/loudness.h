// Loudness: the reference and the DUT are measured over their common overlap
// after ITU-R BS.1770 (K-weighting, gated 400 ms blocks) with the EBU R128
// loudness range (gated 3 s blocks, 10th to 95th percentile), their maximum
// momentary and short-term loudness, a 4x oversampled true peak and the sample
// peak; the DUT's figures are compared with the reference's.
//
// The measurement streams each channel once through the filters and keeps only
// per-block sums, so its memory grows with the number of blocks (about 20
// numbers per second of audio), not with the samples. Its figures are bit for
// bit those of the array form built from loudness_k_weight and loudness_blocks.
#pragma once

#include <cstdint>

#include "core/wav.h"

// The figures of one file. A figure with nothing to measure reads -200 (the
// loudness range reads 0).
struct loudness_measurement {
    double integrated_lufs = 0.0;      // gated integrated loudness, LUFS
    double lra_lu = 0.0;               // loudness range, LU
    double true_peak_dbtp = 0.0;       // largest 4x oversampled magnitude over all channels (never below a sample), dBTP
    double sample_peak_dbfs = 0.0;     // largest sample magnitude over all channels, dBFS
    double max_momentary_lufs = 0.0;   // largest 400 ms block loudness, LUFS
    double max_short_term_lufs = 0.0;  // largest 3 s block loudness, LUFS
};

// Why a measurement could not be made. Either failure fails the check.
enum loudness_status : uint8_t {
    LOUDNESS_MEASURED = 0,       // the figures are the measurement
    LOUDNESS_OUT_OF_MEMORY = 1,  // a working array could not be obtained
    // Samples so large (a float file may hold 1e200) that a power or the
    // oversampled signal would overflow: such a file cannot be measured.
    LOUDNESS_OUT_OF_RANGE = 2,
};

struct loudness_result {
    loudness_measurement ref;          // reference figures
    loudness_measurement dut;          // DUT figures
    double delta_integrated_lu = 0.0;  // DUT minus reference, LU (taken plainly, also at -200)
    double delta_true_peak_db = 0.0;   // dB
    double delta_lra_lu = 0.0;         // LU
    double delta_max_momentary_lu = 0.0;   // LU
    double delta_max_short_term_lu = 0.0;  // LU
    double delta_sample_peak_db = 0.0;     // dB
    uint8_t pass = 0;                  // the verdict
    // LOUDNESS_MEASURED, or the first failure of the two measurements; the
    // failed file shows the silence figures.
    uint8_t status = LOUDNESS_MEASURED;
};

// The settings of one run of the check.
struct loudness_params {
    double integrated_tolerance_lu = 0.0;     // LU
    double true_peak_tolerance_db = 0.0;      // dB
    uint8_t true_peak_ceiling_enabled = 0;    // 1: the ceiling below applies
    double true_peak_ceiling_dbtp = 0.0;      // dBTP
};

// Measures ref and dut over their overlap (reference frame i pairs with DUT
// frame i + offset), channels 0 and 1 at the reference's rate, and fills
// *result (overwritten whole). ref and dut must have the same rate and channel
// count. Verdict, each tolerance t of params widened by 1e-5 * |t|: fail when
// the DUT's true peak rises by more than true_peak_tolerance_db; else, when
// true_peak_ceiling_enabled is not 0, fail when the DUT's true peak is above
// true_peak_ceiling_dbtp; else pass when |delta_integrated_lu| is within
// integrated_tolerance_lu. A comparison with NaN fails, and so does a
// measurement that could not be made (result->status).
// Returns false only when a working array could not be obtained (the run is
// then out of memory); the result is filled either way. A null ref or dut
// also returns false, with the silence figures; a null result is ignored.
bool loudness_analyze(loudness_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                      const loudness_params &params);

// Fills *measurement (overwritten whole) from channels 0 .. channel_count - 1
// (1 or 2) of frame_count frames of audio starting at start_frame, at
// sample_rate Hz. channel_count is capped at 2 and at the audio's channels, and
// the frames at those the audio holds. Nothing to measure (no frames, no
// channels, no rate) gives the silence figures and LOUDNESS_MEASURED. Any
// failure gives the silence figures with its status.
loudness_status loudness_measure(loudness_measurement *measurement, const wav_audio *audio, uint32_t channel_count,
                                 int64_t start_frame, int64_t frame_count, double sample_rate);

// Block series of K-weighted signals in array form: signals holds
// channel_count arrays of frame_count doubles. Blocks of block_sec seconds
// start every (1 - overlap) * block_sec seconds; a block past the end is
// dropped. *levels receives the block levels in LUFS (-200 for a silent
// block) and, when powers is not null, *powers the per-channel mean squares,
// channel_count per block, both in time order; *count the number of blocks.
// The outputs are set to empty first; the caller frees *levels and *powers
// with free() (null when there is no block). Returns false only when the
// arrays cannot be obtained (or levels or count is null), with nothing
// handed back.
bool loudness_blocks(const double *const *signals, uint32_t channel_count, int64_t frame_count, double sample_rate,
                     double block_sec, double overlap, double **levels, double **powers, int64_t *count);

// Percentile p (percent) of n >= 1 ascending values, interpolating linearly
// between neighbours. 0 for n < 1.
double percentile(const double *values, int64_t n, double p);

// ---- Building blocks of the measurement, shown for their tests ----

// K-weighting for one sample rate: a high-frequency shelf and a high-pass in
// cascade. The high-pass numerator is 1, -2, 1.
struct loudness_k_filter {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;  // shelf numerator
    double a1 = 0.0, a2 = 0.0;            // shelf denominator (a0 = 1)
    double hp_a1 = 0.0, hp_a2 = 0.0;      // high-pass denominator (a0 = 1)
};

// Filter state (transposed direct form II); zero is the initial state.
struct loudness_k_state {
    double s1 = 0.0, s2 = 0.0;  // shelf
    double t1 = 0.0, t2 = 0.0;  // high-pass
};

// Designs the K-weighting for sample_rate Hz (> 0).
void loudness_k_design(double sample_rate, loudness_k_filter *filter);

// K-weights n samples of in into out (they may be the same array), carrying
// *state across calls.
void loudness_k_weight(const loudness_k_filter *filter, loudness_k_state *state, const double *in, double *out,
                       int64_t n);

// Integrated loudness of a momentary series (levels and per-channel powers as
// loudness_blocks gives them): absolute gate -70 LUFS, relative gate 10 LU
// below the mean of the blocks at or above it. Sets *integrated_lufs (-200
// when no block passes). Returns false when a mean power overflowed.
bool loudness_gate_integrated(const double *levels, const double *powers, int64_t count, uint32_t channel_count,
                              double *integrated_lufs);

// Loudness range of a short-term series: levels at or above -70 LUFS, then at
// or above 20 LU below their power mean; the spread between the 10th and 95th
// percentiles. Sets *lra_lu (0 when nothing remains, and on failure).
loudness_status loudness_gate_range(const double *levels, int64_t count, double *lra_lu);

// The 48 taps of the 4x oversampling filter of the true peak: phase p of an
// output sample n is the sum over k = 0 .. 11 of taps[4k + p] * x[n - k].
void loudness_true_peak_taps(double taps[48]);
