// corvtally's run: arguments, discovery, scraping, output folders, the
// summary page and JSON, the console lines and the exit code.
#pragma once

#include <cstdio>

#include "core/alloc.h"

// Writes the usage text to stream (standard error after a command-line
// error, standard output for --help).
void print_summary_usage(FILE *stream);

// The JSON path for an -o path: ".html"/".HTML" (exactly these forms)
// replaced by ".json", else ".htm"/".HTM" replaced, else ".json" appended.
heap_string summary_json_path(const char *output_path);

// Creates the missing folders above output_path, one level at a time (a
// separator right after a drive letter and colon starts no folder). True
// when there is nothing to create or every level exists now; false, errno
// saying why, when the path has more than 4095 characters (ENAMETOOLONG) or
// a level could not be created (folder_refusal's reason for a level that
// something else stands at, else mkdir's).
bool create_output_folders(const char *output_path);

// Why create_output_folders would fail, told without making anything:
// folder_refusal's reason (core/file_ops.h) for the first level that a file,
// a link to nothing, the system's refusal to look or a folder the user may
// not write keeps from being made, ENAMETOOLONG as there, else 0.
int output_folders_refusal(const char *output_path);

// The whole program: returns the exit code. 0 when no analyze report failed
// or errored and nothing was unreadable; 1 otherwise and on every error.
int run_tally(int argc, char **argv);

// The command line alone, as run_tally reads it before it looks at any
// folder: -1 when the run would go on, else the exit code after the message.
// For tests and fuzzing.
int tally_command_line(int argc, char **argv);
