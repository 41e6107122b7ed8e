// Loudness: published K-weighting coefficients, EBU Tech 3341/3342 and
// true-peak cases on files written by sox, the streamed measurement against
// the array form bit for bit, the verdict's edge cases, and measurements that
// cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/wav.h"
#include "engine/loudness.h"
#include "test_support.h"

namespace {

// The check's settings: the two tolerances and the optional ceiling.
loudness_params lparams(double integrated_lu, double true_peak_db, uint8_t ceiling_on, double ceiling_dbtp) {
    // Packs the two tolerances and the ceiling switch and level into one settings value, so each
    // test row can state its verdict settings inline as arguments to loudness_analyze.
    loudness_params p;
    p.integrated_tolerance_lu = integrated_lu;
    p.true_peak_tolerance_db = true_peak_db;
    p.true_peak_ceiling_enabled = ceiling_on;
    p.true_peak_ceiling_dbtp = ceiling_dbtp;
    return p;
}

const double kPi = 3.14159265358979323846;

using ts::idx;
using ts::mem_audio;

// amplitude * sin(2 pi f t + phase) on every channel.
std::vector<double> sine(double seconds, uint32_t rate, uint32_t channels, double freq, double amplitude,
                         double phase = 0.0) {
    // The frame count is the rounded product of seconds and rate, e.g. 0.4 s at 48000 gives 19200
    // frames and 0.3 s gives 14400; every channel gets the same value, so a stereo result is two
    // identical channels.
    size_t n = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<double> x(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            x[i * channels + c] = amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(i) / rate + phase);
    return x;
}

// Takes the vector by value and scales the copy, so the caller's tone stays unchanged for the
// reference side of a pair.
std::vector<double> scaled(std::vector<double> x, double gain) {
    for (double &v : x) v *= gain;
    return x;
}

// ---- The array form, straight from the method's description ----

loudness_measurement array_measure(const std::vector<double> &interleaved, uint32_t stride, uint32_t channels,
                                   int64_t start, int64_t frames, double fs) {
    // The reference the streamed loudness_measure is held to: each channel is copied out whole,
    // K-weighted in one call and measured from complete arrays, so no step boundary can affect
    // these figures.
    loudness_measurement m;
    loudness_k_filter f;
    loudness_k_design(fs, &f);
    double taps[48];
    // The 48 taps are read as 12 taps for each of 4 phases, interleaved by phase (taps[4 * k +
    // p]), giving four interpolated points per input sample.
    loudness_true_peak_taps(taps);
    // 1.5 s of silence in frames, 72000 at 48 kHz, appended only for the loudness range blocks.
    int64_t silence = std::llround(1.5 * fs);
    std::vector<std::vector<double>> x(channels), y(channels), ytail(channels);
    double tp = -1.0, sp = -1.0;
    for (uint32_t c = 0; c < channels; ++c) {
        x[c].resize(idx(frames));
        for (int64_t i = 0; i < frames; ++i) x[c][idx(i)] = interleaved[idx(start + i) * stride + c];
        y[c].resize(idx(frames));
        loudness_k_state st;
        // A fresh filter state for each channel, so every channel starts filtering from rest and
        // no channel's history carries into the next.
        loudness_k_weight(&f, &st, x[c].data(), y[c].data(), frames);
        ytail[c] = y[c];
        // The K-weighted channel padded with zeros at its end; only the range measurement reads
        // this copy, while the short-term maximum reads the unpadded one.
        ytail[c].resize(idx(frames + silence), 0.0);
        double ctp = 0.0, csp = 0.0;
        for (int64_t n = 0; n < frames; ++n) {
            csp = std::max(csp, std::fabs(x[c][idx(n)]));
            for (int p = 0; p < 4; ++p) {
                double s = 0.0;
                // The k loop stops at the start of the overlap, so samples before frame 0 count as
                // zero, which the streamed form must reproduce at its first step.
                for (int k = 0; k < 12 && n - k >= 0; ++k) s += taps[4 * k + p] * x[c][idx(n - k)];
                ctp = std::max(ctp, std::fabs(s));
            }
        }
        ctp = std::max(ctp, csp);  // a true peak is never below a sample
        // A peak of exactly 0 reads -200 dB instead of minus infinity, the same figure
        // expect_silence looks for.
        double tdb = ctp > 0 ? 20 * std::log10(ctp) : -200, sdb = csp > 0 ? 20 * std::log10(csp) : -200;
        // The first channel seeds both running maxima and later channels can only raise them, so
        // the figures are those of the loudest channel.
        tp = c == 0 ? tdb : std::max(tp, tdb);
        sp = c == 0 ? sdb : std::max(sp, sdb);
    }
    m.true_peak_dbtp = tp;
    m.sample_peak_dbfs = sp;
    std::vector<const double *> ys, yts;
    for (uint32_t c = 0; c < channels; ++c) {
        ys.push_back(y[c].data());
        yts.push_back(ytail[c].data());
    }
    double *levels = nullptr, *powers = nullptr;
    int64_t count = 0;
    // Momentary blocks: 0.4 s with overlap 0.75, a hop of 0.1 s; the per-channel powers are kept
    // because the integrated gating needs them.
    EXPECT_TRUE(loudness_blocks(ys.data(), channels, frames, fs, 0.4, 0.75, &levels, &powers, &count));
    m.integrated_lufs = -200;
    m.max_momentary_lufs = -200;
    // With no momentary block, i.e. under 0.4 s of audio, integrated and maximum momentary
    // loudness stay at -200.
    if (count > 0) {
        EXPECT_TRUE(loudness_gate_integrated(levels, powers, count, channels, &m.integrated_lufs));
        m.max_momentary_lufs = *std::max_element(levels, levels + count);
    }
    free(levels);
    free(powers);
    // Short-term blocks: 3 s with overlap 0.97, a hop of 0.09 s; only levels are wanted, so the
    // powers pointer is null.
    EXPECT_TRUE(loudness_blocks(ys.data(), channels, frames, fs, 3.0, 0.97, &levels, nullptr, &count));
    m.max_short_term_lufs = count > 0 ? *std::max_element(levels, levels + count) : -200;
    free(levels);
    // The range reads short-term blocks of the zero-padded signal, frames + silence long, so
    // blocks ending in the appended silence are part of its input.
    EXPECT_TRUE(loudness_blocks(yts.data(), channels, frames + silence, fs, 3.0, 0.97, &levels, nullptr, &count));
    // Even with no short-term block at all the range call must report LOUDNESS_MEASURED.
    EXPECT_EQ(loudness_gate_range(levels, count, &m.lra_lu), LOUDNESS_MEASURED);
    free(levels);
    return m;
}

void expect_identical(const loudness_measurement &a, const loudness_measurement &b) {
    // Exact equality on every figure: the streamed form must follow the same order of
    // floating-point operations, not merely come close.
    EXPECT_EQ(a.integrated_lufs, b.integrated_lufs);
    EXPECT_EQ(a.lra_lu, b.lra_lu);
    EXPECT_EQ(a.true_peak_dbtp, b.true_peak_dbtp);
    EXPECT_EQ(a.sample_peak_dbfs, b.sample_peak_dbfs);
    EXPECT_EQ(a.max_momentary_lufs, b.max_momentary_lufs);
    EXPECT_EQ(a.max_short_term_lufs, b.max_short_term_lufs);
}

void expect_silence(const loudness_measurement &m) {
    // The figures of a measurement with nothing to measure: -200 for every level and peak and 0 LU
    // of range.
    EXPECT_EQ(m.integrated_lufs, -200.0);
    EXPECT_EQ(m.lra_lu, 0.0);
    EXPECT_EQ(m.true_peak_dbtp, -200.0);
    EXPECT_EQ(m.sample_peak_dbfs, -200.0);
    EXPECT_EQ(m.max_momentary_lufs, -200.0);
    EXPECT_EQ(m.max_short_term_lufs, -200.0);
}

// ---- Files written by sox ----

struct segment {
    double seconds;
    double dbfs;  // peak level of the sine
};

// A stereo 48 kHz 24-bit file of 1 kHz sine segments, read back. sox plays
// effect chains separated by ":" one after the other.
bool sox_tone_file(const ts::temp_dir &dir, const std::vector<segment> &segments, wav_audio *audio) {
    std::string path = dir.file("tone.wav");
    // The path is wrapped in single quotes for the shell; with -n sox reads no input and writes 48
    // kHz stereo 24-bit output.
    std::string cmd = "sox -n -r 48000 -c 2 -b 24 '" + path + "'";
    for (size_t i = 0; i < segments.size(); ++i) {
        char part[128];
        // sox's sine has peak amplitude 1, so the gain in dB is the peak level.
        snprintf(part, sizeof part, "%s synth %.3f sine 1000 vol %.3fdB", i ? " :" : "", segments[i].seconds,
                 segments[i].dbfs);
        // Each segment adds one synth chain, later ones prefixed with " :", so {{10, -36}, {60,
        // -23}} ends the command with "synth 10.000 sine 1000 vol -36.000dB : synth 60.000 sine
        // 1000 vol -23.000dB".
        cmd += part;
    }
    // False if sox exits nonzero or the file cannot be read; on success the caller owns the
    // decoded audio and must pass it to wav_free.
    return ts::shell(cmd) == 0 && wav_read(path.c_str(), audio);
}

loudness_measurement measure_file(const wav_audio &a) {
    loudness_measurement m;
    // Measures every channel of the whole file from frame 0 at the file's own rate, and records a
    // test failure if no measurement is made.
    EXPECT_EQ(loudness_measure(&m, &a, a.channels, 0, static_cast<int64_t>(a.frames), a.sample_rate),
              LOUDNESS_MEASURED);
    return m;
}

}  // namespace

