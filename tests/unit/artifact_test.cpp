// Artifact detection: spikes, runs, clipping, dropouts, worst-event choice,
// and the incremental rolling window against a literal sort-every-window oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/alloc.h"
#include "core/wav.h"
#include "engine/artifact.h"
#include "engine/stats.h"
#include "test_support.h"

namespace {

using ts::plain_audio;

// The check's built-in defaults at 48 kHz.
artifact_params params() {
    artifact_params p;
    p.window_samples = 64;
    p.k = 6.0;
    p.min_run = 1;
    p.noise_floor_db = -80.0;
    p.min_severity = 4.0;
    p.min_silence_clip_run = 8;
    p.min_global_severity = 100.0;
    return p;
}

artifact_result run(const plain_audio &ref, const plain_audio &dut, int64_t offset = 0, const artifact_params &p = params()) {
    const wav_audio r = ref.view(), d = dut.view();
    artifact_result out;
    artifact_analyze(&out, &r, &d, offset, p);
    return out;
}

// One quantisation step of a format at the reader's scale, written out.
double step_of(uint32_t format) {
    if (format == 16) return 1.0 / 32767;
    if (format == 24) return 1.0 / 8388607;
    if (format == 32) return 1.0 / 2147483647;
    if (format == WAV_FORMAT_FLOAT32) return 1.0 / 16777216;
    return 1e-12;
}

// The check written out plainly: every window copied and sorted twice; no
// spread below that of one step of the coarser file.
artifact_channel literal_channel(const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                                 const artifact_params &p) {
    artifact_channel ch;
    const double F = std::pow(10.0, p.noise_floor_db / 20.0);
    const int64_t s0 = offset < 0 ? -offset : 0;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(ref.frames), static_cast<int64_t>(dut.frames) - offset);
    if (end <= s0) return ch;
    const size_t n = static_cast<size_t>(end - s0);
    const bool dut_float = dut.format & WAV_FORMAT_FLOAT;
    std::vector<double> e(n), z(n), G(n), rv(n), dv(n);
    std::vector<char> excl(n), flag(n), mark(n);
    for (size_t i = 0; i < n; ++i) {
        const int64_t f = s0 + static_cast<int64_t>(i);
        rv[i] = ref.samples[static_cast<size_t>(f) * ref.channels + c];
        dv[i] = dut.samples[static_cast<size_t>(f + offset) * dut.channels + c];
        e[i] = dv[i] - rv[i];
        excl[i] = std::fabs(rv[i]) < F && std::fabs(dv[i]) < F;
        if (excl[i]) ++ch.samples_excluded;
    }
    std::vector<double> t = e;
    const double mg = median(t.data(), n);
    for (size_t i = 0; i < n; ++i) t[i] = std::fabs(e[i] - mg);
    const double floor = std::max(step_of(ref.format), step_of(dut.format));
    const double g = std::max(median(t.data(), n), floor);
    const size_t h = p.window_samples / 2;
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> w;
        const size_t lo = i > h ? i - h : 0, hi = std::min(i + h, n - 1);
        for (size_t j = lo; j <= hi; ++j)
            if (j != i) w.push_back(e[j]);
        double m = 0.0, sigma = 1.4826 * floor;
        if (!w.empty()) {
            m = median(w.data(), w.size());
            for (double &v : w) v = std::fabs(v - m);
            sigma = 1.4826 * std::max(median(w.data(), w.size()), floor);
        }
        z[i] = std::fabs(e[i] - m) / sigma;
        G[i] = std::fabs(e[i] - m) / (1.4826 * g);
        const double ad = std::fabs(dv[i]), ar = std::fabs(rv[i]);
        const bool clip = dut_float ? (std::fabs(ad - 1) < 1e-9 && std::fabs(ar - 1) >= 1e-9) : (ad >= 0.999 && ar < 0.999);
        if (clip && !excl[i]) {
            flag[i] = mark[i] = 1;
        } else if (!excl[i]) {
            const bool drop = dv[i] == 0.0 && rv[i] != 0.0;
            flag[i] = z[i] > p.k || drop;
            mark[i] = drop;
        }
    }
    struct worst_t {
        bool set = false;
        size_t start = 0, len = 0;
        double Z = 0, H = 0;
    } wc, wm;
    for (size_t i = 0; i < n;) {
        if (!flag[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        double Z = 0, H = 0;
        uint64_t C = 0, cur = 0;
        while (j < n && flag[j]) {
            Z = std::max(Z, z[j]);
            if (z[j] > p.k) H = std::max(H, G[j]);
            cur = mark[j] ? cur + 1 : 0;
            C = std::max(C, cur);
            ++j;
        }
        const size_t L = j - i;
        if (L >= p.min_run) {
            ++ch.event_count;
            ch.samples_flagged += L;
            const bool counts =
                Z > p.k * p.min_severity || H > p.min_global_severity * p.k || (C >= 1 && C >= p.min_silence_clip_run);
            worst_t &w = counts ? wc : wm;
            ch.counted_event_count += counts;
            if (!w.set || Z > w.Z) w = {true, i, L, Z, H};
        }
        i = j;
    }
    ch.minor_event_count = ch.event_count - ch.counted_event_count;
    const worst_t &w = wc.set ? wc : wm;
    if (w.set) {
        ch.worst_event_start_frame = s0 + static_cast<int64_t>(w.start);
        ch.worst_event_length = w.len;
        ch.worst_event_counted = wc.set;
        ch.worst_event_deviation_ratio = w.Z;
        ch.worst_event_severity = p.k > 0 ? w.Z / p.k : 0;
        ch.worst_event_global_severity = p.k > 0 ? w.H / p.k : 0;
    }
    ch.samples_checked = n;
    ch.pass = ch.counted_event_count == 0;
    return ch;
}

void expect_same(const artifact_channel &a, const artifact_channel &b) {
    EXPECT_EQ(a.pass, b.pass);
    EXPECT_EQ(a.samples_checked, b.samples_checked);
    EXPECT_EQ(a.samples_excluded, b.samples_excluded);
    EXPECT_EQ(a.samples_flagged, b.samples_flagged);
    EXPECT_EQ(a.event_count, b.event_count);
    EXPECT_EQ(a.counted_event_count, b.counted_event_count);
    EXPECT_EQ(a.minor_event_count, b.minor_event_count);
    EXPECT_EQ(a.worst_event_start_frame, b.worst_event_start_frame);
    EXPECT_EQ(a.worst_event_length, b.worst_event_length);
    EXPECT_EQ(a.worst_event_counted, b.worst_event_counted);
    EXPECT_EQ(a.worst_event_global_severity, b.worst_event_global_severity);
    EXPECT_EQ(a.worst_event_severity, b.worst_event_severity);
    EXPECT_EQ(a.worst_event_deviation_ratio, b.worst_event_deviation_ratio);
}

// Runs both the check and the oracle and insists they agree; returns channel 0.
artifact_channel checked(const plain_audio &ref, const plain_audio &dut, int64_t offset = 0,
                         const artifact_params &p = params()) {
    const artifact_result out = run(ref, dut, offset, p);
    const wav_audio r = ref.view(), d = dut.view();
    for (uint32_t c = 0; c < ref.channels && c < 2; ++c) expect_same(out.channels[c], literal_channel(r, d, c, offset, p));
    return out.channels[0];
}

// A signal well above the floor with a residual of small noise: the
// neighbourhood's spread is about 0.0074.
struct noisy_pair {
    plain_audio ref, dut;
    explicit noisy_pair(size_t n, uint64_t seed = 5) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-0.01, 0.01);
        ref.samples.resize(n);
        dut.samples.resize(n);
        for (size_t i = 0; i < n; ++i) {
            ref.samples[i] = 0.5 * std::sin(0.003 * static_cast<double>(i));
            if (std::fabs(ref.samples[i]) < 0.05) ref.samples[i] = 0.05;
            dut.samples[i] = ref.samples[i] + u(rng);
        }
    }
};

}  // namespace

