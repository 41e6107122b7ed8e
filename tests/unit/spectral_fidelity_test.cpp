// Spectral fidelity scan and snapshots: frame layout, snapshot placement,
// percentiles and verdict, and whole runs on generated audio.
#include "engine/spectral_fidelity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/alloc.h"
#include "engine/stats.h"
#include "test_support.h"

namespace {

const double kPi = 3.141592653589793;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- percentiles and verdict ----

TEST(SpectralPercentiles, HundredRatiosPickElements50_94_98) {
    // Since 37 and 100 share no factor, (i * 37) % 100 takes each value 0..99 exactly once (i = 1
    // gives 37, i = 3 gives 11), so sorted position k holds value k.
    std::vector<double> v(100);
    for (size_t i = 0; i < 100; ++i) v[i] = double((i * 37) % 100);  // 0..99 shuffled
    double p50, p95, p99;
    // The picks follow the index llround(q * (n - 1)) in sorted order: 0.95 * 99 = 94.05 rounds to
    // 94 and 0.99 * 99 = 98.01 rounds to 98.
    spectral_percentiles(v.data(), v.size(), &p50, &p95, &p99);
    EXPECT_EQ(p50, 50.0);  // llround(49.5) = 50
    EXPECT_EQ(p95, 94.0);
    EXPECT_EQ(p99, 98.0);

    // With one value every index rounds to 0, so all three percentiles return that value.
    double one = 0.75;
    spectral_percentiles(&one, 1, &p50, &p95, &p99);
    EXPECT_EQ(p50, 0.75);
    EXPECT_EQ(p95, 0.75);
    EXPECT_EQ(p99, 0.75);
    // An empty list with a null pointer must not be read and must report all three percentiles as
    // zero.
    spectral_percentiles(nullptr, 0, &p50, &p95, &p99);
    EXPECT_EQ(p50 + p95 + p99, 0.0);
}

// Checks the selection result against quantile_sorted on a sorted copy, over tiny, odd, even and
// large sizes.
TEST(SpectralPercentiles, SelectionEqualsTheSortedRule) {
    uint64_t seed = 99;
    for (size_t n : {2u, 3u, 7u, 20u, 101u, 1000u, 4099u}) {
        std::vector<double> v(n);
        for (double &x : v) {
            // A fixed-seed linear congruential step makes the data the same on every run.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top bits taken mod 50 and divided by 8 give only 50 distinct values in steps of
            // 0.125, so larger lists are full of ties.
            x = double((seed >> 33) % 50) / 8.0;  // many duplicates
        }
        // The sorted copy is the reference; v goes in unsorted so the selection must find the
        // order itself.
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        double p50, p95, p99;
        spectral_percentiles(v.data(), n, &p50, &p95, &p99);
        // Exact equality: the result must be the same list element as the sorted rule picks, not
        // an interpolated value.
        EXPECT_EQ(p50, quantile_sorted(sorted.data(), n, 0.50)) << n;
        EXPECT_EQ(p95, quantile_sorted(sorted.data(), n, 0.95)) << n;
        EXPECT_EQ(p99, quantile_sorted(sorted.data(), n, 0.99)) << n;
    }
}

TEST(SpectralPercentiles, InfinityAndNaNAreOrderedLast) {
    // With n = 5 the indexes are llround(0.5 * 4) = 2, llround(3.8) = 4 and llround(3.96) = 4.
    std::vector<double> v = {kNaN, 3.0, kInf, 1.0, 2.0};
    double p50, p95, p99;
    spectral_percentiles(v.data(), v.size(), &p50, &p95, &p99);
    // Order 1 2 3 inf NaN: index 2, then index 4 twice.
    EXPECT_EQ(p50, 3.0);
    EXPECT_TRUE(std::isnan(p95));
    EXPECT_TRUE(std::isnan(p99));
    // A NaN p99 gives a failing verdict.
    EXPECT_FALSE(spectral_verdict(false, p99));
    // With n = 4 the indexes are llround(1.5) = 2, llround(2.85) = 3 and llround(2.97) = 3, so p50
    // lands on the first infinity.
    v = {kInf, 0.5, kInf, 0.25};  // 0.25 0.5 inf inf: indexes 2, 3, 3
    spectral_percentiles(v.data(), v.size(), &p50, &p95, &p99);
    EXPECT_EQ(p50, kInf);
    EXPECT_EQ(p99, kInf);
}

// The verdict passes only when no peak bin failed and p99 is at most the limit. 1.00001 passes and
// 1.0000101 fails, so the limit lies between them. Infinity and NaN fail.
TEST(SpectralVerdict, PeakFailureOrP99AboveTheLimitFails) {
    EXPECT_TRUE(spectral_verdict(false, 1.00001));
    EXPECT_TRUE(spectral_verdict(false, 0.0));
    EXPECT_FALSE(spectral_verdict(false, 1.0000101));
    EXPECT_FALSE(spectral_verdict(true, 0.0));  // a failing peak bin fails even within p99
    EXPECT_FALSE(spectral_verdict(false, kInf));
    EXPECT_FALSE(spectral_verdict(false, kNaN));
}

// ---- frame layout of the scan ----

TEST(SpectralScanFrames, LayoutTable) {
    // Frame (FFT) size used by every row.
    const int64_t F = 8192;
    // The first half of each row is the scan input and the second half is the expected layout.
    // When ok is false, only frame_count is checked.
    struct row {
        const char *name;
        int64_t ref_frames, dut_frames, offset;
        uint8_t continuous;
        double overlap_fraction;
        int64_t edge_skip;
        uint8_t add_end;
        bool ok;
        int64_t first, hop, edge;
        uint64_t regular;
        uint8_t end_frame;
        int64_t end_start;
    };
    // Three whole frames fit in L3 with 100 samples left over, so the end frame can start at L3 -
    // F without repeating the last regular frame.
    const int64_t L3 = 3 * F + 100;
    // Worked rows: with a positive offset of 2000 the overlap is [0, 18000), so the centred start
    // is 9000 - 4096 = 4904. A half-frame hop over 5F gives (5F - F) / 4096 + 1 = 9 frames, and
    // hop 1 over F + 10 gives 11. Fractions of 1 or more give hop 1, NaN gives hop F, and -inf
    // gives a hop so large that only one frame fits. An edge skip clamps to 0 below and to F when
    // too large; an edge of 4096 on a one-frame overlap becomes 0.
    const row rows[] = {
        {"overlap_fft_minus_1_single", F - 1, F - 1, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"overlap_fft_minus_1_continuous", F - 1, F + 50, 0, 1, 0.5, 0, 1, false, 0, 0, 0, 0, 0, 0},
        {"overlap_exactly_fft_single", F, F, 0, 0, 0, 0, 0, true, 0, F, 0, 1, 0, 0},
        {"overlap_exactly_fft_continuous_edge_0", F, F, 0, 1, 0.5, 4096, 1, true, 0, 4096, 0, 1, 0, 0},
        {"overlap_exactly_fft_at_negative_offset", F + 30, F, -30, 1, 0, 0, 0, true, 30, F, 0, 1, 0, 0},
        // Overlap [3000, 20000): centred start 3000 + 8500 - 4096.
        {"single_negative_offset_centred", 20000, 20000, -3000, 0, 0, 0, 0, true, 7404, F, 0, 1, 0, 0},
        {"single_positive_offset_centred", 20000, 20000, 2000, 0, 0, 0, 0, true, 4904, F, 0, 1, 0, 0},
        {"hop_half_frame", 5 * F, 5 * F, 0, 1, 0.5, 0, 0, true, 0, 4096, 0, 9, 0, 0},
        {"hop_overlap_1_is_1", F + 10, F + 10, 0, 1, 1.0, 0, 0, true, 0, 1, 0, 11, 0, 0},
        {"hop_overlap_above_1_is_1", F + 10, F + 10, 0, 1, 1.5, 0, 0, true, 0, 1, 0, 11, 0, 0},
        {"hop_overlap_nan_side_by_side", 2 * F, 2 * F, 0, 1, kNaN, 0, 0, true, 0, F, 0, 2, 0, 0},
        {"hop_overlap_minus_inf_one_frame", 2 * F, 2 * F, 0, 1, -kInf, 0, 0, true, 0, INT64_C(1) << 62, 0, 1, 0, 0},
        {"frames_short_of_end_no_end_frame", L3, L3, 0, 1, 0, 0, 0, true, 0, F, 0, 3, 0, 0},
        {"end_frame_ends_at_end", L3, L3, 0, 1, 0, 0, 1, true, 0, F, 0, 3, 1, L3 - F},
        {"end_frame_ends_at_end_minus_edge", L3, L3, 0, 1, 0, 10, 1, true, 10, F, 10, 3, 1, L3 - 10 - F},
        {"no_end_frame_when_frames_fill", 3 * F, 3 * F, 0, 1, 0, 0, 1, true, 0, F, 0, 3, 0, 0},
        {"negative_edge_skip_is_0", 2 * F, 2 * F, 0, 1, 0, -5, 0, true, 0, F, 0, 2, 0, 0},
        {"huge_edge_skip_leaves_one_frame", 3 * F, 3 * F, 0, 1, 0, INT64_MAX, 1, true, F, F, F, 1, 0, 0},
    };
    for (const row &r : rows) {
        // The overlap of the two files for the given offset comes first. The layout depends only
        // on that overlap and the settings.
        const frame_overlap ov = compute_overlap(uint64_t(r.ref_frames), uint64_t(r.dut_frames), r.offset);
        spectral_scan_layout g;
        // Returns false when the overlap is shorter than one frame, and then frame_count must be
        // 0.
        const bool ok = spectral_scan_frames(ov, F, r.continuous, r.overlap_fraction, r.edge_skip, r.add_end, &g);
        ASSERT_EQ(ok, r.ok) << r.name;
        if (!ok) {
            EXPECT_EQ(g.frame_count, 0u) << r.name;
            continue;
        }
        EXPECT_EQ(g.first_start, r.first) << r.name;
        EXPECT_EQ(g.hop, r.hop) << r.name;
        EXPECT_EQ(g.edge, r.edge) << r.name;
        EXPECT_EQ(g.regular_frames, r.regular) << r.name;
        EXPECT_EQ(g.end_frame, r.end_frame) << r.name;
        if (r.end_frame) {
            EXPECT_EQ(g.end_frame_start, r.end_start) << r.name;
        }
        // The total always counts the optional end frame on top of the regular ones.
        EXPECT_EQ(g.frame_count, r.regular + r.end_frame) << r.name;
    }
}

// ---- snapshot placement ----

TEST(SpectralSnapshotStarts, PlacementTable) {
    // 48 kHz, fft 1024; overlap [1000, 101000) unless said otherwise (L = 100000, margin 5000).
    const int64_t F = 1024;
    // The times are in seconds and are placed on the reference timeline. A time t starts at t *
    // 48000 - 512, which centres the frame on it.
    struct row {
        const char *name;
        int64_t offset;
        std::vector<double> times;
        uint64_t count;
        std::vector<int64_t> starts;
    };
    // Count placements go from s0 + margin to end - margin, evenly spaced: four give spacing
    // (96000 - 6000) / 3 = 30000. A single snapshot goes to the overlap's middle without the
    // margin. Starts below s0 are raised to s0, and starts past end - F are lowered to end - F.
    const row rows[] = {
        {"one_centred_without_margin", -1000, {}, 1, {51000 - 512}},
        {"two_at_the_margins", -1000, {}, 2, {6000 - 512, 96000 - 512}},
        {"four_even", -1000, {}, 4, {6000 - 512, 36000 - 512, 66000 - 512, 96000 - 512}},
        {"times_inside", -1000, {0.5, 1.0}, 0, {24000 - 512, 48000 - 512}},
        {"time_list_wins_over_count", -1000, {1.0}, 7, {48000 - 512}},
        {"time_before_overlap_pulled_to_s0", -1000, {0.0, -3.0}, 0, {1000, 1000}},
        {"time_past_end_pulled_back", -1000, {10.0, 1e300, kInf}, 0, {101000 - F, 101000 - F, 101000 - F}},
        {"non_finite_times_to_start", -1000, {-kInf, kNaN}, 0, {1000, 1000}},
    };
    for (const row &r : rows) {
        const frame_overlap ov = compute_overlap(101000, 100000, r.offset);
        // Every row relies on this one overlap: offset -1000 with 101000 and 100000 frames gives
        // [1000, 101000).
        ASSERT_EQ(ov.s0, 1000);
        ASSERT_EQ(ov.end, 101000);
        int64_t starts[SPECTRAL_MAX_SNAPSHOTS] = {};
        // A non-empty time list wins, and count is then ignored.
        const uint64_t n = spectral_snapshot_starts(ov, F, 48000, r.times.empty() ? nullptr : r.times.data(),
                                                    r.times.size(), r.count, starts);
        ASSERT_EQ(n, r.starts.size()) << r.name;
        for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(starts[i], r.starts[i]) << r.name << " #" << i;
    }
    // More than 25 are taken as 25.
    const frame_overlap ov = compute_overlap(100000, 100000, 0);
    int64_t starts[SPECTRAL_MAX_SNAPSHOTS] = {};
    EXPECT_EQ(spectral_snapshot_starts(ov, F, 48000, nullptr, 0, 1000, starts), 25u);
    // A time list longer than the cap is cut to 25 as well.
    std::vector<double> many(40, 1.0);
    EXPECT_EQ(spectral_snapshot_starts(ov, F, 48000, many.data(), many.size(), 0, starts), 25u);
}

// ---- whole runs on generated audio ----

using ts::mem_audio;

const uint32_t kRate = 48000;
const uint64_t kFft = 1024;  // bin width 46.875 Hz

// Bin-centred tones on bins 20 (-6 dBFS) and 100 (-26 dBFS) in every channel,
// scaled by `gain` from frame `from` on; `frames` frames.
std::vector<double> tones(uint64_t frames, uint32_t channels, double gain = 1.0, uint64_t from = 0) {
    // Samples are interleaved: frame i of channel c is at i * channels + c.
    std::vector<double> x(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        // t is measured in FFT frames, so tone k completes exactly k cycles in each 1024-frame
        // window and falls on the centre of bin k.
        const double t = double(i) / double(kFft);
        // Amplitudes 0.5 and 0.05 are the -6 and -26 dBFS tones. The second tone has a phase
        // offset of 0.5 rad.
        const double v = 0.5 * std::sin(2 * kPi * 20 * t) + 0.05 * std::sin(2 * kPi * 100 * t + 0.5);
        // The gain applies only from frame `from` on, so a change can be confined to the end of
        // the signal.
        for (uint32_t c = 0; c < channels; ++c) x[i * channels + c] = v * (i >= from ? gain : 1.0);
    }
    return x;
}

// The settings of a run, with defaults that compare every bin of a frame.
spectral_params settings() {
    spectral_params s;
    s.fft_size = kFft;
    s.mode = SPECTRAL_MODE_MULTITONE;
    // A floor of -400 dB keeps the silence gate from ever closing on these signals.
    s.noise_floor_db = -400;
    s.low_level_signal_threshold_db = -60;
    s.peak_threshold_db = -40;
    // The tests below show a bin's ratio as its dB difference divided by the tolerance of its
    // class: signal, low-level or peak.
    s.signal_tolerance_db = 2;
    s.low_level_signal_tolerance_db = 4;
    s.peak_tolerance_db = 1;
    return s;
}

// A thin wrapper that keeps the test calls short.
bool scan(spectral_result *r, const wav_audio &ref, const wav_audio &dut, int64_t offset, const spectral_params &s) {
    return spectral_fidelity_scan(r, ref, dut, offset, s);
}

// s is taken by value, so the caller's settings stay untouched. At most config_max_snapshot_times
// times are copied.
bool snapshots(spectral_snapshot_result *r, const wav_audio &ref, const wav_audio &dut, int64_t offset,
               spectral_params s, const std::vector<double> &times, uint64_t count) {
    s.snapshot_time_count = times.size();
    for (size_t i = 0; i < times.size() && i < config_max_snapshot_times; ++i) s.snapshot_times[i] = times[i];
    s.snapshot_count = count;
    return spectral_fidelity_snapshots(r, ref, dut, offset, s);
}

// Compares bytes against a value-initialised channel to show that the scan wrote nothing into it.
bool all_zero(const spectral_channel &c) {
    const spectral_channel z{};
    return std::memcmp(&c, &z, sizeof z) == 0;
}

TEST(SpectralFidelityScan, IdenticalStereoPassesAndMonoLeavesChannel1Zero) {
    mem_audio ref(kRate, 2, tones(6000, 2)), dut(kRate, 2, tones(6000, 2));
    spectral_result r;
    spectral_params s = settings();
    // Continuous at 0.5 overlap gives hop 512.
    s.continuous = 1;
    s.overlap_fraction = 0.5;
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    EXPECT_EQ(r.channel_count, 2u);
    EXPECT_EQ(r.pass, 1);
    for (const spectral_channel &c : r.channels) {
        EXPECT_EQ(c.pass, 1);
        EXPECT_EQ(c.frames_scanned, 10u);  // (6000 - 1024) / 512 + 1
        // Each 1024-point frame contributes 512 compared bins.
        EXPECT_EQ(c.bins_compared, 10u * 512u);
        // Identical input gives every bin a zero difference, so every ratio is zero.
        EXPECT_EQ(c.p99_ratio, 0.0);
        EXPECT_EQ(c.worst_bin_ratio, 0.0);
        // With every ratio tied at zero, the first frame is reported as worst.
        EXPECT_EQ(c.worst_frame_start, 0);
    }
    mem_audio mref(kRate, 1, tones(6000, 1)), mdut(kRate, 1, tones(6000, 1));
    ASSERT_TRUE(scan(&r, mref.audio, mdut.audio, 0, s));
    EXPECT_EQ(r.channel_count, 1u);
    EXPECT_EQ(r.channels[0].frames_scanned, 10u);
    EXPECT_TRUE(all_zero(r.channels[1]));
    // Hop 1: a ratio list of several MiB (the large-block allocation path).
    mem_audio href(kRate, 1, tones(kFft + 600, 1)), hdut(kRate, 1, tones(kFft + 600, 1, 0.9));
    // An overlap fraction of 1 gives hop 1, so (1624 - 1024) + 1 = 601 frames.
    s.overlap_fraction = 1.0;
    ASSERT_TRUE(scan(&r, href.audio, hdut.audio, 0, s));
    EXPECT_EQ(r.channels[0].frames_scanned, 601u);
    EXPECT_EQ(r.channels[0].bins_compared, 601u * 512u);
    // A gain of 0.9 is a 0.915 dB difference. Divided by the low-level tolerance of 4 it gives
    // about 0.229, and most bins are low-level.
    EXPECT_NEAR(r.channels[0].p50_ratio, 20 * std::log10(1 / 0.9) / 4.0, 1e-6);  // low-level bins
}

TEST(SpectralFidelityScan, ShortOverlapPassesAsInsufficient) {
    // The overlap is bounded by the 1023-frame reference, so it is one short of a frame whatever
    // the DUT holds.
    mem_audio ref(kRate, 2, tones(kFft - 1, 2)), dut(kRate, 2, tones(kFft + 500, 2, 0.1));
    spectral_result r;
    // Both single-frame and continuous layouts must report the short overlap the same way.
    for (uint8_t continuous : {uint8_t{0}, uint8_t{1}}) {
        spectral_params s = settings();
        s.continuous = continuous;
        ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
        EXPECT_EQ(r.pass, 1);
        for (const spectral_channel &c : r.channels) {
            spectral_channel expect{};
            expect.pass = 1;
            expect.insufficient_samples = 1;
            // The whole channel must equal pass plus insufficient_samples, with every other field
            // zero.
            EXPECT_EQ(std::memcmp(&c, &expect, sizeof c), 0);
        }
    }
    // Exactly one frame of overlap: one frame at s0 = 30 (negative offset).
    mem_audio one_ref(kRate, 1, tones(kFft + 30, 1)), one_dut(kRate, 1, tones(kFft, 1));
    spectral_params s = settings();
    s.continuous = 1;
    s.edge_skip_samples = 4096;
    // An offset of -30 makes the overlap [30, 1054). The 4096 edge skip cannot fit, so none is
    // applied and the one frame starts at 30.
    ASSERT_TRUE(scan(&r, one_ref.audio, one_dut.audio, -30, s));
    EXPECT_EQ(r.channels[0].worst_frame_start, 30);
    EXPECT_EQ(r.channels[0].frames_scanned, 1u);
    EXPECT_EQ(r.channels[0].edge_skipped_samples, 0u);
    EXPECT_EQ(r.channels[0].insufficient_samples, 0);
}

TEST(SpectralFidelityScan, EveryFrameGatedPasses) {
    // The reference is silent and the DUT carries tones. With a floor of -100 dB every frame is
    // gated.
    mem_audio ref(kRate, 1, std::vector<double>(5000, 0.0)), dut(kRate, 1, tones(5000, 1));
    spectral_params s = settings();
    s.noise_floor_db = -100;
    s.continuous = 1;
    spectral_result r;
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    const spectral_channel &c = r.channels[0];
    EXPECT_EQ(c.frame_gated, 1);
    EXPECT_EQ(c.frames_gated, c.frames_scanned);
    // Four frames matches a hop of 1024: (5000 - 1024) / 1024 + 1 = 4.
    EXPECT_EQ(c.frames_scanned, 4u);
    EXPECT_EQ(c.bins_compared, 0u);
    // With no bins compared, the percentiles are zero, as for an empty list.
    EXPECT_EQ(c.p50_ratio + c.p95_ratio + c.p99_ratio, 0.0);
    EXPECT_EQ(c.worst_bin_freq_hz, 0.0);
    // A channel whose frames are all gated passes.
    EXPECT_EQ(c.pass, 1);
    EXPECT_EQ(r.pass, 1);
}

TEST(SpectralFidelityScan, VerdictByPeakBinOrByP99) {
    // DUT 1.5 dB louder everywhere.
    mem_audio ref(kRate, 1, tones(3000, 1)), dut(kRate, 1, tones(3000, 1, std::pow(10.0, 1.5 / 20.0)));
    spectral_result r;
    // Loose bin tolerances: p99 is small, but the peak bins (tolerance 1) fail.
    spectral_params s = settings();
    // A 1.5 dB difference at tolerance 100 gives a ratio of 0.015, well under the p99 limit.
    s.signal_tolerance_db = s.low_level_signal_tolerance_db = 100;
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    EXPECT_LE(r.channels[0].p99_ratio, 1.00001);
    // The peak bins differ by 1.5 dB against a peak tolerance of 1, so the channel fails on the
    // peak alone.
    EXPECT_EQ(r.channels[0].pass, 0);
    EXPECT_EQ(r.pass, 0);
    EXPECT_EQ(r.channels[0].worst_bin_is_peak, 1);
    // Both tones differ by the same 1.5 dB, and the tie goes to bin 20, the lower-indexed one.
    EXPECT_DOUBLE_EQ(r.channels[0].worst_bin_freq_hz, 20 * 46.875);  // the louder tone's bin (first of equals)
    EXPECT_NEAR(r.channels[0].worst_bin_diff_db, 1.5, 1e-6);
    // Loose peak tolerance, tight bin tolerances: no peak fails, p99 does.
    s = settings();
    s.peak_tolerance_db = 100;
    // A tolerance of 1 against 1.5 dB gives a ratio of 1.5, so p99 fails while no peak does.
    s.signal_tolerance_db = s.low_level_signal_tolerance_db = 1;
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    EXPECT_GT(r.channels[0].p99_ratio, 1.00001);
    EXPECT_EQ(r.channels[0].worst_bin_is_peak, 0);
    EXPECT_EQ(r.channels[0].pass, 0);
}

TEST(SpectralFidelityScan, ZeroToleranceGivesZeroOrInfiniteRatiosNeverNaN) {
    mem_audio ref(kRate, 1, tones(3000, 1)), same(kRate, 1, tones(3000, 1)), louder(kRate, 1, tones(3000, 1, 1.1));
    spectral_params s = settings();
    // At zero tolerance a zero difference must give ratio 0 and any nonzero difference infinity,
    // never 0/0.
    s.signal_tolerance_db = s.low_level_signal_tolerance_db = s.peak_tolerance_db = 0;
    spectral_result r;
    ASSERT_TRUE(scan(&r, ref.audio, same.audio, 0, s));
    EXPECT_EQ(r.channels[0].pass, 1);
    EXPECT_EQ(r.channels[0].p99_ratio, 0.0);
    ASSERT_TRUE(scan(&r, ref.audio, louder.audio, 0, s));
    EXPECT_EQ(r.channels[0].pass, 0);
    EXPECT_EQ(r.channels[0].worst_bin_ratio, kInf);
    EXPECT_EQ(r.channels[0].p99_ratio, kInf);
    // Every bin differs under the 1.1 gain, so every compared bin fails.
    EXPECT_EQ(r.channels[0].bins_failed, r.channels[0].bins_compared);
}

TEST(SpectralFidelityScan, EndFrameAndWorstFrame) {
    // 4 regular frames (hop 1024) of 4200 frames and an end frame at 3176; the
    // DUT is changed from frame 4150 on, which only the end frame sees.
    const uint64_t frames = 4200;
    // Hop 1024 gives regular frames at 0..3072 that cover [0, 4096). The end frame at 3176 covers
    // [3176, 4200), the only frame that reaches frame 4150.
    mem_audio ref(kRate, 1, tones(frames, 1)), dut(kRate, 1, tones(frames, 1, 0.5, 4150));
    spectral_params s = settings();
    s.continuous = 1;
    s.add_end_frame = 1;
    spectral_result r;
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    const spectral_channel &c = r.channels[0];
    EXPECT_EQ(c.frames_scanned, 5u);
    // bins_compared includes the end frame's 512 ratios on top of the four regular frames'.
    EXPECT_EQ(c.bins_compared, 5u * 512u);  // the list holds the end frame's ratios too
    // The end frame is the only one with nonzero ratios, so it is the worst frame.
    EXPECT_EQ(c.worst_frame_start, int64_t(frames - kFft));
    EXPECT_GT(c.worst_bin_ratio, 0.0);
    // Without the end frame the change is never seen.
    s.add_end_frame = 0;
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    EXPECT_EQ(r.channels[0].frames_scanned, 4u);
    // Without the end frame no scanned frame reaches 4150, so every ratio stays zero.
    EXPECT_EQ(r.channels[0].worst_bin_ratio, 0.0);
    EXPECT_EQ(r.channels[0].pass, 1);
}

TEST(SpectralFidelity, ACheckThatCouldNotRunDoesNotPass) {
    mem_audio ref(kRate, 2, tones(3000, 2)), dut(kRate, 2, tones(3000, 2));
    spectral_params s = settings();
    // Every heap request of each operation in turn (the working arrays and
    // the transform workspace), counted on a run that has its memory.
    spectral_result r;
    spectral_snapshot_result sr;
    // alloc_requests counts heap requests, so the difference gives the number a successful run
    // makes.
    uint64_t before = alloc_requests();
    ASSERT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    const uint64_t scan_requests = alloc_requests() - before;
    before = alloc_requests();
    ASSERT_TRUE(snapshots(&sr, ref.audio, dut.audio, 0, s, {}, 3));
    const uint64_t snapshot_requests = alloc_requests() - before;
    // A scan needs at least six heap requests.
    EXPECT_GE(scan_requests, 6u);
    // Refusing each request in turn must make the scan return false, with no channel passing and
    // nothing compared.
    for (uint64_t which = 1; which <= scan_requests; ++which) {
        alloc_refuse_nth(which);
        EXPECT_FALSE(scan(&r, ref.audio, dut.audio, 0, s)) << which;
        EXPECT_EQ(r.pass, 0) << which;
        EXPECT_EQ(r.channels[0].pass, 0) << which;
        EXPECT_EQ(r.channels[1].pass, 0) << which;
        EXPECT_EQ(r.channels[0].bins_compared, 0u) << which;
    }
    for (uint64_t which = 1; which <= snapshot_requests; ++which) {
        alloc_refuse_nth(which);
        EXPECT_FALSE(snapshots(&sr, ref.audio, dut.audio, 0, s, {}, 3)) << which;
        EXPECT_EQ(sr.pass, 0) << which;
        // On failure the snapshot result still reports the three snapshots asked for, but none of
        // them scanned a frame.
        EXPECT_EQ(sr.snapshot_count, 3u) << which;
        EXPECT_EQ(sr.entries[0][0].frames_scanned, 0u) << which;
    }
    // Passing 0 stops refusals, as the next scan shows by succeeding again.
    alloc_refuse_nth(0);
    EXPECT_TRUE(scan(&r, ref.audio, dut.audio, 0, s));
    EXPECT_EQ(r.pass, 1);
}

TEST(SpectralFidelitySnapshots, EntriesPerChannelAndSnapshot) {
    // Stereo; channel 1 of the DUT is 3 dB louder from frame 20000 on.
    const uint64_t frames = 40000;
    std::vector<double> d = tones(frames, 2);
    const double g = std::pow(10.0, 3.0 / 20.0);
    // Channel 1 sits at the odd index of each frame. The 3 dB gain starts at frame 20000.
    for (uint64_t i = 20000; i < frames; ++i) d[2 * i + 1] *= g;
    mem_audio ref(kRate, 2, tones(frames, 2)), dut(kRate, 2, d);
    spectral_params s = settings();
    spectral_snapshot_result r;
    // 0.1 s and 0.7 s give 4800 and 33600 before the half-frame shift. 99 s lies past the end and
    // is lowered to 40000 - 1024.
    ASSERT_TRUE(snapshots(&r, ref.audio, dut.audio, 0, s, {0.1, 0.7, 99.0}, 0));
    EXPECT_EQ(r.snapshot_count, 3u);
    EXPECT_EQ(r.channel_count, 2u);
    EXPECT_EQ(r.pass, 0);
    const int64_t expect_start[] = {4800 - 512, 33600 - 512, 40000 - 1024};
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 3; ++i) {
            const spectral_snapshot &e = r.entries[c][i];
            EXPECT_EQ(e.worst_frame_start, expect_start[i]);
            // time_sec reports the centre of the frame actually used, so the clamped third
            // snapshot reports 39488 / 48000 s rather than 99 s.
            EXPECT_DOUBLE_EQ(e.time_sec, (double(expect_start[i]) + 512.0) / kRate);
            EXPECT_EQ(e.frames_scanned, 1u);
            EXPECT_EQ(e.bins_compared, 512u);
            // The 0.1 s frame [4288, 5312) ends before frame 20000, so only channel 1's later two
            // snapshots see the gain.
            const bool changed = c == 1 && i > 0;
            EXPECT_EQ(e.pass, changed ? 0 : 1) << c << " " << i;
            if (changed) {
                EXPECT_NEAR(e.worst_bin_diff_db, 3.0, 1e-6);
                // A 3 dB difference over the low-level tolerance of 4 gives 0.75.
                EXPECT_NEAR(e.p50_ratio, 3.0 / 4.0, 1e-3);  // most bins are low-level
            }
        }
    }
    // Snapshot slots past the count stay empty.
    for (uint64_t i = 3; i < SPECTRAL_MAX_SNAPSHOTS; ++i) EXPECT_EQ(r.entries[0][i].frames_scanned, 0u);
}

