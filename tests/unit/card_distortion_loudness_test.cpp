// The Distortion (THD+N) and Loudness cards on hand-filled page records:
// their exact markup, the fixed marks they apply (1 % and 0.5 LU) beside the
// check's own verdict, the true-peak ceiling, Skipped and Reference Only.
#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "report/cards.h"
#include "page_records.h"
#include "test_support.h"

namespace {

using ts::card;


// True when piece occurs anywhere in html; an empty piece always matches, since find of an empty
// string returns 0.
bool has(const std::string &html, const std::string &piece) { return html.find(piece) != std::string::npos; }

// No figure may reach the page as a C library's spelling of infinity or NaN
// ("inf", "nan", any case); the page's own "&infin;" and words such as
// "info" are fine.
void expect_no_raw_non_finite(const std::string &html) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Lowercasing a copy lets one pass catch "INF", "NaN" and "Inf" alike.
    std::string lower = html;
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *word : {"inf", "nan"}) {
        // Restarting one character past each hit finds every occurrence, overlapping ones
        // included, so a second "nan" further on is still checked.
        for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            // A letter or '&' just before the word makes it part of a longer token: lowercased
            // "&infin;" has '&' before "inf" and passes, while "-inf" or ">nan" fails.
            const bool glued_before = at > 0 && (letter(lower[at - 1]) || lower[at - 1] == '&');
            // The bound check treats a word at the very end of the text as unglued; "info" passes
            // because the letter 'o' follows "inf".
            const bool glued_after = at + 3 < lower.size() && letter(lower[at + 3]);
            EXPECT_TRUE(glued_before || glued_after) << "raw \"" << word << "\" at " << at << " in\n" << html;
        }
    }
}

// Binds references into one page_records so each test edits the run's distortion result and
// parameters directly before rendering page. records is declared first, so it is built before the
// references bind to its members.
struct distortion_fixture {
    ts::page_records records;
    distortion_result &result = records.run.distortion;
    analysis_params &params = records.run.params;
    const report_page_data &page = records.page;
    // Sets only the channel count and the switch; each test fills the per-channel figures and
    // verdicts it needs.
    explicit distortion_fixture(uint64_t channels) {
        result.channel_count = channels;
        params.distortion_enabled = 1;
    }
    // The card shows channel 0 alone, so every test fills this one; figures put in channel 1 never
    // reach the page.
    distortion_channel &left() { return result.channels[0]; }
};

// The two heads differ only in the badge class and word. One test gets Pass with a marked tile,
// and another gets Fail from result.pass = 0 with its tile unmarked.
const char *kDistortionHeadPass =
    "<section class=\"card\" id=\"distortion\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Distortion "
    "(THD+N)</h3></div>\n<span class=\"badge pass\">Pass</span>\n</div>\n<div class=\"card-body\">\n";
const char *kDistortionHeadFail =
    "<section class=\"card\" id=\"distortion\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Distortion "
    "(THD+N)</h3></div>\n<span class=\"badge fail\">Fail</span>\n</div>\n<div class=\"card-body\">\n";

// Every delta sits inside its mark, so the byte-for-byte table has no marked cell: 0.34 LU is
// under the 0.5 LU integrated mark, and the 0.26 dB true-peak rise is under the 1.0 dB tolerance.
struct loudness_fixture {
    ts::page_records records;
    loudness_result &result = records.run.loudness;
    analysis_params &params = records.run.params;
    const report_page_data &page = records.page;
    loudness_fixture() {
        // Fields follow the table's row order: integrated, LRA, true peak, sample peak, max
        // momentary, max short-term. Readings show one decimal, so -23.04 reads -23.0 LUFS and
        // -1.26 reads -1.3 dBTP.
        result.ref = loudness_measurement{-23.04, 6.5, -1.26, -1.5, -18.2, -20.01};
        // The expected table writes 6.25 as 6.2 LU and -1.25 as -1.2 dBFS.
        result.dut = loudness_measurement{-22.7, 6.25, -1.0, -1.25, -18.0, -19.9};
        result.delta_integrated_lu = 0.34;
        result.delta_lra_lu = -0.25;
        result.delta_true_peak_db = 0.26;
        result.delta_sample_peak_db = 0.25;
        result.delta_max_momentary_lu = 0.2;
        result.delta_max_short_term_lu = 0.11;
        params.loudness_enabled = 1;
        params.loudness_gating = 1;
        // The true-peak test replaces this tolerance row by row.
        params.loudness.true_peak_tolerance_db = 1.0;
    }
};