TEST(Artifact, IdenticalSpikeAndMinRun) {
    plain_audio ref;
    ref.samples.resize(1000);
    for (size_t i = 0; i < ref.samples.size(); ++i)
        ref.samples[i] = 0.4 * std::sin(0.05 * static_cast<double>(i)) + 0.01;
    artifact_channel ch = checked(ref, ref);
    EXPECT_EQ(ch.pass, 1);
    EXPECT_EQ(ch.samples_checked, 1000u);
    EXPECT_EQ(ch.event_count, 0u);
    EXPECT_EQ(ch.samples_flagged, 0u);
    EXPECT_EQ(ch.worst_event_deviation_ratio, 0.0);

    plain_audio dut = ref;
    dut.samples[500] += 0.1;
    ch = checked(ref, dut);
    EXPECT_EQ(ch.pass, 0);
    EXPECT_EQ(ch.event_count, 1u);
    EXPECT_EQ(ch.counted_event_count, 1u);
    EXPECT_EQ(ch.samples_flagged, 1u);
    EXPECT_EQ(ch.worst_event_length, 1u);
    EXPECT_EQ(ch.worst_event_start_frame, 500);
    EXPECT_EQ(ch.worst_event_counted, 1);
    EXPECT_GT(ch.worst_event_deviation_ratio, 4 * 6.0);

    // With min_run 3, isolated samples and pairs are no events; a triple is.
    dut.samples[700] += 0.1, dut.samples[701] += 0.1;
    artifact_params p = params();
    p.min_run = 3;
    ch = checked(ref, dut, 0, p);
    EXPECT_EQ(ch.event_count, 0u);
    EXPECT_EQ(ch.samples_flagged, 0u);
    EXPECT_EQ(ch.pass, 1);
    dut.samples[702] += 0.1;
    ch = checked(ref, dut, 0, p);
    EXPECT_EQ(ch.event_count, 1u);
    EXPECT_EQ(ch.samples_flagged, 3u);
    EXPECT_EQ(ch.worst_event_start_frame, 700);
}

