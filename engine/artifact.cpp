#include "engine/artifact.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "engine/overlap.h"
#include "engine/side_by_side.h"
#include "engine/stats.h"

namespace {

// Residuals beyond this come only from absurd float samples; bounding them
// keeps every sum of two finite, so no median or deviation turns into NaN.
constexpr double RESIDUAL_LIMIT = 1e300;

constexpr double INF = std::numeric_limits<double>::infinity();

// The residual DUT minus reference of one overlap position, bounded
// (min/max rather than branches: the same value, without a jump).
inline double residual(double r, double d) { return std::min(std::max(d - r, -RESIDUAL_LIMIT), RESIDUAL_LIMIT); }

// One channel of both files over the overlap, position i = overlap frame i.
struct channel_audio {
    const double *rs = nullptr;
    const double *ds = nullptr;
    size_t rstep = 1, dstep = 1;
    size_t n = 0;
    double r(size_t i) const { return rs[i * rstep]; }
    double d(size_t i) const { return ds[i * dstep]; }
    double e(size_t i) const { return residual(r(i), d(i)); }
};

// The spread of the whole residual, 1.4826 x max(MAD, 1e-12), computed the
// first time an event needs it: most files have no event whose global
// severity matters, and then the two passes over the audio are saved.
struct global_spread {
    const channel_audio *audio = nullptr;
    bool done = false, ok = false;
    double sigma = 0.0;

    bool get(double &out) {
        if (!done) {
            done = true;
            const channel_audio &a = *audio;
            auto e = [&a](size_t i) { return a.e(i); };
            // Excluded pairs take part like every other; streamed from the
            // audio, or on a scratch array when the sampled bracket misses.
            double mg = 0.0, g_raw = 0.0;
            if (!median_streamed(a.n, e, mg) ||
                !median_streamed(a.n, [&e, mg](size_t i) { return std::fabs(e(i) - mg); }, g_raw)) {
                std::unique_ptr<double[]> scratch(new (std::nothrow) double[a.n]);
                if (!scratch) return false;
                for (size_t i = 0; i < a.n; ++i) scratch[i] = e(i);
                mg = median_select(scratch.get(), a.n);
                g_raw = median_abs_deviation_select(scratch.get(), a.n, mg);
            }
            sigma = 1.4826 * std::max(g_raw, 1e-12);
            ok = true;
        }
        out = sigma;
        return ok;
    }
};

// One finished run of flagged samples, or the remembered worst event of a class.
struct event_info {
    bool set = false;
    int64_t start = 0;
    uint64_t length = 0;
    double Z = 0.0;       // largest local z-score
    double maxdev = 0.0;  // largest |e - m| among samples with z > k (0 when none)
};

// Runs of flagged samples into events. The global z-score of a sample is
// its deviation over the global spread, and dividing by a positive constant
// keeps the order of the rounded quotients, so an event's largest global
// z-score is its largest deviation divided once: the global spread is only
// needed when a verdict or the reported worst event depends on it.
struct event_walk {
    double k = 0.0, counted_z = 0.0, counted_global = 0.0;
    uint64_t min_run = 0, min_clip_run = 0;
    global_spread *global = nullptr;

    bool failed = false;  // the global spread could not be computed
    bool in_run = false;
    size_t next = 0;  // the position after the run's last sample
    event_info run, counted_worst, minor_worst;
    uint64_t longest_marked = 0, marked_stretch = 0;
    uint64_t event_count = 0, counted_count = 0, flagged_total = 0;

    // Global z-score for a run's largest deviation: 0 without a sample whose z > k.
    bool global_score(double maxdev, double &H) {
        H = 0.0;
        if (!(maxdev > 0.0)) return true;
        double sigma = 0.0;
        if (!global->get(sigma)) return false;
        H = maxdev / sigma;
        return true;
    }

    void close() {
        in_run = false;
        if (run.length < min_run) return;
        ++event_count;
        flagged_total += run.length;
        bool counts = run.Z > counted_z || (longest_marked >= 1 && longest_marked >= min_clip_run);
        if (!counts) {
            double H = 0.0;
            if (!global_score(run.maxdev, H)) {
                failed = true;
                return;
            }
            counts = H > counted_global;
        }
        event_info &worst = counts ? counted_worst : minor_worst;
        if (counts) ++counted_count;
        if (!worst.set || run.Z > worst.Z) {
            worst = run;
            worst.set = true;
        }
    }

