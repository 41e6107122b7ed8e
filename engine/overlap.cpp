#include "engine/overlap.h"

#include <algorithm>
#include <limits>

frame_overlap compute_overlap(uint64_t ref_frames, uint64_t dut_frames, int64_t offset) {
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    const int64_t rf = ref_frames > static_cast<uint64_t>(big) ? big : static_cast<int64_t>(ref_frames);
    const int64_t df = dut_frames > static_cast<uint64_t>(big) ? big : static_cast<int64_t>(dut_frames);

    frame_overlap o;
    // -offset overflows only for INT64_MIN, which no file can satisfy anyway.
    if (offset == std::numeric_limits<int64_t>::min()) return o;
    const int64_t s0 = offset < 0 ? -offset : 0;
    // dut_frames - offset: with offset < 0 it can exceed INT64_MAX; then the
    // reference's length is the bound.
    int64_t dut_end;
    if (offset < 0 && df > big + offset)
        dut_end = big;
    else
        dut_end = df - offset;
    const int64_t end = std::min(rf, dut_end);
    if (end <= s0) {
        o.s0 = s0;
        o.end = s0;
        return o;
    }
    o.s0 = s0;
    o.end = end;
    o.length = end - s0;
    return o;
}
