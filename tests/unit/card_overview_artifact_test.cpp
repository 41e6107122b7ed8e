// The Signal Overview card (its markers and chart blocks) and the Artifact
// Detection card (tiles, worst event and its severity text), on hand-filled
// page records.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "report/cards.h"
#include "report/envelope_chart.h"
#include "report/page_kit.h"
#include "page_records.h"
#include "test_support.h"

namespace {

using ts::card;
using ts::page_text;


// Audio of `frames` frames and `channels` channels at 48 kHz: a slow ramp per
// channel, so that the two channels' traces differ.
struct audio_fixture {
    // Frame-interleaved buffer that the wav_audio record points into; it must not be resized after
    // construction, or audio.samples would be left pointing at freed storage.
    std::vector<double> samples;
    wav_audio audio;
    // Gain sets the peak amplitude, so the fixtures built with 0.5 and 0.4 give traces of
    // different heights.
    audio_fixture(uint32_t channels, uint64_t frames, double gain) {
        samples.resize(frames * channels);
        // Sample (i, c) sits at i * channels + c; channel 0 gets gain * sin(0.01 i) and every
        // other channel gets its negation.
        for (uint64_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                samples[i * channels + c] = gain * (c ? -1.0 : 1.0) * std::sin(0.01 * static_cast<double>(i));
        // With 4800 frames per fixture this rate gives a tenth of a second of audio.
        audio.sample_rate = 48000;
        audio.channels = channels;
        audio.format = 16;
        // Borrowed pointer into the vector's buffer: the record does not own it, and it stays
        // valid only while this fixture is alive.
        audio.samples = samples.data();
        audio.frames = frames;
    }
    ~audio_fixture() { audio.samples = nullptr; }  // the vector owns them
    // Copying is deleted because a copy's audio.samples would still point at the source's vector,
    // which dies first.
    audio_fixture(const audio_fixture &) = delete;
    audio_fixture &operator=(const audio_fixture &) = delete;
};

// The records a page points at, every check passed and every switch on.
struct page_fixture : ts::page_records {
    // Both are members, so run.ref and run.dut point into this object; page_fixture can't be
    // copied because audio_fixture can't, which keeps those pointers from dangling.
    audio_fixture ref;
    audio_fixture dut;

    // Both signals have 4800 frames, so a marker at frame N is written with frac N / 4800; for
    // example, frame 1200 gives 0.250000.
    explicit page_fixture(uint32_t channels) : ref(channels, 4800, 0.5), dut(channels, 4800, 0.4) {
        // Every record's channel count is set to the same value, so the cards read the same number
        // of per-channel entries from each record.
        level.channel_count = artifact.channel_count = spectral.channel_count = channels;
        distortion.channel_count = time_domain.channel_count = impulse.channel_count = channels;
        alignment.channels_considered = channels;
        run.ref = &ref.audio;
        run.dut = &dut.audio;
        // All check switches are on, so a marker or tile can only be missing here because of
        // record data or a switch that a test changes.
        params.bitexact_enabled = params.bit_accuracy_enabled = 1;
        params.time_domain_enabled = params.impulse_template_enabled = 1;
        params.distortion_enabled = params.loudness_enabled = 1;
        // Gating on means the Artifact card shows a Pass/Fail badge;
        // ReferenceOnlyMonoWithoutEvents turns artifact gating off to get the Reference Only
        // badge.
        params.artifact_gating = params.level_fidelity_gating = params.loudness_gating = 1;
        // These three values are printed in the Artifact card's minor-events note as 4×, 100× and
        // 8 samples, as StereoFailureByteForByte expects.
        params.artifact.min_severity = 4.0;
        params.artifact.min_global_severity = 100.0;
        params.artifact.min_silence_clip_run = 8;
    }

