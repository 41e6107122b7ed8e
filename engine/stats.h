// Order statistics shared by the checks.
//
// Rules: the median of an even count is the mean of the two middle values;
// a q-quantile is the element at index llround(q * (n - 1)) of the ascending
// order, capped at n - 1. None of these functions accepts NaN (the checks
// never produce one); infinities are ordered as usual.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/alloc.h"

// Median of an ascending array of n >= 1 values (0 for n == 0).
double median_sorted(const double *values, size_t n);

// Sorts values[0..n) ascending in place and returns their median (0 for n == 0).
double median(double *values, size_t n);

// Index of the q-quantile among n >= 1 ascending values:
// llround(q * (n - 1)), capped at n - 1 and floored at 0. 0 for n == 0.
size_t quantile_index(size_t n, double q);

// The q-quantile of an ascending array of n >= 1 values (0 for n == 0).
double quantile_sorted(const double *values, size_t n, double q);

// Selection versions: the same figures as median() / quantile_sorted() of a
// sorted copy, bit for bit, in linear expected time. They reorder values in
// place (the array ends up partitioned, not sorted).
double median_select(double *values, size_t n);
double quantile_select(double *values, size_t n, double q);

// The same on derived values without a copy: the median of |v - center| and
// the q-quantile of |v| over values[0..n), equal bit for bit to building the
// derived array and taking median() / quantile_sorted() of it. They reorder
// values in place, each value kept as it is.
double median_abs_deviation_select(double *values, size_t n, double center);
double abs_quantile_select(double *values, size_t n, double q);

// ---------------------------------------------------------------------------
// Streamed selection: order statistics of values that arrive one at a time,
// without holding all of them. A sample of the values brackets the wanted
// rank; one pass counts the values below the bracket and keeps only those
// inside it, and a selection among those gives the exact value, equal bit
// for bit to sorting all of them. A bracket misses only by chance (the
// values are ordered very differently from the sample); the caller then
// selects on an array of all values. No value may be NaN.

// Up to this many values a streamed selection simply keeps them all.
constexpr size_t STREAM_ALL_BELOW = size_t{1} << 18;
// Values drawn for a bracket.
constexpr size_t STREAM_SAMPLE_SIZE = size_t{1} << 16;

// One pass's tally around a bracket [lo, hi].
struct rank_bracket {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    size_t below = 0;  // values < lo
    size_t eq_lo = 0;  // values == lo
    size_t eq_hi = 0;  // values == hi (when hi != lo)
    size_t count = 0;  // values strictly inside, kept in inner
    size_t cap = 0;
    bool overflow = false;  // more values inside than cap: the tally is useless
    heap_array<double> inner;
};

// Sets the bracket and room for cap values inside it, plus one spare slot
// so that a writer without branches may store at inner[count] before it
// decides to keep the value; false when the room cannot be obtained.
bool rank_bracket_init(rank_bracket &b, double lo, double hi, size_t cap);

// Most values fall on either side of the bracket at random, so the side is
// counted without a branch and the one branch taken is the rare "inside".
inline void rank_bracket_add(rank_bracket &b, double v) {
    b.below += v < b.lo;
    // One test for "outside": the larger of lo - v and v - hi is positive
    // exactly when v < lo or v > hi (the sign of a difference of doubles is
    // exact, and an infinite end gives -inf). Two tests would let the
    // compiler branch on the random one.
    if (std::max(b.lo - v, v - b.hi) > 0.0) return;
    if (v == b.lo) {
        ++b.eq_lo;
    } else if (v == b.hi) {
        ++b.eq_hi;
    } else if (b.count < b.cap) {
        b.inner[b.count++] = v;
    } else {
        b.overflow = true;
    }
}

// The same tally without a branch on the value, for values that fall
// inside the bracket at random (it uses the spare slot of inner).
inline void rank_bracket_add_unpredictable(rank_bracket &b, double v) {
    b.below += v < b.lo;
    b.eq_lo += v == b.lo;
    b.eq_hi += (v == b.hi) & (b.hi != b.lo);
    const size_t inside = (v > b.lo) & (v < b.hi), room = b.count < b.cap;
    b.inner[b.count] = v;
    b.count += inside & room;
    b.overflow |= (inside & (1 - room)) != 0;
}

