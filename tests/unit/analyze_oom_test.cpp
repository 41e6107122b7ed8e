// An analyze run whose heap refuses a request, wherever in the run: reading
// either WAV file, alignment and its diagnosis, every check, chart
// preparation and page building. Each ends the same way: exit 1, the one line
// "error: out of memory", nothing on standard output, and no report of any
// kind (no PASS/FAIL page or JSON, and no ERROR report, since no run error
// was recorded).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli/analyze_options.h"
#include "cli/analyze_run.h"
#include "cli/run_error.h"
#include "cli/usage.h"
#include "core/alloc.h"
#include "test_support.h"

namespace {

using ts::arg_vector;

ts::run_result analyze(const std::vector<std::string> &args) {
    arg_vector a(args);
    return ts::run_in_process(cmd_analyze, a.strings);
}

// The heap requests of the two stages that cmd_analyze runs: reading the
// configuration files (which come first), and the run proper after them.
struct request_counts {
    uint64_t configuration = 0, run = 0;
};

request_counts count_requests(const std::vector<std::string> &args) {
    arg_vector a(args);
    request_counts n;
    analyze_options options{};
    analysis_settings config;
    defaults_settings defaults;
    char defaults_path[defaults_path_capacity];
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    clear_run_error_text();
    const uint64_t start = alloc_requests();
    EXPECT_EQ(parse_analyze_options(a.argc(), a.argv.data(), &options), -1);
    EXPECT_TRUE(load_analyze_configuration(options, &config, &defaults, defaults_path));
    const uint64_t configured = alloc_requests();
    run_context context{};
    run_analysis_sequence(options, config, defaults, &context);
    n.configuration = configured - start;
    n.run = alloc_requests() - configured;
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return n;
}

// 0.75 s of stereo noise-like material with a burst of full-scale samples on
// both channels: every check runs, and fails, so every one of them and the
// global spread of the artifact check needs its memory.
std::vector<double> channel(uint32_t seed, size_t frames) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.15, 0.15);
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = u(rng) + 0.2 * std::sin(0.05 * static_cast<double>(i));
    return x;
}

}  // namespace

TEST(AnalyzeOutOfMemory, EveryRefusedRequestEndsTheRunAlike) {
    ts::temp_dir dir;
    const size_t frames = 36000;
    const std::vector<double> left = channel(11, frames), right = channel(12, frames);
    std::vector<double> glitched_left = left, glitched_right = right, inverted_left = left, inverted_right = right;
    for (size_t i = 20000; i < 20024; ++i) glitched_left[i] = glitched_right[i] = i % 2 ? 0.95 : -0.95;
    for (size_t i = 0; i < frames; ++i) {
        inverted_left[i] = -left[i];
        inverted_right[i] = -right[i];
    }
    ts::write_file(dir.file("ref.wav"), ts::make_wav(ts::interleave({left, right}), 2, 48000, 16));
    ts::write_file(dir.file("dut.wav"), ts::make_wav(ts::interleave({glitched_left, glitched_right}), 2, 48000, 24));
    ts::write_file(dir.file("inv.wav"), ts::make_wav(ts::interleave({inverted_left, inverted_right}), 2, 48000, 16));

    struct run_case {
        const char *name;
        const char *dut;
        std::vector<std::string> flags;
        int code_with_memory;  // what the run gives when the heap never refuses
    };
    const run_case cases[] = {
        // Every check, the charts of every card, the page and the JSON.
        {"all checks", "dut.wav",
         {"--json", "--deepscan", "--impulse", "--bitexact", "--bitaccuracy", "--loudness", "--exit-code"}, 2},
        // A polarity-inverted DUT fails alignment, and the diagnosis runs
        // its searches before the failure is recorded.
        {"failed alignment", "inv.wav", {"--json"}, 1},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out_dir = dir.file(std::string("out-") + c.name);
        std::vector<std::string> args = {"--ref", dir.file("ref.wav"), "--dut", dir.file(c.dut), "--out",
                                         out_dir + "/", "--quiet"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());

        const request_counts n = count_requests(args);
        ASSERT_GT(n.run, 10u);
        ts::shell("rm -rf '" + out_dir + "'");
        // Requests numbered from the first one of the run: the configuration
        // files come before it and are read alike in every round. Each round
        // starts, as the count did, without the output folder: the outputs
        // are looked at before the inputs are read, and what that asks of the
        // heap depends on what is there (a round refused after the folder
        // was made leaves it, empty).
        for (uint64_t k = 1; k <= n.run; ++k) {
            rmdir(out_dir.c_str());
            alloc_refuse_nth(n.configuration + k);
            const ts::run_result o = analyze(args);
            alloc_refuse_nth(0);
            ASSERT_EQ(o.exit_code, 1) << "request " << k << " of " << n.run << "\n" << o.err;
            ASSERT_EQ(o.err, "error: out of memory\n") << "request " << k;
            ASSERT_EQ(o.out, "") << "request " << k;
            ASSERT_EQ(run_error_text[0], '\0') << "request " << k;
            ASSERT_TRUE(ts::folder_entries(out_dir).empty()) << "request " << k << ": a report was written";
        }
        // With its memory the same run writes its report (or its ERROR report).
        const ts::run_result o = analyze(args);
        EXPECT_EQ(o.exit_code, c.code_with_memory) << o.err;
        EXPECT_FALSE(ts::folder_entries(out_dir).empty());
    }
}
