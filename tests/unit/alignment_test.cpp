// Fine alignment: the windowed correlation search against a whole-file
// transform, and the channel decisions on generated audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fft.h"
#include "core/wav.h"
#include "engine/alignment.h"
#include "test_support.h"

namespace {

using channels_t = std::vector<std::vector<double>>;
using ts::delayed;
using ts::make_audio;
using ts::noise;
using ts::pink;

double mean_of(const std::vector<double> &v, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return to > from ? s / double(to - from) : 0.0;
}

// The search done the obvious way: one transform of the whole signals.
// centred: each signal's mean removed before the transform and each
// stretch's mean over the overlap before the correlation (Pearson), as the
// search does; otherwise the plain cosine of the raw signals.
void whole_transform_search(const std::vector<double> &a, const std::vector<double> &b, int64_t max_lag, bool flip,
                            int64_t *lag, double *corr, bool centred = true) {
    *lag = 0;
    *corr = 0.0;
    const int64_t na = int64_t(a.size()), nb = int64_t(b.size());
    if (na == 0 || nb == 0 || max_lag < 0) return;
    const uint64_t n = next_pow2(uint64_t(na + nb - 1));
    std::vector<double> x(2 * n, 0.0), y(2 * n, 0.0);
    const double ma = centred ? mean_of(a, 0, a.size()) : 0.0, mb = centred ? mean_of(b, 0, b.size()) : 0.0;
    for (int64_t i = 0; i < na; ++i) x[size_t(2 * i)] = a[size_t(i)] - ma;
    for (int64_t i = 0; i < nb; ++i) y[size_t(2 * i)] = b[size_t(i)] - mb;
    fft(x.data(), n, 0);
    fft(y.data(), n, 0);
    for (uint64_t k = 0; k < n; ++k) {
        const double ar = x[2 * k], ai = x[2 * k + 1], br = y[2 * k], bi = y[2 * k + 1];
        x[2 * k] = ar * br + ai * bi;
        x[2 * k + 1] = ai * br - ar * bi;
    }
    fft(x.data(), n, 1);
    const int64_t hi = std::min(nb - 1, max_lag), lo = -std::min(na - 1, max_lag);
    double best = 0.0;
    bool have = false;
    for (int64_t l = hi; l >= lo; --l) {
        const double r = x[2 * (l <= 0 ? uint64_t(-l) : n - uint64_t(l))];
        const double v = flip ? -r : r;
        if (!have || v > best) {
            best = v;
            *lag = l;
            have = true;
        }
    }
    const int64_t s0 = std::max<int64_t>(0, -*lag), s1 = std::min(na, nb - *lag);
    double oa = 0, ob = 0;
    if (centred && s1 > s0) {
        oa = mean_of(a, size_t(s0), size_t(s1));
        ob = mean_of(b, size_t(s0 + *lag), size_t(s1 + *lag));
    }
    double r = 0, ea = 0, eb = 0;
    for (int64_t i = s0; i < s1; ++i) {
        const double u = a[size_t(i)] - oa, v = b[size_t(i + *lag)] - ob;
        r += u * v;
        ea += u * u;
        eb += v * v;
    }
    *corr = std::sqrt(ea * eb) > 0 ? r / std::sqrt(ea * eb) : 0.0;
}

}  // namespace

