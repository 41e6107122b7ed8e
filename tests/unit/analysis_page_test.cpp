// The analyze report page: the markers corvtally reads (byte for byte), the
// navigation tabs' failure marks, the KPI texts, the signal row, the footer's
// tester row, the cards' order and frames, the embedded results block (read
// back by Python's json module, Python's HTML parser and Chromium) and the
// one-piece write.
#include "report/analysis_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/results_json.h"
#include "report/cards.h"
#include "page_records.h"
#include "test_support.h"

namespace {

// A run whose every check ran and passed, stereo 48 kHz 24-bit, with the
// built-in gating choices: bit-exactness runs but does not gate, loudness
// runs but does not gate, level fidelity and artifact detection gate.
struct page_fixture : ts::page_records {
    static constexpr uint64_t frames = 48000;  // one second
    // These vectors own the interleaved samples that ref and dut point at, so a copy of the
    // fixture would still point into the original's storage; each test builds its own fixture in
    // place instead.
    std::vector<double> ref_samples, dut_samples;
    wav_audio ref{}, dut{};

    page_fixture() {
        ref.sample_rate = dut.sample_rate = 48000;
        ref.channels = dut.channels = 2;
        // Reference and DUT depths differ on purpose; the signal-row test changes only ref.format
        // and the row follows it.
        ref.format = 24;
        dut.format = 16;
        // A 1 kHz tone, the DUT 1 dB quieter: real audio for the cards' charts.
        ref_samples.resize(frames * 2);
        dut_samples.resize(frames * 2);
        for (uint64_t i = 0; i < frames * 2; ++i) {
            // The integer division i / 2 gives both channels of a frame the same phase, e.g. i = 2
            // and i = 3 are both frame 1; at 1000 Hz and 48000 Hz one period spans 48 frames, peak
            // 0.5.
            ref_samples[i] = 0.5 * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * static_cast<double>(i / 2) / 48000.0);
            // The factor is 10^(-1/20), the gain of a 1 dB drop, applied sample by sample so the
            // DUT stays time-aligned with the reference.
            dut_samples[i] = ref_samples[i] * 0.891250938;
        }
        ref.samples = ref_samples.data();
        dut.samples = dut_samples.data();
        // Both files get the same length, so no length mismatch arises unless a case sets
        // run.length_mismatch_failed itself.
        ref.frames = dut.frames = frames;
        // Alignment covers both channels and succeeded, which the alignment card and nav tab need
        // to stay unmarked.
        alignment.channels_considered = 2;
        alignment.ok = 1;
        spectral.channel_count = distortion.channel_count = 2;
        // Only channel 0 gets spectral and distortion values; the KPI cases change channel 0 and
        // the page's headline numbers follow it.
        spectral.channels[0].p99_ratio = 0.42;
        // One scanned frame makes the spectral caption name a single point in time rather than the
        // whole-file scan, which needs more than one.
        spectral.channels[0].frames_scanned = 1;
        // With fft_size 8192 the frame centre is 24000 - 4096 + 4096 = frame 24000, half a second
        // into the one-second file, giving "Checked at 0:00.5 of 0:01.0".
        spectral.channels[0].worst_frame_start = 24000 - 4096;
        // A ratio of 0.000123 is 0.0123 %, printed by the THD+N KPI as a percentage.
        distortion.channels[0].thdn_ratio = 0.000123;
        run.ref_path = "takes/ref.wav";
        run.dut_path = "takes/dut.wav";
        // The run record points at the fixture's own audio, so changes to ref and dut in a test
        // reach the page.
        run.ref = &ref;
        run.dut = &dut;
        // Bit-exactness runs, but bitexact_gating is left at its default; the cases that want it
        // to gate set it to 1 themselves.
        params.bitexact_enabled = 1;
        params.bitexact_gating_label = "built-in default";
        params.bit_accuracy_enabled_label = "built-in default";
        params.bit_accuracy_tolerance_db = 108.0;
        params.level_fidelity_gating = 1;
        // The profile name is copied through snprintf so it is truncated to the field and always
        // NUL-terminated.
        snprintf(params.level_fidelity_profile, sizeof params.level_fidelity_profile, "general");
        params.artifact_gating = 1;
        // This profile is what the Analysis Mode KPI shows as "Frequency Domain".
        set_profile("freq_domain_multitone");
        // The FFT size also decides where a spectral frame's centre lies, half a frame after its
        // start.
        params.spectral.fft_size = 8192;
        params.spectral.noise_floor_db = -100.0;
        params.spectral.low_level_signal_threshold_db = -70.0;
        params.spectral.peak_threshold_db = -60.0;
        params.spectral.peak_tolerance_db = 1.0;
        params.distortion_enabled = 1;
        params.loudness_enabled = 1;
        page.results_json = "{\n    \"corvane_phase\": 2\n}\n";
        // The version string appears twice: in the header as "v0.7.1-beta" and in the footer's top
        // row.
        page.version = "0.7.1-beta";
    }
    void set_profile(const char *name) {
        // "%s" keeps any percent sign in the name literal; the KPI case "Freq_Sweep" relies on the
        // name being copied byte for byte, case included.
        snprintf(params.spectral_profile, sizeof params.spectral_profile, "%s", name);
    }
};

