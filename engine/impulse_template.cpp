/*
 * Checks DUT sample magnitudes against an envelope built from the reference. For each frame of
 * reference magnitudes the envelope starts at a noise floor, holds the peak level in guard bands
 * at both frame ends, and is raised to ratio times the reference, with extra allowance around runs
 * above the peak threshold. impulse_template_analyze walks the overlap in frames of at most
 * frame_size samples. Per channel it fills mags, calls impulse_envelope_build with scratch set up
 * once by impulse_envelope_scratch_init, and counts every DUT sample above the envelope, keeping
 * the largest excess. Buffers are sized to the longest frame, so the frame loop allocates nothing.
 */
#include "engine/impulse_template.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/alloc.h"
#include "engine/overlap.h"

namespace {

// out[k] = max x[k .. min(k + w - 1, n - 1)], w >= 1; q holds n indexes.
// A monotonic queue keeps it O(n). out must not alias x.
void window_max_ahead(const double *x, int64_t n, int64_t w, double *out, int64_t *q) {
    // Scanning backwards, q[head..tail) holds indexes whose values fall from head to tail, so
    // q[head] is the window's maximum; e.g. x = {1,3,2}, w = 2 gives out = {3,3,2}.
    int64_t head = 0, tail = 0;
    for (int64_t k = n - 1; k >= 0; --k) {
        while (tail > head && x[q[tail - 1]] <= x[k]) --tail;
        q[tail++] = k;
        while (q[head] > k + w - 1) ++head;
        out[k] = x[q[head]];
    }
}

// out[k] = max x[max(k - w + 1, 0) .. k], w >= 1; as above.
void window_max_behind(const double *x, int64_t n, int64_t w, double *out, int64_t *q) {
    int64_t head = 0, tail = 0;
    for (int64_t k = 0; k < n; ++k) {
        while (tail > head && x[q[tail - 1]] <= x[k]) --tail;
        q[tail++] = k;
        while (q[head] < k - w + 1) ++head;
        out[k] = x[q[head]];
    }
}

// Raises m to v; a NaN v changes nothing.
inline void raise_to(double &m, double v) {
    if (v > m) m = v;
}

}  // namespace

bool impulse_envelope_scratch_init(impulse_envelope_scratch *scratch, int64_t capacity) {
    *scratch = impulse_envelope_scratch();
    // A refused capacity leaves the scratch reset with capacity 0.
    if (capacity < 1) return false;
    const uint64_t n = static_cast<uint64_t>(capacity);
    scratch->guard_max = alloc_array<double>(n);
    scratch->before_level = alloc_array<double>(n);
    scratch->after_level = alloc_array<double>(n);
    scratch->queue = alloc_array<int64_t>(n);
    if (!scratch->guard_max || !scratch->before_level || !scratch->after_level || !scratch->queue) {
        *scratch = impulse_envelope_scratch();
        return false;
    }
    scratch->capacity = capacity;
    return true;
}

void impulse_envelope_build(const double *mags, int64_t n, int64_t guard, double peak, double floor, double ratio,
                            double *envelope, impulse_envelope_scratch *scratch) {
    // n must not exceed the capacity the scratch was initialised with: the scratch arrays are
    // indexed up to n - 1.
    if (n < 1) return;
    double *m = envelope;
    // A guard longer than the frame reaches its ends either way.
    const int64_t g = guard < 0 ? 0 : std::min(guard, n);

    // Base envelope: floor everywhere, peak over the first and last g samples, then at least ratio
    // x the reference magnitude; with guard 240 and n 100, g is 100 and the whole frame starts at
    // peak.
    for (int64_t k = 0; k < n; ++k) m[k] = floor;
    for (int64_t k = 0; k < g; ++k) m[k] = peak;
    for (int64_t k = n - g; k < n; ++k) m[k] = peak;
    for (int64_t k = 0; k < n; ++k) raise_to(m[k], ratio * mags[k]);

    double *stretch_max = scratch->guard_max.get();  // max mags[k .. k + g], clipped
    double *before = scratch->before_level.get();
    double *after = scratch->after_level.get();
    int64_t *q = scratch->queue.get();
    bool prepared = false;
    bool guarded = false;
    int64_t prefix_end = -1;  // prefix_max = max mags[0 .. prefix_end]
    double prefix_max = 0.0;

    for (int64_t k = 0; k < n; ++k) {
        // Each maximal run s..e of magnitudes above peak is handled once; k ends on e, so the loop
        // resumes after the run.
        if (!(mags[k] > peak)) continue;
        const int64_t s = k;
        double top = mags[k];
        while (k + 1 < n && mags[k + 1] > peak) {
            ++k;
            top = std::max(top, mags[k]);
        }
        const int64_t e = k;

        const double a = std::min(1.0, ratio * top);
        // The run's allowance, capped at 1, also covers two samples on each side of it.
        const int64_t wlo = std::max<int64_t>(s - 2, 0), whi = std::min<int64_t>(e + 2, n - 1);
        for (int64_t j = wlo; j <= whi; ++j) raise_to(m[j], a);

        if (g < 1) continue;  // no guard stretch to fill
        if (!prepared) {
            // Prepared lazily, only for a frame that has a run and a guard: stretch_max[i] becomes
            // max mags[i .. i + g], clipped at n - 1.
            window_max_ahead(mags, n, g + 1, stretch_max, q);
            // -DBL_MAX marks no mark, so raise_to records any b, even 0.
            for (int64_t j = 0; j < n; ++j) before[j] = -DBL_MAX;
            for (int64_t j = 0; j < n; ++j) after[j] = -DBL_MAX;
            prepared = true;
        }
        // Largest magnitude over [max(s-2-g, 0), s-2] and [e+2, min(e+2+g, n-1)].
        double gmax = 0.0;
        if (s >= 2) {
            if (s - 2 - g >= 0) {
                gmax = std::max(gmax, stretch_max[s - 2 - g]);
            } else {
                // Runs arrive in increasing s, so the prefix maximum only grows forward and is
                // built once per frame.
                while (prefix_end < s - 2) {
                    ++prefix_end;
                    prefix_max = std::max(prefix_max, mags[prefix_end]);
                }
                gmax = std::max(gmax, prefix_max);
            }
        }
        if (e + 2 <= n - 1) gmax = std::max(gmax, stretch_max[e + 2]);
        const double b = std::min(1.0, ratio * gmax);
        // [max(s-2-g, 0), s-3] is the g samples ending at s-3, and
        // [e+3, min(e+2+g, n-1)] the g samples starting at e+3; both are
        // spread over their stretch by one sliding maximum each below.
        if (s - 3 >= 0) {
            // Only the stretch's end sample is marked here; the sliding maxima after the loop
            // spread b over g samples, keeping the larger b where stretches of two runs overlap.
            raise_to(before[s - 3], b);
            guarded = true;
        }
        if (e + 3 <= n - 1) {
            raise_to(after[e + 3], b);
            guarded = true;
        }
    }
    // Without any mark the envelope is final; stretch_max is reused as output only after the run
    // loop no longer needs it.
    if (!guarded) return;
    window_max_ahead(before, n, g, stretch_max, q);
    for (int64_t k = 0; k < n; ++k) raise_to(m[k], stretch_max[k]);
    window_max_behind(after, n, g, stretch_max, q);
    for (int64_t k = 0; k < n; ++k) raise_to(m[k], stretch_max[k]);
}

