// `corvane trim`: option scanning only until the command itself is built.
#include <cstdio>

#include "cli/usage.h"

int cmd_trim(int argc, char **argv) {
    if (argc < 3) return fail_requires("error: trim requires --input and --out\n\n");
    const char *input = nullptr, *out = nullptr, *report = nullptr, *defaults_cfg = nullptr;
    const cli_option options[] = {
        {"--input", &input, nullptr},
        {"--out", &out, nullptr},
        {"--report", &report, nullptr},
        {"--defaults-cfg", &defaults_cfg, nullptr},
    };
    int rc = scan_options(argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;
    if (!input || !out) return fail_requires("error: trim requires --input and --out\n\n");
    fputs("error: trim is not available yet\n", stderr);
    return 1;
}
