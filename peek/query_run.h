// corvpeek's command line and run: options, validation, the windowed read,
// the peak finder per channel, the optional page, and the result on
// standard output.
#pragma once

#include <cstdio>

// Writes the usage text to `to` (standard error after a command-line error,
// standard output for --help).
void print_query_usage(FILE *to);

// The whole program: returns the exit code, 0 on success and for --version
// and --help, 1 for every error (one "error: " line on standard error, with
// the usage text for a missing or unrecognized argument). Nothing reaches
// standard output in a failing run.
int run_query(int argc, char **argv);

// The command line alone, as run_query reads and checks it before it opens
// the input (the --html path is looked at, never written): -1 when the run
// would go on, else the exit code after the message. For tests and fuzzing.
int query_command_line(int argc, char **argv);
