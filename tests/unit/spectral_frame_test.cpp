// One frame of the spectral comparison: band map, bin ratio, sweep search
// range, the comparison on given spectra, and whole frames of generated audio.
#include "engine/spectral_frame.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

const double kPi = 3.141592653589793;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

spectral_band band(double upper, double floor_db, double low_thr, double peak_thr, double sig_tol, double low_tol,
                   double peak_tol) {
    return spectral_band{upper, floor_db, low_thr, peak_thr, sig_tol, low_tol, peak_tol};
}

// Scratch of one comparison, sized for bin_count bins.
struct scratch {
    std::vector<double> ref, dut, ratios;
    std::vector<uint8_t> flags;
    std::vector<uint64_t> band_map;
    explicit scratch(uint64_t bins) : ref(bins), dut(bins), ratios(bins, -7.0), flags(bins, 9), band_map(bins, 0) {}
    std::vector<uint64_t> peaks() const {
        std::vector<uint64_t> p;
        for (uint64_t k = 0; k < flags.size(); ++k) {
            if (flags[k]) p.push_back(k);
        }
        return p;
    }
};

using ts::mem_audio;

TEST(SpectralBandMap, BinsAtTheLimitStayAndBinsAboveTheLastGoToTheLast) {
    // 48 kHz, fft 16: bins at 0, 3000, ..., 21000 Hz.
    const spectral_band bands[] = {band(3000, 0, 0, 0, 0, 0, 0), band(9000, 0, 0, 0, 0, 0, 0),
                                   band(10000, 0, 0, 0, 0, 0, 0), band(15000, 0, 0, 0, 0, 0, 0)};
    std::vector<uint64_t> map(8, 99);
    spectral_band_map(bands, 4, 48000, 16, 8, map.data());
    EXPECT_EQ(map, (std::vector<uint64_t>{0, 0, 1, 1, 3, 3, 3, 3}));
    const spectral_band one[] = {band(1e300, 0, 0, 0, 0, 0, 0)};
    spectral_band_map(one, 1, 48000, 16, 8, map.data());
    EXPECT_EQ(map, std::vector<uint64_t>(8, 0));
}

TEST(SpectralBinRatio, ZeroAndHostileTolerancesGiveNoNaN) {
    struct row { const char *name; double diff, tol, expect; };
    const row rows[] = {
        {"plain", 2.0, 4.0, 0.5},
        {"sign_ignored", -3.0, 2.0, 1.5},
        {"zero_diff_zero_tol", 0.0, 0.0, 0.0},
        {"zero_diff_negative_zero_tol", 0.0, -0.0, 0.0},
        {"diff_zero_tol", 0.25, 0.0, kInf},
        {"negative_diff_negative_zero_tol", -0.25, -0.0, kInf},
        {"infinite_tol", 5.0, kInf, 0.0},
        {"nan_tol", 1.0, kNaN, kInf},
        {"negative_tol", 1.0, -2.0, -0.5},
    };
    for (const row &r : rows) {
        const double got = spectral_bin_ratio(r.diff, r.tol);
        EXPECT_FALSE(std::isnan(got)) << r.name;
        EXPECT_EQ(got, r.expect) << r.name;
    }
}

