// The Signal Alignment card on hand-filled page records: the gauge bands and
// pointer, the mono and stereo captions, the silent-channel sentences, the
// length-mismatch sentence, and readings that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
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

// A page of a run pointing at its own reference record.
struct alignment_page {
    // The reference record the run points at; only its sample rate and channel count are filled,
    // and the card reads the rate to turn sample offsets into milliseconds.
    wav_audio ref{};
    ts::page_records records;
    // These references bind into records, and the constructor points run.ref at this object's own
    // ref, so a copy would still refer to the original's members; that is why copying is deleted
    // below.
    analysis_run &run = records.run;
    alignment_result &align = records.run.alignment;
    const report_page_data &page = records.page;
    // The channel count goes both to the reference record and to channels_considered, which
    // decides whether the card takes its mono or stereo form; the default rate of 48000 makes 48
    // samples read 1.00 ms.
    explicit alignment_page(uint64_t channels, uint32_t rate = 48000) {
        ref.sample_rate = rate;
        ref.channels = static_cast<uint32_t>(channels);
        align.channels_considered = channels;
        run.ref = &ref;
    }
    alignment_page(const alignment_page &) = delete;
    alignment_page &operator=(const alignment_page &) = delete;

    // Renders the card into a fresh buffer each call, so tests can change the records between
    // calls; a false return from the writer fails the test but the text is still returned.
    std::string card() const {
        page_text t;
        EXPECT_TRUE(write_alignment_card(&t.b, page));
        return t.str();
    }
};

// Marks a channel as independently measured; silent flags stay as they were.
void set_measured(channel_alignment &c, int64_t offset, double confidence) {
    c.ok = 1;
    c.offset = offset;
    c.confidence = confidence;
    c.state = ALIGN_MEASURED;
}

// Builds the expected start of the gauge block: the pointer's left position in percent, the
// printed confidence, the band's CSS class and its shown word, e.g. 0.95 gives "66.4", "0.950",
// "good", "Good".
std::string gauge_head(const char *position, const char *num, const char *word, const char *display) {
    return std::string(
               "<div class=\"align-gauge\">\n<div class=\"align-gauge-track\"><div "
               "class=\"align-gauge-pointer\" style=\"left:") +
           position + "%\"></div></div>\n<div class=\"align-gauge-value\"><span class=\"align-gauge-num\">" + num +
           "</span><span class=\"align-gauge-word " + word + "\">" + display + "</span></div>\n";
}

// The card's fixed opening up to the start of its body; kClose ends the body and the section, so a
// test can match a whole card or anchor a sentence at its end.
const char *kOpen =
    "<section class=\"card\" id=\"alignment\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Signal "
    "Alignment</h3></div>\n</div>\n<div class=\"card-body\">\n";
const char *kClose = "</div>\n</section>\n";

// Any of these spellings anywhere in the card fails, so a non-finite value must never reach the
// printed text, and the card's fixed wording must not contain them either.
void expect_no_non_finite_words(const std::string &html) {
    for (const char *word : {"nan", "NaN", "NAN", "inf", "INF"}) EXPECT_EQ(html.find(word), std::string::npos) << word;
}