TEST(XcorrBestLag, AgreesWithTheWholeTransformOnRandomSignals) {
    struct row {
        size_t a_len, b_len;
        int64_t max_lag;
    };
    // Lengths 1 and non-powers of two; windows narrower than, equal to and
    // wider than the signals; and a long signal with a narrow window, which
    // takes many blocks.
    const row rows[] = {{0, 7, 3},        {7, 0, 3},         {1, 1, 0},        {1, 1, 5},
                        {1, 7, 3},        {7, 1, 3},         {3, 5, 100},      {100, 37, 10},
                        {37, 100, 10},    {257, 255, 0},     {257, 255, 1},    {1000, 999, 300},
                        {999, 1000, 998}, {1500, 40, 2000},  {5000, 5003, 10}, {20000, 12345, 64},
                        {4096, 4096, 4095}};
    std::mt19937_64 rng(7);
    int case_no = 0;
    for (const row &r : rows)
        for (uint8_t flip : {uint8_t{0}, uint8_t{1}}) {
            ++case_no;
            const std::vector<double> a = noise(r.a_len, unsigned(rng()));
            // b shares a stretch of a at a random lag, plus its own noise.
            std::vector<double> b = noise(r.b_len, unsigned(rng()), 0.1);
            const long shift = long(rng() % (r.b_len + 1)) - long(r.a_len / 2);
            for (size_t i = 0; i < r.b_len; ++i) {
                const long j = long(i) - shift;
                if (j >= 0 && j < long(r.a_len)) b[i] += (flip ? -1 : 1) * a[size_t(j)];
            }
            int64_t want_lag, got_lag;
            double want_corr, got_corr;
            whole_transform_search(a, b, r.max_lag, flip, &want_lag, &want_corr);
            xcorr_best_lag(a.data(), a.size(), b.data(), b.size(), r.max_lag, flip, &got_lag, &got_corr);
            EXPECT_EQ(got_lag, want_lag) << "case " << case_no;
            EXPECT_NEAR(got_corr, want_corr, 1e-9) << "case " << case_no;
        }
}

TEST(XcorrBestLag, StridedReadsMatchCopies) {
    const std::vector<double> l = noise(3000, 1), r = noise(3000, 2);
    const std::vector<double> dl = delayed(l, 40), dr = delayed(r, -25);
    auto ref = make_audio({l, r}), dut = make_audio({dl, dr});
    for (uint32_t c = 0; c < 2; ++c) {
        int64_t lag1, lag2;
        double c1, c2;
        xcorr_best_lag_strided(ref->audio.samples + c, 2, 3000, dut->audio.samples + c, 2, 3000, 100, 0, &lag1, &c1);
        const std::vector<double> &x = c ? r : l, &y = c ? dr : dl;
        xcorr_best_lag(x.data(), x.size(), y.data(), y.size(), 100, 0, &lag2, &c2);
        EXPECT_EQ(lag1, c ? -25 : 40);
        EXPECT_EQ(lag1, lag2);
        EXPECT_EQ(c1, c2);
    }
}

// Blocks transformed side by side add up in block order, so any number of
// workers finds what one finds, bit for bit, also with nearly equal peaks one
// period apart and with a last group of fewer blocks than workers.
TEST(XcorrBestLag, WorkersChangeNothing) {
    const double pi = 3.14159265358979323846;
    std::vector<double> tone(40000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * pi * double(i) / 48.0);
    const std::vector<double> hiss = noise(40000, 5, 0.01), l = noise(40000, 3);
    std::vector<double> periodic(40000);
    for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = tone[i] + hiss[i];
    const struct {
        const char *name;
        std::vector<double> a, b;
        int64_t max_lag;
    } cases[] = {
        {"noise", l, delayed(l, 123), 300},
        {"periodic", tone, delayed(periodic, 17), 200},
        {"short", std::vector<double>(l.begin(), l.begin() + 900), delayed(l, -5), 450},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t lag1 = 0;
        double corr1 = 0.0;
        ASSERT_TRUE(xcorr_best_lag_strided(c.a.data(), 1, c.a.size(), c.b.data(), 1, c.b.size(), c.max_lag, 0, &lag1,
                                           &corr1, 1));
        for (unsigned workers : {2u, 3u, 8u}) {
            int64_t lag = 0;
            double corr = 0.0;
            ASSERT_TRUE(xcorr_best_lag_strided(c.a.data(), 1, c.a.size(), c.b.data(), 1, c.b.size(), c.max_lag, 0,
                                               &lag, &corr, workers));
            EXPECT_EQ(lag, lag1) << workers << " workers";
            EXPECT_EQ(corr, corr1) << workers << " workers";
        }
    }
}

