// Spectral fidelity: frame placement over the overlap, ratio percentiles and
// verdicts of the scan and of the snapshots.
#include "engine/spectral_fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/alloc.h"
#include "engine/overlap.h"
#include "engine/stats.h"

namespace {

// Everything one channel's frames are compared with, allocated once and
// reused for every frame (and for the next channel).
struct work_arrays {
    // Per-bin levels of the reference and DUT frames, each bin's band index and each bin's peak
    // flag; each array is fft_size / 2 long and overwritten by every frame.
    heap_array<double> ref_levels;
    heap_array<double> dut_levels;
    heap_array<uint64_t> band_map;
    heap_array<uint8_t> peak_flags;
    // One block of up to hundreds of MiB, written once from start to end:
    // a large-block request, which saves most of its first-touch page faults.
    heap_array<double> ratios;
    spectrum_workspace ws;
};

// ratio_frames: how many frames' ratios the list must hold at once.
bool work_init(work_arrays *w, uint64_t fft_size, uint64_t ratio_frames) {
    // Both callers check is_pow2 first, so fft_size is at least 2 and bins is never zero in the
    // division below.
    const uint64_t bins = fft_size / 2;
    // Refuses a ratio list whose byte count, ratio_frames * bins * 8, would not fit size_t, before
    // anything is allocated.
    if (ratio_frames > SIZE_MAX / sizeof(double) / bins) return false;
    w->ref_levels = alloc_array<double>(bins);
    if (!w->ref_levels) return false;
    w->dut_levels = alloc_array<double>(bins);
    if (!w->dut_levels) return false;
    w->band_map = alloc_array<uint64_t>(bins);
    if (!w->band_map) return false;
    w->peak_flags = alloc_array<uint8_t>(bins);
    if (!w->peak_flags) return false;
    w->ratios = alloc_array_large<double>(ratio_frames * bins);
    if (!w->ratios) return false;
    return spectrum_workspace_init(&w->ws, fft_size);
}

// The band list the comparison walks: the caller's, or one band made of the
// scalar settings that covers every frequency.
struct band_list {
    spectral_band fallback;
    const spectral_band *bands;
    uint64_t count;
};

// Filled in place: the list may point at its own fallback band.
void make_bands(const spectral_params &p, band_list &list) {
    // The fallback is filled even when the caller's bands are used. Its upper edge of 1e300 Hz
    // puts every bin in it.
    list.fallback = spectral_band{};
    list.fallback.upper_freq_hz = 1e300;
    list.fallback.noise_floor_db = p.noise_floor_db;
    list.fallback.low_level_signal_threshold_db = p.low_level_signal_threshold_db;
    list.fallback.peak_threshold_db = p.peak_threshold_db;
    list.fallback.signal_tolerance_db = p.signal_tolerance_db;
    list.fallback.low_level_signal_tolerance_db = p.low_level_signal_tolerance_db;
    list.fallback.peak_tolerance_db = p.peak_tolerance_db;
    if (p.band_count == 0) {
        // list.bands then points into list itself, so a copy of the list would still point at the
        // original's fallback.
        list.bands = &list.fallback;
        list.count = 1;
    } else {
        list.bands = p.bands;
        list.count = p.band_count < config_max_bands ? p.band_count : config_max_bands;
    }
}

// 0 and 1 fail the first test. 1024 passes because 1024 & 1023 is 0; 768 fails because 768 & 767
// is 512.
bool is_pow2(uint64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// NaN after every number, so selection has a strict weak order whatever the
// list holds. A function object, so that the selection inlines it.
struct ratio_less {
    // b != b holds only for NaN. A number is less than NaN, NaN is never less than anything, and
    // two NaNs compare equal.
    bool operator()(double a, double b) const { return a < b || (b != b && a == a); }
};

// llround of a double clamped to [lo, hi] first; NaN gives if_nan.
int64_t clamped_llround(double x, int64_t lo, int64_t hi, int64_t if_nan) {
    if (std::isnan(x)) return if_nan;
    // Clamping first means llround only ever sees values inside [lo, hi].
    if (x <= double(lo)) return lo;
    if (x >= double(hi)) return hi;
    return int64_t(std::llround(x));
}

// Raises a frame start to s0 and lowers it so the frame ends by `end`.
int64_t fit_frame(int64_t start, int64_t s0, int64_t end, int64_t fft) {
    // When end - s0 < fft the second step wins and the start lands before s0, so callers check the
    // length first. Example: s0 = 100, end = 1100, fft = 256 and start 900 give 844.
    if (start < s0) start = s0;
    if (start + fft > end) start = end - fft;
    return start;
}

}  // namespace

bool spectral_scan_frames(const frame_overlap &ov, int64_t fft, uint8_t continuous, double overlap_fraction,
                          int64_t edge_skip_samples, uint8_t add_end_frame, spectral_scan_layout *layout) {
    *layout = spectral_scan_layout{};
    const int64_t s0 = ov.s0, end = ov.end, L = ov.length;
    // A frame longer than the overlap gives no layout, and the zeroed one is returned.
    if (fft < 1 || L < fft) return false;
    spectral_scan_layout &g = *layout;
    if (!continuous) {
        // One frame centred on the overlap: s0 = 0, L = 1000 and fft = 256 put it at 500 - 128 =
        // 372.
        g.first_start = fit_frame(s0 + L / 2 - fft / 2, s0, end, fft);
        g.hop = fft;
        g.regular_frames = 1;
    } else {
        const int64_t skip = edge_skip_samples > 0 ? edge_skip_samples : 0;
        // The skip is capped at half the slack, so at least one frame still fits between the two
        // skipped edges.
        g.edge = std::min((L - fft) / 2, skip);
        g.first_start = s0 + g.edge;
        // A fraction that is not a number means frames side by side.
        g.hop = clamped_llround(double(fft) * (1.0 - overlap_fraction), 1, INT64_C(1) << 62, fft);
        // Example: s0 = 0, L = 10000, fft = 1024, fraction 0.5 and no skip give hop 512 and (10000
        // - 1024) / 512 + 1 = 18 frames, the last at 8704.
        g.regular_frames = uint64_t((L - 2 * g.edge - fft) / g.hop) + 1;
        const int64_t last_start = g.first_start + int64_t(g.regular_frames - 1) * g.hop;
        // The end frame covers the tail the regular frames miss: in the example the last frame
        // ends at 9728 < 10000, so one more starts at 8976.
        if (add_end_frame && end - g.edge > last_start + fft) {
            g.end_frame = 1;
            g.end_frame_start = end - g.edge - fft;
        }
    }
    g.frame_count = g.regular_frames + g.end_frame;
    return true;
}

uint64_t spectral_snapshot_starts(const frame_overlap &ov, int64_t fft, uint32_t sample_rate, const double *times,
                                  uint64_t time_count, uint64_t snapshot_count, int64_t *starts) {
    const int64_t s0 = ov.s0, end = ov.end, L = ov.length;
    // A missing times array counts as no times, and given times take precedence over
    // snapshot_count.
    if (times == nullptr) time_count = 0;
    uint64_t count = time_count > 0 ? time_count : snapshot_count;
    if (count > SPECTRAL_MAX_SNAPSHOTS) count = SPECTRAL_MAX_SNAPSHOTS;
    const double rate = double(sample_rate);
    for (uint64_t i = 0; i < count; ++i) {
        int64_t centre;
        if (time_count > 0) {
            // Clamped a frame beyond the overlap before the conversion: the
            // frame lands at the same place, and no conversion overflows.
            centre = clamped_llround(times[i] * rate, s0 - fft, end + fft, s0);
        } else if (count == 1) {
            centre = (s0 + end) / 2;
        } else {
            // Centres are spread evenly with a margin of 5% of L at each end: s0 = 0, L = 10000
            // and count 3 give centres 500, 5000 and 9500.
            const int64_t m = int64_t(std::llround(0.05 * double(L)));
            const int64_t span = end - m - (s0 + m);
            centre = (s0 + m) + int64_t(std::llround(double(span) * double(i) / double(count - 1)));
        }
        // With fft 1024 those centres give starts 0, 4488 and 8976: the first is raised to s0 and
        // the last lowered so it ends at 10000.
        starts[i] = fit_frame(centre - fft / 2, s0, end, fft);
    }
    return count;
}

void spectral_percentiles(double *values, uint64_t n, double *p50, double *p95, double *p99) {
    *p50 = *p95 = *p99 = 0.0;
    if (n == 0) return;
    if (n == 1) {
        *p50 = *p95 = *p99 = values[0];
        return;
    }
    const size_t count = size_t(n);
    // The array is reordered in place. Under ratio_less any NaN ratios sort above every number, so
    // they reach the upper percentiles first.
    const size_t i50 = quantile_index(count, 0.50);
    const size_t i95 = quantile_index(count, 0.95);
    const size_t i99 = quantile_index(count, 0.99);
    // Each selection leaves everything above its index at or above it, so the
    // next one only searches the upper part.
    std::nth_element(values, values + i50, values + count, ratio_less());
    *p50 = values[i50];
    // When i95 equals i50 the value already sits at that index and no selection runs; the same
    // holds for i99.
    if (i95 > i50) std::nth_element(values + i50 + 1, values + i95, values + count, ratio_less());
    *p95 = values[i95];
    if (i99 > i95) std::nth_element(values + i95 + 1, values + i99, values + count, ratio_less());
    *p99 = values[i99];
}

// A NaN p99 fails, since its comparison with the limit is false.
bool spectral_verdict(bool peak_bin_failed, double p99) { return !peak_bin_failed && p99 <= SPECTRAL_RATIO_LIMIT; }

bool spectral_fidelity_scan(spectral_result *result, const wav_audio &ref, const wav_audio &dut, int64_t offset,
                            const spectral_params &params) {
    const uint64_t fft_size = params.fft_size;
    const int32_t mode = params.mode;
    // Optional settings are passed on as null pointers when they are not given.
    const double *relative_noise_floor_db = params.relative_noise_floor_given ? &params.relative_noise_floor_db : nullptr;
    const sweep_tracking *sweep = params.sweep_given ? &params.sweep : nullptr;
    *result = spectral_result{};
    result->channel_count = ref.channels;
    result->pass = 1;
    // At most two channels are analysed. With no channel the result passes with nothing checked.
    const uint32_t analysed = ref.channels < 2 ? ref.channels : 2;
    if (analysed == 0) return true;

    const frame_overlap ov = compute_overlap(ref.frames, dut.frames, offset);
    const int64_t L = ov.length;
    // Only power-of-two sizes the transform can take; the frame must also fit
    // a signed frame count.
    const bool size_ok = is_pow2(fft_size) && fft_size <= uint64_t(INT64_MAX);
    // An overlap shorter than one frame marks each channel insufficient and passing. An invalid
    // size skips this step and fails below.
    if (size_ok && L < int64_t(fft_size)) {
        for (uint32_t c = 0; c < analysed; ++c) {
            result->channels[c].insufficient_samples = 1;
            result->channels[c].pass = 1;
        }
        return true;
    }

    const uint64_t bins = fft_size / 2;
    spectral_scan_layout layout;
    if (size_ok) {
        spectral_scan_frames(ov, int64_t(fft_size), params.continuous, params.overlap_fraction,
                             params.edge_skip_samples, params.add_end_frame, &layout);
    }
    const uint64_t frame_count = layout.frame_count;

    work_arrays w;
    // The ratio list holds all of one channel's frame ratios at once, since the percentiles are
    // taken over all of them. The same list is reused for the second channel.
    if (!size_ok || !work_init(&w, fft_size, frame_count)) {
        // The check could not run: it must not read as passed.
        for (uint32_t c = 0; c < analysed; ++c) result->channels[c] = spectral_channel{};
        result->pass = 0;
        return false;
    }

    band_list bl;
    make_bands(params, bl);
    // Each bin's band is worked out once, from the reference's sample rate, and both channels
    // share the result.
    spectral_band_map(bl.bands, bl.count, ref.sample_rate, fft_size, bins, w.band_map.get());

    for (uint32_t c = 0; c < analysed; ++c) {
        spectral_channel &ch = result->channels[c];
        ch.frames_scanned = frame_count;
        ch.edge_skipped_samples = uint64_t(layout.edge);
        // worst_frame_start stays at the first frame when no frame reports a worst bin.
        ch.worst_frame_start = layout.first_start;
        bool peak_failed = false;
        double worst = -1.0;
        uint64_t worst_bin = SPECTRAL_NO_BIN;
        uint64_t used = 0;  // ratios gathered so far
        for (uint64_t j = 0; j < frame_count; ++j) {
            // Regular frames step by hop from first_start; the index just past them is the end
            // frame.
            const int64_t start = j < layout.regular_frames ? layout.first_start + int64_t(j) * layout.hop
                                                            : layout.end_frame_start;
            // Each frame appends its compared ratios at w.ratios + used, so after the loop the
            // first used entries hold the whole channel.
            const spectral_frame_result fr = spectral_compare_frame(
                ref, dut, c, offset, start, fft_size, bins, mode, relative_noise_floor_db, bl.bands,
                w.band_map.get(), w.ref_levels.get(), w.dut_levels.get(), w.peak_flags.get(),
                w.ratios.get() + used, sweep, &w.ws);
            // A gated frame adds no ratios and no counts other than frames_gated.
            if (fr.gated) {
                ++ch.frames_gated;
                continue;
            }
            used += fr.bins_compared;
            ch.bins_excluded += fr.bins_excluded;
            ch.bins_failed += fr.bins_failed;
            if (fr.peak_bin_failed) peak_failed = true;
            // The strict > keeps the earliest frame when two frames share the worst ratio.
            if (fr.worst_bin != SPECTRAL_NO_BIN && fr.worst_bin_ratio > worst) {
                worst = fr.worst_bin_ratio;
                worst_bin = fr.worst_bin;
                ch.worst_bin_ratio = fr.worst_bin_ratio;
                ch.worst_bin_diff_db = fr.worst_bin_diff_db;
                ch.worst_bin_is_peak = fr.worst_bin_is_peak;
                ch.worst_frame_start = start;
            }
        }
        ch.bins_compared = used;
        // frame_gated is set only when every frame was gated.
        ch.frame_gated = ch.frames_gated == frame_count ? 1 : 0;
        // With no ratio gathered, all three percentiles are 0.
        spectral_percentiles(w.ratios.get(), used, &ch.p50_ratio, &ch.p95_ratio, &ch.p99_ratio);
        if (worst_bin != SPECTRAL_NO_BIN) {
            // Bin index to hertz: bin 100 at 48000 Hz with fft 4096 is 100 * 48000 / 4096 =
            // 1171.875 Hz.
            ch.worst_bin_freq_hz = double(worst_bin) * double(ref.sample_rate) / double(fft_size);
        }
        ch.pass = spectral_verdict(peak_failed, ch.p99_ratio) ? 1 : 0;
        if (!ch.pass) result->pass = 0;
    }
    return true;
}

bool spectral_fidelity_snapshots(spectral_snapshot_result *result, const wav_audio &ref, const wav_audio &dut,
                                 int64_t offset, const spectral_params &params) {
    const uint64_t fft_size = params.fft_size;
    const int32_t mode = params.mode;
    const double *relative_noise_floor_db = params.relative_noise_floor_given ? &params.relative_noise_floor_db : nullptr;
    const sweep_tracking *sweep = params.sweep_given ? &params.sweep : nullptr;
    // A time list, when given, replaces snapshot_count.
    const bool list = params.snapshot_time_count > 0;
    *result = spectral_snapshot_result{};
    result->channel_count = ref.channels;
    result->pass = 1;

    const frame_overlap ov = compute_overlap(ref.frames, dut.frames, offset);
    const int64_t L = ov.length;
    const bool size_ok = is_pow2(fft_size) && fft_size <= uint64_t(INT64_MAX);
    // Too short an overlap sets insufficient_samples on the whole result and fills no entries.
    if (size_ok && int64_t(fft_size) > L) {
        result->insufficient_samples = 1;
        return true;
    }
    const uint64_t bins = fft_size / 2;
    int64_t starts[SPECTRAL_MAX_SNAPSHOTS] = {};
    // An invalid size is passed on as fft 0, so no frame length enters the start arithmetic. The
    // run still fails below, before any frame is compared.
    const uint64_t count = spectral_snapshot_starts(ov, int64_t(size_ok ? fft_size : 0), ref.sample_rate,
                                                    list ? params.snapshot_times : nullptr,
                                                    list ? params.snapshot_time_count : 0,
                                                    list ? 0 : params.snapshot_count, starts);
    // snapshot_count is reported even when no channel is analysed.
    result->snapshot_count = count;
    const double rate = double(ref.sample_rate);

    const uint32_t analysed = ref.channels < 2 ? ref.channels : 2;
    if (analysed == 0 || count == 0) return true;

    work_arrays w;
    // One frame's ratios are enough: each snapshot's percentiles are taken before the next frame
    // overwrites them.
    if (!size_ok || !work_init(&w, fft_size, 1)) {
        result->pass = 0;
        return false;
    }
    band_list bl;
    make_bands(params, bl);
    spectral_band_map(bl.bands, bl.count, ref.sample_rate, fft_size, bins, w.band_map.get());

    for (uint32_t c = 0; c < analysed; ++c) {
        for (uint64_t i = 0; i < count; ++i) {
            spectral_snapshot &e = result->entries[c][i];
            // This is the time of the frame's centre in seconds: start 4488 with fft 1024 at 48000
            // Hz gives 5000 / 48000, about 0.104 s.
            e.time_sec = (double(starts[i]) + double(fft_size) * 0.5) / rate;
            e.frames_scanned = 1;
            e.worst_frame_start = starts[i];
            const spectral_frame_result fr = spectral_compare_frame(
                ref, dut, c, offset, starts[i], fft_size, bins, mode, relative_noise_floor_db, bl.bands,
                w.band_map.get(), w.ref_levels.get(), w.dut_levels.get(), w.peak_flags.get(), w.ratios.get(),
                sweep, &w.ws);
            if (fr.gated) {
                e.pass = 1;
                e.frame_gated = 1;
                e.frames_gated = 1;
                continue;
            }
            // A frame with no compared bin passes with zeroed percentiles.
            if (fr.bins_compared == 0) {
                e.pass = 1;
                continue;
            }
            e.bins_compared = fr.bins_compared;
            e.bins_excluded = fr.bins_excluded;
            e.bins_failed = fr.bins_failed;
            spectral_percentiles(w.ratios.get(), fr.bins_compared, &e.p50_ratio, &e.p95_ratio, &e.p99_ratio);
            if (fr.worst_bin != SPECTRAL_NO_BIN) {
                e.worst_bin_freq_hz = double(fr.worst_bin) * rate / double(fft_size);
                e.worst_bin_ratio = fr.worst_bin_ratio;
                e.worst_bin_diff_db = fr.worst_bin_diff_db;
                e.worst_bin_is_peak = fr.worst_bin_is_peak;
            }
            e.pass = spectral_verdict(fr.peak_bin_failed != 0, e.p99_ratio) ? 1 : 0;
            // Any failing snapshot in either channel fails the whole result.
            if (!e.pass) result->pass = 0;
        }
    }
    return true;
}
