// `corvane analyze`: the command line, the configuration files and the run
// context. The comparison itself is run_analysis_sequence (analyze_run.cpp).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/analyze_options.h"
#include "cli/analyze_run.h"
#include "cli/defaults_file.h"
#include "cli/run_error.h"
#include "cli/usage.h"
#include "core/file_ops.h"

namespace {

const char REQUIRES_MESSAGE[] = "error: analyze requires --ref, --dut, and --out\n\n";

// The path of the defaults file the run read. The run context points here,
// and cmd_analyze reads the context after run_analysis returned.
char loaded_defaults_path[defaults_path_capacity];

// Prints the size warning for every section a loader passed over.
void warn_ignored(const char *label, const config_ignored &ignored) {
    for (uint64_t i = 0; i < ignored.count && i < config_ignored_max; ++i)
        fprintf(stderr, "warning: %s's section '%s' is 4096 bytes or more and was ignored\n", label,
                ignored.names[i]);
}

// Walks the numbers of one file in record order; the first set value that is
// not finite is reported.
struct finite_walk {
    bool ok = true;
    void number(const char *section, const char *key, uint8_t set, double value) {
        if (!ok || !set || std::isfinite(value)) return;
        fprintf(stderr, "error: %s.%s must be a finite number\n", section, key);
        ok = false;
    }
};

void walk_analysis(finite_walk &w, const analysis_settings &s) {
    const general_settings &g = s.general;
    w.number("general", "low_level_signal_threshold_db", g.low_level_signal_threshold_db_set,
             g.low_level_signal_threshold_db);
    w.number("general", "length_mismatch_tolerance_pct", g.length_mismatch_tolerance_pct_set,
             g.length_mismatch_tolerance_pct);

    const level_fidelity_settings &l = s.level_fidelity;
    w.number("level_fidelity", "noise_floor_db", l.noise_floor_db_set, l.noise_floor_db);
    w.number("level_fidelity", "p99_tolerance_db", l.p99_tolerance_db_set, l.p99_tolerance_db);
    w.number("level_fidelity", "min_sustained_run_ms", l.min_sustained_run_ms_set, l.min_sustained_run_ms);

    const artifact_settings &a = s.artifact;
    w.number("artifact", "k", a.k_set, a.k);
    w.number("artifact", "noise_floor_db", a.noise_floor_db_set, a.noise_floor_db);
    w.number("artifact", "min_severity", a.min_severity_set, a.min_severity);
    w.number("artifact", "min_global_severity", a.min_global_severity_set, a.min_global_severity);

    const spectral_fidelity_settings &f = s.spectral_fidelity;
    const char *sf = "spectral_fidelity";
    w.number(sf, "noise_floor_db", f.noise_floor_db_set, f.noise_floor_db);
    w.number(sf, "relative_noise_floor_db", f.relative_noise_floor_db_set, f.relative_noise_floor_db);
    w.number(sf, "low_level_signal_threshold_db", f.low_level_signal_threshold_db_set,
             f.low_level_signal_threshold_db);
    w.number(sf, "peak_threshold_db", f.peak_threshold_db_set, f.peak_threshold_db);
    w.number(sf, "signal_tolerance_db", f.signal_tolerance_db_set, f.signal_tolerance_db);
    w.number(sf, "low_level_signal_tolerance_db", f.low_level_signal_tolerance_db_set,
             f.low_level_signal_tolerance_db);
    w.number(sf, "peak_tolerance_db", f.peak_tolerance_db_set, f.peak_tolerance_db);
    for (uint64_t b = 0; b < f.band_count && b < config_max_bands; ++b) {
        const spectral_band &band = f.bands[b];
        const double values[] = {band.upper_freq_hz,       band.noise_floor_db,
                                 band.low_level_signal_threshold_db, band.peak_threshold_db,
                                 band.signal_tolerance_db, band.low_level_signal_tolerance_db,
                                 band.peak_tolerance_db};
        for (double v : values) w.number(sf, "bands", 1, v);
    }
    w.number(sf, "overlap_fraction", f.overlap_fraction_set, f.overlap_fraction);
    if (f.snapshot_times_set)
        for (uint64_t i = 0; i < f.snapshot_time_count && i < config_max_snapshot_times; ++i)
            w.number(sf, "snapshots", 1, f.snapshot_times[i]);
    w.number(sf, "freq_sweep_start_hz", f.freq_sweep_start_hz_set, f.freq_sweep_start_hz);
    w.number(sf, "freq_sweep_end_hz", f.freq_sweep_end_hz_set, f.freq_sweep_end_hz);
    w.number(sf, "amp_sweep_test_freq_hz", f.amp_sweep_test_freq_hz_set, f.amp_sweep_test_freq_hz);
    w.number(sf, "sweep_search_window_cents", f.sweep_search_window_cents_set, f.sweep_search_window_cents);

    const distortion_settings &d = s.distortion;
    w.number("distortion", "noise_floor_db", d.noise_floor_db_set, d.noise_floor_db);
    w.number("distortion", "tolerance_ratio", d.tolerance_ratio_set, d.tolerance_ratio);
    w.number("distortion", "overlap_fraction", d.overlap_fraction_set, d.overlap_fraction);

    w.number("bit_exact", "bit_deviation_db", s.bit_exact.bit_deviation_db_set, s.bit_exact.bit_deviation_db);
    w.number("bit_accuracy", "tolerance_db", s.bit_accuracy.tolerance_db_set, s.bit_accuracy.tolerance_db);

    const time_domain_settings &t = s.time_domain;
    w.number("time_domain", "noise_floor_db", t.noise_floor_db_set, t.noise_floor_db);
    w.number("time_domain", "peak_threshold_db", t.peak_threshold_db_set, t.peak_threshold_db);
    w.number("time_domain", "peak_tolerance_pct", t.peak_tolerance_pct_set, t.peak_tolerance_pct);
    w.number("time_domain", "low_level_signal_threshold_db", t.low_level_signal_threshold_db_set,
             t.low_level_signal_threshold_db);
    w.number("time_domain", "low_level_signal_tolerance_pct", t.low_level_signal_tolerance_pct_set,
             t.low_level_signal_tolerance_pct);
    w.number("time_domain", "signal_tolerance_pct", t.signal_tolerance_pct_set, t.signal_tolerance_pct);

    const impulse_template_settings &m = s.impulse_template;
    w.number("impulse_template", "peak_threshold_db", m.peak_threshold_db_set, m.peak_threshold_db);
    w.number("impulse_template", "ratio", m.ratio_set, m.ratio);
    w.number("impulse_template", "noise_floor_db", m.noise_floor_db_set, m.noise_floor_db);

    const loudness_settings &u = s.loudness;
    w.number("loudness", "integrated_tolerance_lu", u.integrated_tolerance_lu_set, u.integrated_tolerance_lu);
    w.number("loudness", "true_peak_tolerance_db", u.true_peak_tolerance_db_set, u.true_peak_tolerance_db);
    w.number("loudness", "true_peak_ceiling_dbtp", u.true_peak_ceiling_dbtp_set, u.true_peak_ceiling_dbtp);
}

}  // namespace

