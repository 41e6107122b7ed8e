// Layering of the check parameters (flag, --config, defaults file, built-in
// default) and their validation.
#include "cli/analyze_params.h"
#include "report/cards.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char LABEL_BUILTIN[] = "built-in default";
const char LABEL_DEFAULTS[] = "corvane-defaults.cfg";
const char LABEL_CONFIG[] = "--config";

// The value of one key: --config when it sets it, else the defaults file,
// else the built-in default. The source follows the same choice.
template <typename T>
T layered(uint8_t c_set, T c, uint8_t d_set, T d, T fallback, param_source *source = nullptr) {
    param_source s = source_builtin;
    T v = fallback;
    if (c_set) {
        v = c;
        s = source_config;
    } else if (d_set) {
        v = d;
        s = source_defaults_file;
    }
    if (source) *source = s;
    return v;
}

// A text key, copied whole from one source.
template <size_t N, size_t M>
void layered_text(uint8_t c_set, const char (&c)[M], uint8_t d_set, const char (&d)[M], const char *fallback,
                  char (&out)[N], param_source *source) {
    const char *v = layered<const char *>(c_set, c, d_set, d, fallback, source);
    snprintf(out, N, "%s", v);
}

// A switch that a flag can force, with the label of where it came from.
uint8_t switch_with_label(bool flag, uint8_t flag_value, const char *flag_label, uint8_t c_set, uint8_t c,
                          uint8_t d_set, uint8_t d, uint8_t fallback, const char **label) {
    if (flag) {
        *label = flag_label;
        return flag_value;
    }
    param_source s;
    const uint8_t v = layered<uint8_t>(c_set, c, d_set, d, fallback, &s);
    *label = s == source_config ? LABEL_CONFIG : s == source_defaults_file ? LABEL_DEFAULTS : LABEL_BUILTIN;
    return v ? 1 : 0;
}

// A switch that a flag can force; no source is recorded.
uint8_t switch_value(bool flag, uint8_t flag_value, uint8_t c_set, uint8_t c, uint8_t d_set, uint8_t d,
                     uint8_t fallback) {
    if (flag) return flag_value;
    return layered<uint8_t>(c_set, c, d_set, d, fallback) ? 1 : 0;
}

// The low-level threshold of a section: the section's own key (--config,
// defaults file), then the general one (--config, defaults file), then -70.
double low_level_threshold(uint8_t c_set, double c, uint8_t d_set, double d, const analysis_settings &config,
                           const analysis_settings &defaults) {
    if (c_set) return c;
    if (d_set) return d;
    return layered<double>(config.general.low_level_signal_threshold_db_set,
                           config.general.low_level_signal_threshold_db,
                           defaults.general.low_level_signal_threshold_db_set,
                           defaults.general.low_level_signal_threshold_db, -70.0);
}

// The largest default FFT size whose frame the aligned overlap can hold,
// starting from the rate's own size; 8192 is the floor (and a plain default).
uint64_t default_fft_size(uint32_t sample_rate, int64_t overlap_frames, param_source *source) {
    uint64_t size = sample_rate > 96000 ? 32768 : sample_rate > 48000 ? 16384 : 8192;
    while (size != 8192) {
        if (overlap_frames >= int64_t(size)) {
            *source = source_rate_default;
            return size;
        }
        size /= 2;
    }
    *source = source_builtin;
    return size;
}

bool is_sweep_profile(const char *profile) {
    const int32_t mode = spectral_profile_mode(profile);
    return mode == SPECTRAL_MODE_FREQ_SWEEP || mode == SPECTRAL_MODE_AMP_SWEEP;
}