// The page of the fixture's run, its verdict decided from the records as the
// analyze command does.
std::string build(page_fixture &f) {
    // The verdict is recomputed on every build, so a test may change pass flags or gating after
    // one build and build again.
    f.decide();
    const report_page_data &page = f.page;
    text_buffer b;
    text_buffer_init(&b);
    // A fixed timestamp makes the footer's "report generated" text comparable byte for byte.
    const bool ok = build_analysis_report(&b, page, "2024-01-02 03:04:05 UTC");
    // A failed build or an empty buffer yields an empty string, which every later find in the
    // caller then reports as missing.
    std::string text = ok && b.data ? std::string(b.data, b.length) : std::string();
    text_buffer_free(&b);
    // A non-fatal check, because gtest's ASSERT macros can only be used in functions returning
    // void; the buffer is freed before it either way.
    EXPECT_TRUE(ok);
    return text;
}

// The text from the first occurrence of `from` up to and including `to`.
std::string between(const std::string &text, const std::string &from, const std::string &to) {
    // Empty when `from` is absent; `to` is searched from the start of `from`, so the result always
    // begins with `from`.
    const size_t a = text.find(from);
    if (a == std::string::npos) return std::string();
    const size_t b = text.find(to, a);
    // The length b + to.size() - a keeps `to` itself in the result; an absent `to` also gives an
    // empty string.
    return b == std::string::npos ? std::string() : text.substr(a, b + to.size() - a);
}

// The block must end in "</nav>" followed by a newline; without it the result is empty and the
// callers' checks fail.
std::string nav_block(const std::string &page) { return between(page, "<nav class=\"nav-tabs\">", "</nav>\n"); }

// The passing KPI carries the extra class "ok"; the failing one has the bare "kpi verdict" class,
// so a search for one never matches the other.
const char *const PASS_VERDICT =
    "<div class=\"kpi verdict ok\">\n<div class=\"k\">Overall Verdict</div>\n<div class=\"v\">PASS</div>\n";
const char *const FAIL_VERDICT =
    "<div class=\"kpi verdict\">\n<div class=\"k\">Overall Verdict</div>\n<div class=\"v\">FAIL</div>\n";

// Where the page's own markup (after the style sheet, before the results
// block and the page scripts) shows "nan" or "inf" as a word of its own,
// in any letter case; npos when it never does.
size_t non_finite_word(const std::string &page) {
    const size_t from = page.find("</head>");
    const size_t to = page.find("<script type=\"application/json\" id=\"corvane-results\">");
    // Missing markers return 0, not npos, so the caller's expectation of npos fails instead of
    // silently passing.
    if (from == std::string::npos || to == std::string::npos) return 0;
    // The bounds test makes positions past the end count as non-letters; when i - 1 wraps below
    // zero it also exceeds the size and counts as a non-letter.
    auto letter = [&](size_t i) { return i < page.size() && std::isalpha(static_cast<unsigned char>(page[i])); };
    // Only three-letter windows that end before the results block are examined, so the JSON and
    // scripts may contain such words freely.
    for (size_t i = from; i + 3 <= to; ++i) {
        std::string w = page.substr(i, 3);
        for (char &c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Word boundaries on both sides let entities through: "&infin;" has 'i' right after "inf",
        // so the page's infinity sign is never flagged.
        if ((w == "nan" || w == "inf") && !letter(i - 1) && !letter(i + 3)) return i;
    }
    return std::string::npos;
}

}  // namespace

TEST(AnalysisPage, MarkersThatCorvtallyReads) {
    page_fixture f;
    const std::string page = build(f);
    EXPECT_NE(page.find(PASS_VERDICT), std::string::npos);
    EXPECT_NE(page.find("<div class=\"k\">Analysis Mode</div>\n<div class=\"v\">Frequency Domain</div>\n</div>\n"),
              std::string::npos);
    // The expected block fixes both the tab order and that no tab carries a mark in an all-passing
    // run.
    EXPECT_EQ(nav_block(page),
              "<nav class=\"nav-tabs\">\n"
              "<a href=\"#alignment\">Signal Alignment</a>\n"
              "<a href=\"#spectral\">Spectral Fidelity</a>\n"
              "<a href=\"#overview\">Signal Overview</a>\n"
              "<a href=\"#bitexact\">Bit-Exactness</a>\n"
              "<a href=\"#level\">Level Fidelity</a>\n"
              "<a href=\"#artifact\">Artifact Detection</a>\n"
              "<a href=\"#distortion\">Distortion</a>\n"
              "<a href=\"#loudness\">Loudness</a>\n"
              "</nav>\n");

    // A spectral failure always gates, so the verdict turns to FAIL.
    f.spectral.pass = 0;
    f.params.bitexact_gating = 1;
    // With both bit comparisons on, the mode KPI names them and demotes the profile's mode to the
    // sub line.
    f.params.bit_accuracy_enabled = 1;
    const std::string failed = build(f);
    EXPECT_NE(failed.find(FAIL_VERDICT), std::string::npos);
    // No "ok" class may remain anywhere once the run fails.
    EXPECT_EQ(failed.find("kpi verdict ok"), std::string::npos);
    EXPECT_NE(failed.find("<div class=\"k\">Analysis Mode</div>\n<div class=\"v\">Bit-Exact + Bit Accuracy</div>\n"
                          "<div class=\"kpi-sub\">Frequency Domain</div>\n</div>\n"),
              std::string::npos);
}

