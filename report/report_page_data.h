// What the analyze command hands the report page writer: the input paths,
// pointers to the run's audio, alignment and check results, the resolved
// parameters the Configuration card lists with their sources, the gating
// choices, copies of the spectral snapshot figures, the results JSON text the
// page embeds, the version text and the tester names.
//
// The record owns nothing. The page and its card writers only read it (and
// what it points at) during one write and never keep it. The filler zeroes it
// first (value-initialise it: report_page_data page{};), so every field a run
// does not name stays zero.
//
// Conventions the page relies on:
// - Result pointers are never null in a written report; a disabled check
//   (bit-exactness, bit accuracy, distortion, time domain, impulse template,
//   loudness) still points at a zeroed record whose pass flag is 1.
// - "source" fields say where the analyze command took each value from
//   (param_source, engine/param_source.h).
// - The snapshot tables are valid below spectral_snapshot_count, their
//   channel-1 rows only when spectral_snapshot_channels is 2; all stay zero
//   outside snapshot mode.
// - The tester texts are null unless they are to be shown.
#pragma once

#include <cstdint>

#include "core/wav.h"
#include "engine/alignment.h"
#include "engine/artifact.h"
#include "engine/bit_compare.h"
#include "engine/distortion.h"
#include "engine/impulse_template.h"
#include "engine/level_fidelity.h"
#include "engine/loudness.h"
#include "engine/param_source.h"
#include "engine/spectral_fidelity.h"
#include "engine/time_domain.h"

struct envelope_cache;

// Snapshots one page shows at most (the snapshot check's own limit).
constexpr unsigned REPORT_MAX_SNAPSHOTS = static_cast<unsigned>(SPECTRAL_MAX_SNAPSHOTS);

struct report_page_data {
    // Inputs and alignment.
    const char *ref_path = nullptr;                  // --ref as typed (caller's text)
    const char *dut_path = nullptr;                  // --dut as typed
    const wav_audio *ref_audio = nullptr;            // decoded reference: rate, channels, format, frames
    const wav_audio *dut_audio = nullptr;            // decoded DUT: frames and samples for the charts
    const alignment_result *alignment = nullptr;     // fine alignment of the run
    uint8_t length_mismatch_failed = 0;              // 1: too much of the reference lies outside the overlap
    double length_mismatch_ref_uncovered_pct = 0.0;  // percent of the reference outside the overlap
    int64_t length_mismatch_ref_uncovered_samples = 0;  // reference frames outside the overlap

    // Bit-exactness and bit accuracy.
    const bit_compare_result *bitexact = nullptr;   // exact comparison
    uint8_t bitexact_enabled = 0;                   // 1: the exact comparison ran
    uint8_t bitexact_gating = 0;                    // 1: it gates the overall verdict
    const char *bitexact_gating_label = nullptr;    // "--bitexact", "--config", "corvane-defaults.cfg" or "built-in default"
    uint8_t bit_accuracy_enabled = 0;               // 1: the tolerance comparison ran
    const char *bit_accuracy_enabled_label = nullptr;  // "--bitaccuracy", "--config", "corvane-defaults.cfg" or "built-in default"
    const bit_compare_result *bit_accuracy = nullptr;  // tolerance comparison
    double bit_accuracy_tolerance_db = 0.0;         // dB

    // Level fidelity.
    const level_fidelity_result *level_fidelity = nullptr;
    uint8_t level_fidelity_gating = 0;               // 0 under --levelfidelity-ref-only
    const char *level_fidelity_profile = nullptr;    // configured profile name, else "general"
    param_source level_fidelity_profile_source = source_builtin;
    double level_fidelity_p99_tolerance_db = 0.0;    // dB
    param_source level_fidelity_p99_tolerance_db_source = source_builtin;
    double level_fidelity_min_sustained_run_ms = 0.0;  // ms; 0 or less: run test off
    param_source level_fidelity_min_sustained_run_ms_source = source_builtin;

    // Artifact detection.
    const artifact_result *artifact = nullptr;
    uint8_t artifact_gating = 0;                   // 0 under --artifact-ref-only
    uint64_t artifact_window_samples = 0;          // samples
    param_source artifact_window_samples_source = source_builtin;
    double artifact_min_severity = 0.0;            // multiple of k
    param_source artifact_min_severity_source = source_builtin;
    uint64_t artifact_min_silence_clip_run = 0;    // samples
    param_source artifact_min_silence_clip_run_source = source_builtin;
    double artifact_min_global_severity = 0.0;     // multiple of k
    param_source artifact_min_global_severity_source = source_builtin;