void resolve_spectral(const analyze_options &o, const spectral_fidelity_settings &c,
                      const spectral_fidelity_settings &d, const analysis_settings &config,
                      const analysis_settings &defaults, analysis_params &p) {
    if (c.fft_size_set || d.fft_size_set) {
        // A configured size is used as it is (validated, not fitted).
        p.spectral_fft_size = layered<uint64_t>(c.fft_size_set, c.fft_size, d.fft_size_set, d.fft_size, 0,
                                                &p.spectral_fft_size_source);
    } else {
        p.spectral_fft_size = default_fft_size(p.sample_rate, p.overlap_frames, &p.spectral_fft_size_source);
    }

    if (o.ampsweep || o.freqsweep) {
        snprintf(p.spectral_profile, sizeof p.spectral_profile, "%s", o.ampsweep ? "amp_sweep" : "freq_sweep");
        p.spectral_profile_source = source_command_line;
    } else {
        layered_text(c.profile_set, c.profile, d.profile_set, d.profile, "freq_domain_multitone",
                     p.spectral_profile, &p.spectral_profile_source);
    }
    p.spectral_mode = spectral_profile_mode(p.spectral_profile);
    const bool sweep_profile = is_sweep_profile(p.spectral_profile);

    p.spectral_noise_floor_db = layered<double>(c.noise_floor_db_set, c.noise_floor_db, d.noise_floor_db_set,
                                                d.noise_floor_db, -100.0);
    p.spectral_relative_noise_floor_given = (c.relative_noise_floor_db_set || d.relative_noise_floor_db_set) ? 1 : 0;
    p.spectral_relative_noise_floor_db =
        layered<double>(c.relative_noise_floor_db_set, c.relative_noise_floor_db, d.relative_noise_floor_db_set,
                        d.relative_noise_floor_db, 0.0, &p.spectral_relative_noise_floor_db_source);
    p.spectral_low_level_signal_threshold_db =
        low_level_threshold(c.low_level_signal_threshold_db_set, c.low_level_signal_threshold_db,
                            d.low_level_signal_threshold_db_set, d.low_level_signal_threshold_db, config, defaults);
    p.spectral_peak_threshold_db = layered<double>(c.peak_threshold_db_set, c.peak_threshold_db,
                                                   d.peak_threshold_db_set, d.peak_threshold_db, -60.0);
    p.spectral_signal_tolerance_db = layered<double>(c.signal_tolerance_db_set, c.signal_tolerance_db,
                                                     d.signal_tolerance_db_set, d.signal_tolerance_db, 5.0);
    p.spectral_low_level_signal_tolerance_db =
        layered<double>(c.low_level_signal_tolerance_db_set, c.low_level_signal_tolerance_db,
                        d.low_level_signal_tolerance_db_set, d.low_level_signal_tolerance_db, 10.0);
    p.spectral_peak_tolerance_db =
        layered<double>(c.peak_tolerance_db_set, c.peak_tolerance_db, d.peak_tolerance_db_set, d.peak_tolerance_db,
                        1.0, &p.spectral_peak_tolerance_db_source);

    // The band list is taken whole from one file, never merged.
    const spectral_fidelity_settings *bands_from = nullptr;
    if (c.band_count > 0) {
        bands_from = &c;
        p.spectral_band_count_source = source_config;
    } else if (d.band_count > 0) {
        bands_from = &d;
        p.spectral_band_count_source = source_defaults_file;
    }
    if (bands_from) {
        p.spectral_band_count = std::min<uint64_t>(bands_from->band_count, config_max_bands);
        for (uint64_t i = 0; i < p.spectral_band_count; ++i) p.spectral_bands[i] = bands_from->bands[i];
    }

    p.spectral_continuous = layered<uint8_t>(c.continuous_set, c.continuous, d.continuous_set, d.continuous, 0,
                                             &p.spectral_continuous_source)
                                ? 1
                                : 0;
    p.spectral_overlap_given = (c.overlap_fraction_set || d.overlap_fraction_set) ? 1 : 0;
    p.spectral_overlap_fraction = layered<double>(c.overlap_fraction_set, c.overlap_fraction, d.overlap_fraction_set,
                                                  d.overlap_fraction, 0.0, &p.spectral_overlap_fraction_source);

    // Snapshots: the flag, then one file's setting (count or list), else none.
    const spectral_fidelity_settings *snap_from = nullptr;
    if (o.snapshots_given) {
        p.spectral_snapshots_set = 1;
        p.spectral_snapshot_count = o.snapshots > 0 ? uint64_t(o.snapshots) : 0;
        p.spectral_snapshots_source = source_command_line;
    } else if (c.snapshot_count_set || c.snapshot_times_set) {
        snap_from = &c;
        p.spectral_snapshots_source = source_config;
    } else if (d.snapshot_count_set || d.snapshot_times_set) {
        snap_from = &d;
        p.spectral_snapshots_source = source_defaults_file;
    } else {
        p.spectral_snapshots_source = source_builtin;
        // A sweep with no frame placement asked for is followed over its
        // whole length.
        if (!c.continuous_set && !d.continuous_set && sweep_profile) {
            p.spectral_continuous = 1;
            p.spectral_continuous_source = source_sweep_profile;
        }
    }
    if (snap_from) {
        p.spectral_snapshots_set = 1;
        if (snap_from->snapshot_times_set) {
            p.spectral_snapshot_time_count = std::min<uint64_t>(snap_from->snapshot_time_count,
                                                                config_max_snapshot_times);
            for (uint64_t i = 0; i < p.spectral_snapshot_time_count; ++i)
                p.spectral_snapshot_times[i] = snap_from->snapshot_times[i];
        } else {
            p.spectral_snapshot_count = snap_from->snapshot_count;
        }
    }
    p.spectral_snapshot_mode = p.spectral_snapshots_set;

    // Sweep settings, each key resolved by itself.
    p.freq_sweep_start_hz_given = (c.freq_sweep_start_hz_set || d.freq_sweep_start_hz_set) ? 1 : 0;
    const double start_hz = layered<double>(c.freq_sweep_start_hz_set, c.freq_sweep_start_hz,
                                            d.freq_sweep_start_hz_set, d.freq_sweep_start_hz, 0.0);
    p.freq_sweep_end_hz_given = (c.freq_sweep_end_hz_set || d.freq_sweep_end_hz_set) ? 1 : 0;
    const double end_hz = layered<double>(c.freq_sweep_end_hz_set, c.freq_sweep_end_hz, d.freq_sweep_end_hz_set,
                                          d.freq_sweep_end_hz, 0.0);
    p.freq_sweep_shape_given = (c.freq_sweep_shape_set || d.freq_sweep_shape_set) ? 1 : 0;
    param_source unused;
    layered_text(c.freq_sweep_shape_set, c.freq_sweep_shape, d.freq_sweep_shape_set, d.freq_sweep_shape, "linear",
                 p.freq_sweep_shape, &unused);
    p.amp_sweep_test_freq_hz_given = (c.amp_sweep_test_freq_hz_set || d.amp_sweep_test_freq_hz_set) ? 1 : 0;
    const double test_hz = layered<double>(c.amp_sweep_test_freq_hz_set, c.amp_sweep_test_freq_hz,
                                           d.amp_sweep_test_freq_hz_set, d.amp_sweep_test_freq_hz, 0.0);
    p.sweep_search_window_cents_given = (c.sweep_search_window_cents_set || d.sweep_search_window_cents_set) ? 1 : 0;
    const double cents = layered<double>(c.sweep_search_window_cents_set, c.sweep_search_window_cents,
                                         d.sweep_search_window_cents_set, d.sweep_search_window_cents, 50.0);
    if (p.freq_sweep_start_hz_given && p.freq_sweep_end_hz_given) {
        p.sweep_given = 1;
        p.sweep.freq_sweep_shape = strcmp(p.freq_sweep_shape, "log") == 0 ? 1 : 0;
        p.sweep.freq_sweep_start_hz = start_hz;
        p.sweep.freq_sweep_end_hz = end_hz;
        p.sweep.amp_sweep_test_freq_hz = test_hz;
        p.sweep.sweep_search_window_cents = cents;
    } else if (p.amp_sweep_test_freq_hz_given) {
        p.sweep_given = 1;
        p.sweep.freq_sweep_shape = 0;
        p.sweep.amp_sweep_test_freq_hz = test_hz;
        p.sweep.sweep_search_window_cents = cents;
    }

    if (c.sweep_edge_skip_samples_set || d.sweep_edge_skip_samples_set) {
        p.spectral_sweep_edge_skip_samples =
            layered<int64_t>(c.sweep_edge_skip_samples_set, c.sweep_edge_skip_samples,
                             d.sweep_edge_skip_samples_set, d.sweep_edge_skip_samples, 0,
                             &p.spectral_sweep_edge_skip_samples_source);
    } else {
        p.spectral_sweep_edge_skip_samples =
            int64_t(rate_scaled_default(4096, p.sample_rate, &p.spectral_sweep_edge_skip_samples_source));
    }
    p.spectral_edge_skip_applies = (sweep_profile && p.spectral_continuous) ? 1 : 0;
    p.spectral_edge_skip_arg = p.spectral_edge_skip_applies ? p.spectral_sweep_edge_skip_samples : 0;
    p.spectral_add_end_frame = p.spectral_edge_skip_applies;
}

}  // namespace

