// Time-domain check: tiers, floor exclusion and substitution, the worst
// sample, the overlap, and figures that stay finite for hostile input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/time_domain.h"
#include "test_support.h"

namespace {

using ts::mem_audio;

// The check's built-in settings.
time_domain_params td_settings() {
    // The check's defaults, in dB and percent: a -80 dB floor, a -60 dB peak threshold and a -70
    // dB low-level threshold, with 10 % tolerance for the peak tier and 50 % for the other two;
    // each test copies these and overwrites only what it varies.
    time_domain_params p;
    p.noise_floor_db = -80.0;
    p.peak_threshold_db = -60.0;
    p.peak_tolerance_pct = 10.0;
    p.low_level_signal_threshold_db = -70.0;
    p.low_level_signal_tolerance_pct = 50.0;
    p.signal_tolerance_pct = 50.0;
    return p;
}

// time_domain_analyze fills a result through a pointer, and this returns it by value so every case
// starts from a fresh result; offset is where the reference's frame 0 falls in the DUT, as the
// offset test's mapping j = ref_frame + offset shows.
time_domain_result run(const mem_audio &ref, const mem_audio &dut, int64_t offset, const time_domain_params &s) {
    time_domain_result r;
    time_domain_analyze(&r, &ref.audio, &dut.audio, offset, s);
    return r;
}

}  // namespace