    // Flagged sample i, in increasing order; the samples since the previous
    // call were not flagged. dev = |e - m| of the sample.
    void flag(size_t i, double z, double dev, bool marked) {
        if (in_run && i != next) close();
        if (!in_run) {
            in_run = true;
            run = event_info{};
            run.start = static_cast<int64_t>(i);
            longest_marked = marked_stretch = 0;
        }
        ++run.length;
        run.Z = std::max(run.Z, z);
        if (z > k) run.maxdev = std::max(run.maxdev, dev);
        marked_stretch = marked ? marked_stretch + 1 : 0;
        longest_marked = std::max(longest_marked, marked_stretch);
        next = i + 1;
    }

    void finish() {
        if (in_run) close();
    }
};

// How one pair is judged before its local statistics are known.
struct pair_class {
    bool excluded, clip, dropout;
};

inline pair_class classify(double r, double d, double F, bool dut_float) {
    const double ar = std::fabs(r), ad = std::fabs(d);
    pair_class p;
    p.excluded = ar < F && ad < F;
    p.clip = dut_float ? (std::fabs(ad - 1.0) < 1e-9 && std::fabs(ar - 1.0) >= 1e-9) : (ad >= 0.999 && ar < 0.999);
    p.dropout = !p.clip && d == 0.0 && r != 0.0;
    return p;
}

// Smallest power of two >= x (x >= 1).
size_t power_of_two_above(size_t x) {
    size_t p = 1;
    while (p < x) p *= 2;
    return p;
}

// ---------------------------------------------------------------------------
// Sliding path, for windows too small or too wide for the blocked path: the
// neighbourhood of sample i, residuals e[lo..hi] including i itself, kept
// sorted as the window slides one sample at a time. The figures of the
// window without i come from index arithmetic around i's position, so each
// step costs two binary searches and a short shift instead of two sorts.
// The buffer spans a power of two, the slots past `size` holding +inf, so
// every search takes the same fixed steps without a data-dependent branch
// (on noise-like residuals a branchy search mispredicts every other step).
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
        v[size] = INF;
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

// Median of the view. Every value before index n / 2 is at most the median
// and every value from there on at least it, whether n is odd or even.
double view_median(const window_view &w) {
    const size_t half = w.n / 2;
    return w.n % 2 == 1 ? w.at(half) : (w.at(half - 1) + w.at(half)) / 2.0;
}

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
double mad_lower_bound(const deviation_lists &d) {
    const size_t r = (d.w.n - 1) / 2, c = (r + 2) / 2;
    double b = INF;
    if (d.nl() >= c) b = d.L(c - 1);
    if (d.nr() >= c) b = std::min(b, d.R(c - 1));
    return b;
}

// The median absolute deviation itself, as sorting the deviations would give
// it: the middle of the union of L and R, found by binary search on how many
// of the smallest come from L.
double view_mad(const deviation_lists &d) {
    const size_t n = d.w.n, nl = d.nl(), nr = d.nr();
    const size_t rank = (n - 1) / 2;
    size_t a_lo = rank + 1 > nr ? rank + 1 - nr : 0, a_hi = std::min(rank + 1, nl);
    while (a_lo < a_hi) {
        const size_t a = (a_lo + a_hi) / 2, b = rank + 1 - a;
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

// wbuf: room for power_of_two_above(min(2h + 1, n)) values.
void sliding_path(const channel_audio &a, size_t h, double F, bool dut_float, double k, double *wbuf,
                  event_walk &walk, uint64_t &excluded) {
    const size_t n = a.n;
    sorted_window win;
    win.v = wbuf;
    win.span = power_of_two_above(std::min(2 * h + 1, n));
    for (size_t j = 0; j < win.span; ++j) win.v[j] = j <= h ? a.e(j) : INF;
    win.size = h + 1;
    std::sort(win.v, win.v + win.size);

    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            const bool drop = i > h;     // e[i - 1 - h] leaves
            const bool add = i + h < n;  // e[i + h] enters
            if (drop && add)
                win.replace(a.e(i - 1 - h), a.e(i + h));
            else if (drop)
                win.remove(a.e(i - 1 - h));
            else if (add)
                win.insert(a.e(i + h));
        }
        const double r = a.r(i), d = a.d(i);
        const pair_class p = classify(r, d, F, dut_float);
        excluded += p.excluded ? 1 : 0;
        if (p.excluded) continue;
        const double ei = residual(r, d);
        double m = 0.0, sigma = 1.4826e-12;
        if (win.size > 1) {
            const window_view view{win.v, win.size - 1, ei};
            m = view_median(view);
            const deviation_lists dev_lists{view, m, view.n / 2};
            const double dev = std::fabs(ei - m);
            // z only grows as the spread shrinks, so when even the lower
            // bound of the spread leaves z at or below k the sample is
            // not flagged, and an unflagged sample's z is never used.
            if (!p.clip && !p.dropout && dev / (1.4826 * std::max(mad_lower_bound(dev_lists), 1e-12)) <= k) continue;
            sigma = 1.4826 * std::max(view_mad(dev_lists), 1e-12);
        }
        const double dev = std::fabs(ei - m);
        const double z = dev / sigma;
        if (p.clip || p.dropout || z > k) walk.flag(i, z, dev, p.clip || p.dropout);
    }
}

// ---------------------------------------------------------------------------
// Blocked path. The overlap is cut into runs of h consecutive samples
// (h = half the window), each sorted once. The windows of run b's samples
// lie inside runs b - 1 to b + 1, whose union S is kept sorted by two
// merges per run: S = (b - 1 with b) merged with b + 1, and then b with
// b + 1 for the next run. A window W of w values inside S of s values has
// its k-th smallest between S[k] and S[k + s - w], so one bracket [lo, hi]
// holds the median of every window of the run; and the r + 1 values
// nearest any median lie within twice the median absolute deviation of each
// other, so half the narrowest span of r + 1 consecutive values of S bounds
// every window's deviation from below. A sample whose deviation from either
// end of the bracket stays within k of that spread cannot be flagged; the
// few others get their window's figures from a sorted window, exactly as
// sorting it afresh would give them. Runs near either end of the overlap,
// where windows are cut short, sort their union afresh. Sorting and merging
// run without branches on the data, which on noise-like residuals would
// mispredict at every other comparison.

// The blocked path needs h >= 4 (smaller windows are cheap to slide) and
// an overlap long enough that its buffers, some twenty half-windows of
// doubles, stay below half an array of the overlap's length.
bool use_blocked_path(size_t h, size_t n) { return h >= 4 && n / 16 >= 3 * h; }

// A sorted list for merging: n ascending values at v[0..n), with -inf at
// v[-1] and +inf at v[n] as guards.
struct sorted_list {
    const double *v;
    size_t n;
};

// Merges pairs of sorted lists (a[k], b[k]) into out[k][0..a.n + b.n), for
// k < count (1 or 2), without a branch on the data. Each merge runs from
// both ends at once, the smallest values from the front and the largest
// from the back, so that with two merges four independent chains share
// one loop: a merge step waits for the comparison of the step before, and
// alone it would leave the processor idle most of the time. Front output t
// takes a[t - j] or b[j], j being how many came from b so far; the back
// mirrors it, the guards standing in for an exhausted list.
void merge_lists(const sorted_list *a, const sorted_list *b, double *const *out, int count) {
    // One end of one merge: the next values of both lists, and where the
    // output goes. Front ends step up, back ends step down.
    struct end {
        const double *x, *y;
        double *o;
    };
    size_t total[2] = {0, 0}, steps[2] = {0, 0};
    end fr[2], bk[2];
    for (int k = 0; k < count; ++k) {
        total[k] = a[k].n + b[k].n;
        steps[k] = total[k] / 2;  // steps of each end; an odd total leaves one for the front
        fr[k] = end{a[k].v, b[k].v, out[k]};
        bk[k] = end{a[k].v + a[k].n - 1, b[k].v + b[k].n - 1, out[k] + total[k] - 1};
    }
    auto front = [](end &e) {
        const double x = *e.x, y = *e.y;
        const size_t take_y = y < x;
        *e.o++ = std::min(x, y);
        e.x += take_y ^ 1;
        e.y += take_y;
    };
    auto back = [](end &e) {
        const double x = *e.x, y = *e.y;
        const size_t take_y = x < y;
        *e.o-- = std::max(x, y);
        e.x -= take_y ^ 1;
        e.y -= take_y;
    };
    size_t t = 0;
    if (count > 1) {
        end f0 = fr[0], b0 = bk[0], f1 = fr[1], b1 = bk[1];
        const size_t both = std::min(steps[0], steps[1]);
        for (; t < both; ++t) {
            front(f0);
            back(b0);
            front(f1);
            back(b1);
        }
        fr[0] = f0, bk[0] = b0, fr[1] = f1, bk[1] = b1;
    }
    for (int k = 0; k < count; ++k) {
        end f = fr[k], e = bk[k];
        for (size_t u = t; u < steps[k]; ++u) {
            front(f);
            back(e);
        }
        if (total[k] % 2 == 1) front(f);
    }
}

// Batcher's odd-even merge sort for n = 2^m values, as a list of
// compare-exchange pairs built at compile time.
struct exchange_pair {
    uint8_t i, j;
};

constexpr int batcher_size(int n) {
    int c = 0;
    for (int p = 1; p < n; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) ++c;
    return c;
}

template <int N>
constexpr std::array<exchange_pair, batcher_size(N)> batcher_pairs() {
    std::array<exchange_pair, batcher_size(N)> out{};
    int c = 0;
    for (int p = 1; p < N; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < N; j += 2 * k)
                for (int i = 0; i < std::min(k, N - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        out[c++] = exchange_pair{static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k)};
    return out;
}

constexpr int GROUP = 16;  // values sorted by the network before merging
constexpr std::array<exchange_pair, batcher_size(GROUP)> group_network = batcher_pairs<GROUP>();

// Sorts GROUP values in place: the network unrolled into min/max pairs, whose
// independent exchanges keep the processor busy where a merge would wait.
template <size_t... I>
inline void sort_group(double *x, std::index_sequence<I...>) {
    auto exchange = [x](int i, int j) {
        const double lo = std::min(x[i], x[j]), hi = std::max(x[i], x[j]);
        x[i] = lo;
        x[j] = hi;
    };
    (exchange(group_network[I].i, group_network[I].j), ...);
}

// Room that sort_run needs in each of its two scratch buffers, for len values.
size_t sort_scratch_size(size_t len) { return len + 2 * (len / GROUP) + 2 * GROUP; }

// Sorts the finite v[0..len), len >= 1, without a branch on the data (a
// sort by comparisons mispredicts about every other step on noise-like
// residuals): groups by the network, padded with +inf, then rounds of
// pairwise merges. The order of equal values, +0 and -0 among them, is not
// kept, and is never needed: only values are read from a sorted run. a and
// b: sort_scratch_size(len) values each.
void sort_run(double *v, size_t len, double *a, double *b) {
    size_t count = (len + GROUP - 1) / GROUP;  // sorted pieces
    // Piece q of nominal length m sits at buf + q * (m + 2) + 1, between guards.
    for (size_t g = 0; g < count; ++g) {
        double *x = a + g * (GROUP + 2) + 1;
        const size_t base = g * GROUP, have = std::min<size_t>(GROUP, len - base);
        for (size_t t = 0; t < static_cast<size_t>(GROUP); ++t) x[t] = t < have ? v[base + t] : INF;
        sort_group(x, std::make_index_sequence<group_network.size()>{});
        x[-1] = -INF;
        x[have] = INF;
    }
    for (size_t m = GROUP; count > 1; m *= 2) {
        const size_t pairs = (count + 1) / 2;
        static const double empty_guards[2] = {-INF, INF};
        auto piece = [&](size_t q) {
            if (q >= count) return sorted_list{empty_guards + 1, 0};
            return sorted_list{a + q * (m + 2) + 1, std::min(m, len - q * m)};
        };
        for (size_t q = 0; q < pairs; q += 2) {
            const int merges = q + 1 < pairs ? 2 : 1;
            sorted_list xs[2] = {piece(2 * q), piece(2 * q + 2)}, ys[2] = {piece(2 * q + 1), piece(2 * q + 3)};
            double *outs[2] = {b + q * (2 * m + 2) + 1, b + (q + 1) * (2 * m + 2) + 1};
            merge_lists(xs, ys, outs, merges);
            for (int k = 0; k < merges; ++k) {
                outs[k][-1] = -INF;
                outs[k][xs[k].n + ys[k].n] = INF;
            }
        }
        std::swap(a, b);
        count = pairs;
    }
    std::memcpy(v, a + 1, len * sizeof(double));
}

// The narrowest span S[j + r] - S[j] over the ascending S[0..s), r < s.
// Four running minima keep the loop free of one long dependency chain; the
// minimum is the same in any order.
double narrowest_span(const double *S, size_t s, size_t r) {
    const size_t count = s - r;
    double m0 = INF, m1 = INF, m2 = INF, m3 = INF;
    size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        m0 = std::min(m0, S[j + r] - S[j]);
        m1 = std::min(m1, S[j + 1 + r] - S[j + 1]);
        m2 = std::min(m2, S[j + 2 + r] - S[j + 2]);
        m3 = std::min(m3, S[j + 3 + r] - S[j + 3]);
    }
    for (; j < count; ++j) m0 = std::min(m0, S[j + r] - S[j]);
    return std::min(std::min(m0, m1), std::min(m2, m3));
}

// The largest x >= 0 whose rounded quotient x / sigma is at most k, or -1
// when there is none (k negative or NaN); sigma > 0. The rounded quotient
// never decreases as x grows, so x / sigma <= k holds exactly for x up to
// the result, and one comparison replaces a division.
double calm_limit(double sigma, double k) {
    if (!(k >= 0.0)) return -1.0;
    if (k == INF) return INF;
    auto calm = [sigma, k](double x) { return x / sigma <= k; };
    double t = k * sigma;
    for (int step = 0; step < 4 && t < INF; ++step) {
        if (!calm(t)) {
            t = std::nextafter(t, 0.0);
        } else {
            const double up = std::nextafter(t, INF);
            if (!calm(up)) return t;
            t = up;
        }
    }
    // Bisection on the ordered bit patterns of the non-negative doubles.
    uint64_t lo = 0, hi = 0;  // lo is calm (0 / sigma = 0 <= k); hi, +inf, is not
    double v = INF;
    std::memcpy(&hi, &v, sizeof hi);
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        std::memcpy(&v, &mid, sizeof v);
        (calm(v) ? lo : hi) = mid;
    }
    std::memcpy(&v, &lo, sizeof v);
    return v;
}

