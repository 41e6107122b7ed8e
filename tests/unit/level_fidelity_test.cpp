// Level fidelity: the closed-form cases, the run and floor rules, and the
// selection-based statistics against a literal sort-three-copies oracle.
#include <gtest/gtest.h>

#include <algorithm>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/alloc.h"
#include "core/wav.h"
#include "engine/level_fidelity.h"
#include "engine/stats.h"

namespace {

struct audio {
    uint32_t format = WAV_FORMAT_FLOAT64;
    uint32_t channels = 1;
    uint32_t rate = 48000;
    std::vector<double> s;
    wav_audio view() const {
        wav_audio a;
        a.sample_rate = rate;
        a.channels = channels;
        a.format = format;
        a.samples = const_cast<double *>(s.data());
        a.frames = s.size() / channels;
        return a;
    }
};

level_fidelity_result run(const audio &ref, const audio &dut, int64_t offset = 0, double floor_db = -80.0,
                          double tol = 1.02, double min_run_ms = 20.0) {
    const wav_audio r = ref.view(), d = dut.view();
    level_fidelity_result out;
    level_fidelity_params p;
    p.noise_floor_db = floor_db;
    p.p99_tolerance_db = tol;
    p.min_sustained_run_ms = min_run_ms;
    level_fidelity_analyze(&out, &r, &d, offset, p);
    return out;
}

// A signal well above the default floor, never zero.
audio tone(size_t frames, uint32_t channels = 1) {
    audio a;
    a.channels = channels;
    a.s.resize(frames * channels);
    for (size_t i = 0; i < a.s.size(); ++i) a.s[i] = 0.3 + 0.2 * std::sin(0.01 * static_cast<double>(i));
    return a;
}

// The check written out plainly: three sorted copies, the C runtime's qsort.
level_fidelity_channel literal_channel(const wav_audio &ref, const wav_audio &dut, uint32_t c, int64_t offset,
                                       double floor_db, double tol, double min_run_ms) {
    level_fidelity_channel ch;
    ch.pass = 1;
    const double F = std::fmax(std::pow(10.0, floor_db / 20.0), DBL_MIN);
    const double R = tol + 1e-5 * std::fabs(tol);
    const int64_t s0 = offset < 0 ? -offset : 0;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(ref.frames), static_cast<int64_t>(dut.frames) - offset);
    if (end <= s0) return ch;
    std::vector<double> x;
    double worst = -1.0;
    uint64_t run = 0, longest = 0;
    for (int64_t i = s0; i < end; ++i) {
        const double r = ref.samples[i * ref.channels + c], d = dut.samples[(i + offset) * dut.channels + c];
        if (std::fabs(r) < F && std::fabs(d) < F) {
            ++ch.samples_excluded;
            continue;
        }
        const double v = 20.0 * std::log10(std::max(F, std::fabs(d)) / std::max(F, std::fabs(r)));
        x.push_back(v);
        if (std::fabs(v) > worst) {
            worst = std::fabs(v);
            ch.worst_sample = i, ch.worst_diff_db = v, ch.worst_ref_amp = std::fabs(r),
            ch.worst_dut_amp = std::fabs(d);
        }
        if (std::fabs(v) > R) {
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
    }
    ch.samples_included = x.size();
    ch.has_worst = !x.empty();
    ch.longest_sustained_run_ms = static_cast<double>(longest) / ref.sample_rate * 1000.0;
    ch.sustained_run_failed = min_run_ms > 0 && ch.longest_sustained_run_ms >= min_run_ms;
    if (x.empty()) return ch;
    const size_t n = x.size();
    std::vector<double> a = x, dev(n), ab(n);
    std::sort(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
    ch.median_db = median_sorted(a.data(), n);
    for (size_t j = 0; j < n; ++j) dev[j] = std::fabs(x[j] - ch.median_db), ab[j] = std::fabs(x[j]);
    std::sort(dev.begin(), dev.begin() + static_cast<std::ptrdiff_t>(n));
    std::sort(ab.begin(), ab.begin() + static_cast<std::ptrdiff_t>(n));
    ch.mad_db = median_sorted(dev.data(), n);
    size_t k = static_cast<size_t>(std::llround(double(n - 1) * 0.99));
    ch.p99_abs_db = ab[std::min(k, n - 1)];
    ch.pass = !ch.sustained_run_failed && ch.p99_abs_db <= R;
    return ch;
}

void expect_same(const level_fidelity_channel &a, const level_fidelity_channel &b) {
    EXPECT_EQ(a.pass, b.pass);
    EXPECT_EQ(a.samples_included, b.samples_included);
    EXPECT_EQ(a.samples_excluded, b.samples_excluded);
    EXPECT_EQ(a.median_db, b.median_db);
    EXPECT_EQ(a.mad_db, b.mad_db);
    EXPECT_EQ(a.p99_abs_db, b.p99_abs_db);
    EXPECT_EQ(a.has_worst, b.has_worst);
    EXPECT_EQ(a.worst_sample, b.worst_sample);
    EXPECT_EQ(a.worst_diff_db, b.worst_diff_db);
    EXPECT_EQ(a.worst_ref_amp, b.worst_ref_amp);
    EXPECT_EQ(a.worst_dut_amp, b.worst_dut_amp);
    EXPECT_EQ(a.longest_sustained_run_ms, b.longest_sustained_run_ms);
    EXPECT_EQ(a.sustained_run_failed, b.sustained_run_failed);
}

}  // namespace

TEST(LevelFidelity, IdenticalFilesAndConstantGain) {
    const audio ref = tone(2000, 2);
    level_fidelity_result out = run(ref, ref);
    EXPECT_EQ(out.channel_count, 2u);
    EXPECT_EQ(out.pass, 1);
    for (const level_fidelity_channel &ch : out.channels) {
        EXPECT_EQ(ch.samples_included, 2000u);
        EXPECT_EQ(ch.median_db, 0.0);
        EXPECT_EQ(ch.mad_db, 0.0);
        EXPECT_EQ(ch.p99_abs_db, 0.0);
        EXPECT_EQ(ch.has_worst, 1);
        EXPECT_EQ(ch.worst_sample, 0);  // the first included pair
        EXPECT_EQ(ch.worst_diff_db, 0.0);
        EXPECT_EQ(ch.longest_sustained_run_ms, 0.0);
    }

    audio dut = ref;
    const double gain = std::pow(10.0, 0.5 / 20.0);
    for (double &v : dut.s) v *= gain;
    out = run(ref, dut);
    EXPECT_EQ(out.pass, 1);
    EXPECT_NEAR(out.channels[0].median_db, 0.5, 1e-9);
    EXPECT_NEAR(out.channels[0].p99_abs_db, 0.5, 1e-9);
    EXPECT_NEAR(out.channels[0].mad_db, 0.0, 1e-9);
}

TEST(LevelFidelity, RunsFloorsAndPercentile) {
    const double low = std::pow(10.0, -1.2 / 20.0);
    struct row {
        const char *name;
        audio ref, dut;
        double floor_db, min_run_ms;
        // expected
        uint64_t included, excluded;
        double run_ms;
        bool run_failed, pass;
    };
    std::vector<row> rows;
    {
        // 1440 frames (30 ms at 48 kHz) 1.2 dB low, under 1% of the whole.
        row r{"30 ms sustained run", tone(200000), {}, -80.0, 20.0, 200000, 0, 30.0, true, false};
        r.dut = r.ref;
        for (size_t i = 10000; i < 11440; ++i) r.dut.s[i] *= low;
        rows.push_back(r);
        row off = r;
        off.name = "run test off with min 0: the percentile decides";
        off.min_run_ms = 0.0;
        off.run_failed = false;
        off.pass = true;
        rows.push_back(off);
        // Both sides below the floor in the middle of the run: it neither
        // extends nor breaks it.
        row quiet = r;
        quiet.name = "quiet stretch inside a run";
        for (size_t i = 10500; i < 10600; ++i) quiet.ref.s[i] = quiet.dut.s[i] = 1e-6;
        quiet.included = 200000 - 100;
        quiet.excluded = 100;
        quiet.run_ms = 1340.0 / 48.0;
        rows.push_back(quiet);
    }
    {
        audio silent;
        silent.s.assign(1000, 1e-5);
        rows.push_back({"all below the floor", silent, silent, -80.0, 20.0, 0, 1000, 0.0, false, true});
        audio zeros;
        zeros.s.assign(1000, 0.0);
        rows.push_back({"zeros under a -7000 dB floor", zeros, zeros, -7000.0, 20.0, 0, 1000, 0.0, false, true});
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const level_fidelity_result out = run(r.ref, r.dut, 0, r.floor_db, 1.02, r.min_run_ms);
        const level_fidelity_channel &ch = out.channels[0];
        EXPECT_EQ(ch.samples_included, r.included);
        EXPECT_EQ(ch.samples_excluded, r.excluded);
        EXPECT_NEAR(ch.longest_sustained_run_ms, r.run_ms, 1e-9);
        EXPECT_EQ(ch.sustained_run_failed, r.run_failed ? 1 : 0);
        EXPECT_EQ(ch.pass, r.pass ? 1 : 0);
        EXPECT_EQ(out.pass, r.pass ? 1 : 0);
        EXPECT_EQ(ch.has_worst, r.included > 0 ? 1 : 0);
        if (r.run_failed) {
            EXPECT_LE(ch.p99_abs_db, 1.02);  // the run alone fails it
            EXPECT_NEAR(ch.worst_diff_db, -1.2, 1e-9);
            EXPECT_GE(ch.worst_sample, 10000);
            EXPECT_LT(ch.worst_sample, 11440);
        }
    }
}

TEST(LevelFidelity, FloorSubstitutionAndTwoPairs) {
    // Reference below the floor, DUT above it: included, the reference
    // counted at the floor (1e-4 for -80 dB).
    audio ref, dut;
    ref.s = {1e-6, 0.5};
    dut.s = {1e-3, 0.25};
    level_fidelity_result out = run(ref, dut);
    const level_fidelity_channel &ch = out.channels[0];
    EXPECT_EQ(ch.samples_included, 2u);
    EXPECT_NEAR(ch.worst_diff_db, 20.0, 1e-9);  // 1e-3 against 1e-4
    EXPECT_EQ(ch.worst_sample, 0);
    EXPECT_EQ(ch.worst_ref_amp, 1e-6);
    // Two pairs: the percentile index is llround(0.99) = 1, the larger one.
    EXPECT_NEAR(ch.p99_abs_db, 20.0, 1e-9);
    EXPECT_NEAR(ch.median_db, (20.0 + 20.0 * std::log10(0.5)) / 2.0, 1e-9);

    // A -7000 dB floor: zeros stay excluded, a zero against a sample is
    // included with a finite difference.
    ref.s = {0.0, 0.0, 0.5};
    dut.s = {0.0, 0.5, 0.0};
    out = run(ref, dut, 0, -7000.0, 1.02, 20.0);
    EXPECT_EQ(out.channels[0].samples_excluded, 1u);
    EXPECT_EQ(out.channels[0].samples_included, 2u);
    EXPECT_TRUE(std::isfinite(out.channels[0].worst_diff_db));
    EXPECT_NEAR(out.channels[0].worst_diff_db, 20.0 * std::log10(0.5 / DBL_MIN), 1e-6);
    EXPECT_TRUE(std::isfinite(out.channels[0].mad_db));
    EXPECT_EQ(out.pass, 0);

    // Absurd float samples against that floor still give finite figures.
    ref.s = {0.0, 1e300};
    dut.s = {1e300, 0.0};
    out = run(ref, dut, 0, -7000.0, 1.02, 20.0);
    EXPECT_TRUE(std::isfinite(out.channels[0].p99_abs_db));
    EXPECT_TRUE(std::isfinite(out.channels[0].median_db));
}

TEST(LevelFidelity, OffsetsAndEmptyOverlap) {
    const audio ref = tone(100);
    audio dut;
    dut.s.assign(ref.s.begin() + 10, ref.s.end());  // DUT frame j = reference frame j + 10
    level_fidelity_result out = run(ref, dut, -10);
    EXPECT_EQ(out.channels[0].samples_included, 90u);
    EXPECT_EQ(out.channels[0].worst_sample, 10);
    EXPECT_EQ(out.channels[0].p99_abs_db, 0.0);

    out = run(ref, dut, 90);
    EXPECT_EQ(out.pass, 1);
    EXPECT_EQ(out.channels[0].pass, 1);
    EXPECT_EQ(out.channels[0].samples_included, 0u);
    EXPECT_EQ(out.channels[0].samples_excluded, 0u);
    EXPECT_EQ(out.channels[0].has_worst, 0);
}

// Random pairs with ties, zeros, stretches below the floor and offsets: every
// field must equal the literal computation bit for bit.
TEST(LevelFidelity, MatchesLiteralOracle) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> pick(0, 9);
    std::normal_distribution<double> gauss(0.0, 0.3);
    for (uint32_t trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const size_t frames = 1 + rng() % 3000;
        audio ref, dut;
        ref.channels = dut.channels = 1 + trial % 2;
        ref.s.resize(frames * ref.channels);
        for (double &v : ref.s) {
            const int p = pick(rng);
            v = p == 0 ? 0.0 : p == 1 ? 0.25 : p == 2 ? 1e-6 : gauss(rng);
        }
        dut.s = ref.s;
        for (double &v : dut.s) {
            const int p = pick(rng);
            if (p < 3) v *= 0.8;
            else if (p == 3) v = 0.0;
            else if (p == 4) v = -v;
            else if (p == 5) v += gauss(rng) * 0.01;
        }
        const int64_t offset = static_cast<int64_t>(rng() % 7) - 3;
        const double floor_db = trial % 5 == 0 ? -7000.0 : -60.0;
        const double tol = trial % 3 == 0 ? 0.0 : 1.02;
        const double min_ms = trial % 4 == 0 ? 0.0 : 0.05;
        const level_fidelity_result out = run(ref, dut, offset, floor_db, tol, min_ms);
        const wav_audio r = ref.view(), d = dut.view();
        for (uint32_t c = 0; c < ref.channels; ++c)
            expect_same(out.channels[c], literal_channel(r, d, c, offset, floor_db, tol, min_ms));
    }
}

