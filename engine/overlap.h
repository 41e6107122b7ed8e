// The stretch of reference frames that both files cover once aligned.
#pragma once

#include <cstdint>

// Reference frame i is paired with DUT frame i + offset. Every check walks
// reference frames s0 <= i < end; the DUT frame of i is i + offset.
struct frame_overlap {
    int64_t s0 = 0;      // first reference frame in the overlap
    int64_t end = 0;     // one past the last reference frame (== s0 when empty)
    int64_t length = 0;  // end - s0, 0 when the files do not overlap
};

// s0 = max(0, -offset), end = min(ref_frames, dut_frames - offset); empty
// (length 0, end == s0) when end <= s0. Frame counts above INT64_MAX and
// offsets whose arithmetic would overflow are clamped, so the result is
// always a valid index range into both files.
frame_overlap compute_overlap(uint64_t ref_frames, uint64_t dut_frames, int64_t offset);