TEST(SpectralSweepSearchRange, WidensClampsAndSurvivesHostileSettings) {
    // 48 kHz, fft 4096: bin width 11.71875 Hz, bins 0 .. 2047; ten seconds of reference.
    const uint64_t fft = 4096, bins = 2048, frames = 480000;
    const int64_t mid = 240000 - 2048;  // frame centred at p = 0.5
    struct row {
        const char *name;
        int32_t mode;
        int32_t shape;
        double start_hz, end_hz, test_hz, cents;
        int64_t start_frame;
        uint64_t lo, hi;
    };
    const row rows[] = {
        {"amp_0_cents_still_three_bins", 2, 0, 0, 0, 1000, 0, 0, 84, 86},
        {"amp_50_cents", 2, 0, 0, 0, 1000, 50, 0, 82, 88},
        {"amp_negative_cents_acts_as_0", 2, 0, 0, 0, 1000, -50, 0, 84, 86},
        {"near_0_hz_clamped_low", 2, 0, 0, 0, 5, 100, 0, 0, 1},
        {"near_top_clamped_high", 2, 0, 0, 0, 23990, 100, 0, 1932, 2047},
        {"huge_cents_whole_spectrum", 2, 0, 0, 0, 1000, 1e300, 0, 0, 2047},
        {"infinite_cents_whole_spectrum", 2, 0, 0, 0, 1000, kInf, 0, 0, 2047},
        {"nan_cents_whole_spectrum", 2, 0, 0, 0, 1000, kNaN, 0, 0, 2047},
        {"infinite_frequency_top_bin", 2, 0, 0, 0, kInf, 50, 0, 2047, 2047},
        {"huge_frequency_top_bin", 2, 0, 0, 0, 1e300, 50, 0, 2047, 2047},
        {"negative_frequency_bin_0", 2, 0, 0, 0, -1000, 50, 0, 0, 0},
        {"nan_frequency_whole_spectrum", 2, 0, 0, 0, kNaN, 50, 0, 0, 2047},
        {"freq_linear_midpoint", 1, 0, 100, 20100, 0, 0, mid, 861, 863},
        {"freq_log_midpoint", 1, 1, 100, 10000, 0, 0, mid, 84, 86},
        {"freq_log_with_start_0_is_linear", 1, 1, 0, 2000, 0, 0, mid, 84, 86},
        {"freq_position_clamped_to_end", 1, 0, 100, 1000, 0, 0, 900000, 84, 86},
        {"freq_position_clamped_to_start", 1, 0, 1000, 5000, 0, 0, -50000, 84, 86},
    };
    for (const row &r : rows) {
        sweep_tracking s;
        s.freq_sweep_shape = r.shape;
        s.freq_sweep_start_hz = r.start_hz;
        s.freq_sweep_end_hz = r.end_hz;
        s.amp_sweep_test_freq_hz = r.test_hz;
        s.sweep_search_window_cents = r.cents;
        uint64_t lo = 77, hi = 77;
        spectral_sweep_search_range(s, r.mode, r.start_frame, fft, bins, 48000, frames, &lo, &hi);
        EXPECT_EQ(lo, r.lo) << r.name;
        EXPECT_EQ(hi, r.hi) << r.name;
    }
}

// One band: floor -100, low-level threshold -60, peak threshold -20;
// tolerances: signal 2, low-level 4, peak 1 (dB).
const spectral_band kBand = band(1e300, -100, -60, -20, 2, 4, 1);

spectral_frame_result compare(scratch &s, int32_t mode, const double *relative = nullptr,
                              const spectral_band *bands = &kBand, uint64_t lo = 0, uint64_t hi = UINT64_MAX) {
    const uint64_t bins = s.ref.size();
    if (hi == UINT64_MAX) hi = bins - 1;
    return spectral_compare_levels(s.ref.data(), s.dut.data(), bins, lo, hi, mode, relative, bands,
                                   s.band_map.data(), s.flags.data(), s.ratios.data());
}

TEST(SpectralCompareLevels, IdenticalSpectraCompareAtRatioZero) {
    scratch s(10);
    s.ref = {-200, -150, -80, -50, -10, -30, -90, -200, -110, -70};
    s.dut = s.ref;
    const spectral_frame_result r = compare(s, SPECTRAL_MODE_MULTITONE);
    EXPECT_EQ(r.gated, 0);
    EXPECT_EQ(r.bins_excluded, 4u);
    EXPECT_EQ(r.bins_compared, 6u);
    EXPECT_EQ(r.bins_failed, 0u);
    EXPECT_EQ(r.worst_bin, 2u);  // first compared bin: ties keep the first
    EXPECT_EQ(r.worst_bin_ratio, 0.0);
    EXPECT_EQ(r.peak_bin_failed, 0);
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(s.ratios[i], 0.0);
    EXPECT_EQ(s.peaks(), std::vector<uint64_t>{4});
}