TEST(LoudnessKWeighting, CoefficientsAt48kHzMatchThePublishedTable) {
    loudness_k_filter f;
    loudness_k_design(48000.0, &f);
    // The shelf stage (b0 to a2) and the high-pass stage (hp_a1, hp_a2) designed for 48 kHz are
    // each checked to 1e-11.
    EXPECT_NEAR(f.b0, 1.53512485958697, 1e-11);
    EXPECT_NEAR(f.b1, -2.69169618940638, 1e-11);
    EXPECT_NEAR(f.b2, 1.19839281085285, 1e-11);
    EXPECT_NEAR(f.a1, -1.69065929318241, 1e-11);
    EXPECT_NEAR(f.a2, 0.73248077421585, 1e-11);
    EXPECT_NEAR(f.hp_a1, -1.99004745483398, 1e-11);
    EXPECT_NEAR(f.hp_a2, 0.99007225036621, 1e-11);
}

TEST(LoudnessPercentile, InterpolatesBetweenNeighbours) {
    // Linear interpolation at rank p / 100 * (n - 1): 95 of five values is rank 3.8, so 8 + 0.8 *
    // (16 - 8) = 14.4; 10 is rank 0.4, giving 1.4; with two values 10 is rank 0.1, giving 1.1.
    const double v[] = {1.0, 2.0, 4.0, 8.0, 16.0};
    struct {
        const char *name;
        int64_t n;
        double p, want;
    } cases[] = {
        {"one value", 1, 95.0, 1.0},     {"lowest", 5, 0.0, 1.0},       {"highest", 5, 100.0, 16.0},
        {"on an element", 5, 50.0, 4.0}, {"between two", 5, 95.0, 14.4}, {"tenth", 5, 10.0, 1.4},
        {"two values", 2, 10.0, 1.1},
    };
    for (const auto &c : cases) EXPECT_NEAR(percentile(v, c.n, c.p), c.want, 1e-12) << c.name;
}

