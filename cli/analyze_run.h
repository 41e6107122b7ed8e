// `corvane analyze`, the run proper: reading and checking the two inputs,
// alignment, parameter resolution and validation (cli/analyze_params.h), the
// checks, the verdict and the outputs.
#pragma once

#include "cli/analyze_options.h"
#include "cli/run_error.h"
#include "engine/config.h"

// Runs the comparison once the options and both configuration files were
// accepted and *context was filled (valid = 1). The outputs are the same
// for any number of workers.
//   options   the parsed command line
//   config    the --config settings (every key unset without --config),
//             default profile already applied
//   defaults  the defaults file's settings, its `analysis` profile applied
//   context   the run context (read-only here; kept for the ERROR report)
//   workers   threads the reads, the alignment and the checks may share; 0
//             takes the machine's count (the programs), 1 runs them one
//             after another on the calling thread
// Returns 0 report written, 1 failure (a run error recorded through
// record_run_error when the inputs could not be compared; a plain "error: "
// line otherwise, among them "error: out of memory" when the heap refused a
// request in any step, from reading the inputs to building the page, with
// nothing written), 2 report written with a FAIL verdict under --exit-code.
int run_analysis_sequence(const analyze_options &options, const analysis_settings &config,
                          const defaults_settings &defaults, run_context *context, unsigned workers = 0);
