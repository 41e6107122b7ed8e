// The Bit-Exactness / Bit Accuracy card and the Level Fidelity card on
// hand-filled page records: tiles, the difference-rate bar, badges, the
// gain-tracking tables in mono and stereo, and figures that are not numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "report/cards.h"
#include "page_records.h"
#include "test_support.h"

namespace {

using ts::heap_limit;
using ts::page_text;

// A page pointing at its own records, as the analyze command fills it: the
// disabled comparisons still point at zeroed records that passed.
struct card_page {
    // Value-initialised so every field of the reference starts at zero; only the rate and the
    // channel count are set below, and `records.run.ref` is pointed here.
    wav_audio ref{};
    ts::page_records records;
    // These references alias fields inside `records`, so tests write through `p.exact`, `p.params`
    // and so on and the card reads the same memory through `page`.
    analysis_params &params = records.run.params;
    bit_compare_result &exact = records.run.bitexact;
    bit_compare_result &accuracy = records.run.bit_accuracy;
    level_fidelity_result &level = records.run.level_fidelity;
    const report_page_data &page = records.page;
    // Channel count drives the column layout of the level card: 1 gives a single "Value" column, 2
    // or more gives L and R.
    explicit card_page(uint32_t channels) {
        ref.sample_rate = 48000;
        ref.channels = channels;
        level.channel_count = channels;
        // The run record holds a pointer to this object's own `ref`, which is why copying and
        // assignment are deleted below: a copy would still point at the original.
        records.run.ref = &ref;
        // Tests that do not set a tolerance see it as "108.00 dB tolerance" in the Bit Accuracy
        // pass tile.
        params.bit_accuracy_tolerance_db = 108.0;
        // Gating on gives the Pass/Fail badge; with 0 the level card shows the "Reference Only"
        // info badge instead.
        params.level_fidelity_gating = 1;
        // P99 values strictly above this are marked `fail`; exactly 1.02 is not, as
        // `P99MarkAgainstTolerance` checks.
        params.level_fidelity.p99_tolerance_db = 1.02;
    }
    card_page(const card_page &) = delete;
    card_page &operator=(const card_page &) = delete;