// What one run's samples are screened against.
struct screen_bounds {
    double lo = -INF, hi = INF;    // every window median lies in [lo, hi]
    double sigma_lb = 1.4826e-12;  // 1.4826 x max(a lower bound of every window's MAD, 1e-12)
    double limit = -1.0;           // a deviation up to this, over sigma_lb, stays within k
    double F = 0.0;                // noise floor
};

// Screens samples [0, count) of a run, given by their audio: counts the
// excluded pairs and lists (as offsets into att) the samples that need
// their window's figures: not excluded, and clipped, at zero, or not
// certainly within k spreads of the median. Returns how many were listed.
// The deviation from the median is at most the larger of e - lo and hi - e;
// the residual is left unbounded here, as bounding it only brings it
// nearer to a bracket that lies inside the bound.
template <bool dut_float>
size_t screen_run(const double *rp, size_t rstep, const double *dp, size_t dstep, size_t count,
                  const screen_bounds &sb, uint64_t &excluded, uint32_t *att) {
    const double lo = sb.lo, hi = sb.hi, limit = sb.limit, F = sb.F;
    size_t listed = 0;
    uint64_t excl_count = 0;
    for (size_t t = 0; t < count; ++t) {
        const double r = rp[t * rstep], d = dp[t * dstep];
        const double ar = std::fabs(r), ad = std::fabs(d);
        const unsigned excl = std::max(ar, ad) < F;
        const unsigned clip = dut_float ? (std::fabs(ad - 1.0) < 1e-9) & (std::fabs(ar - 1.0) >= 1e-9)
                                        : (ad >= 0.999) & (ar < 0.999);
        const unsigned zero = ad <= 0.0;  // a dropout when the reference is not zero
        const double e = d - r;
        const unsigned calm = (e - lo <= limit) & (hi - e <= limit);
        att[listed] = static_cast<uint32_t>(t);
        listed += (excl ^ 1) & (clip | zero | (calm ^ 1));
        excl_count += excl;
    }
    excluded += excl_count;
    return listed;
}