// Which tabs exist and which carry " data-fail" and " data-nongating", with
// the verdict the page computes from the same record.
TEST(AnalysisPage, NavigationTabMarks) {
    struct tab_case {
        const char *name;
        std::function<void(page_fixture &)> setup;
        // Each expected line is compared whole, without its surrounding newlines.
        std::vector<std::string> tabs;  // the tab lines between <nav ...> and </nav>
        // The overall verdict the page must show for this case.
        bool pass;
    };
    const std::vector<tab_case> cases = {
        {"only bit accuracy ran and failed",
         [](page_fixture &f) {
             // With only bit accuracy on, its tab keeps the #bitexact anchor but is labelled "Bit
             // Accuracy"; it does not gate, so the run still passes.
             f.params.bitexact_enabled = 0;
             f.params.bit_accuracy_enabled = 1;
             f.bit_accuracy.pass = 0;
         },
         {"<a href=\"#bitexact\" data-fail data-nongating>Bit Accuracy</a>"},
         true},
        {"bit-exactness failed, not gating",
         [](page_fixture &f) { f.bitexact.pass = 0; },
         {"<a href=\"#bitexact\" data-fail data-nongating>Bit-Exactness</a>"},
         true},
        {"bit-exactness failed, gating",
         [](page_fixture &f) {
             f.bitexact.pass = 0;
             f.params.bitexact_gating = 1;
         },
         {"<a href=\"#bitexact\" data-fail>Bit-Exactness</a>"},
         false},
        {"level fidelity failed under ref-only",
         [](page_fixture &f) {
             f.level.pass = 0;
             // Turning level-fidelity gating off is the ref-only case: the failure is marked but
             // does not change the verdict.
             f.params.level_fidelity_gating = 0;
         },
         {"<a href=\"#level\" data-fail data-nongating>Level Fidelity</a>"},
         true},
        {"artifact failed, gating",
         [](page_fixture &f) { f.artifact.pass = 0; },
         {"<a href=\"#artifact\" data-fail>Artifact Detection</a>"},
         false},
        {"loudness failed, not gating",
         [](page_fixture &f) { f.loudness.pass = 0; },
         {"<a href=\"#loudness\" data-fail data-nongating>Loudness</a>"},
         true},
        {"loudness failed, gating",
         [](page_fixture &f) {
             f.loudness.pass = 0;
             f.params.loudness_gating = 1;
         },
         {"<a href=\"#loudness\" data-fail>Loudness</a>"},
         false},
        {"distortion failed",
         [](page_fixture &f) { f.distortion.pass = 0; },
         {"<a href=\"#distortion\" data-fail>Distortion</a>"},
         false},
        {"spectral failed",
         [](page_fixture &f) { f.spectral.pass = 0; },
         {"<a href=\"#spectral\" data-fail>Spectral Fidelity</a>"},
         false},
        {"time domain and impulse template ran and failed",
         [](page_fixture &f) {
             // Both checks are switched on here; without that their tabs and cards do not appear
             // at all.
             f.params.time_domain_enabled = f.params.impulse_template_enabled = 1;
             f.time_domain.pass = f.impulse.pass = 0;
         },
         {"<a href=\"#timedomain\" data-fail>Time Domain</a>",
          "<a href=\"#impulsetemplate\" data-fail>Impulse Template</a>"},
         false},
        {"length mismatch alone fails the run where the alignment card shows it",
         [](page_fixture &f) { f.run.length_mismatch_failed = 1; },
         {"<a href=\"#alignment\" data-fail>Signal Alignment</a>"},
         false},
        {"length mismatch and a check fail together",
         [](page_fixture &f) {
             f.run.length_mismatch_failed = 1;
             f.artifact.pass = 0;
         },
         {"<a href=\"#alignment\" data-fail>Signal Alignment</a>", "<a href=\"#artifact\" data-fail>Artifact Detection</a>"},
         false},
    };
    for (const tab_case &c : cases) {
        SCOPED_TRACE(c.name);
        page_fixture f;
        // Each case starts from a fresh fixture, so setups never leak into one another.
        c.setup(f);
        const std::string page = build(f);
        const std::string nav = nav_block(page);
        ASSERT_FALSE(nav.empty());
        // Every marked line of the block is one of the expected ones, and each
        // expected line is present.
        size_t marked = 0;
        // Each tab line runs from "<a " to the next newline; any " data-" attribute counts it as
        // marked.
        for (size_t at = nav.find("<a "); at != std::string::npos; at = nav.find("<a ", at + 1)) {
            const std::string line = nav.substr(at, nav.find('\n', at) - at);
            if (line.find(" data-") != std::string::npos) ++marked;
        }
        size_t expected_marked = 0;
        for (const std::string &tab : c.tabs) {
            // Wrapping the tab in newlines forces a whole-line match, so "data-fail>" does not
            // match a line that also carries " data-nongating".
            EXPECT_NE(nav.find("\n" + tab + "\n"), std::string::npos) << tab << "\nin\n" << nav;
            if (tab.find(" data-") != std::string::npos) ++expected_marked;
        }
        // Equal counts together with every expected line present mean no other tab is marked,
        // given the expected lines are distinct.
        EXPECT_EQ(marked, expected_marked) << nav;
        EXPECT_NE(page.find(c.pass ? PASS_VERDICT : FAIL_VERDICT), std::string::npos);
    }

    // Without either bit comparison there is no bit tab; a disabled
    // distortion check's tab stays unmarked.
    page_fixture f;
    f.params.bitexact_enabled = 0;
    // A disabled distortion check keeps its tab, only unmarked; the bit tab vanishes only when
    // neither bit comparison runs.
    f.params.distortion_enabled = 0;
    const std::string nav = nav_block(build(f));
    EXPECT_EQ(nav.find("#bitexact"), std::string::npos);
    EXPECT_NE(nav.find("\n<a href=\"#distortion\">Distortion</a>\n"), std::string::npos);
}

