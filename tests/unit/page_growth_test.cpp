// Every writer of page text under a heap that gives out: with the first n
// growths of its buffer allowed and every later one refused, a writer reports
// failure until n is enough, and then gives the very text it gives with all
// the memory it wants. What a failed writer leaves is the start of that text
// (nothing half-appended), and a chart cut short never carries a complete
// data block. One table over the cards, the charts and the whole pages of the
// three programs, each on material that takes most of its branches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/analyze_params.h"
#include "peek/query_page.h"
#include "report/analysis_page.h"
#include "report/cards.h"
#include "report/envelope_chart.h"
#include "report/error_page.h"
#include "report/plot_page.h"
#include "report/spectral_chart.h"
#include "tally/summary_json.h"
#include "tally/summary_page.h"
#include "page_records.h"
#include "test_support.h"

namespace {

// Sample rate shared by both takes, the analysis parameters and the peek window, so frame 12000 is
// the same instant, 12000 / 48000 = 0.25 s, on every page.
constexpr uint32_t kRate = 48000;
constexpr uint64_t kFrames = 24000;  // half a second: every chart has samples, the cards stay quick

// Stereo audio: a tone and its overtone, the DUT quieter with a click.
std::vector<double> tone(bool dut) {
    // Interleaved stereo: frame i keeps its left sample at 2i and its right at 2i + 1, so 24000
    // frames take 48000 doubles.
    std::vector<double> x(kFrames * 2);
    for (uint64_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = 0.5 * std::sin(2 * M_PI * 997.0 * t) + 0.05 * std::sin(2 * M_PI * 3000.0 * t);
        // The DUT is the reference scaled by 0.9 on the left and 0.8 on the right, so both
        // channels carry a level difference for the level and spectral writers to show.
        x[2 * i] = dut ? 0.9 * v : v;
        x[2 * i + 1] = dut ? -0.8 * v : -v;
    }
    // The left sample of frame 12000 becomes 0.99, the click; the fixture below names the same
    // frame as the worst for the bit, level, artifact, time-domain and impulse results, so charts
    // and cards point at one place.
    if (dut) x[2 * 12000] = 0.99;
    return x;
}

// A run whose every check ran and failed somewhere, on real audio, its
// verdict decided; snapshot() turns it into a snapshot-mode run.
struct failing_run : ts::page_records {
    // The takes live in the fixture because run.ref and run.dut point into them; a copy of
    // failing_run would still point at the original's audio.
    ts::mem_audio ref{kRate, 2, tone(false), 24};
    ts::mem_audio dut{kRate, 2, tone(true), 16};