TEST(AlignmentCard, GaugeBandsAndPointer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct gauge_case {
        const char *name;
        double confidence;
        const char *position;
        const char *num;
        const char *word;
        const char *display;
    };
    // The expected positions are linear within each band, with -1, 0.7, 0.9, 0.97 and 1 placed at
    // 0, 20, 45, 75 and 100 percent: 0.8 gives 20 + 0.1 * 125 = 32.5, and 0.0 gives 0.7 of the way
    // to 20, rounded to 11.8. Each upper bound belongs to the lower band, and any value that is
    // not finite shows a dash, reads Poor, and sits at 0.
    const std::vector<gauge_case> cases = {
        {"good", 0.95, "66.4", "0.950", "good", "Good"},
        {"fair", 0.8, "32.5", "0.800", "fair", "Fair"},
        {"poor at zero", 0.0, "11.8", "0.000", "poor", "Poor"},
        {"0.7 is poor, bound inclusive", 0.7, "20.0", "0.700", "poor", "Poor"},
        {"0.9 is fair, bound inclusive", 0.9, "45.0", "0.900", "fair", "Fair"},
        {"0.97 is good, bound inclusive", 0.97, "75.0", "0.970", "good", "Good"},
        {"just above 0.97 is excellent", 0.9700001, "75.0", "0.970", "excellent", "Excellent"},
        {"one", 1.0, "100.0", "1.000", "excellent", "Excellent"},
        {"below -1 clamps, number unclamped", -2.5, "0.0", "-2.500", "poor", "Poor"},
        {"above 1 clamps, number unclamped", 1.2, "100.0", "1.200", "excellent", "Excellent"},
        {"NaN reads as poor at the left end", nan, "0.0", "&mdash;", "poor", "Poor"},
        {"+inf reads as poor at the left end", inf, "0.0", "&mdash;", "poor", "Poor"},
        {"-inf reads as poor at the left end", -inf, "0.0", "&mdash;", "poor", "Poor"},
    };
    // Each case gets a fresh mono page, so no earlier confidence carries over.
    for (const gauge_case &c : cases) {
        alignment_page p(1);
        set_measured(p.align.channels[0], 0, c.confidence);
        const std::string html = p.card();
        EXPECT_NE(html.find(gauge_head(c.position, c.num, c.word, c.display)), std::string::npos) << c.name << "\n"
                                                                                                  << html;
        expect_no_non_finite_words(html);
    }
}

TEST(AlignmentCard, MonoCardWhole) {
    alignment_page p(1);
    set_measured(p.align.channels[0], 48, 0.95);
    p.align.file_offset = 48;
    EXPECT_EQ(p.card(), std::string(kOpen) + gauge_head("66.4", "0.950", "good", "Good") +
                            "<div class=\"align-gauge-caption\">48 smp offset &middot; 1.00 ms</div>\n</div>\n" +
                            kClose);
}

// With the failure flag set, the mismatch sentence is placed before the gauge with the fail class,
// and the percentage prints to one decimal, so 12.345 reads 12.3; -12 samples at 48000 Hz read
// -0.25 ms.
TEST(AlignmentCard, LengthMismatchSentenceComesFirst) {
    alignment_page p(1);
    set_measured(p.align.channels[0], -12, 0.99);
    p.align.file_offset = -12;
    p.run.length_mismatch_failed = 1;
    p.run.length_mismatch_ref_uncovered_pct = 12.345;
    p.run.length_mismatch_ref_uncovered_samples = 5925;
    const std::string html = p.card();
    const std::string expected_start =
        std::string(kOpen) +
        "<div class=\"align-gauge-caption fail\">Length mismatch: 12.3% of the reference (5925 samples) falls "
        "outside the aligned overlap and was not compared by any check below.</div>\n<div class=\"align-gauge\">";
    EXPECT_EQ(html.compare(0, expected_start.size(), expected_start), 0) << html;
    EXPECT_NE(html.find("-12 smp offset &middot; -0.25 ms"), std::string::npos) << html;

    p.run.length_mismatch_failed = 0;  // the figures alone write nothing
    const std::string plain = p.card();
    EXPECT_EQ(plain.find("Length mismatch"), std::string::npos);
    // With the flag cleared, the gauge follows the card head directly.
    const std::string plain_start = std::string(kOpen) + "<div class=\"align-gauge\">\n";
    EXPECT_EQ(plain.compare(0, plain_start.size(), plain_start), 0) << plain;
}

