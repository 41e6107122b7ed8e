// Time-domain check: every sample of the aligned overlap, deviation of the
// DUT in percent of the reference, against a tolerance for low-level
// samples, one for ordinary signal and one for peaks.
#pragma once

#include <cstdint>

#include "core/wav.h"

// Figures of one channel. When no sample failed the worst fields are 0.
struct time_domain_channel {
    uint8_t pass = 0;                         // 1 when no sample failed
    uint64_t samples_included = 0;            // samples compared
    uint64_t samples_excluded = 0;            // both values at or below the noise floor
    uint64_t total_fails = 0;                 // samples above their tier's tolerance
    uint8_t has_worst = 0;                    // 1 when a sample failed (worst fields set)
    int64_t worst_sample = 0;                 // reference frame of the largest failing deviation
    double worst_diff_pct = 0.0;              // its deviation, percent of the (floored) reference
    double worst_ref_amp = 0.0;               // its reference sample, signed, as read
    double worst_dut_amp = 0.0;               // its DUT sample, signed, as read
    double worst_tolerance_pct = 0.0;         // the tolerance of its tier, percent
    uint64_t fails_low_level_signal_tier = 0; // failed samples of the low-level tier
    uint64_t fails_signal_tier = 0;           // failed samples of the signal tier
    uint64_t fails_peak_tier = 0;             // failed samples of the peak tier
};

struct time_domain_result {
    time_domain_channel channels[2];  // channel 1 stays zero for a mono file
    uint64_t channel_count = 0;       // the reference's channel count
    uint8_t pass = 0;                 // every analysed channel passed
};

// The settings of one run of the check: three tiers of the reference's
// level, each with its tolerance.
struct time_domain_params {
    double noise_floor_db = 0.0;                  // dBFS; pairs at or below it on both sides are left out
    double peak_threshold_db = 0.0;               // dBFS; the peak tier starts here
    double peak_tolerance_pct = 0.0;              // percent
    double low_level_signal_threshold_db = 0.0;   // dBFS; the low-level tier ends here
    double low_level_signal_tolerance_pct = 0.0;  // percent
    double signal_tolerance_pct = 0.0;            // percent, the tier between the two
};

// Compares reference frame i with DUT frame i + offset over the overlap, for
// channels 0 and 1 (those the reference has), and fills *result (zeroed
// first), with the settings of params. An empty overlap passes with
// every count 0. A deviation that does not fit a double (a zero reference
// under a floor of -inf dB, samples near the largest double) is recorded as
// the largest finite double, so it fails every finite tolerance and no result
// field is ever infinite or NaN. Allocates nothing; a null result is ignored,
// a null ref or dut analyses nothing.
void time_domain_analyze(time_domain_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                         const time_domain_params &params);

// The deviation of one pair after floor substitution: |d - r| * 100 / |r|
// percent; 0 when the values are equal; the largest finite double when the
// quotient overflows or r is 0 while d is not. Exposed for the tests.
double time_domain_deviation_pct(double r, double d);