TEST(XcorrBestLag, NoCandidateOrNoSignalGivesZero) {
    const std::vector<double> a = noise(50, 3), b = noise(60, 4);
    struct row {
        const char *name;
        uint64_t a_len, b_len;
        int64_t max_lag;
    };
    const row rows[] = {{"empty a", 0, 60, 10},
                        {"empty b", 50, 0, 10},
                        {"both empty", 0, 0, 10},
                        {"negative window", 50, 60, -1},
                        {"most negative window", 50, 60, INT64_MIN}};
    for (const row &r : rows) {
        int64_t lag = 99;
        double corr = 99;
        xcorr_best_lag(a.data(), r.a_len, b.data(), r.b_len, r.max_lag, 0, &lag, &corr);
        EXPECT_EQ(lag, 0) << r.name;
        EXPECT_EQ(corr, 0.0) << r.name;
    }
}

TEST(XcorrBestLag, EqualValuesGoToTheLargestLag) {
    // All zeros: every candidate is exactly 0, so the first, the largest lag
    // (min(b_len - 1, max_lag)), stays; the overlap has no energy.
    const std::vector<double> z(40, 0.0);
    int64_t lag;
    double corr;
    xcorr_best_lag(z.data(), 40, z.data(), 30, 10, 0, &lag, &corr);
    EXPECT_EQ(lag, 10);
    EXPECT_EQ(corr, 0.0);
    xcorr_best_lag(z.data(), 40, z.data(), 5, 10, 1, &lag, &corr);
    EXPECT_EQ(lag, 4);
    // One silent signal beside noise: still exact ties, as in the whole
    // transform, where the silent signal's spectrum is exactly zero.
    const std::vector<double> x = noise(3000, 5), zeros(2000, 0.0);
    for (bool silent_b : {true, false}) {
        const std::vector<double> &a = silent_b ? x : zeros, &b = silent_b ? zeros : x;
        int64_t want_lag;
        double want_corr;
        whole_transform_search(a, b, 700, false, &want_lag, &want_corr);
        xcorr_best_lag(a.data(), a.size(), b.data(), b.size(), 700, 0, &lag, &corr);
        EXPECT_EQ(want_lag, 700);
        EXPECT_EQ(lag, want_lag);
        EXPECT_EQ(corr, 0.0);
    }
}

TEST(ExtractChannel, CopiesOneChannelInFrameOrder) {
    auto a = make_audio({{1, 2, 3}, {-1, -2, -3}});
    double *c1 = extract_channel(&a->audio, 1);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1[0], -1);
    EXPECT_EQ(c1[1], -2);
    EXPECT_EQ(c1[2], -3);
    std::free(c1);
    EXPECT_EQ(extract_channel(&a->audio, 2), nullptr);
    auto empty = make_audio({{}, {}});
    double *e = extract_channel(&empty->audio, 0);
    EXPECT_NE(e, nullptr);  // an empty channel is an array, not a failure
    std::free(e);
}

TEST(AlignmentStateName, Names) {
    EXPECT_STREQ(alignment_state_name(ALIGN_MEASURED), "measured");
    EXPECT_STREQ(alignment_state_name(ALIGN_SILENT_BORROWED), "silent_borrowed");
    EXPECT_STREQ(alignment_state_name(ALIGN_SILENT_ZERO), "silent_zero");
    EXPECT_STREQ(alignment_state_name(alignment_state(7)), "measured");
    EXPECT_STREQ(alignment_state_name(alignment_state(-1)), "measured");
}

namespace {

struct expect_channel {
    uint8_t ok;
    int64_t offset;
    double confidence;  // HIGH: above 0.95, LOW: below 0.5, else within 1e-12
    uint8_t ref_silent, dut_silent;
    alignment_state state;
};

struct align_case {
    std::string name;
    channels_t ref, dut;
    int64_t max_lag;
    int64_t tolerance;
    double silence_db;
    uint64_t considered;
    int64_t file_offset, disagreement;
    uint8_t ok;
    std::vector<expect_channel> channels;
};

constexpr double HIGH = 10.0, LOW = -10.0;

}  // namespace