// Overlaps long enough to be summarised on the fly: every figure must still
// equal the literal computation, also when the sample misleads the brackets
// and the check falls back to keeping every difference.
TEST(LevelFidelity, LongOverlapsMatchLiteralOracle) {
    const size_t frames = STREAM_ALL_BELOW + 30000;
    const size_t sample = stream_wide_sample_size(frames);
    std::mt19937_64 rng(17);
    std::normal_distribution<double> gauss(0.0, 0.2);
    std::uniform_int_distribution<int> pick(0, 9);
    struct row {
        const char *name;
        int kind;
    };
    // Kind 4: stereo, the two channels differing in every figure (they are
    // worked on at the same time), one of them misleading its sample.
    for (const row r : {row{"noise with quantised gain", 0}, row{"few distinct levels", 1}, row{"misleading sample", 2},
                        row{"gain drifting up, worst point moving all along", 3},
                        row{"stereo, channels unlike each other", 4}, row{"identical: every difference 0", 5},
                        row{"exactly half the level: every difference the same", 6}}) {
        SCOPED_TRACE(r.name);
        audio ref, dut;
        ref.channels = dut.channels = r.kind == 4 ? 2 : 1;
        ref.s.resize(frames * ref.channels);
        dut.s.resize(frames * dut.channels);
        if (r.kind == 4) {
            for (size_t i = 0; i < frames; ++i) {
                ref.s[2 * i] = pick(rng) == 0 ? 0.0 : gauss(rng);
                ref.s[2 * i + 1] = gauss(rng) * 0.5;
                dut.s[2 * i] = std::round(ref.s[2 * i] * 0.97 * 32767.0) / 32767.0;
                dut.s[2 * i + 1] = ref.s[2 * i + 1] * (i % 5000 < 2000 ? 1.3 : 0.99);
            }
            for (size_t j = 0; j < sample; ++j) {
                const size_t i = stream_sample_position(j, frames, sample);
                dut.s[2 * i + 1] = ref.s[2 * i + 1] * 3.0;
            }
            const level_fidelity_result out = run(ref, dut, 0, -60.0, 1.02, 0.05);
            const wav_audio rv = ref.view(), dv = dut.view();
            for (uint32_t c = 0; c < 2; ++c) {
                SCOPED_TRACE(c);
                expect_same(out.channels[c], literal_channel(rv, dv, c, 0, -60.0, 1.02, 0.05));
            }
            EXPECT_NE(out.channels[0].median_db, out.channels[1].median_db);
            continue;
        }
        for (size_t i = 0; i < frames; ++i) {
            ref.s[i] = pick(rng) == 0 ? 0.0 : gauss(rng);
            if (r.kind == 0) {
                dut.s[i] = std::round(ref.s[i] * 0.97 * 32767.0) / 32767.0;
            } else if (r.kind == 5) {
                dut.s[i] = ref.s[i];
            } else if (r.kind == 6) {
                dut.s[i] = ref.s[i] * 0.5;
            } else if (r.kind == 3) {
                dut.s[i] = ref.s[i] * (0.9 + 0.3 * static_cast<double>(i) / static_cast<double>(frames));
            } else {
                static const double gains[] = {1.0, 0.5, 2.0, 0.9};
                dut.s[i] = ref.s[i] * gains[pick(rng) % 4];
            }
        }
        if (r.kind == 2)  // the sampled pairs carry a gain the rest does not
            for (size_t j = 0; j < sample; ++j) {
                const size_t i = stream_sample_position(j, frames, sample);
                dut.s[i] = ref.s[i] * 3.0;
            }
        const level_fidelity_result out = run(ref, dut, 0, -60.0, 1.02, 0.05);
        const wav_audio rv = ref.view(), dv = dut.view();
        expect_same(out.channels[0], literal_channel(rv, dv, 0, 0, -60.0, 1.02, 0.05));
    }
}