TEST(AnalysisPage, KpiTexts) {
    struct kpi_case {
        const char *name;
        std::function<void(page_fixture &)> setup;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Each head ends at the open value div, so a case's text pins the value, its unit and the
    // closing tags.
    const std::string mode_head = "<div class=\"k\">Analysis Mode</div>\n<div class=\"v\">";
    const std::string spectral_head = "<div class=\"k\">Spectral Fidelity</div>\n<div class=\"v\">";
    const std::string thdn_head = "<div class=\"k\">THD+N</div>\n<div class=\"v\">";
    const std::vector<kpi_case> cases = {
        {"freq sweep with deepscan and impulse",
         [](page_fixture &f) {
             f.set_profile("freq_sweep");
             // All three names are joined with " + " in the value, and no sub line follows.
             f.params.time_domain_enabled = f.params.impulse_template_enabled = 1;
         },
         {mode_head + "Frequency Sweep + Deepscan + Impulse</div>\n</div>\n"},
         {"<div class=\"kpi-sub\">"}},
        {"bit accuracy only, amplitude sweep",
         [](page_fixture &f) {
             f.set_profile("amp_sweep");
             // Bit accuracy takes the value and the profile's mode moves to the sub line.
             f.params.bit_accuracy_enabled = 1;
         },
         {mode_head + "Bit Accuracy</div>\n<div class=\"kpi-sub\">Amplitude Sweep</div>\n</div>\n"},
         {}},
        {"bit-exact gating, unknown profile name",
         [](page_fixture &f) {
             // Profile names are matched case-sensitively; an unknown name falls back to
             // "Frequency Domain".
             f.set_profile("Freq_Sweep");
             f.params.bitexact_gating = 1;
         },
         {mode_head + "Bit-Exact</div>\n<div class=\"kpi-sub\">Frequency Domain</div>\n</div>\n"},
         {}},
        {"snapshots: left channel decides",
         [](page_fixture &f) {
             f.params.spectral_snapshot_mode = 1;
             f.snapshots.snapshot_count = 3;
             f.snapshots.channel_count = 2;
             // The first index is the channel: the left channel passes snapshots 0 and 2, giving
             // "2/3", while the right channel's pass at 1 is not counted.
             f.snapshots.entries[0][0].pass = f.snapshots.entries[0][2].pass = 1;
             f.snapshots.entries[1][1].pass = 1;
         },
         {spectral_head + "2/3<small> snapshots</small></div>\n</div>\n",
          "<span class=\"sub\">3 independent snapshots</span>"},
         {}},
        {"snapshot mode without snapshots",
         [](page_fixture &f) { f.params.spectral_snapshot_mode = 1; },
         {spectral_head + "0/0<small> snapshots</small></div>\n</div>\n"},
         {}},
        {"p99 ratio",
         [](page_fixture &f) { f.spectral.channels[0].p99_ratio = 1.23456; },
         {spectral_head + "1.23<small> p99 ratio</small></div>\n</div>\n"},
         {}},
        {"p99 ratio infinite",
         [](page_fixture &f) { f.spectral.channels[0].p99_ratio = std::numeric_limits<double>::infinity(); },
         {spectral_head + "&infin;<small> p99 ratio</small></div>\n</div>\n"},
         {}},
        {"spectral frame gated",
         [](page_fixture &f) { f.spectral.channels[0].frame_gated = 1; },
         {spectral_head + "&mdash;<small> n/a</small></div>\n</div>\n"},
         {}},
        {"THD+N value",
         [](page_fixture &f) { f.distortion.channels[0].thdn_ratio = 0.012; },
         {thdn_head + "1.20<small> %</small></div>\n</div>\n"},
         {}},
        {"THD+N at the ratio cap",
         [](page_fixture &f) { f.distortion.channels[0].thdn_ratio = DBL_MAX; },
         {thdn_head + "&infin;<small> %</small></div>\n</div>\n"},
         {}},
        {"THD+N skipped",
         [](page_fixture &f) { f.params.distortion_enabled = 0; },
         {thdn_head + "&mdash;<small> skipped</small></div>\n</div>\n",
          "<h3>Distortion (THD+N)</h3></div>\n<span class=\"badge info\">Skipped</span>\n"},
         {}},
        {"THD+N short overlap",
         [](page_fixture &f) { f.distortion.channels[0].insufficient_samples = 1; },
         {thdn_head + "&mdash;<small> n/a</small></div>\n</div>\n"},
         {}},
        {"bit-exactness failed, not gating: the note",
         [](page_fixture &f) { f.bitexact.pass = 0; },
         {std::string(PASS_VERDICT) + "</div>\n</div>\n<div class=\"kpi-note\">Bit-Exactness failed but is not "
                                      "gating the overall verdict &mdash; run with <code>--bitexact</code> to "
                                      "require an exact match. See the Bit-Exactness section below for "
                                      "details.</div>\n<nav"},
         {}},
        {"bit-exactness failed and gating: no note",
         [](page_fixture &f) {
             f.bitexact.pass = 0;
             f.params.bitexact_gating = 1;
         },
         {},
         {"<div class=\"kpi-note\">"}},
    };
    for (const kpi_case &c : cases) {
        SCOPED_TRACE(c.name);
        page_fixture f;
        c.setup(f);
        const std::string page = build(f);
        for (const std::string &s : c.present) EXPECT_NE(page.find(s), std::string::npos) << s;
        for (const std::string &s : c.absent) EXPECT_EQ(page.find(s), std::string::npos) << s;
        // After each case, no KPI or card may spell out nan or inf as text.
        const size_t at = non_finite_word(page);
        // The at < 80 guard keeps the 160-character window's start from going below zero.
        EXPECT_EQ(at, std::string::npos) << page.substr(at < 80 ? 0 : at - 80, 160);
    }
}

TEST(AnalysisPage, HeadAndSignalRow) {
    page_fixture f;
    // The path mixes both separators and HTML specials to check escaping and the break hints after
    // each separator.
    f.run.ref_path = "dir\\sub/a<b>&c.d.wav";
    // A single quote is escaped as &#39; in the file name.
    f.run.dut_path = "x/y 'q'.wav";
    f.ref.format = WAV_FORMAT_FLOAT64;
    f.ref.channels = f.dut.channels = 1;
    f.ref.sample_rate = f.dut.sample_rate = 44100;
    f.alignment.channels_considered = 1;
    f.spectral.channel_count = f.distortion.channel_count = 1;
    const std::string page = build(f);
    EXPECT_EQ(page.substr(0, 16), "<!doctype html>\n");
    // The title keeps only the base name, drops just the final ".wav" and keeps ".d", and is
    // escaped.
    EXPECT_NE(page.find("<title>a&lt;b&gt;&amp;c.d -- Corvane Report</title>\n<style>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"fname\">dir\\<wbr>sub/<wbr>a&lt;b&gt;&amp;c.d.wav</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"fname\">x/<wbr>y &#39;q&#39;.wav</span>"), std::string::npos);
    // The row names rate, sample format and channel layout, with one channel shown as "Mono".
    EXPECT_NE(page.find("<div class=\"signal-meta\">44100 Hz &middot; 64-bit float &middot; Mono</div>\n</div>\n"
                        "<div class=\"kpi-grid\">"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"name\">Corvane Report</span>\n</div>\n<div class=\"right\">\n"
                        "<div class=\"meta\"><b>v0.7.1-beta</b></div>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"glyph\"><svg viewBox=\"0 0 24 24\""), std::string::npos);

    // An unrecognised format code shows as "unknown" rather than failing the build.
    f.ref.format = 0x108;  // no format the reader makes
    f.ref.channels = f.dut.channels = 2;
    f.alignment.channels_considered = 2;
    f.spectral.channel_count = f.distortion.channel_count = 2;
    EXPECT_NE(build(f).find("44100 Hz &middot; unknown &middot; Stereo"), std::string::npos);
}

TEST(AnalysisPage, FooterTesterRow) {
    struct tester_case {
        const char *name;
        const char *engineer, *company, *product;
        // A null row means the footer holds only its top row.
        const char *row;  // null: no tester row
    };
    const tester_case cases[] = {
        {"none", nullptr, nullptr, nullptr, nullptr},
        {"all three", "Ann <QA>", "Acme & Co", "Box 1",
         "<div class=\"footer-row-tester\">Tested by <b>Ann &lt;QA&gt;</b> &middot; <b>Acme &amp; Co</b> "
         "&middot; product <b>Box 1</b></div>\n"},
        {"engineer only", "Ann", nullptr, nullptr, "<div class=\"footer-row-tester\">Tested by <b>Ann</b></div>\n"},
        {"company and product", nullptr, "Acme", "Box",
         "<div class=\"footer-row-tester\">Tested by <b>Acme</b> &middot; product <b>Box</b></div>\n"},
        {"product only", nullptr, nullptr, "Box", "<div class=\"footer-row-tester\">Product <b>Box</b></div>\n"},
    };
    for (const tester_case &c : cases) {
        SCOPED_TRACE(c.name);
        page_fixture f;
        f.page.testers.engineer = c.engineer;
        f.page.testers.company_name = c.company;
        f.page.testers.product = c.product;
        const std::string footer = between(build(f), "<footer>", "</footer>\n");
        const std::string top =
            "<footer>\n<div class=\"footer-row-top\">\n<span><b>Corvane</b> v0.7.1-beta</span>\n"
            "<span>report generated 2024-01-02 03:04:05 UTC</span>\n</div>\n";
        // The footer must be exactly the top row plus the optional tester row, nothing else.
        EXPECT_EQ(footer, top + (c.row ? c.row : "") + "</footer>\n");
    }
}

TEST(AnalysisPage, CardsInOrderWithTheirFrames) {
    auto section_ids = [](const std::string &page) {
        std::vector<std::string> ids;
        // Ids are read from each card's opening tag up to the closing quote.
        const std::string open = "<section class=\"card\" id=\"";
        for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
            const size_t from = at + open.size();
            ids.push_back(page.substr(from, page.find('"', from) - from));
        }
        return ids;
    };
    page_fixture f;
    const std::string page = build(f);
    EXPECT_EQ(section_ids(page), (std::vector<std::string>{"alignment", "spectral", "overview", "bitexact", "level",
                                                           "artifact", "distortion", "loudness", "configuration"}));
    EXPECT_NE(page.find("<section class=\"card\" id=\"alignment\">\n<div class=\"card-head\">\n<div class=\"htext\">"
                        "<h3>Signal Alignment</h3></div>\n</div>\n<div class=\"card-body\">\n"),
              std::string::npos);
    // The overview card always carries the "Reference Only" badge.
    EXPECT_NE(page.find("<h3>Signal Overview</h3></div>\n<span class=\"badge info\">Reference Only</span>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<h3>Bit-Exactness</h3></div>\n<span class=\"badge pass\">Pass</span>\n"), std::string::npos);
    // Loudness runs without gating here, so its card shows "Reference Only" rather than Pass or
    // Fail.
    EXPECT_NE(page.find("<h3>Loudness</h3></div>\n<span class=\"badge info\">Reference Only</span>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<h3>Configuration</h3><span class=\"sub\">resolved parameters this run used, and where each "
                        "came from</span></div>\n</div>\n<div class=\"card-body\">\n"),
              std::string::npos);
    // The configuration card is the last thing before the footer.
    EXPECT_NE(page.find("</section>\n<footer>\n"), std::string::npos);

    // Dropping bit-exactness removes its card; time-domain and impulse cards appear after
    // loudness.
    f.params.bitexact_enabled = 0;
    f.params.time_domain_enabled = f.params.impulse_template_enabled = 1;
    f.time_domain.pass = 0;
    f.params.level_fidelity_gating = 0;
    const std::string other = build(f);
    EXPECT_EQ(section_ids(other),
              (std::vector<std::string>{"alignment", "spectral", "overview", "level", "artifact", "distortion",
                                        "loudness", "timedomain", "impulsetemplate", "configuration"}));
    EXPECT_NE(other.find("<h3>Time Domain</h3></div>\n<span class=\"badge fail\">Fail</span>\n"), std::string::npos);
    EXPECT_NE(other.find("<h3>Impulse Template</h3></div>\n<span class=\"badge pass\">Pass</span>\n"),
              std::string::npos);
    EXPECT_NE(other.find("<h3>Level Fidelity</h3></div>\n<span class=\"badge info\">Reference Only</span>\n"),
              std::string::npos);

    // With only bit accuracy on, the #bitexact card returns under the Bit Accuracy title, badged
    // "Skipped" in this fixture.
    f.params.bit_accuracy_enabled = 1;
    EXPECT_NE(build(f).find("<section class=\"card\" id=\"bitexact\">\n<div class=\"card-head\">\n<div "
                                 "class=\"htext\"><h3>Bit Accuracy</h3></div>\n<span class=\"badge info\">Skipped"
                                 "</span>\n"),
              std::string::npos);
}

