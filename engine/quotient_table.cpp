/*
 * Turns the thresholds into a sorted axis of cuts, with one answer code per interval between
 * neighbouring cuts. It then maps the bit patterns of [q_lo, q_hi] onto buckets that carry those
 * codes directly. build fills cut_ and code_ before build_buckets, which needs both: a bucket with
 * no cut inside takes the code search gives for its first value. lookup reads only what build
 * left, so build must run before any lookup.
 */
#include "engine/quotient_table.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

namespace {

double from_bits(uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace

void quotient_table::build(const quotient_cuts &c, double q_lo, double q_hi) {
    const double cuts[] = {DBL_MIN,      DBL_MAX,     c.run_small_lo, c.run_small_hi, c.run_large_lo, c.run_large_hi,
                           c.med_below,  c.med_above, c.p_in_lo,      c.p_in_hi,      c.p_out_lo,     c.p_out_hi,
                           c.d_in_lo,    c.d_in_hi,   c.d_out_lo,     c.d_out_hi};
    constexpr int count = sizeof cuts / sizeof cuts[0];
    static_assert(count < CUTS, "one +inf pad at least keeps the search in range");
    // DBL_MIN and DBL_MAX are cuts too, so the normal test has intervals of its own. The sixteen
    // slots left over hold +inf and sort to the end, which keeps search's five fixed steps inside
    // the array.
    for (int j = 0; j < CUTS; ++j) cut_[j] = j < count ? cuts[j] : std::numeric_limits<double>::infinity();
    std::sort(cut_, cut_ + CUTS);
    for (int j = 0; j < CUTS; ++j) {
        // The open interval (lo, hi): q > T holds throughout when T <= lo,
        // q < T when T >= hi, as no cut lies inside.
        const double lo = j == 0 ? -std::numeric_limits<double>::infinity() : cut_[j - 1], hi = cut_[j];
        auto above = [lo](double T) { return lo >= T; };
        auto below = [hi](double T) { return hi <= T; };
        const bool normal = above(DBL_MIN) && below(DBL_MAX);
        const bool small = above(c.run_small_lo) && below(c.run_small_hi);
        const bool large = below(c.run_large_lo) || above(c.run_large_hi);
        const bool mb = below(c.med_below), ma = above(c.med_above);
        const bool pb = above(c.p_in_lo) && below(c.p_in_hi);
        const bool pa = above(c.p_out_hi) || below(c.p_out_lo);
        const bool db = above(c.d_in_lo) && below(c.d_in_hi);
        const bool da = below(c.d_out_lo) || above(c.d_out_hi);
        // An interval lying between a bracket's inner and outer cut is on neither side of it, so
        // it gets 0.
        const bool settled = normal && (small || large) && (mb || ma) && (pb || pa) && (db || da);
        code_[j] = static_cast<unsigned char>(settled ? SETTLED | (large ? LARGE : 0) | (mb ? MED_BELOW : 0) |
                                                            (pb ? P_BELOW : 0) | (db ? DEV_BELOW : 0)
                                                      : 0);
    }
    build_buckets(q_lo, q_hi);
}

void quotient_table::build_buckets(double q_lo, double q_hi) {
    buckets_ = 0;
    base_ = 0;
    shift_ = 63;
    // Without a positive, ordered, finite range no bucket is built, and buckets_ of 0 sends every
    // lookup to search.
    if (!(q_lo > 0.0 && q_lo <= q_hi && q_hi < DBL_MAX)) return;
    const uint64_t lo = bits_of(q_lo), span = bits_of(q_hi) - lo, last = bits_of(DBL_MAX);
    unsigned shift = 0;
    while ((span >> shift) >= BUCKETS) ++shift;
    base_ = lo;
    shift_ = shift;
    buckets_ = (span >> shift) + 1;
    int k = 0;  // the first cut not below the bucket
    for (uint64_t j = 0; j < buckets_; ++j) {
        const uint64_t first = lo + (j << shift), end = first + ((uint64_t{1} << shift) - 1);
        if (end > last) {  // reaches past the finite doubles
            bucket_[j] = MIXED;
            continue;
        }
        const double qa = from_bits(first), qb = from_bits(end);
        while (k < CUTS && cut_[k] < qa) ++k;
        // No cut within [qa, qb]: every q there lies in the open interval of qa.
        bucket_[j] = (k < CUTS && cut_[k] <= qb) ? MIXED : static_cast<unsigned char>(search(qa));
    }
}