    // Spectral fidelity.
    const spectral_result *spectral = nullptr;     // one frame or continuous scan; read only when spectral_snapshot_mode is 0
    const char *spectral_profile = nullptr;        // "freq_domain_multitone", "freq_sweep" or "amp_sweep"
    param_source spectral_profile_source = source_builtin;
    uint8_t spectral_relative_noise_floor_given = 0;
    double spectral_relative_noise_floor_db = 0.0;  // dB
    param_source spectral_relative_noise_floor_db_source = source_builtin;
    double spectral_noise_floor_db = 0.0;               // dBFS (chart tier line)
    double spectral_low_level_signal_threshold_db = 0.0;  // dBFS (chart tier line)
    double spectral_peak_threshold_db = 0.0;            // dBFS (chart tier line)
    double spectral_peak_tolerance_db = 0.0;            // dB
    param_source spectral_peak_tolerance_db_source = source_builtin;
    uint64_t spectral_fft_size = 0;                     // samples
    param_source spectral_fft_size_source = source_builtin;
    uint64_t spectral_band_count = 0;                   // configured bands; 0 none
    param_source spectral_band_count_source = source_builtin;
    uint8_t spectral_continuous = 0;
    param_source spectral_continuous_source = source_builtin;
    uint8_t spectral_edge_skip_applies = 0;             // 1: the sweep edge skip was passed to the scan
    int64_t spectral_sweep_edge_skip_samples = 0;       // frames at each end
    param_source spectral_sweep_edge_skip_samples_source = source_builtin;
    uint8_t spectral_overlap_given = 0;                 // 1: overlap_fraction came from a file
    double spectral_overlap_fraction = 0.0;
    param_source spectral_overlap_fraction_source = source_builtin;
    uint8_t spectral_snapshot_mode = 0;                 // 1: the check ran as snapshots
    uint8_t spectral_pass = 0;                          // the spectral verdict, whichever mode ran
    uint64_t spectral_snapshot_count = 0;               // snapshots taken (at most 25)
    uint64_t spectral_snapshot_channels = 0;            // 1 or 2
    param_source spectral_snapshots_source = source_builtin;
    double snapshot_time_sec[REPORT_MAX_SNAPSHOTS] = {};          // centre time, seconds
    int64_t snapshot_frame_start[REPORT_MAX_SNAPSHOTS] = {};      // first reference frame of the snapshot's frame
    uint8_t snapshot_pass[2][REPORT_MAX_SNAPSHOTS] = {};          // [channel][snapshot], 1 pass
    double snapshot_worst_bin_freq_hz[2][REPORT_MAX_SNAPSHOTS] = {};  // Hz
    double snapshot_worst_bin_diff_db[2][REPORT_MAX_SNAPSHOTS] = {};  // DUT minus reference, dB

    // Distortion, time domain, impulse template, loudness.
    uint8_t distortion_enabled = 0;
    const distortion_result *distortion = nullptr;
    uint8_t time_domain_enabled = 0;
    const time_domain_result *time_domain = nullptr;
    uint8_t impulse_template_enabled = 0;
    const impulse_template_result *impulse_template = nullptr;
    uint8_t loudness_enabled = 0;
    uint8_t loudness_gating = 0;
    double loudness_true_peak_tolerance_db = 0.0;   // dB
    uint8_t loudness_true_peak_ceiling_enabled = 0;
    double loudness_true_peak_ceiling_dbtp = 0.0;   // dBTP
    const loudness_result *loudness = nullptr;

    // Page texts.
    const char *results_json = nullptr;       // the run's results JSON, embedded in the page
    const char *version = nullptr;            // "0.7.1-beta"
    const char *test_engineer = nullptr;      // footer tester row; null: not shown
    const char *test_product = nullptr;
    const char *test_company_name = nullptr;

    // Envelope columns shared by the whole-file charts of this page; set by
    // the page writer for its own copy of the record (null: each chart
    // computes its own).
    envelope_cache *envelopes = nullptr;
};