// The labels live with the Configuration card that shows them.
const char *param_source_label(param_source source) { return config_source_label(static_cast<uint32_t>(source)); }

int32_t spectral_profile_mode(const char *profile) {
    if (strcmp(profile, "freq_domain_multitone") == 0) return SPECTRAL_MODE_MULTITONE;
    if (strcmp(profile, "freq_sweep") == 0) return SPECTRAL_MODE_FREQ_SWEEP;
    if (strcmp(profile, "amp_sweep") == 0) return SPECTRAL_MODE_AMP_SWEEP;
    return -1;
}

uint64_t rate_scaled_default(uint64_t base, uint32_t sample_rate, param_source *source) {
    if (sample_rate <= 48000) {
        *source = source_builtin;
        return base;
    }
    *source = source_rate_default;
    return uint64_t(double(sample_rate) * double(base) / 48000.0 + 0.5);
}

void resolve_analysis_params(const analyze_options &o, const analysis_settings &config,
                             const analysis_settings &defaults, uint32_t sample_rate, int64_t overlap_frames,
                             analysis_params *params) {
    *params = analysis_params{};
    analysis_params &p = *params;
    p.sample_rate = sample_rate;
    p.overlap_frames = overlap_frames;

    const general_settings &cg = config.general, &dg = defaults.general;
    p.length_mismatch_tolerance_pct =
        layered<double>(cg.length_mismatch_tolerance_pct_set, cg.length_mismatch_tolerance_pct,
                        dg.length_mismatch_tolerance_pct_set, dg.length_mismatch_tolerance_pct, 1.0);
    p.low_level_signal_threshold_db =
        layered<double>(cg.low_level_signal_threshold_db_set, cg.low_level_signal_threshold_db,
                        dg.low_level_signal_threshold_db_set, dg.low_level_signal_threshold_db, -70.0);

    const level_fidelity_settings &cl = config.level_fidelity, &dl = defaults.level_fidelity;
    layered_text(cl.profile_set, cl.profile, dl.profile_set, dl.profile, "general", p.level_fidelity_profile,
                 &p.level_fidelity_profile_source);
    const bool impulse = strcmp(p.level_fidelity_profile, "impulse") == 0;
    p.level_fidelity_noise_floor_db = layered<double>(cl.noise_floor_db_set, cl.noise_floor_db, dl.noise_floor_db_set,
                                                      dl.noise_floor_db, impulse ? -30.0 : -80.0);
    p.level_fidelity_p99_tolerance_db =
        layered<double>(cl.p99_tolerance_db_set, cl.p99_tolerance_db, dl.p99_tolerance_db_set, dl.p99_tolerance_db,
                        impulse ? 1.94 : 1.02, &p.level_fidelity_p99_tolerance_db_source);
    p.level_fidelity_min_sustained_run_ms =
        layered<double>(cl.min_sustained_run_ms_set, cl.min_sustained_run_ms, dl.min_sustained_run_ms_set,
                        dl.min_sustained_run_ms, 20.0, &p.level_fidelity_min_sustained_run_ms_source);
    p.level_fidelity_gating = switch_value(o.levelfidelity_ref_only, 0, cl.gates_overall_set, cl.gates_overall,
                                           dl.gates_overall_set, dl.gates_overall, 1);

    const artifact_settings &ca = config.artifact, &da = defaults.artifact;
    if (ca.window_samples_set || da.window_samples_set)
        p.artifact_window_samples = layered<uint64_t>(ca.window_samples_set, ca.window_samples, da.window_samples_set,
                                                      da.window_samples, 0, &p.artifact_window_samples_source);
    else
        p.artifact_window_samples = rate_scaled_default(64, sample_rate, &p.artifact_window_samples_source);
    p.artifact_k = layered<double>(ca.k_set, ca.k, da.k_set, da.k, 6.0);
    p.artifact_min_run = layered<uint64_t>(ca.min_run_set, ca.min_run, da.min_run_set, da.min_run, 1);
    p.artifact_noise_floor_db =
        layered<double>(ca.noise_floor_db_set, ca.noise_floor_db, da.noise_floor_db_set, da.noise_floor_db, -80.0);
    p.artifact_gating = switch_value(o.artifact_ref_only, 0, ca.gates_overall_set, ca.gates_overall,
                                     da.gates_overall_set, da.gates_overall, 1);
    p.artifact_min_severity = layered<double>(ca.min_severity_set, ca.min_severity, da.min_severity_set,
                                              da.min_severity, 4.0, &p.artifact_min_severity_source);
    if (ca.min_silence_clip_run_set || da.min_silence_clip_run_set)
        p.artifact_min_silence_clip_run =
            layered<uint64_t>(ca.min_silence_clip_run_set, ca.min_silence_clip_run, da.min_silence_clip_run_set,
                              da.min_silence_clip_run, 0, &p.artifact_min_silence_clip_run_source);
    else
        p.artifact_min_silence_clip_run = rate_scaled_default(8, sample_rate, &p.artifact_min_silence_clip_run_source);
    p.artifact_min_global_severity =
        layered<double>(ca.min_global_severity_set, ca.min_global_severity, da.min_global_severity_set,
                        da.min_global_severity, 100.0, &p.artifact_min_global_severity_source);

    resolve_spectral(o, config.spectral_fidelity, defaults.spectral_fidelity, config, defaults, p);

    const distortion_settings &cd = config.distortion, &dd = defaults.distortion;
    p.distortion_enabled = switch_value(o.no_distortion, 0, cd.enabled_set, cd.enabled, dd.enabled_set, dd.enabled, 1);
    p.distortion_noise_floor_db =
        layered<double>(cd.noise_floor_db_set, cd.noise_floor_db, dd.noise_floor_db_set, dd.noise_floor_db, -100.0);
    p.distortion_fundamental_notch_bins =
        layered<uint64_t>(cd.fundamental_notch_bins_set, cd.fundamental_notch_bins, dd.fundamental_notch_bins_set,
                          dd.fundamental_notch_bins, 20);
    p.distortion_tolerance_ratio = layered<double>(cd.tolerance_ratio_set, cd.tolerance_ratio,
                                                   dd.tolerance_ratio_set, dd.tolerance_ratio, 0.01);
    p.distortion_continuous =
        layered<uint8_t>(cd.continuous_set, cd.continuous, dd.continuous_set, dd.continuous, 0) ? 1 : 0;
    p.distortion_overlap_given = (cd.overlap_fraction_set || dd.overlap_fraction_set) ? 1 : 0;
    p.distortion_overlap_fraction = layered<double>(cd.overlap_fraction_set, cd.overlap_fraction,
                                                    dd.overlap_fraction_set, dd.overlap_fraction, 0.0);

    // --bitexact decides the gating only: with `enabled` false in a file the
    // check still does not run.
    const bit_exact_settings &cb = config.bit_exact, &db = defaults.bit_exact;
    p.bitexact_enabled = switch_value(o.no_bitexact, 0, cb.enabled_set, cb.enabled, db.enabled_set, db.enabled, 1);
    p.bitexact_gating = switch_with_label(o.bitexact, 1, "--bitexact", cb.gates_overall_set, cb.gates_overall,
                                          db.gates_overall_set, db.gates_overall, 0, &p.bitexact_gating_label);
    p.bitexact_bit_deviation_db = layered<double>(cb.bit_deviation_db_set, cb.bit_deviation_db,
                                                  db.bit_deviation_db_set, db.bit_deviation_db, 0.0);

    const bit_accuracy_settings &cc = config.bit_accuracy, &dc = defaults.bit_accuracy;
    p.bit_accuracy_enabled = switch_with_label(o.bitaccuracy, 1, "--bitaccuracy", cc.enabled_set, cc.enabled,
                                               dc.enabled_set, dc.enabled, 0, &p.bit_accuracy_enabled_label);
    p.bit_accuracy_tolerance_db =
        layered<double>(cc.tolerance_db_set, cc.tolerance_db, dc.tolerance_db_set, dc.tolerance_db, 108.0);

    const time_domain_settings &ct = config.time_domain, &dt = defaults.time_domain;
    p.time_domain_enabled = switch_value(o.deepscan, 1, ct.enabled_set, ct.enabled, dt.enabled_set, dt.enabled, 0);
    p.time_domain_noise_floor_db =
        layered<double>(ct.noise_floor_db_set, ct.noise_floor_db, dt.noise_floor_db_set, dt.noise_floor_db, -80.0);
    p.time_domain_peak_threshold_db = layered<double>(ct.peak_threshold_db_set, ct.peak_threshold_db,
                                                      dt.peak_threshold_db_set, dt.peak_threshold_db, -60.0);
    p.time_domain_peak_tolerance_pct = layered<double>(ct.peak_tolerance_pct_set, ct.peak_tolerance_pct,
                                                       dt.peak_tolerance_pct_set, dt.peak_tolerance_pct, 10.0);
    p.time_domain_low_level_signal_threshold_db =
        low_level_threshold(ct.low_level_signal_threshold_db_set, ct.low_level_signal_threshold_db,
                            dt.low_level_signal_threshold_db_set, dt.low_level_signal_threshold_db, config, defaults);
    p.time_domain_low_level_signal_tolerance_pct =
        layered<double>(ct.low_level_signal_tolerance_pct_set, ct.low_level_signal_tolerance_pct,
                        dt.low_level_signal_tolerance_pct_set, dt.low_level_signal_tolerance_pct, 50.0);
    p.time_domain_signal_tolerance_pct = layered<double>(ct.signal_tolerance_pct_set, ct.signal_tolerance_pct,
                                                         dt.signal_tolerance_pct_set, dt.signal_tolerance_pct, 50.0);

    const impulse_template_settings &ci = config.impulse_template, &di = defaults.impulse_template;
    p.impulse_template_enabled = switch_value(o.impulse, 1, ci.enabled_set, ci.enabled, di.enabled_set, di.enabled, 0);
    p.impulse_template_peak_threshold_db = layered<double>(ci.peak_threshold_db_set, ci.peak_threshold_db,
                                                           di.peak_threshold_db_set, di.peak_threshold_db, -10.0);
    p.impulse_template_ratio = layered<double>(ci.ratio_set, ci.ratio, di.ratio_set, di.ratio, 1.25);
    p.impulse_template_noise_floor_db =
        layered<double>(ci.noise_floor_db_set, ci.noise_floor_db, di.noise_floor_db_set, di.noise_floor_db, -30.0);
    p.impulse_template_frame_size =
        layered<uint64_t>(ci.frame_size_set, ci.frame_size, di.frame_size_set, di.frame_size, 8192);

    const loudness_settings &cu = config.loudness, &du = defaults.loudness;
    p.loudness_enabled = switch_value(o.no_loudness, 0, cu.enabled_set, cu.enabled, du.enabled_set, du.enabled, 1);
    p.loudness_gating =
        switch_value(o.loudness, 1, cu.gates_overall_set, cu.gates_overall, du.gates_overall_set, du.gates_overall, 0);
    p.loudness_integrated_tolerance_lu =
        layered<double>(cu.integrated_tolerance_lu_set, cu.integrated_tolerance_lu, du.integrated_tolerance_lu_set,
                        du.integrated_tolerance_lu, 0.5);
    p.loudness_true_peak_tolerance_db =
        layered<double>(cu.true_peak_tolerance_db_set, cu.true_peak_tolerance_db, du.true_peak_tolerance_db_set,
                        du.true_peak_tolerance_db, 0.5);
    p.loudness_true_peak_ceiling_enabled = (cu.true_peak_ceiling_dbtp_set || du.true_peak_ceiling_dbtp_set) ? 1 : 0;
    p.loudness_true_peak_ceiling_dbtp = layered<double>(cu.true_peak_ceiling_dbtp_set, cu.true_peak_ceiling_dbtp,
                                                        du.true_peak_ceiling_dbtp_set, du.true_peak_ceiling_dbtp, 0.0);
}

