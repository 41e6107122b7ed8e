// Spectral comparison of one frame position of one channel.
#include "engine/spectral_frame.h"

#include <cmath>
#include <limits>

namespace {

// floor/ceil/round results as bin numbers, clamped to [-2, bin_count + 1]
// first: any value outside lands on the same final bin after the widening
// and clamping of the search range, and no out-of-range conversion happens.
int64_t to_bin(double x, uint64_t bin_count, int64_t if_nan) {
    // A value that is not a number takes the caller's fallback. In spectral_sweep_search_range
    // that is -2 for the low edge and bin_count + 1 for the high one, so that side opens to the
    // spectrum's end.
    if (std::isnan(x)) return if_nan;
    const double top = double(bin_count) + 1.0;
    if (x < -2.0) return -2;
    // The inputs are already floor, ceil or round results, so the truncating conversion below
    // loses nothing. Anything past the ends stops one step beyond the bin range, where the later
    // clamp maps it to the end bin.
    if (x > top) return int64_t(bin_count) + 1;
    return int64_t(x);
}

}  // namespace

// The cursor only moves forward because bin frequencies rise with k and the bands are ascending.
// For example, with 48000 Hz, fft_size 1024 and bands with upper limits 1000 and 20000 Hz, bin 21
// (984.4 Hz) maps to band 0 and bin 22 (1031.25 Hz) to band 1.
void spectral_band_map(const spectral_band *bands, uint64_t band_count, uint32_t sample_rate,
                       uint64_t fft_size, uint64_t bin_count, uint64_t *band_map) {
    uint64_t cursor = 0;
    for (uint64_t k = 0; k < bin_count; ++k) {
        const double freq = double(k) * double(sample_rate) / double(fft_size);
        while (freq > bands[cursor].upper_freq_hz && cursor + 1 < band_count) ++cursor;
        band_map[k] = cursor;
    }
}

double spectral_bin_ratio(double diff_db, double tolerance_db) {
    // Equal levels give 0 before the tolerance is looked at, so a zero tolerance with no
    // difference passes.
    if (diff_db == 0.0) return 0.0;
    if (tolerance_db == 0.0) return std::numeric_limits<double>::infinity();
    const double ratio = std::fabs(diff_db) / tolerance_db;
    // Only a tolerance that is not a number gets here with NaN: a check that
    // cannot be judged must not pass.
    return std::isnan(ratio) ? std::numeric_limits<double>::infinity() : ratio;
}

void spectral_sweep_search_range(const sweep_tracking &sweep, int32_t mode, int64_t start_frame,
                                 uint64_t fft_size, uint64_t bin_count, uint32_t sample_rate,
                                 uint64_t ref_frames, uint64_t *lo_out, uint64_t *hi_out) {
    const double bw = double(sample_rate) / double(fft_size);
    double f;
    if (mode == SPECTRAL_MODE_AMP_SWEEP) {
        f = sweep.amp_sweep_test_freq_hz;
    } else {
        // p is the share of the reference reached at the frame's centre. For example, ref_frames
        // 480000, fft_size 1024 and start 239488 put the centre at 240000, so p = 0.5.
        double p = (double(start_frame) + double(fft_size) * 0.5) / double(ref_frames);
        // Negative values and NaN both fail p >= 0.0.
        if (!(p >= 0.0)) p = 0.0;  // also a frame count of 0 (NaN)
        if (p > 1.0) p = 1.0;
        if (sweep.freq_sweep_shape == 1 && sweep.freq_sweep_start_hz > 0.0) {
            // The logarithmic shape needs a positive start frequency; otherwise the linear form
            // below is used. With 20 to 20000 Hz at p = 0.5, this gives about 632.5 Hz, against
            // 10010 Hz for the linear form.
            f = sweep.freq_sweep_start_hz * std::pow(sweep.freq_sweep_end_hz / sweep.freq_sweep_start_hz, p);
        } else {
            f = sweep.freq_sweep_start_hz + (sweep.freq_sweep_end_hz - sweep.freq_sweep_start_hz) * p;
        }
    }
    const double cents = sweep.sweep_search_window_cents;
    // The window is a ratio: 100 cents widens each side by a factor of 2^(1/12), about 1.0595.
    const double low_edge = f * std::pow(2.0, -cents / 1200.0);
    const double high_edge = f * std::pow(2.0, cents / 1200.0);
    const int64_t top = int64_t(bin_count) + 1;
    // floor and ceil round the edges outward, so the range covers the whole window.
    int64_t lo = to_bin(std::floor(low_edge / bw), bin_count, -2);
    int64_t hi = to_bin(std::ceil(high_edge / bw), bin_count, top);
    // llround of a value already inside the clamp range.
    const double centre = f / bw;
    const int64_t c = std::isnan(centre) ? -2 : to_bin(std::round(centre), bin_count, -2);
    // The range always reaches at least one bin past the centre bin on each side. With a window of
    // 0 cents and f exactly on bin 10, lo and hi both start at 10 and become 9 and 11.
    if (lo >= c) lo = c - 1;
    if (hi <= c) hi = c + 1;
    const int64_t last = int64_t(bin_count) - 1;
    lo = lo < 0 ? 0 : (lo > last ? last : lo);
    hi = hi < 0 ? 0 : (hi > last ? last : hi);
    if (hi < lo) lo = hi;
    *lo_out = uint64_t(lo);
    *hi_out = uint64_t(hi);
}