TEST(SpectralCompareLevels, FrameGatePerMode) {
    const double rel60 = -60.0;
    struct row {
        const char *name;
        int32_t mode;
        const double *relative;
        double peak_level;
        bool gated;
        bool flagged;  // when not gated
    };
    const row rows[] = {
        {"multitone_peak_equal_to_floor", 0, nullptr, -100, true, false},
        {"multitone_peak_just_above_floor", 0, nullptr, -99.999, false, false},
        {"unknown_mode_acts_as_multitone", 7, nullptr, -100, true, false},
        {"freq_sweep_peak_at_threshold", 1, nullptr, -20, true, false},
        {"freq_sweep_above_floor_below_threshold", 1, nullptr, -50, true, false},
        {"freq_sweep_above_threshold_flagged", 1, nullptr, -19, false, true},
        {"amp_sweep_peak_equal_to_floor", 2, nullptr, -100, true, false},
        {"amp_sweep_quiet_tone_not_flagged", 2, nullptr, -50, false, false},
        {"amp_sweep_loud_tone_flagged", 2, nullptr, -10, false, true},
        {"amp_sweep_relative_floor_loud", 2, &rel60, -10, false, true},
        {"amp_sweep_relative_floor_never_below_band_floor", 2, &rel60, -100, true, false},
    };
    for (const row &r : rows) {
        scratch s(8);
        s.ref = {-300, -300, -300, r.peak_level, -300, -300, -300, -300};
        s.dut = s.ref;
        const spectral_frame_result f = compare(s, r.mode, r.relative);
        EXPECT_EQ(f.gated != 0, r.gated) << r.name;
        if (r.gated) {
            EXPECT_EQ(f.bins_compared + f.bins_excluded + f.bins_failed, 0u) << r.name;
            EXPECT_EQ(f.worst_bin, SPECTRAL_NO_BIN) << r.name;
            EXPECT_EQ(f.worst_bin_ratio, -1.0) << r.name;
        } else {
            EXPECT_EQ(s.flags[3] != 0, r.flagged) << r.name;
            EXPECT_EQ(f.bins_compared, 1u) << r.name;
        }
    }
}

TEST(SpectralCompareLevels, MultitoneRunsFlagTheirLargestBin) {
    // Threshold -20: bin 1 at the threshold starts nothing; 2..3 is a run
    // (3 at the threshold continues it); 5 and 7 are two runs parted by one
    // bin below; the run from 7 is still open at the last bin.
    scratch s(10);
    s.ref = {-30, -20, -10, -20, -30, -5, -25, -8, -20, -19};
    s.dut = s.ref;
    compare(s, SPECTRAL_MODE_MULTITONE);
    EXPECT_EQ(s.peaks(), (std::vector<uint64_t>{2, 5, 7}));

    // Each bin against its own band's threshold: band 0 (bins 0..4) -20, band 1 (5..9) -6.
    const spectral_band two[] = {band(4, -100, -60, -20, 2, 4, 1), band(1e300, -100, -60, -6, 2, 4, 1)};
    s.band_map = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    compare(s, SPECTRAL_MODE_MULTITONE, nullptr, two);
    EXPECT_EQ(s.peaks(), (std::vector<uint64_t>{2, 5}));

    // Equal maxima in a run: the first is flagged.
    s.band_map.assign(10, 0);
    s.ref = {-30, -10, -10, -30, -30, -30, -30, -30, -30, -30};
    s.dut = s.ref;
    compare(s, SPECTRAL_MODE_MULTITONE);
    EXPECT_EQ(s.peaks(), std::vector<uint64_t>{1});
}