// The True Peak row as written, for the difference cell's class and text.
std::string true_peak_row(const std::string &html) {
    const size_t at = html.find("<tr><th scope=\"row\">True Peak</th>");
    // No expected row equals this text, so a missing row fails the comparison with a readable
    // value.
    if (at == std::string::npos) return "<no row>";
    // Keeps the row's trailing newline, as the expected row texts end with one.
    return html.substr(at, html.find('\n', at) - at + 1);
}

}  // namespace

// ---- Distortion (THD+N) ----

TEST(DistortionCard, SkippedWhenSwitchedOff) {
    distortion_fixture f(2);
    // Turning the switch off after construction is enough for the Skipped card, whatever the
    // channel figures hold.
    f.params.distortion_enabled = 0;
    f.result.pass = 0;  // a stale verdict is not read
    EXPECT_EQ(card(write_distortion_card, f.page),
              "<section class=\"card\" id=\"distortion\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>"
              "Distortion (THD+N)</h3></div>\n<span class=\"badge info\">Skipped</span>\n</div>\n<div "
              "class=\"card-body\">\n<p class=\"desc\">Skipped -- run without <code>--no-distortion</code> to "
              "include it.</p>\n</div>\n</section>\n");
}

TEST(DistortionCard, OneFrameMarkedAgainstOnePercentWhateverTheTolerance) {
    // 1.2 % under a configured tolerance of 2 %: the check passed, the tile
    // is still marked, and the Tolerance tile reads 1.00 %.
    distortion_fixture f(2);
    f.left().pass = 1;
    // A single scanned frame gives one tile row; more than one frame adds the frame-count row, as
    // the next test shows.
    f.left().frames_scanned = 1;
    // One decimal is shown, so 996.09375 Hz reads 996.1 Hz.
    f.left().fundamental_freq_hz = 996.09375;
    f.left().thdn_ratio = 0.012;
    // 20 * log10(0.012) is about -38.42 dB, written -38.4 dB; the ratio times 100 is written with
    // four decimals as 1.2000%.
    f.left().thdn_db = 20.0 * std::log10(0.012);
    f.result.channels[1].thdn_ratio = 0.5;  // the right channel is not shown
    f.result.channels[1].frames_scanned = 7;
    EXPECT_EQ(card(write_distortion_card, f.page),
              std::string(kDistortionHeadPass) +
                  "<div class=\"tile-row\">\n"
                  "<div class=\"tile\"><div class=\"k\">Fundamental</div><div class=\"v\">996.1 Hz</div></div>\n"
                  "<div class=\"tile\"><div class=\"k\">THD+N</div><div class=\"v fail\">1.2000% (-38.4 "
                  "dB)</div></div>\n"
                  "<div class=\"tile\"><div class=\"k\">Tolerance</div><div class=\"v\">1.00%</div></div>\n"
                  "</div>\n</div>\n</section>\n");
}

TEST(DistortionCard, ContinuousScanAddsTheFrameRow) {
    distortion_fixture f(1);
    // This failed verdict alone turns the badge to Fail, while the THD+N tile stays unmarked.
    f.result.pass = 0;
    // 412 scanned frames bring the second tile row, with the frame counts and percentiles.
    f.left().frames_scanned = 412;
    f.left().frames_gated = 3;
    f.left().fundamental_freq_hz = 1000.0;
    f.left().thdn_ratio = 0.01;  // exactly at the mark: not marked
    f.left().thdn_db = -40.0;
    // Percentiles are written as percentages with four decimals: 0.00123456 x 100 = 0.123456 gives
    // 0.1235%, and 0.0098765 x 100 = 0.98765 gives 0.9877%.
    f.left().p50_thdn_ratio = 0.00123456;
    f.left().p95_thdn_ratio = 0.0098765;
    const std::string expected =
        std::string(kDistortionHeadFail) +
        "<div class=\"tile-row\">\n"
        "<div class=\"tile\"><div class=\"k\">Fundamental</div><div class=\"v\">1000.0 Hz</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">THD+N</div><div class=\"v\">1.0000% (-40.0 dB)</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Tolerance</div><div class=\"v\">1.00%</div></div>\n"
        "</div>\n"
        "<div class=\"tile-row card-row-gap\">\n"
        "<div class=\"tile\"><div class=\"k\">Frames Scanned</div><div class=\"v\">412</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Frames Gated</div><div class=\"v\">3</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">P50 THD+N</div><div class=\"v\">0.1235%</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">P95 THD+N</div><div class=\"v\">0.9877%</div></div>\n"
        "</div>\n</div>\n</section>\n";
    EXPECT_EQ(card(write_distortion_card, f.page), expected);
}