TEST(LoudnessBlocks, CountsAndLevelsOfAConstantSignal) {
    // A constant 0.1 on both channels: mean square 0.01 each, level 10 log10(0.02) - 0.691.
    const double fs = 48000.0;
    std::vector<double> x(static_cast<size_t>(fs), 0.1);  // 1 s
    const double *sig[2] = {x.data(), x.data()};
    // Each channel's mean square is 0.01, summed with weight one to 0.02 over the two channels,
    // then offset by 0.691.
    const double want = 10.0 * std::log10(0.02) - 0.691;
    struct {
        const char *name;
        int64_t frames;
        double block, overlap;
        int64_t count;
    } cases[] = {
        {"1 s of 400 ms blocks, hop 100 ms", 48000, 0.4, 0.75, 7},
        {"exactly one 400 ms block", 19200, 0.4, 0.75, 1},
        {"shorter than a block", 19199, 0.4, 0.75, 0},
        {"overlap of 1 gives no block", 48000, 0.4, 1.0, 0},
    };
    // Counts follow from frames, block length and hop: 48000 frames with 19200-frame blocks and a
    // 4800-frame hop give (48000 - 19200) / 4800 + 1 = 7; 19200 give 1, 19199 give 0; an overlap
    // of 1 leaves a hop of 0 and no block.
    for (const auto &c : cases) {
        double *levels = nullptr, *powers = nullptr;
        int64_t count = -1;
        ASSERT_TRUE(loudness_blocks(sig, 2, c.frames, fs, c.block, c.overlap, &levels, &powers, &count)) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        for (int64_t k = 0; k < count; ++k) {
            EXPECT_NEAR(levels[k], want, 1e-12) << c.name;
            // powers holds one value per channel per block, so powers[2 * k] is the left channel's
            // mean square in block k.
            EXPECT_NEAR(powers[2 * k], 0.01, 1e-14) << c.name;
        }
        // With no block, levels is left null rather than pointing to an empty allocation.
        if (count == 0) {
            EXPECT_EQ(levels, nullptr) << c.name;
        }
        free(levels);
        free(powers);
    }
}