TEST(SpectralCompareLevels, FloorClampAndToleranceTiers) {
    scratch s(7);
    //            peak   low-tier  signal  DUT-only  both-floor  ref-only  low edge
    s.ref = {-10, -61, -59, -150, -100, -80, -60};
    s.dut = {-10.5, -60, -58, -90, -120, -200, -61};
    const spectral_frame_result r = compare(s, SPECTRAL_MODE_MULTITONE);
    EXPECT_EQ(s.peaks(), std::vector<uint64_t>{0});
    EXPECT_EQ(r.bins_excluded, 1u);  // bin 4: both at or below -100
    ASSERT_EQ(r.bins_compared, 6u);
    const double expect[] = {
        0.5 / 1.0,   // peak tolerance
        1.0 / 4.0,   // max(r', d') = -60: at the low-level threshold
        1.0 / 2.0,   // above it: signal tolerance
        10.0 / 4.0,  // reference clamped up to the floor: -90 - (-100)
        20.0 / 4.0,  // DUT clamped to the floor: -100 - (-80); max -80 is low-level
        1.0 / 4.0,   // -61 vs -60: max -60 is low-level
    };
    for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(s.ratios[i], expect[i]) << i;
    EXPECT_EQ(r.bins_failed, 2u);
    EXPECT_EQ(r.peak_bin_failed, 0);
    EXPECT_EQ(r.worst_bin, 5u);
    EXPECT_DOUBLE_EQ(r.worst_bin_ratio, 5.0);
    EXPECT_DOUBLE_EQ(r.worst_bin_diff_db, -20.0);  // signed, after the clamp
    EXPECT_EQ(r.worst_bin_is_peak, 0);
}

TEST(SpectralCompareLevels, FailingPeakBinIsMarked) {
    scratch s(4);
    s.ref = {-90, -10, -90, -90};
    s.dut = {-90, -12, -90, -90};
    const spectral_frame_result r = compare(s, SPECTRAL_MODE_MULTITONE);
    EXPECT_EQ(r.peak_bin_failed, 1);
    EXPECT_EQ(r.bins_failed, 1u);
    EXPECT_EQ(r.worst_bin, 1u);
    EXPECT_EQ(r.worst_bin_is_peak, 1);
    EXPECT_DOUBLE_EQ(r.worst_bin_ratio, 2.0);
    // Just inside the limit of 1.00001 does not fail.
    s.dut[1] = -10 - 1.000005;
    EXPECT_EQ(compare(s, SPECTRAL_MODE_MULTITONE).bins_failed, 0u);
}

TEST(SpectralCompareLevels, ZeroToleranceAndExtremeFloors) {
    // Tolerance 0 everywhere: equal bins read 0, different bins +inf and fail.
    const spectral_band zero = band(1e300, -100, -60, -20, 0, 0, 0);
    scratch s(4);
    s.ref = {-50, -10, -70, -70};
    s.dut = {-50, -11, -70, -70.5};
    spectral_frame_result r = compare(s, SPECTRAL_MODE_MULTITONE, nullptr, &zero);
    ASSERT_EQ(r.bins_compared, 4u);
    EXPECT_EQ(s.ratios[0], 0.0);
    EXPECT_EQ(s.ratios[1], kInf);
    EXPECT_EQ(s.ratios[3], kInf);
    EXPECT_EQ(r.bins_failed, 2u);
    EXPECT_EQ(r.peak_bin_failed, 1);
    EXPECT_EQ(r.worst_bin, 1u);  // first of the two infinite ratios
    EXPECT_EQ(r.worst_bin_ratio, kInf);

    // Empty bins (-200) in both files: excluded with a floor at -200, compared
    // at ratio 0 with a floor of -inf.
    scratch e(3);
    e.ref = {-200, -10, -200};
    e.dut = {-200, -10, -200};
    const spectral_band at200 = band(1e300, -200, -60, -20, 2, 4, 1);
    r = compare(e, SPECTRAL_MODE_MULTITONE, nullptr, &at200);
    EXPECT_EQ(r.bins_excluded, 2u);
    const spectral_band minus_inf = band(1e300, -kInf, -kInf, -kInf, 2, 4, 1);
    r = compare(e, SPECTRAL_MODE_MULTITONE, nullptr, &minus_inf);
    EXPECT_EQ(r.bins_compared, 3u);
    EXPECT_EQ(r.bins_failed, 0u);
    // A floor of +inf gates every frame; an infinite relative floor falls back to the band's.
    const spectral_band plus_inf = band(1e300, kInf, 0, 0, 2, 4, 1);
    EXPECT_EQ(compare(e, SPECTRAL_MODE_MULTITONE, nullptr, &plus_inf).gated, 1);
    const double rel = -kInf;
    r = compare(e, SPECTRAL_MODE_AMP_SWEEP, &rel, &at200);
    EXPECT_EQ(r.gated, 0);
    EXPECT_EQ(r.bins_excluded, 2u);
}