// One sample pair per case. Tolerances are 0 unless the case sets one, so a
// nonzero deviation fails and shows its tier and percentage.
TEST(TimeDomain, OnePairCases) {
    // -80 / 20 = -4, so n80 is 1e-4, and 2 * n80 and 4 * n80 below are 2e-4 and 4e-4.
    const double n80 = std::pow(10.0, -80.0 / 20.0);  // the floor the check derives from -80 dB
    enum tier { none = -1, low = 0, signal = 1, peak = 2 };
    struct pair_case {
        const char *name;
        double r, d;
        double floor_db, peak_db, low_db;
        double tol;         // the same tolerance for all three tiers
        bool excluded;
        tier failed_tier;   // none: included and passed
        double dev;         // expected deviation of a failing sample (percent)
        double dev_slack;   // allowed error of dev
    };
    // The figures follow |d - r| / |r| * 100: 0.5 against 0.625 gives 0.125 / 0.5 = 25 %, which
    // passes a 25 % tolerance, so only a larger deviation fails. A zero side is raised to the
    // floor with the other side's sign: 0 against 2e-4 becomes 1e-4 against 2e-4, which is 100 %,
    // and 4e-4 against 0 becomes 4e-4 against 1e-4, which is 75 %. The tier follows the larger
    // magnitude: 0.05 against 0.2 lands in the peak tier at -20 dB (0.1) and deviates 0.15 / 0.05
    // = 300 %.
    const pair_case cases[] = {
        {"signal tier exactly at tolerance passes", 0.5, 0.625, -80, 0, -70, 25.0, false, none, 0, 0},
        {"signal tier just above tolerance fails", 0.5, 0.62500001, -80, 0, -70, 25.0, false, signal, 25.000002, 1e-6},
        {"negative pair like positive", -0.5, -0.55, -80, 0, -70, 0.0, false, signal, 10.0, 1e-9},
        {"positive pair", 0.5, 0.55, -80, 0, -70, 0.0, false, signal, 10.0, 1e-9},
        {"sign flip is 200 percent", 0.5, -0.5, -80, 0, -70, 0.0, false, signal, 200.0, 0},
        {"peak tier by the reference", 0.5, 0.55, -80, -20, -70, 0.0, false, peak, 10.0, 1e-9},
        {"peak tier by the DUT only", 0.05, 0.2, -80, -20, -70, 0.0, false, peak, 300.0, 1e-9},
        {"zero reference raised to the floor", 0.0, 2 * n80, -80, -60, -70, 0.0, false, low, 100.0, 1e-9},
        {"zero reference takes the DUT's sign", 0.0, -2 * n80, -80, -60, -70, 0.0, false, low, 100.0, 1e-9},
        // 4N lies above the low-level threshold (about 3.16N): signal tier.
        {"zero DUT raised with the reference's sign", 4 * n80, 0.0, -80, -60, -70, 0.0, false, signal, 75.0, 1e-9},
        {"zero DUT under a negative reference", -4 * n80, 0.0, -80, -60, -70, 0.0, false, signal, 75.0, 1e-9},
        {"negative zero DUT counts as positive", 4 * n80, -0.0, -80, -60, -70, 0.0, false, signal, 75.0, 1e-9},
        {"low reference, DUT above the low level: signal", 1e-4 * 2, 0.5e-3, -80, -60, -70, 0.0, false, signal, 150.0,
         1e-9},
        {"both exactly at the floor: excluded", 1.0, -1.0, 0, 10, 5, 0.0, true, none, 0, 0},
        {"both below the floor: excluded", 0.5e-4, -0.9e-4, -80, -60, -70, 0.0, true, none, 0, 0},
        {"-inf floor, both zero: excluded", 0.0, 0.0, -INFINITY, -60, -70, 0.0, true, none, 0, 0},
        {"-inf floor, zero reference fails finitely", 0.0, 0.5, -INFINITY, -60, -70, 1e300, false, peak, DBL_MAX, 0},
        {"huge float samples of opposite sign", 1e200, -1e200, -80, -60, -70, 0.0, false, peak, 200.0, 1e-9},
        {"samples near the largest double", 1.7e308, -1.7e308, -80, -60, -70, 0.0, false, peak, 200.0, 1e-9},
        {"tiny reference under a -inf floor", 1e-300, 1e300, -INFINITY, -60, -70, 1e300, false, peak, DBL_MAX, 0},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        mem_audio ref(48000, 1, {c.r}), dut(48000, 1, {c.d});
        time_domain_params s = td_settings();
        s.noise_floor_db = c.floor_db;
        s.peak_threshold_db = c.peak_db;
        s.low_level_signal_threshold_db = c.low_db;
        // One chained assignment gives all three tiers the case's tolerance, so a case fails the
        // same way whichever tier it lands in.
        s.peak_tolerance_pct = s.low_level_signal_tolerance_pct = s.signal_tolerance_pct = c.tol;
        const time_domain_result r = run(ref, dut, 0, s);
        const time_domain_channel &ch = r.channels[0];
        EXPECT_EQ(r.channel_count, 1u);
        EXPECT_EQ(ch.samples_excluded, c.excluded ? 1u : 0u);
        EXPECT_EQ(ch.samples_included, c.excluded ? 0u : 1u);
        const bool fails = c.failed_tier != none;
        EXPECT_EQ(ch.total_fails, fails ? 1u : 0u);
        // pass is an int flag, 1 or 0, not a count.
        EXPECT_EQ(ch.pass, fails ? 0 : 1);
        EXPECT_EQ(r.pass, ch.pass);
        EXPECT_EQ(ch.has_worst, fails ? 1 : 0);
        EXPECT_EQ(ch.fails_low_level_signal_tier, c.failed_tier == low ? 1u : 0u);
        EXPECT_EQ(ch.fails_signal_tier, c.failed_tier == signal ? 1u : 0u);
        EXPECT_EQ(ch.fails_peak_tier, c.failed_tier == peak ? 1u : 0u);
        // This holds for the -inf floor cases too, where the deviation is capped at DBL_MAX
        // instead of becoming infinite.
        EXPECT_TRUE(std::isfinite(ch.worst_diff_pct));
        if (fails) {
            EXPECT_NEAR(ch.worst_diff_pct, c.dev, c.dev_slack);
            EXPECT_EQ(ch.worst_ref_amp, c.r);  // as read, before any substitution
            EXPECT_EQ(ch.worst_dut_amp, c.d);
            EXPECT_EQ(ch.worst_tolerance_pct, c.tol);
            // worst_sample is a frame index, and a single-frame file has only frame 0.
            EXPECT_EQ(ch.worst_sample, 0);
        } else {
            // The worst fields come only from failing samples: the 25 % case that passes still
            // leaves them at zero.
            EXPECT_EQ(ch.worst_diff_pct, 0.0);
            EXPECT_EQ(ch.worst_ref_amp, 0.0);
            EXPECT_EQ(ch.worst_tolerance_pct, 0.0);
        }
    }
}