// The streamed measurement must give the figures of the array form bit for
// bit: varied levels (some below both gates), block and chunk edges that do
// not line up, a start frame inside the file, mono and stereo, two rates.
TEST(LoudnessMeasure, StreamedFiguresEqualTheArrayFormBitForBit) {
    struct {
        const char *name;
        uint32_t rate, stride, channels;
        int64_t start;
        double seconds;
    } cases[] = {
        {"stereo 48 kHz", 48000, 2, 2, 0, 7.3},
        {"mono of stereo at 44.1 kHz from frame 12345", 44100, 2, 1, 12345, 6.1},
        {"mono file 48 kHz, shorter than a short-term block", 48000, 1, 1, 7, 2.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(42);
        std::normal_distribution<double> noise(0.0, 1.0);
        // Seven levels in rotation; -75 and -90 lie below the -70 absolute gate, so both forms
        // must drop the same blocks.
        const double levels_db[] = {-12.0, -31.0, -75.0, -20.0, -48.0, -90.0, -8.0};
        int64_t frames = std::llround(c.seconds * c.rate);
        // The buffer holds start + frames frames of stride samples; the frames before start are
        // filled but lie outside the measurement.
        std::vector<double> x(idx(c.start + frames) * c.stride);
        for (int64_t i = 0; i < c.start + frames; ++i) {
            // The level steps every 0.9 s of frames, 43200 at 48 kHz and 39690 at 44.1 kHz,
            // counted from the buffer's first frame, not from the measured start.
            double g = std::pow(10.0, levels_db[(i / (c.rate * 9 / 10)) % 7] / 20.0);
            x[idx(i) * c.stride] = g * std::sin(2 * kPi * 997.0 * double(i) / c.rate);
            // Only stereo buffers get a second channel, noise at 0.3 of the tone's gain; the
            // mono-of-stereo case measures channel 0 and must ignore it.
            if (c.stride > 1) x[idx(i) * c.stride + 1] = g * 0.3 * noise(rng);
        }
        mem_audio a(c.rate, c.stride, x);
        loudness_measurement streamed;
        ASSERT_EQ(loudness_measure(&streamed, &a.audio, c.channels, c.start, frames, c.rate), LOUDNESS_MEASURED);
        expect_identical(streamed, array_measure(x, c.stride, c.channels, c.start, frames, c.rate));
        EXPECT_GT(streamed.integrated_lufs, -40.0);
        // The 2.2 s case is left out of the range bound; the longer ones cross several level
        // steps, so their short-term levels spread by more than 1 LU.
        if (c.seconds > 4.5) {
            EXPECT_GT(streamed.lra_lu, 1.0);
        }
    }
}

// The stream works in steps of 4096 frames: a burst across that edge must see
// the samples before it in the true-peak filter and the K-weighting.
TEST(LoudnessMeasure, BurstAcrossAStreamStepMatchesTheArrayForm) {
    // Each 8-frame burst starts just before a multiple of 4096 (4090 to 4097 spans 4096, 8190 to
    // 8197 spans 8192), so filter history must carry across a step.
    for (int64_t at : {4090, 4093, 4095, 8190}) {
        SCOPED_TRACE(at);
        std::vector<double> x(2 * 48000, 0.0);
        for (int64_t i = 0; i < 8; ++i) {
            // Left samples alternate in sign with falling size, 0.9, -0.81, 0.72 and so on; swings
            // this fast put interpolated peaks above the samples, which the last check requires.
            x[idx(2 * (at + i))] = (i % 2 ? -0.9 : 0.9) * (1.0 - 0.1 * double(i));
            x[idx(2 * (at + i) + 1)] = 0.5 * std::sin(0.7 * double(i));
        }
        mem_audio a(48000, 2, x);
        loudness_measurement streamed;
        ASSERT_EQ(loudness_measure(&streamed, &a.audio, 2, 0, 48000, 48000.0), LOUDNESS_MEASURED);
        expect_identical(streamed, array_measure(x, 2, 2, 0, 48000, 48000.0));
        EXPECT_GT(streamed.true_peak_dbtp, streamed.sample_peak_dbfs);
    }
}

// EBU Tech 3341, cases 1-5: stereo 1 kHz sines, integrated loudness -23 +-0.1 LUFS
// (-33 for case 2).
TEST(LoudnessOracle, EbuTech3341IntegratedLoudness) {
    CORVANE_NEED_PROGRAM("sox");
    struct {
        const char *name;
        std::vector<segment> segments;
        double want;
    } cases[] = {
        {"case 1", {{20, -23}}, -23.0},
        {"case 2", {{20, -33}}, -33.0},
        {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    for (const auto &c : cases) {
        ts::temp_dir dir;
        wav_audio a;
        ASSERT_TRUE(sox_tone_file(dir, c.segments, &a)) << c.name;
        loudness_measurement m = measure_file(a);
        // In cases 3 and 4 the other segments lie 13 dB or more below the -23 dB one, so the
        // wanted value is that of the loud segment alone.
        EXPECT_NEAR(m.integrated_lufs, c.want, 0.1) << c.name;
        wav_free(&a);
    }
}

// EBU Tech 3342, cases 1-4: loudness range +-1 LU.
TEST(LoudnessOracle, EbuTech3342LoudnessRange) {
    CORVANE_NEED_PROGRAM("sox");
    struct {
        const char *name;
        std::vector<segment> segments;
        double want;
    } cases[] = {
        {"case 1", {{20, -20}, {20, -30}}, 10.0},
        {"case 2", {{20, -20}, {20, -15}}, 5.0},
        {"case 3", {{20, -40}, {20, -20}}, 20.0},
        {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
    };
    for (const auto &c : cases) {
        ts::temp_dir dir;
        wav_audio a;
        ASSERT_TRUE(sox_tone_file(dir, c.segments, &a)) << c.name;
        loudness_measurement m = measure_file(a);
        // In the two-segment cases the wanted range is the gap between the two levels, e.g. -20
        // and -30 give 10 LU.
        EXPECT_NEAR(m.lra_lu, c.want, 1.0) << c.name;
        wav_free(&a);
    }
}

// Signals whose oversampled peak falls short of a sample (the interpolation
// filter does not pass samples through exactly): the true peak is the sample
// peak there, per channel.
TEST(LoudnessOracle, TruePeakNeverBelowASample) {
    const size_t n = 48000;
    std::vector<double> impulse(2 * n, 0.0), square(2 * n, 0.0), quiet_left(2 * n, 0.0);
    // One nonzero sample at frame 24000 of the left channel; the right stays silent.
    impulse[2 * 24000] = 0.5;
    // (i / 2) % 2 flips sign every two frames, a period of four frames, 12 kHz at 48 kHz, the same
    // on both channels.
    for (size_t i = 0; i < n; ++i) square[2 * i] = square[2 * i + 1] = (i / 2) % 2 ? 0.7 : -0.7;
    // The loud impulse is on the right; the left's tone peaks lower.
    for (size_t i = 0; i < n; ++i) quiet_left[2 * i] = 0.1 * std::sin(2 * kPi * 1000.0 * double(i) / 48000.0);
    // Right channel at frame 30000: 0.9 against the left tone's 0.1, so the wanted sample peak
    // comes from the right.
    quiet_left[2 * 30000 + 1] = 0.9;
    struct {
        const char *name;
        const std::vector<double> &x;
        double sample_peak;
    } cases[] = {{"one sample in silence", impulse, 0.5},
                 {"a square wave at a quarter of the rate", square, 0.7},
                 {"the right channel's impulse", quiet_left, 0.9}};
    for (const auto &c : cases) {
        mem_audio a(48000, 2, c.x);
        loudness_measurement m;
        ASSERT_EQ(loudness_measure(&m, &a.audio, 2, 0, int64_t(n), 48000.0), LOUDNESS_MEASURED) << c.name;
        // The sample peak is exact: 20 log10 of the largest absolute sample over both channels,
        // e.g. 0.5 gives about -6.02 dBFS.
        EXPECT_EQ(m.sample_peak_dbfs, 20 * std::log10(c.sample_peak)) << c.name;
        EXPECT_GE(m.true_peak_dbtp, m.sample_peak_dbfs) << c.name;
    }
}

// Tones at amplitude 0.5 whose samples miss their crests: the true peak finds
// the crest (-6.02 dBTP) while the sample peak reads lower.
TEST(LoudnessOracle, TruePeakFindsCrestsBetweenSamples) {
    CORVANE_NEED_PROGRAM("sox");
    struct {
        const char *name;
        double freq, phase_percent, sample_peak_db;
    } cases[] = {
        {"fs/4 at 45 degrees", 12000, 12.5, 20 * std::log10(0.5 * std::sin(kPi / 4))},
        {"fs/6 at 0 degrees", 8000, 0.0, 20 * std::log10(0.5 * std::sin(kPi / 3))},
        {"fs/8 at 22.5 degrees", 6000, 6.25, 20 * std::log10(0.5 * std::sin(3 * kPi / 8))},
    };
    for (const auto &c : cases) {
        ts::temp_dir dir;
        std::string path = dir.file("tp.wav");
        char cmd[512];
        // The phase is given as a percentage of a cycle, 12.5 for 45 degrees and 6.25 for 22.5; at
        // fs/4 and 45 degrees every sample has magnitude 0.5 sin(pi/4), about 0.354 or -9.03 dB,
        // while the crest is 0.5.
        snprintf(cmd, sizeof cmd,
                 "sox -n -r 48000 -c 2 -b 24 '%s' synth 1 sine %.1f 0 %.2f vol 0.5 fade t 0.1 1 0.1",
                 path.c_str(), c.freq, c.phase_percent);
        ASSERT_EQ(ts::shell(cmd), 0) << c.name;
        wav_audio a;
        ASSERT_TRUE(wav_read(path.c_str(), &a)) << c.name;
        loudness_measurement m = measure_file(a);
        EXPECT_NEAR(m.true_peak_dbtp, -6.02, 0.2) << c.name;
        EXPECT_NEAR(m.sample_peak_dbfs, c.sample_peak_db, 0.01) << c.name;
        // A margin of at least 0.5 dB between sample and true peak shows the crest was found
        // between samples, not read off one.
        EXPECT_LT(m.sample_peak_dbfs, m.true_peak_dbtp - 0.5) << c.name;
        wav_free(&a);
    }
}

// The comparison and its verdict on in-memory pairs.
TEST(LoudnessAnalyze, EdgeCases) {
    const uint32_t fs = 48000;
    // Gains in dB turned into amplitude factors: -1 dB, +0.5 dB and -0.5 dB, the last giving a
    // sine whose true peak sits near -0.5 dBTP.
    const double quieter = std::pow(10.0, -1.0 / 20.0);
    const double half_db_up = std::pow(10.0, 0.5 / 20.0);
    const double hot = std::pow(10.0, -0.5 / 20.0);  // true peak near -0.5 dBTP
    std::vector<double> tone = sine(4.0, fs, 2, 1000.0, 0.25);
    struct expectation {
        double d_int, d_tp;  // wanted differences (NaN: not checked)
        int pass;
    };
    struct {
        const char *name;
        std::vector<double> ref, dut;
        uint32_t channels;
        int64_t offset;
        double tol_int, tol_tp;
        uint8_t ceiling_on;
        double ceiling;
        expectation want;
    } cases[] = {
        {"identical, zero tolerances", tone, tone, 2, 0, 0.0, 0.0, 0, 0.0, {0.0, 0.0, 1}},
        {"1 dB quieter, 0.5 LU tolerance", tone, scaled(tone, quieter), 2, 0, 0.5, 1.0, 0, 0.0, {-1.0, -1.0, 0}},
        {"1 dB quieter, 1 LU tolerance", tone, scaled(tone, quieter), 2, 0, 1.0, 1.0, 0, 0.0, {-1.0, -1.0, 1}},
        {"true peak up by exactly the tolerance", tone, scaled(tone, half_db_up), 2, 0, 1.0, 0.5, 0, 0.0,
         {0.5, 0.5, 1}},
        {"true peak up by more than the tolerance", tone, scaled(tone, half_db_up), 2, 0, 1.0, 0.499, 0, 0.0,
         {0.5, 0.5, 0}},
        {"ceiling -1 dBTP, identical files near -0.5 dBTP", sine(1.0, fs, 2, 1000.0, hot),
         sine(1.0, fs, 2, 1000.0, hot), 2, 0, 1.0, 1.0, 1, -1.0, {0.0, 0.0, 0}},
        {"ceiling 0 dBTP, identical files near -0.5 dBTP", sine(1.0, fs, 2, 1000.0, hot),
         sine(1.0, fs, 2, 1000.0, hot), 2, 0, 1.0, 1.0, 1, 0.0, {0.0, 0.0, 1}},
        {"DUT delayed by 1000 frames", tone,
         [&] {
             // 2000 zero values are 1000 stereo frames of silence before the tone, matching the
             // offset of 1000 that lines the DUT up with the reference.
             std::vector<double> d(2000, 0.0);
             d.insert(d.end(), tone.begin(), tone.end());
             return d;
         }(),
         2, 1000, 0.0, 0.0, 0, 0.0, {0.0, 0.0, 1}},
        {"all zero", std::vector<double>(96000, 0.0), std::vector<double>(96000, 0.0), 2, 0, 0.0, 0.0, 0, 0.0,
         {0.0, 0.0, 1}},
    };
    for (const auto &c : cases) {
        mem_audio ref(fs, c.channels, c.ref), dut(fs, c.channels, c.dut);
        loudness_result r;
        // No verdict is 7, so the checks below see whether loudness_analyze writes pass.
        r.pass = 7;
        ASSERT_TRUE(loudness_analyze(&r, &ref.audio, &dut.audio, c.offset,
                                     lparams(c.tol_int, c.tol_tp, c.ceiling_on, c.ceiling)))
            << c.name;
        EXPECT_EQ(r.status, LOUDNESS_MEASURED) << c.name;
        EXPECT_NEAR(r.delta_integrated_lu, c.want.d_int, 1e-9) << c.name;
        EXPECT_NEAR(r.delta_true_peak_db, c.want.d_tp, 1e-9) << c.name;
        // The rows make the tolerance edge inclusive: -1 LU passes a 1 LU tolerance and fails 0.5,
        // a 0.5 dB true-peak rise passes 0.5 and fails 0.499; identical files near -0.5 dBTP fail
        // a -1 dBTP ceiling and pass one at 0.
        EXPECT_EQ(r.pass, c.want.pass) << c.name;
        // Rows wanting an integrated difference of 0 have the same material on both sides, so all
        // six differences must be exactly 0, not merely within 1e-9.
        if (c.want.d_int == 0.0) {
            // Same material: every difference is exactly 0.
            EXPECT_EQ(r.delta_integrated_lu, 0.0) << c.name;
            EXPECT_EQ(r.delta_lra_lu, 0.0) << c.name;
            EXPECT_EQ(r.delta_true_peak_db, 0.0) << c.name;
            EXPECT_EQ(r.delta_sample_peak_db, 0.0) << c.name;
            EXPECT_EQ(r.delta_max_momentary_lu, 0.0) << c.name;
            EXPECT_EQ(r.delta_max_short_term_lu, 0.0) << c.name;
        }
    }
}

TEST(LoudnessAnalyze, AllZeroFilesReadTheSilenceFigures) {
    mem_audio z(48000, 2, std::vector<double>(2 * 96000, 0.0));
    loudness_result r;
    ASSERT_TRUE(loudness_analyze(&r, &z.audio, &z.audio, 0, lparams(0.0, 0.0, 0, 0.0)));
    expect_silence(r.ref);
    expect_silence(r.dut);
    EXPECT_EQ(r.pass, 1);
}

TEST(LoudnessMeasure, ShortOverlaps) {
    // 0.3 s: no momentary block, and 0.3 s + 1.5 s of silence is shorter than 3 s.
    mem_audio shortest(48000, 2, sine(0.3, 48000, 2, 1000.0, 0.5));
    loudness_result r;
    // 0.3 s is 14400 frames, short of one 19200-frame momentary block, and with 1.5 s of silence
    // still under a 3 s short-term block, so every loudness figure reads silence while the sample
    // peak is still measured.
    ASSERT_TRUE(loudness_analyze(&r, &shortest.audio, &shortest.audio, 0, lparams(0.0, 0.0, 0, 0.0)));
    EXPECT_EQ(r.ref.integrated_lufs, -200.0);
    EXPECT_EQ(r.ref.max_momentary_lufs, -200.0);
    EXPECT_EQ(r.ref.max_short_term_lufs, -200.0);
    EXPECT_EQ(r.ref.lra_lu, 0.0);
    EXPECT_NEAR(r.ref.sample_peak_dbfs, 20 * std::log10(0.5), 1e-3);
    EXPECT_EQ(r.delta_integrated_lu, 0.0);
    EXPECT_EQ(r.pass, 1);

    // Exactly 0.4 s: one momentary block of 19200 frames, which also makes
    // the integrated loudness: a stereo sine of peak 0.5 reads about -6.02 LUFS.
    mem_audio one(48000, 2, sine(0.4, 48000, 2, 1000.0, 0.5));
    ASSERT_EQ(one.audio.frames, 19200u);
    loudness_measurement m;
    ASSERT_EQ(loudness_measure(&m, &one.audio, 2, 0, 19200, 48000.0), LOUDNESS_MEASURED);
    // A single block passes both gates by itself, so the integrated loudness is exactly that
    // block's level.
    EXPECT_EQ(m.integrated_lufs, m.max_momentary_lufs);
    EXPECT_NEAR(m.integrated_lufs, -6.02, 0.1);
    // 0.4 s is shorter than one 3 s short-term block, so no short-term level exists.
    EXPECT_EQ(m.max_short_term_lufs, -200.0);
}

TEST(LoudnessGate, BlockAtExactlyMinus70SetsTheRelativeGateButIsNotCounted) {
    // Inverts a mono block level, level = 10 log10(power) - 0.691, to the power that gives it.
    auto power = [](double level) { return std::pow(10.0, (level + 0.691) / 10.0); };
    // Mono. Blocks at exactly -70 and at -65: both set the relative gate (about
    // -76.8), but only the -65 block is counted.
    {
        const double levels[] = {-70.0, -65.0};
        const double powers[] = {power(-70.0), power(-65.0)};
        double out = 0.0;
        // The relative gate sits 10 dB under the mean power of both blocks, about -66.8 - 10 =
        // -76.8; the -70 block is above it yet left out, so the result reads -65.
        ASSERT_TRUE(loudness_gate_integrated(levels, powers, 2, 1, &out));
        EXPECT_NEAR(out, -65.0, 1e-9);
    }
    // A -70 block with a large power raises the relative gate above the other
    // block, so nothing passes; just below -70 it is left out of the gate.
    {
        const double levels[] = {-70.0, -20.0};
        // This power does not match its level: the mean power is about 50, so the relative gate is
        // about 10 log10(50) - 0.691 - 10 = 6.3, above the -20 block.
        const double powers[] = {100.0, power(-20.0)};
        double out = 0.0;
        ASSERT_TRUE(loudness_gate_integrated(levels, powers, 2, 1, &out));
        EXPECT_EQ(out, -200.0);
        // One step below -70 the block stays out of the relative gate too, which then sits at -30
        // and admits the -20 block alone.
        const double below[] = {std::nextafter(-70.0, -100.0), -20.0};
        ASSERT_TRUE(loudness_gate_integrated(below, powers, 2, 1, &out));
        EXPECT_NEAR(out, -20.0, 1e-9);
    }
}

TEST(LoudnessMeasure, StereoSumsBothChannelsWithWeightOne) {
    mem_audio a(48000, 2, sine(5.0, 48000, 2, 1000.0, 0.25));
    loudness_measurement mono, stereo;
    const int64_t frames = static_cast<int64_t>(a.audio.frames);
    ASSERT_EQ(loudness_measure(&mono, &a.audio, 1, 0, frames, 48000.0), LOUDNESS_MEASURED);
    ASSERT_EQ(loudness_measure(&stereo, &a.audio, 2, 0, frames, 48000.0), LOUDNESS_MEASURED);
    // The same sine on both channels doubles the summed power, so stereo reads 10 log10(2), about
    // 3.01 LU, above a single channel.
    EXPECT_NEAR(stereo.integrated_lufs - mono.integrated_lufs, 10 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(stereo.max_momentary_lufs - mono.max_momentary_lufs, 10 * std::log10(2.0), 1e-9);
    // Identical channels have identical peaks, so taking the larger over channels changes nothing.
    EXPECT_EQ(stereo.true_peak_dbtp, mono.true_peak_dbtp);
    // A stereo sine of peak A reads about 20 log10(A) LUFS.
    EXPECT_NEAR(stereo.integrated_lufs, 20 * std::log10(0.25), 0.05);
}

// ---- Measurements that cannot be made fail the check ----

TEST(LoudnessFailure, WorkingArraysThatCannotBeObtainedFailAsOutOfMemory) {
    // Each heap request of a measurement in turn, counted on one that has
    // its memory (4 s of stereo: momentary, short-term and range blocks).
    mem_audio tone(48000, 2, sine(4.0, 48000, 2, 1000.0, 0.25));
    loudness_result r;
    // Counts the heap requests of one successful analysis, so each k below refuses a different one
    // of them.
    uint64_t before = alloc_requests();
    ASSERT_TRUE(loudness_analyze(&r, &tone.audio, &tone.audio, 0, lparams(1.0, 1.0, 0, 0.0)));
    const uint64_t requests = alloc_requests() - before;
    ASSERT_GT(requests, 4u);
    for (uint64_t k = 1; k <= requests; ++k) {
        // Set to 1 before each refused run so the expected 0 must be written by the failing call.
        r.pass = 1;
        alloc_refuse_nth(k);
        EXPECT_FALSE(loudness_analyze(&r, &tone.audio, &tone.audio, 0, lparams(1.0, 1.0, 0, 0.0))) << k;
        EXPECT_EQ(r.status, LOUDNESS_OUT_OF_MEMORY) << k;
        EXPECT_EQ(r.pass, 0) << k;
    }
    alloc_refuse_nth(1);
    loudness_measurement m;
    // With the first request refused and INT64_MAX frames asked for, the measurement reports out
    // of memory and leaves the silence figures in m.
    EXPECT_EQ(loudness_measure(&m, &tone.audio, 2, 0, INT64_MAX, 48000.0), LOUDNESS_OUT_OF_MEMORY);
    expect_silence(m);

    // Where appending the silence would overflow, the frame count alone refuses.
    wav_audio huge = tone.audio;
    // Only the view's frame count changes; the samples are still the 4 s tone, so nothing but the
    // count can cause the refusal.
    huge.frames = UINT64_MAX;
    EXPECT_EQ(loudness_measure(&m, &huge, 2, 0, INT64_MAX, 48000.0), LOUDNESS_OUT_OF_MEMORY);

    std::vector<double> left(48000, 0.25);
    const double *sig[1] = {left.data()};
    before = alloc_requests();
    double *levels = nullptr, *powers = nullptr;
    int64_t count = 0;
    ASSERT_TRUE(loudness_blocks(sig, 1, 48000, 48000.0, 0.4, 0.75, &levels, &powers, &count));
    std::free(levels);
    std::free(powers);
    const uint64_t block_requests = alloc_requests() - before;
    for (uint64_t k = 1; k <= block_requests; ++k) {
        // Non-null junk pointers and a count of 9 make the test prove that a failing
        // loudness_blocks resets all three outputs instead of leaving what was there.
        levels = reinterpret_cast<double *>(1), powers = reinterpret_cast<double *>(1);
        count = 9;
        alloc_refuse_nth(k);
        EXPECT_FALSE(loudness_blocks(sig, 1, 48000, 48000.0, 0.4, 0.75, &levels, &powers, &count)) << k;
        EXPECT_EQ(levels, nullptr) << k;
        EXPECT_EQ(powers, nullptr) << k;
        EXPECT_EQ(count, 0) << k;
    }
    // 0 leaves later heap requests unrefused, the same call that ends each refusal loop before the
    // next tests run.
    alloc_refuse_nth(0);
}

TEST(LoudnessFailure, HugeFloatSamplesFailInsteadOfReadingAsSilence) {
    // The readers refuse such files; built in memory, the check must still
    // fail rather than read overflowed sums as silence.
    struct {
        const char *name;
        double amplitude;
    } cases[] = {{"1e200: powers overflow", 1e200}, {"1e300", 1e300}, {"1.7e308: filters overflow", 1.7e308}};
    for (const auto &c : cases) {
        mem_audio big(48000, 2, sine(1.0, 48000, 2, 1000.0, c.amplitude));
        mem_audio normal(48000, 2, sine(1.0, 48000, 2, 1000.0, 0.5));
        loudness_result r;
        r.pass = 1;
        // Tolerances of 1e9 cannot fail the comparison, so pass 0 can only come from the
        // out-of-range status, while the call itself still returns true.
        EXPECT_TRUE(loudness_analyze(&r, &normal.audio, &big.audio, 0, lparams(1e9, 1e9, 0, 0.0))) << c.name;
        EXPECT_EQ(r.status, LOUDNESS_OUT_OF_RANGE) << c.name;
        EXPECT_EQ(r.pass, 0) << c.name;
        expect_silence(r.dut);
        // The DUT side reads the silence figures, yet the differences stay finite, so no
        // overflowed value reaches the verdict.
        EXPECT_TRUE(std::isfinite(r.delta_integrated_lu) && std::isfinite(r.delta_true_peak_db)) << c.name;

        loudness_measurement m;
        EXPECT_EQ(loudness_measure(&m, &big.audio, 2, 0, static_cast<int64_t>(big.audio.frames), 48000.0),
                  LOUDNESS_OUT_OF_RANGE)
            << c.name;
    }
}

TEST(LoudnessFailure, NanToleranceFails) {
    mem_audio a(48000, 2, sine(1.0, 48000, 2, 1000.0, 0.5));
    loudness_result r;
    // A NaN in either tolerance must give pass 0 even for identical files whose every difference
    // is 0.
    ASSERT_TRUE(loudness_analyze(&r, &a.audio, &a.audio, 0, lparams(std::nan(""), 1.0, 0, 0.0)));
    EXPECT_EQ(r.pass, 0);
    ASSERT_TRUE(loudness_analyze(&r, &a.audio, &a.audio, 0, lparams(1.0, std::nan(""), 0, 0.0)));
    EXPECT_EQ(r.pass, 0);
}
