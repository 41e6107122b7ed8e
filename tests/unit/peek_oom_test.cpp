// A corvpeek run whose heap refuses a request, wherever in the run: the peak
// finder and its spectrum on every channel, the page's charts and text. Each
// ends alike: exit 1, the one line "error: out of memory", nothing on
// standard output and no page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "peek/query_run.h"
#include "test_support.h"

namespace {

std::vector<double> tone(double hz, double amplitude, size_t frames) {
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0);
    return x;
}

}  // namespace

TEST(PeekOutOfMemory, EveryRefusedRequestEndsTheRunAlike) {
    ts::temp_dir dir;
    const size_t frames = 24000;
    ts::write_file(dir.file("in.wav"),
                   ts::make_wav(ts::interleave({tone(1000.0, 0.5, frames), tone(3000.0, 0.25, frames)}), 2, 48000, 24));
    const std::string out_dir = dir.file("out");
    ts::shell("mkdir '" + out_dir + "'");
    const std::string page = out_dir + "/peek.html";

    struct run_case {
        const char *name;
        std::vector<std::string> flags;
        const char *found;  // in the output of the run with all its memory
    };
    const run_case cases[] = {
        {"page and JSON, every channel", {"--at", "0.25", "--html", page, "--json"}, "\"frequency_hz\": 3000.0000"},
        // The window reaches back before the first frame.
        {"text, one channel", {"--at-sample", "100", "--channel", "1", "--window-samples", "1024"}, "2999.8 Hz"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"corvpeek", "--input", dir.file("in.wav")};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        const ts::refusal_rounds rounds = ts::expect_each_refusal_ends_the_run(run_query, argv, out_dir);
        EXPECT_EQ(rounds.with_memory.exit_code, 0) << rounds.with_memory.err;
        EXPECT_NE(rounds.with_memory.out.find(c.found), std::string::npos) << rounds.with_memory.out;
        EXPECT_GE(rounds.requests, 3u);
    }
}
