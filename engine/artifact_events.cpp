// The artifact check's event walk and the global spread it may need.
#include "engine/artifact_events.h"

#include "core/alloc.h"
#include "engine/stats.h"

// Works out sigma and ok once and caches both, so after a refused heap request every later call
// returns false without trying again.
bool artifact_global_spread::get(double &out) {
    if (!done) {
        done = true;
        const artifact_audio &a = *audio;
        auto e = [&a](size_t i) { return a.e(i); };
        // Streamed from the audio, or on a scratch array when the sampled
        // bracket misses.
        double mg = 0.0, g_raw = 0.0;
        stream_outcome got = median_streamed(a.n, e, mg);
        // The second pass, the median of |e - mg|, runs only when the first pass found the median
        // inside its sampled bracket.
        if (got == STREAM_FOUND)
            got = median_streamed(a.n, [&e, mg](size_t i) { return std::fabs(e(i) - mg); }, g_raw);
        if (got == STREAM_NO_MEMORY) return false;
        // A miss in either pass copies the whole residual into one array and recomputes both
        // medians there by selection.
        if (got == STREAM_MISSED) {
            heap_array<double> scratch = alloc_array<double>(a.n);
            if (!scratch) return false;
            for (size_t i = 0; i < a.n; ++i) scratch[i] = e(i);
            mg = median_select(scratch.get(), a.n);
            g_raw = median_abs_deviation_select(scratch.get(), a.n, mg);
        }
        sigma = artifact_spread(g_raw, a.floor);
        ok = true;
    }
    out = sigma;
    return ok;
}

bool artifact_event_walk::global_score(double maxdev, double &H) {
    H = 0.0;
    // With maxdev 0 (no sample above k) or NaN, H stays 0 and the global spread is never computed.
    if (!(maxdev > 0.0)) return true;
    double sigma = 0.0;
    if (!global->get(sigma)) return false;
    H = maxdev / sigma;
    return true;
}

void artifact_event_walk::close() {
    in_run = false;
    if (run.length < min_run) return;
    ++event_count;
    flagged_total += run.length;
    // The longest_marked >= 1 test keeps a min_clip_run of 0 from counting every event.
    bool counts = run.Z > counted_z || (longest_marked >= 1 && longest_marked >= min_clip_run);
    if (!counts) {
        double H = 0.0;
        if (!global_score(run.maxdev, H)) {
            // The event is already in event_count and flagged_total but joins neither class.
            failed = true;
            return;
        }
        counts = H > counted_global;
    }
    artifact_event &worst = counts ? counted_worst : minor_worst;
    if (counts) ++counted_count;
    // Only a strictly larger Z replaces the worst event, so on a tie the earlier run is kept.
    if (!worst.set || run.Z > worst.Z) {
        worst = run;
        worst.set = true;
    }
}