// The window of a sample kept sorted for the samples that screening lets
// through: moved forward one sample at a time while they come close
// together (as in the sliding path), sorted afresh after a long gap.
struct window_cursor {
    sorted_window win;
    bool valid = false;
    size_t centre = 0;  // the window holds e[centre - h .. centre + h], cut at the ends

    double *sort_a = nullptr, *sort_b = nullptr;  // scratch of sort_run for 2h + 1 values

    void start(const channel_audio &a, size_t h, size_t i) {
        const size_t lo = i > h ? i - h : 0, hi = std::min(i + h, a.n - 1);
        win.size = hi - lo + 1;
        for (size_t j = 0; j < win.span; ++j) win.v[j] = j < win.size ? a.e(lo + j) : INF;
        sort_run(win.v, win.size, sort_a, sort_b);
        centre = i;
        valid = true;
    }
    void step(const channel_audio &a, size_t h) {
        const size_t i = ++centre;
        const bool drop = i > h;       // e[i - 1 - h] leaves
        const bool add = i + h < a.n;  // e[i + h] enters
        if (drop && add)
            win.replace(a.e(i - 1 - h), a.e(i + h));
        else if (drop)
            win.remove(a.e(i - 1 - h));
        else if (add)
            win.insert(a.e(i + h));
    }
    // Median and spread of the window of i without i, as sorting it would give them.
    void figures(const channel_audio &a, size_t h, size_t i, double ei, size_t max_gap, double &m, double &sigma) {
        if (valid && centre <= i && i - centre <= max_gap) {
            while (centre < i) step(a, h);
        } else {
            start(a, h, i);
        }
        m = 0.0;
        sigma = 1.4826e-12;
        if (win.size > 1) {
            const window_view view{win.v, win.size - 1, ei};
            m = view_median(view);
            sigma = 1.4826 * std::max(view_mad(deviation_lists{view, m, view.n / 2}), 1e-12);
        }
    }
};