namespace {

// Formats a rule's message into the caller's buffer (when there is one) and
// reports the failure.
bool fail(char *message, size_t capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool fail(char *message, size_t capacity, const char *format, ...) {
    if (message && capacity > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, capacity, format, args);
        va_end(args);
    }
    return false;
}

// Inside [0, 0.5], both ends included; a value that is not a number is not.
bool overlap_in_range(double fraction) { return fraction >= 0.0 && fraction <= 0.5; }

}  // namespace

bool check_analysis_params(const analysis_params &p, char *message, size_t capacity) {
    if (message && capacity > 0) message[0] = '\0';
    const char *profile = p.spectral_profile;
    const bool amp = strcmp(profile, "amp_sweep") == 0;
    const bool freq = strcmp(profile, "freq_sweep") == 0;
    const uint64_t fft = p.spectral_fft_size;

    if (fft != 1024 && fft != 2048 && fft != 4096 && fft != 8192 && fft != 16384 && fft != 32768)
        return fail(message, capacity,
                    "error: spectral_fidelity.fft_size %" PRIu64
                    " not supported -- must be one of 1024, 2048, 4096, 8192, 16384, 32768 (also used by "
                    "Distortion, which reads this same field)\n",
                    fft);
    if (spectral_profile_mode(profile) < 0)
        return fail(message, capacity,
                    "error: spectral_fidelity.profile '%s' not recognized -- must be one of "
                    "\"freq_domain_multitone\", \"freq_sweep\", \"amp_sweep\"\n",
                    profile);
    if (p.spectral_relative_noise_floor_given && !amp)
        return fail(message, capacity,
                    "error: spectral_fidelity.relative_noise_floor_db only applies to profile=\"amp_sweep\" (got "
                    "profile=\"%s\")\n",
                    profile);
    if (p.spectral_relative_noise_floor_given && p.spectral_band_count > 0)
        return fail(message, capacity,
                    "error: spectral_fidelity.bands and spectral_fidelity.relative_noise_floor_db cannot both be "
                    "set -- use only one of them\n");
    if (p.spectral_band_count > 0) {
        const double nyquist = double(p.sample_rate) / 2.0;
        bool ok = true;
        for (uint64_t i = 1; i < p.spectral_band_count; ++i)
            if (!(p.spectral_bands[i].upper_freq_hz > p.spectral_bands[i - 1].upper_freq_hz)) ok = false;
        if (p.spectral_bands[p.spectral_band_count - 1].upper_freq_hz < nyquist) ok = false;
        if (!ok)
            return fail(message, capacity,
                        "error: spectral_fidelity.bands must have strictly ascending upper_freq_hz, and the last "
                        "band's upper_freq_hz must cover the Nyquist frequency (%.1f Hz)\n",
                        nyquist);
    }
    if (p.freq_sweep_start_hz_given != p.freq_sweep_end_hz_given)
        return fail(message, capacity,
                    "error: spectral_fidelity.freq_sweep_start_hz and freq_sweep_end_hz must both be set "
                    "together, or neither\n");
    const bool sweep_freqs = p.freq_sweep_start_hz_given && p.freq_sweep_end_hz_given;
    if (sweep_freqs && !freq)
        return fail(message, capacity,
                    "error: spectral_fidelity.freq_sweep_start_hz/end_hz/shape only apply to "
                    "profile=\"freq_sweep\" (got profile=\"%s\")\n",
                    profile);
    if (p.amp_sweep_test_freq_hz_given && !amp)
        return fail(message, capacity,
                    "error: spectral_fidelity.amp_sweep_test_freq_hz only applies to profile=\"amp_sweep\" (got "
                    "profile=\"%s\")\n",
                    profile);
    if (p.sweep_search_window_cents_given && !sweep_freqs && !p.amp_sweep_test_freq_hz_given)
        return fail(message, capacity,
                    "error: spectral_fidelity.sweep_search_window_cents only applies once sweep peak windowing "
                    "is active (freq_sweep_start_hz/end_hz for profile=\"freq_sweep\", or amp_sweep_test_freq_hz "
                    "for profile=\"amp_sweep\")\n");
    if (sweep_freqs && strcmp(p.freq_sweep_shape, "linear") != 0 && strcmp(p.freq_sweep_shape, "log") != 0)
        return fail(message, capacity,
                    "error: spectral_fidelity.freq_sweep_shape '%s' not recognized -- must be \"linear\" or "
                    "\"log\"\n",
                    p.freq_sweep_shape);
    const bool edge_from_file = p.spectral_sweep_edge_skip_samples_source == source_config ||
                                p.spectral_sweep_edge_skip_samples_source == source_defaults_file;
    if (edge_from_file && !amp && !freq)
        return fail(message, capacity,
                    "error: spectral_fidelity.sweep_edge_skip_samples only applies to profile=\"freq_sweep\" or "
                    "\"amp_sweep\" (got profile=\"%s\")\n",
                    profile);
    if (edge_from_file && p.spectral_sweep_edge_skip_samples < 0)
        return fail(message, capacity,
                    "error: spectral_fidelity.sweep_edge_skip_samples must be 0 or more, got %" PRId64 "\n",
                    p.spectral_sweep_edge_skip_samples);
    if (p.spectral_overlap_given && !p.spectral_continuous)
        return fail(message, capacity,
                    "error: spectral_fidelity.overlap_fraction only applies when spectral_fidelity.continuous "
                    "is true\n");
    if (p.spectral_continuous && !overlap_in_range(p.spectral_overlap_fraction))
        return fail(message, capacity, "error: spectral_fidelity.overlap_fraction must be in [0, 0.5], got %.4f\n",
                    p.spectral_overlap_fraction);
    if (p.spectral_continuous && p.spectral_snapshots_set)
        return fail(message, capacity,
                    "error: spectral_fidelity.snapshots and spectral_fidelity.continuous cannot both be set -- "
                    "multi-snapshot and continuous scan are alternate modes\n");
    if (!p.spectral_continuous && p.spectral_snapshots_set) {
        const uint64_t n = p.spectral_snapshot_time_count > 0 ? p.spectral_snapshot_time_count
                                                               : p.spectral_snapshot_count;
        if (n < 1 || n > config_max_snapshot_times)
            return fail(message, capacity,
                        "error: spectral_fidelity.snapshots must resolve to between 1 and %d snapshots, got %" PRIu64
                        "\n",
                        int(config_max_snapshot_times), n);
    }
    if (p.distortion_overlap_given && !p.distortion_continuous)
        return fail(message, capacity,
                    "error: distortion.overlap_fraction only applies when distortion.continuous is true\n");
    if (p.distortion_overlap_given && !overlap_in_range(p.distortion_overlap_fraction))
        return fail(message, capacity, "error: distortion.overlap_fraction must be in [0, 0.5], got %.4f\n",
                    p.distortion_overlap_fraction);
    return true;
}

