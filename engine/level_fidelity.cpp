#include "engine/level_fidelity.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/alloc.h"
#include "engine/overlap.h"
#include "engine/quotient_table.h"
#include "core/side_by_side.h"
#include "engine/stats.h"

namespace {

// 20 log10(a / b) for a, b >= DBL_MIN. The quotient overflows or underflows
// only for absurd float samples against a floor near DBL_MIN; then the
// difference of logarithms gives the same figure, finite.
double level_difference_db(double a, double b) {
    const double q = a / b;
    if (q <= DBL_MAX && q >= DBL_MIN) return 20.0 * std::log10(q);
    return 20.0 * (std::log10(a) - std::log10(b));
}

// Visits every overlap pair of channel c above the floor, in frame order,
// as fn(frame, |r|, |d|, a, b) with a = max(F, |d|) and b = max(F, |r|), the
// difference being level_difference_db(a, b); returns the number of pairs
// below the floor.
template <class Fn>
uint64_t for_each_included(const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                           const frame_overlap &ov, double F, Fn fn) {
    uint64_t excluded = 0;
    with_samples(ref.samples + c, [&](auto rs) {
        with_samples(dut.samples + c, [&](auto ds) {
            for (int64_t i = ov.s0; i < ov.end; ++i) {
                const double r = std::fabs(rs[static_cast<uint64_t>(i) * ref.channels]);
                const double d = std::fabs(ds[static_cast<uint64_t>(i + offset) * dut.channels]);
                if (r < F && d < F) {
                    ++excluded;
                    continue;
                }
                fn(i, r, d, d < F ? F : d, r < F ? F : r);
            }
        });
    });
    return excluded;
}

// Where x = 20 log10(q) lies against a level T, told from q alone: x < T
// whenever q < below, x > T whenever q > above. The margin of 1e-9 of q
// (about 9e-9 dB) is far above the few units in the last place by which
// log10 and the threshold may be off, so the verdicts are those the
// computed x would give. Thresholds beyond the normal range decide nothing.
struct q_bound {
    double below = 0.0, above = std::numeric_limits<double>::infinity();
};

q_bound q_bound_of(double T) {
    const double base = std::pow(10.0, T / 20.0);
    q_bound qb;
    if (base > DBL_MIN * 1e10 && base < DBL_MAX / 1e10) {
        qb.below = base * (1.0 - 1e-9);
        qb.above = base * (1.0 + 1e-9);
    }
    return qb;
}

// The three statistics of a long overlap gathered during the one walk, from
// brackets drawn on a sample of the differences. The deviation |x - median|
// cannot be tallied before the median is known, so the walk keeps the
// differences whose deviation could fall inside its bracket for any median
// within the median's bracket, and counts those certainly below it.
struct streamed_stats {
    rank_bracket median;  // of x
    rank_bracket p99;     // of |x|
    double dev_lo = 0.0, dev_hi = 0.0;  // bracket of |x - median|
    size_t dev_below = 0;               // certainly below dev_lo
    size_t dev_eq_lo = 0, dev_eq_hi = 0;  // exactly at dev_lo / dev_hi (median bracket of one value only)
    rank_bracket dev_candidates;        // the x values kept for the deviation (tallied on an open bracket)
    double sample_x_lo = 0.0, sample_x_hi = 0.0;  // where most of the sample's differences lie
    heap_object<quotient_table> table;            // what a quotient settles, built for the walk
    bool ok = false;
    // Quotient thresholds of the three brackets (see q_bound), set by
    // set_q_bounds; the walk adds those of the run limit.
    quotient_cuts cuts;