spectral_frame_result spectral_compare_frame(const wav_audio &ref, const wav_audio &dut, uint32_t channel,
                                             int64_t offset, int64_t start_frame, uint64_t fft_size,
                                             uint64_t bin_count, int32_t mode,
                                             const double *relative_noise_floor_db,
                                             const spectral_band *bands, const uint64_t *band_map,
                                             double *ref_levels, double *dut_levels, uint8_t *peak_flags,
                                             double *ratios, const sweep_tracking *sweep,
                                             spectrum_workspace *ws) {
    // Both frames through one complex transform.
    hann_spectrum_db_pair(ws, ref, start_frame, dut, start_frame + offset, channel, ref_levels, dut_levels);
    // Without sweep tracking, the peak search covers the whole spectrum.
    uint64_t lo = 0, hi = bin_count - 1;
    if (sweep != nullptr && (mode == SPECTRAL_MODE_FREQ_SWEEP || mode == SPECTRAL_MODE_AMP_SWEEP)) {
        spectral_sweep_search_range(*sweep, mode, start_frame, fft_size, bin_count, ref.sample_rate,
                                    ref.frames, &lo, &hi);
    }
    return spectral_compare_levels(ref_levels, dut_levels, bin_count, lo, hi, mode, relative_noise_floor_db,
                                   bands, band_map, peak_flags, ratios);
}

