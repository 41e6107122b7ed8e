// Where `analyze` and `plot` put their page and JSON file, derived from one
// --out value, and the guard that keeps a run from writing over a file it
// read or over one of its own outputs.
#pragma once

#include <cstddef>

#include "core/same_file.h"  // same_file, used by the guard below

const size_t output_path_capacity = 4096;  // bytes of a result path buffer: at most 4095 characters
const size_t output_base_capacity = 251;   // bytes of a base name: at most 250 (whole UTF-8 characters), so that
                                           // it and ".html" or ".json" fit a file name of 255 bytes

// Forms the page path and, when want_json, the JSON path from out.
//   out          the --out value
//   name_source  the path whose base name names the outputs in folder mode
//                (the DUT for analyze and its ERROR report, --input for plot)
//   want_json    --json is present
//   html_path    output_path_capacity bytes (caller owned): the page path
//   json_path    output_path_capacity bytes (caller owned): the JSON path,
//                written only when want_json
// Folder mode (out is a directory, or ends in '/' or '\'): one trailing
// separator is dropped, the folder is created when missing (its last level
// only: a folder whose parent is missing is refused as "error: could not
// create output directory '<folder>' (folder '<parent>' does not exist)", one
// that a file on its way, a link to nothing at its name or a parent the user
// may not write keeps from being made with the system's reason,
// folder_refusal in core/file_ops.h), and
// the outputs are "<folder>/<base>.html" and "<folder>/<base>.json"; a base
// name longer than 250 bytes is cut to 233 on a character boundary and
// followed by "-" and 16 hex digits of a digest of the whole name (64-bit
// FNV-1a), so that it and the extension fit a file name and distinct names
// stay distinct. *derived (when given) is true in folder mode: the names
// were not given by the user.
// File mode: the page is out itself; the JSON file is out with its extension
// replaced by (or, without one, extended with) ".json".
// Returns true when the paths were formed. On false at most one line has been
// written ("error: could not create output directory '<folder>' (<the
// system's reason>)"); the caller reports the failure in its own words.
bool resolve_output_paths(const char *out, const char *name_source, bool want_json, char *html_path, char *json_path,
                          bool *derived = nullptr);

// resolve_output_paths for a run that stops when its outputs have no place
// (analyze, plot): on false exactly one line has said why, the folder's line
// or "error: could not resolve output path from --out '<out>'".
bool resolve_run_output_paths(const char *out, const char *name_source, bool want_json, char *html_path,
                              char *json_path, bool *derived);

// The paths of a run's page and JSON (analyze, plot) and every guard on
// them, in one step: resolve_run_output_paths, check_output_paths against
// inputs (input_count entries, nulls skipped), check_output_targets and, for
// derived names, check_derived_outputs (page_is_plot: the plot's kinds).
// Run twice: with make_folder false before the inputs are read, so that
// what the paths alone decide (a missing folder, an output that names an
// input) stops the run before any work, a folder that folder mode would
// make being left unmade (refused only when it cannot be made: a missing
// parent, a file on its way, a link to nothing at its name, a parent the
// user may not write); and with
// make_folder true once the run's results are ready, as the disk may have
// changed meanwhile. True when the outputs may be written; otherwise
// exactly one line has said why.
bool guard_run_outputs(const char *out, const char *name_source, bool want_json, const char *const *inputs,
                       size_t input_count, bool page_is_plot, bool make_folder, char *html_path, char *json_path);

// What a program writes at a name it derived itself.
enum class derived_output : unsigned char {
    report_page,  // an analyze report or run-error page
    report_json,  // a results JSON or error JSON
    plot_page,
    plot_json,
};

// A name derived in folder mode may hold a file the user never named for
// the run (a recorder's sidecar "take1.json"): it is replaced only when it
// is an earlier output of the same kind, known by the head the programs
// write (a page's title, a JSON document's first member). Null and absent
// paths pass. Otherwise writes
//   error: '<path>' exists and is not a corvane report; refusing to replace it
// ("a corvane plot" for the plot's outputs) and returns false; the caller
// exits 1 without writing anything.
bool check_derived_outputs(const char *html_path, const char *json_path, bool page_is_plot);

// True when input is not null, exists, and output names the same file
// (same_file): writing output would replace it. A missing input is never
// protected.
bool output_names_input(const char *output, const char *input);

// The guard every command runs after resolving its outputs and before writing
// any of them. outputs: the paths it is about to write; inputs: every file it
// names as input (--ref, --dut, --config, --input, the defaults file ...).
// Null entries are skipped in both lists, and so are inputs that do not
// exist. Returns true when no output names an existing input or another
// output. Otherwise writes one line to standard error, either
//   error: output '<output>' would overwrite input '<input>'
//   error: outputs '<first>' and '<second>' are the same file
// and returns false; the caller exits 1 without writing anything.
bool check_output_paths(const char *const *outputs, size_t output_count, const char *const *inputs, size_t input_count);

// The two lines of check_output_paths, for callers that decide per output.
void print_output_overwrites_input(const char *output, const char *input);
void print_outputs_same_file(const char *first, const char *second);

// The second guard before anything is written: every output must be a place
// a file can be put (core/file_ops.h output_target_ok: nothing there, or a
// regular file). Null entries are skipped. On the first one that is not (a
// device such as /dev/full, a FIFO, a folder; an empty name; a name the
// system refuses, such as one too long) writes
//   error: failed to write '<output>' (<output_refused's reason>)
// and returns false; the caller exits 1 without writing anything.
bool check_output_targets(const char *const *outputs, size_t count);