struct blocked_buffers {
    size_t B = 0;
    std::unique_ptr<double[]> runs;     // 4 x (B + 2): sorted runs b - 1 .. b + 2, between guards
    std::unique_ptr<double[]> pairs;    // 2 x (2B + 2): runs b - 1 and b merged, and the next pair, between guards
    std::unique_ptr<double[]> S;        // 3B: the sorted union of runs b - 1 .. b + 1
    std::unique_ptr<double[]> wbuf;     // power_of_two_above(2B + 1): the window cursor's sorted window
    std::unique_ptr<uint32_t[]> listed;  // B: samples of a run that need their window's figures
    std::unique_ptr<double[]> sort_a, sort_b;  // scratch of sort_run, for a run or a window
    window_cursor cursor;

    bool init(size_t h) {
        B = h;
        runs.reset(new (std::nothrow) double[4 * (B + 2)]);
        pairs.reset(new (std::nothrow) double[2 * (2 * B + 2)]);
        S.reset(new (std::nothrow) double[3 * B]);
        cursor.win.span = power_of_two_above(2 * B + 1);
        wbuf.reset(new (std::nothrow) double[cursor.win.span]);
        cursor.win.v = wbuf.get();
        listed.reset(new (std::nothrow) uint32_t[B]);
        sort_a.reset(new (std::nothrow) double[sort_scratch_size(2 * B + 1)]);
        sort_b.reset(new (std::nothrow) double[sort_scratch_size(2 * B + 1)]);
        if (!(runs && pairs && S && wbuf && listed && sort_a && sort_b)) return false;
        cursor.sort_a = sort_a.get();
        cursor.sort_b = sort_b.get();
        for (size_t j = 0; j < 4; ++j) run(j)[-1] = -INF;
        for (size_t j = 0; j < 2; ++j) pair(j)[-1] = -INF;
        return true;
    }
    double *run(size_t j) const { return runs.get() + (j % 4) * (B + 2) + 1; }
    // The buffer for the pair of runs b - 1 and b.
    double *pair(size_t b) const { return pairs.get() + (b % 2) * (2 * B + 2) + 1; }
};

