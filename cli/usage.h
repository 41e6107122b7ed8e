// corvane's usage text, version and the option scanning its subcommands share.
#pragma once

#include <cstddef>
#include <cstdio>

#include "core/options.h"
#include "core/version.h"

// Writes the usage text to standard error (the form every argument error uses).
void print_usage();
// Writes the usage text to standard output (for --help / -h).
void print_usage_stdout();

// Writes the usage text to the given stream.
void print_usage_to(FILE *stream);

// Scans a subcommand's options (argv[2..]) with corvane's usage text; see
// scan_options in core/options.h for the rules and return values.
int scan_options(int argc, char **argv, const cli_option *options, size_t count);

// Writes a "requires" message followed by the usage text to standard error; returns 1.
int fail_requires(const char *message);

// The subcommands: each takes the whole argument vector and returns the exit code.
int cmd_analyze(int argc, char **argv);
int cmd_trim(int argc, char **argv);
int cmd_plot(int argc, char **argv);

// The command line of trim and plot alone, as the subcommand reads it before
// it opens any file: -1 when the run would go on, else the exit code after
// the message. For tests and fuzzing.
int trim_command_line(int argc, char **argv);
int plot_command_line(int argc, char **argv);