TEST(SpectralCompareLevels, RelativeFloorAppliesToThePeakBandOnly) {
    // Band 0 (bins 0..3) holds the peak at -10: its floor becomes -70, so bins
    // at -80 in both files are excluded although above the band's own -100.
    // Band 1 (bins 4..7) keeps -100.
    const spectral_band two[] = {band(3, -100, -60, -20, 2, 4, 1), band(1e300, -100, -60, -20, 2, 4, 1)};
    scratch s(8);
    s.band_map = {0, 0, 0, 0, 1, 1, 1, 1};
    s.ref = {-80, -10, -80, -65, -80, -80, -80, -80};
    s.dut = {-80, -10, -85, -75, -80, -80, -80, -80};
    const double rel = -60.0;
    spectral_frame_result r = compare(s, SPECTRAL_MODE_AMP_SWEEP, &rel, two);
    EXPECT_EQ(r.bins_excluded, 2u);  // bins 0 and 2
    EXPECT_EQ(r.bins_compared, 6u);
    EXPECT_DOUBLE_EQ(s.ratios[1], 5.0 / 4.0);  // bin 3: DUT clamped to -70
    // Without the relative floor nothing is excluded.
    r = compare(s, SPECTRAL_MODE_AMP_SWEEP, nullptr, two);
    EXPECT_EQ(r.bins_excluded, 0u);
    // The relative floor belongs to the amplitude sweep: mode 0 ignores it.
    r = compare(s, SPECTRAL_MODE_MULTITONE, &rel, two);
    EXPECT_EQ(r.bins_excluded, 0u);
}

// ---- whole frames of generated audio ----

const uint32_t kRate = 48000;
const uint64_t kFft = 4096, kBins = 2048;  // bin width 11.71875 Hz

struct frame_run {
    scratch s{kBins};
    spectrum_workspace ws;
    std::vector<spectral_band> bands;
    frame_run(const spectral_band &b) : bands{b} {
        EXPECT_TRUE(spectrum_workspace_init(&ws, kFft));
        spectral_band_map(bands.data(), 1, kRate, kFft, kBins, s.band_map.data());
    }
    spectral_frame_result run(const wav_audio &ref, const wav_audio &dut, int64_t offset, int64_t start,
                              int32_t mode, const sweep_tracking *sweep, const double *relative = nullptr) {
        return spectral_compare_frame(ref, dut, 0, offset, start, kFft, kBins, mode, relative, bands.data(),
                                      s.band_map.data(), s.ref.data(), s.dut.data(), s.flags.data(),
                                      s.ratios.data(), sweep, &ws);
    }
};

TEST(SpectralCompareFrame, MultitonePeaksAndConstantGain) {
    // Bin-centred tones on bins 64, 200 and 700 at about -6, -20 and -40 dBFS.
    const uint64_t frames = 12000;
    std::vector<double> x(frames), y(frames);
    const double gain_db = 0.5, gain = std::pow(10.0, gain_db / 20.0);
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / double(kFft);
        x[i] = 0.5 * std::sin(2 * kPi * 64 * t) + 0.1 * std::sin(2 * kPi * 200 * t + 1.0) +
               0.01 * std::sin(2 * kPi * 700 * t + 2.0);
    }
    // DUT: the same signal 100 frames later, x dB louder.
    for (uint64_t i = 100; i < frames; ++i) y[i] = x[i - 100] * gain;
    mem_audio ref(kRate, 1, x), dut(kRate, 1, y);
    // Floor far below every bin, so nothing is clamped.
    frame_run fr(band(1e300, -400, -60, -60, 2, 4, 1));
    const spectral_frame_result r = fr.run(ref.audio, dut.audio, 100, 3000, SPECTRAL_MODE_MULTITONE, nullptr);
    EXPECT_EQ(r.gated, 0);
    EXPECT_EQ(fr.s.peaks(), (std::vector<uint64_t>{64, 200, 700}));
    ASSERT_EQ(r.bins_compared, kBins);
    uint64_t touched = 0;
    for (uint64_t k = 0; k < kBins; ++k) {
        double tol = 2.0;
        if (fr.s.flags[k]) {
            tol = 1.0;
        } else if (std::fmax(fr.s.ref[k], fr.s.dut[k]) <= -60.0) {
            tol = 4.0;
        }
        // Bins the tones touch; the rest is rounding noise near -180 dB.
        if (fr.s.ref[k] > -150.0) {
            EXPECT_NEAR(fr.s.ratios[k], gain_db / tol, 1e-6) << k;
            ++touched;
        }
    }
    EXPECT_GE(touched, 9u);  // at least the main lobes
    EXPECT_EQ(r.peak_bin_failed, 0);
    EXPECT_EQ(r.bins_failed, 0u);
}