// Where the spectral check looked, in the card's sub caption.
TEST(AnalysisPage, SpectralCaption) {
    struct caption_case {
        const char *name;
        std::function<void(page_fixture &)> setup;
        const char *caption;
    };
    const std::vector<caption_case> cases = {
        {"continuous scan with edge skip",
         [](page_fixture &f) {
             f.spectral.channels[0].frames_scanned = 412;
             // 4096 skipped samples at 48000 Hz are 85.33 ms, printed as "85 ms".
             f.spectral.channels[0].edge_skipped_samples = 4096;
         },
         "Checked across the whole file except the first and last 85 ms (412 points)"},
        {"continuous scan without edge skip",
         [](page_fixture &f) { f.spectral.channels[0].frames_scanned = 7; },
         "Checked across the whole file (7 points)"},
        {"single frame",
         [](page_fixture &f) {
             // 130 seconds of audio, so the total reads "2:10.0".
             f.ref.frames = f.dut.frames = 130 * 48000;
             f.params.spectral.fft_size = 4096;
             // With fft_size 4096 the centre is frame 3136320, 65.34 s, shown as "1:05.3".
             f.spectral.channels[0].worst_frame_start = 3136320 - 2048;  // centre at 65.34 s
         },
         "Checked at 1:05.3 of 2:10.0"},
        {"single frame near a whole minute, DUT early",
         [](page_fixture &f) {
             f.alignment.file_offset = -48000;  // overlap starts at reference frame 48000
             f.dut.frames = 48000 * 60;
             f.ref.frames = 48000 * 200;
             f.params.spectral.fft_size = 4096;
             // The centre of 59.97 s rounds up across the minute and reads "1:00.0", not "0:60.0";
             // the total is the 60-second DUT, not the 200-second reference.
             f.spectral.channels[0].worst_frame_start = 2878560 - 2048;  // centre at 59.97 s
         },
         "Checked at 1:00.0 of 1:00.0"},
        {"frame gated: no caption", [](page_fixture &f) { f.spectral.channels[0].frame_gated = 1; }, ""},
        {"nothing scanned: no caption", [](page_fixture &f) { f.spectral.channels[0].frames_scanned = 0; }, ""},
    };
    for (const caption_case &c : cases) {
        SCOPED_TRACE(c.name);
        page_fixture f;
        c.setup(f);
        // The caption buffer must hold the longest caption; an empty string means no caption.
        char caption[160];
        spectral_card_caption(f.page, caption, sizeof caption);
        EXPECT_STREQ(caption, c.caption);
    }
    // In the page, the caption is the head's sub caption.
    page_fixture f;
    // The fixture's single frame centred at frame 24000 puts the caption at half a second.
    EXPECT_NE(build(f).find("<h3>Spectral Fidelity</h3><span class=\"sub\">Checked at 0:00.5 of 0:01.0</span>"
                                 "</div>\n<span class=\"badge pass\">Pass</span>\n"),
              std::string::npos);
}