bool impulse_template_analyze(impulse_template_result *result, const wav_audio *ref, const wav_audio *dut,
                              int64_t offset, const impulse_template_params &params) {
    const double ratio = params.ratio;
    if (result == nullptr) return true;
    *result = impulse_template_result();
    result->pass = 1;
    if (ref == nullptr || dut == nullptr) return true;
    result->channel_count = ref->channels;
    const uint32_t analysed = ref->channels < 2 ? ref->channels : 2;

    const frame_overlap ov = compute_overlap(ref->frames, dut->frames, offset);
    if (ov.length == 0) {
        for (uint32_t c = 0; c < analysed; ++c) result->channels[c].pass = 1;
        return true;
    }

    const double peak = std::pow(10.0, params.peak_threshold_db / 20.0);
    const double floor = std::pow(10.0, params.noise_floor_db / 20.0);
    // The guard is 5 ms of samples, truncated: 48000 Hz gives 240.
    const int64_t guard = static_cast<int64_t>(static_cast<double>(ref->sample_rate) * 0.005);
    // No frame is longer than the overlap, so no array needs to be either.
    const uint64_t fs = params.frame_size == 0 ? 1 : params.frame_size;
    const int64_t cap = fs > static_cast<uint64_t>(ov.length) ? ov.length : static_cast<int64_t>(fs);

    heap_array<double> mags = alloc_array<double>(static_cast<uint64_t>(cap));
    heap_array<double> env = alloc_array<double>(static_cast<uint64_t>(cap));
    impulse_envelope_scratch scratch;
    if (!mags || !env || !impulse_envelope_scratch_init(&scratch, cap)) {
        // Unchecked is not passed.
        result->pass = 0;
        return false;
    }

    const uint64_t rs = ref->channels, ds = dut->channels;
    for (uint32_t c = 0; c < analysed; ++c) {
        impulse_template_channel *ch = &result->channels[c];
        if (c >= dut->channels || ref->samples == nullptr || dut->samples == nullptr) {
            result->pass = 0;  // the DUT lacks this channel: nothing was held against the envelope
            continue;
        }
        double worst = 0.0;
        for (int64_t start = ov.s0; start < ov.end;) {
            // The last frame takes whatever remains of the overlap and may be shorter than cap.
            const int64_t n = std::min(cap, ov.end - start);
            with_samples(ref->samples + static_cast<uint64_t>(start) * rs + c, [&](auto rp) {
                for (int64_t k = 0; k < n; ++k) mags.get()[k] = std::fabs(rp[static_cast<uint64_t>(k) * rs]);
            });
            impulse_envelope_build(mags.get(), n, guard, peak, floor, ratio, env.get(), &scratch);
            const sample_ptr dp = dut->samples + static_cast<uint64_t>(start + offset) * ds + c;
            for (int64_t k = 0; k < n; ++k) {
                const double d = std::fabs(dp[static_cast<uint64_t>(k) * ds]);
                const double excess = d - env.get()[k];
                // A NaN magnitude or envelope yields a NaN excess, which is not counted as a
                // failure.
                if (!(excess > 0.0)) continue;
                ++ch->total_fails;
                if (excess > worst) {
                    worst = excess;
                    // The worst position is a reference frame index; the DUT sample sits offset
                    // frames later.
                    ch->worst_sample = start + k;
                    ch->worst_diff = excess;
                    ch->worst_ref_amp = mags.get()[k];
                    ch->worst_dut_amp = d;
                }
            }
            start += n;
        }
        ch->has_worst = ch->total_fails > 0 ? 1 : 0;
        ch->pass = ch->total_fails == 0 ? 1 : 0;
        if (!ch->pass) result->pass = 0;
    }
    return true;
}