TEST(SpectralCompareFrame, FrequencySweepTracksTheExpectedTone) {
    // Two seconds of a linear sweep 500 -> 1500 Hz at 0.5, under a louder
    // steady 8000 Hz tone (0.9). The frame centred at 1 s expects 1000 Hz:
    // bin llround(1000 / 11.71875) = 85.
    const uint64_t frames = 2 * kRate;
    std::vector<double> x(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        x[i] = 0.5 * std::sin(2 * kPi * (500 * t + 250 * t * t)) + 0.9 * std::sin(2 * kPi * 8000 * t);
    }
    mem_audio ref(kRate, 1, x), dut(kRate, 1, x);
    frame_run fr(band(1e300, -100, -60, -20, 2, 4, 1));
    sweep_tracking sweep;
    sweep.freq_sweep_start_hz = 500;
    sweep.freq_sweep_end_hz = 1500;
    sweep.sweep_search_window_cents = 50;
    const int64_t start = int64_t(kRate) - int64_t(kFft / 2);
    spectral_frame_result r = fr.run(ref.audio, dut.audio, 0, start, SPECTRAL_MODE_FREQ_SWEEP, &sweep);
    EXPECT_EQ(r.gated, 0);
    EXPECT_EQ(fr.s.peaks(), std::vector<uint64_t>{85});
    // Untracked, the loudest bin of the frame is the steady tone's (8000 / 11.71875 = 682.7).
    r = fr.run(ref.audio, dut.audio, 0, start, SPECTRAL_MODE_FREQ_SWEEP, nullptr);
    EXPECT_EQ(fr.s.peaks(), std::vector<uint64_t>{683});
}

TEST(SpectralCompareFrame, AmplitudeSweepTracksTheTestTone) {
    // A tone on bin 85 (996.09375 Hz) rising from silence to 0.5 over one
    // second, beside a steady 8000 Hz tone at 0.9.
    const uint64_t frames = kRate;
    const double f = 85.0 * kRate / kFft;
    std::vector<double> x(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        x[i] = 0.5 * t * t * t * t * std::sin(2 * kPi * f * t) + 0.9 * std::sin(2 * kPi * 8000 * t);
    }
    mem_audio ref(kRate, 1, x), dut(kRate, 1, x);
    frame_run fr(band(1e300, -100, -60, -20, 2, 4, 1));
    sweep_tracking sweep;
    sweep.amp_sweep_test_freq_hz = f;
    sweep.sweep_search_window_cents = 50;
    // Near the end the tone is loud: it is the one peak bin.
    const int64_t late = int64_t(frames - kFft);
    spectral_frame_result r = fr.run(ref.audio, dut.audio, 0, late, SPECTRAL_MODE_AMP_SWEEP, &sweep);
    EXPECT_EQ(r.gated, 0);
    EXPECT_EQ(fr.s.peaks(), std::vector<uint64_t>{85});
    // With a floor 60 dB below the tracked peak more bins drop out.
    const double rel = -60.0;
    const spectral_frame_result rr = fr.run(ref.audio, dut.audio, 0, late, SPECTRAL_MODE_AMP_SWEEP, &sweep, &rel);
    EXPECT_GT(rr.bins_excluded, r.bins_excluded);
    EXPECT_EQ(fr.s.peaks(), std::vector<uint64_t>{85});
    // At the start the tone is below the floor: gated, though the 8000 Hz tone is loud.
    r = fr.run(ref.audio, dut.audio, 0, 0, SPECTRAL_MODE_AMP_SWEEP, &sweep);
    EXPECT_EQ(r.gated, 1);
}

}  // namespace