TEST(SpectralFidelitySnapshots, MonoGatedShortAndEmpty) {
    // Silence in the first half of a mono reference.
    std::vector<double> x = tones(20000, 1);
    // Zeroing the first half puts the first count-placed snapshot in silence, and with a -100 dB
    // floor that frame is gated.
    std::fill(x.begin(), x.begin() + 10000, 0.0);
    mem_audio ref(kRate, 1, x), dut(kRate, 1, x);
    spectral_params s = settings();
    s.noise_floor_db = -100;
    spectral_snapshot_result r;
    ASSERT_TRUE(snapshots(&r, ref.audio, dut.audio, 0, s, {}, 2));
    EXPECT_EQ(r.snapshot_count, 2u);
    EXPECT_EQ(r.pass, 1);
    EXPECT_EQ(r.entries[0][0].frame_gated, 1);
    EXPECT_EQ(r.entries[0][0].frames_gated, 1u);
    EXPECT_EQ(r.entries[0][0].pass, 1);
    EXPECT_EQ(r.entries[0][0].bins_compared, 0u);
    EXPECT_EQ(r.entries[0][1].frame_gated, 0);
    EXPECT_EQ(r.entries[0][1].pass, 1);
    EXPECT_GT(r.entries[0][1].bins_compared, 0u);
    // A mono run leaves every channel-1 entry untouched.
    const spectral_snapshot zero{};
    for (uint64_t i = 0; i < SPECTRAL_MAX_SNAPSHOTS; ++i) {
        EXPECT_EQ(std::memcmp(&r.entries[1][i], &zero, sizeof zero), 0) << i;
    }
    // Overlap shorter than a frame.
    mem_audio short_dut(kRate, 1, tones(kFft - 1, 1));
    // The 1023-frame DUT makes the overlap too short for one frame, so no snapshot is placed
    // although five were asked, and the run still passes.
    ASSERT_TRUE(snapshots(&r, ref.audio, short_dut.audio, 0, s, {}, 5));
    EXPECT_EQ(r.insufficient_samples, 1);
    EXPECT_EQ(r.pass, 1);
    EXPECT_EQ(r.snapshot_count, 0u);
    // No snapshot asked: nothing compared, passes.
    ASSERT_TRUE(snapshots(&r, ref.audio, dut.audio, 0, s, {}, 0));
    EXPECT_EQ(r.snapshot_count, 0u);
    EXPECT_EQ(r.pass, 1);
}

