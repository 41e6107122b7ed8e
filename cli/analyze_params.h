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
#include "engine/config.h"
#include "engine/param_source.h"
#include "engine/spectral_frame.h"

// Profile mode of the spectral check from its profile name:
// "freq_domain_multitone" SPECTRAL_MODE_MULTITONE (0), "freq_sweep"
// SPECTRAL_MODE_FREQ_SWEEP (1), "amp_sweep" SPECTRAL_MODE_AMP_SWEEP (2);
// -1 for any other text (rejected by validation).
int32_t spectral_profile_mode(const char *profile);

// A rate-scaled built-in default: above 48000 Hz, sample_rate * base / 48000
// + 0.5 truncated (multiplication first, in double), with source 5;
// otherwise base itself with source 0. (64 -> 118/128/256 at 88.2/96/192 kHz.)
uint64_t rate_scaled_default(uint64_t base, uint32_t sample_rate, param_source *source);

// Every resolved parameter of one analyze run. Fields named <x>_source are
// the param_source of <x> (engine/param_source.h); texts are copies held in
// the record. The built-in defaults named below are those of the key tables
// (engine/config_keys.h).
struct analysis_params {
    uint32_t sample_rate;    // Hz, the reference's (the DUT's is the same)
    int64_t overlap_frames;  // aligned overlap length the FFT-size default was fitted to

    // general
    double length_mismatch_tolerance_pct;  // percent of the reference; default 1.0
    double low_level_signal_threshold_db;  // dBFS; general section, default -70.0

    // level_fidelity (always runs)
    char level_fidelity_profile[16];  // any text; only "impulse" changes the two defaults below
    param_source level_fidelity_profile_source;
    double level_fidelity_noise_floor_db;  // dBFS; -30.0 for "impulse", else -80.0
    double level_fidelity_p99_tolerance_db;  // dB; 1.94 for "impulse", else 1.02
    param_source level_fidelity_p99_tolerance_db_source;  // 0 for either default
    double level_fidelity_min_sustained_run_ms;  // ms; 20.0
    param_source level_fidelity_min_sustained_run_ms_source;
    uint8_t level_fidelity_gating;  // gates_overall; --levelfidelity-ref-only gives 0

    // artifact (always runs)
    uint64_t artifact_window_samples;  // samples; 64, scaled above 48 kHz
    param_source artifact_window_samples_source;
    double artifact_k;                 // robust standard deviations; 6.0
    uint64_t artifact_min_run;         // samples; 1
    double artifact_noise_floor_db;    // dBFS; -80.0
    uint8_t artifact_gating;           // gates_overall; --artifact-ref-only gives 0
    double artifact_min_severity;      // 4.0
    param_source artifact_min_severity_source;
    uint64_t artifact_min_silence_clip_run;  // samples; 8, scaled above 48 kHz
    param_source artifact_min_silence_clip_run_source;
    double artifact_min_global_severity;  // 100.0
    param_source artifact_min_global_severity_source;

    // spectral_fidelity (always runs, always gates)
    uint64_t spectral_fft_size;  // samples; a file's value unchanged, else the FFT-size rule
    param_source spectral_fft_size_source;
    char spectral_profile[32];   // --ampsweep / --freqsweep / file / "freq_domain_multitone"
    param_source spectral_profile_source;
    int32_t spectral_mode;       // spectral_profile_mode(spectral_profile); -1 when unrecognized
    double spectral_noise_floor_db;  // dBFS; -100.0
    uint8_t spectral_relative_noise_floor_given;  // 1 when either file sets it
    double spectral_relative_noise_floor_db;      // dB; 0.0 when not given
    param_source spectral_relative_noise_floor_db_source;
    double spectral_low_level_signal_threshold_db;  // dBFS; section (C, D), then general (C, D), then -70.0
    double spectral_peak_threshold_db;              // dBFS; -60.0
    double spectral_signal_tolerance_db;            // dB; 5.0
    double spectral_low_level_signal_tolerance_db;  // dB; 10.0
    double spectral_peak_tolerance_db;              // dB; 1.0
    param_source spectral_peak_tolerance_db_source;
    uint64_t spectral_band_count;                   // 0 (none) to 5; the whole list from one file
    spectral_band spectral_bands[config_max_bands];
    param_source spectral_band_count_source;
    uint8_t spectral_continuous;  // continuous scan; may be implied (source 4) by a sweep profile
    param_source spectral_continuous_source;
    uint8_t spectral_overlap_given;      // 1 when either file sets overlap_fraction
    double spectral_overlap_fraction;    // fraction of a frame; 0.0 when not given
    param_source spectral_overlap_fraction_source;
    // Snapshots: set by --snapshots (a count, max(N, 0)) or by one file (its
    // count or its list of times). A list is handed to the snapshot check
    // with its length and a count of 0; a count with no list.
    uint8_t spectral_snapshots_set;
    uint64_t spectral_snapshot_count;       // count form (0 when a list is used)
    uint64_t spectral_snapshot_time_count;  // list form: number of times (0 when a count is used)
    double spectral_snapshot_times[config_max_snapshot_times];  // seconds
    param_source spectral_snapshots_source;
    uint8_t spectral_snapshot_mode;  // 1: the snapshot check runs (snapshots set; validation rules out continuous)
    // Sweep settings as given (each of the two frequencies from its own file).
    uint8_t freq_sweep_start_hz_given;
    uint8_t freq_sweep_end_hz_given;
    uint8_t freq_sweep_shape_given;
    char freq_sweep_shape[32];            // "linear" when not given
    uint8_t amp_sweep_test_freq_hz_given;
    uint8_t sweep_search_window_cents_given;
    // What the spectral check follows: sweep_given is 1 when both sweep
    // frequencies or amp_sweep_test_freq_hz are given; otherwise the check
    // gets no sweep_tracking.
    uint8_t sweep_given;
    sweep_tracking sweep;
    int64_t spectral_sweep_edge_skip_samples;  // frames; 4096, scaled above 48 kHz
    param_source spectral_sweep_edge_skip_samples_source;  // 0 or 5 for the default
    uint8_t spectral_edge_skip_applies;  // sweep profile and continuous scan
    int64_t spectral_edge_skip_arg;      // passed to the scan: the edge skip when it applies, else 0
    uint8_t spectral_add_end_frame;      // passed to the scan: 1 when the edge skip applies, else 0

