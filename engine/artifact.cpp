#include "engine/artifact.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/overlap.h"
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
// Blocked path. The overlap is cut into runs of B consecutive samples, each
// sorted once. The samples of run b have their windows inside the union S
// of the runs that their windows touch, kept sorted by one merge per run
// (the run that leaves out, the one that enters in). A window W of w values
// inside S of s values has its k-th smallest between S[k] and S[k + s - w],
// so one bracket [lo, hi] holds the median of every window of the run; and
// the r + 1 values nearest any median lie within twice the median absolute
// deviation of each other, so half the narrowest span of r + 1 consecutive
// values of S bounds the deviation from below. A sample whose deviation
// from either end of the bracket stays within k of those spreads cannot be
// flagged; the few others get their window's figures from a copy, by
// selection, exactly as sorting the window would give them.

// Run size for a half-window h: the window spans about three runs.
size_t run_size(size_t h) { return std::max<size_t>(h, 4); }

// The blocked path needs h >= 4 (smaller windows are cheap to slide) and
// an overlap long enough that its buffers, some twelve half-windows of
// doubles, stay a small part of one array of the overlap's length.
bool use_blocked_path(size_t h, size_t n) { return h >= 4 && n / 16 >= 2 * h + run_size(h); }

// Median and spread of the window of i (without i) from a copy, by selection.
void exact_local(const channel_audio &a, size_t i, size_t h, double *scratch, double &m, double &sigma) {
    const size_t lo = i > h ? i - h : 0, hi = std::min(i + h, a.n - 1);
    size_t w = 0;
    for (size_t j = lo; j <= hi; ++j)
        if (j != i) scratch[w++] = a.e(j);
    if (w == 0) {
        m = 0.0;
        sigma = 1.4826e-12;
        return;
    }
    m = median_select(scratch, w);
    sigma = 1.4826 * std::max(median_abs_deviation_select(scratch, w, m), 1e-12);
}

struct blocked_buffers {
    size_t B = 0, slots = 0, s_max = 0, h = 0;
    std::unique_ptr<double[]> runs;  // slots x (B + 1): sorted runs, +inf after each
    std::unique_ptr<double[]> S, T;  // s_max + 1 each: the sorted union and the merge target
    std::unique_ptr<double[]> scratch;  // 2h: one window

    bool init(size_t half, size_t n) {
        h = half;
        B = run_size(h);
        slots = 2 * ((h + B - 1) / B) + 2;  // runs in S at most, plus the one entering
        s_max = std::min(n, (slots - 1) * B);
        runs.reset(new (std::nothrow) double[slots * (B + 1)]);
        S.reset(new (std::nothrow) double[s_max + 1]);
        T.reset(new (std::nothrow) double[s_max + 1]);
        scratch.reset(new (std::nothrow) double[2 * h]);
        return runs && S && T && scratch;
    }
    double *run(size_t j) const { return runs.get() + (j % slots) * (B + 1); }
};

void blocked_path(const channel_audio &a, blocked_buffers &buf, double F, bool dut_float, double k,
                  event_walk &walk, uint64_t &excluded) {
    const size_t n = a.n, h = buf.h, B = buf.B;
    const size_t nruns = (n + B - 1) / B;
    auto run_length = [&](size_t j) { return std::min(n, (j + 1) * B) - j * B; };
    // Window size without the centre.
    auto wsize = [&](size_t i) { return std::min(i + h, n - 1) - (i > h ? i - h : 0); };
    // NaN never equals a value, so an exhausted list of leaving values drops nothing more.
    static const double no_more_to_drop = std::numeric_limits<double>::quiet_NaN();
    static const double no_more_to_add = INF;

    double *S = buf.S.get(), *T = buf.T.get();
    size_t s = 0;
    size_t cur_lo = 1, cur_hi = 0;  // S holds runs cur_lo..cur_hi (none yet)
    size_t sorted_upto = 0;         // runs below this are sorted in their slots

    for (size_t b = 0; b < nruns; ++b) {
        const size_t i0 = b * B, i1 = std::min(n, i0 + B);
        const size_t jlo = (i0 > h ? i0 - h : 0) / B;
        const size_t jhi = std::min(n - 1, i1 - 1 + h) / B;
        for (; sorted_upto <= jhi; ++sorted_upto) {
            double *run = buf.run(sorted_upto);
            const size_t len = run_length(sorted_upto), base = sorted_upto * B;
            for (size_t t = 0; t < len; ++t) run[t] = a.e(base + t);
            std::sort(run, run + len);
            run[len] = INF;
        }
        const bool steady = cur_lo <= cur_hi && (jlo == cur_lo || jlo == cur_lo + 1) &&
                            (jhi == cur_hi || jhi == cur_hi + 1);
        if (steady) {
            // One pass: drop the run that leaves, merge in the one that enters.
            // The leaving run ends in NaN for the pass, which equals nothing.
            const double *po = S;
            const double *pn = jhi > cur_hi ? buf.run(jhi) : &no_more_to_add;
            const size_t steps = s + (jhi > cur_hi ? run_length(jhi) : 0);
            double *leaving = jlo > cur_lo ? buf.run(cur_lo) : nullptr;
            double *leaving_end = leaving ? leaving + run_length(cur_lo) : nullptr;
            if (leaving_end) *leaving_end = no_more_to_drop;
            const double *pd = leaving ? leaving : &no_more_to_drop;
            size_t o = 0;
            for (size_t t = 0; t < steps; ++t) {
                const double x = *po, y = *pn, z = *pd;
                const bool drop = x == z;
                const bool take_new = !drop && y < x;
                T[o] = take_new ? y : x;
                o += !drop;
                po += !take_new;
                pn += take_new;
                pd += drop;
            }
            if (leaving_end) *leaving_end = INF;
            s = o;
        } else {
            s = 0;
            for (size_t j = jlo; j <= jhi; ++j) {
                std::memcpy(T + s, buf.run(j), run_length(j) * sizeof(double));
                s += run_length(j);
            }
            std::sort(T, T + s);
        }
        T[s] = INF;
        std::swap(S, T);
        cur_lo = jlo;
        cur_hi = jhi;

        // The bracket and the spread bound for every window of this run.
        const size_t w_min = std::min(wsize(i0), wsize(i1 - 1));
        double lo = -INF, hi = INF, sigma_lb = 1.4826e-12;
        if (w_min > 0) {
            const size_t r = (w_min - 1) / 2;
            lo = S[r];
            hi = S[s - (w_min + 1) / 2];
            double span = INF;
            for (size_t j = 0; j + r < s; ++j) span = std::min(span, S[j + r] - S[j]);
            // Half the span, pulled in by far more than its rounding.
            sigma_lb = 1.4826 * std::max(span * 0.5 * (1.0 - 1e-12), 1e-12);
        }

        for (size_t i = i0; i < i1; ++i) {
            const double r = a.r(i), d = a.d(i);
            const pair_class p = classify(r, d, F, dut_float);
            excluded += p.excluded ? 1 : 0;
            if (p.excluded) continue;
            const double ei = residual(r, d);
            const double dev_bound = std::max(std::fabs(ei - lo), std::fabs(ei - hi));
            if (!p.clip && !p.dropout && dev_bound / sigma_lb <= k) continue;
            double m = 0.0, sigma = 0.0;
            exact_local(a, i, h, buf.scratch.get(), m, sigma);
            const double dev = std::fabs(ei - m);
            const double z = dev / sigma;
            if (p.clip || p.dropout || z > k) walk.flag(i, z, dev, p.clip || p.dropout);
        }
    }
}