    // Every check failed, each with its worst point on the left channel at a
    // frame of its own (600, 1200, ... 4800 minus one step).
    void fail_everything() {
        // Bit comparisons need both a failed pass flag and a nonzero differing-sample count; the
        // "no differing sample" row of MarkerConditions leaves the count at zero and gets no
        // marker.
        bitexact.pass = 0;
        bitexact.samples_differing = 3;
        bitexact.worst_diff_frame = 600;
        bit_accuracy.pass = 0;
        bit_accuracy.samples_differing = 1;
        bit_accuracy.worst_diff_frame = 1200;
        time_domain.pass = 0;
        // Time-domain, impulse and level checks are marked only where the left channel has
        // has_worst set; their frames 1800, 2400 and 3000 give fracs 0.375, 0.5 and 0.625.
        time_domain.channels[0].has_worst = 1;
        time_domain.channels[0].worst_sample = 1800;
        impulse.pass = 0;
        impulse.channels[0].has_worst = 1;
        impulse.channels[0].worst_sample = 2400;
        level.pass = 0;
        level.channels[0].has_worst = 1;
        level.channels[0].worst_sample = 3000;
        artifact.pass = 0;
        // The artifact marker needs at least one event on the left channel; 3600 / 4800 gives
        // 0.75.
        artifact.channels[0].event_count = 1;
        artifact.channels[0].worst_event_start_frame = 3600;
        spectral.pass = 0;
        // Spectral and distortion carry only a frame start: 4200 gives 0.875 and 4320 gives 0.9,
        // the last marker in the expected order.
        spectral.channels[0].worst_frame_start = 4200;
        distortion.pass = 0;
        distortion.channels[0].worst_frame_start = 4320;
    }
};

// The "markers" array of the chart-data block whose id ends in chart_id.
std::string markers_of(const std::string &html, const std::string &chart_id) {
    // Exact opening tag of the JSON block; chart_id is the suffix that was handed to
    // render_waveform_overview, such as "-overview-ch0".
    const std::string open = "<script type=\"application/json\" id=\"cv-envelope-data" + chart_id + "\">";
    size_t at = html.find(open);
    // The two failure strings differ, so a failed comparison shows whether the block itself or its
    // markers array was missing.
    if (at == std::string::npos) return "<no block " + chart_id + ">";
    // The search starts at the block's opening tag, so markers from an earlier chart are never
    // picked up.
    at = html.find("\"markers\":[", at);
    // The array must end the JSON object directly before </script>; markers is expected to be the
    // block's last key.
    const size_t end = html.find("]}</script>", at);
    if (at == std::string::npos || end == std::string::npos) return "<no markers>";
    // Skips the 11 characters of "\"markers\":[", so an empty array comes back as "" and a filled
    // one as its bare comma-separated objects.
    at += 11;
    return html.substr(at, end - at);
}

// Card head with an info badge: the expected Overview output always reads Reference Only, whatever
// the checks' results.
const char *kOverviewHead =
    "<section class=\"card\" id=\"overview\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Signal "
    "Overview</h3></div>\n<span class=\"badge info\">Reference Only</span>\n</div>\n<div class=\"card-body\">\n";
// Closes the zoom frame that expected_scope opens, then adds the reference/DUT legend and closes
// the scope div.
const char *kScopeClose =
    "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n<span><span class=\"sw\" "
    "style=\"background:var(--ref)\"></span>Reference</span>\n<span><span class=\"sw\" "
    "style=\"background:var(--dut)\"></span>Device under test</span>\n</div>\n</div>\n";

// One scope as it must read: the scope head and chart come from their own
// writers, called with what the card must hand them.
std::string expected_scope(const page_fixture &f, uint32_t channel, const envelope_marker *markers, uint64_t count,
                           const std::string &suffix) {
    // The expected text comes from the same scope-head and chart writers the card uses, so these
    // tests check only what the card hands them and how it wraps the result.
    page_text t;
    const std::string frame_id = "cv-envelope-frame" + suffix;
    // Each append is checked on its own, so a failed buffer write is reported at its step instead
    // of showing up as a long string mismatch.
    EXPECT_TRUE(text_buffer_append(&t.b, "<div class=\"scope overview\">\n"));
    EXPECT_TRUE(write_scope_head(&t.b, "Full signal", frame_id.c_str(), true));
    EXPECT_TRUE(text_buffer_appendf(&t.b, "<div class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"%s\">\n",
                                    frame_id.c_str()));
    // The chart gets the DUT audio, the alignment's file offset, the channel index and the marker
    // list; its id suffix "-overview" plus the channel suffix is what markers_of later searches
    // for.
    EXPECT_TRUE(render_waveform_overview(&t.b, f.ref.audio, &f.dut.audio, f.alignment.file_offset, channel, false,
                                         markers, count, ("-overview" + suffix).c_str()));
    EXPECT_TRUE(text_buffer_append(&t.b, kScopeClose));
    return t.str();
}

}  // namespace

// ---- Signal Overview ----

TEST(OverviewCard, StereoLayoutMarksTheLeftChannelOnly) {
    page_fixture f(2);
    // Here the offset only changes the drawn DUT trace; the Level marker's frac is still 1200 /
    // 4800 = 0.25, so markers are placed by frame and not shifted by the offset.
    f.alignment.file_offset = 240;  // the DUT trace is drawn shifted by it
    f.level.pass = 0;
    f.level.channels[0].has_worst = 1;
    f.level.channels[0].worst_sample = 1200;
    // Only channel 0's record has a worst point, so the right chart gets nullptr and zero markers.
    const envelope_marker level_marker[] = {{"Level Fidelity", 1200}};
    const std::string expected = std::string(kOverviewHead) +
                                 "<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n" +
                                 expected_scope(f, 0, level_marker, 1, "-ch0") +
                                 "<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n" +
                                 expected_scope(f, 1, nullptr, 0, "-ch1") + "</div>\n</section>\n";
    const std::string html = card(write_overview_card, f.page);
    EXPECT_EQ(html, expected);
    // The marker JSON writes frac with six decimals.
    EXPECT_EQ(markers_of(html, "-overview-ch0"), "{\"label\":\"Level Fidelity\",\"frac\":0.250000}");
    EXPECT_EQ(markers_of(html, "-overview-ch1"), "");
    // The right chart's SVG is still written even though its markers array is empty.
    EXPECT_NE(html.find("id=\"cv-envelope-svg-overview-ch1\""), std::string::npos);
}

TEST(OverviewCard, MonoHasOneScopeWithoutSuffixOrHeadings) {
    // With one channel, the scope suffix is empty, so element ids carry no "-ch" part and no
    // channel headings are written.
    page_fixture f(1);
    const std::string expected =
        std::string(kOverviewHead) + expected_scope(f, 0, nullptr, 0, "") + "</div>\n</section>\n";
    const std::string html = card(write_overview_card, f.page);
    EXPECT_EQ(html, expected);
    EXPECT_EQ(html.find("channel-gallery-heading"), std::string::npos);
    EXPECT_NE(html.find("id=\"cv-envelope-frame\""), std::string::npos);
    EXPECT_EQ(markers_of(html, "-overview"), "");
}

// The markers are listed in fixed check order, and that order also matches rising frame here, so
// this test alone can't tell whether the card sorts them.
TEST(OverviewCard, EveryFailedCheckMarksInOrder) {
    page_fixture f(2);
    f.fail_everything();
    EXPECT_EQ(markers_of(card(write_overview_card, f.page), "-overview-ch0"),
              "{\"label\":\"Bit-Exact\",\"frac\":0.125000},"
              "{\"label\":\"Bit Accuracy\",\"frac\":0.250000},"
              "{\"label\":\"Time Domain\",\"frac\":0.375000},"
              "{\"label\":\"Impulse\",\"frac\":0.500000},"
              "{\"label\":\"Level Fidelity\",\"frac\":0.625000},"
              "{\"label\":\"Artifact\",\"frac\":0.750000},"
              "{\"label\":\"Spectral\",\"frac\":0.875000},"
              "{\"label\":\"Distortion\",\"frac\":0.900000}");
}

TEST(OverviewCard, MarkerConditions) {
    struct row {
        const char *name;
        void (*edit)(page_fixture &);
        const char *markers;  // of the left channel's chart
    };
    // Each row edits a fresh two-channel fixture and gives the left chart's expected markers
    // array; every row expects the right chart to have none.
    const row rows[] = {
        {"nothing failed", [](page_fixture &) {}, ""},
        {"bit-exactness failed but did not run",
         [](page_fixture &f) {
             f.fail_everything();
             // Turning these switches off drops the bit-exact, bit-accuracy, time-domain, impulse
             // and distortion markers; Level, Artifact and Spectral stay, so their records alone
             // decide whether they are marked.
             f.params.bitexact_enabled = f.params.bit_accuracy_enabled = f.params.time_domain_enabled = 0;
             f.params.impulse_template_enabled = f.params.distortion_enabled = 0;
         },
         "{\"label\":\"Level Fidelity\",\"frac\":0.625000},{\"label\":\"Artifact\",\"frac\":0.750000},"
         "{\"label\":\"Spectral\",\"frac\":0.875000}"},
        {"bit comparisons failed with no differing sample",
         [](page_fixture &f) {
             // The worst frame is set but samples_differing stays zero, so neither bit comparison
             // is marked.
             f.bitexact.pass = f.bit_accuracy.pass = 0;
             f.bitexact.worst_diff_frame = f.bit_accuracy.worst_diff_frame = 100;
         },
         ""},
        {"a worst point recorded by passing checks is not marked",
         [](page_fixture &f) {
             f.fail_everything();
             // Every pass flag is set back to 1 while the worst points stay, showing that a marker
             // needs the check's own failed flag.
             f.bitexact.pass = f.bit_accuracy.pass = f.time_domain.pass = f.impulse.pass = f.level.pass = 1;
             f.artifact.pass = f.distortion.pass = f.spectral.pass = 1;
         },
         ""},
        {"level failed on the right only, left recorded a worst point",
         [](page_fixture &f) {
             f.level.pass = 0;
             // The left channel passed but has a worst point at 480, and that is enough: 480 /
             // 4800 gives 0.1, while the right channel's 2400 appears on neither chart.
             f.level.channels[0].pass = 1;
             f.level.channels[0].has_worst = 1;
             f.level.channels[0].worst_sample = 480;
             f.level.channels[1].has_worst = 1;
             f.level.channels[1].worst_sample = 2400;
         },
         "{\"label\":\"Level Fidelity\",\"frac\":0.100000}"},
        {"failed checks whose left channel has no worst point",
         [](page_fixture &f) {
             f.level.pass = f.time_domain.pass = f.impulse.pass = f.artifact.pass = 0;
             // Worst points and events only on the right channel give the left chart nothing, and
             // the right chart is never marked either.
             f.level.channels[1].has_worst = f.time_domain.channels[1].has_worst = 1;
             f.artifact.channels[1].event_count = 2;
         },
         ""},
        {"continuous spectral scan, frame-gated left channel",
         [](page_fixture &f) {
             // A frame-gated left channel gets no Spectral marker even though its frame start is
             // set.
             f.spectral.pass = 0;
             f.spectral.channels[0].frame_gated = 1;
             f.spectral.channels[0].worst_frame_start = 100;
         },
         ""},
        {"distortion failed with too few samples on the left",
         [](page_fixture &f) {
             f.distortion.pass = 0;
             // The insufficient_samples flag alone keeps distortion unmarked, whatever frame start
             // the record holds.
             f.distortion.channels[0].insufficient_samples = 1;
         },
         ""},
        {"snapshot mode marks the first failing left snapshot",
         [](page_fixture &f) {
             // In snapshot mode the Spectral marker comes from the snapshots record: its overall
             // pass flag and the first left snapshot (entries[0][i]) with pass 0.
             f.params.spectral_snapshot_mode = 1;
             f.snapshots.pass = 0;
             f.snapshots.snapshot_count = 4;
             f.snapshots.channel_count = 2;
             const int64_t starts[] = {0, 960, 1920, 2880};
             for (int i = 0; i < 4; ++i) {
                 f.snapshots.entries[0][i].worst_frame_start = f.snapshots.entries[1][i].worst_frame_start = starts[i];
                 // Left snapshots 0 and 1 pass and 2 fails, so the marker is at starts[2] = 1920,
                 // giving 1920 / 4800 = 0.4; right snapshot 1's failure is not drawn.
                 f.snapshots.entries[0][i].pass = i == 0 || i == 1 ? 1 : 0;
                 f.snapshots.entries[1][i].pass = i == 1 ? 0 : 1;
             }
             f.spectral.channels[0].worst_frame_start = 4000;  // not read in snapshot mode
         },
         "{\"label\":\"Spectral\",\"frac\":0.400000}"},
        {"snapshot mode, every left snapshot passed",
         [](page_fixture &f) {
             f.params.spectral_snapshot_mode = 1;
             f.snapshots.pass = 0;
             f.snapshots.snapshot_count = 5;
             f.snapshots.channel_count = 2;
             // All five counted left snapshots passed, so no marker appears even though the record
             // as a whole is marked failed.
             for (int i = 0; i < 5; ++i) f.snapshots.entries[0][i].pass = 1;
             f.snapshots.entries[0][5].worst_frame_start = 1000;  // past the count: never read
         },
         ""},
    };
    for (const row &r : rows) {
        // A new fixture per row keeps one row's edits from leaking into the next.
        page_fixture f(2);
        r.edit(f);
        const std::string html = card(write_overview_card, f.page);
        EXPECT_EQ(markers_of(html, "-overview-ch0"), r.markers) << r.name;
        // Every failure in these rows is put on the left channel or checked against it, so the
        // right chart must stay empty each time.
        EXPECT_EQ(markers_of(html, "-overview-ch1"), "") << r.name;
    }
}

// ---- Artifact Detection ----

TEST(ArtifactCard, StereoFailureByteForByte) {
    page_fixture f(2);
    f.artifact.pass = 0;
    // The left channel gets a tile row with a Worst Event tile because its event_count is nonzero;
    // the right channel, with no events, gets no such tile.
    artifact_channel &l = f.artifact.channels[0];
    l.samples_checked = 96000;
    l.samples_excluded = 1200;
    l.samples_flagged = 14;
    // Events Counted shows counted_event_count (2), not event_count (3), and it is the nonzero
    // count that carries the "v fail" class.
    l.event_count = 3;
    l.counted_event_count = 2;
    l.minor_event_count = 1;
    l.worst_event_start_frame = 48123;
    l.worst_event_length = 9;
    // The global severity of 20 is not above its minimum of 100, so the local 37.25 is printed
    // with one decimal as 37.2.
    l.worst_event_severity = 37.25;
    l.worst_event_global_severity = 20.0;
    // The second channel's row adds the card-row-gap class and reads "R"; Samples Flagged is
    // written as flagged / checked, here 0 / 96000.
    artifact_channel &r = f.artifact.channels[1];
    r.pass = 1;
    r.samples_checked = 96000;
    // The minor-events note at the end appears because the left channel has a minor event and uses
    // the fixture's 4, 100 and 8 settings.
    const std::string expected =
        "<section class=\"card\" id=\"artifact\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Artifact "
        "Detection</h3></div>\n<span class=\"badge fail\">Fail</span>\n</div>\n<div class=\"card-body\">\n"
        "<div class=\"tile-row\">\n"
        "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">L</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Events Counted</div><div class=\"v fail\">2</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Minor Events</div><div class=\"v\">1</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Samples Flagged</div><div class=\"v\">14 / 96000</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Samples Excluded</div><div class=\"v\">1200</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Worst Event</div><div class=\"v\">frame 48123, 9 smp &middot; "
        "37.2&times;</div></div>\n"
        "</div>\n"
        "<div class=\"tile-row card-row-gap\">\n"
        "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">R</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Events Counted</div><div class=\"v\">0</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Minor Events</div><div class=\"v\">0</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Samples Flagged</div><div class=\"v\">0 / 96000</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Samples Excluded</div><div class=\"v\">0</div></div>\n"
        "</div>\n"
        "<p class=\"desc\">Minor events are outlier samples no more than 4&times; over the detection threshold (and "
        "no more than 100&times; over it measured against the whole file), or runs of exact silence or full scale "
        "shorter than 8 samples. They are listed, but only counted events fail the check.</p>\n"
        "</div>\n</section>\n";
    EXPECT_EQ(card(write_artifact_card, f.page), expected);
}

TEST(ArtifactCard, ReferenceOnlyMonoWithoutEvents) {
    page_fixture f(1);
    // With artifact gating off the badge reads Reference Only and the --artifact-ref-only
    // paragraph opens the body, even though pass is 0.
    f.params.artifact_gating = 0;
    f.artifact.pass = 0;  // a failure is still shown as Reference Only
    f.artifact.channels[0].samples_checked = 4800;
    // With no minor events the note is not written, so this value is never printed.
    f.params.artifact.min_severity = 4.123456;  // only in the minor-events note, absent here
    const std::string expected =
        "<section class=\"card\" id=\"artifact\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Artifact "
        "Detection</h3></div>\n<span class=\"badge info\">Reference Only</span>\n</div>\n<div class=\"card-body\">\n"
        "<p class=\"desc\">Reference only -- this run used <code>--artifact-ref-only</code>, so a failure here "
        "doesn't affect the overall verdict. Omit the flag to restore strict gating (the built-in default).</p>\n"
        "<div class=\"tile-row\">\n"
        "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">Mono</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Events Counted</div><div class=\"v\">0</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Minor Events</div><div class=\"v\">0</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Samples Flagged</div><div class=\"v\">0 / 4800</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Samples Excluded</div><div class=\"v\">0</div></div>\n"
        "</div>\n"
        "</div>\n</section>\n";
    EXPECT_EQ(card(write_artifact_card, f.page), expected);
}

TEST(ArtifactCard, MinorNoteFormatsItsSettingsWithFourDigits) {
    page_fixture f(2);
    f.artifact.channels[1].event_count = 1;  // minor events on the right channel only
    f.artifact.channels[1].minor_event_count = 1;
    // The note prints each setting with four significant digits: 4.123456 becomes 4.123 and 250000
    // becomes 2.5e+05.
    f.params.artifact.min_severity = 4.123456;
    f.params.artifact.min_global_severity = 250000.0;
    f.params.artifact.min_silence_clip_run = 16;
    const std::string html = card(write_artifact_card, f.page);
    // The note appears when only the right channel has minor events.
    EXPECT_NE(html.find("no more than 4.123&times; over the detection threshold (and no more than "
                        "2.5e+05&times; over it measured against the whole file), or runs of exact silence or full "
                        "scale shorter than 16 samples."),
              std::string::npos)
        << html;
}

TEST(ArtifactCard, SeverityTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        const char *name;
        double g, s, min_g, min_s;
        const char *text;  // after "frame 10, 4 smp"
    };
    // g and s are the worst event's global and local severities. When g is above min_g and s is
    // not above min_s the text is "file-wide", with g at 1e5 or more written as a mantissa times a
    // power of ten. When s is above min_s the local value wins. The silence and NaN rows read
    // silence/full scale.
    const row rows[] = {
        {"file-wide, scientific", 250000.0, 2.0, 100.0, 2.0, " &middot; 2.5&times;10<sup>5</sup>&times; file-wide"},
        {"file-wide, exactly 1e5", 100000.0, 1.0, 100.0, 4.0, " &middot; 1.0&times;10<sup>5</sup>&times; file-wide"},
        {"file-wide, plain", 5000.4, 3.0, 100.0, 4.0, " &middot; 5000&times; file-wide"},
        {"file-wide, largest double", DBL_MAX, 0.5, 100.0, 4.0,
         " &middot; 1.8&times;10<sup>308</sup>&times; file-wide"},
        {"file-wide, infinite", inf, 2.0, 100.0, 4.0, " &middot; &infin;&times; file-wide"},
        {"local, no decimals from 100", 50.0, 150.0, 100.0, 4.0, " &middot; 150&times;"},
        {"local, one decimal below 100", 0.0, 99.94, 100.0, 4.0, " &middot; 99.9&times;"},
        {"local wins when it also stands out", 250000.0, 8.0, 100.0, 4.0, " &middot; 8.0&times;"},
        {"g not above its minimum", 100.0, 2.5, 100.0, 4.0, " &middot; 2.5&times;"},
        {"local, infinite", 0.0, inf, 100.0, 4.0, " &middot; &infin;&times;"},
        {"silence or full scale", 0.0, 1.0, 100.0, 4.0, " &middot; silence/full scale"},
        {"not-a-number severities", nan, nan, 100.0, 4.0, " &middot; silence/full scale"},
    };
    // Each row uses a mono fixture with one counted event at frame 10, 4 samples long, so only the
    // severity text after the event position changes.
    for (const row &r : rows) {
        page_fixture f(1);
        f.artifact.pass = 0;
        artifact_channel &ch = f.artifact.channels[0];
        ch.event_count = ch.counted_event_count = 1;
        ch.worst_event_start_frame = 10;
        ch.worst_event_length = 4;
        ch.worst_event_global_severity = r.g;
        ch.worst_event_severity = r.s;
        // Both minimums are set per row; in the first row, s = 2 equals min_s = 2, so it is not
        // above it and the file-wide form is used.
        f.params.artifact.min_global_severity = r.min_g;
        f.params.artifact.min_severity = r.min_s;
        const std::string html = card(write_artifact_card, f.page);
        // The match includes the closing tile tags, so any extra text after the severity makes the
        // row fail.
        EXPECT_NE(html.find(std::string("frame 10, 4 smp") + r.text + "</div></div>\n"), std::string::npos)
            << r.name << "\n"
            << html;
    }
}