TEST(FineAlign, Decisions) {
    const size_t n = 4800;
    const std::vector<double> l = noise(n, 11), r = noise(n, 12), zero(n, 0.0);
    std::vector<double> neg(l);
    for (double &x : neg) x = -x;
    std::vector<double> full(n);  // RMS exactly 1.0
    for (size_t i = 0; i < n; ++i) full[i] = i % 2 ? 1.0 : -1.0;
    const double thr = 0.9;
    const std::vector<align_case> cases = {
        {"identical", {l, r}, {l, r}, 200, 2, -70, 2, 0, 0, 1,
         {{1, 0, 1.0, 0, 0, ALIGN_MEASURED}, {1, 0, 1.0, 0, 0, ALIGN_MEASURED}}},
        {"DUT 100 frames late", {l, r}, {delayed(l, 100), delayed(r, 100)}, 200, 2, -70, 2, 100, 0, 1,
         {{1, 100, HIGH, 0, 0, ALIGN_MEASURED}, {1, 100, HIGH, 0, 0, ALIGN_MEASURED}}},
        {"DUT 100 frames early", {l}, {delayed(l, -100)}, 200, 2, -70, 1, -100, 0, 1,
         {{1, -100, HIGH, 0, 0, ALIGN_MEASURED}}},
        {"inverted, window 0", {l}, {neg}, 0, 2, -70, 1, 0, 0, 0, {{0, 0, -1.0, 0, 0, ALIGN_MEASURED}}},
        {"right channel silent in the DUT", {l, r}, {delayed(l, 30), zero}, 200, 2, -70, 2, 30, 0, 1,
         {{1, 30, HIGH, 0, 0, ALIGN_MEASURED}, {1, 30, HIGH, 0, 1, ALIGN_SILENT_BORROWED}}},
        {"silent channel beside a failed one", {l, r}, {noise(n, 13), zero}, 0, 2, -70, 2, 0, 0, 0,
         {{0, 0, LOW, 0, 0, ALIGN_MEASURED}, {1, 0, 0.0, 0, 1, ALIGN_SILENT_ZERO}}},
        {"everything silent", {zero, zero}, {zero, zero}, 200, 2, -70, 2, 0, 0, 1,
         {{1, 0, 0.0, 1, 1, ALIGN_SILENT_ZERO}, {1, 0, 0.0, 1, 1, ALIGN_SILENT_ZERO}}},
        {"mono silent", {zero}, {zero}, 200, 2, -70, 1, 0, 0, 1, {{1, 0, 0.0, 1, 1, ALIGN_SILENT_ZERO}}},
        {"lags 100 and 103, tolerance 2", {l, r}, {delayed(l, 100), delayed(r, 103)}, 200, 2, -70, 2, 100, 3, 0,
         {{1, 100, HIGH, 0, 0, ALIGN_MEASURED}, {1, 103, HIGH, 0, 0, ALIGN_MEASURED}}},
        {"lags 100 and 103, tolerance 3", {l, r}, {delayed(l, 100), delayed(r, 103)}, 200, 3, -70, 2, 100, 3, 1,
         {{1, 100, HIGH, 0, 0, ALIGN_MEASURED}, {1, 103, HIGH, 0, 0, ALIGN_MEASURED}}},
        // 0 dB is an amplitude of exactly 1.0, which the +-1 signal's RMS
        // meets exactly: silent; a hair lower and it is not.
        {"RMS at the threshold", {full}, {full}, 10, 2, 0.0, 1, 0, 0, 1, {{1, 0, 0.0, 1, 1, ALIGN_SILENT_ZERO}}},
        {"RMS above the threshold", {full}, {full}, 0, 2, -1e-9, 1, 0, 0, 1, {{1, 0, 1.0, 0, 0, ALIGN_MEASURED}}},
        {"empty reference", {{}, {}}, {l, r}, 200, 2, -70, 2, 0, 0, 1,
         {{1, 0, 0.0, 1, 0, ALIGN_SILENT_ZERO}, {1, 0, 0.0, 1, 0, ALIGN_SILENT_ZERO}}},
        // A DUT without the channel is measured at lag 0, correlation 0.
        {"DUT lacks the right channel", {l, r}, {l}, 200, 2, -70, 2, 0, 0, 0,
         {{1, 0, 1.0, 0, 0, ALIGN_MEASURED}, {0, 0, 0.0, 0, 0, ALIGN_MEASURED}}},
        {"negative window", {l}, {l}, -5, 2, -70, 1, 0, 0, 0, {{0, 0, 0.0, 0, 0, ALIGN_MEASURED}}},
        {"no channels", {}, {}, 200, 2, -70, 0, 0, 0, 0, {}},
    };
    for (const align_case &c : cases) {
        auto ref = make_audio(c.ref), dut = make_audio(c.dut);
        alignment_result res;
        res.ok = 77;  // must be overwritten
        fine_align(&res, &ref->audio, &dut->audio, c.max_lag, thr, c.tolerance, c.silence_db);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(res.channels_considered, c.considered);
        EXPECT_EQ(res.file_offset, c.file_offset);
        EXPECT_EQ(res.disagreement_samples, c.disagreement);
        EXPECT_EQ(res.ok, c.ok);
        for (size_t k = 0; k < c.channels.size(); ++k) {
            const channel_alignment &got = res.channels[k];
            const expect_channel &want = c.channels[k];
            SCOPED_TRACE("channel " + std::to_string(k));
            EXPECT_EQ(got.ok, want.ok);
            EXPECT_EQ(got.offset, want.offset);
            if (want.confidence == HIGH)
                EXPECT_GT(got.confidence, 0.95);
            else if (want.confidence == LOW)
                EXPECT_LT(got.confidence, 0.5);
            else
                EXPECT_NEAR(got.confidence, want.confidence, 1e-12);
            if (got.state == ALIGN_SILENT_BORROWED) {
                EXPECT_EQ(got.offset, res.channels[1 - k].offset);
                EXPECT_EQ(got.confidence, res.channels[1 - k].confidence);
            }
            EXPECT_EQ(got.ref_silent, want.ref_silent);
            EXPECT_EQ(got.dut_silent, want.dut_silent);
            EXPECT_EQ(got.state, want.state);
        }
        for (size_t k = c.channels.size(); k < 2; ++k) {
            EXPECT_EQ(res.channels[k].ok, 0);
            EXPECT_EQ(res.channels[k].offset, 0);
            EXPECT_EQ(res.channels[k].confidence, 0.0);
        }
    }
}

