// Command-line option scanning shared by the programs: exact names, a value
// option takes the next argument, --help/-h print the usage and stop.
#pragma once

#include <cstddef>
#include <cstdio>

// One option: a value option stores a pointer into argv at *value; a flag
// sets *flag to true. Exactly one of the two is non-null.
struct cli_option {
    const char *name;
    const char **value;
    bool *flag;
};

// Scans argv[start..] against the table, left to right, with exact comparison.
// print_usage_to writes the program's usage text to the stream it is given.
// Returns -1 when the scan finished normally (the caller checks the required
// options), otherwise the exit code to return at once: 0 after --help/-h
// printed the usage on standard output, 1 after an unrecognized argument (or
// a value option in the last position) was reported as
// "error: unrecognized argument '<arg>'", a blank line and the usage text on
// standard error.
int scan_options(int argc, char **argv, int start, const cli_option *options, size_t count,
                 void (*print_usage_to)(FILE *));