// In mono, the silent sentence is prefixed "Channel:" and depends on which side is silent; the
// state chooses between assumed-zero and borrowed wording.
TEST(AlignmentCard, MonoSilentSentences) {
    struct silent_case {
        const char *name;
        uint8_t ref_silent;
        uint8_t dut_silent;
        alignment_state state;
        const char *sentence;
    };
    const std::vector<silent_case> cases = {
        {"both silent", 1, 1, ALIGN_SILENT_ZERO,
         "<div class=\"align-gauge-caption\">Channel: Both reference and DUT are silent on this channel -- nothing "
         "to compare, offset assumed 0.</div>\n"},
        {"reference silent", 1, 0, ALIGN_SILENT_ZERO,
         "<div class=\"align-gauge-caption\">Channel: Reference is silent on this channel, and no reliable offset "
         "was available to borrow -- assumed 0.</div>\n"},
        {"DUT silent", 0, 1, ALIGN_SILENT_ZERO,
         "<div class=\"align-gauge-caption\">Channel: DUT is silent on this channel, and no reliable offset was "
         "available to borrow -- assumed 0.</div>\n"},
        // Mono never borrows: even a record that says so gets the no-borrow sentence.
        {"borrowed state in mono", 0, 1, ALIGN_SILENT_BORROWED,
         "<div class=\"align-gauge-caption\">Channel: DUT is silent on this channel, and no reliable offset was "
         "available to borrow -- assumed 0.</div>\n"},
    };
    // Only the ok flag, the silent flags and the state are set; confidence and offset keep their
    // defaults.
    for (const silent_case &c : cases) {
        alignment_page p(1);
        p.align.channels[0].ok = 1;
        p.align.channels[0].ref_silent = c.ref_silent;
        p.align.channels[0].dut_silent = c.dut_silent;
        p.align.channels[0].state = c.state;
        const std::string html = p.card();
        // The sentence follows the gauge block and ends the card body.
        EXPECT_NE(html.find(std::string("</div>\n") + c.sentence + kClose), std::string::npos) << c.name << "\n"
                                                                                               << html;
    }
}

// The silent right channel carries the left's offset and confidence, which the sentence quotes.
// The gauge shows 0.987, above 0.97 and so Excellent, and 100 samples at 48000 Hz read 2.08 ms;
// disagreement is left at its default and prints 0.
TEST(AlignmentCard, StereoBorrowedRightChannel) {
    alignment_page p(2);
    set_measured(p.align.channels[0], 100, 0.987);
    p.align.channels[1].ok = 1;
    p.align.channels[1].offset = 100;
    p.align.channels[1].confidence = 0.987;
    p.align.channels[1].dut_silent = 1;
    p.align.channels[1].state = ALIGN_SILENT_BORROWED;
    p.align.file_offset = 100;
    EXPECT_EQ(p.card(),
              std::string(kOpen) + gauge_head("89.2", "0.987", "excellent", "Excellent") +
                  "<div class=\"align-gauge-caption\">File Offset 100 smp (2.08 ms) &middot; Disagreement 0 "
                  "smp</div>\n<div class=\"align-gauge-caption\">L 0.987 &middot; R 0.987</div>\n</div>\n"
                  "<div class=\"align-gauge-caption\">R: DUT is silent on this channel -- offset borrowed from the "
                  "other channel (confidence 0.987), not independently measured.</div>\n" +
                  kClose);
}

