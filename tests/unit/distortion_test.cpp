// Distortion (THD+N): the per-frame measurement on hand-made spectra, and
// the whole check on synthetic tones: the -40 dB harmonic, identical files,
// gating, frame placement, hostile values and a refused allocation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/alloc.h"
#include "engine/distortion.h"
#include "test_support.h"

namespace {

const double kTwoPi = 6.283185307179586;

using ts::mem_audio;

// Sines at bin centres of a frame of n samples: {bin, amplitude} pairs.
std::vector<double> tones(size_t len, uint64_t n, std::vector<std::pair<double, double>> parts, double gain = 1.0) {
    std::vector<double> x(len, 0.0);
    for (size_t i = 0; i < len; ++i)
        for (const auto &p : parts) x[i] += gain * p.second * std::sin(kTwoPi * p.first * double(i) / double(n));
    return x;
}

// The check's built-in settings with frames of 1024.
distortion_params dist_settings() {
    distortion_params p;
    p.fft_size = 1024;
    p.noise_floor_db = -100.0;
    p.fundamental_notch_bins = 20;
    p.tolerance_ratio = 0.01;
    return p;
}

distortion_result run(const mem_audio &ref, const mem_audio &dut, int64_t offset, const distortion_params &s) {
    distortion_result r;
    EXPECT_TRUE(distortion_analyze(&r, &ref.audio, &dut.audio, offset, s));
    return r;
}

}  // namespace

// Hand-made spectra of 16 bins.
TEST(DistortionFrame, NotchGateAndSums) {
    struct frame_case {
        const char *name;
        std::vector<double> r, d;
        uint64_t notch;
        double floor;
        bool gated;
        uint64_t k0;
        double ratio;
    };
    auto bins16 = [](std::initializer_list<std::pair<size_t, double>> v) {
        std::vector<double> s(16, 0.0);
        for (const auto &p : v) s[p.first] = p.second;
        return s;
    };
    const frame_case cases[] = {
        // Fundamental in bin 2, notch 3: bins 0 .. 5 are the notch, bin 6 is not.
        {"notch clamped at bin 0", bins16({{2, 1.0}}), bins16({{0, 1.0}, {2, 1.0}, {5, 1.0}, {6, 0.5}}), 3, 0.0, false, 2,
         std::sqrt(0.25 / 3.0)},
        // Fundamental in bin 14, notch 5: bins 9 .. 15.
        {"notch clamped at the top bin", bins16({{14, 1.0}}), bins16({{14, 1.0}, {15, 1.0}, {9, 0.5}, {8, 1.0}}), 5, 0.0,
         false, 14, std::sqrt(1.0 / 2.25)},
        {"notch wider than the spectrum", bins16({{7, 1.0}}), bins16({{0, 3.0}, {7, 1.0}, {15, 3.0}}), UINT64_MAX, 0.0,
         false, 7, 0.0},
        {"reductions do not count", bins16({{4, 1.0}, {10, 0.5}, {11, 0.2}}), bins16({{4, 1.0}, {10, 0.3}, {12, 0.1}}), 1,
         0.0, false, 4, std::sqrt(0.01)},
        {"first of equal maxima is the fundamental", bins16({{3, 1.0}, {9, 1.0}}), bins16({{3, 1.0}, {9, 1.0}}), 0, 0.0,
         false, 3, 0.0},
        {"fundamental equal to the floor is gated", bins16({{3, 0.5}}), bins16({{3, 0.5}, {8, 0.4}}), 0, 0.5, true, 0,
         0.0},
        {"fundamental just above the floor", bins16({{3, 0.5}}), bins16({{3, 0.5}, {8, 0.4}}), 0, 0.4999, false, 3, 0.8},
        {"silent notch: the power floor keeps the ratio finite", bins16({{3, 0.5}}), bins16({{8, 1e-100}}), 0, 0.0, false,
         3, 1e50},
        {"huge amplitudes give the ratio of their scaled copy", bins16({{3, 1e200}}), bins16({{3, 1e200}, {8, 1e198}}), 0,
         0.0, false, 3, 0.01},
    };
    for (const frame_case &c : cases) {
        SCOPED_TRACE(c.name);
        const distortion_frame f = distortion_measure_frame(c.r.data(), c.d.data(), 16, c.notch, c.floor);
        EXPECT_EQ(f.gated, c.gated ? 1 : 0);
        EXPECT_EQ(f.not_finite, 0);
        if (c.gated) continue;
        EXPECT_EQ(f.fundamental_bin, c.k0);
        EXPECT_NEAR(f.ratio, c.ratio, c.ratio * 1e-12);
    }
    // A ratio beyond the largest double is recorded as the cap; a spectrum
    // that is not finite is not gated away but fails with the cap.
    std::vector<double> r = bins16({{3, 1e-200}}), d = bins16({{8, 1e100}});
    distortion_frame f = distortion_measure_frame(r.data(), d.data(), 16, 0, 0.0);
    EXPECT_EQ(f.ratio, DISTORTION_RATIO_CAP);
    EXPECT_EQ(f.not_finite, 0);
    d[8] = INFINITY;
    f = distortion_measure_frame(r.data(), d.data(), 16, 0, 0.0);
    EXPECT_EQ(f.not_finite, 1);
    EXPECT_EQ(f.ratio, DISTORTION_RATIO_CAP);
    r[3] = NAN;
    EXPECT_EQ(distortion_measure_frame(r.data(), d.data(), 16, 0, 1.0).not_finite, 1);
}