// One channel on the blocked path: its buffers and where its walk stands.
// The two channels of a stereo pair each go through their runs on a thread
// of their own.
struct blocked_channel {
    const channel_audio *a = nullptr;
    event_walk *walk = nullptr;
    double F = 0.0, k = 0.0;
    bool dut_float = false;
    uint64_t excluded = 0;
    blocked_buffers buf;
    size_t sorted_upto = 0;   // runs below this are sorted in their slots
    bool pair_ready = false;  // pair(b) holds runs b - 1 and b
    double last_sigma_lb = -1.0, last_limit = -1.0;

    size_t runs() const { return (a->n + buf.B - 1) / buf.B; }

    // Screens run b and walks the samples that need their window's figures.
    void block(size_t b) {
        const channel_audio &au = *a;
        const size_t n = au.n, B = buf.B, h = B;
        const size_t nruns = runs();
        auto run_length = [&](size_t j) { return std::min(n, (j + 1) * B) - j * B; };
        auto run_list = [&](size_t j) { return sorted_list{buf.run(j), run_length(j)}; };
        // Window size without the centre.
        auto wsize = [&](size_t i) { return std::min(i + h, n - 1) - (i > h ? i - h : 0); };
        double *S = buf.S.get();
        uint32_t *listed = buf.listed.get();

        const size_t i0 = b * B, i1 = std::min(n, i0 + B);
        const size_t jlo = (i0 > h ? i0 - h : 0) / B;
        const size_t jhi = std::min(n - 1, i1 - 1 + h) / B;
        for (; sorted_upto <= jhi; ++sorted_upto) {
            double *run = buf.run(sorted_upto);
            const size_t len = run_length(sorted_upto), base = sorted_upto * B;
            for (size_t t = 0; t < len; ++t) run[t] = au.e(base + t);
            sort_run(run, len, buf.sort_a.get(), buf.sort_b.get());
            run[len] = INF;
        }
        // The union for this run and, in the other pair buffer, runs b and
        // b + 1 merged for the next: two independent merges side by side.
        size_t s = 0;
        const bool next_pair = b + 1 < nruns && run_length(b + 1) == B;
        double *pair_next = buf.pair(b + 1);
        const sorted_list next_a = run_list(b), next_b = next_pair ? run_list(b + 1) : run_list(b);
        if (pair_ready && jlo + 1 == b && jhi == b + 1) {
            s = 2 * B + run_length(b + 1);
            const sorted_list xs[2] = {sorted_list{buf.pair(b), 2 * B}, next_a};
            const sorted_list ys[2] = {run_list(b + 1), next_b};
            double *outs[2] = {S, pair_next};
            merge_lists(xs, ys, outs, next_pair ? 2 : 1);
        } else {
            for (size_t j = jlo; j <= jhi; ++j) {
                std::memcpy(S + s, buf.run(j), run_length(j) * sizeof(double));
                s += run_length(j);
            }
            std::sort(S, S + s);
            if (next_pair) merge_lists(&next_a, &next_b, &pair_next, 1);
        }
        pair_ready = next_pair;
        if (pair_ready) pair_next[2 * B] = INF;

        // The bracket and the spread bound for every window of this run.
        const size_t w_min = std::min(wsize(i0), wsize(i1 - 1));  // >= 1 as h >= 1 and n >= 2
        const size_t r = (w_min - 1) / 2;
        screen_bounds sb;
        sb.F = F;
        sb.lo = S[r];
        sb.hi = S[s - (w_min + 1) / 2];
        // Half the span, pulled in by far more than its rounding.
        sb.sigma_lb = 1.4826 * std::max(narrowest_span(S, s, r) * 0.5 * (1.0 - 1e-12), 1e-12);
        if (sb.sigma_lb != last_sigma_lb) {
            last_sigma_lb = sb.sigma_lb;
            last_limit = calm_limit(sb.sigma_lb, k);
        }
        sb.limit = last_limit;

        const double *rp = au.rs + i0 * au.rstep, *dp = au.ds + i0 * au.dstep;
        const size_t count = dut_float ? screen_run<true>(rp, au.rstep, dp, au.dstep, i1 - i0, sb, excluded, listed)
                                       : screen_run<false>(rp, au.rstep, dp, au.dstep, i1 - i0, sb, excluded, listed);
        for (size_t t = 0; t < count; ++t) {
            const size_t i = i0 + listed[t];
            const double rv = au.r(i), dv = au.d(i);
            const pair_class p = classify(rv, dv, F, dut_float);
            const double ei = residual(rv, dv);
            double m = 0.0, sigma = 0.0;
            // Moving the window costs a few searches a sample, sorting it
            // afresh some dozens: move it across gaps up to a run's length.
            buf.cursor.figures(au, h, i, ei, B, m, sigma);
            const double dev = std::fabs(ei - m);
            const double z = dev / sigma;
            if (p.clip || p.dropout || z > k) walk->flag(i, z, dev, p.clip || p.dropout);
        }
    }
};

