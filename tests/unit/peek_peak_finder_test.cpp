// corvpeek's peak finder: levels and frequencies against closed forms, the
// gates at their exact edges, zero padding, and reading only part of a file.
#include "peek/peak_finder.h"
#include "engine/spectrum.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

struct tone {
    double hz;
    double amplitude;
};

// frames of a sum of sines at rate, interleaved over `channels` (every
// channel the same).
std::vector<double> tones(uint64_t frames, uint32_t rate, std::vector<tone> parts, uint32_t channels = 1) {
    std::vector<double> x(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        double v = 0.0;
        // Each tone starts at a phase of 0.4 rad, and every channel receives the same summed
        // value.
        for (const tone &t : parts) v += t.amplitude * std::sin(2.0 * kPi * t.hz * double(i) / rate + 0.4);
        for (uint32_t c = 0; c < channels; ++c) x[i * channels + c] = v;
    }
    return x;
}

query_params window(uint32_t rate, int64_t at, size_t n, double separation = 0.0, double floor = -80.0) {
    query_params p;
    // By default separation 0.0 selects the default separation and the floor is -80 dB.
    init_query_window(rate, at, n, separation, floor, &p);
    return p;
}

std::vector<spectral_peak> search(const std::vector<double> &x, uint32_t channels, uint32_t channel,
                                  const query_params &p, size_t top = 64, int64_t first_frame = 0) {
    // There is room for QUERY_MAX_PEAKS results. A negative return is recorded as a failure and
    // then treated as no peaks.
    std::vector<spectral_peak> out(QUERY_MAX_PEAKS);
    const int64_t n = find_spectral_peaks(x.data(), x.size() / channels, channels, channel, first_frame, p, top,
                                          out.data(), out.size());
    EXPECT_GE(n, 0);
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

TEST(QueryWindow, FieldsAndDefaultSeparation) {
    struct row { const char *name; uint32_t rate; int64_t at; size_t n; double sep; int64_t start; double want_sep; };
    // window_start is the query sample minus half the window, for example 10000 - 2048 = 7952 and
    // 5 - 512 = -507. The default separation is four bins, 4 * 48000 / 4096 = 46.875 Hz, and a
    // negative separation also selects it.
    const row rows[] = {
        {"default", 48000, 10000, 4096, 0.0, 7952, 4.0 * 48000 / 4096},
        {"negative selects default", 44100, 5, 1024, -5.0, -507, 4.0 * 44100 / 1024},
        {"given", 96000, 0, 32768, 12.5, -16384, 12.5},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const query_params p = window(r.rate, r.at, r.n, r.sep, -61.5);
        EXPECT_EQ(p.query_sample, r.at);
        EXPECT_EQ(p.window_start, r.start);
        EXPECT_EQ(p.window_samples, r.n);
        EXPECT_DOUBLE_EQ(p.window_duration_ms, double(r.n) * 1000.0 / r.rate);
        EXPECT_DOUBLE_EQ(p.resolution_hz, double(r.rate) / double(r.n));
        EXPECT_DOUBLE_EQ(p.min_separation_hz, r.want_sep);
        EXPECT_EQ(p.noise_floor_db, -61.5);
    }
}

TEST(PeakFinder, SinesReadTheirFrequencyAndLevel) {
    // On a bin centre, a quarter and nearly half a bin off, quiet and loud:
    // within 0.01 bin and 0.02 dB of the tone.
    struct row { const char *name; uint32_t rate; size_t n; double bin; double amplitude; };
    // Levels read as 20 * log10(amplitude), so a full-scale sine reads 0 dB and 0.001 reads -60
    // dB. Frequencies are checked in bins, to within 0.01 bin.
    const row rows[] = {
        {"bin centre", 48000, 4096, 100.0, 1.0},
        {"quarter bin", 48000, 4096, 100.25, 1.0},
        {"0.45 bin", 44100, 8192, 333.45, 0.5},
        {"0.55 bin", 96000, 1024, 10.55, 0.25},
        {"quiet, high", 48000, 32768, 15000.3, 0.001},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const double bin_hz = double(r.rate) / double(r.n);
        const std::vector<double> x = tones(3 * r.n, r.rate, {{r.bin * bin_hz, r.amplitude}});
        // The query at n + 123 starts the window at n / 2 + 123, so the whole window lies inside
        // the 3n frames and no zero padding takes part.
        const auto peaks = search(x, 1, 0, window(r.rate, int64_t(r.n + 123), r.n), 1);
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_NEAR(peaks[0].frequency_hz / bin_hz, r.bin, 0.01);
        EXPECT_NEAR(peaks[0].level_db, 20.0 * std::log10(r.amplitude), 0.02);
    }
}

TEST(PeakFinder, SilenceHasNoPeaks) {
    const std::vector<double> x(20000, 0.0);
    // Even with a floor that no level can fall below, silence yields no peaks.
    EXPECT_TRUE(search(x, 1, 0, window(48000, 10000, 4096, 0.0, -1e300)).empty());
}

TEST(PeakFinder, BinOneIsNotPlacedBetweenBins) {
    const size_t n = 1024;
    const double bin_hz = 48000.0 / n;
    // A tone at 1.2 bins makes bin 1 the local maximum, with DC in bin 0 beside it.
    const std::vector<double> x = tones(4 * n, 48000, {{1.2 * bin_hz, 0.5}});
    const query_params p = window(48000, 2048, n, 0.0, -300.0);
    std::vector<double> levels(n / 2);
    ASSERT_TRUE(hann_padded_spectrum(x.data(), x.size(), 1, 0, p.window_start, n, SPECTRUM_FLOOR_DB, levels.data(),
                                     nullptr));
    ASSERT_TRUE(levels[1] > levels[0] && levels[1] > levels[2]);
    const auto peaks = search(x, 1, 0, p, 1);
    ASSERT_EQ(peaks.size(), 1u);
    // The peak keeps bin 1's own frequency, 48000 / 1024 = 46.875 Hz, and the spectrum's exact
    // level, with nothing placed between bins.
    EXPECT_EQ(peaks[0].frequency_hz, bin_hz);
    EXPECT_EQ(peaks[0].level_db, levels[1]);
}

TEST(PeakFinder, GatesHoldAtTheirExactEdges) {
    const uint32_t rate = 48000;
    const size_t n = 4096;
    const double bin_hz = double(rate) / n;
    // The two tones are 3.8 bins apart with the first louder. A 1.0 Hz separation lets both
    // through, and their measured distance becomes the edge tested next.
    const std::vector<double> x = tones(3 * n, rate, {{200.3 * bin_hz, 0.5}, {204.1 * bin_hz, 0.25}});
    const auto both = search(x, 1, 0, window(rate, 5000, n, 1.0));
    ASSERT_EQ(both.size(), 2u);
    ASSERT_GT(both[0].level_db, both[1].level_db);
    const double distance = std::fabs(both[0].frequency_hz - both[1].frequency_hz);

    // Separation: a distance equal to it drops the weaker; a hair less keeps it.
    EXPECT_EQ(search(x, 1, 0, window(rate, 5000, n, distance)).size(), 1u);
    EXPECT_EQ(search(x, 1, 0, window(rate, 5000, n, std::nextafter(distance, 0.0))).size(), 2u);

    // Floor: a level equal to it stays; a floor a hair above drops it.
    const double weak = both[1].level_db;
    auto kept = search(x, 1, 0, window(rate, 5000, n, 1.0, weak));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].level_db, weak);
    EXPECT_EQ(search(x, 1, 0, window(rate, 5000, n, 1.0, std::nextafter(weak, 0.0))).size(), 1u);
}