TEST(DistortionCard, ThdnTexts) {
    // Used for both the ratio and the dB figure, so the last row checks that each one is written
    // as the entity.
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        const char *name;
        double ratio, db;
        const char *tile;  // the THD+N tile from its value class on
    };
    // The floor is 1e-7 (0.00001%, -140 dB). Ratios at or under it, zero included, read "<
    // 0.00001%" and "< -140 dB" whatever dB value is given. 1.0023e-7 lies just above it and
    // prints 0.0000% and -140.0 dB. In the cap row the percentage overflows and shows as &infin;,
    // while its finite dB is written out, and both infinite rows are marked.
    const row rows[] = {
        {"below the floor", 3.1622776601683794e-08, -150.0, "\">&lt; 0.00001% (&lt; -140 dB)</div>"},
        {"exactly at the floor", 1e-7, -140.0, "\">&lt; 0.00001% (&lt; -140 dB)</div>"},
        {"a clean tone", 0.0, -200.0, "\">&lt; 0.00001% (&lt; -140 dB)</div>"},
        {"just above the floor", 1.0023e-7, -139.98, "\">0.0000% (-140.0 dB)</div>"},
        {"the engine's cap: 100 x it overflows", DISTORTION_RATIO_CAP, 20.0 * std::log10(DISTORTION_RATIO_CAP),
         " fail\">&infin;% (6165.1 dB)</div>"},
        {"infinite", inf, inf, " fail\">&infin;% (&infin; dB)</div>"},
    };
    for (const row &r : rows) {
        // A fresh fixture per row keeps one row's figures out of the next.
        distortion_fixture f(1);
        f.left().frames_scanned = 1;
        f.left().thdn_ratio = r.ratio;
        f.left().thdn_db = r.db;
        const std::string html = card(write_distortion_card, f.page);
        // The expected tile text starts right after "v", so a leading " fail\"" tells a marked
        // value from an unmarked one.
        EXPECT_TRUE(has(html, std::string("<div class=\"k\">THD+N</div><div class=\"v") + r.tile)) << r.name << "\n"
                                                                                                      << html;
        expect_no_raw_non_finite(html);
    }
}

TEST(DistortionCard, HugePercentilesAreWrittenInFull) {
    distortion_fixture f(1);
    // At least two scanned frames are needed for the percentile row to appear at all.
    f.left().frames_scanned = 2;
    f.left().thdn_ratio = 1e300;
    f.left().thdn_db = 6000.0;
    f.left().p50_thdn_ratio = 1e300;
    // A NaN percentile is written as &mdash; with the percent sign kept.
    f.left().p95_thdn_ratio = std::numeric_limits<double>::quiet_NaN();
    const std::string html = card(write_distortion_card, f.page);
    // 100 x 1e300 has 303 digits before the four decimals; nothing is cut.
    const std::string lead = "<div class=\"k\">P50 THD+N</div><div class=\"v\">";
    const size_t at = html.find(lead);
    ASSERT_NE(at, std::string::npos) << html;
    const size_t end = html.find("%</div>", at);
    // Counts the characters between the value's opening tag and "%</div>": the 303 integer digits
    // of 1e302, the point and four decimals, 308 in all.
    EXPECT_EQ(end - (at + lead.size()), 303u + 5u);
    EXPECT_TRUE(has(html, "<div class=\"k\">P95 THD+N</div><div class=\"v\">&mdash;%</div>")) << html;
    expect_no_raw_non_finite(html);
}