// A bin-centred tone in both files; the DUT adds a harmonic 40 dB below it.
TEST(Distortion, HarmonicAtMinus40dB) {
    const uint64_t n = 1024;
    const size_t len = 4096;
    mem_audio ref(48000, 1, tones(len, n, {{32, 0.5}}));
    mem_audio dut(48000, 1, tones(len, n, {{32, 0.5}, {96, 0.005}}));
    distortion_params s = dist_settings();
    const distortion_result r = run(ref, dut, 0, s);
    const distortion_channel &ch = r.channels[0];
    EXPECT_NEAR(ch.thdn_ratio, 0.0100, 1e-6);
    EXPECT_NEAR(ch.thdn_db, -40.0, 1e-4);
    EXPECT_DOUBLE_EQ(ch.fundamental_freq_hz, 32.0 * 48000.0 / 1024.0);
    EXPECT_EQ(ch.frames_scanned, 1u);
    EXPECT_EQ(ch.frames_gated, 0u);
    EXPECT_EQ(ch.worst_frame_start, 2048 - 512);  // centred in the overlap
    EXPECT_EQ(ch.p50_thdn_ratio, ch.thdn_ratio);
    EXPECT_EQ(ch.p95_thdn_ratio, ch.thdn_ratio);
    // The tolerance is inclusive: the measured ratio itself passes, one step below fails.
    s.tolerance_ratio = ch.thdn_ratio;
    EXPECT_EQ(run(ref, dut, 0, s).pass, 1);
    s.tolerance_ratio = std::nextafter(ch.thdn_ratio, 0.0);
    const distortion_result f = run(ref, dut, 0, s);
    EXPECT_EQ(f.channels[0].pass, 0);
    EXPECT_EQ(f.pass, 0);
    // Float samples far beyond full scale give the same figure, not an overflow.
    mem_audio big_ref(48000, 1, tones(len, n, {{32, 0.5}}, 1e200));
    mem_audio big_dut(48000, 1, tones(len, n, {{32, 0.5}, {96, 0.005}}, 1e200));
    const distortion_result b = run(big_ref, big_dut, 0, dist_settings());
    EXPECT_NEAR(b.channels[0].thdn_ratio, ch.thdn_ratio, 1e-9);
}

