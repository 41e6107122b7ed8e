// One frame of the spectral fidelity check: the reference and DUT level
// spectra of one frame position of one channel, the frame gate, the peak bins
// and the tolerance ratio of every bin.
#pragma once

#include <cstdint>

#include "core/wav.h"
#include "engine/config.h"
#include "engine/spectrum.h"

// Profile modes: how peaks are found and how a frame is gated. Any other
// value behaves as SPECTRAL_MODE_MULTITONE.
constexpr int32_t SPECTRAL_MODE_MULTITONE = 0;  // freq_domain_multitone: every local maximum above the peak threshold
constexpr int32_t SPECTRAL_MODE_FREQ_SWEEP = 1; // freq_sweep: one moving tone, the tracked tone is the only peak
constexpr int32_t SPECTRAL_MODE_AMP_SWEEP = 2;  // amp_sweep: one fixed tone of moving level; optional relative floor

// A bin ratio above this fails the bin.
constexpr double SPECTRAL_RATIO_LIMIT = 1.00001;

// "No bin" in spectral_frame_result::worst_bin.
constexpr uint64_t SPECTRAL_NO_BIN = ~uint64_t(0);

// Sweep parameters the check follows; passed as a pointer, null when the run
// has none.
struct sweep_tracking {
    int32_t freq_sweep_shape = 0;            // 0 linear, 1 logarithmic
    double freq_sweep_start_hz = 0.0;        // Hz at the start of the reference
    double freq_sweep_end_hz = 0.0;          // Hz at the end of the reference
    double amp_sweep_test_freq_hz = 0.0;     // Hz, the fixed tone of an amplitude sweep
    double sweep_search_window_cents = 0.0;  // half width of the peak search around the expected frequency
};

// Outcome of one frame.
struct spectral_frame_result {
    uint8_t gated = 0;                    // 1: not compared (reference too quiet); the rest keeps its start value
    uint64_t bins_compared = 0;           // bins that got a ratio
    uint64_t bins_excluded = 0;           // bins with both levels at or below the floor
    uint64_t bins_failed = 0;             // compared bins with ratio > SPECTRAL_RATIO_LIMIT
    uint64_t worst_bin = SPECTRAL_NO_BIN; // bin of the largest ratio (first of equals)
    double worst_bin_ratio = -1.0;        // that ratio
    double worst_bin_diff_db = 0.0;       // its DUT minus reference difference after the floor clamp (dB)
    uint8_t worst_bin_is_peak = 0;        // 1 when the worst bin is a peak bin
    uint8_t peak_bin_failed = 0;          // 1 when some peak bin's ratio > SPECTRAL_RATIO_LIMIT
};

// Fills band_map[0 .. bin_count) with the band index of every bin. Bin k lies
// at k * sample_rate / fft_size Hz and belongs to the first band whose
// upper_freq_hz is at or above that (bins above the last limit to the last
// band). bands: band_count >= 1 records in ascending upper_freq_hz.
void spectral_band_map(const spectral_band *bands, uint64_t band_count, uint32_t sample_rate,
                       uint64_t fft_size, uint64_t bin_count, uint64_t *band_map);

// Tolerance ratio of one bin: |diff_db| / tolerance_db. A difference of 0 has
// ratio 0 whatever the tolerance; a non-zero difference against a tolerance of
// 0 (or any pair that gives no number) has ratio +infinity, which fails.
double spectral_bin_ratio(double diff_db, double tolerance_db);

// The bin range [*lo, *hi] searched for the tracked tone of a sweep in the
// frame starting at reference frame start_frame (mode 1: the expected
// frequency moves with the frame's centre; mode 2: the test frequency).
// Every double is clamped to just beyond the bin range before it becomes an
// integer, so huge or infinite settings pull the range to the spectrum's
// edge; an edge that is not a number opens the range to the spectrum's end
// on its side.
void spectral_sweep_search_range(const sweep_tracking &sweep, int32_t mode, int64_t start_frame,
                                 uint64_t fft_size, uint64_t bin_count, uint32_t sample_rate,
                                 uint64_t ref_frames, uint64_t *lo, uint64_t *hi);

// The comparison proper on two given level spectra of bin_count bins: peak
// search over [search_lo, search_hi] (pulled inside the bins), frame gate, peak flags, and the ratio of
// every bin (appended to `ratios`, room for bin_count). Arguments as for
// spectral_compare_frame. peak_flags is cleared first.
spectral_frame_result spectral_compare_levels(const double *ref_levels, const double *dut_levels, uint64_t bin_count,
                                              uint64_t search_lo, uint64_t search_hi, int32_t mode,
                                              const double *relative_noise_floor_db, const spectral_band *bands,
                                              const uint64_t *band_map, uint8_t *peak_flags, double *ratios);

// Compares channel `channel` of the reference frame [start_frame,
// start_frame + fft_size) with the DUT frame shifted by `offset`.
// fft_size: a power of two >= 2, equal to ws->n; bin_count = fft_size / 2.
// mode: profile mode. relative_noise_floor_db: null when unset (used in
// mode 2 only). bands / band_map: the band records and the map from
// spectral_band_map. sweep: null when the run tracks no sweep.
// Scratch (caller's, bin_count elements each, reused frame to frame):
// ref_levels, dut_levels, peak_flags; ratios: where this frame's ratios are
// appended, with room for bin_count values. ws: transform workspace prepared
// for fft_size. Both frames must lie inside their files. On return the level
// spectra, the peak flags and result.bins_compared ratios stay in the scratch.
spectral_frame_result spectral_compare_frame(const wav_audio &ref, const wav_audio &dut, uint32_t channel,
                                             int64_t offset, int64_t start_frame, uint64_t fft_size,
                                             uint64_t bin_count, int32_t mode,
                                             const double *relative_noise_floor_db,
                                             const spectral_band *bands, const uint64_t *band_map,
                                             double *ref_levels, double *dut_levels, uint8_t *peak_flags,
                                             double *ratios, const sweep_tracking *sweep,
                                             spectrum_workspace *ws);