TEST(DistortionCard, GatedOrShortChannelShowsOnlyANote) {
    struct row {
        const char *name;
        // Set per row. When both flags are set, the frame-gated note wins.
        uint8_t gated, short_of_samples;
        const char *note;
    };
    const row rows[] = {
        {"frame gated", 1, 0,
         "<p class=\"chart-note\">Frame gated -- no fundamental cleared the noise floor in this snapshot.</p>\n"},
        {"too short", 0, 1, "<p class=\"chart-note\">Not enough aligned samples for a snapshot frame.</p>\n"},
        {"gated wins over too short", 1, 1,
         "<p class=\"chart-note\">Frame gated -- no fundamental cleared the noise floor in this snapshot.</p>\n"},
    };
    for (const row &r : rows) {
        distortion_fixture f(2);
        f.left().frame_gated = r.gated;
        f.left().insufficient_samples = r.short_of_samples;
        f.left().frames_scanned = 40;  // no frame row after a note
        // The whole card is the head, the one note and the closing tags: there are no tiles for a
        // channel with no measured frame.
        EXPECT_EQ(card(write_distortion_card, f.page),
                  std::string(kDistortionHeadPass) + r.note + "</div>\n</section>\n")
            << r.name;
    }
}

// ---- Loudness ----

TEST(LoudnessCard, SkippedWhenSwitchedOff) {
    loudness_fixture f;
    // Switching off alone gives Skipped, while the fixture's figures stay filled in.
    f.params.loudness_enabled = 0;
    EXPECT_EQ(card(write_loudness_card, f.page),
              "<section class=\"card\" id=\"loudness\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>"
              "Loudness</h3></div>\n<span class=\"badge info\">Skipped</span>\n</div>\n<div class=\"card-body\">\n"
              "<p class=\"desc\">Skipped -- run without <code>--no-loudness</code> to include it.</p>\n"
              "</div>\n</section>\n");
}

// Renders the default fixture byte for byte. Readings have one decimal and a unit, differences are
// signed with two decimals and carry a Δ label span, and no cell is marked.
TEST(LoudnessCard, GatingPassByteForByte) {
    loudness_fixture f;
    const std::string expected =
        "<section class=\"card\" id=\"loudness\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Loudness</h3>"
        "</div>\n<span class=\"badge pass\">Pass</span>\n</div>\n<div class=\"card-body\">\n"
        "<div class=\"compare-table-wrap\">\n<table class=\"compare-table\">\n"
        "<thead><tr><th scope=\"col\"></th><th scope=\"col\">Ref</th><th scope=\"col\">DUT</th><th "
        "scope=\"col\"></th></tr></thead>\n<tbody>\n"
        "<tr><th scope=\"row\">Integrated Loudness</th><td>-23.0 LUFS</td><td>-22.7 LUFS</td><td>+0.34 LU<span "
        "class=\"loudness-delta-label\">&Delta; Loudness</span></td></tr>\n"
        "<tr><th scope=\"row\">Loudness Range (LRA)</th><td>6.5 LU</td><td>6.2 LU</td><td>-0.25 LU<span "
        "class=\"loudness-delta-label\">&Delta; LRA</span></td></tr>\n"
        "<tr><th scope=\"row\">True Peak</th><td>-1.3 dBTP</td><td>-1.0 dBTP</td><td>+0.26 dB<span "
        "class=\"loudness-delta-label\">&Delta; True Peak</span></td></tr>\n"
        "<tr><th scope=\"row\">Sample Peak</th><td>-1.5 dBFS</td><td>-1.2 dBFS</td><td>+0.25 dB<span "
        "class=\"loudness-delta-label\">&Delta; Peak</span></td></tr>\n"
        "<tr><th scope=\"row\">Max Momentary</th><td>-18.2 LUFS</td><td>-18.0 LUFS</td><td>+0.20 LU<span "
        "class=\"loudness-delta-label\">&Delta; Momentary</span></td></tr>\n"
        "<tr><th scope=\"row\">Max Short-term</th><td>-20.0 LUFS</td><td>-19.9 LUFS</td><td>+0.11 LU<span "
        "class=\"loudness-delta-label\">&Delta; Short-term</span></td></tr>\n"
        "</tbody>\n</table>\n</div>\n</div>\n</section>\n";
    EXPECT_EQ(card(write_loudness_card, f.page), expected);
}

