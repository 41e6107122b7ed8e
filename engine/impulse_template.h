// Impulse-template check: an envelope of the largest DUT magnitude allowed
// at every sample, built from the reference frame by frame, and every DUT
// sample above it counted as a fail.
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/wav.h"

// Figures of one channel. When no sample failed the worst fields are 0.
struct impulse_template_channel {
    uint8_t pass = 0;            // 1 when no DUT sample rose above the envelope
    uint64_t total_fails = 0;    // DUT samples above the envelope, over all frames
    uint8_t has_worst = 0;       // 1 when a sample failed (worst fields set)
    int64_t worst_sample = 0;    // reference frame of the largest excess
    double worst_diff = 0.0;     // that excess: DUT magnitude minus envelope (> 0)
    double worst_ref_amp = 0.0;  // reference magnitude there
    double worst_dut_amp = 0.0;  // DUT magnitude there
};

struct impulse_template_result {
    impulse_template_channel channels[2];  // channel 1 stays zero for a mono file
    uint64_t channel_count = 0;            // the reference's channel count
    uint8_t pass = 0;                      // every analysed channel passed
};

// Working memory of impulse_envelope_build for frames of up to `capacity`
// samples. Owned by the caller; the arrays free themselves.
struct impulse_envelope_scratch {
    int64_t capacity = 0;
    heap_array<double> guard_max;     // largest magnitude over each guard stretch
    heap_array<double> before_level;  // guard levels, by the last sample of their stretch
    heap_array<double> after_level;   // guard levels, by the first sample of their stretch
    heap_array<int64_t> queue;        // sliding-maximum index queue
};

// Prepares `scratch` for frames of up to `capacity` samples (capacity >= 1).
// Returns false when the memory cannot be obtained; `scratch` is then empty.
bool impulse_envelope_scratch_init(impulse_envelope_scratch *scratch, int64_t capacity);

// Builds the envelope of one frame of n samples (1 <= n <= scratch capacity)
// into envelope[0..n): the floor, the peak level over the first and last
// `guard` samples, the reference magnitudes `mags` times `ratio`, and around
// every run of magnitudes above `peak` (a burst) its scaled peak over the
// burst and two samples on each side, then its scaled guard-stretch maximum
// over `guard` more samples on each side; burst levels are capped at 1.
// peak and floor are linear magnitudes. O(n) whatever the content: the guard
// stretches use sliding-window maxima.
void impulse_envelope_build(const double *mags, int64_t n, int64_t guard, double peak, double floor, double ratio,
                            double *envelope, impulse_envelope_scratch *scratch);

// The settings of one run of the check.
struct impulse_template_params {
    double peak_threshold_db = 0.0;  // dBFS; magnitudes above it form a burst
    double ratio = 0.0;              // the envelope's scale over the reference
    double noise_floor_db = 0.0;     // dBFS; the envelope never falls below it
    uint64_t frame_size = 0;         // samples per frame (0 counts as 1)
};

// Holds DUT frame i + offset against the envelope of reference frame i over
// the overlap, for channels 0 and 1 (those the reference has), in frames of
// params.frame_size samples from the overlap's start (the last one shorter),
// and fills *result (zeroed first). Levels are dBFS; the guard is 5 ms of the
// reference's sample rate. An empty overlap passes with every count 0.
// frame_size is capped by the overlap length before anything is allocated
// (0 counts as 1). Returns false when the working memory cannot be obtained:
// every analysed channel and the result are then failed with figures 0, so
// the caller can report the shortage. A null result is ignored; a null ref
// or dut analyses nothing.
bool impulse_template_analyze(impulse_template_result *result, const wav_audio *ref, const wav_audio *dut,
                              int64_t offset, const impulse_template_params &params);