// Each tier fails against its own tolerance only.
TEST(TimeDomain, EachTierUsesItsTolerance) {
    // Floor -80 dB, low-level -70 dB (3.16e-4), peak -20 dB (0.1). Each pair deviates 20 %.
    mem_audio ref(48000, 1, {2e-4, 0.01, 0.5}), dut(48000, 1, {2.4e-4, 0.012, 0.6});
    struct tol_case {
        const char *name;
        double low_tol, signal_tol, peak_tol;
        uint64_t low_fails, signal_fails, peak_fails;
    };
    // The three pairs fall in the low tier (2e-4 is under -70 dB, about 3.16e-4), the signal tier
    // (0.01) and the peak tier (0.5 is over 0.1). Each deviates by 20 %: 0.4e-4 / 2e-4, 0.002 /
    // 0.01 and 0.1 / 0.5. Tolerances of 19.5 and 20.5 lie either side of 20, so rounding in the
    // quotient cannot change the outcome.
    const tol_case cases[] = {
        {"all tolerant", 20.5, 20.5, 20.5, 0, 0, 0},
        {"low-level strict", 19.5, 20.5, 20.5, 1, 0, 0},
        {"signal strict", 20.5, 19.5, 20.5, 0, 1, 0},
        {"peak strict", 20.5, 20.5, 19.5, 0, 0, 1},
        {"all strict", 19.5, 19.5, 19.5, 1, 1, 1},
    };
    for (const tol_case &c : cases) {
        SCOPED_TRACE(c.name);
        time_domain_params s = td_settings();
        // A peak threshold of -20 dB (0.1) is needed to keep 0.01 in the signal tier; at the
        // default -60 dB (0.001) it would count as peak.
        s.peak_threshold_db = -20.0;
        s.low_level_signal_tolerance_pct = c.low_tol;
        s.signal_tolerance_pct = c.signal_tol;
        s.peak_tolerance_pct = c.peak_tol;
        const time_domain_channel ch = run(ref, dut, 0, s).channels[0];
        EXPECT_EQ(ch.samples_included, 3u);
        EXPECT_EQ(ch.fails_low_level_signal_tier, c.low_fails);
        EXPECT_EQ(ch.fails_signal_tier, c.signal_fails);
        EXPECT_EQ(ch.fails_peak_tier, c.peak_fails);
        // A failing sample is counted in exactly one tier, so the tier counts add up to the total.
        EXPECT_EQ(ch.total_fails, c.low_fails + c.signal_fails + c.peak_fails);
    }
}

// Identical files: nothing fails; samples above the floor are included, the
// rest excluded, per channel.
TEST(TimeDomain, IdenticalStereoFiles) {
    // The samples are interleaved left, right, left, right, as mem_audio takes them for two
    // channels.
    std::vector<double> x;
    uint64_t above[2] = {0, 0};
    const double floor = std::pow(10.0, -80.0 / 20.0);
    for (int i = 0; i < 2000; ++i) {
        const double l = i < 500 ? 0.0 : 0.7 * std::sin(0.05 * i);
        // The residues 0 to 6 give 0, 3e-5, 6e-5 and 9e-5, which are at or below the 1e-4 floor,
        // and 1.2e-4, 1.5e-4 and 1.8e-4, which are above it: three of every seven frames are
        // included.
        const double r = (i % 7) * 3e-5;  // straddles the floor
        x.push_back(l);
        x.push_back(r);
        // The strict > matches the check, which excludes a sample lying exactly on the floor.
        above[0] += std::fabs(l) > floor;
        above[1] += std::fabs(r) > floor;
    }
    mem_audio ref(48000, 2, x), dut(48000, 2, x);
    time_domain_params s = td_settings();
    // Zero tolerance still passes because identical samples deviate by exactly 0, and 0 is not
    // above 0.
    s.low_level_signal_tolerance_pct = s.signal_tolerance_pct = s.peak_tolerance_pct = 0.0;
    const time_domain_result r = run(ref, dut, 0, s);
    EXPECT_EQ(r.pass, 1);
    EXPECT_EQ(r.channel_count, 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(r.channels[c].pass, 1);
        EXPECT_EQ(r.channels[c].total_fails, 0u);
        EXPECT_EQ(r.channels[c].has_worst, 0);
        EXPECT_EQ(r.channels[c].samples_included, above[c]);
        EXPECT_EQ(r.channels[c].samples_included + r.channels[c].samples_excluded, 2000u);
    }
}

