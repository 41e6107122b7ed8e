// Artifact detection: the two ways of walking a channel's rolling window
// (sliding, and blocked with screening) and the channel jobs around them.
#include "engine/artifact.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/alloc.h"
#include "core/side_by_side.h"
#include "core/work_pool.h"
#include "engine/artifact_events.h"
#include "engine/artifact_rules.h"
#include "engine/branch_free_sort.h"
#include "engine/overlap.h"
#include "engine/rolling_window.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Sliding path, for windows too small or too wide for the blocked path: the
// sorted window of sample i moves one sample at a time over the whole
// overlap, and the figures of the window without i come from index
// arithmetic around i's position (rolling_window.h).
// wbuf: room for power_of_two_above(min(2h + 1, n)) values.
void sliding_path(const artifact_audio &a, size_t h, double F, bool dut_float, double k, double *wbuf,
                  artifact_event_walk &walk, uint64_t &excluded) {
    const size_t n = a.n;
    sorted_window win;
    win.v = wbuf;
    win.span = power_of_two_above(std::min(2 * h + 1, n));
    for (size_t j = 0; j < win.span; ++j) win.v[j] = j <= h ? a.e(j) : INF;
    win.size = h + 1;
    std::sort(win.v, win.v + win.size);

    for (size_t i = 0; i < n; ++i) {
        if (i > 0) window_step(win, a, h, i);
        const double r = a.r(i), d = a.d(i);
        const artifact_pair p = artifact_classify(r, d, F, dut_float);
        excluded += p.excluded ? 1 : 0;
        if (p.excluded) continue;
        const double ei = artifact_residual(r, d);
        double m = 0.0, sigma = artifact_spread(0.0, a.floor);
        if (win.size > 1) {
            const window_view view{win.v, win.size - 1, ei};
            m = view_median(view);
            const deviation_lists dev_lists{view, m, view.n / 2};
            const double dev = std::fabs(ei - m);
            // z only grows as the spread shrinks, so when even the lower
            // bound of the spread leaves z at or below k the sample is
            // not flagged, and an unflagged sample's z is never used.
            if (!p.clip && !p.dropout && dev / artifact_spread(mad_lower_bound(dev_lists), a.floor) <= k) continue;
            sigma = artifact_spread(view_mad(dev_lists), a.floor);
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
    double sigma_lb = 0.0;         // artifact_spread of a lower bound of every window's MAD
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
template <bool dut_float, class R, class D>
size_t screen_run(R rp, size_t rstep, D dp, size_t dstep, size_t count,
                  const screen_bounds &sb, uint64_t &excluded, uint32_t *att) {
    const double lo = sb.lo, hi = sb.hi, limit = sb.limit, F = sb.F;
    size_t listed = 0;
    uint64_t excl_count = 0;
    for (size_t t = 0; t < count; ++t) {
        const double r = rp[t * rstep], d = dp[t * dstep];
        const double ar = std::fabs(r), ad = std::fabs(d);
        const unsigned excl = std::max(ar, ad) < F;
        const unsigned clip = artifact_clip(ar, ad, dut_float);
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

// The sorting side's buffers: the runs around the current one, sorted, and
// their unions.
struct sorted_runs {
    size_t B = 0;
    heap_array<double> runs;            // 4 x (B + 2): sorted runs b - 1 .. b + 2, between guards
    heap_array<double> pairs;           // 2 x (2B + 2): runs b - 1 and b merged, and the next pair, between guards
    heap_array<double> S;               // 3B: the sorted union of runs b - 1 .. b + 1
    heap_array<double> sort_a, sort_b;  // scratch of sort_run, for a run

    bool init(size_t h) {
        B = h;
        runs = alloc_array<double>(4 * (B + 2));
        pairs = alloc_array<double>(2 * (2 * B + 2));
        S = alloc_array<double>(3 * B);
        sort_a = alloc_array<double>(sort_scratch_size(B));
        sort_b = alloc_array<double>(sort_scratch_size(B));
        if (!(runs && pairs && S && sort_a && sort_b)) return false;
        for (size_t j = 0; j < 4; ++j) run(j)[-1] = -INF;
        for (size_t j = 0; j < 2; ++j) pair(j)[-1] = -INF;
        return true;
    }
    double *run(size_t j) const { return runs.get() + (j % 4) * (B + 2) + 1; }
    // The buffer for the pair of runs b - 1 and b.
    double *pair(size_t b) const { return pairs.get() + (b % 2) * (2 * B + 2) + 1; }
};

// The walk's buffers: the window cursor that gives the figures of the
// samples the screen let through.
struct walk_buffers {
    size_t B = 0;
    heap_array<double> wbuf;            // power_of_two_above(2B + 1): the window cursor's sorted window
    heap_array<double> sort_a, sort_b;  // scratch of sort_run, for a window
    window_cursor cursor;

    bool init(size_t h) {
        B = h;
        cursor.win.span = power_of_two_above(2 * B + 1);
        wbuf = alloc_array<double>(cursor.win.span);
        cursor.win.v = wbuf.get();
        sort_a = alloc_array<double>(sort_scratch_size(2 * B + 1));
        sort_b = alloc_array<double>(sort_scratch_size(2 * B + 1));
        if (!(wbuf && sort_a && sort_b)) return false;
        cursor.sort_a = sort_a.get();
        cursor.sort_b = sort_b.get();
        return true;
    }
};

// A run screened: how many of its samples need their window's figures (their
// offsets are kept beside) and how many pairs lie below the noise floor.
struct screened_run {
    uint32_t listed = 0;
    uint32_t excluded = 0;
};

// The sorting side of the blocked path, advanced run by run: sorted runs,
// merged pairs and the union of each run's neighbourhood.
struct bracket_walker {
    const artifact_audio *a = nullptr;
    double k = 0.0;
    sorted_runs buf;
    size_t sorted_upto = 0;   // runs below this are sorted in their slots
    bool pair_ready = false;  // pair(b) holds runs b - 1 and b
    double last_sigma_lb = -1.0, last_limit = -1.0;

    // Ready to find the figures of runs first, first + 1, ...: the walk
    // starts one run earlier, so that run first meets the very buffers a
    // walk from run 0 would have left it.
    size_t restart(size_t first) {
        const size_t from = first > 0 ? first - 1 : 0;
        sorted_upto = from > 0 ? from - 1 : 0;
        pair_ready = false;
        last_sigma_lb = last_limit = -1.0;
        return from;
    }

    // What screening run b needs from the sorted values around it (all but
    // the noise floor): the bracket of every window median, the spread bound
    // and its calm limit. A function of the audio alone, so the runs' figures
    // may be found in pieces, in any order, on several threads.
    screen_bounds bracket(size_t b) {
        const artifact_audio &au = *a;
        const size_t n = au.n, B = buf.B, h = B;
        const size_t nruns = (n + B - 1) / B;
        auto run_length = [&](size_t j) { return std::min(n, (j + 1) * B) - j * B; };
        auto run_list = [&](size_t j) { return sorted_list{buf.run(j), run_length(j)}; };
        // Window size without the centre.
        auto wsize = [&](size_t i) { return std::min(i + h, n - 1) - (i > h ? i - h : 0); };
        double *S = buf.S.get();

        const size_t i0 = b * B, i1 = std::min(n, i0 + B);
        const size_t jlo = (i0 > h ? i0 - h : 0) / B;
        const size_t jhi = std::min(n - 1, i1 - 1 + h) / B;
        for (; sorted_upto <= jhi; ++sorted_upto) {
            double *run = buf.run(sorted_upto);
            const size_t len = run_length(sorted_upto), base = sorted_upto * B;
            au.residuals(base, len, run);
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
        screen_bounds rb;
        rb.lo = S[r];
        rb.hi = S[s - (w_min + 1) / 2];
        // Half the span, pulled in by far more than its rounding.
        rb.sigma_lb = artifact_spread(narrowest_span(S, s, r) * 0.5 * (1.0 - 1e-12), au.floor);
        if (rb.sigma_lb != last_sigma_lb) {
            last_sigma_lb = rb.sigma_lb;
            last_limit = calm_limit(rb.sigma_lb, k);
        }
        rb.limit = last_limit;
        return rb;
    }
};

// A channel's runs are taken a batch at a time: their figures are found and
// the runs screened with them in up to BRACKET_PIECES_MAX pieces of at
// least RUNS_PER_PIECE_MIN runs, and the batch is walked while the next
// batch is found. The pieces are set by the channel alone, so a run asks
// the heap for the same blocks whatever the number of workers, and what is
// held stays two batches', not the file's.
constexpr size_t BRACKET_BATCH = 4096;
constexpr size_t BRACKET_PIECES_MAX = 16;
constexpr size_t RUNS_PER_PIECE_MIN = 64;

// One channel on the blocked path: a batch of its runs' figures and
// screens, found in pieces, then its walk through that batch beside the
// pieces of the next, and so on. The two channels of a stereo pair each go
// through their runs on a thread of their own.
struct blocked_channel {
    const artifact_audio *a = nullptr;
    artifact_event_walk *walk = nullptr;
    double F = 0.0, k = 0.0;
    bool dut_float = false;
    uint64_t excluded = 0;
    walk_buffers buf;
    heap_array<screened_run> screened;  // two batches: the one walked and the next
    heap_array<uint32_t> listed;        // B offsets a run, for the same two batches
    bracket_walker pieces[BRACKET_PIECES_MAX];
    size_t piece_count = 0;

    size_t runs() const { return (a->n + buf.B - 1) / buf.B; }

    // Buffers for the walk and for the pieces; false when memory runs out.
    bool init(size_t h) {
        if (!buf.init(h)) return false;
        const size_t batch = std::min(runs(), BRACKET_BATCH);
        screened = alloc_array<screened_run>(2 * batch);
        listed = alloc_array<uint32_t>(2 * batch * h);
        if (!screened || !listed) return false;
        piece_count = std::min(BRACKET_PIECES_MAX, std::max<size_t>(1, batch / RUNS_PER_PIECE_MIN));
        for (size_t p = 0; p < piece_count; ++p) {
            pieces[p].a = a;
            pieces[p].k = k;
            if (!pieces[p].buf.init(h)) return false;
        }
        return true;
    }

    // Where run b's screening is kept: its batch's half of the slots.
    size_t slot(size_t b) const {
        const size_t batch = std::min(runs(), BRACKET_BATCH);
        return (b / BRACKET_BATCH % 2) * batch + b % BRACKET_BATCH;
    }

    // Screens run b against its figures into its slot.
    void screen(size_t b, screen_bounds sb) {
        const artifact_audio &au = *a;
        const size_t B = buf.B, i0 = b * B, i1 = std::min(au.n, i0 + B);
        sb.F = F;
        uint64_t below = 0;
        uint32_t *out = listed.get() + slot(b) * B;
        // The kinds are asked once a run, not at every sample.
        const size_t count = with_samples(au.rs + i0 * au.rstep, [&](auto rp) {
            return with_samples(au.ds + i0 * au.dstep, [&](auto dp) {
                return dut_float ? screen_run<true>(rp, au.rstep, dp, au.dstep, i1 - i0, sb, below, out)
                                 : screen_run<false>(rp, au.rstep, dp, au.dstep, i1 - i0, sb, below, out);
            });
        });
        screened.get()[slot(b)] = screened_run{static_cast<uint32_t>(count), static_cast<uint32_t>(below)};
    }

    // Piece p of the batch of runs b0 .. b1: the figures of its stretch, and
    // its runs screened with them.
    void find_brackets(size_t p, size_t b0, size_t b1) {
        const size_t first = b0 + (b1 - b0) * p / piece_count, end = b0 + (b1 - b0) * (p + 1) / piece_count;
        if (first == end) return;
        bracket_walker &w = pieces[p];
        for (size_t b = w.restart(first); b < end; ++b) {
            const screen_bounds rb = w.bracket(b);
            if (b >= first) screen(b, rb);
        }
    }

    void find_batch(size_t b0) {
        const size_t b1 = std::min(runs(), b0 + BRACKET_BATCH);
        run_tasks(piece_count, machine_workers(), [&](size_t p) { find_brackets(p, b0, b1); });
    }

    // Every run, a batch at a time; the walk of one batch and the figures
    // of the next touch nothing in common.
    void walk_runs() {
        const size_t nruns = runs();
        if (nruns == 0) return;
        find_batch(0);
        for (size_t b0 = 0; b0 < nruns; b0 += BRACKET_BATCH) {
            const size_t b1 = std::min(nruns, b0 + BRACKET_BATCH);
            const auto walk_batch = [&] {
                for (size_t b = b0; b < b1; ++b) block(b);
            };
            if (b1 < nruns)
                run_side_by_side(walk_batch, [&] { find_batch(b1); });
            else
                walk_batch();
        }
    }

    // Walks the samples of run b that the screen let through.
    void block(size_t b) {
        const artifact_audio &au = *a;
        const size_t B = buf.B, h = B, i0 = b * B;
        const screened_run sr = screened.get()[slot(b)];
        const uint32_t *listed_here = listed.get() + slot(b) * B;
        const size_t count = sr.listed;
        excluded += sr.excluded;
        for (size_t t = 0; t < count; ++t) {
            const size_t i = i0 + listed_here[t];
            const double rv = au.r(i), dv = au.d(i);
            const artifact_pair p = artifact_classify(rv, dv, F, dut_float);
            const double ei = artifact_residual(rv, dv);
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
    artifact_audio a;
    artifact_global_spread global;
    artifact_event_walk walk;
    size_t h = 0;
    bool active = false;  // the overlap is not empty
    bool failed = false;  // memory ran out
    uint64_t excluded = 0;
    heap_object<blocked_channel> blocked;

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
        a.floor = std::max(wav_quantisation_step(ref.format), wav_quantisation_step(dut.format));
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
            blocked = alloc_object<blocked_channel>();
            if (blocked) {
                blocked->a = &a;
                blocked->walk = &walk;
                blocked->F = F;
                blocked->k = k;
                blocked->dut_float = (dut.format & WAV_FORMAT_FLOAT) != 0;
            }
            if (!blocked || !blocked->init(h)) {
                failed = true;
                blocked.reset();
                return;
            }
        }
    }

    // The sliding path, for a channel that does not take the blocked one.
    void slide(double F, bool dut_float, double k) {
        // The sorted window never holds more than the overlap nor more than
        // window_samples + 1 values (its buffer rounds that up to a power
        // of two for the searches).
        heap_array<double> wbuf = alloc_array<double>(power_of_two_above(std::min(2 * h + 1, a.n)));
        if (!wbuf) {
            failed = true;
            return;
        }
        sliding_path(a, h, F, dut_float, k, wbuf.get(), walk, excluded);
    }

    // Fills the record; a channel without overlap fails with every figure 0.
    // False when memory ran out.
    bool finish(double k) {
        if (failed) return false;
        if (!active) return true;
        if (blocked) excluded = blocked->excluded;
        blocked.reset();
        walk.finish();
        const artifact_event &worst = walk.counted_worst.set ? walk.counted_worst : walk.minor_worst;
        double worst_H = 0.0;
        if (walk.failed || (worst.set && !walk.global_score(worst.maxdev, worst_H))) return false;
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
        return true;
    }
};

}  // namespace

bool artifact_analyze(artifact_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                      const artifact_params &params) {
    const double k = params.k;
    if (!result) return true;
    *result = artifact_result{};
    result->pass = 1;
    if (!ref || !dut) {
        result->pass = 0;
        return true;
    }
    result->channel_count = ref->channels;
    const double F = std::pow(10.0, params.noise_floor_db / 20.0);
    const uint32_t count = std::min<uint32_t>(ref->channels, 2);
    const bool dut_float = (dut->format & WAV_FORMAT_FLOAT) != 0;
    channel_job jobs[2];
    for (uint32_t c = 0; c < count; ++c)
        jobs[c].prepare(result->channels[c], *ref, *dut, c, offset, params.window_samples, k, params.min_run, F,
                        params.min_severity, params.min_silence_clip_run, params.min_global_severity);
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
    if (sides == 2)
        run_side_by_side([&] { side[0]->walk_runs(); }, [&] { side[1]->walk_runs(); });
    else if (sides == 1)
        side[0]->walk_runs();
    bool ran = true;
    for (uint32_t c = 0; c < count; ++c) {
        ran = jobs[c].finish(k) && ran;
        result->pass = (result->pass && result->channels[c].pass) ? 1 : 0;
    }
    if (!ran) {
        // The check could not run: it must not read as passed.
        *result = artifact_result{};
        result->channel_count = ref->channels;
    }
    return ran;
}
