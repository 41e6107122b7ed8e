// Bit comparison: step counting in both modes, first/worst bookkeeping, the
// verdicts, and pairs converted by sox.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/wav.h"
#include "engine/bit_compare.h"
#include "test_support.h"

namespace {

using ts::plain_audio;

// Codes at a bit depth, scaled the way the reader scales them.
plain_audio codes(uint32_t bits, std::vector<int64_t> c, uint32_t channels = 1) {
    const double full = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483647.0;
    plain_audio a;
    a.format = bits;
    a.channels = channels;
    for (int64_t v : c) a.samples.push_back(static_cast<double>(v) / full);
    return a;
}

bit_compare_result compare(const plain_audio &ref, const plain_audio &dut, int64_t offset, double tol) {
    const wav_audio r = ref.view(), d = dut.view();
    bit_compare_result out;
    bit_compare(&out, &r, &d, offset, tol);
    return out;
}

// 6 dB per doubling of the error, as the results report it.
double db_of(double steps) { return 6.0 * std::log10(steps) / 0.3010299956639812; }

}  // namespace

TEST(BitCompare, StepErrorsAndVerdicts) {
    const std::vector<int64_t> base = {0, 100, -200, 3000, -32768, 32767, 5};
    auto with = [&](size_t at, int64_t delta) {
        std::vector<int64_t> v = base;
        v[at] += delta;
        return v;
    };
    struct row {
        const char *name;
        plain_audio ref, dut;
        int64_t offset;
        uint64_t compared, differing;
        double max_db;
        bool exact_pass;   // tolerance 0
        double tol;        // a tolerance ...
        bool tol_pass;     // ... and its verdict
        uint64_t worst_frame;
    };
    const row rows[] = {
        {"identical", codes(16, base), codes(16, base), 0, 7, 0, -999.0, true, 108.0, true, 0},
        {"identical, tolerance -1000 fails", codes(16, base), codes(16, base), 0, 7, 0, -999.0, true, -1000.0, false,
         0},
        {"one step off", codes(16, base), codes(16, with(2, 1)), 0, 7, 1, 0.0, false, 0.5, true, 2},
        {"three steps", codes(16, base), codes(16, with(3, -3)), 0, 7, 1, 9.509775004326938, false, 9.5, false, 3},
        {"256 steps", codes(16, base), codes(16, with(1, 256)), 0, 7, 1, 48.0, false, 48.0, true, 1},
        {"24-bit, 256 steps", codes(24, base), codes(24, with(6, 256)), 0, 7, 1, 48.0, false, 47.9, false, 6},
        {"32-bit, one step", codes(32, base), codes(32, with(4, 1)), 0, 7, 1, 0.0, false, 0.0001, true, 4},
        {"empty overlap", codes(16, base), codes(16, base), 7, 0, 0, -999.0, false, 108.0, false, 0},
        {"empty DUT", codes(16, base), codes(16, {}), 0, 0, 0, -999.0, false, 108.0, false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const bit_compare_result exact = compare(r.ref, r.dut, r.offset, 0.0);
        EXPECT_EQ(exact.samples_compared, r.compared);
        EXPECT_EQ(exact.samples_differing, r.differing);
        EXPECT_NEAR(exact.max_error_db, r.max_db, 1e-9);
        EXPECT_EQ(exact.pass, r.exact_pass ? 1 : 0);
        EXPECT_EQ(exact.worst_diff_frame, r.worst_frame);
        if (r.differing == 0) {
            EXPECT_EQ(exact.first_diff_frame, 0u);
            EXPECT_EQ(exact.first_diff_ref_value, 0.0);
            EXPECT_EQ(exact.worst_diff_dut_value, 0.0);
        } else {
            EXPECT_EQ(exact.first_diff_frame, r.worst_frame);
            EXPECT_EQ(exact.worst_diff_ref_value, r.ref.samples[r.worst_frame]);
            EXPECT_EQ(exact.worst_diff_dut_value, r.dut.samples[r.worst_frame]);
        }
        const bit_compare_result tolerant = compare(r.ref, r.dut, r.offset, r.tol);
        EXPECT_EQ(tolerant.pass, r.tol_pass ? 1 : 0);
        EXPECT_EQ(tolerant.max_error_db, exact.max_error_db);
    }
    EXPECT_DOUBLE_EQ(db_of(3), 9.509775004326938);
}

// A reference deeper than the DUT compares codes too, the DUT's shifted up
// to the reference's depth, and counts the gap in the DUT's steps: a
// widened reference is exact against its source, half a 16-bit step (128
// 24-bit steps) reads -6 dB, a whole step 0 dB, and a differing sample is
// one whose codes differ.
TEST(BitCompare, DeeperReferenceComparesShiftedCodes) {
    const std::vector<int64_t> c16 = {0, 1, -1, 32767, -32768, 12345, -23456, 20};
    std::vector<int64_t> c24, c32;
    for (int64_t v : c16) c24.push_back(v * 256), c32.push_back(v * 65536);
    struct row {
        const char *name;
        plain_audio ref, dut;
        uint64_t differing;
        double max_error_db;  // -999 when none differs
        uint64_t first, worst;
    };
    auto nudged = [](std::vector<int64_t> v, std::vector<std::pair<size_t, int64_t>> by) {
        for (const auto &[at, delta] : by) v[at] += delta;
        return v;
    };
    const row rows[] = {
        {"24-bit widening of the 16-bit DUT", codes(24, c24), codes(16, c16), 0, -999.0, 0, 0},
        {"32-bit widening of the 16-bit DUT", codes(32, c32), codes(16, c16), 0, -999.0, 0, 0},
        {"half a step", codes(24, nudged(c24, {{5, 128}})), codes(16, c16), 1, -6.0, 5, 5},
        {"a whole step", codes(24, nudged(c24, {{6, -256}})), codes(16, c16), 1, 0.0, 6, 6},
        {"3 and 2 of 256, the larger worst",
         codes(24, nudged(c24, {{1, -2}, {7, 3}})), codes(16, c16), 2, 6.0 * std::log2(3.0 / 256.0), 1, 7},
        {"half a step at 32 bits", codes(32, nudged(c32, {{2, 32768}})), codes(16, c16), 1, -6.0, 2, 2},
        {"24-bit DUT against 32 bits", codes(32, nudged(c32, {{5, 128}})), codes(24, c24), 1,
         6.0 * std::log2(0.5), 5, 5},
        // Both at full scale are one value, 1.0, whatever the codes.
        {"full scale", codes(24, {8388607, 8388352}), codes(16, {32767, 32767}), 0, -999.0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const bit_compare_result out = compare(r.ref, r.dut, 0, 0.0);
        EXPECT_EQ(out.samples_compared, r.ref.samples.size());
        EXPECT_EQ(out.samples_differing, r.differing);
        EXPECT_NEAR(out.max_error_db, r.max_error_db, 1e-9);
        EXPECT_EQ(out.pass, r.differing == 0 ? 1 : 0);
        EXPECT_EQ(out.first_diff_frame, r.first);
        EXPECT_EQ(out.worst_diff_frame, r.worst);
        if (r.differing > 0) {
            EXPECT_EQ(out.worst_diff_ref_value, r.ref.samples[r.worst]);
            EXPECT_EQ(out.worst_diff_dut_value, r.dut.samples[r.worst]);
            EXPECT_EQ(compare(r.ref, r.dut, 0, r.max_error_db + 1e-9).pass, 1);
            EXPECT_EQ(compare(r.ref, r.dut, 0, r.max_error_db - 0.01).pass, 0);
        }
        // The other way round the same codes compare alike: a widened DUT
        // is exact, and the gap counts in the deeper DUT's steps.
        const bit_compare_result back = compare(r.dut, r.ref, 0, 0.0);
        EXPECT_EQ(back.samples_differing, r.differing);
    }
}

// A deeper DUT compares integer codes, the reference's shifted to the DUT's
// depth, for the count and the verdict as for the error: a lossless widening
// is bit-exact (1/32767 and 256/8388607 are unequal doubles but one code),
// one 16-bit step is 256 24-bit steps.
TEST(BitCompare, WiderDutComparesShiftedCodes) {
    std::vector<int64_t> c16 = {0, 1, -1, 32767, -32768, 12345, -23456}, c24;
    for (int64_t v : c16) c24.push_back(v * 256);
    bit_compare_result out = compare(codes(16, c16), codes(24, c24), 0, 0.0);
    EXPECT_EQ(out.max_error_db, -999.0);
    EXPECT_EQ(out.samples_differing, 0u);
    EXPECT_EQ(out.pass, 1);
    EXPECT_EQ(out.first_diff_ref_value, 0.0);
    EXPECT_EQ(compare(codes(16, c16), codes(24, c24), 0, 0.5).pass, 1);

    c24[5] += 256;
    out = compare(codes(16, c16), codes(24, c24), 0, 0.0);
    EXPECT_NEAR(out.max_error_db, 48.0, 1e-9);
    EXPECT_EQ(out.worst_diff_frame, 5u);
    EXPECT_EQ(out.samples_differing, 1u);
    EXPECT_EQ(out.first_diff_frame, 5u);
    EXPECT_EQ(out.pass, 0);
    c24[5] -= 255;  // one 24-bit step off now
    EXPECT_NEAR(compare(codes(16, c16), codes(24, c24), 0, 0.0).max_error_db, 0.0, 1e-12);

    std::vector<int64_t> c32, c24to32;
    for (int64_t v : c16) c32.push_back(v * 65536);
    out = compare(codes(16, c16), codes(32, c32), 0, 0.0);
    EXPECT_EQ(out.max_error_db, -999.0);
    EXPECT_EQ(out.samples_differing, 0u);
    EXPECT_EQ(out.pass, 1);
    const std::vector<int64_t> odd24 = {0, 1, -1, 8388607, -8388608, 1234567, -7654321};
    for (int64_t v : odd24) c24to32.push_back(v * 256);
    out = compare(codes(24, odd24), codes(32, c24to32), 0, 0.0);
    EXPECT_EQ(out.samples_differing, 0u);
    EXPECT_EQ(out.pass, 1);
}

// A float DUT holding only the reference depth's integer codes, under either
// common scale, is compared code by code; one sample that is no code puts
// the whole comparison back into float mode.
TEST(BitCompare, FloatCopiesOfIntegerCodes) {
    const std::vector<int64_t> c16 = {0, 1, -1, 32767, -32768, 12345, -23456};
    const std::vector<int64_t> c24 = {0, 1, -1, 8388607, -8388608, 1234567, -7654321};
    struct row {
        const char *name;
        uint32_t bits;
        uint32_t dut_format;
        double scale;        // DUT sample = code / scale, stored at the DUT's precision
        int64_t nudge_code;  // added to the code of frame 5
        double nudge_value;  // added to the DUT value of frame 5 afterwards
        uint64_t differing;
        double max_error_db;
    };
    const row rows[] = {
        {"16-bit, float32 code/32768", 16, WAV_FORMAT_FLOAT32, 32768.0, 0, 0.0, 0, -999.0},
        {"16-bit, float32 code/32767", 16, WAV_FORMAT_FLOAT32, 32767.0, 0, 0.0, 0, -999.0},
        {"16-bit, float64 code/32768", 16, WAV_FORMAT_FLOAT64, 32768.0, 0, 0.0, 0, -999.0},
        {"16-bit, float64 code/32767", 16, WAV_FORMAT_FLOAT64, 32767.0, 0, 0.0, 0, -999.0},
        {"24-bit, float32 code/8388608", 24, WAV_FORMAT_FLOAT32, 8388608.0, 0, 0.0, 0, -999.0},
        {"24-bit, float64 code/8388607", 24, WAV_FORMAT_FLOAT64, 8388607.0, 0, 0.0, 0, -999.0},
        // Differences are counted in the reference's steps.
        {"16-bit, one code off by 2", 16, WAV_FORMAT_FLOAT32, 32768.0, 2, 0.0, 1, 6.0},
        {"24-bit, one code off by 1", 24, WAV_FORMAT_FLOAT32, 8388608.0, -1, 0.0, 1, 0.0},
        // Not every sample a code: float mode, 24-bit steps, every sample
        // whose value is not the reference's differs.
        {"16-bit code/32768 with one sample off the grid", 16, WAV_FORMAT_FLOAT32, 32768.0, 0, 1e-6, 6, -999.5},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<int64_t> &c = r.bits == 16 ? c16 : c24;
        plain_audio dut;
        dut.format = r.dut_format;
        for (size_t i = 0; i < c.size(); ++i) {
            const double code = static_cast<double>(c[i] + (i == 5 ? r.nudge_code : 0));
            double v = code / r.scale;
            if (r.dut_format == WAV_FORMAT_FLOAT32) v = static_cast<float>(v);
            if (i == 5) v += r.nudge_value;
            dut.samples.push_back(r.dut_format == WAV_FORMAT_FLOAT32 ? static_cast<float>(v) : v);
        }
        const bit_compare_result out = compare(codes(r.bits, c), dut, 0, 0.0);
        EXPECT_EQ(out.samples_compared, c.size());
        EXPECT_EQ(out.samples_differing, r.differing);
        if (r.max_error_db > -999.5) {
            EXPECT_NEAR(out.max_error_db, r.max_error_db, 1e-9);
            EXPECT_EQ(out.pass, r.differing == 0 ? 1 : 0);
        } else {
            EXPECT_GT(out.max_error_db, -999.0);  // float mode measures what is off
        }
        if (r.differing == 1) {
            EXPECT_EQ(out.worst_diff_frame, 5u);
        }
    }
}

TEST(BitCompare, FloatModeNegativeOffsetAndTies) {
    // Float: errors in 24-bit steps, below 1 allowed.
    plain_audio ref, dut;
    ref.format = 16;
    dut.format = WAV_FORMAT_FLOAT32;
    ref.samples = {0.25, 0.5, -0.5};
    dut.samples = {0.25, 0.5 + 1e-7, -0.5};
    bit_compare_result out = compare(ref, dut, 0, 0.0);
    EXPECT_NEAR(out.max_error_db, 6.0 * std::log10(0.8388607) / 0.3010299956639812, 1e-6);
    EXPECT_NEAR(out.max_error_db, -1.52, 0.01);
    EXPECT_EQ(out.worst_diff_frame, 1u);

    // Stereo, negative offset: reference frame i meets DUT frame i - 2.
    const plain_audio r2 = codes(16, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, 2);
    const plain_audio d2 = codes(16, {3, 3, 4, 7, 5, 2, 9, 9}, 2);
    out = compare(r2, d2, -2, 0.0);
    EXPECT_EQ(out.samples_compared, 6u);  // reference frames 2..4
    EXPECT_EQ(out.samples_differing, 2u);
    EXPECT_EQ(out.first_diff_frame, 3u);
    EXPECT_EQ(out.first_diff_channel, 1u);
    // Both errors are 3 steps: the earlier one stays the worst.
    EXPECT_EQ(out.worst_diff_frame, 3u);
    EXPECT_EQ(out.worst_diff_channel, 1u);
    EXPECT_EQ(out.worst_diff_ref_value, 4.0 / 32767.0);
    EXPECT_EQ(out.worst_diff_dut_value, 7.0 / 32767.0);
    EXPECT_NEAR(out.max_error_db, 9.509775004326938, 1e-12);
}

// Pairs converted by sox (no dither): 24 to 16 bits stays within 6 dB;
// 16 to 24 or 32 and 24 to 32 bits are lossless, so bit-exact.
TEST(BitCompare, SoxConvertedPairs) {
    CORVANE_NEED_PROGRAM("sox");
    ts::temp_dir dir;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(2 * 4000);
    for (double &v : x) v = u(rng);
    x[0] = 1.0, x[1] = -1.0, x[2] = 0.99999, x[3] = -0.99999;
    ts::write_file(dir.file("ref24.wav"), ts::make_wav(x, 2, 48000, 24));
    ts::write_file(dir.file("ref16.wav"), ts::make_wav(x, 2, 48000, 16));
    ASSERT_EQ(ts::shell("sox -D '" + dir.file("ref24.wav") + "' -b 16 '" + dir.file("dut16.wav") + "' 2>/dev/null"), 0);
    ASSERT_EQ(ts::shell("sox -D '" + dir.file("ref16.wav") + "' -b 24 '" + dir.file("dut24.wav") + "' 2>/dev/null"), 0);
    ASSERT_EQ(ts::shell("sox -D '" + dir.file("ref16.wav") + "' -b 32 '" + dir.file("dut16to32.wav") + "' 2>/dev/null"),
              0);
    ASSERT_EQ(ts::shell("sox -D '" + dir.file("ref24.wav") + "' -b 32 '" + dir.file("dut24to32.wav") + "' 2>/dev/null"),
              0);

    struct pair {
        const char *ref, *dut;
    };
    for (const pair p : {pair{"ref24.wav", "dut16.wav"}, pair{"ref16.wav", "dut24.wav"},
                         pair{"ref16.wav", "dut16to32.wav"}, pair{"ref24.wav", "dut24to32.wav"}}) {
        SCOPED_TRACE(p.dut);
        wav_audio ref, dut;
        wav_error error;
        ASSERT_TRUE(wav_read(dir.file(p.ref).c_str(), &ref, &error)) << ts::reason(error);
        ASSERT_TRUE(wav_read(dir.file(p.dut).c_str(), &dut, &error)) << ts::reason(error);
        bit_compare_result out, exact;
        bit_compare(&out, &ref, &dut, 0, 108.0);
        bit_compare(&exact, &ref, &dut, 0, 0.0);
        EXPECT_EQ(out.samples_compared, x.size());
        if (dut.format == 16) {
            EXPECT_GT(out.samples_differing, 0u);
            EXPECT_LE(out.max_error_db, 6.0);
            EXPECT_EQ(exact.pass, 0);
        } else {
            EXPECT_EQ(out.samples_differing, 0u);
            EXPECT_EQ(out.max_error_db, -999.0);
            EXPECT_EQ(exact.pass, 1);
        }
        EXPECT_EQ(out.pass, 1);
        wav_free(&ref);
        wav_free(&dut);
    }
}

// A long pair is scanned in pieces: the count adds up across them, the first
// difference is the earliest one, and of equal largest errors in different
// pieces the earliest is the worst, as a scan from start to end finds them.
TEST(BitCompare, LongPairsReadAsOneScan) {
    const int64_t frames = 5 * 65536 + 123;
    std::vector<int64_t> ref_codes(size_t(2 * frames)), dut_codes;
    std::mt19937_64 rng(3);
    for (int64_t &c : ref_codes) c = int64_t(rng() % 2000000) - 1000000;
    struct planted {
        int64_t frame;
        uint32_t channel;
        int64_t steps;
    };
    const planted rows[] = {{70000, 1, 1}, {100000, 0, 5}, {150000, 0, 3}, {250000, 1, 5}, {frames - 1, 1, 4}};
    for (int64_t offset : {int64_t(0), int64_t(-17)}) {
        SCOPED_TRACE(offset);
        // The DUT holds the reference offset frames earlier (a negative offset
        // drops its first frames from the overlap).
        dut_codes.assign(ref_codes.begin() + std::ptrdiff_t(-offset * 2), ref_codes.end());
        for (const planted &p : rows) dut_codes[size_t(2 * (p.frame + offset) + p.channel)] += p.steps;
        const bit_compare_result r = compare(codes(24, ref_codes, 2), codes(24, dut_codes, 2), offset, 0.0);
        EXPECT_EQ(r.samples_compared, uint64_t(2 * (frames + offset)));
        EXPECT_EQ(r.samples_differing, 5u);
        EXPECT_EQ(r.first_diff_frame, 70000u);
        EXPECT_EQ(r.first_diff_channel, 1u);
        EXPECT_EQ(r.worst_diff_frame, 100000u);
        EXPECT_EQ(r.worst_diff_channel, 0u);
        EXPECT_DOUBLE_EQ(r.max_error_db, db_of(5));
        EXPECT_EQ(r.pass, 0);
    }
}
