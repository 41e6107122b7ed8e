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

// The neighbourhood of sample i, residuals e[lo..hi] including i itself,
// kept sorted as the window slides one sample at a time. The figures of the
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

// Smallest power of two >= x (x >= 1).
size_t power_of_two_above(size_t x) {
    size_t p = 1;
    while (p < x) p *= 2;
    return p;
}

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
    double b = std::numeric_limits<double>::infinity();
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
    double next = std::numeric_limits<double>::infinity();
    if (a < nl) next = d.L(a);
    if (b < nr) next = std::min(next, d.R(b));
    return (kth + next) / 2.0;
}

// One finished run of flagged samples, or the remembered worst event of a class.
struct event_info {
    bool set = false;
    int64_t start = 0;
    uint64_t length = 0;
    double Z = 0.0;  // largest local z-score
    double H = 0.0;  // largest global z-score among samples with z > k
};

// The residual DUT minus reference of one overlap position, bounded.
inline double residual(double r, double d) {
    const double x = d - r;
    if (x > RESIDUAL_LIMIT) return RESIDUAL_LIMIT;
    if (x < -RESIDUAL_LIMIT) return -RESIDUAL_LIMIT;
    return x;
}

// wbuf: room for the sorted window, shared by the channels.
void analyze_channel(artifact_channel &ch, const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                     uint64_t window_samples, double k, uint64_t min_run, double F, double min_severity,
                     uint64_t min_silence_clip_run, double min_global_severity, double *wbuf) {
    ch = artifact_channel{};
    const uint64_t dut_frames = c < dut.channels && dut.samples ? dut.frames : 0;
    const frame_overlap ov = compute_overlap(ref.samples ? ref.frames : 0, dut_frames, offset);
    if (ov.length == 0 || !wbuf) return;  // nothing compared, or no memory: fails
    const size_t n = static_cast<size_t>(ov.length);
    const bool dut_float = (dut.format & WAV_FORMAT_FLOAT) != 0;
    const double *rs = ref.samples + static_cast<uint64_t>(ov.s0) * ref.channels + c;
    const double *ds = dut.samples + static_cast<uint64_t>(ov.s0 + offset) * dut.channels + c;
    const size_t rstep = ref.channels, dstep = dut.channels;
    // Residuals are recomputed from the audio where needed rather than kept.
    auto e = [&](size_t i) { return residual(rs[i * rstep], ds[i * dstep]); };

    // Global spread over every residual (excluded pairs take part in it like
    // every other): streamed from the audio, or on the scratch array when the
    // sampled bracket misses.
    double mg = 0.0, g_raw = 0.0;
    if (!median_streamed(n, e, mg) ||
        !median_streamed(n, [&e, mg](size_t i) { return std::fabs(e(i) - mg); }, g_raw)) {
        std::unique_ptr<double[]> scratch(new (std::nothrow) double[n]);
        if (!scratch) return;
        for (size_t i = 0; i < n; ++i) scratch[i] = e(i);
        mg = median_select(scratch.get(), n);
        g_raw = median_abs_deviation_select(scratch.get(), n, mg);
    }
    const double g = std::max(g_raw, 1e-12);
    const double global_sigma = 1.4826 * g;

    // Beyond n - 1 a wider window holds the same samples.
    const size_t h = static_cast<size_t>(std::min<uint64_t>(window_samples / 2, n - 1));
    sorted_window win;
    win.v = wbuf;
    win.span = power_of_two_above(std::min(2 * h + 1, n));
    for (size_t j = 0; j < win.span; ++j) win.v[j] = j <= h ? e(j) : std::numeric_limits<double>::infinity();
    win.size = h + 1;
    std::sort(win.v, win.v + win.size);

    event_info counted_worst, minor_worst;
    uint64_t excluded = 0;
    uint64_t event_count = 0, counted_count = 0, flagged_total = 0;
    // The run being walked.
    bool in_run = false;
    event_info run;
    uint64_t longest_marked = 0, marked_stretch = 0;
    const double counted_z = k * min_severity;
    const double counted_global = min_global_severity * k;

    auto close_run = [&]() {
        in_run = false;
        if (run.length < min_run) return;
        ++event_count;
        flagged_total += run.length;
        const bool counts = run.Z > counted_z || run.H > counted_global ||
                            (longest_marked >= 1 && longest_marked >= min_silence_clip_run);
        event_info &worst = counts ? counted_worst : minor_worst;
        if (counts) ++counted_count;
        if (!worst.set || run.Z > worst.Z) {
            worst = run;
            worst.set = true;
        }
    };

    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            const bool drop = i > h;  // e[i - 1 - h] leaves
            const bool add = i + h < n;  // e[i + h] enters
            if (drop && add)
                win.replace(e(i - 1 - h), e(i + h));
            else if (drop)
                win.remove(e(i - 1 - h));
            else if (add)
                win.insert(e(i + h));
        }
        const double r = rs[i * rstep], d = ds[i * dstep];
        const double ar = std::fabs(r), ad = std::fabs(d);
        const bool is_excluded = ar < F && ad < F;
        excluded += is_excluded ? 1 : 0;
        const bool clip = dut_float ? (std::fabs(ad - 1.0) < 1e-9 && std::fabs(ar - 1.0) >= 1e-9)
                                    : (ad >= 0.999 && ar < 0.999);
        bool flagged = false, marked = false;
        double z = 0.0, G = 0.0;
        if (!is_excluded) {
            const double ei = e(i);
            const bool dropout = !clip && d == 0.0 && r != 0.0;
            double m = 0.0, sigma = 1.4826e-12;
            bool need_z = true;
            if (win.size > 1) {
                const window_view view{win.v, win.size - 1, ei};
                m = view_median(view);
                const deviation_lists dev_lists{view, m, view.n / 2};
                const double dev = std::fabs(ei - m);
                // z only grows as the spread shrinks, so when even the lower
                // bound of the spread leaves z at or below k the sample is
                // not flagged, and an unflagged sample's z is never used.
                if (!clip && !dropout &&
                    dev / (1.4826 * std::max(mad_lower_bound(dev_lists), 1e-12)) <= k) {
                    need_z = false;
                } else {
                    sigma = 1.4826 * std::max(view_mad(dev_lists), 1e-12);
                }
            }
            if (need_z) {
                const double dev = std::fabs(ei - m);
                z = dev / sigma;
                G = dev / global_sigma;
                flagged = clip || dropout || z > k;
                marked = clip || dropout;
            }
        }
        if (flagged) {
            if (!in_run) {
                in_run = true;
                run = event_info{};
                run.start = static_cast<int64_t>(i);
                longest_marked = marked_stretch = 0;
            }
            ++run.length;
            run.Z = std::max(run.Z, z);
            if (z > k) run.H = std::max(run.H, G);
            marked_stretch = marked ? marked_stretch + 1 : 0;
            longest_marked = std::max(longest_marked, marked_stretch);
        } else if (in_run) {
            close_run();
        }
    }
    if (in_run) close_run();

    ch.samples_checked = n;
    ch.samples_excluded = excluded;
    ch.samples_flagged = flagged_total;
    ch.event_count = event_count;
    ch.counted_event_count = counted_count;
    ch.minor_event_count = event_count - counted_count;
    const event_info &worst = counted_worst.set ? counted_worst : minor_worst;
    if (worst.set) {
        ch.worst_event_start_frame = ov.s0 + worst.start;
        ch.worst_event_length = worst.length;
        ch.worst_event_counted = counted_worst.set ? 1 : 0;
        ch.worst_event_deviation_ratio = worst.Z;
        ch.worst_event_severity = k > 0.0 ? worst.Z / k : 0.0;
        ch.worst_event_global_severity = k > 0.0 ? worst.H / k : 0.0;
    }
    ch.pass = counted_count == 0 ? 1 : 0;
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
    // The sorted window, shared by the channels, never holds more than the
    // overlap nor more than window_samples + 1 values (its buffer rounds
    // that up to a power of two for the searches).
    const frame_overlap ov = compute_overlap(ref->samples ? ref->frames : 0, dut->samples ? dut->frames : 0, offset);
    std::unique_ptr<double[]> wbuf;
    if (ov.length > 0) {
        const size_t n = static_cast<size_t>(ov.length);
        const size_t h = static_cast<size_t>(std::min<uint64_t>(window_samples / 2, n - 1));
        wbuf.reset(new (std::nothrow) double[power_of_two_above(std::min(2 * h + 1, n))]);
    }
    for (uint32_t c = 0; c < ref->channels && c < 2; ++c) {
        analyze_channel(result->channels[c], *ref, *dut, c, offset, window_samples, k, min_run, F, min_severity,
                        min_silence_clip_run, min_global_severity, wbuf.get());
        result->pass = (result->pass && result->channels[c].pass) ? 1 : 0;
    }
}