// The verdict is decided from the run record alone: each of the eighteen
// flags from its own field.
TEST(AnalysisPage, RunVerdictFromRecord) {
    // Bare records without audio: the verdict needs only the record's fields.
    ts::page_records r;
    analysis_params &p = r.params;
    p.bitexact_enabled = p.bitexact_gating = p.loudness_enabled = p.loudness_gating = 1;
    p.distortion_enabled = p.time_domain_enabled = p.impulse_template_enabled = 1;
    p.level_fidelity_gating = p.artifact_gating = 1;
    // With everything enabled and gating but nothing failing, the run passes with a failure count
    // of zero.
    r.decide();
    EXPECT_EQ(r.run.verdict.overall_pass, 1);
    EXPECT_EQ(r.run.verdict.failure_count, 0u);

    // Every check failing and gating.
    r.bitexact.pass = r.level.pass = r.artifact.pass = r.distortion.pass = r.loudness.pass = 0;
    r.time_domain.pass = r.impulse.pass = r.spectral.pass = 0;
    r.run.length_mismatch_failed = 1;
    r.decide();
    EXPECT_EQ(r.run.verdict.overall_pass, 0);
    // Failure ids come in a fixed order, length mismatch first, joined by commas with no trailing
    // comma.
    EXPECT_STREQ(r.run.verdict.failure_ids,
                 "length_mismatch,bitexact,levelfidelity,artifact,spectral,distortion,loudness,time_domain,"
                 "impulse_template");

    // Without their gating switches only the checks that always gate remain.
    p.bitexact_gating = p.loudness_gating = p.level_fidelity_gating = p.artifact_gating = 0;
    r.run.length_mismatch_failed = 0;
    r.decide();
    EXPECT_STREQ(r.run.verdict.failure_ids, "spectral,distortion,time_domain,impulse_template");

    // In snapshot mode the snapshot verdict stands for the spectral check.
    p.spectral_snapshot_mode = 1;
    // The snapshot verdict replaces the spectral one, so spectral leaves the list although
    // r.spectral.pass is still 0.
    r.snapshots.pass = 1;
    r.decide();
    EXPECT_STREQ(r.run.verdict.failure_ids, "distortion,time_domain,impulse_template");
}

