// Spectral fidelity check: one centred frame, a continuous scan of
// overlapping frames, or a set of snapshots over the aligned overlap, each
// frame compared bin by bin (spectral_frame.h); the bin ratios of a channel
// (or of a snapshot) reduce to p50/p95/p99 and a verdict.
#pragma once

#include <cstdint>

#include "core/wav.h"
#include "engine/config.h"
#include "engine/overlap.h"
#include "engine/spectral_frame.h"

// Most snapshots one run takes.
constexpr uint64_t SPECTRAL_MAX_SNAPSHOTS = 25;

// Figures of one channel.
struct spectral_channel {
    uint8_t pass = 0;                  // channel verdict (1 pass)
    uint8_t frame_gated = 0;           // 1 when every frame was gated
    uint8_t insufficient_samples = 0;  // 1 when the overlap is shorter than one frame (passes, rest 0)
    uint64_t frames_scanned = 0;       // frames examined, gated ones included
    uint64_t edge_skipped_samples = 0; // frames left out at each end of a continuous scan
    uint64_t frames_gated = 0;         // frames that were gated
    uint64_t bins_compared = 0;        // ratios gathered over the ungated frames
    uint64_t bins_excluded = 0;        // bins with both files at or below the floor
    uint64_t bins_failed = 0;          // bins with ratio > SPECTRAL_RATIO_LIMIT
    double p50_ratio = 0.0;            // percentiles of the gathered ratios (0 when none)
    double p95_ratio = 0.0;
    double p99_ratio = 0.0;
    double worst_bin_freq_hz = 0.0;    // Hz of the worst bin (0 when none)
    double worst_bin_ratio = 0.0;      // largest ratio (0 when none; +inf for a zero tolerance)
    double worst_bin_diff_db = 0.0;    // DUT minus reference at the worst bin (dB; 0 when none)
    uint8_t worst_bin_is_peak = 0;     // 1 when the worst bin is a peak bin
    int64_t worst_frame_start = 0;     // reference frame where the worst bin's frame starts;
                                       // the first frame's start when no bin was compared
};

struct spectral_result {
    spectral_channel channels[2];  // channel 1 stays zero for a mono file
    uint64_t channel_count = 0;    // the reference's channel count
    uint8_t pass = 0;              // every analysed channel passed
};

// Figures of one snapshot of one channel: the frame of the snapshot, with the
// meaning of spectral_channel's fields.
struct spectral_snapshot {
    double time_sec = 0.0;             // centre of the frame actually used, seconds from the reference start
    uint8_t pass = 0;
    uint8_t frame_gated = 0;
    uint8_t insufficient_samples = 0;  // always 0
    uint64_t frames_scanned = 0;       // always 1
    uint64_t edge_skipped_samples = 0; // always 0
    uint64_t frames_gated = 0;         // 1 when the frame was gated
    uint64_t bins_compared = 0;
    uint64_t bins_excluded = 0;
    uint64_t bins_failed = 0;
    double p50_ratio = 0.0;
    double p95_ratio = 0.0;
    double p99_ratio = 0.0;
    double worst_bin_freq_hz = 0.0;
    double worst_bin_ratio = 0.0;
    double worst_bin_diff_db = 0.0;
    uint8_t worst_bin_is_peak = 0;
    int64_t worst_frame_start = 0;     // start of the snapshot's frame
};

struct spectral_snapshot_result {
    spectral_snapshot entries[2][SPECTRAL_MAX_SNAPSHOTS];  // [channel][snapshot]
    uint64_t snapshot_count = 0;       // snapshots taken (at most 25)
    uint64_t channel_count = 0;        // the reference's channel count
    uint8_t insufficient_samples = 0;  // 1 when the overlap is shorter than one frame
    uint8_t pass = 0;                  // every snapshot of every analysed channel passed
};

// Where the frames of one scan lie, in reference frames.
struct spectral_scan_layout {
    int64_t first_start = 0;      // start of frame 0
    int64_t hop = 0;              // distance between regular frame starts
    int64_t edge = 0;             // frames left out at each end
    uint64_t regular_frames = 0;  // frames at first_start + j * hop
    uint8_t end_frame = 0;        // 1: one more frame ending exactly at end - edge
    int64_t end_frame_start = 0;  // its start
    uint64_t frame_count = 0;     // regular_frames + end_frame
};

// Lays out the frames of a scan of frames of fft_size over the overlap:
// one centred frame (continuous = 0) or overlapping frames with an edge skip
// and the optional end frame. Settings as for spectral_fidelity_scan.
// Returns false (layout zeroed) when the overlap is shorter than one frame.
bool spectral_scan_frames(const frame_overlap &overlap, int64_t fft_size, uint8_t continuous,
                          double overlap_fraction, int64_t edge_skip_samples, uint8_t add_end_frame,
                          spectral_scan_layout *layout);