// The value of ascending rank `rank` among all values tallied; false when
// the rank lies outside the bracket or the tally overflowed. Reorders inner.
bool rank_bracket_value(rank_bracket &b, size_t rank, double &out);

// Median of `total` tallied values (the mean of the two middle ones for an even count).
bool rank_bracket_median(rank_bracket &b, size_t total, double &out);

// A bracket from an ascending sample of s values for the ranks at fractions
// p_lo <= p_hi of the whole (0 = smallest, 1 = largest), wide enough (about
// four standard deviations of a sample rank on either side) to miss only
// by chance; an end beyond the sample is infinite.
void bracket_from_sorted_sample(const double *sorted, size_t s, double p_lo, double p_hi, double &lo, double &hi);

// A larger sample for a walk that gathers several statistics at once over
// a long run of n values: narrower brackets leave fewer values to work out
// in full, which saves more than the larger sample costs. Between
// STREAM_SAMPLE_SIZE and four times that, about one value in 128.
inline size_t stream_wide_sample_size(size_t n) {
    return std::min(std::max(n / 128, STREAM_SAMPLE_SIZE), 4 * STREAM_SAMPLE_SIZE);
}

// Sample position j of `size` over n >= size values, one per stratum of
// n / size, jittered within it so that a periodic signal cannot line up
// with the stride.
inline size_t stream_sample_position(size_t j, size_t n, size_t size = STREAM_SAMPLE_SIZE) {
    const size_t stride = n / size;
    uint64_t x = (static_cast<uint64_t>(j) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return j * stride + static_cast<size_t>(x % stride);
}

// What a streamed selection came to.
enum stream_outcome : int {
    STREAM_FOUND = 0,      // the value is exact
    STREAM_MISSED = 1,     // the bracket missed, or nothing to select: the caller selects on an array
    STREAM_NO_MEMORY = 2,  // the heap refused: the caller reports "out of memory"
};

// The values of ascending rank `rank` and, when want_next, rank + 1 among
// the n values key(i), i in [0, n), read in one pass after the sample
// (next_value is left alone otherwise). key must be callable as
// double key(size_t).
template <class Key>
stream_outcome select_streamed(size_t n, const Key &key, size_t rank, bool want_next, double &value,
                               double &next_value) {
    if (n == 0 || rank >= n || (want_next && rank + 1 >= n)) return STREAM_MISSED;
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    size_t cap = n;
    if (n > STREAM_ALL_BELOW) {
        heap_array<double> sample = alloc_array<double>(STREAM_SAMPLE_SIZE);
        if (!sample) return STREAM_NO_MEMORY;
        for (size_t j = 0; j < STREAM_SAMPLE_SIZE; ++j) sample[j] = key(stream_sample_position(j, n));
        std::sort(sample.get(), sample.get() + STREAM_SAMPLE_SIZE);
        const double last = static_cast<double>(n - 1);
        bracket_from_sorted_sample(sample.get(), STREAM_SAMPLE_SIZE, static_cast<double>(rank) / last,
                                   static_cast<double>(want_next ? rank + 1 : rank) / last, lo, hi);
        cap = n / 32;
    }
    rank_bracket b;
    if (!rank_bracket_init(b, lo, hi, cap)) return STREAM_NO_MEMORY;
    for (size_t i = 0; i < n; ++i) rank_bracket_add(b, key(i));
    if (!rank_bracket_value(b, rank, value)) return STREAM_MISSED;
    return !want_next || rank_bracket_value(b, rank + 1, next_value) ? STREAM_FOUND : STREAM_MISSED;
}

// Median of the n values key(i).
template <class Key>
stream_outcome median_streamed(size_t n, const Key &key, double &out) {
    if (n == 0) return STREAM_MISSED;
    double a = 0.0, b = 0.0;
    const stream_outcome got = select_streamed(n, key, (n - 1) / 2, n % 2 == 0, a, b);
    if (got == STREAM_FOUND) out = n % 2 == 1 ? a : (a + b) / 2.0;
    return got;
}

// The q-quantile of the n values key(i) (index quantile_index(n, q) of their ascending order).
template <class Key>
stream_outcome quantile_streamed(size_t n, const Key &key, double q, double &out) {
    double unused = 0.0;
    return n > 0 ? select_streamed(n, key, quantile_index(n, q), false, out, unused) : STREAM_MISSED;
}