TEST(FineAlign, DelayBeyondTheWindowFails) {
    const std::vector<double> l = noise(4800, 21);
    auto ref = make_audio({l}), dut = make_audio({delayed(l, 100)});
    alignment_result res;
    fine_align(&res, &ref->audio, &dut->audio, 50, 0.9, 2, -70);
    EXPECT_EQ(res.ok, 0);
    EXPECT_EQ(res.channels[0].ok, 0);
    EXPECT_LE(std::llabs(res.channels[0].offset), 50);
    EXPECT_LT(res.channels[0].confidence, 0.2);
}

TEST(FineAlign, PairPaddedBySox) {
    CORVANE_NEED_PROGRAM("sox");
    ts::temp_dir dir;
    const std::vector<double> l = noise(96000, 31, 0.2), r = noise(96000, 32, 0.2);
    std::vector<double> inter;
    for (size_t i = 0; i < l.size(); ++i) {
        inter.push_back(l[i]);
        inter.push_back(r[i]);
    }
    ts::write_file(dir.file("ref.wav"), ts::make_wav(inter, 2, 48000, 24));
    ASSERT_EQ(ts::shell("sox '" + dir.file("ref.wav") + "' '" + dir.file("dut.wav") + "' pad 480s"), 0);
    wav_audio ref, dut;
    ASSERT_TRUE(wav_read(dir.file("ref.wav").c_str(), &ref));
    ASSERT_TRUE(wav_read(dir.file("dut.wav").c_str(), &dut));
    EXPECT_EQ(dut.frames, ref.frames + 480);
    alignment_result res;
    fine_align(&res, &ref, &dut, 4800, 0.9, 2, -70);
    EXPECT_EQ(res.ok, 1);
    EXPECT_EQ(res.file_offset, 480);
    EXPECT_EQ(res.channels[1].offset, 480);
    EXPECT_GT(res.channels[0].confidence, 0.999999);
    wav_free(&ref);
    wav_free(&dut);
}