TEST(PeakFinder, TopKeepsTheStrongestInDescendingOrder) {
    const uint32_t rate = 48000;
    const size_t n = 8192;
    std::vector<tone> parts;
    // 90 tones 250 Hz apart at seven repeating amplitudes give more peaks than the 64 kept, with
    // many equal levels.
    for (int k = 1; k <= 90; ++k) parts.push_back({k * 250.0 + 3.1, 0.002 * (1 + k % 7)});
    const std::vector<double> x = tones(2 * n, rate, parts);
    const query_params p = window(rate, int64_t(n), n, 0.0, -150.0);
    const auto one = search(x, 1, 0, p, 1);
    const auto many = search(x, 1, 0, p, 64);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(one[0].frequency_hz, many[0].frequency_hz);
    // The peaks must come in falling level, and every pair must be more than the default
    // separation apart, 4 * 48000 / 8192 = 23.4375 Hz.
    for (size_t i = 1; i < many.size(); ++i) {
        EXPECT_GE(many[i - 1].level_db, many[i].level_db) << i;
        for (size_t j = 0; j < i; ++j) {
            EXPECT_GT(std::fabs(many[i].frequency_hz - many[j].frequency_hz), p.min_separation_hz);
        }
    }
    // A capacity below top caps the answer.
    std::vector<spectral_peak> out(3);
    // With room for only 3 results, the count is 3 even though top asks for 64.
    EXPECT_EQ(find_spectral_peaks(x.data(), x.size(), 1, 0, 0, p, 64, out.data(), out.size()), 3);
}