    void set_q_bounds() {
        cuts.med_below = q_bound_of(median.lo).below;
        cuts.med_above = q_bound_of(median.hi).above;
        cuts.p_in_lo = q_bound_of(-p99.lo).above;  // |x| < p99.lo between these
        cuts.p_in_hi = q_bound_of(p99.lo).below;
        cuts.p_out_lo = q_bound_of(-p99.hi).below;  // |x| > p99.hi outside these
        cuts.p_out_hi = q_bound_of(p99.hi).above;
        // Certainly below dev_lo for every median in its bracket: x within
        // (median.hi - dev_lo, median.lo + dev_lo); certainly above dev_hi:
        // x below median.lo - dev_hi or above median.hi + dev_hi. Each end
        // is pulled in by far more than the rounding of these sums.
        auto pad = [](double t) { return 1e-9 * (1.0 + std::fabs(t)); };
        const double t1 = median.hi - dev_lo, t2 = median.lo + dev_lo;
        const double t3 = median.lo - dev_hi, t4 = median.hi + dev_hi;
        cuts.d_in_lo = q_bound_of(t1 + pad(t1)).above;
        cuts.d_in_hi = q_bound_of(t2 - pad(t2)).below;
        cuts.d_out_lo = q_bound_of(t3 - pad(t3)).below;
        cuts.d_out_hi = q_bound_of(t4 + pad(t4)).above;
    }