// One channel's check: its audio, its walk, and its record. Holds pointers
// into itself, so it stays where it was made.
struct channel_job {
    artifact_channel *ch = nullptr;
    frame_overlap ov;
    channel_audio a;
    global_spread global;
    event_walk walk;
    size_t h = 0;
    bool active = false;  // the overlap is not empty
    bool failed = false;  // memory ran out
    uint64_t excluded = 0;
    std::unique_ptr<blocked_channel> blocked;

    channel_job() = default;
    channel_job(const channel_job &) = delete;
    channel_job &operator=(const channel_job &) = delete;

    void prepare(artifact_channel &record, const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                 uint64_t window_samples, double k, uint64_t min_run, double F, double min_severity,
                 uint64_t min_silence_clip_run, double min_global_severity) {
        ch = &record;
        *ch = artifact_channel{};
        const uint64_t dut_frames = c < dut.channels && dut.samples ? dut.frames : 0;
        ov = compute_overlap(ref.samples ? ref.frames : 0, dut_frames, offset);
        if (ov.length == 0) return;  // nothing compared: fails
        active = true;
        a.n = static_cast<size_t>(ov.length);
        a.rs = ref.samples + static_cast<uint64_t>(ov.s0) * ref.channels + c;
        a.ds = dut.samples + static_cast<uint64_t>(ov.s0 + offset) * dut.channels + c;
        a.rstep = ref.channels;
        a.dstep = dut.channels;
        global.audio = &a;
        walk.k = k;
        walk.counted_z = k * min_severity;
        walk.counted_global = min_global_severity * k;
        walk.min_run = min_run;
        walk.min_clip_run = min_silence_clip_run;
        walk.global = &global;
        // Beyond n - 1 a wider window holds the same samples.
        h = static_cast<size_t>(std::min<uint64_t>(window_samples / 2, a.n - 1));
        if (use_blocked_path(h, a.n)) {
            blocked.reset(new (std::nothrow) blocked_channel);
            if (!blocked || !blocked->buf.init(h)) {
                failed = true;
                blocked.reset();
                return;
            }
            blocked->a = &a;
            blocked->walk = &walk;
            blocked->F = F;
            blocked->k = k;
            blocked->dut_float = (dut.format & WAV_FORMAT_FLOAT) != 0;
        }
    }

