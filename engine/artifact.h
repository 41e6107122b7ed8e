// Artifact detection: short local defects in the DUT (clicks, pops,
// glitches, clipping, dropouts) found in the residual DUT minus reference,
// against a rolling median and median absolute deviation.
#pragma once

#include <cstdint>

#include "core/wav.h"

struct artifact_channel {
    uint8_t pass = 0;                            // no counted event
    uint64_t samples_checked = 0;                // frames in the overlap
    uint64_t samples_excluded = 0;               // pairs below the noise floor on both sides
    uint64_t samples_flagged = 0;                // samples inside events
    uint64_t event_count = 0;                    // events found
    uint64_t counted_event_count = 0;            // events that count against the verdict
    uint64_t minor_event_count = 0;              // the other events
    int64_t worst_event_start_frame = 0;         // reference frame where the worst event starts
    uint64_t worst_event_length = 0;             // its length, samples
    uint8_t worst_event_counted = 0;             // the worst event is a counted one
    double worst_event_global_severity = 0.0;    // its largest global z-score / k (0 when k <= 0)
    double worst_event_severity = 0.0;           // its largest local z-score / k (0 when k <= 0)
    double worst_event_deviation_ratio = 0.0;    // its largest local z-score
};

struct artifact_result {
    artifact_channel channels[2];  // channels 0 and 1; the second stays zero for mono
    uint64_t channel_count = 0;    // the reference's channel count
    uint8_t pass = 0;              // every analysed channel passed
};

// The settings of one run of the check.
struct artifact_params {
    uint64_t window_samples = 0;        // rolling window; h = window_samples / 2 samples each side
    double k = 0.0;                     // a sample whose local z-score exceeds k is flagged
    uint64_t min_run = 0;               // shorter runs of flagged samples are no events
    double noise_floor_db = 0.0;        // dBFS; pairs below it on both sides are never flagged
    double min_severity = 0.0;          // an event counts when its local z-score exceeds min_severity x k
    uint64_t min_silence_clip_run = 0;  // ... or it holds that many consecutive clip/dropout samples (>= 1)
    double min_global_severity = 0.0;   // ... or its global z-score exceeds min_global_severity x k
};

// Pairs reference frame i with DUT frame i + offset over the overlap, for
// channels 0 and 1, and fills *result (zeroed first), with the settings of
// params.
// No spread, local or global, is taken as finer than one quantisation step
// of the coarser of the two files (wav_quantisation_step), so rounding
// next to digital silence is no artifact.
// An empty overlap fails the channel with every figure 0. The residuals are
// recomputed from the audio where needed.
// On long overlaps the two channels are worked on at the same time, on two
// threads when a second one can be had, in about twenty half-windows of
// doubles each; short overlaps and very wide windows take one channel after
// the other, each in one sliding window of at most min(window_samples + 1,
// overlap) values (in a buffer rounded up to a power of two). The global
// spread is computed only when an event needs it: the small buffers of the
// streamed global medians and, only when their sampled bracket misses, one
// array of doubles as long as the overlap. All is freed before returning.
// Returns true when the check ran; false when the heap refused a request,
// and the result then holds only channel_count (every channel and the
// result failed, figures 0) and the caller reports "out of memory". A null
// result is ignored (true).
bool artifact_analyze(artifact_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                      const artifact_params &params);