    // Defaults are resolved first and the switches set after, so the resolved values don't replace
    // them; decide() runs only once every result is filled in.
    failing_run() {
        // Both paths hold angle brackets, an ampersand, quotes or a space, so every page is
        // written with text that needs escaping.
        run.ref_path = "takes/ref <1>.wav";
        run.dut_path = "takes/dut & 'b'.wav";
        run.ref = &ref.audio;
        run.dut = &dut.audio;
        resolve_defaults();
        params.bitexact_enabled = params.bitexact_gating = params.bit_accuracy_enabled = 1;
        params.time_domain_enabled = params.impulse_template_enabled = 1;
        params.loudness_gating = 1;
        params.loudness.true_peak_ceiling_enabled = 1;
        params.loudness.true_peak_ceiling_dbtp = -1.0;
        // 600 uncovered samples out of 24000 frames is the 2.5% given, so the two numbers agree
        // wherever a page prints both.
        run.length_mismatch_failed = 1;
        run.length_mismatch_ref_uncovered_pct = 2.5;
        run.length_mismatch_ref_uncovered_samples = 600;
        alignment.channels_considered = 2;
        for (channel_alignment &c : alignment.channels) {
            c.ok = 1;
            c.confidence = 0.97;
        }
        // Channel 1 is a silent DUT channel with borrowed alignment, while channel 0 stays a plain
        // aligned one, so the alignment card shows both states.
        alignment.channels[1].dut_silent = 1;
        alignment.channels[1].state = ALIGN_SILENT_BORROWED;
        // Both bit comparisons fail alike: 5 of 48000 samples differ, the first at frame 100 and
        // the worst at the click, where the reference holds 0.1 and the DUT 0.99.
        for (bit_compare_result *r : {&bitexact, &bit_accuracy}) {
            r->pass = 0;
            r->samples_compared = kFrames * 2;
            r->samples_differing = 5;
            r->first_diff_frame = 100;
            r->worst_diff_frame = 12000;
            r->worst_diff_ref_value = 0.1;
            r->worst_diff_dut_value = 0.99;
        }
        // Besides the level result as a whole, only channel 1 is marked failed; channel 0 keeps
        // its default.
        level.pass = level.channels[1].pass = 0;
        artifact.pass = time_domain.pass = impulse.pass = spectral.pass = distortion.pass = loudness.pass = 0;
        level.channel_count = artifact.channel_count = spectral.channel_count = 2;
        distortion.channel_count = time_domain.channel_count = impulse.channel_count = snapshots.channel_count = 2;
        for (int c = 0; c < 2; ++c) {
            level.channels[c].has_worst = 1;
            level.channels[c].worst_sample = 12000;
            level.channels[c].p99_abs_db = 3.5;
            artifact.channels[c].event_count = artifact.channels[c].counted_event_count = 2;
            artifact.channels[c].worst_event_start_frame = 12000;
            artifact.channels[c].worst_event_global_severity = 250.0;
            time_domain.channels[c].has_worst = impulse.channels[c].has_worst = 1;
            time_domain.channels[c].total_fails = impulse.channels[c].total_fails = 3;
            time_domain.channels[c].worst_sample = impulse.channels[c].worst_sample = 12000;
            spectral.channels[c].frames_scanned = 3;
            spectral.channels[c].bins_compared = spectral.channels[c].bins_failed = 12;
            spectral.channels[c].p99_ratio = 2.5;
            spectral.channels[c].worst_bin_freq_hz = 997.0;
            spectral.channels[c].worst_bin_is_peak = 1;
            distortion.channels[c].frames_scanned = 1;
            distortion.channels[c].thdn_ratio = 0.1;
        }
        // The first fields of the two measurements differ by 2.0, the delta_integrated_lu set
        // below.
        loudness.ref = loudness_measurement{-23.0, 6.5, -1.2, -1.5, -18.0, -20.0};
        loudness.dut = loudness_measurement{-21.0, 6.0, -0.5, -0.8, -17.0, -19.0};
        loudness.delta_integrated_lu = 2.0;
        // Three snapshots per channel at 0.1, 0.2 and 0.3 s, worst frames starting at 0, 4000 and
        // 8000; only the middle one fails, so the pages show passing and failing snapshots side by
        // side.
        snapshots.snapshot_count = 3;
        for (auto &channel : snapshots.entries) {
            for (uint64_t i = 0; i < 3; ++i) {
                channel[i].time_sec = 0.1 * double(i + 1);
                channel[i].worst_frame_start = int64_t(i) * 4000;
                channel[i].pass = i != 1;
                channel[i].worst_bin_freq_hz = 3000.0;
                channel[i].worst_bin_diff_db = -6.0;
            }
        }
        // Settles the verdict from every result above; snapshot() calls it again after the mode
        // changes.
        decide();
        // Results JSON with quotes and line breaks and an engineer name with angle brackets give
        // the analysis page embedded text to escape.
        page.results_json = "{\n    \"corvane_phase\": 2\n}\n";
        page.version = "0.7.1-beta";
        page.testers.engineer = "Ann <QA>";
    }
    // Resolves params from empty options and settings for this rate and length, then sets both
    // FFTs to 4096 points: 24000 frames hold about 5.9 of them.
    void resolve_defaults() {
        resolve_analysis_params(analyze_options{}, analysis_settings{}, analysis_settings{}, kRate,
                                static_cast<int64_t>(kFrames), &params);
        params.spectral.fft_size = 4096;  // several frames in half a second
        params.distortion.fft_size = 4096;
    }
    // Only the mode changes, and decide() must run again so the verdict is settled for snapshot
    // mode; the test keeps a second fixture for this, so the scan fixture stays in scan mode.
    void snapshot() {
        params.spectral_snapshot_mode = 1;
        decide();
    }
};

// The writer, and what its text must never hold when it failed.
struct writer_row {
    const char *name;
    // Writes into the given buffer and returns false when the writer could not finish.
    std::function<bool(text_buffer *)> write;
    const char *never_on_failure;  // null: nothing beyond the prefix rule
};

// A peek page over the run's reference.
struct peek_fixture {
    query_result result;
    // page.result points at result, so the fixture must stay where it was built; the tests keep it
    // as a const local.
    query_page_data page;
    explicit peek_fixture(const wav_audio &audio) {
        result.input_file = "in.wav";
        result.sample_rate = kRate;
        result.channels = 2;
        init_query_window(kRate, 12000, 4096, 0.0, -80.0, &result.params);
        result.result_count = 2;
        for (uint32_t c = 0; c < 2; ++c) {
            result.results[c].channel = c;
            result.results[c].peak_count = 2;
            result.results[c].top_peaks[0] = spectral_peak{997.0, -6.0};
            result.results[c].top_peaks[1] = spectral_peak{3000.0, -26.0};
        }
        // The page's file name differs from the result's and holds angle brackets to escape.
        page.input_file = "in <1>.wav";
        page.audio = &audio;
        page.file_frames = audio.frames;
        page.result = &result;
        page.version = "0.7.1-beta";
    }
};

// Clears the entry for the path, then sets status and pass flag; passed is narrowed to uint8_t, so
// callers give 0 or 1.
report_entry entry(const char *path, report_status status, int passed) {
    report_entry e;
    clear_report_entry(&e, path);
    e.status = status;
    e.passed = static_cast<uint8_t>(passed);
    return e;
}

}  // namespace

