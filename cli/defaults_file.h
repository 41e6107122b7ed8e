// Finding and loading the defaults file "corvane-defaults.cfg" that every
// subcommand starts from, its two error messages, and the default profiles
// that a configuration's `general.default_profile` turns into check settings.
#pragma once

#include <cstddef>

#include "engine/config.h"
#include "engine/config_keys.h"

const size_t defaults_path_capacity = 4096;  // bytes of a path buffer: paths of at most 4095 characters

// Loads the defaults file into settings (zeroed first), for the command
// reader (a value of the wrong kind stops only a command that reads its key;
// engine/config.h).
//   defaults_cfg  the --defaults-cfg value, or null when the option was not given
//   settings      record to fill (caller owned)
//   loaded_path   optional, defaults_path_capacity bytes (caller owned): receives
//                 the path of the file that was actually read, or "" when none
//                 was (absent file, unknown executable directory, or failure
//                 before reading). The run compares its outputs with it so no
//                 output ever replaces the defaults file.
// Without defaults_cfg the file beside the executable is read when present;
// its absence is no error. With defaults_cfg the file must exist and parse
// (a relative path is relative to the working directory).
// Writes to standard error what the load passed over (print_config_notices;
// an unnamed sweep shape judged with above, the --config record that layers
// over the defaults file in analyze, null elsewhere) and, on failure, the
// one error line:
//   without a path  "error: failed to read or parse corvane-defaults.cfg (<reason>)"
//   with one        "error: --defaults-cfg '<path>' does not exist", or
//                   "error: --defaults-cfg '<path>' could not be parsed (line <l>, column <c>: <what>)", or
//                   "error: --defaults-cfg '<path>' could not be read (<reason>)"
//   a bad value     "error: corvane-defaults.cfg: <key> expects <what> (got <value>)", or
//                   "error: --defaults-cfg '<path>': <key> expects ..."
// Returns true when the run may go on; on false the command exits 1.
bool load_defaults_config(const char *defaults_cfg, defaults_settings *settings, char *loaded_path = nullptr,
                          const analysis_settings *above = nullptr, config_reader reader = config_reader::analyze);

// Loads "<executable directory>/corvane-defaults.cfg" (always with '/') into
// settings (zeroed first), printing nothing. True with nothing set when the
// directory cannot be found, the joined path would exceed 4095 characters,
// or no file is there; false when a file is there but cannot be read or
// parsed, with report saying why. loaded_path as above.
bool load_defaults_config_next_to_executable(defaults_settings *settings, config_report *report,
                                            char *loaded_path = nullptr,
                                            config_reader reader = config_reader::analyze);

// The warnings of a load, one line each, in the file's order (a comment's
// first); analyze tells of its --config file's sweep shape only once the
// defaults file is read (print_sweep_shape_notice), after that file's lines:
//   "warning: a comment on line <n> of '<file>' runs on past <U+2028 (line separator)>; the text after it is part of the comment (ignored)"
//   "warning: section '<name>' in '<file>' is 4096 bytes or more and was ignored"
//   "warning: unknown configuration key '<key>' in '<file>' (ignored)"
//   "warning: configuration key '<key>' in '<file>' is not read: an earlier '<name>' is read instead (ignored)"
//   "warning: configuration key '<key>' in '<file>' is not read: an earlier '<name>' comes first and was ignored itself (ignored)"
//   "warning: --config '<file>' has an 'alignment' section; alignment settings are read from the defaults file only (ignored)"
//   "warning: configuration key '<key>' in '<file>' is '<text>', neither "general" nor "impulse"; it counts as "general""
//   "warning: configuration key '<key>' in '<file>' is '<text>', neither "linear" nor "log"; it has no effect without freq_sweep_start_hz and freq_sweep_end_hz"
//     (only when tell_sweep_shape)
//   "warning: configuration key '<key>' in '<file>' expects <what> (got <value>); <command> does not read it (ignored)"
//   "warning: configuration key '<key>' in '<file>' is '<text>': the bytes shown as \xHH are not UTF-8, and the pages show each as U+FFFD"
// and, past the first config_notice_max, "warning: <n> more warnings about
// '<file>' not shown". file: the path as named; <command> the command the
// file was read for (report.reader). Every text of the file is shown as
// UTF-8.
void print_config_notices(const char *file, const config_report &report, bool tell_sweep_shape = true);