// Whole-file cases that end in a ratio of 0 or in no measurement at all.
TEST(Distortion, ZeroRatiosAndGating) {
    const uint64_t n = 1024;
    const size_t len = 3000;
    const std::vector<double> tone = tones(len, n, {{40, 0.5}, {120, 0.01}});
    std::vector<double> half(tone);
    for (double &v : half) v *= 0.5;
    struct zero_case {
        const char *name;
        std::vector<double> ref, dut;
        double floor_db;
        bool all_gated;
    };
    const zero_case cases[] = {
        {"DUT equal to the reference", tone, tone, -100.0, false},
        {"DUT quieter in every bin", tone, half, -100.0, false},
        {"silent reference", std::vector<double>(len, 0.0), tone, -100.0, true},
        {"silent reference, floor of -inf dB", std::vector<double>(len, 0.0), tone, -INFINITY, true},
        {"reference below the floor", tone, tone, 0.0, true},
    };
    for (const zero_case &c : cases) {
        for (uint8_t continuous : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.name << (continuous ? ", continuous" : ", single frame"));
            mem_audio ref(48000, 1, c.ref), dut(48000, 1, c.dut);
            distortion_params s = dist_settings();
            s.noise_floor_db = c.floor_db;
            s.continuous = continuous;
            s.tolerance_ratio = 0.0;
            const distortion_result r = run(ref, dut, 0, s);
            const distortion_channel &ch = r.channels[0];
            const uint64_t frames = continuous ? 2 : 1;  // (3000 - 1024) / 1024 + 1
            EXPECT_EQ(r.pass, 1);
            EXPECT_EQ(ch.pass, 1);
            EXPECT_EQ(ch.frames_scanned, frames);
            EXPECT_EQ(ch.frames_gated, c.all_gated ? frames : 0u);
            EXPECT_EQ(ch.frame_gated, c.all_gated ? 1 : 0);
            EXPECT_EQ(ch.thdn_ratio, 0.0);
            EXPECT_EQ(ch.thdn_db, c.all_gated ? 0.0 : -200.0);
            EXPECT_EQ(ch.p50_thdn_ratio, 0.0);
            EXPECT_EQ(ch.p95_thdn_ratio, 0.0);
            EXPECT_EQ(ch.fundamental_freq_hz, c.all_gated ? 0.0 : 40.0 * 48000.0 / 1024.0);
            EXPECT_EQ(ch.worst_frame_start, continuous ? 0 : 1500 - 512);
        }
    }
}

// Where the frames go: the centred frame, the scan's hop and count, the
// offset, overlaps of exactly one frame and shorter, the worst frame and the
// percentiles of the scan.
TEST(Distortion, FramePlacement) {
    const uint64_t n = 1024;
    struct place_case {
        const char *name;
        size_t ref_len, dut_len;
        int64_t offset;
        uint8_t continuous;
        double overlap;
        bool insufficient;
        uint64_t frames;
        int64_t first_start;  // start of the frame the DUT's distortion is placed in
    };
    const place_case cases[] = {
        {"single frame centred", 5000, 5000, 0, 0, 0.0, false, 1, 2500 - 512},
        {"single frame centred in a late overlap", 5000, 4000, -1500, 0, 0.0, false, 1, 1500 + 1750 - 512},
        {"single frame in a short overlap", 5000, 1100, 0, 0, 0.0, false, 1, 550 - 512},
        {"single frame filling the overlap", 5000, 1024, 0, 0, 0.0, false, 1, 0},
        {"scan, no overlap", 5000, 5000, 0, 1, 0.0, false, 4, 2048},
        {"scan, half overlap", 5000, 5000, 0, 1, 0.5, false, 8, 2048},
        {"scan with a DUT that starts earlier", 5000, 6000, 700, 1, 0.25, false, 6, 768 * 3},
        {"scan of exactly one frame", 3000, 1024, -1000, 1, 0.5, false, 1, 1000},
        {"overlap one sample short", 3000, 1023, 0, 1, 0.0, true, 0, 0},
        {"overlap one sample short, single frame", 3000, 1023, 0, 0, 0.0, true, 0, 0},
        {"no overlap", 3000, 3000, 5000, 0, 0.0, true, 0, 0},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files carry the same tone (in reference frame time); the DUT adds
        // a harmonic only inside one frame, so that frame is the worst.
        std::vector<double> r = tones(c.ref_len, n, {{16, 0.5}});
        std::vector<double> d(c.dut_len);
        for (size_t j = 0; j < c.dut_len; ++j) {
            const int64_t i = int64_t(j) - c.offset;  // the reference frame paired with DUT frame j
            d[j] = 0.5 * std::sin(kTwoPi * 16.0 * double(i) / double(n));
            if (i >= c.first_start && i < c.first_start + int64_t(n))
                d[j] += 0.05 * std::sin(kTwoPi * 48.0 * double(i) / double(n));
        }
        mem_audio ref(48000, 1, r), dut(48000, 1, d);
        distortion_params s = dist_settings();
        s.continuous = c.continuous;
        s.overlap_fraction = c.overlap;
        const distortion_result res = run(ref, dut, c.offset, s);
        const distortion_channel &ch = res.channels[0];
        EXPECT_EQ(ch.insufficient_samples, c.insufficient ? 1 : 0);
        EXPECT_EQ(ch.frames_scanned, c.frames);
        EXPECT_EQ(ch.frames_gated, 0u);
        if (c.insufficient) {
            EXPECT_EQ(ch.pass, 1);
            EXPECT_EQ(res.pass, 1);
            EXPECT_EQ(ch.thdn_ratio, 0.0);
            EXPECT_EQ(ch.worst_frame_start, 0);
            continue;
        }
        EXPECT_EQ(ch.worst_frame_start, c.first_start);
        EXPECT_NEAR(ch.thdn_ratio, 0.1, 0.001);
        EXPECT_EQ(ch.pass, 0);
        if (c.frames >= 4) {
            // Frames without the harmonic read about 0; the one with it is the
            // largest, so the 95th percentile (index llround(0.95 (n - 1)) = n - 1) is it.
            EXPECT_LT(ch.p50_thdn_ratio, 0.05);
            EXPECT_EQ(ch.p95_thdn_ratio, ch.thdn_ratio);
        }
    }
}

