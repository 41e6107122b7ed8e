// corvane: dispatches on the first argument to a subcommand.
#include <cstdio>
#include <cstring>

#include "cli/usage.h"
#include "core/console_text.h"
#include "core/program_shell.h"

namespace {

// Compares argv[1] exactly and case-sensitively with each known word; each subcommand gets the
// full argc and argv, so argv[1] is still its own name, and dispatch returns the exit status.
int dispatch(int argc, char **argv) {
    // A missing subcommand prints the usage and returns 1, while an explicit --help or -h returns
    // 0.
    if (argc < 2) {
        print_usage();
        return 1;
    }
    const char *cmd = argv[1];
    if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "-h") == 0) {
        print_usage_stdout();
        return 0;
    }
    if (strcmp(cmd, "--version") == 0) {
        printf("corvane v%s\n", CORVANE_VERSION);
        return 0;
    }
    if (strcmp(cmd, "analyze") == 0) return cmd_analyze(argc, argv);
    if (strcmp(cmd, "trim") == 0) return cmd_trim(argc, argv);
    if (strcmp(cmd, "plot") == 0) return cmd_plot(argc, argv);
    // The message ends with a blank line so the usage text that follows stands apart.
    fprintf(stderr, "error: unknown subcommand '%s' (expected 'analyze', 'trim', or 'plot')\n\n", console_text(cmd));
    print_usage();
    return 1;
}

}  // namespace

int main(int argc, char **argv) { return run_program(argc, argv, dispatch); }