// The embedded copy escapes "</" and "<!--" and nothing else.
TEST(AnalysisPage, EmbeddedResultsEscaping) {
    struct escape_case {
        const char *in;
        const char *out;
    };
    const escape_case cases[] = {
        {"", ""},
        {"plain {\"a\": 1}", "plain {\"a\": 1}"},
        {"</script", "<\\/script"},
        {"</SCRIPT></sCrIpT x", "<\\/SCRIPT><\\/sCrIpT x"},
        {"<!-- <!- <!-", "<\\u0021-- <!- <!-"},
        {"<<//", "<<\\//"},
        {"a<", "a<"},
        {"<!--<script></style>", "<\\u0021--<script><\\/style>"},
    };
    for (const escape_case &c : cases) {
        text_buffer b;
        text_buffer_init(&b);
        ASSERT_TRUE(write_embedded_results(&b, c.in));
        EXPECT_EQ(std::string(b.data ? b.data : ""), c.out) << c.in;
        text_buffer_free(&b);
    }
    // Long input crosses the copy's chunk boundary at every alignment.
    std::string longer;
    // Every third piece is the four-byte "<!--", the rest the three-byte "x</": 234 × 4 + 466 × 3
    // = 2334 bytes, with markers at shifting offsets.
    for (int i = 0; i < 700; ++i) longer += i % 3 ? "x</" : "<!--";
    text_buffer b;
    text_buffer_init(&b);
    ASSERT_TRUE(write_embedded_results(&b, longer.c_str()));
    std::string expected;
    for (int i = 0; i < 700; ++i) expected += i % 3 ? "x<\\/" : "<\\u0021--";
    // b.data is read directly, since this input cannot produce an empty result.
    EXPECT_EQ(std::string(b.data), expected);
    text_buffer_free(&b);
}