// Every heap request refused in turn, on a short overlap (one array of the
// differences) and on a long stereo one (the streamed statistics and their
// quotient table): the check says it could not run, and its result reads
// as failed rather than as a channel with figures 0.
TEST(LevelFidelity, RefusedMemoryStopsTheCheck) {
    struct memory_case {
        const char *name;
        size_t frames;
        uint32_t channels;
    };
    const memory_case cases[] = {
        {"array of the differences", 5000, 1},
        {"streamed statistics, stereo", STREAM_ALL_BELOW + 30000, 2},
    };
    for (const memory_case &c : cases) {
        SCOPED_TRACE(c.name);
        const audio ref = tone(c.frames, c.channels);
        audio dut = ref;
        for (size_t i = 0; i < dut.s.size(); ++i) dut.s[i] *= 1.0 + 0.01 * std::sin(0.37 * static_cast<double>(i));
        const wav_audio r = ref.view(), d = dut.view();
        level_fidelity_result out;
        level_fidelity_params defaults;
        defaults.noise_floor_db = -80.0;
        defaults.p99_tolerance_db = 1.02;
        defaults.min_sustained_run_ms = 20.0;
        const uint64_t before = alloc_requests();
        ASSERT_TRUE(level_fidelity_analyze(&out, &r, &d, 0, defaults));
        ASSERT_EQ(out.pass, 1);
        const uint64_t requests = alloc_requests() - before;
        ASSERT_GT(requests, 0u);
        for (uint64_t k = 1; k <= requests; ++k) {
            alloc_refuse_nth(k);
            EXPECT_FALSE(level_fidelity_analyze(&out, &r, &d, 0, defaults)) << k;
            EXPECT_EQ(out.pass, 0) << k;
            EXPECT_EQ(out.channel_count, c.channels) << k;
            EXPECT_EQ(out.channels[0].samples_included, 0u) << k;
            EXPECT_EQ(out.channels[0].pass, 0) << k;
        }
        alloc_refuse_nth(0);
    }
}