    void add(double x) {
        // Only differences near some bracket come here, so which side of
        // each they fall on is anybody's guess.
        rank_bracket_add_unpredictable(median, x);
        rank_bracket_add_unpredictable(p99, std::fabs(x));
        // Over medians m in [median.lo, median.hi], |x - m| lies between
        // these two bounds (subtraction and fabs are monotone).
        const double a = std::fabs(x - median.lo), b = std::fabs(x - median.hi);
        const double most = std::max(a, b);
        const double least = (x >= median.lo && x <= median.hi) ? 0.0 : std::min(a, b);
        // About half the differences are certainly below, at random: they
        // are counted, and the candidates kept, without a branch (a store
        // always, a count when kept).
        const size_t below = most < dev_lo, above = least > dev_hi;
        dev_below += below;
        // A median bracket of one value fixes the deviation (most == least):
        // one at an end of its bracket is counted, not kept, so that ties
        // take no room. Identical files give nothing but zeros, which would
        // otherwise fill the candidates and force the array of every difference.
        const size_t fixed = median.lo == median.hi;
        const size_t at_lo = fixed & (most == dev_lo);
        const size_t at_hi = fixed & (most == dev_hi) & (dev_hi != dev_lo);
        dev_eq_lo += at_lo;
        dev_eq_hi += at_hi;
        rank_bracket &k = dev_candidates;
        const size_t keep = 1 - (below | above | at_lo | at_hi), room = k.count < k.cap;
        k.inner[k.count] = x;
        k.count += keep & room;
        k.overflow |= (keep & (1 - room)) != 0;
    }
};

// Draws the sample (up to stream_wide_sample_size(n) pairs spread over the
// overlap) and sets up the brackets. STREAM_MISSED when too few pairs are
// included (the array is used instead), STREAM_NO_MEMORY when the heap
// refused.
stream_outcome setup_streamed(streamed_stats &st, const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                    const frame_overlap &ov, double F) {
    const size_t n = static_cast<size_t>(ov.length);
    const size_t size = stream_wide_sample_size(n);
    heap_array<double> xs = alloc_array<double>(size);
    heap_array<double> derived = alloc_array<double>(size);
    st.table = alloc_object<quotient_table>();
    if (!xs || !derived || !st.table) return STREAM_NO_MEMORY;
    size_t s = 0;
    for (size_t j = 0; j < size; ++j) {
        const uint64_t i = static_cast<uint64_t>(ov.s0) + stream_sample_position(j, n, size);
        const double r = std::fabs(ref.samples[i * ref.channels + c]);
        const double d = std::fabs(dut.samples[(i + static_cast<uint64_t>(offset)) * dut.channels + c]);
        if (r < F && d < F) continue;
        xs[s++] = level_difference_db(d < F ? F : d, r < F ? F : r);
    }
    if (s < 4096) return STREAM_MISSED;
    const size_t cap = n / 32;
    double lo, hi;
    std::sort(xs.get(), xs.get() + s);
    bracket_from_sorted_sample(xs.get(), s, 0.5, 0.5, lo, hi);
    if (!rank_bracket_init(st.median, lo, hi, cap)) return STREAM_NO_MEMORY;
    st.sample_x_lo = xs[s / 256];
    st.sample_x_hi = xs[s - 1 - s / 256];
    const double centre = median_sorted(xs.get(), s);

    for (size_t j = 0; j < s; ++j) derived[j] = std::fabs(xs[j]);
    std::sort(derived.get(), derived.get() + s);
    bracket_from_sorted_sample(derived.get(), s, 0.99, 0.99, lo, hi);
    if (!rank_bracket_init(st.p99, lo, hi, cap)) return STREAM_NO_MEMORY;

    // Widened by the median's bracket, since the true median may lie anywhere in it.
    for (size_t j = 0; j < s; ++j) derived[j] = std::fabs(xs[j] - centre);
    std::sort(derived.get(), derived.get() + s);
    bracket_from_sorted_sample(derived.get(), s, 0.5, 0.5, lo, hi);
    const double width = st.median.hi - st.median.lo;
    st.dev_lo = lo - width;
    st.dev_hi = hi + width;
    // The kept band spans both sides of the median and the median's own
    // bracket, so it gets more room.
    if (!rank_bracket_init(st.dev_candidates, -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity(), n / 4))
        return STREAM_NO_MEMORY;
    st.set_q_bounds();
    st.ok = true;
    return STREAM_FOUND;
}

// Resolves the three statistics from the walk's tallies: STREAM_MISSED when
// a bracket missed, STREAM_NO_MEMORY when the heap refused.
stream_outcome finish_streamed(streamed_stats &st, size_t count, level_fidelity_channel &ch) {
    if (st.dev_candidates.overflow) return STREAM_MISSED;
    double median = 0.0, mad = 0.0, p99 = 0.0;
    if (!rank_bracket_median(st.median, count, median)) return STREAM_MISSED;
    rank_bracket dev;
    if (!rank_bracket_init(dev, st.dev_lo, st.dev_hi, st.dev_candidates.count)) return STREAM_NO_MEMORY;
    dev.below = st.dev_below;
    dev.eq_lo = st.dev_eq_lo;
    dev.eq_hi = st.dev_eq_hi;
    for (size_t j = 0; j < st.dev_candidates.count; ++j) rank_bracket_add(dev, std::fabs(st.dev_candidates.inner[j] - median));
    if (!rank_bracket_median(dev, count, mad)) return STREAM_MISSED;
    if (!rank_bracket_value(st.p99, quantile_index(count, 0.99), p99)) return STREAM_MISSED;
    ch.median_db = median;
    ch.mad_db = mad;
    ch.p99_abs_db = p99;
    return STREAM_FOUND;
}

// Walks a long overlap for the streamed statistics, a block of pairs at a
// time. A first loop settles from the quotient alone, through the table,
// every pair whose difference lies clear of every bracket, of the run limit
// R and of the largest |difference| so far (as of the block's start: it
// only grows), and lists the others; those then get their difference in
// frame order, so the first largest stays the one reported. A last loop
// follows the runs of differences above R. worst(i, x, |x|, |r|, |d|) takes
// each listed pair's figures and returns the largest |x| so far.
template <class Worst>
void walk_streamed(streamed_stats &st, const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                   const frame_overlap &ov, double F, double R, Worst worst, size_t &count, uint64_t &excluded,
                   uint64_t &run, uint64_t &longest) {
    constexpr size_t BLOCK = 1024;
    enum : unsigned char { EXCLUDED = 0, SMALL = 1, LARGE = 2, LISTED = 3 };
    double quotient[BLOCK], larger[BLOCK];
    unsigned char kind[BLOCK];
    uint32_t listed[BLOCK];
    const sample_ptr rs = ref.samples + c;
    const sample_ptr ds = dut.samples + c;
    const size_t rstep = ref.channels, dstep = dut.channels;
    quotient_table &table = *st.table;
    quotient_cuts &cuts = st.cuts;
    cuts.run_small_lo = q_bound_of(-R).above;
    cuts.run_small_hi = q_bound_of(R).below;
    cuts.run_large_lo = q_bound_of(-R).below;
    cuts.run_large_hi = q_bound_of(R).above;
    table.build(cuts, std::pow(10.0, st.sample_x_lo / 20.0), std::pow(10.0, st.sample_x_hi / 20.0));
    // Nothing is certainly below the largest |x| before there is one.
    double worst_abs = -1.0, worst_seen = -1.0, w_lo = std::numeric_limits<double>::infinity(), w_hi = 0.0;
    for (int64_t i0 = ov.s0; i0 < ov.end; i0 += static_cast<int64_t>(BLOCK)) {
        const size_t len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(BLOCK), ov.end - i0));
        const sample_ptr rp = rs + static_cast<uint64_t>(i0) * rstep;
        const sample_ptr dp = ds + static_cast<uint64_t>(i0 + offset) * dstep;
        // The quotients first, in a loop the compiler can vectorise (the
        // larger magnitude of each pair beside, which tells an excluded pair).
        with_samples(rp, [&](auto rt) {
            with_samples(dp, [&](auto dt) {
                for (size_t t = 0; t < len; ++t) {
                    const double r = std::fabs(rt[t * rstep]), d = std::fabs(dt[t * dstep]);
                    const double a = d < F ? F : d, b = r < F ? F : r;
                    quotient[t] = a / b;
                    larger[t] = r < d ? d : r;
                }
            });
        });
        size_t nlisted = 0, med_below = 0, p_below = 0, dev_below = 0, nexcl = 0;
        for (size_t t = 0; t < len; ++t) {
            const double q = quotient[t];
            const unsigned excl = larger[t] < F;
            const unsigned code = table.lookup(q);
            const unsigned fast = code & (excl ^ 1) & (q > w_lo) & (q < w_hi);
            med_below += (code / quotient_table::MED_BELOW) & fast;
            p_below += (code / quotient_table::P_BELOW) & fast;
            dev_below += (code / quotient_table::DEV_BELOW) & fast;
            nexcl += excl;
            // EXCLUDED, SMALL, LARGE or LISTED, without a branch.
            const unsigned settled_kind = SMALL + ((code / quotient_table::LARGE) & 1);
            kind[t] = static_cast<unsigned char>((excl ^ 1) * (fast * settled_kind + (fast ^ 1) * unsigned{LISTED}));
            listed[nlisted] = static_cast<uint32_t>(t);
            nlisted += (excl ^ 1) & (fast ^ 1);
        }
        st.median.below += med_below;
        st.p99.below += p_below;
        st.dev_below += dev_below;
        excluded += nexcl;
        count += len - nexcl;
        for (size_t j = 0; j < nlisted; ++j) {
            const size_t t = listed[j];
            const double r = std::fabs(rp[t * rstep]), d = std::fabs(dp[t * dstep]);
            const double x = level_difference_db(std::max(d, F), std::max(r, F));
            st.add(x);
            const double ax = std::fabs(x);
            worst_abs = worst(i0 + static_cast<int64_t>(t), x, ax, r, d);
            kind[t] = ax > R ? LARGE : SMALL;
        }
        if (worst_abs >= 0.0 && worst_abs != worst_seen) {
            worst_seen = worst_abs;
            w_lo = q_bound_of(-worst_abs).above;
            w_hi = q_bound_of(worst_abs).below;
        }
        // An excluded pair neither extends nor ends a run.
        for (size_t t = 0; t < len; ++t) {
            const unsigned char k = kind[t];
            run = k == LARGE ? run + 1 : k == SMALL ? 0 : run;
            longest = std::max(longest, run);
        }
    }
}