// For each writer, one run with no limit gives the full text, then the allowed growths rise from 0
// until a run succeeds, each failed run checked against that text.
TEST(PageGrowth, EveryWriterFailsUntilItFitsThenWritesTheSameText) {
    failing_run scan;
    // A separate fixture switched to snapshot mode, so scan keeps scan mode for every other row.
    failing_run snaps;
    snaps.snapshot();
    const report_page_data &page = scan.page;
    const wav_audio &ref = scan.ref.audio;
    // Passed by address to the spectral chart; they live for the whole loop, as the lambdas
    // capture by reference.
    const double low = -70.0, peak_line = -60.0, fail_freq = 997.0, fail_diff = -3.0;
    plot_page_data plot;
    plot.input_path = "take <1>.wav";
    plot.audio = &ref;
    plot.fft_size = 4096;
    plot.version = "0.7.1-beta";
    const peek_fixture peek(ref);
    // One entry per report status, the failing one naming a failed check and the errored one
    // holding an error with quotes.
    std::vector<report_entry> entries = {entry("a.html", REPORT_ANALYZED, 1), entry("b/c.html", REPORT_ANALYZED, 0),
                                         entry("d.html", REPORT_ERRORED, 0), entry("e.html", REPORT_UNREADABLE, 0),
                                         entry("f.html", REPORT_NOT_ANALYZE_REPORT, 0)};
    strcpy(entries[1].failed_checks[0], "Level Fidelity");
    entries[1].failed_check_count = 1;
    strcpy(entries[2].error, "--dut: can't read \"x.wav\"");
    summary_page_data summary;
    summary.scanned_directory = "runs";
    summary.entries = entries.data();
    summary.entry_count = entries.size();
    summary.version = "0.7.1-beta";
    error_page_data error{"ref <1>.wav", "dut.wav", "failed to read --dut 'dut.wav' (\"x\" & y)", "0.7.1-beta"};
    // A fixed timestamp keeps the run with no limit and every limited run comparable byte for
    // byte.
    const char *ts = "2024-01-02 03:04:05 UTC";

    // Every lambda captures the test's locals by reference, so those locals must outlive the loop
    // over rows.
    const std::vector<writer_row> rows = {
        {"alignment card", [&](text_buffer *b) { return write_alignment_card(b, page); }, nullptr},
        {"spectral card, scan", [&](text_buffer *b) { return write_spectral_card(b, page); }, nullptr},
        {"spectral card, snapshots", [&](text_buffer *b) { return write_spectral_card(b, snaps.page); }, nullptr},
        {"overview card", [&](text_buffer *b) { return write_overview_card(b, page); }, nullptr},
        {"bit-exactness card", [&](text_buffer *b) { return write_bit_exactness_card(b, page); }, nullptr},
        {"level fidelity card", [&](text_buffer *b) { return write_level_fidelity_card(b, page); }, nullptr},
        {"artifact card", [&](text_buffer *b) { return write_artifact_card(b, page); }, nullptr},
        {"distortion card", [&](text_buffer *b) { return write_distortion_card(b, page); }, nullptr},
        {"loudness card", [&](text_buffer *b) { return write_loudness_card(b, page); }, nullptr},
        {"time domain card", [&](text_buffer *b) { return write_time_domain_card(b, page); }, nullptr},
        {"impulse template card", [&](text_buffer *b) { return write_impulse_template_card(b, page); }, nullptr},
        {"configuration card", [&](text_buffer *b) { return write_configuration_card(b, page); }, nullptr},
        {"envelope chart",
         [&](text_buffer *b) {
             return render_waveform_overview(b, ref, &scan.dut.audio, 0, 1, false, nullptr, 0, "-ch1");
         },
         "]}</script>"},
        {"spectral chart",
         [&](text_buffer *b) {
             return render_spectral_chart(b, ref, &scan.dut.audio, 0, 4096, -100.0, &low, &peak_line,
                                          SPECTRAL_SCALE_LOG, nullptr, "-x", 0, nullptr, nullptr, &fail_freq,
                                          &fail_diff, nullptr, nullptr, 0);
         },
         "]}</script>"},
        {"analysis page", [&](text_buffer *b) { return build_analysis_report(b, page, ts); }, nullptr},
        {"error page", [&](text_buffer *b) { return build_error_page(b, &error, ts); }, nullptr},
        {"plot page", [&](text_buffer *b) { return build_plot_page(b, plot, ts); }, nullptr},
        {"corvpeek page", [&](text_buffer *b) { return build_query_page(b, peek.page, ts); }, nullptr},
        {"corvtally page", [&](text_buffer *b) { return build_summary_html(b, "summary.html", &summary, ts); },
         nullptr},
        {"corvtally JSON", [&](text_buffer *b) { return build_summary_json(b, &summary); }, nullptr},
    };
    for (const writer_row &row : rows) {
        SCOPED_TRACE(row.name);
        ts::page_text whole;
        // The unlimited text is the reference for every limited run; if even that write fails, the
        // test stops.
        ASSERT_TRUE(row.write(&whole.b));
        const std::string full = whole.str();
        bool fitted = false;
        // 400 bounds the search; a writer that needs more growths ends with fitted false and fails
        // the check after the loop.
        for (int allowed = 0; allowed < 400 && !fitted; ++allowed) {
            ts::page_text t;
            bool ok;
            {
                // The limit covers only the writer: it ends at the brace, before t.str() builds
                // its std::string.
                ts::heap_limit limit(allowed);
                ok = row.write(&t.b);
            }
            const std::string text = t.str();
            if (ok) {
                // The first success must already give the full text, not a shorter one.
                EXPECT_EQ(text, full) << "with " << allowed << " growths";
                fitted = true;
                continue;
            }
            // compare returns 0 only when text is a prefix of full, so an empty failed text
            // passes; ASSERT ends the whole test, not just this row.
            ASSERT_EQ(full.compare(0, text.size(), text), 0) << "not the start of the text, " << allowed << " growths";
            if (row.never_on_failure) {
                EXPECT_EQ(text.find(row.never_on_failure), std::string::npos) << allowed << " growths";
            }
        }
        EXPECT_TRUE(fitted) << "never fitted";
    }
}