// A reference path that tries to close the results block and open a script
// of its own: the page keeps exactly the script elements the same page has
// with a harmless path in Python's HTML parser (Chromium's is asked in the
// browser tests), and the embedded block still parses as the very document
// the run built.
TEST(AnalysisPage, HostilePathLeavesOnlyThePagesScripts) {
    CORVANE_NEED_PROGRAM("python3");
    ts::temp_dir dir;
    // Static keeps the large buffer off the stack; it keeps the last page's document after the
    // lambda returns, so the hostile page must be written last.
    static char json[RESULTS_JSON_CAPACITY];
    auto write_page = [&](const char *ref_path, const std::string &html) {
        page_fixture f;
        f.run.ref_path = ref_path;
        // A space before '>' still closes a script element in HTML, so the DUT path tests that
        // form too.
        f.run.dut_path = "caps/dut</script >.wav";
        f.decide();
        ASSERT_TRUE(build_results_json(f.run, json, sizeof json, nullptr));
        f.page.results_json = json;
        // The whole page goes to the file in one write, reported as page_write_status::written.
        ASSERT_EQ(write_analysis_report(html.c_str(), f.page), page_write_status::written);
    };
    const std::string plain = dir.file("plain.html");
    const std::string hostile = dir.file("hostile.html");
    write_page("caps/ref.wav", plain);
    // Upper-case closing tags, a new script and a comment opener in one path.
    write_page("caps/</SCRIPT><script>alert(1)</script><!--<script>document.title='x'</script>.wav", hostile);
    // Written after the hostile page, so the buffer holds that page's results document.
    ts::write_file(dir.file("results.json"), json);  // the hostile page's document

    // check.py PAGE PLAIN RESULTS: PAGE has PLAIN's script elements, and its
    // results block is RESULTS.
    const char *checker = R"PY(
import html.parser, json, sys
class Scripts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.scripts = []
        self.current = None
    def handle_starttag(self, tag, attrs):
        if tag == 'script':
            self.scripts.append([dict(attrs), ''])
            self.current = self.scripts[-1]
    def handle_data(self, data):
        if self.current is not None:
            self.current[1] += data
    def handle_endtag(self, tag):
        if tag == 'script':
            self.current = None
def scripts(path):
    p = Scripts()
    p.feed(open(path, encoding='utf-8').read())
    p.close()
    return p.scripts
page, plain = scripts(sys.argv[1]), scripts(sys.argv[2])
kinds = lambda ss: [(s[0].get('type', ''), s[0].get('id', '')) for s in ss]
assert kinds(page) == kinds(plain), (kinds(page), kinds(plain))
blocks = [s[1] for s in page if s[0].get('id') == 'corvane-results']
assert len(blocks) == 1
block = blocks[0]
assert '</' not in block and '<!--' not in block
doc = json.loads(block)
assert doc == json.load(open(sys.argv[3], encoding='utf-8'))
assert doc['ref_file'].endswith("document.title='x'</script>.wav"), doc['ref_file']
print('ok')
)PY";
    ts::write_file(dir.file("check.py"), checker);
    const std::string check = "python3 " + dir.file("check.py") + " ";
    // Arguments go in the checker's order PAGE PLAIN RESULTS; exit status 0 means every assert
    // held and "ok" was printed.
    EXPECT_EQ(ts::shell(check + hostile + " " + plain + " " + dir.file("results.json")), 0);
}