// The sweep-shape warning alone, when report holds one (see above).
void print_sweep_shape_notice(const char *file, const config_report &report);

// Whether an unnamed sweep shape of one file is told about, judged on the
// layered settings: config and defaults are the spectral sections of the
// --config file and of the defaults file's `analysis` (either may be null);
// of_config says whose shape it is. Told when it is the shape that counts
// (the --config file's, or the defaults file's when --config sets none) and
// the layers do not give both sweep frequencies; with both, analyze refuses
// it by name once the inputs are aligned.
bool sweep_shape_told(const spectral_fidelity_settings *config, const spectral_fidelity_settings *defaults,
                      bool of_config);

// The alignment keys one command reads (config_reader_reads), the others
// unset: trim's two of the sync-tone search, analyze's three of the fine
// alignment. A command holds only these to their ranges.
alignment_settings alignment_keys_read(const alignment_settings &alignment, config_reader reader);

// Applies settings->general.default_profile (when its flag is set; otherwise
// nothing happens and the result is true) to the same record, setting only
// keys that the record leaves unset and marking them set:
//   "bit_exact", "frequency_domain"  nothing
//   "bit_accuracy"                   bit_accuracy.enabled = true
//   "amplitude_sweep"                spectral_fidelity.profile = "amp_sweep"
//   "frequency_sweep"                spectral_fidelity.profile = "freq_sweep"
//   "impulse_domain"                 impulse_template.enabled = true
//   "time_domain"                    time_domain.enabled = true
// Any other text (compared exactly) writes to standard error
//   "error: <file>: <prefix>general.default_profile '<text>' not recognized -- must be one of ..."
// (file in config_file_label's words; prefix "analysis." for the defaults
// file's `analysis` object, else "") and returns false.
bool apply_default_profile(analysis_settings *settings, const char *file, const char *prefix = "");

// The words that name a configuration file in the messages below, into out
// (cut to fit): "--config '<path>'", "--defaults-cfg '<path>'" when that
// option named the defaults file, else "corvane-defaults.cfg".
void config_file_label(const char *option, const char *path, char *out, size_t capacity);
void defaults_file_label(const char *defaults_cfg, char *out, size_t capacity);

// The load-time checks of one section, for every command that reads it
// (analyze all of its sections; trim its `alignment`; plot the
// `spectral_fidelity` section whose noise floor it reads). Each walks the
// section's key table; at the first bad value it writes one line to
// standard error and returns false (the command then exits 1 before reading
// any input); true when every value passes. file is config_file_label's
// words, prefix "analysis." for a section of the defaults file's `analysis`
// object (else "").
//   check_section_finite  every set number, band value and snapshot time is
//                         finite, else "error: <file>: <prefix><section>.<key>
//                         must be a finite number\n"
//   check_section_range   every set value whose key has a range lies inside
//                         it, else "error: <file>: <prefix><section>.<key>
//                         must be between <min> and <max> (got <value>)\n",
//                         or "... must be a number >= <min> (got <value>)\n"
//                         ("an integer" for an integer key; "<= <max>" for a
//                         range with no lower end); a count says what its
//                         kind check at load says: "... expects a whole
//                         number from <min> to <max> (got <value>)\n"
template <typename S>
bool check_section_finite(const S &settings, const char *file, const char *prefix = "");
template <typename S>
bool check_section_range(const S &settings, const char *file, const char *prefix = "");

// The two messages above, written to standard error.
void print_non_finite_error(const char *file, const char *prefix, const char *section, const char *key);
void print_range_error(const char *file, const char *prefix, const char *section, const char *key, config_kind kind,
                       const config_range &range, double value);

template <typename S>
bool check_section_finite(const S &settings, const char *file, const char *prefix) {
    const char *key = config_first_non_finite(settings);
    if (key) print_non_finite_error(file, prefix, config_section<S>::name, key);
    return key == nullptr;
}

template <typename S>
bool check_section_range(const S &settings, const char *file, const char *prefix) {
    const config_key<S> *key = config_first_out_of_range(settings);
    double value = 0.0;
    if (key && config_number_value(settings, *key, &value))
        print_range_error(file, prefix, config_section<S>::name, key->name, key->kind, key->range, value);
    return key == nullptr;
}
