// The artifact check's rolling window.
#include "engine/rolling_window.h"

#include <algorithm>

#include "engine/branch_free_sort.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

}  // namespace

// For x = 5 the loop doubles 1, 2 and 4 to reach 8; an x of 0 or 1 gives 1.
size_t power_of_two_above(size_t x) {
    size_t p = 1;
    while (p < x) p *= 2;
    return p;
}

void window_step(sorted_window &win, const artifact_audio &a, size_t h, size_t i) {
    // Centre i keeps e[i - h .. i + h]: for h = 2 and i = 3, e[0] leaves and e[5] enters, each
    // only if it lies inside the n residuals.
    const bool drop = i > h;       // e[i - 1 - h] leaves
    const bool add = i + h < a.n;  // e[i + h] enters
    if (drop && add)
        win.replace(a.e(i - 1 - h), a.e(i + h));
    else if (drop)
        win.remove(a.e(i - 1 - h));
    else if (add)
        win.insert(a.e(i + h));
}

double view_median(const window_view &w) {
    const size_t half = w.n / 2;
    return w.n % 2 == 1 ? w.at(half) : (w.at(half - 1) + w.at(half)) / 2.0;
}

double mad_lower_bound(const deviation_lists &d) {
    // For n = 7, r = 3 and c = 2. A list shorter than c gives no bound, and with both lists short
    // the result is +inf.
    const size_t r = (d.w.n - 1) / 2, c = (r + 2) / 2;
    double b = INF;
    if (d.nl() >= c) b = d.L(c - 1);
    if (d.nr() >= c) b = std::min(b, d.R(c - 1));
    return b;
}

double view_mad(const deviation_lists &d) {
    const size_t n = d.w.n, nl = d.nl(), nr = d.nr();
    const size_t rank = (n - 1) / 2;
    // a counts how many of the rank + 1 smallest deviations come from L. It cannot exceed nl, and
    // at least rank + 1 - nr must come from L when R is too short.
    size_t a_lo = rank + 1 > nr ? rank + 1 - nr : 0, a_hi = std::min(rank + 1, nl);
    while (a_lo < a_hi) {
        const size_t a = (a_lo + a_hi) / 2, b = rank + 1 - a;
        // more: R's b-th value lies above L's (a+1)-th, so the split must take more values from L.
        const bool more = b > 0 && d.R(b - 1) > d.L(a);
        a_lo = more ? a + 1 : a_lo;
        a_hi = more ? a_hi : a;
    }
    const size_t a = a_lo, b = rank + 1 - a;
    double kth = 0.0;
    if (a > 0) kth = d.L(a - 1);
    if (b > 0) kth = std::max(kth, d.R(b - 1));
    if (n % 2 == 1) return kth;
    double next = INF;
    if (a < nl) next = d.L(a);
    if (b < nr) next = std::min(next, d.R(b));
    return (kth + next) / 2.0;
}

void window_cursor::start(const artifact_audio &a, size_t h, size_t i) {
    const size_t lo = i > h ? i - h : 0, hi = std::min(i + h, a.n - 1);
    win.size = hi - lo + 1;
    // The slots from size to span hold +inf, so the fixed-step searches of sorted_window see them
    // above every value.
    for (size_t j = 0; j < win.span; ++j) win.v[j] = j < win.size ? a.e(lo + j) : INF;
    sort_run(win.v, win.size, sort_a, sort_b);
    centre = i;
    valid = true;
}

void window_cursor::figures(const artifact_audio &a, size_t h, size_t i, double ei, size_t max_gap, double &m,
                            double &sigma) {
    // The window only moves forward: a centre after i, or one more than max_gap back, forces a
    // fresh sort.
    if (valid && centre <= i && i - centre <= max_gap) {
        while (centre < i) window_step(win, a, h, ++centre);
    } else {
        start(a, h, i);
    }
    m = 0.0;
    sigma = artifact_spread(0.0, a.floor);
    if (win.size > 1) {
        const window_view view{win.v, win.size - 1, ei};
        m = view_median(view);
        sigma = artifact_spread(view_mad(deviation_lists{view, m, view.n / 2}), a.floor);
    }
}