// Stereo channels are measured apart; a mono file leaves channel 1 zero.
TEST(Distortion, Channels) {
    const uint64_t n = 1024;
    const size_t len = 2048;
    const std::vector<double> clean = tones(len, n, {{20, 0.5}}), dirty = tones(len, n, {{20, 0.5}, {60, 0.02}});
    std::vector<double> ref(2 * len), dut(2 * len);
    for (size_t i = 0; i < len; ++i) {
        ref[2 * i] = ref[2 * i + 1] = clean[i];
        dut[2 * i] = clean[i];
        dut[2 * i + 1] = dirty[i];
    }
    mem_audio r(48000, 2, ref), d(48000, 2, dut);
    const distortion_result res = run(r, d, 0, dist_settings());
    EXPECT_EQ(res.channel_count, 2u);
    EXPECT_EQ(res.channels[0].pass, 1);
    EXPECT_EQ(res.channels[0].thdn_ratio, 0.0);
    EXPECT_EQ(res.channels[1].pass, 0);
    EXPECT_NEAR(res.channels[1].thdn_ratio, 0.04, 0.0005);
    EXPECT_EQ(res.pass, 0);

    mem_audio mr(48000, 1, clean), md(48000, 1, dirty);
    const distortion_result m = run(mr, md, 0, dist_settings());
    EXPECT_EQ(m.channel_count, 1u);
    EXPECT_EQ(m.channels[1].frames_scanned, 0u);
    EXPECT_EQ(m.channels[1].pass, 0);
}

// Samples near the largest double overflow the transform: the channel fails
// with finite figures instead of being gated or passed.
TEST(Distortion, NonFiniteSpectrumFails) {
    const uint64_t n = 1024;
    const size_t len = 1024;
    mem_audio ref(48000, 1, tones(len, n, {{20, 1.7e308}})), dut(48000, 1, tones(len, n, {{20, -1.7e308}}));
    distortion_params s = dist_settings();
    s.tolerance_ratio = INFINITY;  // even a tolerance that passes everything
    const distortion_result r = run(ref, dut, 0, s);
    const distortion_channel &ch = r.channels[0];
    EXPECT_EQ(ch.pass, 0);
    EXPECT_EQ(r.pass, 0);
    EXPECT_EQ(ch.frame_gated, 0);
    EXPECT_EQ(ch.thdn_ratio, DISTORTION_RATIO_CAP);
    EXPECT_TRUE(std::isfinite(ch.thdn_db));
    EXPECT_TRUE(std::isfinite(ch.p50_thdn_ratio));
}

