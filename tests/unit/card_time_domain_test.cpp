// Time Domain and Impulse Template cards on hand-filled page records: absent
// when their check did not run, channel rows and their tiers, the worst
// sample and its detail chart of one second (+-24000 frames at 48 kHz), ids
// and zoom targets, and a failing heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "report/cards.h"
#include "page_records.h"
#include "test_support.h"

namespace {

// Every fixture signal uses this sample rate, and the cards turn frames into seconds with it:
// 96000 frames print as 2.000 s, 12000 as 0.250 s and 180000 as 3.750 s. A detail window of 24000
// frames on each side is therefore half a second each way.
constexpr uint32_t kRate = 48000;

// Audio held in memory: the record points into the vector.
struct test_audio {
    // Interleaved samples, frames × channels long. The wav_audio below points at this storage, so
    // the vector must outlive every use of the record and must not be resized, which could move
    // its data.
    std::vector<double> samples;
    wav_audio a;
    // Fills each interleaved value with 0.5·sin(0.01·i). The index runs over the whole buffer, not
    // per frame, so every value lies within ±0.5 and the channels of one frame differ slightly.
    // The record is marked 64-bit float at kRate with the given channel and frame counts.
    test_audio(uint32_t channels, uint64_t frames) : samples(frames * channels) {
        for (uint64_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 * std::sin(double(i) * 0.01);
        a.sample_rate = kRate;
        a.channels = channels;
        a.format = WAV_FORMAT_FLOAT64;
        a.samples = samples.data();
        a.frames = frames;
    }
    // Copying is refused because a copy's record would still point into the source's vector, which
    // is freed with the source.
    test_audio(const test_audio &) = delete;
};

using card_text = ts::page_text;

// A page around 4 s of audio of the given channel count, both checks on.
struct page_fixture {
    // Members are built in declaration order: the two signals, then the records, and only then the
    // references below. Those references bind to parts of records that already exist by then.
    test_audio ref, dut;
    ts::page_records records;
    // Aliases into the records. Tests set results and parameters through them, then render from
    // page.
    analysis_run &run = records.run;
    alignment_result &alignment = records.run.alignment;
    time_domain_result &td = records.run.time_domain;
    impulse_template_result &it = records.run.impulse_template;
    const report_page_data &page = records.page;
    // Four seconds by default, which is 192000 frames per channel. Both results get the audio's
    // channel count, the run points at both signals, and both checks are switched on. Pass flags,
    // fail counts and worst samples stay as the page records start them, so each test sets only
    // what it checks.
    explicit page_fixture(uint32_t channels, uint64_t frames = 4 * kRate)
        : ref(channels, frames), dut(channels, frames) {
        td.channel_count = channels;
        it.channel_count = channels;
        run.ref = &ref.a;
        run.dut = &dut.a;
        run.params.time_domain_enabled = 1;
        run.params.impulse_template_enabled = 1;
    }
};

// Renders the Time Domain card into a fresh buffer. EXPECT rather than ASSERT means a false return
// is reported while the text written so far is still returned and checked.
std::string time_domain_card(const report_page_data &page) {
    card_text t;
    EXPECT_TRUE(write_time_domain_card(&t.b, page));
    return t.str();
}

// The same for the Impulse Template card.
std::string impulse_card(const report_page_data &page) {
    card_text t;
    EXPECT_TRUE(write_impulse_template_card(&t.b, page));
    return t.str();
}

// Counts matches that do not overlap: each search restarts just past the previous match, so
// count("aaaa", "aa") is 2.
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// Every value that follows `lead` (which ends in an opening quote), up to
// the closing quote.
std::vector<std::string> all(const std::string &text, const std::string &lead) {
    std::vector<std::string> out;
    // The search restarts one byte after each lead. If a value has no closing quote, the rest of
    // the text is returned. For example, on <a id="x"><b id="y"> the lead ` id="` yields {"x",
    // "y"}, and the leading space keeps longer names such as data-id from matching.
    for (size_t pos = text.find(lead); pos != std::string::npos; pos = text.find(lead, pos + 1)) {
        const size_t start = pos + lead.size();
        out.push_back(text.substr(start, text.find('"', start) - start));
    }
    return out;
}

// Ids in the card are unique, and every zoom target names a zoom frame.
void expect_ids_sound(const std::string &text) {
    // Counts each id, then requires every count to be exactly one. The map reports any duplicates
    // in name order.
    std::map<std::string, int> ids;
    for (const std::string &id : all(text, " id=\"")) ++ids[id];
    for (const auto &entry : ids) EXPECT_EQ(entry.second, 1) << "duplicate id " << entry.first;
    // A frame is found only when class, data-zoom-kind and id stand adjacent and in exactly this
    // order. A frame written with its attributes in another order would not count as any target's
    // frame.
    const std::vector<std::string> frames = all(text, "class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"");
    // Both target attribute spellings are checked. Each value must equal the id of some waveform
    // zoom frame in the same text, wherever that frame stands.
    for (const char *attr : {" data-target=\"", " data-zoom-target=\""}) {
        for (const std::string &target : all(text, attr)) {
            bool found = false;
            for (const std::string &f : frames) found = found || f == target;
            EXPECT_TRUE(found) << "zoom target without its frame: " << target;
        }
    }
}

// The value of a JSON member of the chart-data block with the given id.
std::string data_member(const std::string &text, const std::string &block_id, const std::string &key) {
    // Finds the JSON script block by its id, then the first "key": after the block's start. The
    // value runs to the next comma or closing brace, so this suits plain numbers:
    // "totalFrames":192000, yields 192000.
    const size_t block = text.find("<script type=\"application/json\" id=\"" + block_id + "\">");
    // With no such block, a marker text naming the block is returned, so the caller's EXPECT_EQ
    // fails showing it rather than reading from an unfound position.
    if (block == std::string::npos) return "<no block " + block_id + ">";
    const size_t at = text.find("\"" + key + "\":", block);
    // Skips the key, its two quotes and the colon: three bytes beyond the key's length.
    const size_t start = at + key.size() + 3;
    return text.substr(start, text.find_first_of(",}", start) - start);
}

// With its check switched off, each writer still returns true but writes nothing.
TEST(SampleCheckCards, AbsentWhenTheirCheckDidNotRun) {
    page_fixture f(2);
    f.run.params.time_domain_enabled = 0;
    f.run.params.impulse_template_enabled = 0;
    card_text t;
    EXPECT_TRUE(write_time_domain_card(&t.b, f.page));
    EXPECT_TRUE(write_impulse_template_card(&t.b, f.page));
    // Both cards went into one buffer, so a length of zero shows that neither wrote a byte.
    EXPECT_EQ(t.b.length, 0u);
}

TEST(TimeDomainCard, StereoWithoutFails) {
    page_fixture f(2);
    // Channel 0 is reset to a value-initialised record and then copied to channel 1, so both
    // channels pass with the same counts.
    f.td.channels[0] = time_domain_channel{};
    f.td.channels[0].pass = 1;
    f.td.channels[0].samples_included = 190000;
    f.td.channels[0].samples_excluded = 2000;
    f.td.channels[1] = f.td.channels[0];
    const std::string text = time_domain_card(f.page);

    // rfind from position 0 can only match at position 0, so comparing the result with 0 checks
    // that the card begins with exactly this text. That means the Pass badge, then one tile row
    // per channel, the second carrying card-row-gap.
    EXPECT_EQ(text.rfind("<section class=\"card\" id=\"timedomain\">\n<div class=\"card-head\">\n"
                         "<div class=\"htext\"><h3>Time Domain</h3></div>\n<span class=\"badge pass\">Pass</span>\n"
                         "</div>\n<div class=\"card-body\">\n"
                         "<div class=\"tile-row\">\n"
                         "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">L</div></div>\n"
                         "<div class=\"tile\"><div class=\"k\">Samples Included</div><div class=\"v\">190000</div>"
                         "</div>\n"
                         "<div class=\"tile\"><div class=\"k\">Samples Excluded</div><div class=\"v\">2000</div>"
                         "</div>\n"
                         "<div class=\"tile\"><div class=\"k\">Total Fails</div><div class=\"v\">0</div></div>\n"
                         "</div>\n"
                         "<div class=\"tile-row card-row-gap\">\n"
                         "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">R</div></div>\n",
                         0),
              0u);
    // With no fails there is no tier row, no worst-sample row and no detail chart at all.
    EXPECT_EQ(count(text, "Fails: Peak Tier"), 0u);
    EXPECT_EQ(count(text, "Worst Sample"), 0u);
    EXPECT_EQ(count(text, "timedomain-zoom"), 0u);
    // Headings, then one whole-file scope per channel.
    const size_t left = text.find("<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n<div class=\"scope\">\n");
    const size_t right = text.find("<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n<div class=\"scope\">\n");
    ASSERT_NE(left, std::string::npos);
    ASSERT_NE(right, std::string::npos);
    EXPECT_LT(left, right);
    // Channel 0's whole-file frame lies before the Right heading and channel 1's after it, so each
    // chart sits under its own heading.
    EXPECT_LT(text.find("id=\"cv-timedomain-frame-ch0\""), right);
    EXPECT_GT(text.find("id=\"cv-timedomain-frame-ch1\""), right);
    EXPECT_EQ(count(text, "<span class=\"title\">Full signal</span>"), 2u);
    EXPECT_NE(text.find("id=\"cv-envelope-svg-timedomain-ch0\""), std::string::npos);
    EXPECT_NE(text.find("id=\"cv-envelope-data-timedomain-ch1\""), std::string::npos);
    // 4 s at 48 kHz: the whole-file chart spans all 192000 frames of the channel.
    EXPECT_EQ(data_member(text, "cv-envelope-data-timedomain-ch0", "totalFrames"), "192000");
    // The last scope's legend and end, then the card body's and the card's.
    const std::string tail = "Device under test</span>\n</div>\n</div>\n</div>\n</section>\n";
    ASSERT_GT(text.size(), tail.size());
    // The card must end with the last scope's legend, whose final entry is the device under test,
    // closed by the scope, the card body and the section.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    expect_ids_sound(text);
}

TEST(TimeDomainCard, WorstSampleWithTiersAndOneSecondDetail) {
    page_fixture f(1);
    time_domain_channel &ch = f.td.channels[0];
    // td.pass = 0 is what the Fail badge below reflects. The seven fails mark the Total Fails tile
    // with the fail class.
    f.td.pass = 0;
    ch.samples_included = 192000;
    ch.total_fails = 7;
    ch.fails_low_level_signal_tier = 1;
    ch.fails_signal_tier = 2;
    ch.fails_peak_tier = 4;
    ch.has_worst = 1;
    ch.worst_sample = 96000;
    // The card shows these as 12.35% against 10.00%, the diff marked as failing because it exceeds
    // the tolerance. The amplitudes appear with six decimals, -0.250000 and 0.500000.
    ch.worst_diff_pct = 12.345;
    ch.worst_tolerance_pct = 10.0;
    ch.worst_ref_amp = -0.25;
    ch.worst_dut_amp = 0.5;
    const std::string text = time_domain_card(f.page);

    EXPECT_NE(text.find("<span class=\"badge fail\">Fail</span>"), std::string::npos);
    EXPECT_NE(text.find("<div class=\"v\">Mono</div>"), std::string::npos);
    // With fails, a row of the three tier counts follows, then the worst-sample row: 96000 / 48000
    // gives 2.000 s.
    EXPECT_NE(text.find("<div class=\"tile\"><div class=\"k\">Total Fails</div><div class=\"v fail\">7</div></div>\n"
                        "</div>\n"
                        "<div class=\"tile-row\">\n"
                        "<div class=\"tile\"><div class=\"k\">Fails: Low-Level Signal Tier</div><div "
                        "class=\"v\">1</div></div>\n"
                        "<div class=\"tile\"><div class=\"k\">Fails: Signal Tier</div><div class=\"v\">2</div>"
                        "</div>\n"
                        "<div class=\"tile\"><div class=\"k\">Fails: Peak Tier</div><div class=\"v\">4</div></div>\n"
                        "</div>\n"
                        "<div class=\"tile-row\">\n"
                        "<div class=\"tile\"><div class=\"k\">Worst Sample</div><div class=\"v\">96000 (2.000 s)</div>"
                        "</div>\n"
                        "<div class=\"tile\"><div class=\"k\">Diff / Tolerance</div><div class=\"v fail\">12.35% / "
                        "10.00%</div></div>\n"
                        "<div class=\"tile\"><div class=\"k\">Ref / DUT Amplitude</div><div class=\"v\">-0.250000 / "
                        "0.500000</div></div>\n"
                        "</div>\n"),
              std::string::npos);

    // No channel headings for one channel; the detail scope comes first.
    EXPECT_EQ(count(text, "channel-gallery-heading"), 0u);
    // The detail scope, titled for the worst sample, must come before the Full signal scope.
    const size_t detail = text.find("<div class=\"scope\">\n<div class=\"scope-head\"><span class=\"title\">Detail "
                                    "around worst sample</span>");
    const size_t whole = text.find("<span class=\"title\">Full signal</span>");
    ASSERT_NE(detail, std::string::npos);
    ASSERT_NE(whole, std::string::npos);
    EXPECT_LT(detail, whole);
    // The detail chart sits inside the zoom frame whose id the targets name. With one channel the
    // id carries no -ch suffix.
    EXPECT_NE(text.find("<div class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"cv-timedomain-zoom-frame\">\n"
                        "<svg "),
              std::string::npos);
    // One second around frame 96000: 24000 frames on either side, labelled
    // from 1.5 s to 2.5 s, with the centre line in the middle of the plot.
    EXPECT_EQ(data_member(text, "cv-envelope-data-timedomain-zoom", "totalFrames"), "48000");
    const size_t svg = text.find("id=\"cv-envelope-svg-timedomain-zoom\"");
    const std::string chart = text.substr(svg, text.find("</svg>", svg) - svg);
    // The labels are searched only inside the detail chart's svg, from its id to its closing tag,
    // so labels of the whole-file chart cannot satisfy them.
    EXPECT_NE(chart.find(">1.5s<"), std::string::npos);
    EXPECT_NE(chart.find(">2.5s<"), std::string::npos);
    EXPECT_NE(chart.find("x1=\"524.00\""), std::string::npos);
    // The whole-file chart still covers all 192000 frames; for mono its id has no channel suffix
    // either.
    EXPECT_EQ(data_member(text, "cv-envelope-data-timedomain", "totalFrames"), "192000");
    expect_ids_sound(text);
}

// Frame 12000 at 48 kHz is 0.250 s, close enough to the start that the detail window is clipped.
TEST(ImpulseTemplateCard, MonoFailure) {
    page_fixture f(1);
    f.it.pass = 0;
    impulse_template_channel &ch = f.it.channels[0];
    ch.total_fails = 3;
    ch.has_worst = 1;
    ch.worst_sample = 12000;
    // Shown as 0.062500 with the fail class. This card reports a linear diff and has no tolerance
    // tile.
    ch.worst_diff = 0.0625;
    ch.worst_ref_amp = 0.1;
    ch.worst_dut_amp = 0.2;
    const std::string text = impulse_card(f.page);
    // The card begins with the Fail badge, then one row holding the channel and its total fails,
    // then the worst-sample row, then directly a scope.
    EXPECT_EQ(text.rfind("<section class=\"card\" id=\"impulsetemplate\">\n<div class=\"card-head\">\n<div "
                         "class=\"htext\"><h3>Impulse Template</h3></div>\n<span class=\"badge fail\">Fail</span>\n"
                         "</div>\n<div class=\"card-body\">\n"
                         "<div class=\"tile-row\">\n"
                         "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">Mono</div></div>\n"
                         "<div class=\"tile\"><div class=\"k\">Total Fails</div><div class=\"v fail\">3</div></div>\n"
                         "</div>\n"
                         "<div class=\"tile-row\">\n"
                         "<div class=\"tile\"><div class=\"k\">Worst Sample</div><div class=\"v\">12000 (0.250 s)"
                         "</div></div>\n"
                         "<div class=\"tile\"><div class=\"k\">Diff (linear)</div><div class=\"v fail\">0.062500"
                         "</div></div>\n"
                         "<div class=\"tile\"><div class=\"k\">Ref / DUT Amplitude</div><div class=\"v\">0.100000 / "
                         "0.200000</div></div>\n"
                         "</div>\n<div class=\"scope\">\n",
                         0),
              0u);
    // This card has neither the Samples tiles nor any per-tier Fails tile.
    EXPECT_EQ(count(text, "Samples Included"), 0u);
    EXPECT_EQ(count(text, "Fails: "), 0u);
    // The required order is: detail frame, detail svg, whole-file frame, whole-file svg.
    const size_t zoom_frame = text.find("id=\"cv-impulsetemplate-zoom-frame\"");
    const size_t zoom_svg = text.find("id=\"cv-envelope-svg-impulsetemplate-zoom\"");
    const size_t whole_frame = text.find("id=\"cv-impulsetemplate-frame\"");
    const size_t whole_svg = text.find("id=\"cv-envelope-svg-impulsetemplate\"");
    ASSERT_NE(zoom_frame, std::string::npos);
    EXPECT_LT(zoom_frame, zoom_svg);
    EXPECT_LT(zoom_svg, whole_frame);
    EXPECT_LT(whole_frame, whole_svg);
    // With one channel, no id anywhere carries a channel suffix.
    EXPECT_EQ(count(text, "-ch0"), 0u);
    // A window that starts before the file: the stretch begins at frame 0.
    EXPECT_EQ(data_member(text, "cv-envelope-data-impulsetemplate-zoom", "totalFrames"), "36000");
    expect_ids_sound(text);
}

// Stereo, the right channel alone failing: its detail chart carries -ch1 and
// the left channel shows only its whole-file chart.
TEST(ImpulseTemplateCard, StereoRightChannelWorst) {
    page_fixture f(2);
    f.it.pass = 0;
    // Only channel 1 fails. Channel 0 keeps the fixture's empty result and so gets no detail
    // chart.
    f.it.channels[1].total_fails = 1;
    f.it.channels[1].has_worst = 1;
    f.it.channels[1].worst_sample = 180000;
    const std::string text = impulse_card(f.page);
    // The right channel's row is the second one, with the gap class, and its single fail carries
    // the fail class.
    EXPECT_NE(text.find("<div class=\"tile-row card-row-gap\">\n<div class=\"tile\"><div class=\"k\">Channel</div>"
                        "<div class=\"v\">R</div></div>\n<div class=\"tile\"><div class=\"k\">Total Fails</div><div "
                        "class=\"v fail\">1</div>"),
              std::string::npos);
    EXPECT_EQ(count(text, "cv-impulsetemplate-zoom-frame-ch0"), 0u);
    EXPECT_GT(count(text, "cv-impulsetemplate-zoom-frame-ch1"), 0u);
    const size_t right = text.find("Right Channel");
    // The right channel's detail frame follows its heading and comes before its whole-file frame.
    EXPECT_GT(text.find("id=\"cv-impulsetemplate-zoom-frame-ch1\""), right);
    EXPECT_LT(text.find("id=\"cv-impulsetemplate-zoom-frame-ch1\""), text.find("id=\"cv-impulsetemplate-frame-ch1\""));
    // Near the end of the file: the stretch stops at the last frame.
    EXPECT_EQ(data_member(text, "cv-envelope-data-impulsetemplate-zoom-ch1", "totalFrames"), "36000");
    // 180000 / 48000 = 3.750 s.
    EXPECT_NE(text.find("<div class=\"v\">180000 (3.750 s)</div>"), std::string::npos);
    expect_ids_sound(text);
}

// Both cards and the other stereo scopes on one page: ids stay unique.
TEST(SampleCheckCards, IdsUniqueAcrossBothCards) {
    page_fixture f(2);
    for (int c = 0; c < 2; ++c) {
        f.td.channels[c].total_fails = 1;
        f.td.channels[c].has_worst = 1;
        // Worst samples at frames 1000 and 2000 for Time Domain and 2000 and 4000 for Impulse
        // Template. All lie within the first 24000 frames, so every window is clipped at frame 0.
        f.td.channels[c].worst_sample = 1000 * (c + 1);
        f.it.channels[c].total_fails = 1;
        f.it.channels[c].has_worst = 1;
        f.it.channels[c].worst_sample = 2000 * (c + 1);
    }
    f.td.pass = 0;
    f.it.pass = 0;
    // Both cards are checked as one text, so an id used by both cards would show up as a
    // duplicate.
    const std::string text = time_domain_card(f.page) + impulse_card(f.page);
    // Two cards × two channels × (detail + whole-file) = 8 waveform zoom frames.
    EXPECT_EQ(count(text, "data-zoom-kind=\"waveform\""), 8u);
    expect_ids_sound(text);
}

// A record filled by hand without audio, or with a result naming a channel
// the audio lacks, gets its rows but no chart, rather than a failed page.
TEST(SampleCheckCards, NoChartWithoutTheAudio) {
    page_fixture f(1);
    // The audio is mono, but the result claims two channels, and channel 1 has a fail and a worst
    // sample at frame 0.
    f.td.channel_count = 2;
    f.td.channels[1].has_worst = 1;
    f.td.channels[1].total_fails = 1;
    std::string text = time_domain_card(f.page);
    // Channel 0 exists in the audio and gets its chart. Channel 1 does not exist there and gets
    // none.
    EXPECT_NE(text.find("cv-timedomain-frame-ch0"), std::string::npos);
    EXPECT_EQ(text.find("cv-timedomain-frame-ch1"), std::string::npos);
    // Without the reference signal no chart is drawn at all, yet every channel's rows are still
    // written.
    f.run.ref = nullptr;
    text = time_domain_card(f.page);
    EXPECT_EQ(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("<div class=\"v\">R</div>"), std::string::npos);
    EXPECT_NE(text.find("(0.000 s)"), std::string::npos);  // no rate: no time, and no division by zero
}

}  // namespace