// Frame starts of the snapshots, written to starts[0 .. returned count):
// from the time list when time_count > 0, else snapshot_count frames placed
// evenly; every frame pulled inside the overlap (which holds at least one
// frame). Counts above SPECTRAL_MAX_SNAPSHOTS are taken as that many.
uint64_t spectral_snapshot_starts(const frame_overlap &overlap, int64_t fft_size, uint32_t sample_rate,
                                  const double *times, uint64_t time_count, uint64_t snapshot_count,
                                  int64_t *starts);

// p50, p95 and p99 of n ratios: the elements at indexes
// min(llround(q * (n - 1)), n - 1) of the ascending order, found by
// selection (values is reordered in place). NaN orders after everything.
// All three are 0 for n = 0.
void spectral_percentiles(double *values, uint64_t n, double *p50, double *p95, double *p99);

// Pass rule of a channel or snapshot: no peak bin failed and p99 <= SPECTRAL_RATIO_LIMIT.
bool spectral_verdict(bool peak_bin_failed, double p99);

// The settings of one run of the check, scan or snapshots.
struct spectral_params {
    uint64_t fft_size = 0;  // a power of two (1024 .. 32768 in runs; any other size fails the check)
    int32_t mode = 0;       // profile mode (SPECTRAL_MODE_*)
    // The default band, used when band_count is 0 (levels dBFS, tolerances dB).
    double noise_floor_db = 0.0;
    double low_level_signal_threshold_db = 0.0;
    double peak_threshold_db = 0.0;
    double signal_tolerance_db = 0.0;
    double low_level_signal_tolerance_db = 0.0;
    double peak_tolerance_db = 0.0;
    uint8_t relative_noise_floor_given = 0;  // 1: relative_noise_floor_db applies
    double relative_noise_floor_db = 0.0;    // dB below the frame's peak
    uint64_t band_count = 0;                 // 0: the default band; else bands[0 .. band_count), ascending upper_freq_hz
    spectral_band bands[config_max_bands] = {};
    uint8_t sweep_given = 0;  // 1: the check follows `sweep`
    sweep_tracking sweep;
    // Scan form.
    uint8_t continuous = 0;         // 0: one centred frame; 1: overlapping frames over the overlap
    double overlap_fraction = 0.0;  // share of a frame between neighbours (hop = max(1,
                                    // llround(fft_size * (1 - overlap_fraction))); not a number: no overlap)
    int64_t edge_skip_samples = 0;  // frames left out at each end of a continuous scan (negative means 0)
    uint8_t add_end_frame = 0;      // 1: one more frame ending exactly at the skipped end
    // Snapshot form: the list of centre times when snapshot_time_count > 0,
    // else snapshot_count frames placed evenly over the overlap.
    uint64_t snapshot_count = 0;
    uint64_t snapshot_time_count = 0;
    double snapshot_times[config_max_snapshot_times] = {};  // seconds from the start of the reference
};

// Runs the single centred frame (continuous = 0) or the continuous scan
// over channels 0 and 1 of the aligned pair into *result (zeroed first).
// offset: DUT frame of reference frame i is i + offset.
// A zero tolerance against a non-zero difference gives an infinite ratio,
// which stays +inf in the figures and fails. The working arrays (levels,
// band map, peak flags, and a ratio list with room for every frame, the end
// frame included) are taken once per call and released before it returns.
// Returns true when the check ran. Returns false when a working array could
// not be obtained from the heap: the channels concerned and the result then
// fail (pass 0) with their counts 0, and the caller reports "out of memory".
bool spectral_fidelity_scan(spectral_result *result, const wav_audio &ref, const wav_audio &dut, int64_t offset,
                            const spectral_params &params);

// Compares one frame per snapshot on channels 0 and 1 into *result (zeroed
// first): at the centre times of params.snapshot_times (seconds from the
// start of the reference), or with no list snapshot_count frames placed
// evenly over the overlap. Counts above 25 are taken as 25.
// A frame placed outside the overlap is pulled inside it; a time that is
// not a number places its frame at the start of the overlap.
// Returns true when the check ran; false when a working array could not be
// obtained: result->pass is then 0 and every entry stays zero (with
// snapshot_count set), and the caller reports "out of memory".
bool spectral_fidelity_snapshots(spectral_snapshot_result *result, const wav_audio &ref, const wav_audio &dut,
                                 int64_t offset, const spectral_params &params);
