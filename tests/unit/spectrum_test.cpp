// Analysis window and level spectra.
#include "engine/spectrum.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

using ts::mem_audio;

std::vector<double> sine(uint64_t frames, double amplitude, double cycles_per_frame, double phase) {
    std::vector<double> x(frames);
    for (uint64_t i = 0; i < frames; ++i) x[i] = amplitude * std::sin(2.0 * kPi * cycles_per_frame * double(i) + phase);
    return x;
}

TEST(HannWindow, MatchesTheSystemShape) {
    // Phase index i + 1, divisor n - 1: w[n-2] is the zero of the cosine
    // term and the window is not symmetric about its centre.
    const uint64_t n = 8;
    for (uint64_t i = 0; i < n; ++i) {
        const double expect = 0.5 * (1.0 - std::cos(2.0 * kPi * double(i + 1) / 7.0));
        EXPECT_DOUBLE_EQ(hann_window_weight(i, n), expect) << i;
    }
    EXPECT_NEAR(hann_window_weight(n - 2, n), 0.0, 1e-15);
    EXPECT_GT(hann_window_weight(n - 1, n), 0.1);
    EXPECT_NEAR(hann_window_weight(0, n), hann_window_weight(5, n), 1e-15);
}

TEST(HannSpectrum, BinCentredSineReadsClosedFormLevel) {
    // Level of a sine of amplitude A on bin k: 20 log10(A) + 20 log10((n-1)/n)
    // (the window's sum is (n - cos(2 pi / (n-1))) / 2).
    struct row { const char *name; uint64_t n; uint64_t bin; double amplitude; double phase; };
    const row rows[] = {
        {"n1024_bin100_full", 1024, 100, 1.0, 0.3},
        {"n1024_bin37_half", 1024, 37, 0.5, 1.1},
        {"n8192_bin1000_quiet", 8192, 1000, 1e-3, 2.0},
        {"n4096_bin2000_tenth", 4096, 2000, 0.1, 0.0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mem_audio a(48000, 1, sine(r.n + 10, r.amplitude, double(r.bin) / double(r.n), r.phase));
        std::vector<double> levels(r.n / 2);
        ASSERT_TRUE(hann_spectrum_db(a.audio, 0, 5, r.n, levels.data()));
        const double expect = 20.0 * std::log10(r.amplitude) + 20.0 * std::log10(double(r.n - 1) / double(r.n));
        EXPECT_NEAR(levels[r.bin], expect, 1e-5);  // the mirror image leaks ~1e-6 dB
        // The bin is the spectrum's maximum.
        for (uint64_t k = 0; k < r.n / 2; ++k) {
            if (k != r.bin) {
                EXPECT_LT(levels[k], levels[r.bin]) << k;
            }
        }
    }
}

TEST(HannSpectrum, SilenceFloorsAtMinus200) {
    mem_audio a(48000, 1, std::vector<double>(64, 0.0));
    std::vector<double> levels(32, 1.0);
    ASSERT_TRUE(hann_spectrum_db(a.audio, 0, 0, 64, levels.data()));
    for (double l : levels) EXPECT_EQ(l, -200.0);
}

TEST(HannSpectrum, ReadsTheNamedChannelFromTheStartFrame) {
    // Stereo: channel 1 holds a tone only from frame 300 on; channel 0 is silent.
    const uint64_t n = 256, frames = 300 + n;
    std::vector<double> inter(frames * 2, 0.0);
    const std::vector<double> tone = sine(frames, 0.25, 16.0 / double(n), 0.0);
    for (uint64_t i = 300; i < frames; ++i) inter[2 * i + 1] = tone[i];
    mem_audio a(48000, 2, inter);
    std::vector<double> l0(n / 2), l1(n / 2), early(n / 2);
    ASSERT_TRUE(hann_spectrum_db(a.audio, 0, 300, n, l0.data()));
    ASSERT_TRUE(hann_spectrum_db(a.audio, 1, 300, n, l1.data()));
    ASSERT_TRUE(hann_spectrum_db(a.audio, 1, 0, n, early.data()));
    EXPECT_EQ(l0[16], -200.0);
    EXPECT_NEAR(l1[16], 20.0 * std::log10(0.25 * double(n - 1) / double(n)), 1e-3);
    EXPECT_LT(early[16], l1[16] - 6.0);  // only part of the frame holds the tone
}

TEST(HannSpectrum, WorkspaceAndPairedTransformAgreeWithTheOneShot) {
    // Reference: two tones and a deterministic noise; DUT: another mix.
    const uint64_t n = 2048, frames = 5000;
    std::vector<double> inter(frames * 2);
    uint64_t seed = 12345;
    for (uint64_t i = 0; i < frames; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = double(seed >> 11) / 9007199254740992.0 - 0.5;
        inter[2 * i] = 0.3 * std::sin(0.05 * double(i)) + 1e-4 * noise;
        inter[2 * i + 1] = 0.2 * std::sin(0.31 * double(i)) + 0.01 * std::sin(1.7 * double(i)) + 1e-3 * noise;
    }
    mem_audio a(44100, 2, inter);
    spectrum_workspace ws;
    ASSERT_TRUE(spectrum_workspace_init(&ws, n));
    std::vector<double> one(n / 2), reused(n / 2), pa(n / 2), pb(n / 2), other(n / 2);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        ASSERT_TRUE(hann_spectrum_db(a.audio, ch, 700, n, one.data()));
        hann_spectrum_db_ws(&ws, a.audio, ch, 700, reused.data());
        for (uint64_t k = 0; k < n / 2; ++k) ASSERT_EQ(one[k], reused[k]) << k;  // same operations, same bits
    }
    // Frame a: channel 0 at 700; frame b: channel 0 at 1900 (another position).
    hann_spectrum_db_pair(&ws, a.audio, 700, a.audio, 1900, 0, pa.data(), pb.data());
    ASSERT_TRUE(hann_spectrum_db(a.audio, 0, 700, n, one.data()));
    ASSERT_TRUE(hann_spectrum_db(a.audio, 0, 1900, n, other.data()));
    for (uint64_t k = 0; k < n / 2; ++k) {
        // Amplitudes agree to rounding of the largest one in the frame.
        EXPECT_NEAR(std::pow(10.0, pa[k] / 20.0), std::pow(10.0, one[k] / 20.0), 1e-12) << k;
        EXPECT_NEAR(std::pow(10.0, pb[k] / 20.0), std::pow(10.0, other[k] / 20.0), 1e-12) << k;
        if (one[k] > -120.0) {
            EXPECT_NEAR(pa[k], one[k], 1e-6) << k;
        }
    }
}

TEST(HannSpectrum, WorkspaceRefusesSizesItCannotHold) {
    spectrum_workspace ws;
    EXPECT_FALSE(spectrum_workspace_init(&ws, 1));
    EXPECT_EQ(ws.n, 0u);
    EXPECT_FALSE(spectrum_workspace_init(&ws, UINT64_MAX));
    EXPECT_EQ(ws.n, 0u);
    EXPECT_TRUE(spectrum_workspace_init(&ws, 2));
    EXPECT_EQ(ws.n, 2u);
}

}  // namespace