bool validate_analysis_params(const analysis_params &params) {
    char message[1024];
    if (check_analysis_params(params, message, sizeof message)) return true;
    fputs(message, stderr);
    return false;
}

void resolve_alignment_params(const analysis_settings &config, const defaults_settings &defaults,
                              uint32_t sample_rate, int64_t max_frames, alignment_params *params) {
    *params = alignment_params{};
    const alignment_settings &a = defaults.alignment;
    params->confidence_threshold = a.fine_align_confidence_threshold_set ? a.fine_align_confidence_threshold : 0.9;
    params->agreement_tolerance =
        a.fine_align_agreement_tolerance_samples_set ? a.fine_align_agreement_tolerance_samples : 2;
    params->silence_threshold_db =
        layered<double>(config.general.low_level_signal_threshold_db_set, config.general.low_level_signal_threshold_db,
                        defaults.analysis.general.low_level_signal_threshold_db_set,
                        defaults.analysis.general.low_level_signal_threshold_db, -70.0);
    params->max_search_sec = a.fine_align_max_search_sec_set ? a.fine_align_max_search_sec : 0.1;
    // No lag beyond the longer file can matter; clamping first keeps a huge
    // search time from overflowing the rounding.
    const double limit = double(std::max<int64_t>(max_frames, 0));
    const double lag = double(sample_rate) * params->max_search_sec;
    params->max_lag = std::isnan(lag) ? 0 : int64_t(std::llround(std::min(std::max(lag, -limit), limit)));
}