TEST(PeakFinder, WindowPastTheFileEqualsExplicitZeros) {
    // A query at frame 0 and one at the last frame read silence beyond the
    // file: the same peaks, bit for bit, as a file with the zeros written out.
    const uint32_t rate = 48000;
    const size_t n = 2048;
    const std::vector<double> x = tones(5000, rate, {{1000.0, 0.5}, {7000.0, 0.1}}, 2);
    // n * 2 zero samples are n frames of two channels. Inserting x at sample n puts n / 2 zero
    // frames in front of it and n / 2 behind.
    std::vector<double> padded(n * 2, 0.0);  // n/2 zero frames of two channels, in front and behind
    padded.insert(padded.begin() + long(n), x.begin(), x.end());
    struct row { const char *name; int64_t at; };
    for (const row &r : {row{"first frame", 0}, row{"last frame", 4999}}) {
        SCOPED_TRACE(r.name);
        for (uint32_t c = 0; c < 2; ++c) {
            const auto edge = search(x, 2, c, window(rate, r.at, n));
            // Shifting the query by n / 2 frames in the padded file lines its window up with the
            // window in x, which reaches before frame 0 or past frame 4999.
            const auto zeros = search(padded, 2, c, window(rate, r.at + int64_t(n / 2), n));
            ASSERT_EQ(edge.size(), zeros.size());
            ASSERT_FALSE(edge.empty());
            for (size_t i = 0; i < edge.size(); ++i) {
                EXPECT_EQ(edge[i].frequency_hz, zeros[i].frequency_hz);
                EXPECT_EQ(edge[i].level_db, zeros[i].level_db);
            }
        }
    }
}

TEST(PeakFinder, PartOfTheFileGivesTheSameAnswer) {
    // The run decodes only the frames around the query; first_frame says
    // where they start.
    const uint32_t rate = 44100;
    const size_t n = 4096;
    const std::vector<double> x = tones(30000, rate, {{440.0, 0.3}, {3100.0, 0.2}, {9000.0, 0.05}}, 3);
    const query_params p = window(rate, 17000, n);
    // The part starts 100 frames before the window and runs 100 frames past it. Passing first as
    // first_frame maps the part's positions back to the file.
    const int64_t first = p.window_start - 100;
    const std::vector<double> part(x.begin() + first * 3, x.begin() + (first + int64_t(n) + 200) * 3);
    for (uint32_t c = 0; c < 3; ++c) {
        const auto whole = search(x, 3, c, p);
        const auto piece = search(part, 3, c, p, 64, first);
        ASSERT_EQ(whole.size(), piece.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(whole[i].frequency_hz, piece[i].frequency_hz);
            EXPECT_EQ(whole[i].level_db, piece[i].level_db);
        }
    }
}

TEST(PeakFinder, HugeSamplesGiveFiniteLevels) {
    // An amplitude of 1e300 would overflow if squared plainly. The finite result near 20 *
    // log10(1e300) = 6000 dB shows the levels are computed without that overflow.
    const std::vector<double> x = tones(8192, 48000, {{1000.0, 1e300}});
    const auto peaks = search(x, 1, 0, window(48000, 4096, 4096), 3);
    ASSERT_FALSE(peaks.empty());
    for (const spectral_peak &p : peaks) {
        EXPECT_TRUE(std::isfinite(p.level_db) && std::isfinite(p.frequency_hz));
    }
    EXPECT_NEAR(peaks[0].level_db, 6000.0, 0.02);
    EXPECT_NEAR(peaks[0].frequency_hz, 1000.0, 0.1);
}

TEST(PeakFinder, CompareByLevel) {
    struct row { double a, b; int want; };
    // A louder a gives -1, which orders peaks by falling level. Equal levels give 0 even though
    // the frequencies differ, so frequency breaks no ties.
    for (const row &r : {row{-3.0, -6.0, -1}, row{-6.0, -3.0, 1}, row{-3.0, -3.0, 0}}) {
        spectral_peak a, b;
        a.level_db = r.a;
        b.level_db = r.b;
        a.frequency_hz = 100.0;
        b.frequency_hz = 50.0;
        EXPECT_EQ(compare_peaks_by_level(a, b), r.want) << r.a << " " << r.b;
    }
}

}  // namespace