// The overlap and the offset: frame indexes are reference frames, only the
// overlap is compared, the first of equal worst deviations wins, and a
// channel's failure fails the check.
TEST(TimeDomain, OffsetOverlapAndWorstSample) {
    // Reference of 10 frames of 0.5 on both channels.
    std::vector<double> rs(20, 0.5);
    // compared is the overlap length. Reference frame i pairs with DUT frame i + offset. With
    // offset 3, frames 0..9 map to 3..12, all inside 13 frames, so 10 are compared. With offset
    // -2, only frames 2..9 map into 0..7, so 8 are compared.
    struct offset_case {
        const char *name;
        int64_t offset;
        size_t dut_frames;
        uint64_t compared;
    };
    const offset_case cases[] = {
        {"DUT starts 3 frames later", 3, 13, 10},
        {"DUT starts 2 frames earlier", -2, 8, 8},
        {"DUT shorter than the reference", 0, 6, 6},
    };
    for (const offset_case &c : cases) {
        SCOPED_TRACE(c.name);
        // DUT equal to the reference where paired; deviations of 20 % at reference
        // frames 4 and 5 (the first one must be reported) and 10 % at frame 3, left only.
        std::vector<double> ds(2 * c.dut_frames, 0.5);
        // The lambda writes only the left channel, at index 2 * j, and skips reference frames that
        // have no DUT frame. In every case, frames 3, 4 and 5 land inside the DUT, so all three
        // deviations are compared.
        auto set = [&](int64_t ref_frame, double v) {
            const int64_t j = ref_frame + c.offset;
            if (j >= 0 && j < static_cast<int64_t>(c.dut_frames)) ds[static_cast<size_t>(2 * j)] = v;
        };
        set(3, 0.55);
        set(4, 0.6);
        set(5, 0.4);
        mem_audio ref(48000, 2, rs), dut(48000, 2, ds);
        time_domain_params s = td_settings();
        // A 0.5 sample lies above the -60 dB peak threshold. Both tolerances are set to 5 % so
        // that the 10 % and 20 % deviations fail whichever tier they fall in.
        s.signal_tolerance_pct = s.peak_tolerance_pct = 5.0;
        const time_domain_result r = run(ref, dut, c.offset, s);
        const time_domain_channel &l = r.channels[0];
        EXPECT_EQ(l.samples_included, c.compared);
        EXPECT_EQ(r.channels[1].samples_included, c.compared);
        EXPECT_EQ(r.channels[1].pass, 1);
        EXPECT_EQ(l.total_fails, 3u);
        // Frames 4 and 5 both deviate by 20 %, and frame 4 is reported, so a later equal deviation
        // does not replace the worst. The index counts reference frames and is unaffected by the
        // offset.
        EXPECT_EQ(l.worst_sample, 4);
        EXPECT_NEAR(l.worst_diff_pct, 20.0, 1e-9);
        EXPECT_EQ(l.worst_dut_amp, 0.6);
        // The right channel passes, but one failing channel is enough to fail the whole result.
        EXPECT_EQ(r.pass, 0);
    }
}

TEST(TimeDomain, EmptyOverlapAndNoChannels) {
    mem_audio ref(48000, 2, std::vector<double>(8, 0.5)), dut(48000, 2, std::vector<double>(8, -0.5));
    // The files have 4 frames. Offsets 4 and -4 map every reference frame outside 0..3, and 100
    // does too, so nothing is paired. The check then passes with all counts at zero, even though
    // every sample differs in sign.
    for (int64_t offset : {4, -4, 100}) {
        SCOPED_TRACE(offset);
        const time_domain_result r = run(ref, dut, offset, td_settings());
        EXPECT_EQ(r.pass, 1);
        EXPECT_EQ(r.channel_count, 2u);
        for (const time_domain_channel &ch : r.channels) {
            EXPECT_EQ(ch.pass, 1);
            EXPECT_EQ(ch.samples_included + ch.samples_excluded + ch.total_fails, 0u);
        }
    }
    // A mono file leaves the second channel zero.
    mem_audio mono_ref(48000, 1, {0.5, 0.5}), mono_dut(48000, 1, {0.5, -0.5});
    // Entries past channel_count stay zeroed, so their pass is 0, and only the first channel_count
    // entries hold results.
    const time_domain_result m = run(mono_ref, mono_dut, 0, td_settings());
    // 0.5 against -0.5 is a 200 % deviation, far over the default 10 % peak tolerance.
    EXPECT_EQ(m.channels[0].total_fails, 1u);
    EXPECT_EQ(m.channels[1].pass, 0);
    EXPECT_EQ(m.channels[1].samples_included, 0u);
    // A reference without channels passes.
    mem_audio none(48000, 1, {});
    // The channel count is forced to zero after construction, because mem_audio derives it from
    // its channel argument.
    none.audio.channels = 0;
    EXPECT_EQ(run(none, mono_dut, 0, td_settings()).pass, 1);
}

TEST(TimeDomain, DeviationStaysFinite) {
    // A zero reference with a zero DUT gives 0, not the 0 / 0 NaN.
    EXPECT_EQ(time_domain_deviation_pct(0.0, 0.0), 0.0);
    // A zero reference against even a denormal DUT gives DBL_MAX, not infinity.
    EXPECT_EQ(time_domain_deviation_pct(0.0, 1e-320), DBL_MAX);
    // Subtracting -DBL_MAX from DBL_MAX would overflow, yet the opposite signs still give exactly
    // 200.
    EXPECT_EQ(time_domain_deviation_pct(DBL_MAX, -DBL_MAX), 200.0);
    // Dividing DBL_MAX by DBL_MIN would overflow, so the result is capped at DBL_MAX.
    EXPECT_EQ(time_domain_deviation_pct(DBL_MIN, DBL_MAX), DBL_MAX);
    EXPECT_NEAR(time_domain_deviation_pct(-1e300, 1e300), 200.0, 1e-9);
}
