// `corvane analyze`: the command line, the configuration files and the run
// context. The comparison itself is run_analysis_sequence (analyze_run.cpp).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "cli/analyze_options.h"
#include "cli/analyze_run.h"
#include "cli/defaults_file.h"
#include "cli/run_error.h"
#include "cli/usage.h"
#include "core/console_text.h"
#include "core/file_ops.h"

namespace {

// Both the too-few-arguments case and the missing-required-options case pass this to
// fail_requires.
const char REQUIRES_MESSAGE[] = "error: analyze requires --ref, --dut, and --out\n\n";

// The path of the defaults file the run read. The run context points here,
// and cmd_analyze reads the context after run_analysis returned.
char loaded_defaults_path[defaults_path_capacity];

}  // namespace

// Value-initializing first leaves every flag that is not mentioned false and every path null.
int parse_analyze_options(int argc, char **argv, analyze_options *options) {
    *options = analyze_options{};
    // With fewer than three arguments, no option follows the subcommand.
    if (argc < 3) return fail_requires(REQUIRES_MESSAGE);
    analyze_options &o = *options;
    const char *snapshots = nullptr;
    // Each entry ties an option name either to a string pointer that receives its value or to a
    // bool that it sets. --snapshots goes into a local string so it can be parsed as a number
    // afterwards.
    const cli_option table[] = {
        {"--ref", &o.ref, nullptr},
        {"--dut", &o.dut, nullptr},
        {"--out", &o.out, nullptr},
        {"--json", nullptr, &o.json},
        {"--config", &o.config, nullptr},
        {"--defaults-cfg", &o.defaults_cfg, nullptr},
        {"--snapshots", &snapshots, nullptr},
        {"--deepscan", nullptr, &o.deepscan},
        {"--impulse", nullptr, &o.impulse},
        {"--ampsweep", nullptr, &o.ampsweep},
        {"--freqsweep", nullptr, &o.freqsweep},
        {"--bitaccuracy", nullptr, &o.bitaccuracy},
        {"--bitexact", nullptr, &o.bitexact},
        {"--no-bitexact", nullptr, &o.no_bitexact},
        {"--no-distortion", nullptr, &o.no_distortion},
        {"--levelfidelity-ref-only", nullptr, &o.levelfidelity_ref_only},
        {"--no-loudness", nullptr, &o.no_loudness},
        {"--loudness", nullptr, &o.loudness},
        {"--artifact-ref-only", nullptr, &o.artifact_ref_only},
        {"--quiet", nullptr, &o.quiet},
        {"--exit-code", nullptr, &o.exit_code},
    };
    // A result of 0 or more is an exit code to return at once. -1 means the scan went through and
    // parsing continues.
    const int rc = scan_options(argc, argv, table, sizeof table / sizeof table[0]);
    if (rc >= 0) return rc;
    // Only a given value is parsed. snapshots_given tells a given 0 apart from an absent option.
    if (snapshots) {
        // Read whole: "3x" or "abc" is refused, not taken as 3 or 0.
        if (!option_int64(snapshots, &o.snapshots)) {
            fprintf(stderr, "error: --snapshots expects a whole number (got '%s')\n", console_text(snapshots));
            return 1;
        }
        o.snapshots_given = true;
    }
    // This runs after the --snapshots check, so a malformed number is reported even when a
    // required path is also missing.
    if (!o.ref || !o.dut || !o.out) return fail_requires(REQUIRES_MESSAGE);
    if (o.ampsweep && o.freqsweep) {
        fputs("error: --ampsweep and --freqsweep cannot both be set -- spectral_fidelity.profile is a single "
              "choice, not an independent toggle\n",
              stderr);
        return 1;
    }
    if (o.bitexact && o.no_bitexact) {
        fputs("error: --bitexact and --no-bitexact cannot both be set -- one asks for strict gating, the other "
              "asks to skip the check entirely\n",
              stderr);
        return 1;
    }
    if (o.loudness && o.no_loudness) {
        fputs("error: --loudness and --no-loudness cannot both be set -- one asks for strict gating, the other "
              "asks to skip the check entirely\n",
              stderr);
        return 1;
    }
    // -1 tells the caller that the options are complete and the run may continue.
    return -1;
}

// The --config label stays empty when no --config was given. The defaults label is filled even
// when --defaults-cfg is null.
config_file_words::config_file_words(const analyze_options &options) {
    if (options.config) config_file_label("--config", options.config, config, sizeof config);
    defaults_file_label(options.defaults_cfg, defaults, sizeof defaults);
}