spectral_frame_result spectral_compare_levels(const double *ref_levels, const double *dut_levels, uint64_t bin_count,
                                              uint64_t lo, uint64_t hi, int32_t mode,
                                              const double *relative_noise_floor_db, const spectral_band *bands,
                                              const uint64_t *band_map, uint8_t *peak_flags, double *ratios) {
    spectral_frame_result result;
    // After this line only three modes remain, so every unknown mode follows the multitone branch.
    if (mode != SPECTRAL_MODE_FREQ_SWEEP && mode != SPECTRAL_MODE_AMP_SWEEP) mode = SPECTRAL_MODE_MULTITONE;
    // The flags must be cleared because the scratch is reused from frame to frame.
    for (uint64_t k = 0; k < bin_count; ++k) peak_flags[k] = 0;
    if (hi >= bin_count) hi = bin_count - 1;
    if (lo > hi) lo = hi;

    // Strict > keeps the first bin of equal maxima. A NaN level never displaces the current peak.
    uint64_t peak = lo;
    for (uint64_t k = lo + 1; k <= hi; ++k) {
        if (ref_levels[k] > ref_levels[peak]) peak = k;
    }
    const double peak_level = ref_levels[peak];
    const uint64_t peak_band = band_map[peak];
    // The gate and the peak flag use the settings of the peak bin's band.
    const spectral_band &bp = bands[peak_band];
    double peak_band_floor = bp.noise_floor_db;
    const bool relative = mode == SPECTRAL_MODE_AMP_SWEEP && relative_noise_floor_db != nullptr;

    if (relative) {
        // fmax: a floor that is not a number falls back to the band's own.
        peak_band_floor = std::fmax(peak_level + *relative_noise_floor_db, bp.noise_floor_db);
        if (!(peak_level > peak_band_floor)) {
            result.gated = 1;
            return result;
        }
        if (peak_level > bp.peak_threshold_db) peak_flags[peak] = 1;
    } else if (mode == SPECTRAL_MODE_FREQ_SWEEP) {
        // A frequency sweep gates on the peak threshold. It flags its peak only above the noise
        // floor.
        if (!(peak_level > bp.peak_threshold_db)) {
            result.gated = 1;
            return result;
        }
        if (peak_level > bp.noise_floor_db) peak_flags[peak] = 1;
    } else if (mode == SPECTRAL_MODE_AMP_SWEEP) {
        if (!(peak_level > bp.noise_floor_db)) {
            result.gated = 1;
            return result;
        }
        if (peak_level > bp.peak_threshold_db) peak_flags[peak] = 1;
    } else {
        if (!(peak_level > bp.noise_floor_db)) {
            result.gated = 1;
            return result;
        }
        // Runs above the peak threshold: a run starts strictly above its
        // bin's threshold, goes on at or above it, and flags its largest bin.
        bool in_run = false;
        uint64_t best = 0;
        // This run search covers every bin, not only the search range. With thresholds of -40 and
        // levels -50, -30, -20, -35, -45, a run opens at bin 1, moves best to bin 2, and flags bin
        // 2 when it closes at bin 4.
        for (uint64_t k = 0; k < bin_count; ++k) {
            const double threshold = bands[band_map[k]].peak_threshold_db;
            const double level = ref_levels[k];
            if (!in_run) {
                if (level > threshold) {
                    in_run = true;
                    best = k;
                }
            } else if (level >= threshold) {
                if (level > ref_levels[best]) best = k;
            } else {
                peak_flags[best] = 1;
                in_run = false;
            }
        }
        // A run still open at the last bin is closed here.
        if (in_run) peak_flags[best] = 1;
    }

    uint64_t count = 0;
    for (uint64_t k = 0; k < bin_count; ++k) {
        const uint64_t band_index = band_map[k];
        const spectral_band &b = bands[band_index];
        // The raised relative floor applies only to bins in the peak's band.
        const double floor_db = (relative && band_index == peak_band) ? peak_band_floor : b.noise_floor_db;
        const double r = ref_levels[k];
        const double d = dut_levels[k];
        if (floor_db >= r && floor_db >= d) {
            ++result.bins_excluded;
            continue;
        }
        // Clamped up to the floor; a floor that is not a number clamps nothing.
        const double rc = floor_db >= r ? floor_db : r;
        const double dc = floor_db >= d ? floor_db : d;
        const double diff = dc - rc;
        const bool is_peak = peak_flags[k] != 0;
        // Selects rather than branches: the tier of neighbouring noise bins
        // flips at random.
        const double top = rc >= dc ? rc : dc;
        // The tier follows the louder of the two clamped levels.
        const double level_tolerance =
            top <= b.low_level_signal_threshold_db ? b.low_level_signal_tolerance_db : b.signal_tolerance_db;
        const double tolerance = is_peak ? b.peak_tolerance_db : level_tolerance;
        const double ratio = spectral_bin_ratio(diff, tolerance);
        // Ratios are appended in bin order, so at most bin_count values are written.
        ratios[count++] = ratio;
        if (ratio > SPECTRAL_RATIO_LIMIT) {
            ++result.bins_failed;
            if (is_peak) result.peak_bin_failed = 1;
        }
        // Strict > keeps the first of equal ratios. The start value of -1 lets the first compared
        // ratio of 0 or more take its place.
        if (ratio > result.worst_bin_ratio) {
            result.worst_bin = k;
            result.worst_bin_ratio = ratio;
            result.worst_bin_diff_db = diff;
            result.worst_bin_is_peak = is_peak ? 1 : 0;
        }
    }
    result.bins_compared = count;
    return result;
}