TEST(LoudnessCard, ReferenceOnlyKeepsTheTable) {
    loudness_fixture f;
    // Gating off gives the Reference Only badge and a note above the table; the failed verdict set
    // next does not show as Fail.
    f.params.loudness_gating = 0;
    f.result.pass = 0;
    const std::string html = card(write_loudness_card, f.page);
    EXPECT_TRUE(has(html,
                    "<h3>Loudness</h3></div>\n<span class=\"badge info\">Reference Only</span>\n</div>\n<div "
                    "class=\"card-body\">\n<p class=\"desc\">Reference only -- run with <code>--loudness</code> to "
                    "make this part of the overall verdict.</p>\n<div class=\"compare-table-wrap\">\n"))
        << html;
    // The full table still follows, down to its last row.
    EXPECT_TRUE(has(html, "<th scope=\"row\">Max Short-term</th>"));
}

// The integrated difference is marked when its size exceeds 0.5 LU, so -0.5 is not marked and
// -0.51 is. The tolerances in the row names are never set in params; only delta and pass drive the
// output, and the badge follows pass alone.
TEST(LoudnessCard, IntegratedMarkUsesHalfALoudnessUnit) {
    struct row {
        const char *name;
        double delta;
        uint8_t pass;
        const char *cell;
    };
    const row rows[] = {
        {"0.6 LU under a 1 LU tolerance: Pass, but marked", 0.6, 1, "<td class=\"fail\">+0.60 LU"},
        {"exactly -0.5 LU is not marked", -0.5, 1, "<td>-0.50 LU"},
        {"-0.51 LU is marked", -0.51, 1, "<td class=\"fail\">-0.51 LU"},
        {"0.4 LU under a 0.3 LU tolerance: Fail, not marked", 0.4, 0, "<td>+0.40 LU"},
    };
    for (const row &r : rows) {
        loudness_fixture f;
        f.result.delta_integrated_lu = r.delta;
        f.result.pass = r.pass;
        const std::string html = card(write_loudness_card, f.page);
        EXPECT_TRUE(has(html, std::string("<th scope=\"row\">Integrated Loudness</th><td>-23.0 LUFS</td><td>-22.7 "
                                          "LUFS</td>") +
                                  r.cell + "<span"))
            << r.name << "\n"
            << html;
        EXPECT_TRUE(has(html, r.pass ? "badge pass\">Pass" : "badge fail\">Fail")) << r.name;
    }
}

// The true-peak difference is marked when it rises above the tolerance, or when the ceiling is on
// and the DUT peak lies above it; a fall is not marked. With the ceiling on, its value is named in
// the cell with one decimal, so -0.25 shows as -0.2.
TEST(LoudnessCard, TruePeakToleranceAndCeiling) {
    struct row {
        const char *name;
        uint8_t ceiling_on;
        double ceiling, dut_tp, delta, tolerance;
        const char *row_text;
    };
    const row rows[] = {
        {"no ceiling, within tolerance", 0, -1.0, -0.5, 0.1, 1.0,
         "<tr><th scope=\"row\">True Peak</th><td>-1.3 dBTP</td><td>-0.5 dBTP</td><td>+0.10 dB<span "
         "class=\"loudness-delta-label\">&Delta; True Peak</span></td></tr>\n"},
        {"ceiling at -1.0 dBTP, DUT at -0.5: marked although within tolerance", 1, -1.0, -0.5, 0.1, 1.0,
         "<tr><th scope=\"row\">True Peak</th><td>-1.3 dBTP</td><td>-0.5 dBTP</td><td class=\"fail\">+0.10 dB "
         "(ceiling -1.0 dBTP)<span class=\"loudness-delta-label\">&Delta; True Peak</span></td></tr>\n"},
        {"ceiling named while the DUT stays below it", 1, -0.25, -0.5, 0.1, 1.0,
         "<tr><th scope=\"row\">True Peak</th><td>-1.3 dBTP</td><td>-0.5 dBTP</td><td>+0.10 dB (ceiling -0.2 "
         "dBTP)<span class=\"loudness-delta-label\">&Delta; True Peak</span></td></tr>\n"},
        {"rise above the tolerance", 0, 0.0, -0.5, 1.5, 1.0,
         "<tr><th scope=\"row\">True Peak</th><td>-1.3 dBTP</td><td>-0.5 dBTP</td><td class=\"fail\">+1.50 dB<span "
         "class=\"loudness-delta-label\">&Delta; True Peak</span></td></tr>\n"},
        {"a fall never fails", 0, 0.0, -3.0, -3.5, 1.0,
         "<tr><th scope=\"row\">True Peak</th><td>-1.3 dBTP</td><td>-3.0 dBTP</td><td>-3.50 dB<span "
         "class=\"loudness-delta-label\">&Delta; True Peak</span></td></tr>\n"},
    };
    for (const row &r : rows) {
        loudness_fixture f;
        f.params.loudness.true_peak_ceiling_enabled = r.ceiling_on;
        f.params.loudness.true_peak_ceiling_dbtp = r.ceiling;
        f.params.loudness.true_peak_tolerance_db = r.tolerance;
        f.result.dut.true_peak_dbtp = r.dut_tp;
        f.result.delta_true_peak_db = r.delta;
        const std::string html = card(write_loudness_card, f.page);
        EXPECT_EQ(true_peak_row(html), r.row_text) << r.name;
        // Only the True Peak row ever names the ceiling.
        EXPECT_EQ(html.find("ceiling"), r.ceiling_on ? html.find("(ceiling") + 1 : std::string::npos) << r.name;
        // First and last "(ceiling" coincide, so the note appears at most once; both are npos when
        // it is absent.
        EXPECT_EQ(html.find("(ceiling"), html.rfind("(ceiling")) << r.name;
    }
}