TEST(ArtifactCard, HugeSeverityIsWrittenInFull) {
    page_fixture f(1);
    artifact_channel &ch = f.artifact.channels[0];
    ch.event_count = ch.counted_event_count = 1;
    // 1e300 is above min_severity 4 and the global severity stays unset, so the local value is
    // printed with no decimals because it is over 100.
    ch.worst_event_severity = 1e300;
    const std::string html = card(write_artifact_card, f.page);
    // The lead ends with the number's first digit "1", so the substring below starts one character
    // before the lead's end.
    const std::string lead = "smp &middot; 1";
    const size_t at = html.find(lead);
    ASSERT_NE(at, std::string::npos) << html;
    const size_t end = html.find("&times;", at);
    ASSERT_NE(end, std::string::npos);
    // Takes everything from that leading 1 up to the ×; with no exponent form, 1e300 needs 301
    // characters.
    const std::string digits = html.substr(at + lead.size() - 1, end - (at + lead.size() - 1));
    // Only decimal digits are checked, not zeros, because the double nearest 1e300 is not exactly
    // 10^300.
    EXPECT_EQ(digits.size(), 301u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
}

TEST(ArtifactCard, NoChannelRowsWithoutChannels) {
    page_fixture f(1);
    // With no channels the card writes no tile rows and no note, and the badge reads Pass because
    // the fixture's artifact pass flag is left as it was.
    f.artifact.channel_count = 0;
    EXPECT_EQ(card(write_artifact_card, f.page),
              "<section class=\"card\" id=\"artifact\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Artifact "
              "Detection</h3></div>\n<span class=\"badge pass\">Pass</span>\n</div>\n<div class=\"card-body\">\n"
              "</div>\n</section>\n");
}