// A search that cannot get its working memory says so, and so does the
// alignment built on it: never a correlation of 0 that reads as a failed
// alignment (and a splice or drift diagnosis).
TEST(FineAlign, RefusedMemoryIsNotAFailedAlignment) {
    const std::vector<double> a = noise(4000, 3);
    std::vector<double> b(4000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = i >= 25 ? a[i - 25] : 0.0;
    int64_t lag = 7;
    double corr = 0.5;
    alloc_refuse_nth(1);
    EXPECT_FALSE(xcorr_best_lag(a.data(), a.size(), b.data(), b.size(), 100, 0, &lag, &corr));
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(corr, 0.0);
    ASSERT_TRUE(xcorr_best_lag(a.data(), a.size(), b.data(), b.size(), 100, 0, &lag, &corr));
    EXPECT_EQ(lag, 25);

    auto ref = make_audio({a, a}), dut = make_audio({b, b});
    alignment_result r;
    const uint64_t before = alloc_requests();
    ASSERT_TRUE(fine_align(&r, &ref->audio, &dut->audio, 100, 0.9, 2, -70.0));
    ASSERT_EQ(r.ok, 1);
    const uint64_t requests = alloc_requests() - before;
    EXPECT_EQ(requests, 4u);  // two arrays per channel
    for (uint64_t k = 1; k <= requests; ++k) {
        alloc_refuse_nth(k);
        EXPECT_FALSE(fine_align(&r, &ref->audio, &dut->audio, 100, 0.9, 2, -70.0)) << k;
        EXPECT_EQ(r.ok, 0) << k;
        EXPECT_EQ(r.channels[0].confidence, 0.0) << k;
    }
    alloc_refuse_nth(0);
}

namespace {

// Quiet speech-like bursts: noise in syllables of 120 to 300 ms with gaps
// of 60 to 250 ms between them, about -34 dBFS RMS within a syllable.
std::vector<double> speech(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 0.02);
    std::vector<double> v(n, 0.0);
    size_t i = 0;
    while (i < n) {
        const size_t len = 5760 + rng() % 8640, gap = 2880 + rng() % 9120;
        for (size_t k = 0; k < len && i + k < n; ++k) v[i + k] = g(rng) * std::sin(M_PI * double(k) / double(len));
        i += len + gap;
    }
    return v;
}

// Three tones at frequencies with no common period within the window.
std::vector<double> multitone(size_t n) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000.0;
        v[i] = 0.1 * std::sin(2 * M_PI * 441.3 * t) + 0.08 * std::sin(2 * M_PI * 1013.7 * t + 0.3) +
               0.05 * std::sin(2 * M_PI * 3119.1 * t + 1.1);
    }
    return v;
}

std::vector<double> plus(std::vector<double> x, double dc) {
    for (double &v : x) v += dc;
    return x;
}

}  // namespace

// A DUT carrying a DC offset (a converter fault) lines up at its true lag
// with full confidence: each stretch's mean goes before correlating.
TEST(FineAlign, DcOffsetInTheDut) {
    const size_t n = 5 * 48000;
    struct row {
        const char *name;
        std::vector<double> x;
    };
    const std::vector<row> rows = {{"pink noise", pink(n, 51)}, {"speech-like bursts", speech(n, 52)},
                                   {"multitone", multitone(n)}};
    for (const row &r : rows)
        for (double dc : {0.01, 0.05, -0.05}) {
            SCOPED_TRACE(std::string(r.name) + ", DC " + std::to_string(dc));
            auto ref = make_audio({r.x}), dut = make_audio({plus(delayed(r.x, 123), dc)});
            alignment_result res;
            fine_align(&res, &ref->audio, &dut->audio, 4800, 0.9, 2, -70);
            EXPECT_EQ(res.ok, 1);
            EXPECT_EQ(res.file_offset, 123);
            EXPECT_GT(res.channels[0].confidence, 0.999);
            // The DC on the reference side instead, and on both.
            auto ref_dc = make_audio({plus(r.x, dc)});
            fine_align(&res, &ref_dc->audio, &dut->audio, 4800, 0.9, 2, -70);
            EXPECT_EQ(res.file_offset, 123);
            EXPECT_GT(res.channels[0].confidence, 0.999);
        }
}