// False when the heap refused a request.
bool analyze_channel(level_fidelity_channel &ch, const wav_audio &ref, const wav_audio &dut, uint32_t c,
                     int64_t offset, double F, double R, double min_run_ms) {
    ch = level_fidelity_channel{};
    ch.pass = 1;
    // A DUT without this channel has nothing to pair with it.
    const uint64_t dut_frames = c < dut.channels && dut.samples ? dut.frames : 0;
    const frame_overlap ov = compute_overlap(ref.samples ? ref.frames : 0, dut_frames, offset);
    if (ov.length == 0) return true;
    const size_t n = static_cast<size_t>(ov.length);

    // A long overlap is summarised on the fly; a short one, or one whose
    // sample fails, keeps every difference in one array.
    streamed_stats st;
    heap_array<double> diffs;
    const stream_outcome setup = n > STREAM_ALL_BELOW ? setup_streamed(st, ref, dut, c, offset, ov, F) : STREAM_MISSED;
    if (setup == STREAM_NO_MEMORY) return false;
    if (setup == STREAM_MISSED) {
        diffs = alloc_array<double>(n);
        if (!diffs) return false;
    }

    size_t count = 0;
    double worst_abs = -1.0;
    uint64_t run = 0, longest = 0;
    auto consider_worst = [&](int64_t i, double x, double ax, double r, double d) {
        if (ax > worst_abs) {
            worst_abs = ax;
            ch.worst_sample = i;
            ch.worst_diff_db = x;
            ch.worst_ref_amp = r;
            ch.worst_dut_amp = d;
        }
    };
    if (st.ok) {
        walk_streamed(st, ref, dut, c, offset, ov, F, R, [&](int64_t i, double x, double ax, double r, double d) {
            consider_worst(i, x, ax, r, d);
            return worst_abs;
        }, count, ch.samples_excluded, run, longest);
    } else {
        double *store = diffs.get();
        ch.samples_excluded = for_each_included(ref, dut, c, offset, ov, F, [&](int64_t i, double r, double d,
                                                                                double a, double b) {
            const double x = level_difference_db(a, b);
            store[count] = x;
            ++count;
            const double ax = std::fabs(x);
            consider_worst(i, x, ax, r, d);
            // An excluded pair neither extends nor ends a run.
            if (ax > R) {
                ++run;
                if (run > longest) longest = run;
            } else {
                run = 0;
            }
        });
    }
    ch.samples_included = count;
    ch.has_worst = count > 0;
    ch.longest_sustained_run_ms =
        ref.sample_rate > 0 ? static_cast<double>(longest) / static_cast<double>(ref.sample_rate) * 1000.0 : 0.0;
    ch.sustained_run_failed = (min_run_ms > 0.0 && ch.longest_sustained_run_ms >= min_run_ms) ? 1 : 0;
    if (count == 0) return true;  // wholly below the floor: passes

    const stream_outcome finish = st.ok ? finish_streamed(st, count, ch) : STREAM_MISSED;
    if (finish == STREAM_NO_MEMORY) return false;
    if (finish == STREAM_MISSED) {
        if (st.ok) {
            // The sample's brackets missed: walk again, keeping every difference.
            st = streamed_stats{};
            diffs = alloc_array<double>(count);
            if (!diffs) return false;
            double *out = diffs.get();
            size_t j = 0;
            for_each_included(ref, dut, c, offset, ov, F, [&](int64_t, double, double, double a, double b) {
                out[j++] = level_difference_db(a, b);
            });
        }
        // Selection gives the figures that sorting three derived copies
        // would; only the order of the differences changes.
        ch.median_db = median_select(diffs.get(), count);
        ch.mad_db = median_abs_deviation_select(diffs.get(), count, ch.median_db);
        ch.p99_abs_db = abs_quantile_select(diffs.get(), count, 0.99);
    }
    ch.pass = (!ch.sustained_run_failed && ch.p99_abs_db <= R) ? 1 : 0;
    return true;
}

}  // namespace

