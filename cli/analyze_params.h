// `corvane analyze`: every check parameter resolved once per run from four
// sources (command-line flag, the --config file, the defaults file's
// `analysis` object, built-in default), with the source of the values that
// the report's Configuration card lists, and the validation of the result.
//
// Resolution is a pure function of (options, the two settings records,
// sample rate, aligned overlap length): it prints nothing and reads no file,
// so every layering rule can be tested without audio. A key is always taken
// whole from one source, never merged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/analyze_options.h"
#include "engine/analysis_params.h"
#include "engine/config.h"

// Profile mode of the spectral check from its profile name:
// "freq_domain_multitone" SPECTRAL_MODE_MULTITONE (0), "freq_sweep"
// SPECTRAL_MODE_FREQ_SWEEP (1), "amp_sweep" SPECTRAL_MODE_AMP_SWEEP (2);
// -1 for any other text (rejected by validation).
int32_t spectral_profile_mode(const char *profile);

// A rate-scaled built-in default: above 48000 Hz, sample_rate * base / 48000
// + 0.5 truncated (multiplication first, in double), with source 5;
// otherwise base itself with source 0. (64 -> 118/128/256 at 88.2/96/192 kHz.)
uint64_t rate_scaled_default(uint64_t base, uint32_t sample_rate, param_source *source);

// Resolves every check parameter into *params (value-initialized first).
//   options          the command line
//   config           the --config settings (all unset without --config)
//   defaults         the defaults file's `analysis` settings
//   sample_rate      the reference's sample rate (Hz)
//   overlap_frames   the aligned overlap length (frames, 0 or more); only the
//                    FFT-size default depends on it
// Both records have had their default profiles applied. Nothing is printed.
void resolve_analysis_params(const analyze_options &options, const analysis_settings &config,
                             const analysis_settings &defaults, uint32_t sample_rate, int64_t overlap_frames,
                             analysis_params *params);

// The words that name the two configuration files in a refusal, as
// config_file_label and defaults_file_label (cli/defaults_file.h) give them.
struct config_file_names {
    const char *config = "--config";
    const char *defaults = "corvane-defaults.cfg";
};

// Validation of a resolved record, the eighteen rules in their order; the
// first violation wins. Returns true when every rule holds; false with the
// rule's message (starting with "error: ", ending with "\n") in message
// (capacity bytes, caller owned; may be null to drop it; cut to fit). A key
// that a file gave is named with that file, "error: <file>: <key> ...", a
// key of the defaults file as it stands there ("analysis.<section>.<key>");
// a band by its place in the list ("spectral_fidelity.bands[1]"), with the
// rule it breaks.
bool check_analysis_params(const analysis_params &params, char *message, size_t capacity,
                           const config_file_names &files = config_file_names());

// check_analysis_params writing the failing rule's message to standard
// error. True when the record is valid.
bool validate_analysis_params(const analysis_params &params, const config_file_names &files = config_file_names());

// Fills *params (value-initialized first).
//   config       the --config settings
//   defaults     the whole defaults settings (alignment and analysis)
//   sample_rate  the reference's sample rate (Hz)
//   max_frames   the longer input's frame count (0 or more): no lag beyond it can matter
void resolve_alignment_params(const analysis_settings &config, const defaults_settings &defaults,
                              uint32_t sample_rate, int64_t max_frames, alignment_params *params);