TEST(SpectralFidelity, HostileSettingsStayDefined) {
    // Run under the sanitizers: no overflow, no out-of-range conversion, no NaN.
    mem_audio ref(kRate, 2, tones(1200, 2)), dut(kRate, 2, tones(1200, 2, 1.2));
    sweep_tracking sweep;
    sweep.freq_sweep_shape = 1;
    sweep.freq_sweep_start_hz = 1e300;
    sweep.freq_sweep_end_hz = -kInf;
    sweep.amp_sweep_test_freq_hz = kInf;
    sweep.sweep_search_window_cents = 1e308;
    const double rel = -kInf;
    // Each row carries a full copy of the settings under a label.
    struct row { const char *name; spectral_params s = settings(); };
    std::vector<row> rows;
    // Mode -5 is outside the named modes.
    for (int32_t mode : {0, 1, 2, -5}) {
        spectral_params s = settings();
        s.mode = mode;
        s.noise_floor_db = -kInf;
        s.low_level_signal_threshold_db = kInf;
        s.peak_threshold_db = -kInf;
        s.signal_tolerance_db = -1;
        s.low_level_signal_tolerance_db = 0;
        s.peak_tolerance_db = -0.0;
        // A relative noise floor is given only for mode 2.
        s.relative_noise_floor_given = mode == 2 ? 1 : 0;
        s.relative_noise_floor_db = rel;
        s.continuous = 1;
        // The row pairs the one-frame case (overlap -inf) with the largest edge skip.
        s.overlap_fraction = -kInf;
        s.sweep_given = 1;
        s.sweep = sweep;
        s.edge_skip_samples = INT64_MAX;
        s.add_end_frame = 1;
        rows.push_back({"continuous", s});
        // The second row for each mode pairs hop 1 (overlap +inf) with the most negative edge
        // skip.
        s.overlap_fraction = kInf;
        s.edge_skip_samples = INT64_MIN;
        rows.push_back({"hop_1", s});
    }
    for (const row &r : rows) {
        spectral_result res;
        ASSERT_TRUE(scan(&res, ref.audio, dut.audio, 0, r.s)) << r.name;
        for (const spectral_channel &c : res.channels) {
            EXPECT_FALSE(std::isnan(c.p99_ratio)) << r.name;
            EXPECT_FALSE(std::isnan(c.worst_bin_ratio)) << r.name;
        }
        spectral_snapshot_result sr;
        // Five times, infinities included, still give five placed snapshots.
        ASSERT_TRUE(snapshots(&sr, ref.audio, dut.audio, 0, r.s, {-1e300, 1e300, kInf, -kInf, 0.05}, 0)) << r.name;
        EXPECT_EQ(sr.snapshot_count, 5u);
    }
    // Offsets at the ends of the range leave no overlap.
    spectral_result res;
    spectral_params s = settings();
    // At either extreme offset the overlap is empty, so the channel reports insufficient samples
    // and nothing overflows.
    ASSERT_TRUE(scan(&res, ref.audio, dut.audio, INT64_MIN, s));
    EXPECT_EQ(res.channels[0].insufficient_samples, 1);
    ASSERT_TRUE(scan(&res, ref.audio, dut.audio, INT64_MAX, s));
    EXPECT_EQ(res.channels[0].insufficient_samples, 1);
}

}  // namespace