void analyze_channel(artifact_channel &ch, const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                     uint64_t window_samples, double k, uint64_t min_run, double F, double min_severity,
                     uint64_t min_silence_clip_run, double min_global_severity) {
    ch = artifact_channel{};
    const uint64_t dut_frames = c < dut.channels && dut.samples ? dut.frames : 0;
    const frame_overlap ov = compute_overlap(ref.samples ? ref.frames : 0, dut_frames, offset);
    if (ov.length == 0) return;  // nothing compared: fails
    channel_audio a;
    a.n = static_cast<size_t>(ov.length);
    a.rs = ref.samples + static_cast<uint64_t>(ov.s0) * ref.channels + c;
    a.ds = dut.samples + static_cast<uint64_t>(ov.s0 + offset) * dut.channels + c;
    a.rstep = ref.channels;
    a.dstep = dut.channels;
    const size_t n = a.n;
    const bool dut_float = (dut.format & WAV_FORMAT_FLOAT) != 0;

    global_spread global;
    global.audio = &a;
    event_walk walk;
    walk.k = k;
    walk.counted_z = k * min_severity;
    walk.counted_global = min_global_severity * k;
    walk.min_run = min_run;
    walk.min_clip_run = min_silence_clip_run;
    walk.global = &global;

    // Beyond n - 1 a wider window holds the same samples.
    const size_t h = static_cast<size_t>(std::min<uint64_t>(window_samples / 2, n - 1));
    uint64_t excluded = 0;
    if (use_blocked_path(h, n)) {
        blocked_buffers buf;
        if (!buf.init(h, n)) return;  // no memory: fails
        blocked_path(a, buf, F, dut_float, k, walk, excluded);
    } else {
        // The sorted window never holds more than the overlap nor more than
        // window_samples + 1 values (its buffer rounds that up to a power
        // of two for the searches).
        std::unique_ptr<double[]> wbuf(new (std::nothrow) double[power_of_two_above(std::min(2 * h + 1, n))]);
        if (!wbuf) return;
        sliding_path(a, h, F, dut_float, k, wbuf.get(), walk, excluded);
    }
    walk.finish();

    const event_info &worst = walk.counted_worst.set ? walk.counted_worst : walk.minor_worst;
    double worst_H = 0.0;
    if (walk.failed || (worst.set && !walk.global_score(worst.maxdev, worst_H))) {
        ch = artifact_channel{};  // the global spread had no memory: fails
        return;
    }
    ch.samples_checked = n;
    ch.samples_excluded = excluded;
    ch.samples_flagged = walk.flagged_total;
    ch.event_count = walk.event_count;
    ch.counted_event_count = walk.counted_count;
    ch.minor_event_count = walk.event_count - walk.counted_count;
    if (worst.set) {
        ch.worst_event_start_frame = ov.s0 + worst.start;
        ch.worst_event_length = worst.length;
        ch.worst_event_counted = walk.counted_worst.set ? 1 : 0;
        ch.worst_event_deviation_ratio = worst.Z;
        ch.worst_event_severity = k > 0.0 ? worst.Z / k : 0.0;
        ch.worst_event_global_severity = k > 0.0 ? worst_H / k : 0.0;
    }
    ch.pass = walk.counted_count == 0 ? 1 : 0;
}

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
    for (uint32_t c = 0; c < ref->channels && c < 2; ++c) {
        analyze_channel(result->channels[c], *ref, *dut, c, offset, window_samples, k, min_run, F, min_severity,
                        min_silence_clip_run, min_global_severity);
        result->pass = (result->pass && result->channels[c].pass) ? 1 : 0;
    }
}