// Without DC the search finds the lag the plain cosine search finds, and the
// confidence moves by less than 1e-6.
TEST(XcorrBestLag, WithoutDcNothingMoves) {
    const size_t n = 40000;
    std::vector<double> white = noise(n, 61), tones = multitone(n), bursts = speech(n, 62);
    // Exactly zero mean, as a signal without DC has.
    for (std::vector<double> *v : {&white, &tones, &bursts}) {
        const double m = mean_of(*v, 0, v->size());
        for (double &x : *v) x -= m;
    }
    const std::vector<double> hiss = noise(n, 63, 0.003);
    for (const std::vector<double> *x : {&white, &tones, &bursts})
        for (long d : {0L, 37L, -250L}) {
            std::vector<double> y = delayed(*x, d);
            for (size_t i = 0; i < n; ++i) y[i] += hiss[i];
            int64_t want_lag, got_lag;
            double want_corr, got_corr;
            whole_transform_search(*x, y, 300, false, &want_lag, &want_corr, false);
            xcorr_best_lag(x->data(), n, y.data(), n, 300, 0, &got_lag, &got_corr);
            EXPECT_EQ(got_lag, d);
            EXPECT_EQ(got_lag, want_lag);
            EXPECT_NEAR(got_corr, want_corr, 1e-6);
        }
}

// Float files far outside [-1, 1] align with themselves: the samples are
// scaled by a power of two before the products, which neither overflow
// nor underflow, and no correlation is ever non-finite.
TEST(FineAlign, HugeAndTinyFloatSamples) {
    const std::vector<double> l = noise(20000, 71), r = noise(20000, 72);
    for (double scale : {1e80, 1e155, 1e200, 1e300, 1e-200, 1e-300}) {
        SCOPED_TRACE(scale);
        std::vector<double> ls = l, rs = r;
        for (double &v : ls) v *= scale;
        for (double &v : rs) v *= scale;
        auto ref = make_audio({ls, rs}), same = make_audio({ls, rs});
        auto late = make_audio({delayed(ls, 40), delayed(rs, 40)});
        alignment_result res;
        // A silence threshold far below the tiny samples, so they are measured.
        fine_align(&res, &ref->audio, &same->audio, 100, 0.9, 2, -7000);
        EXPECT_EQ(res.ok, 1);
        EXPECT_EQ(res.file_offset, 0);
        EXPECT_NEAR(res.channels[0].confidence, 1.0, 1e-12);
        EXPECT_NEAR(res.channels[1].confidence, 1.0, 1e-12);
        EXPECT_EQ(res.channels[0].state, ALIGN_MEASURED);
        fine_align(&res, &ref->audio, &late->audio, 100, 0.9, 2, -7000);
        EXPECT_EQ(res.ok, 1);
        EXPECT_EQ(res.file_offset, 40);
        // Sign flipped: finite and -1.
        std::vector<double> neg = ls;
        for (double &v : neg) v = -v;
        int64_t lag;
        double corr;
        xcorr_best_lag(ls.data(), ls.size(), neg.data(), neg.size(), 10, 1, &lag, &corr);
        EXPECT_EQ(lag, 0);
        EXPECT_NEAR(corr, -1.0, 1e-12);
    }
    // The largest doubles there are, with a DC offset on top.
    std::vector<double> big = l;
    for (double &v : big) v = v * 1e307 + 1e307;
    int64_t lag;
    double corr;
    xcorr_best_lag(big.data(), big.size(), big.data(), big.size(), 10, 0, &lag, &corr);
    EXPECT_EQ(lag, 0);
    EXPECT_NEAR(corr, 1.0, 1e-12);
}

