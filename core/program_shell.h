// What every program's main shares: the arguments as UTF-8 (Windows), and
// one ending for a heap that runs out, whichever step asked.
#pragma once

#include <cstddef>

// Runs body(argc, argv) and returns its exit code. On Windows the arguments
// are first taken again from the wide command line as UTF-8, so paths outside
// the system code page reach the program intact. Elsewhere a run ended by
// SIGTERM, SIGINT or SIGHUP first removes its temporary files
// (remove_unplaced_files, core/file_ops.h) and then ends by that signal as
// it would have, whatever it was doing; a signal the run was started
// ignoring (nohup) stays ignored. A container that cannot
// grow (std::bad_alloc) ends the run as a refused request does everywhere
// else: out_of_memory_exit(). When standard output could not be written
// (flushed at the end), a run that had not failed prints "error: failed to
// write to standard output" and returns 1 instead.
int run_program(int argc, char **argv, int (*body)(int, char **));

// Prints "error: out of memory" on standard error and returns 1. A run the
// heap refuses writes nothing and gives no verdict on its inputs: they may
// be fine.
int out_of_memory_exit();

struct wav_error;

// The one line for an input that cannot be used, the same in every
// program: "error: failed to read <label> '<path>' (<reason>)" on standard
// error. Returns the exit code, 1.
int input_failed(const char *label, const char *path, const char *reason);

// input_failed for a WAV file, with the WAV readers' reason (wav_error_text: "file not found",
// "cannot open: <system reason>", "not a regular file", "data chunk claims N
// bytes but only M follow", "file cut short: the '<chunk>' chunk claims N
// bytes but only M follow", the unsupported-format text only for a format
// problem, ...). A heap that ran out ends the run as out_of_memory_exit does
// instead: the file may be fine. Returns the exit code, 1.
int input_read_failed(const char *label, const char *path, const wav_error &error);

struct wav_format;

// The one warning for an input larger than any RIFF file can be
// (format.oversized_file_bytes set), the same in every program: "warning:
// <label> '<path>' is <N> bytes, larger than a WAV file's 32-bit sizes can
// describe; only the <F> frames its data chunk claims were read" on
// standard error. Nothing for any other file.
void input_size_warning(const char *label, const char *path, const wav_format &format);

// The one line for an output that could not be written: "error: failed to
// write '<path>' (<reason>)" on standard error, the reason from
// write_failure_text (the parentheses left out when there is none). Call it
// straight after the failed write, with the errno that write left. Returns
// the exit code, 1.
int output_failed(const char *path, int system_error);

// The one check of an output before anything is written, in every program:
// when output_refused (core/file_ops.h) refuses path (something that is not a
// regular file stands there, the name is one the system refuses, the folder
// takes no file), prints "error: failed to write '<path>' (<reason>)" on
// standard error and returns true.
bool output_refused_here(const char *path);

struct output_set;

// Puts a run's finished outputs in place together (output_set_place):
// paths[i] names the i-th output added to the set, for the message. 0 when
// all were placed, else output_failed's line for the one whose rename
// failed (for a lock that could not be taken, the first output's, with the
// set's words), and 1. unwritten (unwritten_count of them) as for
// output_set_place: the outputs after the set's that could not be written,
// which the note left beside the placed ones names.
int place_outputs(output_set *set, const char *const *paths, const char *const *unwritten = nullptr,
                  size_t unwritten_count = 0);