    // The writer must return true even when it writes nothing: `AbsentWhenNeitherComparisonRan`
    // expects an empty string and still passes this check.
    std::string bit_card() const {
        page_text t;
        EXPECT_TRUE(write_bit_exactness_card(&t.b, page));
        return t.str();
    }
    // Same contract as `bit_card`, for the Level Fidelity card.
    std::string level_card() const {
        page_text t;
        EXPECT_TRUE(write_level_fidelity_card(&t.b, page));
        return t.str();
    }
};

bool has(const std::string &html, const std::string &fragment) { return html.find(fragment) != std::string::npos; }

// Catches "nan" and "inf" in any of these spellings leaking from printf-style formatting. A
// lowercase "inf" would also match an "info" badge class, so it is only used on pages whose badge
// is pass or fail.
void expect_no_non_finite_words(const std::string &html) {
    for (const char *word : {"nan", "NaN", "NAN", "inf", "INF"}) EXPECT_FALSE(has(html, word)) << word << "\n" << html;
}

// 3 of 48000 samples differ: first at 0.5 s on the left, worst at 1 s on the
// right.
void three_differing(bit_compare_result &r) {
    // Fail, with 3 / 48000 = 0.00625 %, which the card prints as "0.0063%".
    r.pass = 0;
    r.samples_compared = 48000;
    r.samples_differing = 3;
    // At 48000 Hz frame 24000 is 0.5 s, printed as "500.00 ms"; frame 48000 below is printed as
    // "1.000 s".
    r.first_diff_frame = 24000;
    r.first_diff_channel = 0;
    r.first_diff_ref_value = 0.25;
    // The difference 0.0000312 prints with six decimals as "0.000031".
    r.first_diff_dut_value = 0.2500312;
    r.worst_diff_frame = 48000;
    // The worst point differs from the first in both frame and channel, so both diff tiles appear.
    r.worst_diff_channel = 1;
    r.worst_diff_ref_value = -0.5;
    r.worst_diff_dut_value = -0.5125;
}

// Times under one second use milliseconds with two decimals. The first-diff value has plain class
// "v", while the worst tile's value carries "fail".
const char *kFirstDiffTile =
    "<div class=\"tile tile-wide\"><div class=\"k\">First Diff</div><div class=\"v\">frame 24000 (500.00 "
    "ms)</div>\n<div class=\"v-sub\">ref 0.250000 &rarr; dut 0.250031 &middot; <span class=\"delta\">&Delta; "
    "0.000031</span></div></div>\n";
const char *kWorstDiffTile =
    "<div class=\"tile tile-wide\"><div class=\"k\">Worst Diff</div><div class=\"v fail\">frame 48000 (1.000 "
    "s)</div>\n<div class=\"v-sub\">ref -0.500000 &rarr; dut -0.512500 &middot; <span class=\"delta\">&Delta; "
    "0.012500</span></div></div>\n";

// Both enable switches stay zero, so even a failing record produces no card at all.
TEST(BitExactnessCard, AbsentWhenNeitherComparisonRan) {
    card_page p(2);
    three_differing(p.exact);
    EXPECT_EQ(p.bit_card(), "");
}

TEST(BitExactnessCard, FewDifferencesWhole) {
    card_page p(2);
    p.params.bitexact_enabled = 1;
    three_differing(p.exact);
    // The whole card, in order: head with badge, count tile, first and worst tiles, then the rate
    // bar. Its width 0.8 is 100 * sqrt(3 / 48000) with one decimal.
    EXPECT_EQ(p.bit_card(),
              std::string("<section class=\"card\" id=\"bitexact\">\n<div class=\"card-head\">\n<div "
                          "class=\"htext\"><h3>Bit-Exactness</h3></div>\n<span class=\"badge fail\">Fail</span>\n"
                          "</div>\n<div class=\"card-body\">\n<div class=\"tile-row\">\n<div class=\"tile\"><div "
                          "class=\"k\">Samples Differing</div><div class=\"v fail\">3 <span class=\"pct\">of 48000 "
                          "&middot; 0.0063%</span></div></div>\n") +
                  kFirstDiffTile + kWorstDiffTile +
                  "</div>\n<div class=\"diffrate-bar\">\n<div class=\"diffrate-bar-track\"><div "
                  "class=\"diffrate-bar-fill\" style=\"width: 0.8%;\"></div></div>\n<div "
                  "class=\"diffrate-bar-label\">0.0063% of samples differ</div>\n</div>\n</div>\n</section>\n");
}

// The bar width is 100 * sqrt(differing / compared): 10/1000 gives sqrt(0.01) = 10.0, 1/1000 gives
// 3.16 → 3.2, 1/2 gives 70.7. Rates of 0.1 % and up take one decimal, smaller ones four.
TEST(BitExactnessCard, RateTextAndBar) {
    struct rate_case {
        const char *name;
        uint64_t compared;
        uint64_t differing;
        const char *rate;
        const char *width;
    };
    const std::vector<rate_case> cases = {
        {"one percent fills a tenth", 1000, 10, "1.0%", "10.0"},
        {"exactly 0.1 percent takes one decimal", 1000, 1, "0.1%", "3.2"},
        {"half", 2, 1, "50.0%", "70.7"},
        {"all", 4, 4, "100.0%", "100.0"},
        {"nothing compared", 0, 0, "0%", "0.0"},
    };
    // Each case gets a fresh mono page, so nothing carries over between cases.
    for (const rate_case &c : cases) {
        card_page p(1);
        p.params.bitexact_enabled = 1;
        p.exact.pass = 0;
        p.exact.samples_compared = c.compared;
        p.exact.samples_differing = c.differing;
        const std::string html = p.bit_card();
        EXPECT_TRUE(has(html, std::string(" &middot; ") + c.rate + "</span>")) << c.name << "\n" << html;
        EXPECT_TRUE(has(html, std::string("style=\"width: ") + c.width + "%;\"")) << c.name << "\n" << html;
        // The rate text appears twice, in the count tile and in the bar label, and both must
        // agree.
        EXPECT_TRUE(has(html, std::string("<div class=\"diffrate-bar-label\">") + c.rate + " of samples differ"))
            << c.name;
    }
}

// `pass` is left as the record starts, passed, so the card shows the Pass badge, the count with
// four decimals, no diff tiles and no bar.
TEST(BitExactnessCard, PassingShowsOnlyTheCount) {
    card_page p(2);
    p.params.bitexact_enabled = 1;
    p.exact.samples_compared = 96000;
    const std::string html = p.bit_card();
    EXPECT_TRUE(has(html, "<span class=\"badge pass\">Pass</span>")) << html;
    EXPECT_TRUE(has(html, "<div class=\"v\">0 <span class=\"pct\">of 96000 &middot; 0.0000%</span>")) << html;
    EXPECT_FALSE(has(html, "Diff</div>")) << html;
    EXPECT_FALSE(has(html, "diffrate-bar")) << html;
}

TEST(BitExactnessCard, DiffTiles) {
    // The worst tile is left out when the worst is the first difference.
    card_page same(2);
    same.params.bitexact_enabled = 1;
    three_differing(same.exact);
    // Same frame and channel as the first difference counts as "worst is first", so only the First
    // Diff tile remains.
    same.exact.worst_diff_frame = same.exact.first_diff_frame;
    same.exact.worst_diff_channel = same.exact.first_diff_channel;
    std::string html = same.bit_card();
    EXPECT_TRUE(has(html, ">First Diff<")) << html;
    EXPECT_FALSE(has(html, ">Worst Diff<")) << html;

    // Same frame, other channel: both tiles.
    same.exact.worst_diff_channel = 1;
    html = same.bit_card();
    EXPECT_TRUE(has(html, ">First Diff<")) << html;
    EXPECT_TRUE(has(html, ">Worst Diff<")) << html;

    // A comparison that failed on an empty overlap points at no sample.
    card_page empty(2);
    empty.params.bitexact_enabled = 1;
    // Failed but with 0 compared: the rate is "0%" with no division by zero, and neither diff tile
    // appears.
    empty.exact.pass = 0;
    html = empty.bit_card();
    EXPECT_TRUE(has(html, "<div class=\"v\">0 <span class=\"pct\">of 0 &middot; 0%</span>")) << html;
    EXPECT_FALSE(has(html, "Diff</div>")) << html;

    // Differences that all round to the same step leave no worst point:
    // the first difference shows, no worst tile at frame 0.
    card_page rounded(2);
    rounded.params.bitexact_enabled = 1;
    three_differing(rounded.exact);
    // Frame 0 with zero values is treated as "no worst point recorded", not as a difference at
    // sample 0. The first tile must still match exactly.
    rounded.exact.worst_diff_frame = 0;
    rounded.exact.worst_diff_channel = 0;
    rounded.exact.worst_diff_ref_value = 0.0;
    rounded.exact.worst_diff_dut_value = 0.0;
    html = rounded.bit_card();
    EXPECT_TRUE(has(html, kFirstDiffTile)) << html;
    EXPECT_FALSE(has(html, ">Worst Diff<")) << html;
}

TEST(BitExactnessCard, BitAccuracyTiles) {
    // Exact comparison off: the title becomes "Bit Accuracy", the badge "Skipped", and a
    // description names the switch that would add it.
    const std::string skipped_head =
        "<section class=\"card\" id=\"bitexact\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Bit "
        "Accuracy</h3></div>\n<span class=\"badge info\">Skipped</span>\n</div>\n<div class=\"card-body\">\n<p "
        "class=\"desc\">Strict comparison skipped -- run without <code>--no-bitexact</code> to include "
        "it.</p>\n<div class=\"tile-row\">\n";

    // Only bit accuracy, failing: Fail, Tolerance and its own worst tile.
    card_page only(2);
    only.params.bit_accuracy_enabled = 1;
    // 0.5 is printed with two decimals as "0.50 dB" in its own Tolerance tile.
    only.params.bit_accuracy_tolerance_db = 0.5;
    three_differing(only.accuracy);
    // With accuracy alone failing there is no rate bar; the card ends after the accuracy worst
    // tile.
    EXPECT_EQ(only.bit_card(),
              skipped_head +
                  "<div class=\"tile\"><div class=\"k\">Bit Accuracy</div><div class=\"v fail\">Fail</div></div>\n"
                  "<div class=\"tile\"><div class=\"k\">Tolerance</div><div class=\"v\">0.50 dB</div></div>\n"
                  "<div class=\"tile tile-wide\"><div class=\"k\">Bit Accuracy Worst Diff</div><div class=\"v "
                  "fail\">frame 48000 (1.000 s)</div>\n<div class=\"v-sub\">ref -0.500000 &rarr; dut -0.512500 "
                  "&middot; <span class=\"delta\">&Delta; 0.012500</span></div></div>\n</div>\n</div>\n</section>\n");

    // Only bit accuracy, passing: the wide tile, no bar.
    card_page only_pass(1);
    only_pass.params.bit_accuracy_enabled = 1;
    // Passing accuracy folds result and tolerance into one wide tile, using the fixture's 108 dB.
    EXPECT_EQ(only_pass.bit_card(),
              skipped_head +
                  "<div class=\"tile tile-wide\"><div class=\"k\">Bit Accuracy</div><div class=\"v pass\">Pass <span "
                  "class=\"pct\">108.00 dB tolerance</span></div></div>\n</div>\n</div>\n</section>\n");

    // Both failing at the same place: one wide tile that says so.
    card_page both(2);
    both.params.bitexact_enabled = 1;
    both.params.bit_accuracy_enabled = 1;
    // Both records share the same worst frame and channel, so the accuracy result is folded into
    // one tile saying "same location as above". No separate Tolerance or accuracy worst tile is
    // written.
    both.params.bit_accuracy_tolerance_db = 6.0;
    three_differing(both.exact);
    three_differing(both.accuracy);
    std::string html = both.bit_card();
    // Order check: the exact worst tile is immediately followed by the accuracy tile, then the
    // tile row closes and the exact comparison's bar starts.
    EXPECT_TRUE(has(html, std::string(kWorstDiffTile) +
                              "<div class=\"tile tile-wide\"><div class=\"k\">Bit Accuracy</div><div class=\"v "
                              "fail\">Fail <span class=\"pct\">6.00 dB tolerance &middot; same location as "
                              "above</span></div></div>\n</div>\n<div class=\"diffrate-bar\">"))
        << html;
    EXPECT_FALSE(has(html, "Bit Accuracy Worst Diff")) << html;

    // Both failing, worst at different places: the separate tiles.
    both.accuracy.worst_diff_frame = 100;
    html = both.bit_card();
    EXPECT_FALSE(has(html, "same location")) << html;
    EXPECT_TRUE(has(html, ">Tolerance</div><div class=\"v\">6.00 dB</div>")) << html;
    EXPECT_TRUE(has(html, ">Bit Accuracy Worst Diff</div><div class=\"v fail\">frame 100 (2.08 ms)</div>")) << html;

    // Exact failing, accuracy passing.
    card_page tolerant(2);
    tolerant.params.bitexact_enabled = 1;
    tolerant.params.bit_accuracy_enabled = 1;
    // Accuracy stays at its passed initial state while exact fails: the card badge follows the
    // exact comparison, and the accuracy tile still says Pass.
    three_differing(tolerant.exact);
    html = tolerant.bit_card();
    EXPECT_TRUE(has(html, "<span class=\"badge fail\">Fail</span>")) << html;
    EXPECT_TRUE(has(html, "<div class=\"v pass\">Pass <span class=\"pct\">108.00 dB tolerance</span>")) << html;
}

TEST(BitExactnessCard, FiguresThatAreNotNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    card_page p(2);
    p.params.bitexact_enabled = 1;
    p.params.bit_accuracy_enabled = 1;
    // A NaN tolerance is printed as "&mdash; dB" rather than a number.
    p.params.bit_accuracy_tolerance_db = std::numeric_limits<double>::quiet_NaN();
    three_differing(p.exact);
    // -1e308 to 1e308 is a difference of 2e308, which overflows a double to infinity and must
    // render as a dash.
    p.exact.worst_diff_ref_value = -1e308;
    p.exact.worst_diff_dut_value = 1e308;  // the difference overflows
    p.accuracy.pass = 0;
    // Accuracy's worst frame (7) differs from exact's, so its own worst tile is written with an
    // infinite reference value.
    p.accuracy.worst_diff_frame = 7;
    p.accuracy.worst_diff_ref_value = inf;
    p.accuracy.worst_diff_dut_value = 0.5;
    std::string html = p.bit_card();
    EXPECT_TRUE(has(html, "<span class=\"delta\">&Delta; &mdash;</span>")) << html;
    EXPECT_TRUE(has(html, "ref &mdash; &rarr; dut 0.500000")) << html;
    EXPECT_TRUE(has(html, "<div class=\"v\">&mdash; dB</div>")) << html;
    expect_no_non_finite_words(html);

    // A rate of 0 gives no time.
    p.ref.sample_rate = 0;
    html = p.bit_card();
    EXPECT_TRUE(has(html, "frame 24000 (&mdash;)")) << html;
    expect_no_non_finite_words(html);
}

// ---- Level Fidelity ----

void fill_channel(level_fidelity_channel &c, double median, double mad, double p99, double run_ms) {
    // Each filled channel starts passed; tests clear `pass` by hand to make a failing column.
    c.pass = 1;
    c.median_db = median;
    c.mad_db = mad;
    c.p99_abs_db = p99;
    c.longest_sustained_run_ms = run_ms;
}

void set_worst(level_fidelity_channel &c, int64_t sample, double diff_db, double ref_amp, double dut_amp) {
    // `has_worst` is what makes a channel's worst point count; the other fields are ignored
    // without it.
    c.has_worst = 1;
    c.worst_sample = sample;
    c.worst_diff_db = diff_db;
    c.worst_ref_amp = ref_amp;
    c.worst_dut_amp = dut_amp;
}

TEST(LevelFidelityCard, StereoWhole) {
    card_page p(2);
    // The card badge follows `level.pass`, not the per-channel flags.
    p.level.pass = 0;
    // Left P99 equals the 1.02 tolerance and is not marked. Right P99 of 1.5 exceeds it and gets
    // `class="fail"`.
    fill_channel(p.level.channels[0], 0.5, 0.0123, 1.02, 0.0);
    fill_channel(p.level.channels[1], -0.25, 0.5, 1.5, 30.0);
    p.level.channels[1].pass = 0;
    // This flag, not the 30 ms value itself, marks the Sustained Run cell; the left 0.0 ms cell
    // stays plain.
    p.level.channels[1].sustained_run_failed = 1;
    set_worst(p.level.channels[0], 123, 0.6, 0.5, 0.534);
    set_worst(p.level.channels[1], 4567, -1.75, 0.25, 0.2049);
    // Gain figures use three decimals (0.0123 → "0.012 dB"). Worst diffs carry an explicit sign
    // ("+0.600"), and amplitudes use six decimals.
    EXPECT_EQ(p.level_card(),
              "<section class=\"card\" id=\"level\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Level "
              "Fidelity</h3></div>\n<span class=\"badge fail\">Fail</span>\n</div>\n<div class=\"card-body\">\n"
              "<div class=\"compare-table-wrap\">\n<p class=\"compare-table-title\">Gain Tracking</p>\n<table "
              "class=\"compare-table\">\n<thead><tr><th scope=\"col\"></th><th scope=\"col\">L</th><th "
              "scope=\"col\">R</th></tr></thead>\n<tbody>\n"
              "<tr><th scope=\"row\">Median</th><td>0.500 dB</td><td>-0.250 dB</td>"
              "</tr>\n<tr><th scope=\"row\">MAD</th><td>0.012 dB</td><td>0.500 dB</td>"
              "</tr>\n<tr><th scope=\"row\">P99 |Error|</th><td>1.020 dB</td><td class=\"fail\">1.500 dB</td>"
              "</tr>\n<tr><th scope=\"row\">Sustained Run</th><td>0.0 ms</td><td class=\"fail\">30.0 ms</td>"
              "</tr>\n</tbody>\n</table>\n</div>\n"
              "<div class=\"compare-table-wrap\">\n<p class=\"compare-table-title\">Worst Point</p>\n<table "
              "class=\"compare-table\">\n<thead><tr><th scope=\"col\"></th><th scope=\"col\">L</th><th "
              "scope=\"col\">R</th></tr></thead>\n<tbody>\n"
              "<tr><th scope=\"row\">Worst Sample</th><td>123</td><td>4567</td>"
              "</tr>\n<tr><th scope=\"row\">Worst Diff</th><td>+0.600 dB</td><td>-1.750 dB</td>"
              "</tr>\n<tr><th scope=\"row\">Ref Amplitude</th><td>0.500000</td><td>0.250000</td>"
              "</tr>\n<tr><th scope=\"row\">DUT Amplitude</th><td>0.534000</td><td>0.204900</td>"
              "</tr>\n</tbody>\n</table>\n</div>\n</div>\n</section>\n");
}

TEST(LevelFidelityCard, BadgesAndColumns) {
    // Reference only: info badge and the sentence whatever the result; the
    // tables still follow.
    card_page ref_only(1);
    // Gating off: info badge and explanatory sentence regardless of `pass`, followed directly by
    // the tables.
    ref_only.params.level_fidelity_gating = 0;
    ref_only.level.pass = 0;
    std::string html = ref_only.level_card();
    EXPECT_TRUE(has(html, "<span class=\"badge info\">Reference Only</span>\n</div>\n<div class=\"card-body\">\n<p "
                          "class=\"desc\">Reference only -- this run used <code>--levelfidelity-ref-only</code>, so "
                          "a failure here doesn't affect the overall verdict. Omit the flag to restore strict gating "
                          "(the built-in default).</p>\n<div class=\"compare-table-wrap\">"))
        << html;

    // Mono passing: one "Value" column, no worst point recorded, no second table.
    card_page mono(1);
    // Default records: one channel at zero, passed, so the Median cell reads "0.000 dB".
    html = mono.level_card();
    EXPECT_TRUE(has(html, "<span class=\"badge pass\">Pass</span>")) << html;
    EXPECT_TRUE(has(html, "<thead><tr><th scope=\"col\"></th><th scope=\"col\">Value</th></tr></thead>")) << html;
    EXPECT_TRUE(has(html, "<tr><th scope=\"row\">Median</th><td>0.000 dB</td></tr>")) << html;
    EXPECT_FALSE(has(html, "Worst Point")) << html;
    EXPECT_FALSE(has(html, "class=\"desc\"")) << html;

    // A mono record's channel 1 is never read, even when it holds a worst point.
    mono.level.channels[1].has_worst = 1;
    EXPECT_FALSE(has(mono.level_card(), "Worst Point"));

    // No channels at all: a table head without channel columns.
    card_page none(0);
    html = none.level_card();
    EXPECT_TRUE(has(html, "<thead><tr><th scope=\"col\"></th></tr></thead>\n<tbody>\n<tr><th "
                          "scope=\"row\">Median</th></tr>"))
        << html;

    // More than two channels: two columns, L and R.
    card_page many(6);
    EXPECT_TRUE(has(many.level_card(), "<th scope=\"col\">L</th><th scope=\"col\">R</th></tr>"));
}

// NaN counts as over the tolerance, so the mark fires on anything not at or below 1.02.
TEST(LevelFidelityCard, P99MarkAgainstTolerance) {
    struct p99_case {
        const char *name;
        double p99;
        bool marked;
    };
    const std::vector<p99_case> cases = {
        {"equal is not marked", 1.02, false},
        {"just above is marked", 1.0200001, true},
        {"below", 0.3, false},
        {"not a number is marked", std::numeric_limits<double>::quiet_NaN(), true},
    };
    for (const p99_case &c : cases) {
        card_page p(1);
        // Only P99 changes; the cell must exist in every case, marked or not.
        p.level.channels[0].p99_abs_db = c.p99;
        const std::string html = p.level_card();
        EXPECT_EQ(has(html, "P99 |Error|</th><td class=\"fail\">"), c.marked) << c.name << "\n" << html;
        EXPECT_TRUE(has(html, "P99 |Error|</th><td")) << c.name;
        // The NaN case must render as a dash, not as "nan".
        expect_no_non_finite_words(html);
    }
}

TEST(LevelFidelityCard, WorstPointOnlyOnTheRight) {
    card_page p(2);
    // The table appears when any shown channel has a worst point; the left channel, without one,
    // gets dashes in every row. 0.125893 / 0.1 is about +2.000 dB, matching the diff given.
    set_worst(p.level.channels[1], 9, 2.0, 0.1, 0.125893);
    const std::string html = p.level_card();
    EXPECT_TRUE(has(html, "<tr><th scope=\"row\">Worst Sample</th><td>&mdash;</td><td>9</td>"
                          "</tr>\n<tr><th scope=\"row\">Worst Diff</th><td>&mdash;</td><td>+2.000 dB</td>"
                          "</tr>\n<tr><th scope=\"row\">Ref Amplitude</th><td>&mdash;</td><td>0.100000</td>"
                          "</tr>\n<tr><th scope=\"row\">DUT Amplitude</th><td>&mdash;</td><td>0.125893</td>"
                          "</tr>\n</tbody>\n</table>\n</div>\n</div>\n</section>\n"))
        << html;
}

TEST(LevelFidelityCard, FiguresThatAreNotNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    card_page p(2);
    // Median -inf and P99 +inf both render as dashes; infinite P99 still counts as above tolerance
    // and is marked.
    fill_channel(p.level.channels[0], -inf, std::numeric_limits<double>::quiet_NaN(), inf, inf);
    // A negative worst sample index is printed as given; only the -inf diff becomes a dash, and
    // the right channel without a worst point shows dashes too.
    set_worst(p.level.channels[0], -5, -inf, 0.5, 0.0);
    const std::string html = p.level_card();
    EXPECT_TRUE(has(html, "<tr><th scope=\"row\">Median</th><td>&mdash;</td><td>0.000 dB</td>")) << html;
    EXPECT_TRUE(has(html, "<th scope=\"row\">P99 |Error|</th><td class=\"fail\">&mdash;</td>")) << html;
    EXPECT_TRUE(has(html, "<th scope=\"row\">Worst Sample</th><td>-5</td><td>&mdash;</td>")) << html;
    EXPECT_TRUE(has(html, "<th scope=\"row\">Worst Diff</th><td>&mdash;</td><td>&mdash;</td>")) << html;
    expect_no_non_finite_words(html);
}

}  // namespace