// A 16-bit DUT at full scale where the reference is not: clip samples
// inside residual noise, so only their count can make them count.
TEST(Artifact, ClipRunsAndDropouts) {
    struct row {
        const char *name;
        size_t length;
        double dut_value, ref_value;  // inside the stretch
        uint32_t dut_format;
        bool counted;
    };
    const row rows[] = {
        {"8 clip samples count", 8, 1.0, 0.995, 16, true},
        {"7 clip samples are minor", 7, 1.0, 0.995, 16, false},
        {"negative full scale clips too", 8, -1.0, -0.995, 16, true},
        {"float DUT at exactly 1", 8, 1.0, 0.995, WAV_FORMAT_FLOAT32, true},
        {"float DUT just below 1 does not clip", 8, 0.998, 0.995, WAV_FORMAT_FLOAT32, false},
        {"dropout of 10 above the floor", 10, 0.0, 0.003, 16, true},
        {"dropout below the floor is excluded", 10, 0.0, 1e-5, 16, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        noisy_pair pair(3000);
        pair.dut.format = r.dut_format;
        for (size_t i = 1000; i < 1000 + r.length; ++i)
            pair.ref.samples[i] = r.ref_value, pair.dut.samples[i] = r.dut_value;
        const artifact_channel ch = checked(pair.ref, pair.dut);
        EXPECT_EQ(ch.counted_event_count, r.counted ? 1u : 0u);
        EXPECT_EQ(ch.pass, r.counted ? 0 : 1);
        if (r.ref_value == 1e-5) {
            EXPECT_EQ(ch.samples_excluded, r.length);
            EXPECT_EQ(ch.event_count, 0u);
        } else if (r.dut_value != 0.998) {
            EXPECT_EQ(ch.event_count, 1u);
            EXPECT_EQ(ch.worst_event_start_frame, 1000);
            EXPECT_EQ(ch.worst_event_length, r.length);
            EXPECT_LT(ch.worst_event_deviation_ratio, 4 * 6.0);  // never by severity
        }
    }
}

TEST(Artifact, WorstEventChoice) {
    // Counted events only through clip runs (severity set out of reach); a
    // larger minor spike must not be reported over them.
    noisy_pair pair(6000);
    artifact_params p = params();
    p.min_severity = 1e9;
    p.min_global_severity = 1e9;
    auto clip_run = [&](size_t at, double deepest) {
        for (size_t i = at; i < at + 8; ++i) pair.ref.samples[i] = 0.995, pair.dut.samples[i] = 1.0;
        pair.ref.samples[at + 3] = deepest;  // one deep sample gives the run its Z
    };
    pair.dut.format = 16;
    clip_run(1000, 0.8);
    clip_run(3000, 0.6);
    pair.dut.samples[5000] += 0.9;  // minor spike with the largest Z
    artifact_channel ch = checked(pair.ref, pair.dut, 0, p);
    EXPECT_EQ(ch.event_count, 3u);
    EXPECT_EQ(ch.counted_event_count, 2u);
    EXPECT_EQ(ch.minor_event_count, 1u);
    EXPECT_EQ(ch.worst_event_counted, 1);
    EXPECT_EQ(ch.worst_event_start_frame, 3000);
    EXPECT_EQ(ch.worst_event_length, 8u);

    // Only minor events: the largest Z, the earlier of equal ones.
    noisy_pair quiet(6000, 9);
    quiet.dut.samples[2000] = quiet.ref.samples[2000] + 0.5;
    quiet.dut.samples[4000] = quiet.ref.samples[4000] + 0.5;
    ch = checked(quiet.ref, quiet.dut, 0, p);
    EXPECT_EQ(ch.pass, 1);
    EXPECT_EQ(ch.counted_event_count, 0u);
    EXPECT_EQ(ch.worst_event_counted, 0);
    EXPECT_GE(ch.event_count, 2u);
    EXPECT_TRUE(ch.worst_event_start_frame == 2000 || ch.worst_event_start_frame == 4000);
    // Same residual, same neighbourhood statistics up to the noise: build
    // the tie exactly with a noiseless pair instead.
    plain_audio ref, dut;
    ref.samples.assign(500, 0.25);
    dut = ref;
    dut.samples[100] += 0.5, dut.samples[300] += 0.5;
    ch = checked(ref, dut, 0, p);
    EXPECT_EQ(ch.event_count, 2u);
    EXPECT_EQ(ch.worst_event_start_frame, 100);
}

// No spread is finer than one quantisation step of the coarser file: next to
// a residual of nothing, one step off is rounding (z = 1 / 1.4826), ten steps
// off still stand out (z = 6.74 > k = 6).
TEST(Artifact, SpreadsAreFlooredAtTheCoarserFilesStep) {
    struct row {
        uint32_t ref_format, dut_format;
        double step;  // of the coarser of the two
    };
    const row rows[] = {
        {16, 16, 1.0 / 32767},
        {24, 24, 1.0 / 8388607},
        {32, 32, 1.0 / 2147483647},
        {WAV_FORMAT_FLOAT32, WAV_FORMAT_FLOAT32, 1.0 / 16777216},
        {WAV_FORMAT_FLOAT64, WAV_FORMAT_FLOAT64, 1e-12},
        {16, 24, 1.0 / 32767},
        {24, WAV_FORMAT_FLOAT32, 1.0 / 8388607},
        {WAV_FORMAT_FLOAT64, 16, 1.0 / 32767},
    };
    for (const row &r : rows) {
        for (const double steps : {1.0, 10.0}) {
            SCOPED_TRACE(std::to_string(r.ref_format) + " / " + std::to_string(r.dut_format) + ", " +
                         std::to_string(steps) + " steps");
            plain_audio ref, dut;
            ref.format = r.ref_format;
            dut.format = r.dut_format;
            ref.samples.assign(400, 0.5);
            dut.samples = ref.samples;
            dut.samples[200] += steps * r.step;
            const artifact_channel ch = run(ref, dut).channels[0];
            EXPECT_EQ(ch.event_count, steps == 1.0 ? 0u : 1u);
            EXPECT_EQ(ch.counted_event_count, 0u);
            if (steps == 10.0) {
                EXPECT_EQ(ch.worst_event_start_frame, 200);
                EXPECT_NEAR(ch.worst_event_deviation_ratio, 10.0 / 1.4826, 1e-6);
            }
        }
    }
}

TEST(Artifact, WindowOneKZeroOffsetsAndEmpty) {
    plain_audio ref, dut;
    ref.samples = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    dut.samples = {0.5, 0.51, 0.5, 0.5, 0.49, 0.5};
    artifact_params p = params();
    p.window_samples = 1;  // empty windows: every non-zero residual is flagged
    artifact_channel ch = checked(ref, dut, 0, p);
    EXPECT_EQ(ch.event_count, 2u);
    EXPECT_EQ(ch.samples_flagged, 2u);

    p = params();
    p.k = 0.0;
    ch = checked(ref, dut, 0, p);
    EXPECT_GT(ch.worst_event_deviation_ratio, 0.0);
    EXPECT_EQ(ch.worst_event_severity, 0.0);
    EXPECT_EQ(ch.worst_event_global_severity, 0.0);

    // Negative offset: frames are reference frames.
    noisy_pair pair(2000);
    pair.dut.samples[1500] += 0.2;
    plain_audio shifted;
    shifted.samples.assign(pair.dut.samples.begin() + 40, pair.dut.samples.end());
    ch = checked(pair.ref, shifted, -40);
    EXPECT_EQ(ch.samples_checked, 1960u);
    EXPECT_EQ(ch.worst_event_start_frame, 1500);

    const artifact_result empty = run(pair.ref, shifted, 5000);
    EXPECT_EQ(empty.pass, 0);
    EXPECT_EQ(empty.channels[0].pass, 0);
    EXPECT_EQ(empty.channels[0].samples_checked, 0u);
}

// Random residuals with ties, zeros, excluded stretches, clips and dropouts,
// windows from 1 to beyond the overlap: every field bit for bit.
TEST(Artifact, MatchesLiteralOracle) {
    std::mt19937_64 rng(21);
    std::uniform_int_distribution<int> pick(0, 19);
    std::normal_distribution<double> gauss(0.0, 0.01);
    const uint64_t windows[] = {1, 2, 3, 4, 7, 16, 64, 5000};
    for (uint32_t trial = 0; trial < 48; ++trial) {
        SCOPED_TRACE(trial);
        const size_t frames = 1 + rng() % (trial < 8 ? 12 : 1500);
        plain_audio ref, dut;
        ref.channels = dut.channels = 1 + trial % 2;
        dut.format = trial % 3 == 0 ? WAV_FORMAT_FLOAT32 : 24;
        ref.samples.resize(frames * ref.channels);
        dut.samples.resize(ref.samples.size());
        for (size_t i = 0; i < ref.samples.size(); ++i) {
            ref.samples[i] = 0.3 * std::sin(0.01 * static_cast<double>(i));
            const int p = pick(rng);
            double res = p < 6 ? 0.0 : p < 9 ? 0.001 : p < 11 ? -0.001 : gauss(rng);  // ties and zeros
            if (p == 12) ref.samples[i] = 1e-6, res = 0.0;                                   // below the floor
            if (p == 13) res = (ref.samples[i] >= 0 ? 1.0 : -1.0) - ref.samples[i];                // clip
            if (p == 14) res = -ref.samples[i];                                              // dropout
            if (p == 15) res = 0.3;                                                    // spike
            dut.samples[i] = ref.samples[i] + res;
        }
        artifact_params p = params();
        p.window_samples = windows[trial % 8];
        p.k = trial % 7 == 0 ? 0.0 : 3.0;
        p.min_run = 1 + trial % 3;
        p.min_severity = 2.0;
        p.min_silence_clip_run = 1 + trial % 4;
        p.min_global_severity = trial % 2 ? 5.0 : 100.0;
        const int64_t offset = static_cast<int64_t>(rng() % 5) - 2;
        checked(ref, dut, offset, p);
    }
}

// Long overlaps take the global spread from a sampled bracket (or, when the
// sample misleads, from a full array): the spike's global severity must be
// the one computed from the sorted residuals.
TEST(Artifact, GlobalSpreadOfLongOverlaps) {
    const size_t n = STREAM_ALL_BELOW + 20000;
    for (int misleading = 0; misleading < 2; ++misleading) {
        SCOPED_TRACE(misleading ? "misleading sample" : "noise");
        noisy_pair pair(n, 13);
        if (misleading)
            for (size_t j = 0; j < STREAM_SAMPLE_SIZE; ++j) {
                const size_t i = stream_sample_position(j, n);
                pair.dut.samples[i] = pair.ref.samples[i] + 0.009;
            }
        const size_t spike = n / 2 + 7;
        pair.dut.samples[spike] = pair.ref.samples[spike] + 0.5;
        artifact_params p = params();
        p.min_global_severity = 1e9;  // keep the spike countable by its local score only
        const artifact_channel ch = run(pair.ref, pair.dut, 0, p).channels[0];

        std::vector<double> e(n);
        for (size_t i = 0; i < n; ++i) e[i] = pair.dut.samples[i] - pair.ref.samples[i];
        std::vector<double> t = e;
        const double mg = median(t.data(), n);
        for (size_t i = 0; i < n; ++i) t[i] = std::fabs(e[i] - mg);
        const double floor = std::max(step_of(pair.ref.format), step_of(pair.dut.format));
        const double g = std::max(median(t.data(), n), floor);
        std::vector<double> w;
        for (size_t j = spike - 32; j <= spike + 32; ++j)
            if (j != spike) w.push_back(e[j]);
        const double m = median(w.data(), w.size());
        for (double &v : w) v = std::fabs(v - m);
        const double sigma = 1.4826 * std::max(median(w.data(), w.size()), floor);

        EXPECT_GE(ch.event_count, 1u);  // the noise has stray flags too; the spike is the worst
        EXPECT_EQ(ch.worst_event_start_frame, static_cast<int64_t>(spike));
        EXPECT_EQ(ch.worst_event_deviation_ratio, std::fabs(e[spike] - m) / sigma);
        EXPECT_EQ(ch.worst_event_global_severity, std::fabs(e[spike] - m) / (1.4826 * g) / 6.0);
    }
}

// Overlaps long against the window take the blocked path (sorted runs, a
// screen against bounds, windows moved only for the samples let through):
// every field bit for bit against the literal oracle, on residuals that
// stress each part of it: smooth ramps (wide brackets), noise with ties and
// zeros, dropouts and clips, quiet stretches, and a small k that lets many
// samples through, close together and far apart.
TEST(Artifact, BlockedPathMatchesLiteralOracle) {
    std::mt19937_64 rng(33);
    std::normal_distribution<double> gauss(0.0, 0.01);
    std::uniform_int_distribution<int> pick(0, 39);
    const uint64_t windows[] = {8, 9, 17, 64, 65, 100, 128};
    for (uint32_t trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        const uint64_t window = windows[trial % 7];
        // Long enough for the blocked path; the last trials run to some
        // 10,000 runs of window / 2 samples, whose figures are found a batch
        // at a time in several pieces.
        const size_t frames = (trial < 21 ? 50 * window : 10000 * (window / 2)) + rng() % 700;
        plain_audio ref, dut;
        ref.channels = dut.channels = 1 + trial % 2;
        dut.format = trial % 3 == 0 ? WAV_FORMAT_FLOAT32 : 16;
        ref.samples.resize(frames * ref.channels);
        dut.samples.resize(ref.samples.size());
        const uint32_t shape = trial % 3;  // 0 smooth residual, 1 noise with ties, 2 mixed
        for (size_t i = 0; i < ref.samples.size(); ++i) {
            const double t = static_cast<double>(i);
            ref.samples[i] = 0.4 * std::sin(0.004 * t) + 0.2 * std::sin(0.031 * t);
            double res = shape == 0 ? 0.02 * ref.samples[i] : 0.0;
            const int p = pick(rng);
            if (shape != 0) res = p < 10 ? 0.0 : p < 14 ? 0.001 : p < 16 ? -0.001 : gauss(rng);
            if (shape == 2 && i > ref.samples.size() / 3 && i < ref.samples.size() / 2)
                res += 0.05 * ref.samples[i];  // a ramp stretch
            if (p == 36) res = (ref.samples[i] >= 0 ? 1.0 : -1.0) - ref.samples[i];  // clip
            if (p == 37) res = -ref.samples[i];                                 // dropout
            if (p == 38) res += 0.2;                                      // spike
            if (p == 39 && shape == 2) ref.samples[i] = 1e-6, res = 0.0;        // below the floor
            dut.samples[i] = ref.samples[i] + res;
        }
        if (trial % 4 == 1)  // a quiet stretch on both sides
            for (size_t i = frames / 4; i < frames / 4 + 3 * window; ++i)
                for (uint32_t c = 0; c < ref.channels; ++c)
                    ref.samples[i * ref.channels + c] = dut.samples[i * dut.channels + c] = 0.0;
        artifact_params p = params();
        p.window_samples = window;
        p.k = trial % 5 == 4 ? 0.5 : trial % 5 == 3 ? 2.0 : 6.0;
        p.min_run = 1 + trial % 2;
        p.min_severity = trial % 2 ? 2.0 : 4.0;
        p.min_silence_clip_run = 1 + trial % 8;
        p.min_global_severity = trial % 3 ? 100.0 : 3.0;
        const int64_t offset = static_cast<int64_t>(rng() % 9) - 4;
        checked(ref, dut, offset, p);
    }
}

// Every heap request refused in turn: the blocked path's buffers on both
// channels of a stereo pair, the sliding window, and the global spread,
// streamed or (when its sampled bracket misses) on an array. The check says
// it could not run, and its result reads as failed.
TEST(Artifact, RefusedMemoryStopsTheCheck) {
    const size_t n = STREAM_ALL_BELOW + 20000;
    struct memory_case {
        const char *name;
        size_t frames;
        uint32_t channels;
        uint64_t window;
        bool misleading;  // the global spread's sample misses its bracket
    };
    const memory_case cases[] = {
        {"blocked path, stereo", n, 2, 64, false},
        {"blocked path, global spread on an array", n, 1, 64, true},
        {"sliding path", 3000, 1, 4096, false},
    };
    for (const memory_case &c : cases) {
        SCOPED_TRACE(c.name);
        plain_audio ref, dut;
        ref.channels = dut.channels = c.channels;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            noisy_pair pair(c.frames, 21 + ch);
            if (c.misleading)
                for (size_t j = 0; j < STREAM_SAMPLE_SIZE; ++j) {
                    const size_t i = stream_sample_position(j, c.frames);
                    pair.dut.samples[i] = pair.ref.samples[i] + 0.009;
                }
            pair.dut.samples[c.frames / 2] += 0.5;  // an event that only its global score can count
            ref.samples.resize(c.frames * c.channels);
            dut.samples.resize(ref.samples.size());
            for (size_t i = 0; i < c.frames; ++i) {
                ref.samples[i * c.channels + ch] = pair.ref.samples[i];
                dut.samples[i * c.channels + ch] = pair.dut.samples[i];
            }
        }
        artifact_params p = params();
        p.window_samples = c.window;
        p.min_severity = 1e9;
        p.min_global_severity = 3.0;
        const wav_audio r = ref.view(), d = dut.view();
        artifact_result out;
        auto analyze = [&] {
            return artifact_analyze(&out, &r, &d, 0, p);
        };
        const uint64_t before = alloc_requests();
        ASSERT_TRUE(analyze());
        ASSERT_EQ(out.channels[0].counted_event_count, 1u);
        const uint64_t requests = alloc_requests() - before;
        ASSERT_GT(requests, 0u);
        for (uint64_t k = 1; k <= requests; ++k) {
            alloc_refuse_nth(k);
            EXPECT_FALSE(analyze()) << k;
            EXPECT_EQ(out.pass, 0) << k;
            EXPECT_EQ(out.channel_count, c.channels) << k;
            EXPECT_EQ(out.channels[0].samples_checked, 0u) << k;
            EXPECT_EQ(out.channels[0].pass, 0) << k;
        }
        alloc_refuse_nth(0);
    }
}
