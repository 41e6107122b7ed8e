// A corvtally run whose heap refuses a request, wherever in the run: the
// folder walk, the entries, the reading of each report, the summary page and
// its JSON. Each ends alike: exit 1, the one line "error: out of memory",
// nothing on standard output, and neither page nor JSON (a summary that
// left a report out would miscount the suite).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tally/run.h"
#include "test_support.h"

TEST(TallyOutOfMemory, EveryRefusedRequestEndsTheRunAlike) {
    ts::temp_dir dir;
    // A passed, a failed and an errored report, one of them a folder down,
    // and a page that is no report.
    const std::string pages = std::string(CORVANE_SOURCE_DIR) + "/tests/fuzz/corpus/report_scraper/";
    const std::string in = dir.file("reports");
    ts::shell("mkdir -p '" + in + "/nightly'");
    // The heads of two real pages, closed as a whole page is.
    ts::write_file(in + "/pass.html", ts::read_file(pages + "pass_head.html") + "\n</body>\n</html>\n");
    ts::write_file(in + "/nightly/fail.html", ts::read_file(pages + "deep_fail_head.html") + "\n</body>\n</html>\n");
    ts::write_file(in + "/nightly/error.html", ts::read_file(pages + "error_page.html"));
    ts::write_file(in + "/notes.htm", "<!doctype html><p>notes</p>");
    const std::string out_dir = dir.file("out");

    const ts::refusal_rounds rounds = ts::expect_each_refusal_ends_the_run(
        run_tally, {"corvtally", "--input", in, "-o", out_dir + "/summary.html", "--json"}, out_dir);
    EXPECT_EQ(rounds.with_memory.exit_code, 1) << rounds.with_memory.err;  // a failed and an errored run
    EXPECT_EQ(rounds.with_memory.out, "wrote " + out_dir +
                                          "/summary.html (3 corvane reports: 1 passed, 1 failed, 1 errored) + json\n"
                                          "wrote " + out_dir + "/summary.json\n");
    EXPECT_GE(rounds.requests, 10u);
}
