// Whole trim runs in-process. The report against the searches made on the
// whole decoded file one after the other (the run reads only the windows and
// searches them side by side). And a run whose heap refuses a request,
// wherever in the run: the float scan, either window, either sync search
// with its repetition check, the report, the copy. Each ends alike: exit 1,
// the one line "error: out of memory", nothing on standard output, no
// trimmed file, no report, no temporary file, and the input exactly as it
// was (also when the trimmed file would have replaced it).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/defaults_file.h"
#include "cli/trim.h"
#include "cli/usage.h"
#include "core/alloc.h"
#include "core/wav.h"
#include "engine/sync_tone.h"
#include "test_support.h"

namespace {

// The subcommand run in this process, as main hands it over.
ts::run_result trim(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"corvane", "trim"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run_in_process(cmd_trim, argv);
}

// 3 s of stereo noise at 48 kHz with the sync tone near both ends: on
// channel 1, or on channel 1 first and channel 0 last.
std::vector<double> capture(bool both_channels = false) {
    const size_t frames = 3 * 48000;
    std::vector<double> tone(size_t(sync_length_for_rate(48000)));
    sync_tone t;
    sync_tone_defaults(&t);
    sync_tone_generate(&t, 48000.0, tone.data());
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.01, 0.01);
    std::vector<double> x(2 * frames);
    for (double &v : x) v = u(rng);
    for (size_t at : {size_t(4000), frames - tone.size() - 3000}) {
        const size_t channel = both_channels && at != 4000 ? 0 : 1;
        for (size_t i = 0; i < tone.size(); ++i) x[2 * (at + i) + channel] += tone[i];
    }
    return x;
}

// Heap requests of loading the defaults file (made before the run proper,
// and alike in every round).
uint64_t configuration_requests(const std::string &path) {
    defaults_settings defaults;
    const uint64_t start = alloc_requests();
    EXPECT_TRUE(load_defaults_config(path.c_str(), &defaults));
    return alloc_requests() - start;
}

const char SHORT_WINDOWS[] = "{\"alignment\": {\"sync_search_window_sec\": 1.2}}";

}  // namespace

TEST(TrimRun, ReportIsThatOfSearchesOverTheWholeFile) {
    ts::temp_dir dir;
    const std::string in = dir.file("in.wav"), cfg = dir.file("defaults.cfg"), report = dir.file("report.json");
    ts::write_file(in, ts::make_wav(capture(true), 2, 48000, 24));
    ts::write_file(cfg, SHORT_WINDOWS);
    const ts::run_result o = trim({"--input", in, "--out", dir.file("out.wav"), "--report", report, "--defaults-cfg", cfg});
    ASSERT_EQ(o.exit_code, 0) << o.err;

    wav_audio a;
    ASSERT_TRUE(wav_read(in.c_str(), &a));
    const int64_t frames = int64_t(a.frames), window = 57600;
    const sync_match lead = sync_find(&a, 0, window, 6.0, 0.12);
    const sync_match trail = sync_find(&a, frames - window, window, 6.0, 0.12);
    wav_free(&a);
    ASSERT_TRUE(lead.found && trail.found);
    EXPECT_EQ(lead.channel, 1);
    EXPECT_EQ(trail.channel, 0);
    std::vector<char> expected(trim_report_capacity);
    const int64_t lead_end = lead.sample_offset + sync_length_for_rate(48000);
    ASSERT_TRUE(trim_report_json(expected.data(), expected.size(), in.c_str(), &lead, &trail, lead_end,
                                 trail.sample_offset));
    EXPECT_EQ(ts::read_file(report), std::string(expected.data()));
}

TEST(TrimOutOfMemory, EveryRefusedRequestEndsTheRunAlike) {
    const std::vector<double> x = capture();
    const struct {
        const char *name;
        std::string bytes;
        bool in_place;
    } cases[] = {
        {"16-bit with a report", ts::make_wav(x, 2, 48000, 16), false},
        {"float32 in place", ts::make_wav(x, 2, 48000, 32, true), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ts::temp_dir dir;
        const std::string in = dir.file("in.wav");
        ts::write_file(in, c.bytes);
        // Windows shorter than half the file: no note before the error line.
        const std::string cfg = dir.file("defaults.cfg");
        ts::write_file(cfg, SHORT_WINDOWS);
        const std::string out = c.in_place ? in : dir.file("out.wav");
        std::vector<std::string> args = {"--input", in, "--out", out, "--defaults-cfg", cfg};
        if (!c.in_place) args.insert(args.end(), {"--report", dir.file("report.json")});

        // How many requests one run makes, counted on the run itself; then
        // back to the start: the input as it was and no output.
        const uint64_t configuration = configuration_requests(cfg);
        const uint64_t before = alloc_requests();
        const ts::run_result counted = trim(args);
        ASSERT_EQ(counted.exit_code, 0) << counted.err;
        const uint64_t run = alloc_requests() - before - configuration;
        ASSERT_GE(run, 8u);
        ts::write_file(in, c.bytes);
        if (!c.in_place) {
            ASSERT_EQ(ts::shell("rm '" + out + "' '" + dir.file("report.json") + "'"), 0);
        }

        for (uint64_t k = 1; k <= run; ++k) {
            alloc_refuse_nth(configuration + k);
            const ts::run_result o = trim(args);
            alloc_refuse_nth(0);
            ASSERT_EQ(o.exit_code, 1) << "request " << k << " of " << run << "\n" << o.err;
            ASSERT_EQ(o.err, "error: out of memory\n") << "request " << k;
            ASSERT_EQ(o.out, "") << "request " << k;
            ASSERT_EQ(ts::folder_entries(dir.path).size(), 2u) << "request " << k << ": a file was left";
            ASSERT_TRUE(ts::read_file(in) == c.bytes) << "request " << k;
        }
        // With its memory the same run writes the trimmed file.
        const ts::run_result o = trim(args);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.out.find("clean-signal frames"), std::string::npos);
        EXPECT_FALSE(ts::read_file(out) == c.bytes);
    }
}
