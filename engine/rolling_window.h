// The rolling window of the artifact check: the residuals e[i - h .. i + h]
// around sample i (cut at the ends of the overlap), kept sorted as i moves,
// and the median and median absolute deviation of the window without i,
// exactly as sorting that window afresh would give them.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>

#include "engine/artifact_rules.h"

// The window's values in ascending order. Each step costs two binary
// searches and a short shift instead of two sorts. The buffer spans a power
// of two, the slots past `size` holding +inf, so every search takes the
// same fixed steps without a data-dependent branch (on noise-like residuals
// a branchy search mispredicts every other step).
struct sorted_window {
    double *v = nullptr;
    size_t size = 0;
    size_t span = 1;  // power of two >= the largest size

    // Number of values below x (strictly, or with or_equal also those equal).
    template <bool or_equal>
    size_t count_below(double x) const {
        size_t pos = 0;
        for (size_t step = span / 2; step > 0; step /= 2) {
            const double y = v[pos + step - 1];
            pos += static_cast<size_t>(or_equal ? y <= x : y < x) * step;
        }
        return pos + static_cast<size_t>(or_equal ? v[pos] <= x : v[pos] < x);
    }
    void insert(double x) {
        const size_t at = count_below<true>(x);
        std::memmove(v + at + 1, v + at, (size - at) * sizeof(double));
        v[at] = x;
        ++size;
    }
    void remove(double x) {
        const size_t at = count_below<false>(x);
        std::memmove(v + at, v + at + 1, (size - at - 1) * sizeof(double));
        --size;
        v[size] = std::numeric_limits<double>::infinity();
    }
    // Removes one copy of out and inserts in, shifting only what lies between.
    void replace(double out, double in) {
        if (in == out) return;  // same multiset (also keeps the shifts below non-negative)
        const size_t at = count_below<false>(out);
        if (in > out) {
            const size_t to = count_below<false>(in);  // > at
            std::memmove(v + at, v + at + 1, (to - at - 1) * sizeof(double));
            v[to - 1] = in;
        } else {
            const size_t to = count_below<true>(in);  // <= at
            std::memmove(v + to + 1, v + to, (at - to) * sizeof(double));
            v[to] = in;
        }
    }
};

// Smallest power of two >= x (x >= 1): the span of a window of x values.
size_t power_of_two_above(size_t x);

// Moves the window of a whole-overlap walk from centre i - 1 to centre i
// (i >= 1): e[i - 1 - h] leaves when i > h, e[i + h] enters when i + h < n.
void window_step(sorted_window &win, const artifact_audio &a, size_t h, size_t i);

// The window without its centre, as an ascending view of size - 1 values.
// The centre's index in v is the number of values below it, so view index
// k maps to v[k] when v[k] is below the centre and to v[k + 1] otherwise:
// no search for the centre is needed.
struct window_view {
    const double *v;
    size_t n;       // values in the view
    double centre;  // the left-out residual (a value present in v)
    double at(size_t k) const { return v[k + static_cast<size_t>(!(v[k] < centre))]; }
};

// Median of the view (n >= 1). Every value before index n / 2 is at most
// the median and every value from there on at least it, whether n is odd
// or even.
double view_median(const window_view &w);

// The deviations |value - m| of the values before and from index q = n / 2
// form two ascending lists, L (nearest the median first) and R. Ties with
// the median may fall in either list: their deviation is 0, the smallest of
// both, so the union stays the same multiset.
struct deviation_lists {
    const window_view &w;
    double m;
    size_t q;
    size_t nl() const { return q; }
    size_t nr() const { return w.n - q; }
    double L(size_t t) const { return std::fabs(w.at(q - 1 - t) - m); }
    double R(size_t t) const { return std::fabs(w.at(q + t) - m); }
};

// A lower bound of the median absolute deviation in O(1): of the r + 1
// smallest deviations (r = (n - 1) / 2), at least c = ceil((r + 1) / 2)
// come from one list, so the r-th is at least the smaller of the two lists'
// c-th values; the median of an even count is no smaller than its r-th.
double mad_lower_bound(const deviation_lists &d);

// The median absolute deviation itself, as sorting the deviations would give
// it: the middle of the union of L and R, found by binary search on how many
// of the smallest come from L.
double view_mad(const deviation_lists &d);

// The window of a sample kept sorted for the blocked path's few samples that
// need their figures: moved forward one sample at a time while they come
// close together, sorted afresh (branch-free) after a long gap.
struct window_cursor {
    sorted_window win;  // v: the caller's buffer of power_of_two_above(2h + 1) values, span set to match
    bool valid = false;
    size_t centre = 0;  // the window holds e[centre - h .. centre + h], cut at the ends

    double *sort_a = nullptr, *sort_b = nullptr;  // scratch of sort_run for 2h + 1 values

    // Median m and spread sigma (artifact_spread of the deviation) of the
    // window of i without i, whose residual is ei. The window is moved from
    // its last centre when that lies at most max_gap samples before i, else
    // sorted afresh. Without a value besides i: m = 0, sigma = artifact_spread(0, floor).
    void figures(const artifact_audio &a, size_t h, size_t i, double ei, size_t max_gap, double &m, double &sigma);

private:
    void start(const artifact_audio &a, size_t h, size_t i);
};
