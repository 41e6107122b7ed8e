// What the quotient q = a / b of a level-fidelity pair settles on its own,
// before its difference 20 log10(q) is worked out: whether q lies clear of
// every bracket and limit the walk compares it against, and on which side
// of each. Every threshold cuts q's axis; between two neighbouring cuts
// each comparison has one answer, taken once when the table is built.
#pragma once

#include <cstdint>
#include <cstring>

// The thresholds, as quotients: q is "small" inside (run_small_lo,
// run_small_hi), "large" outside [run_large_lo, run_large_hi]; below the
// median bracket when q < med_below, above it when q > med_above; below
// the 99th percentile's bracket inside (p_in_lo, p_in_hi), above it outside
// [p_out_lo, p_out_hi]; and the same for the deviation's bracket (d_...).
struct quotient_cuts {
    double run_small_lo = 0.0, run_small_hi = 0.0, run_large_lo = 0.0, run_large_hi = 0.0;
    double med_below = 0.0, med_above = 0.0;
    double p_in_lo = 0.0, p_in_hi = 0.0, p_out_lo = 0.0, p_out_hi = 0.0;
    double d_in_lo = 0.0, d_in_hi = 0.0, d_out_lo = 0.0, d_out_hi = 0.0;
};

class quotient_table {
public:
    // Bits of an answer. SETTLED: q is normal (DBL_MIN <= q <= DBL_MAX),
    // small or large, and on a known side of all three brackets; the other
    // bits are only set with it. 0: the pair must be worked out in full.
    static constexpr unsigned SETTLED = 1, LARGE = 2, MED_BELOW = 4, P_BELOW = 8, DEV_BELOW = 16;

    // Buckets speed up the quotients within [q_lo, q_hi] (where most are
    // expected); any positive q is answered either way.
    void build(const quotient_cuts &cuts, double q_lo, double q_hi);

    // The answer for q > 0. A q equal to a cut is never settled. Over the
    // bucketed range, q's bit pattern (ordered as q is, q being positive)
    // picks a bucket with one subtraction and a shift; a bucket that holds
    // a cut, and any q outside the range, take the search.
    unsigned lookup(double q) const {
        const uint64_t j = (bits_of(q) - base_) >> shift_;  // wraps to a large value below the range
        if (j < buckets_) {
            const unsigned code = bucket_[j];
            if (code != MIXED) return code;
        }
        return search(q);
    }

private:
    static constexpr int CUTS = 32;
    static constexpr uint64_t BUCKETS = uint64_t{1} << 16;
    static constexpr unsigned char MIXED = 0x80;  // a cut lies in the bucket

    // Inline: it is on the path of every pair.
    static uint64_t bits_of(double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }

    // A search without branches: the comparisons go whichever way the
    // noisy data takes them.
    unsigned search(double q) const {
        int j = 0;
        j += (cut_[j + 15] < q) * 16;
        j += (cut_[j + 7] < q) * 8;
        j += (cut_[j + 3] < q) * 4;
        j += (cut_[j + 1] < q) * 2;
        j += (cut_[j] < q) * 1;
        // cut_[j - 1] < q <= cut_[j]
        return static_cast<unsigned>(cut_[j] != q) * code_[j];
    }

    void build_buckets(double q_lo, double q_hi);

    double cut_[CUTS] = {};
    unsigned char code_[CUTS] = {};
    uint64_t base_ = 0, buckets_ = 0;
    unsigned shift_ = 63;
    unsigned char bucket_[BUCKETS] = {};
};
