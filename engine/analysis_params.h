// The resolved parameters of one analyze run: each check's own settings
// record (what the check reads), and beside it what the page and the
// results JSON show about it (where each value came from, whether the check
// runs and gates). The analyze command fills the record once per run
// (cli/analyze_params.h); everything else only reads it.
#pragma once

#include <cstdint>

#include "engine/artifact.h"
#include "engine/distortion.h"
#include "engine/impulse_template.h"
#include "engine/level_fidelity.h"
#include "engine/loudness.h"
#include "engine/param_source.h"
#include "engine/spectral_fidelity.h"
#include "engine/time_domain.h"

// Fields named <x>_source are the param_source of <x>; texts are copies
// held in the record. The built-in defaults named below are those of the
// key tables (engine/config_keys.h).
struct analysis_params {
    uint32_t sample_rate = 0;    // Hz, the reference's (the DUT's is the same)
    int64_t overlap_frames = 0;  // aligned overlap length the FFT-size default was fitted to

    // general
    double length_mismatch_tolerance_pct = 0.0;  // percent of the reference; default 1.0
    double low_level_signal_threshold_db = 0.0;  // dBFS; general section, default -70.0

    // level_fidelity (always runs): noise floor -30.0 dBFS for the "impulse"
    // profile, else -80.0; p99 tolerance 1.94 dB for "impulse", else 1.02;
    // min sustained run 20.0 ms.
    level_fidelity_params level_fidelity;
    char level_fidelity_profile[16] = {};  // any text; only "impulse" changes the two defaults
    param_source level_fidelity_profile_source = source_builtin;
    param_source level_fidelity_p99_tolerance_db_source = source_builtin;  // 0 for either default
    param_source level_fidelity_min_sustained_run_ms_source = source_builtin;
    uint8_t level_fidelity_gating = 0;  // gates_overall; --levelfidelity-ref-only gives 0

    // artifact (always runs): window 64 samples and min silence/clip run 8,
    // both scaled above 48 kHz; k 6.0; min run 1; noise floor -80.0 dBFS;
    // min severity 4.0; min global severity 100.0.
    artifact_params artifact;
    param_source artifact_window_samples_source = source_builtin;
    param_source artifact_min_severity_source = source_builtin;
    param_source artifact_min_silence_clip_run_source = source_builtin;
    param_source artifact_min_global_severity_source = source_builtin;
    uint8_t artifact_gating = 0;  // gates_overall; --artifact-ref-only gives 0

    // spectral_fidelity (always runs, always gates). The FFT size is a
    // file's value unchanged, else the default-size rule; the low-level
    // threshold comes from the section (--config, defaults file), then the
    // general section, then -70.0; the band list is taken whole from one
    // file. Snapshots are set by --snapshots (a count, max(N, 0)) or by one
    // file (its count or its list of times).
    spectral_params spectral;
    param_source spectral_fft_size_source = source_builtin;
    char spectral_profile[32] = {};  // --ampsweep / --freqsweep / file / "freq_domain_multitone"
    param_source spectral_profile_source = source_builtin;
    param_source spectral_relative_noise_floor_db_source = source_builtin;
    param_source spectral_peak_tolerance_db_source = source_builtin;
    param_source spectral_band_count_source = source_builtin;
    param_source spectral_continuous_source = source_builtin;  // may be implied (source 4) by a sweep profile
    uint8_t spectral_overlap_given = 0;  // 1 when either file sets overlap_fraction
    param_source spectral_overlap_fraction_source = source_builtin;
    uint8_t spectral_snapshots_set = 0;
    param_source spectral_snapshots_source = source_builtin;
    int64_t spectral_snapshots_option = 0;  // --snapshots as typed (below 1 too), for its refusal
    uint8_t spectral_snapshot_mode = 0;  // 1: the snapshot check runs (snapshots set; validation rules out continuous)
    // Sweep settings as given (each of the two frequencies from its own file).
    uint8_t freq_sweep_start_hz_given = 0;
    uint8_t freq_sweep_end_hz_given = 0;
    uint8_t freq_sweep_shape_given = 0;
    char freq_sweep_shape[32] = {};  // "linear" when not given
    uint8_t amp_sweep_test_freq_hz_given = 0;
    uint8_t sweep_search_window_cents_given = 0;
    param_source freq_sweep_start_hz_source = source_builtin;
    param_source freq_sweep_end_hz_source = source_builtin;
    param_source freq_sweep_shape_source = source_builtin;
    param_source amp_sweep_test_freq_hz_source = source_builtin;
    param_source sweep_search_window_cents_source = source_builtin;
    // The sweep edge skip as resolved (frames; 4096, scaled above 48 kHz);
    // spectral.edge_skip_samples holds it only where it applies.
    int64_t spectral_sweep_edge_skip_samples = 0;
    param_source spectral_sweep_edge_skip_samples_source = source_builtin;  // 0 or 5 for the default
    uint8_t spectral_edge_skip_applies = 0;  // sweep profile and continuous scan

