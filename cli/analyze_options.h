// `corvane analyze`, first stage: the command line, the two configuration
// files (`--config` and the defaults file) with their default profiles, and
// the run context that lets a later input failure write the ERROR report.
// Nothing here reads a WAV file; every failure prints its own message and
// leads to exit code 1 with no file written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/defaults_file.h"
#include "cli/run_error.h"
#include "engine/config.h"

// The parsed command line. Value-initialize (`analyze_options o{};`) before
// parsing. The path fields are borrowed pointers into argv (not copied; null
// when the option was not given).
struct analyze_options {
    const char *ref;           // --ref: reference WAV path
    const char *dut;           // --dut: DUT WAV path
    const char *out;           // --out: output folder or HTML path
    bool json;                 // --json: also write the results JSON
    const char *config;        // --config: JSON configuration file, or null
    const char *defaults_cfg;  // --defaults-cfg: defaults file instead of the one beside the executable, or null
    bool snapshots_given;      // --snapshots was given
    int64_t snapshots;         // its value, a whole base-10 number (may be negative)
    bool deepscan;             // --deepscan: enable the time-domain check
    bool impulse;              // --impulse: enable the impulse-template check
    bool ampsweep;             // --ampsweep: spectral profile "amp_sweep"
    bool freqsweep;            // --freqsweep: spectral profile "freq_sweep"
    bool bitaccuracy;          // --bitaccuracy: enable the bit-accuracy check
    bool bitexact;             // --bitexact: bit-exactness gates the overall verdict
    bool no_bitexact;          // --no-bitexact: skip bit-exactness
    bool no_distortion;        // --no-distortion: skip distortion
    bool levelfidelity_ref_only;  // --levelfidelity-ref-only: level fidelity does not gate
    bool no_loudness;          // --no-loudness: skip loudness
    bool loudness;             // --loudness: loudness gates the overall verdict
    bool artifact_ref_only;    // --artifact-ref-only: artifact detection does not gate
    bool quiet;                // --quiet: no status lines on standard error
    bool exit_code;            // --exit-code: exit 2 when the overall verdict is FAIL
};

// The words that name the run's two configuration files in its messages:
// config_file_label's for the --config file ("" without one) and
// defaults_file_label's for the defaults file (cli/defaults_file.h).
struct config_file_words {
    char config[defaults_path_capacity + 32] = "";
    char defaults[defaults_path_capacity + 32] = "";
    explicit config_file_words(const analyze_options &options);
};

// Scans argv[2..] into *options (value-initialized first) and applies the
// required-option test and the three mutual exclusions
// (--ampsweep/--freqsweep, --bitexact/--no-bitexact, --loudness/--no-loudness,
// tested in that order). Returns -1 when the run may go on; otherwise the
// exit code to return at once, its message (and, for argument errors, the
// usage text) already written: 0 after --help/-h printed the usage on
// standard output, 1 for any error.
int parse_analyze_options(int argc, char **argv, analyze_options *options);

// Checks that every number set in the two files is finite, file by file
// (--config first, then the defaults file) in the order of the records
// (the defaults file's `alignment` keys before its `analysis` sections; band
// values count as `bands`, snapshot times as `snapshots`), section by section
// through check_section_finite (cli/defaults_file.h). A loader accepts "-inf"
// or "1e999", and such a value would switch a gate off or print a non-number
// into the results. On the first non-finite number writes "error: <file>:
// <key> must be a finite number\n" to standard error (<file> as
// config_file_label words it, <key> as the file places it) and returns
// false; true when all are finite.
bool config_numbers_finite(const analyze_options &options, const analysis_settings &config,
                           const defaults_settings &defaults);

// Checks, in the same order, that every set value whose key has a range lies
// inside it (check_section_range): the alignment's confidence threshold in
// [0, 1], its search window, agreement tolerance, sync-tone window and PSR
// threshold 0 or more (values outside would only make the alignment's own
// messages nonsense), the artifact window at most 32768. On the first value
// outside writes its one line ("error: <file>: <key> must be ...\n") to
// standard error and returns false; true when all are inside.
bool config_numbers_in_range(const analyze_options &options, const analysis_settings &config,
                             const defaults_settings &defaults);

// Stage one after the option scan: loads the --config file (when given) into
// *config and then the defaults file into *defaults (both value-initialized
// first), warns on standard error about every section ignored for its size
// ("warning: section '<name>' in '<file>' is 4096 bytes or more and was
// ignored\n"), refuses non-finite numbers (config_numbers_finite) and then
// values outside their range (config_numbers_in_range), and applies the
// default profile of each file to its own record (--config first).
// defaults_path (defaults_path_capacity bytes, caller owned) receives the
// path of the defaults file actually read, or "". Returns true when the run
// may go on; false after printing the message of the failure (exit code 1).
bool load_analyze_configuration(const analyze_options &options, analysis_settings *config,
                                defaults_settings *defaults, char *defaults_path);

// The whole analyze run: option scan, configuration (stage one), filling
// *context (which the caller zeroed), then the run sequence
// (run_analysis_sequence, cli/analyze_run.h). Options are read from argv[2]
// on. Returns 0 report written, 1 failure, 2 report written with a FAIL
// verdict under --exit-code. context->defaults_path points at static
// storage of this file that lives until the next run.
int run_analysis(int argc, char **argv, run_context *context);

// cmd_analyze(argc, argv) is declared in cli/usage.h: it empties
// run_error_text, runs run_analysis with a zeroed context and writes the
// ERROR report when the run returned 1 with a valid context and a recorded
// run error.
