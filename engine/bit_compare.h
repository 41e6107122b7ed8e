// Bit comparison: every sample of the aligned overlap, exact or within a
// tolerance in decibels at 6 dB per bit of the DUT's resolution. Serves both
// the bit-exactness and the bit-accuracy check.
#pragma once

#include <cstdint>

#include "core/wav.h"

struct bit_compare_result {
    uint8_t pass = 0;                   // the comparison passed
    uint64_t samples_compared = 0;      // frames in the overlap x channels
    uint64_t samples_differing = 0;     // samples whose values are not equal
    uint64_t first_diff_frame = 0;      // reference frame of the first differing sample
    uint32_t first_diff_channel = 0;    // its channel
    double first_diff_ref_value = 0.0;  // its reference value (sample scale, about [-1, 1])
    double first_diff_dut_value = 0.0;  // its DUT value
    double max_error_db = 0.0;          // 6 x log2 of the largest error in steps; -999.0 when none differs
    uint64_t worst_diff_frame = 0;      // reference frame of the largest error (first of equal ones)
    uint32_t worst_diff_channel = 0;    // its channel
    double worst_diff_ref_value = 0.0;  // its reference value
    double worst_diff_dut_value = 0.0;  // its DUT value
};

// The "no difference" value of max_error_db.
constexpr double BIT_COMPARE_NO_ERROR_DB = -999.0;

// Compares reference frame i with DUT frame i + offset over the overlap and
// fills *result (zeroed first). tolerance_db exactly 0 asks for an exact
// comparison (pass = nothing differs); any other value passes when
// tolerance_db >= max_error_db. An empty overlap fails in both modes.
// Errors are counted in steps: in float mode (either file IEEE float) in
// 24-bit steps, where a sample differs when the values are unequal; in
// integer mode in the DUT's steps, where a sample differs when the files'
// integer codes differ once the shallower file's code is shifted up to the
// deeper file's depth (equal values never differ). So a lossless widening,
// either way round, has nothing differing, and a reference k bits deeper
// than the DUT differs by |ref code - DUT code x 2^k| / 2^k of the DUT's
// steps: half a step reads -6 dB. A float DUT against an integer reference
// whose every compared sample is exactly an integer code of the reference's
// depth, under one of the two common scales (code/2^(n-1) or
// code/(2^(n-1) - 1)), is compared the same way as an integer DUT of that
// depth: a lossless copy to float has nothing differing, and errors count in
// the reference's steps. The DUT is expected to have the reference's
// channel count; should they differ, only the channels both files have are
// compared. Allocates nothing; a null result is ignored, a null ref or dut
// compares nothing.
void bit_compare(bit_compare_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                 double tolerance_db);