    // distortion (its FFT size is the spectral check's): noise floor -100.0
    // dBFS, notch 20 bins, tolerance ratio 0.01.
    uint8_t distortion_enabled = 0;  // --no-distortion gives 0; default 1
    distortion_params distortion;
    uint8_t distortion_overlap_given = 0;  // 1 when either file sets overlap_fraction
    param_source distortion_overlap_fraction_source = source_builtin;

    // bit_exact
    uint8_t bitexact_enabled = 0;  // --no-bitexact gives 0 (--bitexact does not decide it); default 1
    uint8_t bitexact_gating = 0;   // --bitexact gives 1, --no-bitexact 0; default 0
    // Where the gating came from: "--bitexact", "--no-bitexact", "--config",
    // "corvane-defaults.cfg" or "built-in default" (static text).
    const char *bitexact_gating_label = nullptr;
    double bitexact_bit_deviation_db = 0.0;  // dB; 0.0 asks for an exact match

    // bit_accuracy (never gates)
    uint8_t bit_accuracy_enabled = 0;  // --bitaccuracy gives 1; default 0
    // Where the switch came from: "--bitaccuracy", "--config",
    // "corvane-defaults.cfg" or "built-in default" (static text).
    const char *bit_accuracy_enabled_label = nullptr;
    double bit_accuracy_tolerance_db = 0.0;  // dB; 108.0

    // time_domain: noise floor -80.0, peak threshold -60.0, low-level
    // threshold as the spectral one; tolerances 10 / 50 / 50 percent.
    uint8_t time_domain_enabled = 0;  // --deepscan gives 1; default 0
    time_domain_params time_domain;

    // impulse_template: peak threshold -10.0 dBFS, ratio 1.25, noise floor
    // -30.0 dBFS, frames of 8192 samples.
    uint8_t impulse_template_enabled = 0;  // --impulse gives 1; default 0
    impulse_template_params impulse_template;

    // loudness: tolerances 0.5 LU and 0.5 dB; the ceiling applies when
    // either file sets it.
    uint8_t loudness_enabled = 0;  // --no-loudness gives 0; default 1
    uint8_t loudness_gating = 0;   // --loudness gives 1; default 0
    loudness_params loudness;
};

// The alignment parameters, resolved before alignment from the defaults
// file's `alignment` section and the `general` sections.
struct alignment_params {
    double confidence_threshold = 0.0;  // correlation; fine_align_confidence_threshold, else 0.9
    param_source confidence_threshold_source = source_builtin;  // the defaults file, or built in
    int32_t agreement_tolerance = 0;    // frames; fine_align_agreement_tolerance_samples, else 2
    // dBFS; general.low_level_signal_threshold_db of --config, then of the
    // defaults file's `analysis` object, else -70.0
    double silence_threshold_db = 0.0;
    double max_search_sec = 0.0;  // seconds; fine_align_max_search_sec, else 0.1
    int64_t max_lag = 0;          // frames: llround(sample_rate * max_search_sec), the product first
                                  // clamped to [-max_frames, max_frames] so a huge setting cannot overflow
};