namespace {

// A field of /proc/self/status in KiB; -1 when absent.
long status_kib(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            v = strtol(line + n + 1, nullptr, 10);
            break;
        }
    fclose(f);
    return v;
}

// Starts a new peak-RSS measurement from the current RSS.
bool reset_peak() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

}  // namespace

// Identical files give nothing but equal differences; they are counted, not
// kept, so the check's peak memory stays a small part of the two decoded
// files (it used to end in an array of every difference per channel, more
// than half a decoded file, with both channels at once).
TEST(LevelFidelity, TiedDifferencesNeedNoArrayOfTheOverlap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides the check's";
#endif
    const size_t frames = size_t{1} << 21;
    std::mt19937_64 rng(23);
    std::normal_distribution<double> gauss(0.0, 0.2);
    audio ref;
    ref.channels = 2;
    ref.s.resize(frames * 2);
    for (double &v : ref.s) v = std::round(gauss(rng) * 8388607.0) / 8388607.0;
    struct row {
        const char *name;
        double gain;
    };
    for (const row r : {row{"identical", 1.0}, row{"exactly half the level", 0.5}}) {
        SCOPED_TRACE(r.name);
        audio dut = ref;
        for (double &v : dut.s) v *= r.gain;
        if (!reset_peak()) GTEST_SKIP() << "peak RSS cannot be reset here";
        const long before = status_kib("VmRSS");
        const level_fidelity_result out = run(ref, dut, 0, -80.0, 1.02, 20.0);
        const long extra_kib = status_kib("VmHWM") - before;
        const double decoded_kib = 2.0 * static_cast<double>(ref.s.size()) * 8.0 / 1024.0;
        EXPECT_LT(static_cast<double>(extra_kib), 0.1 * decoded_kib);
        EXPECT_EQ(out.pass, r.gain == 1.0 ? 1 : 0);  // -6 dB is far outside the tolerance
        EXPECT_EQ(out.channels[1].mad_db, 0.0);
        EXPECT_EQ(out.channels[1].median_db, 20.0 * std::log10(r.gain));
    }
}
