// corvane's usage text, version and the option scanning its subcommands share.
#pragma once

#include <cstddef>

extern const char *const CORVANE_VERSION;  // "0.7.1-beta"

// Writes the usage text to standard error (the form every argument error uses).
void print_usage();
// Writes the usage text to standard output (for --help / -h).
void print_usage_stdout();

// One option of a subcommand: a value option stores a pointer into argv at
// *value; a flag sets *flag to true. Exactly one of the two is non-null.
struct cli_option {
    const char *name;
    const char **value;
    bool *flag;
};

// Scans argv[2..] against the table, left to right, with exact comparison.
// Returns -1 when the scan finished normally (the caller checks the required
// options), otherwise the exit code to return at once: 0 after --help/-h
// printed the usage on standard output, 1 after an unrecognized argument (or
// a value option in the last position) was reported with the usage text.
int scan_options(int argc, char **argv, const cli_option *options, size_t count);

// Writes a "requires" message followed by the usage text to standard error; returns 1.
int fail_requires(const char *message);

// The subcommands: each takes the whole argument vector and returns the exit code.
int cmd_analyze(int argc, char **argv);
int cmd_trim(int argc, char **argv);
int cmd_plot(int argc, char **argv);