TEST(LoudnessCard, UnmeasurableFileShowsItsFiguresAsTheyAre) {
    // A file too large to measure fails the check with the silence figures;
    // the card adds no text of its own for it.
    loudness_fixture f;
    f.result.status = LOUDNESS_OUT_OF_RANGE;
    f.result.pass = 0;
    // The silence figures are -200 everywhere except LRA, which is 0.0.
    f.result.dut = loudness_measurement{-200.0, 0.0, -200.0, -200.0, -200.0, -200.0};
    // -200 - (-23.04) = -176.96 LU, far past 0.5 LU, so the integrated cell is marked.
    f.result.delta_integrated_lu = -200.0 - f.result.ref.integrated_lufs;
    const std::string html = card(write_loudness_card, f.page);
    EXPECT_TRUE(has(html, "<span class=\"badge fail\">Fail</span>")) << html;
    EXPECT_TRUE(has(html, "<td>-23.0 LUFS</td><td>-200.0 LUFS</td><td class=\"fail\">-176.96 LU<span")) << html;
    EXPECT_TRUE(has(html, "<td>6.5 LU</td><td>0.0 LU</td>")) << html;
    // No description paragraph: the out-of-range status adds no text of its own.
    EXPECT_FALSE(has(html, "<p class=\"desc\">")) << html;
}

TEST(LoudnessCard, NonFiniteAndHugeFigures) {
    loudness_fixture f;
    // A NaN difference reads &mdash; and is not marked.
    f.result.delta_integrated_lu = std::numeric_limits<double>::quiet_NaN();
    // +∞ exceeds the 1.0 dB tolerance, so this rise is marked.
    f.result.delta_true_peak_db = std::numeric_limits<double>::infinity();
    // -∞ keeps its sign and stays unmarked.
    f.result.delta_lra_lu = -std::numeric_limits<double>::infinity();
    f.result.dut.true_peak_dbtp = DBL_MAX;
    const std::string html = card(write_loudness_card, f.page);
    expect_no_raw_non_finite(html);
    EXPECT_TRUE(has(html, "LUFS</td><td>&mdash; LU<span")) << html;       // NaN: not marked
    EXPECT_TRUE(has(html, "<td class=\"fail\">+&infin; dB<span")) << html;  // infinite rise: marked
    EXPECT_TRUE(has(html, "<td>-&infin; LU<span")) << html;
    // The largest double has 309 digits; it is written whole, not cut.
    EXPECT_TRUE(has(html, "<td>179769313486231570")) << html;
    const size_t at = html.find("<td>179769313486231570");
    // at + 4 skips "<td>"; exactly 309 integer digits must come before ".0 dBTP".
    EXPECT_EQ(html.find(".0 dBTP</td>", at) - (at + 4), 309u);
}