// Every page reaches its file whole or not at all: the written file is the
// built page (its generation time aside); a page that cannot be built for
// want of memory writes nothing and leaves the file there; a full disk, a
// folder that does not exist and a folder in the page's place are failures
// that leave nothing half-written.
TEST(PageGrowth, EveryPageIsWrittenWholeOrNotAtAll) {
    failing_run run;
    const wav_audio &ref = run.ref.audio;
    plot_page_data plot;
    plot.input_path = "take.wav";
    plot.audio = &ref;
    plot.fft_size = 4096;
    plot.version = "0.7.1-beta";
    const peek_fixture peek(ref);
    error_page_data error{"r.wav", "d.wav", "boom", "0.7.1-beta"};
    struct page_row {
        const char *name;
        std::function<page_write_status(const char *)> write;
        std::function<bool(text_buffer *, const char *)> build;
    };
    const std::vector<page_row> rows = {
        {"analysis page", [&](const char *p) { return write_analysis_report(p, run.page); },
         [&](text_buffer *b, const char *t) { return build_analysis_report(b, run.page, t); }},
        {"plot page", [&](const char *p) { return write_plot_page(p, plot); },
         [&](text_buffer *b, const char *t) { return build_plot_page(b, plot, t); }},
        {"corvpeek page", [&](const char *p) { return write_query_html(p, peek.page); },
         [&](text_buffer *b, const char *t) { return build_query_page(b, peek.page, t); }},
        {"error page", [&](const char *p) { return write_error_page(p, &error); },
         [&](text_buffer *b, const char *t) { return build_error_page(b, &error, t); }},
    };
    ts::temp_dir dir;
    ts::tiny_tmpfs full(16 * 1024);  // smaller than any of the pages
    for (const page_row &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes the same file name, so each row replaces the previous row's page.
        const std::string path = dir.file("page.html");
        ASSERT_EQ(row.write(path.c_str()), page_write_status::written);
        std::string written = ts::read_file(path);
        char stamp[64];
        format_utc_timestamp(stamp, sizeof stamp);
        ts::page_text built;
        // The marker is 6 characters and the written timestamp 23, so past it the written text
        // runs 17 bytes ahead: a marker at 1000 means written resumes at 1023 where built resumes
        // at 1006.
        ASSERT_TRUE(row.build(&built.b, "@TIME@"));
        // The written page holds a time of this minute; the built one holds the marker.
        std::string expected = built.str();
        const size_t at = expected.find("@TIME@");
        ASSERT_NE(at, std::string::npos);
        // Keeps the substr at at + 23 in range.
        ASSERT_GE(written.size(), at + 23);
        EXPECT_EQ(written.substr(0, at), expected.substr(0, at));
        EXPECT_EQ(written.substr(at + 23), expected.substr(at + 6));

        // Growths the page needs, then refusals at its start, middle and end.
        int growths = 0;
        {
            // 1 << 30 allowed growths are never reached here, so the build succeeds and the probe
            // counts what it took.
            ts::growth_refusal probe(1 << 30);
            ts::page_text t;
            ASSERT_TRUE(row.build(&t.b, "now"));
            growths = probe.growths();
        }
        ASSERT_GE(growths, 1);
        // The file holds known text before the refused writes, so each one can be checked to have
        // left it alone.
        ts::write_file(path, "keep");
        // Refusals at the first growth, midway and at the last; with 9 growths that is 0, 4 and 8
        // allowed.
        for (int allowed : {0, growths / 2, growths - 1}) {
            page_write_status status;
            {
                ts::heap_limit limit(allowed);
                status = row.write(path.c_str());
            }
            EXPECT_EQ(status, page_write_status::out_of_memory) << allowed;
            EXPECT_TRUE(ts::read_file(path) == "keep") << allowed;
        }
        // Where /dev/full exists, every write to it fails for lack of space.
        if (ts::file_exists("/dev/full")) {
            EXPECT_EQ(row.write("/dev/full"), page_write_status::write_failed);
        }
        // The folders in this path are never created, so opening the file fails.
        EXPECT_EQ(row.write(dir.file("no/such/dir/page.html").c_str()), page_write_status::write_failed);
        EXPECT_EQ(row.write(dir.path.c_str()), page_write_status::write_failed);
        if (full.mounted) {
            // The previous page is written first so there is content the failed write must keep;
            // the folder count below then expects it as the only entry.
            const std::string small = full.file("page.html");
            ts::write_file(small, "previous page");
            EXPECT_EQ(row.write(small.c_str()), page_write_status::write_failed);
            EXPECT_EQ(ts::read_file(small), "previous page");
            EXPECT_EQ(ts::folder_entries(full.dir.path).size(), 1u) << "a temporary file was left";
        }
        // page.html is the only entry expected in dir: it survives the refused and failed writes
        // of this row.
        EXPECT_EQ(ts::folder_entries(dir.path).size(), 1u) << "a temporary file was left";
    }
    // Reached after every row, so the other cases run whether or not the small file system was
    // mounted.
    CORVANE_NEED_TMPFS(full);
}
