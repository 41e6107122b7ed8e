// A plot run whose heap refuses a request, wherever in the run: gathering
// the file's figures, the charts, the page and the JSON document. Each ends
// the same way: exit 1, the one line "error: out of memory", nothing on
// standard output and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/defaults_file.h"
#include "cli/usage.h"
#include "core/alloc.h"
#include "test_support.h"

namespace {

// The subcommand run in this process, as main hands it over.
ts::run_result plot(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"corvane", "plot"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run_in_process(cmd_plot, argv);
}

}  // namespace

TEST(PlotOutOfMemory, EveryRefusedRequestEndsTheRunAlike) {
    ts::temp_dir dir;
    std::vector<double> x(2 * 20000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
    ts::write_file(dir.file("take.wav"), ts::make_wav(x, 2, 48000, 24));
    const std::string out_dir = dir.file("out");
    ASSERT_EQ(ts::shell("mkdir '" + out_dir + "'"), 0);
    const std::vector<std::string> args = {"--input", dir.file("take.wav"), "--out", out_dir + "/", "--json"};

    // The defaults file (if the test's folder has one) is read before the
    // run proper, alike in every round; requests are numbered after it.
    defaults_settings defaults;
    char loaded[defaults_path_capacity];
    const uint64_t start = alloc_requests();
    ASSERT_TRUE(load_defaults_config(nullptr, &defaults, loaded));
    const uint64_t configuration = alloc_requests() - start;
    const uint64_t before = alloc_requests();
    ASSERT_EQ(plot(args).exit_code, 0);
    const uint64_t run = alloc_requests() - before - configuration;
    ASSERT_GT(run, 10u);
    // Back to an empty folder.
    ASSERT_EQ(ts::shell("rm -f '" + out_dir + "'/*"), 0);

    for (uint64_t k = 1; k <= run; ++k) {
        alloc_refuse_nth(configuration + k);
        const ts::run_result o = plot(args);
        alloc_refuse_nth(0);
        ASSERT_EQ(o.exit_code, 1) << "request " << k << " of " << run << "\n" << o.err;
        ASSERT_EQ(o.err, "error: out of memory\n") << "request " << k;
        ASSERT_EQ(o.out, "") << "request " << k;
        ASSERT_TRUE(ts::folder_entries(out_dir).empty()) << "request " << k << ": something was written";
    }
    const ts::run_result o = plot(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(ts::folder_entries(out_dir).size(), 2u);  // the page and the JSON
}
