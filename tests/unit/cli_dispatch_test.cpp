// corvane's entry: help, version, refusals, exit codes and the shared option scan.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace ts;

namespace {
// The expected usage text is read from the golden file in the source tree, and each case compares
// output with it byte for byte.
std::string usage() { return read_file(std::string(CORVANE_SOURCE_DIR) + "/tests/golden/usage.txt"); }
}  // namespace

TEST(CorvaneDispatch, MainAndOptionScan) {
    const std::string U = usage();
    // A wrong size stops the test before the cases run, so any failure among them comes from the
    // program's output, not from the expectation.
    ASSERT_EQ(U.size(), 3247u);  // the golden text itself is intact
    // Each case gives the arguments after the program path, the exit code, and the exact stdout
    // and stderr.
    struct dispatch_case {
        const char *name;
        std::vector<std::string> args;
        int exit_code;
        std::string out, err;
    };
    // Help goes to stdout with exit 0, and every refusal prints an error line, a blank line and
    // the usage on stderr with exit 1. --version counts only as the first argument, and subcommand
    // names are case sensitive. A value option takes the next argument even if it is --help. The
    // scan stops at the first unrecognised argument, so a later --help is never seen. Required
    // options are checked only after the whole scan, so a --help after them still wins.
    const std::vector<dispatch_case> cases = {
        {"no argument", {}, 1, "", U},
        {"--help", {"--help"}, 0, U, ""},
        {"-h", {"-h"}, 0, U, ""},
        {"--version", {"--version"}, 0, "corvane v0.7.1-beta\n", ""},
        {"--version with more", {"--version", "analyze", "--x"}, 0, "corvane v0.7.1-beta\n", ""},
        {"capitalised subcommand", {"Analyze"}, 1, "",
         "error: unknown subcommand 'Analyze' (expected 'analyze', 'trim', or 'plot')\n\n" + U},
        {"option before subcommand", {"--defaults-cfg", "x.cfg", "analyze"}, 1, "",
         "error: unknown subcommand '--defaults-cfg' (expected 'analyze', 'trim', or 'plot')\n\n" + U},
        {"trim alone", {"trim"}, 1, "", "error: trim requires --input and --out\n\n" + U},
        {"plot alone", {"plot"}, 1, "", "error: plot requires --input and --out\n\n" + U},
        {"analyze alone", {"analyze"}, 1, "", "error: analyze requires --ref, --dut, and --out\n\n" + U},
        {"trim --help", {"trim", "--help"}, 0, U, ""},
        {"plot -h after options", {"plot", "--input", "a.wav", "-h"}, 0, U, ""},
        {"value option last", {"trim", "--input"}, 1, "", "error: --input needs a value\n\n" + U},
        {"unknown stops before --help",
         {"analyze", "--ref", "r.wav", "--bogus", "--help"}, 1, "", "error: unrecognized argument '--bogus'\n\n" + U},
        {"--help after a value reads no file", {"analyze", "--ref", "missing.wav", "--help"}, 0, U, ""},
        {"value option swallows --help", {"trim", "--input", "--help"}, 1, "",
         "error: trim requires --input and --out\n\n" + U},
        {"name=value form refused", {"plot", "--input=a.wav"}, 1, "",
         "error: unrecognized argument '--input=a.wav'\n\n" + U},
        {"--version inside a subcommand", {"plot", "--version"}, 1, "",
         "error: unrecognized argument '--version'\n\n" + U},
        {"missing required after scan", {"analyze", "--ref", "a.wav", "--dut", "b.wav"}, 1, "",
         "error: analyze requires --ref, --dut, and --out\n\n" + U},
    };
    for (const dispatch_case &c : cases) {
        SCOPED_TRACE(c.name);
        // argv[0] is the built binary's path, as a shell would pass it.
        std::vector<std::string> argv = {CORVANE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // run starts the program and gives back its exit code and both output streams for
        // comparison.
        run_result r = run(argv);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}