// Working arrays the heap refuses, each in turn: the channels fail and the
// caller is told.
TEST(Distortion, RefusedMemoryFails) {
    std::vector<double> tone(2 * 8192);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(0.3 * static_cast<double>(i / 2));
    mem_audio ref(48000, 2, tone), dut(48000, 2, tone);
    distortion_result r;
    distortion_params scan = dist_settings();
    scan.continuous = 1;
    const uint64_t before = alloc_requests();
    ASSERT_TRUE(distortion_analyze(&r, &ref.audio, &dut.audio, 0, scan));
    const uint64_t requests = alloc_requests() - before;
    ASSERT_GE(requests, 5u);  // two spectra, the ratios, the window and the transform buffer
    for (uint64_t k = 1; k <= requests; ++k) {
        alloc_refuse_nth(k);
        EXPECT_FALSE(distortion_analyze(&r, &ref.audio, &dut.audio, 0, scan)) << k;
        EXPECT_EQ(r.pass, 0) << k;
        EXPECT_EQ(r.channel_count, 2u) << k;
        for (const distortion_channel &ch : r.channels) {
            EXPECT_EQ(ch.pass, 0) << k;
            EXPECT_EQ(ch.frames_scanned, 0u) << k;
            EXPECT_EQ(ch.insufficient_samples, 0) << k;
        }
    }
    alloc_refuse_nth(0);
}

// A frame length that cannot be transformed fails, without a shortage.
TEST(Distortion, UntransformableFrameLengthFails) {
    mem_audio ref(48000, 1, std::vector<double>(4000, 0.1)), dut(48000, 1, std::vector<double>(4000, 0.1));
    for (uint64_t fft : {0u, 1u, 1000u}) {
        distortion_result r;
        distortion_params s = dist_settings();
        s.fft_size = fft;
        EXPECT_TRUE(distortion_analyze(&r, &ref.audio, &dut.audio, 0, s));
        EXPECT_EQ(r.pass, 0);
        EXPECT_EQ(r.channels[0].pass, 0);
        EXPECT_EQ(r.channels[0].frames_scanned, 0u);
    }
}

// The shared transform against the measurement written out plainly: the
// window, a direct DFT of each frame on its own, the sums over the notch and
// outside it. Noisy frames, so every bin counts.
TEST(Distortion, MatchesDirectDft) {
    const uint64_t n = 512, bins = n / 2, notch = 4;
    const size_t len = n;
    uint64_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return double(seed >> 11) / double(uint64_t(1) << 53) - 0.5;
    };
    std::vector<double> r(len), d(len);
    for (size_t i = 0; i < len; ++i) {
        const double t = std::sin(kTwoPi * 37.3 * double(i) / double(n));
        r[i] = 0.4 * t + 0.01 * noise();
        d[i] = 0.38 * t + 0.02 * noise() + 0.003 * std::sin(kTwoPi * 112.0 * double(i) / double(n));
    }
    auto spectrum = [&](const std::vector<double> &x) {
        std::vector<double> amp(bins);
        for (uint64_t k = 0; k < bins; ++k) {
            long double re = 0, im = 0;
            for (uint64_t i = 0; i < n; ++i) {
                const double w = 0.5 * (1.0 - std::cos(kTwoPi * double(i + 1) / double(n - 1)));
                const long double a = kTwoPi * double(k) * double(i) / double(n);
                re += x[i] * w * std::cos(a);
                im -= x[i] * w * std::sin(a);
            }
            amp[k] = std::hypot(double(re), double(im)) * 4.0 / double(n);
        }
        return amp;
    };
    const std::vector<double> ra = spectrum(r), da = spectrum(d);
    uint64_t k0 = 0;
    for (uint64_t k = 1; k < bins; ++k)
        if (ra[k] > ra[k0]) k0 = k;
    double pf = 0, pr = 0;
    for (uint64_t k = 0; k < bins; ++k) {
        if (k + notch >= k0 && k <= k0 + notch)
            pf += da[k] * da[k];
        else if (da[k] * da[k] > ra[k] * ra[k])
            pr += da[k] * da[k] - ra[k] * ra[k];
    }
    const double want = std::sqrt(pr / pf);

    mem_audio ref(48000, 1, r), dut(48000, 1, d);
    distortion_params s = dist_settings();
    s.fft_size = n;
    s.fundamental_notch_bins = notch;
    const distortion_result res = run(ref, dut, 0, s);
    EXPECT_EQ(res.channels[0].fundamental_freq_hz, double(k0) * 48000.0 / double(n));
    EXPECT_NEAR(res.channels[0].thdn_ratio, want, want * 1e-9);
    EXPECT_GT(want, 0.01);  // the case measures something
}