bool level_fidelity_analyze(level_fidelity_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                            const level_fidelity_params &params) {
    const double noise_floor_db = params.noise_floor_db, p99_tolerance_db = params.p99_tolerance_db;
    const double min_sustained_run_ms = params.min_sustained_run_ms;
    if (!result) return true;
    *result = level_fidelity_result{};
    result->pass = 1;
    if (!ref || !dut) return true;
    result->channel_count = ref->channels;
    // Never a floor of 0: a pair of zeros must stay below it and every
    // included quotient must be finite, even for floors like -7000 dB.
    const double F = std::fmax(std::pow(10.0, noise_floor_db / 20.0), DBL_MIN);
    const double R = p99_tolerance_db + 1e-5 * std::fabs(p99_tolerance_db);
    const uint32_t count = std::min<uint32_t>(ref->channels, 2);
    bool ran[2] = {true, true};
    auto channel = [&](uint32_t c) {
        ran[c] = analyze_channel(result->channels[c], *ref, *dut, c, offset, F, R, min_sustained_run_ms);
    };
    if (count == 2)
        run_side_by_side([&] { channel(0); }, [&] { channel(1); });
    else if (count == 1)
        channel(0);
    if (!ran[0] || !ran[1]) {
        // The check could not run: it must not read as passed.
        *result = level_fidelity_result{};
        result->channel_count = ref->channels;
        return false;
    }
    for (uint32_t c = 0; c < count; ++c) result->pass = (result->pass && result->channels[c].pass) ? 1 : 0;
    return true;
}