    // distortion (uses spectral_fft_size)
    uint8_t distortion_enabled;               // --no-distortion gives 0; default 1
    double distortion_noise_floor_db;         // dBFS; -100.0
    uint64_t distortion_fundamental_notch_bins;  // bins; 20
    double distortion_tolerance_ratio;        // THD+N ratio; 0.01
    uint8_t distortion_continuous;            // default 0
    uint8_t distortion_overlap_given;         // 1 when either file sets it
    double distortion_overlap_fraction;       // 0.0 when not given

    // bit_exact
    uint8_t bitexact_enabled;          // --no-bitexact gives 0 (--bitexact does not decide it); default 1
    uint8_t bitexact_gating;           // --bitexact gives 1; default 0
    // Where the gating came from: "--bitexact", "--config",
    // "corvane-defaults.cfg" or "built-in default" (static text).
    const char *bitexact_gating_label;
    double bitexact_bit_deviation_db;  // dB; 0.0 asks for an exact match

    // bit_accuracy (never gates)
    uint8_t bit_accuracy_enabled;             // --bitaccuracy gives 1; default 0
    // Where the switch came from: "--bitaccuracy", "--config",
    // "corvane-defaults.cfg" or "built-in default" (static text).
    const char *bit_accuracy_enabled_label;
    double bit_accuracy_tolerance_db;         // dB; 108.0

    // time_domain
    uint8_t time_domain_enabled;  // --deepscan gives 1; default 0
    double time_domain_noise_floor_db;                 // dBFS; -80.0
    double time_domain_peak_threshold_db;              // dBFS; -60.0
    double time_domain_peak_tolerance_pct;             // percent; 10.0
    double time_domain_low_level_signal_threshold_db;  // dBFS; section (C, D), then general (C, D), then -70.0
    double time_domain_low_level_signal_tolerance_pct; // percent; 50.0
    double time_domain_signal_tolerance_pct;           // percent; 50.0

    // impulse_template
    uint8_t impulse_template_enabled;  // --impulse gives 1; default 0
    double impulse_template_peak_threshold_db;  // dBFS; -10.0
    double impulse_template_ratio;              // 1.25
    double impulse_template_noise_floor_db;     // dBFS; -30.0
    uint64_t impulse_template_frame_size;       // samples; 8192

    // loudness
    uint8_t loudness_enabled;  // --no-loudness gives 0; default 1
    uint8_t loudness_gating;   // --loudness gives 1; default 0
    double loudness_integrated_tolerance_lu;   // LU; 0.5
    double loudness_true_peak_tolerance_db;    // dB; 0.5
    uint8_t loudness_true_peak_ceiling_enabled;  // 1 when either file sets the ceiling
    double loudness_true_peak_ceiling_dbtp;      // dBTP; 0.0 when not set
};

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

// Validation of a resolved record, the eighteen rules in their order; the
// first violation wins. Returns true when every rule holds; false with the
// rule's message (starting with "error: ", ending with "\n") in message
// (capacity bytes, caller owned; may be null to drop it; cut to fit).
bool check_analysis_params(const analysis_params &params, char *message, size_t capacity);

// check_analysis_params writing the failing rule's message to standard
// error. True when the record is valid.
bool validate_analysis_params(const analysis_params &params);

// The alignment parameters, resolved before alignment from the defaults
// file's `alignment` section and the `general` sections.
struct alignment_params {
    double confidence_threshold;    // correlation; fine_align_confidence_threshold, else 0.9
    int32_t agreement_tolerance;    // frames; fine_align_agreement_tolerance_samples, else 2
    // dBFS; general.low_level_signal_threshold_db of --config, then of the
    // defaults file's `analysis` object, else -70.0
    double silence_threshold_db;
    double max_search_sec;          // seconds; fine_align_max_search_sec, else 0.1
    int64_t max_lag;                // frames: llround(sample_rate * max_search_sec), the product first
                                    // clamped to [-max_frames, max_frames] so a huge setting cannot overflow
};

// Fills *params (value-initialized first).
//   config       the --config settings
//   defaults     the whole defaults settings (alignment and analysis)
//   sample_rate  the reference's sample rate (Hz)
//   max_frames   the longer input's frame count (0 or more): no lag beyond it can matter
void resolve_alignment_params(const analysis_settings &config, const defaults_settings &defaults,
                              uint32_t sample_rate, int64_t max_frames, alignment_params *params);
