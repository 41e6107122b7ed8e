// The padded Hann spectrum and the between-bins peak fit that the chart and
// corvpeek share.
#include "engine/spectrum.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

TEST(PaddedSpectrum, InsideTheAudioItIsTheAnalysisSpectrum) {
    const uint64_t n = 2048;
    std::vector<double> x(2 * 6000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3 * std::sin(0.0131 * double(i)) + 0.01 * std::cos(0.7 * double(i));
    ts::mem_audio a(48000, 2, x);
    for (int64_t start : {0, 1234, 6000 - 2048}) {
        std::vector<double> want(n / 2), got(n / 2), amp(n / 2);
        ASSERT_TRUE(hann_spectrum_db(a.audio, 1, start, n, want.data()));
        ASSERT_TRUE(hann_padded_spectrum(x.data(), 6000, 2, 1, start, n, SPECTRUM_FLOOR_DB, got.data(), amp.data()));
        EXPECT_EQ(std::memcmp(want.data(), got.data(), n / 2 * sizeof(double)), 0) << start;
        for (uint64_t k = 0; k < n / 2; ++k) EXPECT_EQ(20.0 * std::log10(amp[k]), got[k]) << k;
    }
}

TEST(PaddedSpectrum, FramesOutsideTheAudioAreSilence) {
    const uint64_t n = 1024;
    std::vector<double> x(700);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.2 * double(i));
    // The same 700 samples with the zeros written out on both sides.
    std::vector<double> zeros(400, 0.0);
    zeros.insert(zeros.end(), x.begin(), x.end());
    zeros.resize(2000, 0.0);
    for (int64_t start : {-400, -100, 0, 300}) {
        std::vector<double> padded(n / 2), written(n / 2);
        ASSERT_TRUE(hann_padded_spectrum(x.data(), x.size(), 1, 0, start, n, -140.0, padded.data(), nullptr));
        ASSERT_TRUE(hann_padded_spectrum(zeros.data(), zeros.size(), 1, 0, start + 400, n, -140.0, written.data(),
                                         nullptr));
        EXPECT_EQ(std::memcmp(padded.data(), written.data(), n / 2 * sizeof(double)), 0) << start;
    }
    // A window wholly outside reads the empty level everywhere.
    std::vector<double> empty(n / 2);
    ASSERT_TRUE(hann_padded_spectrum(x.data(), x.size(), 1, 0, 5000, n, -200.0, empty.data(), nullptr));
    for (double v : empty) EXPECT_EQ(v, -200.0);
}

TEST(PeakFit, OffsetsAndGains) {
    // The window's response at offset d is sinc(d) / (1 - d^2); the fit
    // recovers d from the three bins of a Hann spectrum of that shape.
    auto response = [](double d) {
        if (std::fabs(1.0 - d * d) < 1e-12) return 0.5;  // the limit at one bin off
        return std::fabs(d) < 1e-12 ? 1.0 : std::fabs(std::sin(kPi * d) / (kPi * d)) / std::fabs(1.0 - d * d);
    };
    for (double d : {0.0, 0.1, -0.3, 0.45}) {
        hann_peak_fit fit;
        ASSERT_TRUE(hann_fit_peak(response(d + 1.0), response(d), response(d - 1.0), &fit)) << d;
        EXPECT_NEAR(fit.offset, d, 1e-9) << d;
        EXPECT_NEAR(fit.gain, response(d), 1e-9) << d;
    }
    struct row { const char *name; double a, b, c, offset, gain; };
    const row rows[] = {
        {"beyond half a bin up", 0.0, 1.0, 1.2, 0.5, 0.8488263631567752},
        {"beyond half a bin down", 1.2, 1.0, 0.0, -0.5, 0.8488263631567752},
        {"flat", 1.0, 1.0, 1.0, 0.0, 1.0},
    };
    for (const row &r : rows) {
        hann_peak_fit fit;
        ASSERT_TRUE(hann_fit_peak(r.a, r.b, r.c, &fit)) << r.name;
        EXPECT_EQ(fit.offset, r.offset) << r.name;
        EXPECT_EQ(fit.gain, r.gain) << r.name;
    }
    hann_peak_fit untouched;
    untouched.offset = 0.25;
    EXPECT_FALSE(hann_fit_peak(1.0, 1e308, INFINITY, &untouched));
    EXPECT_EQ(untouched.offset, 0.25);
}

}  // namespace