int parse_analyze_options(int argc, char **argv, analyze_options *options) {
    *options = analyze_options{};
    if (argc < 3) return fail_requires(REQUIRES_MESSAGE);
    analyze_options &o = *options;
    const char *snapshots = nullptr;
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
    const int rc = scan_options(argc, argv, table, sizeof table / sizeof table[0]);
    if (rc >= 0) return rc;
    if (snapshots) {
        // Leading digits only; "3x" is 3 and "x" is 0 (refused later).
        o.snapshots_given = true;
        o.snapshots = int64_t(strtoll(snapshots, nullptr, 10));
    }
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
    return -1;
}

bool config_numbers_finite(const analysis_settings &config, const defaults_settings &defaults) {
    finite_walk w;
    walk_analysis(w, config);
    const alignment_settings &al = defaults.alignment;
    w.number("alignment", "fine_align_confidence_threshold", al.fine_align_confidence_threshold_set,
             al.fine_align_confidence_threshold);
    w.number("alignment", "fine_align_max_search_sec", al.fine_align_max_search_sec_set,
             al.fine_align_max_search_sec);
    w.number("alignment", "sync_psr_threshold", al.sync_psr_threshold_set, al.sync_psr_threshold);
    w.number("alignment", "sync_search_window_sec", al.sync_search_window_sec_set, al.sync_search_window_sec);
    walk_analysis(w, defaults.analysis);
    return w.ok;
}

bool load_analyze_configuration(const analyze_options &options, analysis_settings *config,
                                defaults_settings *defaults, char *defaults_path) {
    *config = analysis_settings{};
    *defaults = defaults_settings{};
    defaults_path[0] = '\0';
    // The --config file is always loaded and checked before the defaults file.
    if (options.config) {
        config_ignored ignored{};
        if (!config_load_analysis(options.config, config, &ignored)) {
            fprintf(stderr, "error: failed to read or parse --config '%s'%s\n", options.config,
                    input_not_regular(options.config) ? " (not a regular file)" : "");
            return false;
        }
        warn_ignored("--config", ignored);
    }
    config_ignored ignored_defaults{};
    if (!load_defaults_config(options.defaults_cfg, defaults, defaults_path, &ignored_defaults)) {
        print_defaults_config_error(options.defaults_cfg);
        return false;
    }
    warn_ignored("corvane-defaults.cfg", ignored_defaults);
    if (!config_numbers_finite(*config, *defaults)) return false;
    // Each profile fills only its own record, --config first.
    if (config->general.default_profile_set && !apply_default_profile(config, "--config")) return false;
    if (defaults->analysis.general.default_profile_set &&
        !apply_default_profile(&defaults->analysis, "corvane-defaults.cfg"))
        return false;
    return true;
}

int run_analysis(int argc, char **argv, run_context *context) {
    analyze_options options;
    const int rc = parse_analyze_options(argc, argv, &options);
    if (rc >= 0) return rc;
    analysis_settings config;
    defaults_settings defaults;
    if (!load_analyze_configuration(options, &config, &defaults, loaded_defaults_path)) return 1;
    context->valid = 1;
    context->ref_path = options.ref;
    context->dut_path = options.dut;
    context->out = options.out;
    context->want_json = options.json ? 1 : 0;
    context->config_path = options.config;
    context->defaults_path = loaded_defaults_path[0] ? loaded_defaults_path : nullptr;
    return run_analysis_sequence(options, config, defaults, context);
}

int cmd_analyze(int argc, char **argv) {
    run_context context{};
    clear_run_error_text();
    const int r = run_analysis(argc, argv, &context);
    // Only a recorded run error (unreadable or incomparable input, failed
    // alignment) stands in for the report; its own failures change nothing.
    if (r == 1 && context.valid && run_error_text[0] != '\0') write_error_report(&context);
    return r;
}