    // The sliding path, for a channel that does not take the blocked one.
    void slide(double F, bool dut_float, double k) {
        // The sorted window never holds more than the overlap nor more than
        // window_samples + 1 values (its buffer rounds that up to a power
        // of two for the searches).
        std::unique_ptr<double[]> wbuf(new (std::nothrow) double[power_of_two_above(std::min(2 * h + 1, a.n))]);
        if (!wbuf) {
            failed = true;
            return;
        }
        sliding_path(a, h, F, dut_float, k, wbuf.get(), walk, excluded);
    }

    // Fills the record; a channel without overlap or memory fails with every figure 0.
    void finish(double k) {
        if (!active || failed) {
            *ch = artifact_channel{};
            return;
        }
        if (blocked) excluded = blocked->excluded;
        blocked.reset();
        walk.finish();
        const event_info &worst = walk.counted_worst.set ? walk.counted_worst : walk.minor_worst;
        double worst_H = 0.0;
        if (walk.failed || (worst.set && !walk.global_score(worst.maxdev, worst_H))) {
            *ch = artifact_channel{};  // the global spread had no memory: fails
            return;
        }
        artifact_channel &out = *ch;
        out.samples_checked = a.n;
        out.samples_excluded = excluded;
        out.samples_flagged = walk.flagged_total;
        out.event_count = walk.event_count;
        out.counted_event_count = walk.counted_count;
        out.minor_event_count = walk.event_count - walk.counted_count;
        if (worst.set) {
            out.worst_event_start_frame = ov.s0 + worst.start;
            out.worst_event_length = worst.length;
            out.worst_event_counted = walk.counted_worst.set ? 1 : 0;
            out.worst_event_deviation_ratio = worst.Z;
            out.worst_event_severity = k > 0.0 ? worst.Z / k : 0.0;
            out.worst_event_global_severity = k > 0.0 ? worst_H / k : 0.0;
        }
        out.pass = walk.counted_count == 0 ? 1 : 0;
    }
};

}  // namespace

void artifact_analyze(artifact_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                      uint64_t window_samples, double k, uint64_t min_run, double noise_floor_db, double min_severity,
                      uint64_t min_silence_clip_run, double min_global_severity) {
    if (!result) return;
    *result = artifact_result{};
    result->pass = 1;
    if (!ref || !dut) {
        result->pass = 0;
        return;
    }
    result->channel_count = ref->channels;
    const double F = std::pow(10.0, noise_floor_db / 20.0);
    const uint32_t count = std::min<uint32_t>(ref->channels, 2);
    const bool dut_float = (dut->format & WAV_FORMAT_FLOAT) != 0;
    channel_job jobs[2];
    for (uint32_t c = 0; c < count; ++c)
        jobs[c].prepare(result->channels[c], *ref, *dut, c, offset, window_samples, k, min_run, F, min_severity,
                        min_silence_clip_run, min_global_severity);
    // Channels on the blocked path go through their runs on two threads at
    // once; the others slide on their own, one at a time, as their window
    // buffers may be as long as the overlap.
    blocked_channel *side[2] = {nullptr, nullptr};
    uint32_t sides = 0;
    for (uint32_t c = 0; c < count; ++c) {
        if (!jobs[c].active || jobs[c].failed) continue;
        if (jobs[c].blocked)
            side[sides++] = jobs[c].blocked.get();
        else
            jobs[c].slide(F, dut_float, k);
    }
    auto walk_runs = [](blocked_channel *bc) {
        for (size_t b = 0, nruns = bc->runs(); b < nruns; ++b) bc->block(b);
    };
    if (sides == 2)
        run_side_by_side([&] { walk_runs(side[0]); }, [&] { walk_runs(side[1]); });
    else if (sides == 1)
        walk_runs(side[0]);
    for (uint32_t c = 0; c < count; ++c) {
        jobs[c].finish(k);
        result->pass = (result->pass && result->channels[c].pass) ? 1 : 0;
    }
}