namespace {

// Runs check(section, file, prefix) over every section of both files in
// their order, while it returns true.
template <typename Check>
bool every_section(const analyze_options &options, const analysis_settings &config, const defaults_settings &defaults,
                   Check check) {
    // The labels are built once per walk, so every message names its file the same way.
    const config_file_words files(options);
    const char *const config_file = files.config, *const defaults_file = files.defaults;
    bool ok = true;
    // Because of ok && check(...), check is no longer called after the first false, while the walk
    // still visits the remaining sections. Only the first error is printed.
    config_for_each_section(config, [&](const auto &s) { ok = ok && check(s, config_file, ""); });
    ok = ok && check(defaults.general, defaults_file, "");
    // The sync-tone keys are trim's: a value analyze never reads stops no
    // analyze run.
    ok = ok && check(alignment_keys_read(defaults.alignment, config_reader::analyze), defaults_file, "");
    // Sections of the defaults file get the "analysis." prefix, so each key is named as it sits in
    // that file.
    config_for_each_section(defaults.analysis, [&](const auto &s) { ok = ok && check(s, defaults_file, "analysis."); });
    return ok;
}

}  // namespace

bool config_numbers_finite(const analyze_options &options, const analysis_settings &config,
                           const defaults_settings &defaults) {
    // A generic lambda, so one callable accepts every section type the walk passes to it.
    return every_section(options, config, defaults, [](const auto &s, const char *file, const char *prefix) {
        return check_section_finite(s, file, prefix);
    });
}

bool config_numbers_in_range(const analyze_options &options, const analysis_settings &config,
                             const defaults_settings &defaults) {
    return every_section(options, config, defaults, [](const auto &s, const char *file, const char *prefix) {
        return check_section_range(s, file, prefix);
    });
}

bool load_analyze_configuration(const analyze_options &options, analysis_settings *config,
                                defaults_settings *defaults, char *defaults_path) {
    *config = analysis_settings{};
    *defaults = defaults_settings{};
    // An empty string means no defaults file was read. run_analysis turns it into a null
    // defaults_path.
    defaults_path[0] = '\0';
    // The --config file is always loaded and checked before the defaults file.
    // Its sweep shape is told about once the layers below it are known.
    config_report report{};
    if (options.config) {
        const bool loaded = config_load_analysis(options.config, config, &report);
        // Notices are printed whether or not the load succeeded.
        print_config_notices(options.config, report, false);
        if (!loaded) {
            char reason[config_detail_capacity + 64];
            config_failure_text(report, reason, sizeof reason);
            // A bad value prints its reason as the whole message. Other failures are worded as a
            // read or parse failure, with the reason in parentheses.
            if (report.failure == config_failure::bad_value)
                fprintf(stderr, "error: --config '%s': %s\n", console_text(options.config), console_text(reason));
            else
                fprintf(stderr, "error: failed to read or parse --config '%s' (%s)\n", console_text(options.config),
                        console_text(reason));
            return false;
        }
    }
    // The loaded --config record is passed to the defaults loader when there is one, and null
    // otherwise. A failure here has already printed its message.
    if (!load_defaults_config(options.defaults_cfg, defaults, defaults_path, options.config ? config : nullptr,
                              config_reader::analyze))
        return false;
    // The sweep-shape notice waits until both files are loaded, because sweep_shape_told takes the
    // spectral section of each.
    if (options.config &&
        sweep_shape_told(&config->spectral_fidelity, &defaults->analysis.spectral_fidelity, true))
        print_sweep_shape_notice(options.config, report);
    // Finiteness is checked before ranges, so a range test never sees an infinity or NaN.
    if (!config_numbers_finite(options, *config, *defaults)) return false;
    if (!config_numbers_in_range(options, *config, *defaults)) return false;
    // Each profile fills only its own record, --config first.
    const config_file_words files(options);
    // Profiles are applied only after both checks pass, so they act on values already known to be
    // finite and in range.
    if (config->general.default_profile_set && !apply_default_profile(config, files.config)) return false;
    if (defaults->analysis.general.default_profile_set &&
        !apply_default_profile(&defaults->analysis, files.defaults, "analysis."))
        return false;
    return true;
}

int run_analysis(int argc, char **argv, run_context *context) {
    analyze_options options;
    const int rc = parse_analyze_options(argc, argv, &options);
    if (rc >= 0) return rc;
    analysis_settings config;
    defaults_settings defaults;
    // The defaults path goes into static storage because context->defaults_path keeps pointing at
    // it after this function returns.
    if (!load_analyze_configuration(options, &config, &defaults, loaded_defaults_path)) return 1;
    // valid is set only after configuration succeeds, so an option or configuration failure never
    // leads to an ERROR report.
    context->valid = 1;
    context->ref_path = options.ref;
    context->dut_path = options.dut;
    context->out = options.out;
    context->want_json = options.json ? 1 : 0;
    context->config_path = options.config;
    // An empty path becomes null rather than an empty string.
    context->defaults_path = loaded_defaults_path[0] ? loaded_defaults_path : nullptr;
    // The sequence's return value (0, 1 or 2) is passed through unchanged.
    return run_analysis_sequence(options, config, defaults, context);
}

int cmd_analyze(int argc, char **argv) {
    run_context context{};
    // Emptied first, so text left over from an earlier run cannot trigger a report for this one.
    clear_run_error_text();
    const int r = run_analysis(argc, argv, &context);
    // Only a recorded run error (unreadable or incomparable input, failed
    // alignment) stands in for the report; its own failures change nothing.
    if (r == 1 && context.valid && run_error_text[0] != '\0') write_error_report(&context);
    return r;
}