// The wide search takes probes when its window is too wide for one
// bounded transform; where a lag lines the signals up it agrees with the
// exact search: the same lag and, computed the same way, the same
// correlation.
TEST(XcorrWideLag, ProbesAgreeWithTheExactSearch) {
    const size_t n = 300000;
    const std::vector<double> x = noise(n, 81), xp = pink(n, 82);
    struct row {
        const char *name;
        const std::vector<double> *x;
        long delay;
        double dc;
        int64_t window;
    };
    const row rows[] = {
        {"noise late", &x, 70000, 0.0, 150000},        {"noise early", &x, -90000, 0.0, 150000},
        {"noise, small lag", &x, 5, 0.0, 150000},      {"pink with DC, late", &xp, 12345, 0.05, 150000},
        {"narrow window: exact path", &x, 300, 0.0, 1000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<double> y = plus(delayed(*r.x, r.delay), r.dc);
        int64_t want_lag, got_lag;
        double want_corr, got_corr;
        xcorr_best_lag(r.x->data(), n, y.data(), n, r.window, 0, &want_lag, &want_corr);
        xcorr_wide_lag_strided(r.x->data(), 1, n, y.data(), 1, n, r.window, &got_lag, &got_corr);
        EXPECT_EQ(want_lag, r.delay);
        EXPECT_EQ(got_lag, want_lag);
        EXPECT_EQ(got_corr, want_corr);
        EXPECT_GT(got_corr, 0.99);
    }
    // Unrelated signals: some lag, a low correlation, nothing non-finite;
    // empty or negative inputs report 0 and 0.
    const std::vector<double> other = noise(n, 83);
    int64_t lag = 1;
    double corr = 1.0;
    xcorr_wide_lag_strided(x.data(), 1, n, other.data(), 1, n, 150000, &lag, &corr);
    EXPECT_LT(std::fabs(corr), 0.05);
    EXPECT_LE(std::llabs(lag), 150000);
    xcorr_wide_lag_strided(x.data(), 1, 0, other.data(), 1, n, 150000, &lag, &corr);
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(corr, 0.0);
    xcorr_wide_lag_strided(x.data(), 1, n, other.data(), 1, n, -1, &lag, &corr);
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(corr, 0.0);
}

// Samples held at a file's own precision align exactly as their doubles do:
// the same offsets, confidences and silence tests, bit for bit, with the
// most negative code of each integer kind among them.
TEST(FineAlign, PackedSamplesAlignAsTheirDoubles) {
    const size_t frames = 150000;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> ref(2 * frames), dut(2 * frames, 0.0);
    for (double &v : ref) v = noise(rng);
    ref[1000] = -1.5;  // clipped to the most negative code
    ref[2001] = 1.5;
    for (size_t i = 0; i + 123 < frames; ++i)
        for (size_t c = 0; c < 2; ++c) dut[2 * (i + 123) + c] = 0.9 * ref[2 * i + c];
    for (sample_kind kind : {sample_kind::i16, sample_kind::i24, sample_kind::i32, sample_kind::f32}) {
        SCOPED_TRACE(int(kind));
        const ts::packed_samples r = ts::pack(kind, ref), d = ts::pack(kind, dut);
        wav_audio packed[2], plain[2];
        for (int f = 0; f < 2; ++f) {
            const ts::packed_samples &p = f == 0 ? r : d;
            plain[f] = ts::audio_view(48000, 2, p.doubles, ts::format_of_kind(kind));
            packed[f] = plain[f];
            packed[f].samples = p.ptr();
        }
        alignment_result a, b;
        ASSERT_TRUE(fine_align(&a, &packed[0], &packed[1], 4800, 0.5, 2, -60.0, 4));
        ASSERT_TRUE(fine_align(&b, &plain[0], &plain[1], 4800, 0.5, 2, -60.0, 4));
        EXPECT_EQ(a.ok, 1);
        EXPECT_EQ(a.file_offset, 123);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(a.channels[c].offset, b.channels[c].offset);
            EXPECT_EQ(std::memcmp(&a.channels[c].confidence, &b.channels[c].confidence, 8), 0);
            EXPECT_EQ(a.channels[c].ref_silent, b.channels[c].ref_silent);
            EXPECT_EQ(a.channels[c].dut_silent, b.channels[c].dut_silent);
        }
    }
}
