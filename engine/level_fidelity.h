// Level fidelity: does the DUT track the reference's level sample by sample?
// For every aligned pair above a noise floor the level difference in dB is
// taken, and its distribution (median, spread, 99th percentile) and the
// longest run of large differences are judged.
#pragma once

#include <cstdint>

#include "core/wav.h"

struct level_fidelity_channel {
    uint8_t pass = 0;                        // the channel passed
    uint64_t samples_included = 0;           // pairs whose difference was taken
    uint64_t samples_excluded = 0;           // pairs below the noise floor on both sides
    double median_db = 0.0;                  // median of the signed differences, dB
    double mad_db = 0.0;                     // median absolute deviation from median_db, dB (unscaled)
    double p99_abs_db = 0.0;                 // 99th percentile of the absolute differences, dB
    uint8_t has_worst = 0;                   // a worst point was recorded
    int64_t worst_sample = 0;                // reference frame of the largest absolute difference
    double worst_diff_db = 0.0;              // signed difference there (DUT minus reference), dB
    double worst_ref_amp = 0.0;              // |reference sample| there
    double worst_dut_amp = 0.0;              // |DUT sample| there
    double longest_sustained_run_ms = 0.0;   // longest run of large differences, ms
    uint8_t sustained_run_failed = 0;        // that run reached min_sustained_run_ms
};

struct level_fidelity_result {
    level_fidelity_channel channels[2];  // channels 0 and 1; the second stays zero for mono
    uint64_t channel_count = 0;          // the reference's channel count
    uint8_t pass = 0;                    // every analysed channel passed
};

// The settings of one run of the check.
struct level_fidelity_params {
    double noise_floor_db = 0.0;        // dBFS
    double p99_tolerance_db = 0.0;      // dB
    double min_sustained_run_ms = 0.0;  // ms; 0 or less switches the run test off
};

// Pairs reference frame i with DUT frame i + offset over the overlap, for
// channels 0 and 1, and fills *result (zeroed first). A side below the floor
// counts as being at the floor; pairs below it on both sides are left out.
// A difference is large when its magnitude exceeds p99_tolerance_db plus
// 1e-5 of its magnitude; a channel fails when its 99th percentile is large
// or when a run of large differences lasts min_sustained_run_ms or longer
// (0 or less switches the run test off). An empty overlap, or one wholly
// below the floor, passes with every count 0. The two channels are worked on
// at the same time, on two threads when a second one can be had. A long
// overlap is summarised during one walk, in buffers of a few hundredths of
// its length per channel; a short one, or one whose sampled brackets miss
// (by chance), keeps every difference in one array of doubles as long as
// the overlap per channel. All is freed before returning. Returns true when
// the check ran; false when the heap refused a request, and the result then
// holds only channel_count (every channel and the result failed, figures 0)
// and the caller reports "out of memory". A null result is ignored (true).
bool level_fidelity_analyze(level_fidelity_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                            const level_fidelity_params &params);