// In stereo, the gauge shows the smallest confidence among measured channels and ignores
// unmeasured ones, reads 1.000 when none is measured, and goes to 0 when a measured channel's
// confidence is NaN. The L/R caption prints each channel's confidence whatever its state.
TEST(AlignmentCard, StereoGaugeValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct stereo_case {
        const char *name;
        alignment_state left_state;
        double left;
        alignment_state right_state;
        double right;
        const char *gauge;
        const char *caption;
    };
    const std::vector<stereo_case> cases = {
        {"both measured: the smaller", ALIGN_MEASURED, 0.95, ALIGN_MEASURED, 0.8, "32.5%\"",
         "L 0.950 &middot; R 0.800"},
        {"only the right measured", ALIGN_SILENT_ZERO, 0.0, ALIGN_MEASURED, 0.95, "66.4%\"",
         "L 0.000 &middot; R 0.950"},
        {"neither measured: 1.000", ALIGN_SILENT_ZERO, 0.0, ALIGN_SILENT_ZERO, 0.0, "100.0%\"",
         "L 0.000 &middot; R 0.000"},
        {"NaN on one side wins", ALIGN_MEASURED, nan, ALIGN_MEASURED, 0.95, "0.0%\"", "L &mdash; &middot; R 0.950"},
        {"NaN on the other side wins", ALIGN_MEASURED, 0.95, ALIGN_MEASURED, nan, "0.0%\"",
         "L 0.950 &middot; R &mdash;"},
    };
    for (const stereo_case &c : cases) {
        alignment_page p(2);
        p.align.channels[0].state = c.left_state;
        p.align.channels[0].confidence = c.left;
        p.align.channels[1].state = c.right_state;
        p.align.channels[1].confidence = c.right;
        // Every channel, measured or not, is flagged silent on both sides, so the cases show the
        // gauge following the state field alone.
        p.align.channels[0].ref_silent = p.align.channels[1].ref_silent = 1;
        p.align.channels[0].dut_silent = p.align.channels[1].dut_silent = 1;
        const std::string html = p.card();
        EXPECT_NE(html.find(std::string("style=\"left:") + c.gauge), std::string::npos) << c.name << "\n" << html;
        EXPECT_NE(html.find(std::string("<div class=\"align-gauge-caption\">") + c.caption + "</div>"),
                  std::string::npos)
            << c.name << "\n"
            << html;
        expect_no_non_finite_words(html);
    }

    // Neither measured: the number reads 1.000 and both channels explain
    // themselves, left first.
    alignment_page p(2);
    // Both channels assumed zero, so each adds its own silent sentence after the gauge.
    for (channel_alignment &c : p.align.channels) {
        c.ok = 1;
        c.ref_silent = 1;
        c.dut_silent = 1;
        c.state = ALIGN_SILENT_ZERO;
    }
    const std::string html = p.card();
    EXPECT_NE(html.find(gauge_head("100.0", "1.000", "excellent", "Excellent")), std::string::npos) << html;
    const size_t left = html.find("L: Both reference and DUT are silent on this channel -- nothing to compare");
    const size_t right = html.find("R: Both reference and DUT are silent on this channel -- nothing to compare");
    ASSERT_NE(left, std::string::npos) << html;
    ASSERT_NE(right, std::string::npos) << html;
    EXPECT_LT(left, right);
}

// With a rate of 0 the milliseconds print as a dash, and the extreme offsets print as full 64-bit
// integers rather than being cut or wrapped.
TEST(AlignmentCard, ExtremeFiguresStayWholeAndFinite) {
    // A rate of 0 cannot give milliseconds; huge offsets print in full.
    alignment_page p(2, 0);
    set_measured(p.align.channels[0], INT64_MIN, 0.99);
    set_measured(p.align.channels[1], INT64_MAX, 0.99);
    p.align.file_offset = INT64_MIN;
    p.align.disagreement_samples = INT64_MAX;
    std::string html = p.card();
    EXPECT_NE(html.find("File Offset -9223372036854775808 smp (&mdash; ms) &middot; Disagreement 9223372036854775807 "
                        "smp</div>\n"),
              std::string::npos)
        << html;
    expect_no_non_finite_words(html);

    // At 22050 Hz, INT64_MIN samples are printed as -418293516410647424.00 ms, a finite double,
    // while an infinite uncovered percentage prints as a dash.
    alignment_page mono(1, 22050);
    set_measured(mono.align.channels[0], INT64_MIN, 0.99);
    mono.align.file_offset = INT64_MIN;
    mono.run.length_mismatch_failed = 1;
    mono.run.length_mismatch_ref_uncovered_pct = std::numeric_limits<double>::infinity();
    html = mono.card();
    EXPECT_NE(html.find("-9223372036854775808 smp offset &middot; -418293516410647424.00 ms</div>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("Length mismatch: &mdash;% of the reference"), std::string::npos) << html;
    expect_no_non_finite_words(html);
}

}  // namespace
