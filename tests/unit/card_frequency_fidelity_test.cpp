// Spectral Fidelity card: the frame's caption and badge, the snapshot widget
// (roll-up, tabs, panels, script) and the single-frame / continuous panel
// (notes, tiles, chart placement), on hand-filled page records over small
// in-memory audio; mono and stereo ids; time labels at the minute boundary;
// non-finite figures; an exhausted heap at every allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "report/cards.h"
#include "report/cards.h"
#include "report/page_assets.h"
#include "report/spectral_chart.h"
#include "page_records.h"
#include "test_support.h"

namespace {

const double kPi = 3.14159265358979323846;
const uint32_t kRate = 48000;
const uint64_t kFft = 1024;  // bin spacing 46.875 Hz
const uint64_t kFrames = 16384;

// Stereo audio in memory: channel 0 a sine of a0 at 3 kHz (bin 64), channel
// 1 a sine of a1 at 6 kHz (bin 128), each with a 750 Hz tone (bin 16) that
// starts at frame `step` (so a spectrum tells on which side of it its frame
// lies). The record points into the vector.
struct test_audio {
    std::vector<double> samples;
    wav_audio a;
    test_audio(uint32_t channels, double a0, double a1, uint64_t step = kFrames) {
        samples.resize(kFrames * channels);
        for (uint64_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / kRate;
            const double marker = i >= step ? 0.1 * std::sin(2.0 * kPi * 750.0 * t) : 0.0;
            samples[i * channels] = a0 * std::sin(2.0 * kPi * 3000.0 * t) + marker;
            if (channels == 2) samples[i * channels + 1] = a1 * std::sin(2.0 * kPi * 6000.0 * t) + marker;
        }
        a.sample_rate = kRate;
        a.channels = channels;
        a.format = WAV_FORMAT_FLOAT64;
        a.samples = samples.data();
        a.frames = kFrames;
    }
    test_audio(const test_audio &) = delete;
};

// A page over a reference of amplitude 0.5 and a DUT of 0.25 (channel 0) with
// the tier lines and FFT size every test uses.
struct fixture {
    test_audio ref;
    test_audio dut;
    ts::page_records records;
    analysis_run &run = records.run;
    analysis_params &params = records.run.params;
    alignment_result &align = records.run.alignment;
    spectral_result &spectral = records.run.spectral;
    spectral_snapshot_result &snaps = records.run.snapshots;
    const report_page_data &page = records.page;
    explicit fixture(uint32_t channels, uint64_t step = kFrames)
        : ref(channels, 0.5, 0.5, step), dut(channels, 0.25, 0.5, step) {
        run.ref = &ref.a;
        run.dut = &dut.a;
        params.spectral.fft_size = kFft;
        params.spectral.noise_floor_db = -90.0;
        params.spectral.low_level_signal_threshold_db = -60.0;
        params.spectral.peak_threshold_db = -30.0;
        params.spectral.peak_tolerance_db = 0.5;
        spectral.channel_count = channels;
        for (auto &c : spectral.channels) c.pass = 1;
    }
    // Snapshot mode with n snapshots of every channel passing, 10 s apart.
    void snapshots(uint64_t n) {
        params.spectral_snapshot_mode = 1;
        snaps.pass = 1;
        snaps.snapshot_count = n;
        snaps.channel_count = ref.a.channels;
        for (uint64_t i = 0; i < n; ++i) {
            for (spectral_snapshot *channel : snaps.entries) {
                channel[i].time_sec = 10.0 * double(i);
                channel[i].worst_frame_start = int64_t(i) * 1000;
                channel[i].pass = 1;
            }
        }
    }
};

using text = ts::page_text;

std::string card(const report_page_data &page) {
    text t;
    EXPECT_TRUE(write_spectral_card(&t.b, page));
    return t.str();
}
std::string snapshots(const report_page_data &page, uint32_t channel, const char *suffix) {
    text t;
    EXPECT_TRUE(write_spectral_snapshots(&t.b, page, channel, suffix));
    return t.str();
}
std::string panel(const report_page_data &page, uint32_t channel, const char *suffix) {
    text t;
    EXPECT_TRUE(write_spectral_frame_panel(&t.b, page, channel, suffix));
    return t.str();
}

// The chart the card should have drawn, from the chart writer itself with
// the given placement and fail marker.
std::string chart(const fixture &f, const int64_t *start, const char *suffix, uint32_t channel,
                  const double *fail_freq, const double *fail_diff) {
    text t;
    EXPECT_TRUE(render_spectral_chart(&t.b, f.ref.a, &f.dut.a, f.align.file_offset, kFft, -90.0,
                                      &f.params.spectral.low_level_signal_threshold_db,
                                      &f.params.spectral.peak_threshold_db, SPECTRAL_SCALE_LOG, start, suffix, channel,
                                      nullptr, nullptr, fail_freq, fail_diff, nullptr, nullptr, 0));
    return t.str();
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The text between the first `from` and the next `to` after it (both kept).
std::string between(const std::string &s, const std::string &from, const std::string &to) {
    const size_t a = s.find(from);
    if (a == std::string::npos) return "";
    const size_t b = s.find(to, a + from.size());
    return b == std::string::npos ? "" : s.substr(a, b + to.size() - a);
}

// No "inf"/"nan" as a number anywhere ("&infin;" is the entity, allowed).
void expect_no_nonfinite_text(const std::string &s) {
    for (const char *bad : {"nan", "NaN", "-inf", ">inf", " inf", "Infinity"}) {
        EXPECT_EQ(s.find(bad), std::string::npos) << bad;
    }
}

const std::string kLegendClose =
    "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
    "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Reference</span>\n"
    "<span><span class=\"sw\" style=\"background:var(--dut)\"></span>Device under test</span>\n</div>\n</div>\n";

std::string scope_head(const std::string &title, const std::string &frame_id) {
    return "<div class=\"scope\">\n<div class=\"scope-head\"><span class=\"title\">" + title +
           "</span>\n<div class=\"zoom-toolbar\"><span class=\"zoom-hint\">scroll to zoom &middot; drag to pan "
           "&middot; shift+drag to box-zoom</span><div class=\"trace-toggle\" data-target=\"" +
           frame_id +
           "\"><button type=\"button\" data-mode=\"both\" class=\"active\">Both</button><button type=\"button\" "
           "data-mode=\"ref\">Ref</button><button type=\"button\" data-mode=\"dut\">DUT</button></div><button "
           "type=\"button\" class=\"zoom-reset\" data-zoom-target=\"" +
           frame_id +
           "\">Reset zoom</button></div>\n</div>\n<div class=\"zoom-frame\" data-zoom-kind=\"spectral\" id=\"" +
           frame_id + "\">\n";
}

// ---- Snapshot widget ----

TEST(SpectralSnapshots, FiveSnapshotsThirdFailsAt75s) {
    // The marker tone from frame 8500 on tells a frame at 1000 or 9000 from
    // the centred one (7680).
    fixture f(1, 8500);
    f.snapshots(5);
    f.snaps.pass = 0;
    f.snaps.entries[0][2].time_sec = f.snaps.entries[1][2].time_sec = 75.3;
    f.snaps.entries[0][2].worst_frame_start = f.snaps.entries[1][2].worst_frame_start = 9000;
    f.snaps.entries[0][2].pass = 0;
    f.snaps.entries[0][2].worst_bin_freq_hz = 3000.0;
    f.snaps.entries[0][2].worst_bin_diff_db = -6.02;
    const std::string w = snapshots(f.page, 0, "");

    EXPECT_EQ(w.rfind("<p class=\"spectral-rollup\">4/5 snapshots passed &mdash; <span class=\"fail-detail\">"
                      "snapshot 3 at 1:15.3 failed</span></p>\n<div id=\"cv-snap-widget\">\n"
                      "<div class=\"spectral-snap-tabs\" role=\"tablist\">\n",
                      0),
              0u);
    EXPECT_NE(w.find("<button type=\"button\" class=\"snap-tab\" data-snap-idx=\"0\" role=\"tab\" "
                     "aria-selected=\"false\"><span class=\"snap-tab-dot pass\"></span><span>Snapshot 1 &middot; "
                     "0:00.0</span></button>\n<button type=\"button\" class=\"snap-tab\" data-snap-idx=\"1\" "
                     "role=\"tab\" aria-selected=\"false\"><span class=\"snap-tab-dot pass\"></span><span>Snapshot 2 "
                     "&middot; 0:10.0</span></button>\n<button type=\"button\" class=\"snap-tab active\" "
                     "data-snap-idx=\"2\" role=\"tab\" aria-selected=\"true\"><span class=\"snap-tab-dot "
                     "fail\"></span><span>Snapshot 3 &middot; 1:15.3</span><span class=\"snap-tab-db\">-6.0dB</span>"
                     "</button>\n"),
              std::string::npos);
    EXPECT_EQ(count(w, "aria-selected=\"true\""), 1u);
    EXPECT_EQ(count(w, "class=\"snap-tab active\""), 1u);
    EXPECT_EQ(count(w, "class=\"snap-tab-db\""), 1u);

    // Every panel but the third is hidden.
    for (int i = 0; i < 5; ++i) {
        const std::string open = "<div class=\"snap-panel\" data-snap-idx=\"" + std::to_string(i) + "\"" +
                                 (i == 2 ? "" : " hidden") + ">\n";
        EXPECT_EQ(count(w, open), 1u) << i;
    }
    // The failed snapshot's panel: its scope head, its frame, and the chart at
    // its frame start with the fail marker at its worst bin.
    const int64_t start = 9000;
    const double freq = 3000.0, diff = -6.02;
    const std::string expected_panel =
        "<div class=\"snap-panel\" data-snap-idx=\"2\">\n" +
        scope_head("Snapshot 3 &middot; 1:15.3 &middot; Fail", "cv-spectral-frame-snap2") +
        chart(f, &start, "-snap2", 0, &freq, &diff) + kLegendClose + "</div>\n";
    EXPECT_NE(w.find(expected_panel), std::string::npos);
    EXPECT_NE(chart(f, &start, "-snap2", 0, &freq, &diff), chart(f, nullptr, "-snap2", 0, &freq, &diff));
    EXPECT_NE(w.find("\"failMarker\":{\"freqHz\":3000.000,\"diffDb\":-6.02}"), std::string::npos);
    EXPECT_EQ(count(w, "\"failMarker\":null"), 4u);
    // A passed snapshot: its own frame start, no marker.
    const int64_t start1 = 1000;
    EXPECT_NE(w.find(scope_head("Snapshot 2 &middot; 0:10.0 &middot; Pass", "cv-spectral-frame-snap1") +
                     chart(f, &start1, "-snap1", 0, nullptr, nullptr) + kLegendClose),
              std::string::npos);

    // Widget and panel list close, then the tab script aimed at the widget.
    EXPECT_NE(w.find("</div>\n</div>\n<script>\n" + std::string(page_asset_snapshot_tabs_js) +
                     "corvaneSnapshotTabs(\"cv-snap-widget\");\n</script>\n"),
              std::string::npos);
    EXPECT_EQ(w.substr(w.size() - 10), "</script>\n");
}

TEST(SpectralSnapshots, AllPassingAndNoneTaken) {
    {
        fixture f(1);
        f.snapshots(3);
        const std::string w = snapshots(f.page, 0, "");
        EXPECT_EQ(w.rfind("<p class=\"spectral-rollup\">3/3 snapshots passed</p>\n", 0), 0u);
        EXPECT_EQ(w.find("fail-detail"), std::string::npos);
        EXPECT_NE(w.find("class=\"snap-tab active\" data-snap-idx=\"0\" role=\"tab\" aria-selected=\"true\""),
                  std::string::npos);
        EXPECT_EQ(count(w, "aria-selected=\"true\""), 1u);
        EXPECT_NE(w.find("<div class=\"snap-panel\" data-snap-idx=\"0\">\n"), std::string::npos);
        EXPECT_EQ(count(w, " hidden>\n<div class=\"scope\">"), 2u);
        EXPECT_EQ(count(w, "\"failMarker\":null"), 3u);
        EXPECT_EQ(w.find("Fail"), std::string::npos);
    }
    {
        // No snapshot: the roll-up, empty tab and panel lists, and the script.
        fixture f(1);
        f.snapshots(0);
        EXPECT_EQ(snapshots(f.page, 0, ""),
                  "<p class=\"spectral-rollup\">0/0 snapshots passed</p>\n<div id=\"cv-snap-widget\">\n"
                  "<div class=\"spectral-snap-tabs\" role=\"tablist\">\n</div>\n<div class=\"spectral-snap-panels\">\n"
                  "</div>\n</div>\n<script>\n" +
                      std::string(page_asset_snapshot_tabs_js) +
                      "corvaneSnapshotTabs(\"cv-snap-widget\");\n</script>\n");
    }
    {
        // A count beyond the tables is read as the tables' size.
        fixture f(1);
        f.snapshots(REPORT_MAX_SNAPSHOTS);
        f.snaps.snapshot_count = 1000;
        const std::string w = snapshots(f.page, 0, "");
        EXPECT_EQ(w.rfind("<p class=\"spectral-rollup\">25/25 snapshots passed</p>\n", 0), 0u);
        EXPECT_EQ(count(w, "<div class=\"snap-panel\""), 25u);
    }
}

// Time labels: whole minutes and tenths of seconds, rounded to tenths first.
TEST(SpectralSnapshots, TimeLabels) {
    struct row {
        const char *name;
        double t;
        const char *label;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const row rows[] = {
        {"five and a half", 5.5, "0:05.5"},
        {"past a minute", 75.3, "1:15.3"},
        {"rounds up to the minute", 59.96, "1:00.0"},
        {"rounds down", 59.94, "0:59.9"},
        {"zero", 0.0, "0:00.0"},
        {"an hour", 3600.04, "60:00.0"},
        {"not finite", inf, "0:00.0"},
        {"negative", -3.0, "0:00.0"},
    };
    for (const row &r : rows) {
        fixture f(1);
        f.snapshots(1);
        f.snaps.entries[0][0].time_sec = f.snaps.entries[1][0].time_sec = r.t;
        const std::string w = snapshots(f.page, 0, "");
        EXPECT_NE(w.find(std::string("<span>Snapshot 1 &middot; ") + r.label + "</span>"), std::string::npos) << r.name;
        EXPECT_NE(w.find(std::string("Snapshot 1 &middot; ") + r.label + " &middot; Pass"), std::string::npos)
            << r.name;
    }
    // The failed snapshot's time in the roll-up goes the same way.
    fixture f(1);
    f.snapshots(2);
    f.snaps.entries[0][1].time_sec = f.snaps.entries[1][1].time_sec = 119.97;
    f.snaps.entries[0][1].pass = 0;
    EXPECT_NE(snapshots(f.page, 0, "").find("snapshot 2 at 2:00.0 failed"), std::string::npos);
}

TEST(SpectralSnapshots, StereoIdsAndChannelTables) {
    fixture f(2, 8500);
    f.snapshots(2);
    f.snaps.pass = 0;
    f.snaps.entries[1][1].pass = 0;  // right channel only
    f.snaps.entries[1][1].worst_bin_freq_hz = 6000.0;
    f.snaps.entries[1][1].worst_bin_diff_db = 12.25;
    const std::string c = card(f.page);
    const std::string left =
        between(c, "Left Channel</h4>\n", "corvaneSnapshotTabs(\"cv-snap-widget-ch0\");\n</script>\n");
    const std::string right =
        between(c, "Right Channel</h4>\n", "corvaneSnapshotTabs(\"cv-snap-widget-ch1\");\n</script>\n");
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());

    EXPECT_NE(left.find("<div id=\"cv-snap-widget-ch0\">"), std::string::npos);
    EXPECT_NE(left.find("id=\"cv-spectral-frame-snap1-ch0\""), std::string::npos);
    EXPECT_NE(left.find("id=\"cv-spectral-svg-snap1-ch0\""), std::string::npos);
    EXPECT_NE(left.find("id=\"cv-spectral-data-snap1-ch0\""), std::string::npos);
    EXPECT_NE(left.find("corvaneSnapshotTabs(\"cv-snap-widget-ch0\");"), std::string::npos);
    EXPECT_NE(left.find("2/2 snapshots passed</p>"), std::string::npos);
    EXPECT_EQ(left.find("-ch1"), std::string::npos);

    EXPECT_NE(right.find("<div id=\"cv-snap-widget-ch1\">"), std::string::npos);
    EXPECT_NE(right.find("id=\"cv-spectral-svg-snap0-ch1\""), std::string::npos);
    EXPECT_NE(right.find("corvaneSnapshotTabs(\"cv-snap-widget-ch1\");"), std::string::npos);
    EXPECT_NE(right.find("1/2 snapshots passed &mdash; <span class=\"fail-detail\">snapshot 2 at 0:10.0 failed"),
              std::string::npos);
    EXPECT_NE(right.find("<span class=\"snap-tab-db\">+12.2dB</span>"), std::string::npos);
    EXPECT_NE(right.find("\"failMarker\":{\"freqHz\":6000.000,\"diffDb\":12.25}"), std::string::npos);
    EXPECT_EQ(right.find("-ch0"), std::string::npos);
    // The right channel's chart shows channel 1 (its 6 kHz tone), at its snapshot's frame.
    const int64_t start = 1000;
    const double freq = 6000.0, diff = 12.25;
    EXPECT_NE(right.find(chart(f, &start, "-snap1-ch1", 1, &freq, &diff)), std::string::npos);
}

// ---- Single-frame / continuous panel ----

TEST(SpectralPanel, SingleFramePassingIsCentredWithPeakLevels) {
    // The 750 Hz marker tone starts after the centred frame: a chart taken at
    // the worst frame's start (past the step) would show it.
    fixture f(1, 12000);
    spectral_channel &r = f.spectral.channels[0];
    r.frames_scanned = 1;
    r.bins_compared = 480;
    r.p99_ratio = 0.25;
    r.worst_bin_freq_hz = 3000.0;
    r.worst_bin_diff_db = -6.020600;
    r.worst_frame_start = 14000;  // set, but a passing channel is drawn centred
    const std::string p = panel(f.page, 0, "");
    // Sines of 0.5 and 0.25 centred on a bin read -6.0 and -12.0 dB.
    const std::string tiles =
        "<div class=\"tile-row\">\n"
        "<div class=\"tile\"><div class=\"k\">Bins Compared</div><div class=\"v\">480</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Bins Failed</div><div class=\"v\">0</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">P99 Ratio</div><div class=\"v\">0.250</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Worst Bin</div><div class=\"v\">3000.0 Hz, -6.020600 dB</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">Ref Peak Level</div><div class=\"v\">-6.0 dB</div></div>\n"
        "<div class=\"tile\"><div class=\"k\">DUT Peak Level</div><div class=\"v\">-12.0 dB</div></div>\n"
        "</div>\n";
    EXPECT_EQ(p, tiles + scope_head("Ref vs. DUT magnitude spectrum", "cv-spectral-frame") +
                     chart(f, nullptr, "", 0, nullptr, nullptr) + kLegendClose);
    const int64_t worst = 14000;
    EXPECT_NE(chart(f, nullptr, "", 0, nullptr, nullptr), chart(f, &worst, "", 0, nullptr, nullptr));
    EXPECT_NE(p.find("\"failMarker\":null"), std::string::npos);
}

TEST(SpectralPanel, ContinuousFailedDrawsWorstFrameAndItsTime) {
    fixture f(2, 12000);  // the marker tone lies in the worst frame, not in the centred one
    f.spectral.pass = 0;
    spectral_channel &r = f.spectral.channels[1];
    r.pass = 0;
    r.frames_scanned = 12;
    r.bins_compared = 5760;
    r.bins_failed = 3;
    r.p99_ratio = 1.000004;  // within the check's limit, above the tile's 1.0
    r.worst_bin_freq_hz = 6000.0;
    r.worst_bin_diff_db = 3.5;
    r.worst_bin_is_peak = 1;
    r.worst_frame_start = 2880000 - 512;  // centre at 60.0 s
    const std::string p = panel(f.page, 1, "-ch1");
    EXPECT_NE(p.find("<div class=\"k\">Bins Failed</div><div class=\"v fail\">3</div>"), std::string::npos);
    EXPECT_NE(p.find("<div class=\"k\">P99 Ratio</div><div class=\"v fail\">1.000</div>"), std::string::npos);
    EXPECT_NE(p.find("<div class=\"k\">Worst Bin</div><div class=\"v\">6000.0 Hz, +3.500000 dB"
                     "<div class=\"v-sub\">tolerance 0.500000 dB</div><div class=\"v-sub\">at 1:00.0</div>"
                     "</div></div>\n"),
              std::string::npos);
    // Channel 1 of both files at the worst frame (pulled inside the overlap
    // by the chart), with the fail marker.
    const int64_t start = r.worst_frame_start;
    const double freq = 6000.0, diff = 3.5;
    EXPECT_NE(p.find(scope_head("Ref vs. DUT magnitude spectrum", "cv-spectral-frame-ch1") +
                     chart(f, &start, "-ch1", 1, &freq, &diff) + kLegendClose),
              std::string::npos);
    EXPECT_NE(chart(f, &start, "-ch1", 1, &freq, &diff), chart(f, nullptr, "-ch1", 1, &freq, &diff));
    EXPECT_NE(p.find("id=\"cv-spectral-svg-ch1\""), std::string::npos);
    EXPECT_NE(p.find("<div class=\"k\">Ref Peak Level</div><div class=\"v\">-6.0 dB</div>"), std::string::npos);
    EXPECT_NE(p.find("<div class=\"k\">DUT Peak Level</div><div class=\"v\">-6.0 dB</div>"), std::string::npos);

    // One frame never shows the time; nor does a scan that compared no bin.
    r.frames_scanned = 1;
    EXPECT_EQ(panel(f.page, 1, "-ch1").find("v-sub\">at "), std::string::npos);
    r.frames_scanned = 12;
    r.bins_compared = 0;
    EXPECT_EQ(panel(f.page, 1, "-ch1").find("v-sub\">at "), std::string::npos);
}

TEST(SpectralPanel, NotesAndNonFiniteFigures) {
    fixture f(1);
    f.spectral.channels[0].frame_gated = 1;
    f.spectral.channels[0].insufficient_samples = 1;
    EXPECT_EQ(panel(f.page, 0, ""),
              "<p class=\"chart-note\">Frame gated -- reference level did not clear the noise floor in this "
              "snapshot.</p>\n");
    f.spectral.channels[0].frame_gated = 0;
    EXPECT_EQ(panel(f.page, 0, ""), "<p class=\"chart-note\">Not enough aligned samples for a snapshot frame.</p>\n");

    // A zero tolerance gives an infinite ratio; huge figures are written whole.
    fixture g(1);
    spectral_channel &r = g.spectral.channels[0];
    r.pass = 0;
    r.frames_scanned = 1;
    r.bins_compared = UINT64_MAX;
    r.p99_ratio = std::numeric_limits<double>::infinity();
    r.worst_bin_freq_hz = std::numeric_limits<double>::max();
    r.worst_bin_diff_db = -std::numeric_limits<double>::infinity();
    r.worst_bin_is_peak = 1;
    g.params.spectral.peak_tolerance_db = std::numeric_limits<double>::quiet_NaN();
    const std::string p = panel(g.page, 0, "");
    EXPECT_NE(p.find("<div class=\"v\">18446744073709551615</div>"), std::string::npos);
    EXPECT_NE(p.find("<div class=\"k\">P99 Ratio</div><div class=\"v fail\">&infin;</div>"), std::string::npos);
    std::vector<char> huge(400);
    snprintf(huge.data(), huge.size(), "%.1f", std::numeric_limits<double>::max());
    EXPECT_EQ(std::string(huge.data()).size(), 311u);
    EXPECT_NE(p.find("<div class=\"v\">" + std::string(huge.data()) + " Hz, -&infin; dB"
                     "<div class=\"v-sub\">tolerance &mdash; dB</div></div>"),
              std::string::npos);
    expect_no_nonfinite_text(p);

    fixture h(1);
    h.snapshots(1);
    h.snaps.entries[0][0].pass = 0;
    h.snaps.entries[0][0].worst_bin_diff_db = std::numeric_limits<double>::infinity();
    h.snaps.entries[0][0].worst_bin_freq_hz = std::numeric_limits<double>::quiet_NaN();
    const std::string w = snapshots(h.page, 0, "");
    EXPECT_NE(w.find("<span class=\"snap-tab-db\">+&infin;dB</span>"), std::string::npos);
    expect_no_nonfinite_text(w);
}

// ---- Card frame ----

TEST(SpectralCard, FrameCaptionsAndBadges) {
    {
        // Single frame centred at 65.34 s of an overlap of 130 s (the DUT
        // starts 1 s into the reference and ends with it).
        fixture f(1);
        wav_audio ref{}, dut{};
        ref.sample_rate = dut.sample_rate = 48000;
        ref.frames = 131 * 48000;
        dut.frames = 130 * 48000;
        f.align.file_offset = -48000;
        f.run.ref = &ref;
        f.run.dut = &dut;
        f.spectral.channels[0].frames_scanned = 1;
        f.spectral.channels[0].worst_frame_start = int64_t(65.34 * 48000) - 512;
        char caption[160];
        spectral_card_caption(f.page, caption, sizeof caption);
        EXPECT_STREQ(caption, "Checked at 1:05.3 of 2:10.0");
    }
    {
        // Continuous scan of 412 frames with 4096 frames skipped at each end.
        fixture f(1);
        f.spectral.channels[0].frames_scanned = 412;
        f.spectral.channels[0].edge_skipped_samples = 4096;
        f.spectral.channels[0].bins_compared = 1;
        const std::string c = card(f.page);
        EXPECT_EQ(c.rfind("<section class=\"card\" id=\"spectral\">\n<div class=\"card-head\">\n<div class=\"htext\">"
                          "<h3>Spectral Fidelity</h3><span class=\"sub\">Checked across the whole file except the "
                          "first and last 85 ms (412 points)</span></div>\n<span class=\"badge pass\">Pass</span>\n"
                          "</div>\n<div class=\"card-body\">\n<div class=\"tile-row\">\n",
                          0),
                  0u);
        EXPECT_EQ(c.substr(c.size() - 18), "</div>\n</section>\n");
        EXPECT_EQ(c.find("channel-gallery-heading"), std::string::npos);
        EXPECT_EQ(c.find("-ch0"), std::string::npos);
        EXPECT_NE(c.find("id=\"cv-spectral-frame\""), std::string::npos);
        EXPECT_NE(c.find("<div class=\"v-sub\">at "), std::string::npos);
    }
    {
        // Frame-gated channel 0 of a failed stereo scan: no caption, the
        // gated note under the Left heading, the right panel in full.
        fixture f(2);
        f.spectral.pass = 0;
        f.spectral.channels[0].frame_gated = 1;
        f.spectral.channels[1].pass = 0;
        f.spectral.channels[1].frames_scanned = 1;
        const std::string c = card(f.page);
        EXPECT_EQ(c.rfind("<section class=\"card\" id=\"spectral\">\n<div class=\"card-head\">\n<div class=\"htext\">"
                          "<h3>Spectral Fidelity</h3></div>\n<span class=\"badge fail\">Fail</span>\n</div>\n"
                          "<div class=\"card-body\">\n<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n"
                          "<p class=\"chart-note\">Frame gated -- reference level did not clear the noise floor in "
                          "this snapshot.</p>\n<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n"
                          "<div class=\"tile-row\">\n",
                          0),
                  0u);
        EXPECT_NE(c.find("id=\"cv-spectral-frame-ch1\""), std::string::npos);
        EXPECT_EQ(c.find("cv-spectral-frame-ch0"), std::string::npos);
    }
    {
        // Snapshot mode: the count as caption and the snapshot verdict, even
        // when the (unused) scan record says otherwise.
        fixture f(1);
        f.snapshots(5);
        f.spectral.pass = 0;
        const std::string c = card(f.page);
        EXPECT_EQ(c.rfind("<section class=\"card\" id=\"spectral\">\n<div class=\"card-head\">\n<div class=\"htext\">"
                          "<h3>Spectral Fidelity</h3><span class=\"sub\">5 independent snapshots</span></div>\n"
                          "<span class=\"badge pass\">Pass</span>\n</div>\n<div class=\"card-body\">\n"
                          "<p class=\"spectral-rollup\">5/5 snapshots passed</p>\n<div id=\"cv-snap-widget\">\n",
                          0),
                  0u);
        EXPECT_EQ(c.find("channel-gallery-heading"), std::string::npos);
        f.snaps.pass = 0;
        EXPECT_NE(card(f.page).find("<span class=\"badge fail\">Fail</span>"), std::string::npos);
    }
}

}  // namespace
