// `corvane analyze`, the run proper: reads and checks the two inputs, aligns
// them, resolves the check parameters, runs the checks, decides the verdict
// and writes the report (and the results JSON). The two reads, and the checks
// once the alignment holds, run side by side on a few worker threads; each
// writes only its own record, and everything after them reads the records in
// the fixed order, so the outputs are those of one thread.
#include "cli/analyze_run.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/analyze_params.h"
#include "cli/output_paths.h"
#include "cli/results_json.h"
#include "cli/usage.h"
#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/wav.h"
#include "engine/alignment.h"
#include "engine/alignment_diagnose.h"
#include "engine/artifact.h"
#include "engine/bit_compare.h"
#include "engine/distortion.h"
#include "engine/impulse_template.h"
#include "engine/level_fidelity.h"
#include "engine/loudness.h"
#include "engine/overlap.h"
#include "engine/spectral_fidelity.h"
#include "engine/time_domain.h"
#include "engine/work_pool.h"
#include "report/analysis_page.h"
#include "report/gating.h"
#include "report/report_page_data.h"

namespace {

constexpr uint32_t MIN_RATE = 22050;
constexpr uint32_t MAX_RATE = 192000;

// Both inputs, freed on every return path.
struct run_audio {
    wav_audio ref;
    wav_audio dut;
    ~run_audio() {
        wav_free(&ref);
        wav_free(&dut);
    }
};

// Every record one run fills; large, so it lives on the heap.
struct run_records {
    alignment_result alignment;
    alignment_diagnosis diagnosis;
    analysis_params params;
    bit_compare_result bitexact;
    bit_compare_result bit_accuracy;
    time_domain_result time_domain;
    impulse_template_result impulse_template;
    level_fidelity_result level_fidelity;
    artifact_result artifact;
    spectral_result spectral;
    spectral_snapshot_result snapshots;
    distortion_result distortion;
    loudness_result loudness;
    gating_flags flags;
    gating_verdict verdict;
    report_page_data page;
    char results[RESULTS_JSON_CAPACITY];
    char html_path[4096];
    char json_path[4096];
    char alignment_text[1400];
    char summary[400];
};

bool rate_supported(uint32_t rate) { return rate >= MIN_RATE && rate <= MAX_RATE; }

bool channels_supported(uint32_t channels) { return channels >= 1 && channels <= 2; }

// Records the input-format run errors in their fixed order; true when the
// two files can be compared.
bool inputs_comparable(const wav_audio &ref, const wav_audio &dut) {
    bool rate_failed = false;
    if (!rate_supported(ref.sample_rate)) {
        record_sample_rate_error("--ref", ref.sample_rate);
        rate_failed = true;
    }
    if (!rate_supported(dut.sample_rate)) {
        record_sample_rate_error("--dut", dut.sample_rate);
        rate_failed = true;
    }
    // A macro keeps the format a literal that the compiler checks.
#define CHANNEL_MESSAGE "%s has %u channel(s) -- corvane only accepts mono or stereo input"
    if (!channels_supported(ref.channels)) {
        record_run_error(CHANNEL_MESSAGE, "--ref", ref.channels);
        if (!channels_supported(dut.channels)) record_run_error(CHANNEL_MESSAGE, "--dut", dut.channels);
        return false;
    }
    if (!channels_supported(dut.channels)) {
        record_run_error(CHANNEL_MESSAGE, "--dut", dut.channels);
        return false;
    }
#undef CHANNEL_MESSAGE
    if (rate_failed) return false;
    if (ref.channels != dut.channels) {
        record_run_error("--ref has %u channel(s) but --dut has %u -- ref and DUT must have identical channel count",
                         ref.channels, dut.channels);
        return false;
    }
    if (ref.sample_rate != dut.sample_rate) {
        record_run_error("--ref is %u Hz but --dut is %u Hz -- ref and DUT must share the same sample rate "
                         "(corvane does no resampling of its own)",
                         ref.sample_rate, dut.sample_rate);
        return false;
    }
    return true;
}

void status(const analyze_options &options, const char *line) {
    if (!options.quiet) fputs(line, stderr);
}

// Every step that the heap refuses ends the run here: one plain line, exit
// 1, no run error recorded (so no ERROR report) and no report written.
int out_of_memory() {
    fputs("error: out of memory\n", stderr);
    return 1;
}

// The checks of one run, each filling only its own record. A check that
// does not run reads as passed with every count 0. Each returns false when it
// could not get its memory.
bool run_bitexact(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    r.bitexact = bit_compare_result();
    r.bitexact.pass = 1;
    if (p.bitexact_enabled) bit_compare(&r.bitexact, &ref, &dut, r.alignment.file_offset, p.bitexact_bit_deviation_db);
    return true;
}

bool run_bit_accuracy(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    r.bit_accuracy = bit_compare_result();
    r.bit_accuracy.pass = 1;
    if (p.bit_accuracy_enabled)
        bit_compare(&r.bit_accuracy, &ref, &dut, r.alignment.file_offset, p.bit_accuracy_tolerance_db);
    return true;
}

bool run_time_domain(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    r.time_domain = time_domain_result();
    r.time_domain.pass = 1;
    if (p.time_domain_enabled)
        time_domain_analyze(&r.time_domain, &ref, &dut, r.alignment.file_offset, p.time_domain_noise_floor_db,
                            p.time_domain_peak_threshold_db, p.time_domain_peak_tolerance_pct,
                            p.time_domain_low_level_signal_threshold_db, p.time_domain_low_level_signal_tolerance_pct,
                            p.time_domain_signal_tolerance_pct);
    return true;
}

bool run_impulse_template(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    r.impulse_template = impulse_template_result();
    r.impulse_template.pass = 1;
    return !p.impulse_template_enabled ||
           impulse_template_analyze(&r.impulse_template, &ref, &dut, r.alignment.file_offset,
                                    p.impulse_template_peak_threshold_db, p.impulse_template_ratio,
                                    p.impulse_template_noise_floor_db, p.impulse_template_frame_size);
}

bool run_level_fidelity(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    return level_fidelity_analyze(&r.level_fidelity, &ref, &dut, r.alignment.file_offset,
                                  p.level_fidelity_noise_floor_db, p.level_fidelity_p99_tolerance_db,
                                  p.level_fidelity_min_sustained_run_ms);
}

bool run_artifact(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    return artifact_analyze(&r.artifact, &ref, &dut, r.alignment.file_offset, p.artifact_window_samples, p.artifact_k,
                            p.artifact_min_run, p.artifact_noise_floor_db, p.artifact_min_severity,
                            p.artifact_min_silence_clip_run, p.artifact_min_global_severity);
}

bool run_spectral(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    const int64_t offset = r.alignment.file_offset;
    r.spectral = spectral_result();
    r.snapshots = spectral_snapshot_result();
    const double *relative = p.spectral_relative_noise_floor_given ? &p.spectral_relative_noise_floor_db : nullptr;
    const spectral_band *bands = p.spectral_band_count ? p.spectral_bands : nullptr;
    const sweep_tracking *sweep = p.sweep_given ? &p.sweep : nullptr;
    if (p.spectral_snapshot_mode) {
        const bool list = p.spectral_snapshot_time_count > 0;
        return spectral_fidelity_snapshots(
            &r.snapshots, ref, dut, offset, p.spectral_fft_size, p.spectral_mode, p.spectral_noise_floor_db, relative,
            p.spectral_low_level_signal_threshold_db, p.spectral_peak_threshold_db, p.spectral_signal_tolerance_db,
            p.spectral_low_level_signal_tolerance_db, p.spectral_peak_tolerance_db, bands, p.spectral_band_count,
            list ? p.spectral_snapshot_times : nullptr, list ? p.spectral_snapshot_time_count : 0,
            list ? 0 : p.spectral_snapshot_count, sweep);
    }
    return spectral_fidelity_scan(
        &r.spectral, ref, dut, offset, p.spectral_fft_size, p.spectral_mode, p.spectral_noise_floor_db, relative,
        p.spectral_low_level_signal_threshold_db, p.spectral_peak_threshold_db, p.spectral_signal_tolerance_db,
        p.spectral_low_level_signal_tolerance_db, p.spectral_peak_tolerance_db, bands, p.spectral_band_count,
        p.spectral_continuous, p.spectral_overlap_fraction, sweep, p.spectral_edge_skip_arg, p.spectral_add_end_frame);
}

bool run_distortion(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    r.distortion = distortion_result();
    r.distortion.pass = 1;
    return !p.distortion_enabled ||
           distortion_analyze(&r.distortion, &ref, &dut, r.alignment.file_offset, p.spectral_fft_size,
                              p.distortion_noise_floor_db, p.distortion_fundamental_notch_bins,
                              p.distortion_tolerance_ratio, p.distortion_continuous, p.distortion_overlap_fraction);
}

bool run_loudness(run_records &r, const wav_audio &ref, const wav_audio &dut) {
    const analysis_params &p = r.params;
    r.loudness = loudness_result();
    r.loudness.pass = 1;
    return !p.loudness_enabled ||
           loudness_analyze(&r.loudness, &ref, &dut, r.alignment.file_offset, p.loudness_integrated_tolerance_lu,
                            p.loudness_true_peak_tolerance_db, p.loudness_true_peak_ceiling_enabled,
                            p.loudness_true_peak_ceiling_dbtp);
}

using check_function = bool (*)(run_records &, const wav_audio &, const wav_audio &);

// Every check of the run; what it finds does not depend on where it stands
// here. The dearest come first, so that no long check starts last.
constexpr check_function CHECKS[] = {run_loudness,  run_impulse_template, run_level_fidelity,
                                     run_artifact,  run_bitexact,         run_bit_accuracy,
                                     run_time_domain, run_spectral,       run_distortion};
constexpr size_t CHECK_COUNT = sizeof CHECKS / sizeof CHECKS[0];

// Runs every check on up to `workers` threads and returns once all of them
// have finished. False when any check could not get its memory.
bool run_checks(run_records &r, const wav_audio &ref, const wav_audio &dut, unsigned workers) {
    bool ok[CHECK_COUNT] = {};
    run_tasks(CHECK_COUNT, workers, [&](size_t i) { ok[i] = CHECKS[i](r, ref, dut); });
    for (bool each : ok)
        if (!each) return false;
    return true;
}

uint8_t spectral_pass(const run_records &r) {
    return r.params.spectral_snapshot_mode ? r.snapshots.pass : r.spectral.pass;
}

void fill_gating_flags(run_records &r, uint8_t length_mismatch_failed) {
    const analysis_params &p = r.params;
    gating_flags &f = r.flags;
    f = gating_flags();
    f.length_mismatch_failed = length_mismatch_failed;
    f.bitexact_enabled = p.bitexact_enabled;
    f.bitexact_gates = p.bitexact_gating;
    f.bitexact_passed = r.bitexact.pass;
    f.levelfidelity_gates = p.level_fidelity_gating;
    f.levelfidelity_passed = r.level_fidelity.pass;
    f.artifact_gates = p.artifact_gating;
    f.artifact_passed = r.artifact.pass;
    f.spectral_passed = spectral_pass(r);
    f.distortion_enabled = p.distortion_enabled;
    f.distortion_passed = r.distortion.pass;
    f.loudness_enabled = p.loudness_enabled;
    f.loudness_gates = p.loudness_gating;
    f.loudness_passed = r.loudness.pass;
    f.time_domain_enabled = p.time_domain_enabled;
    f.time_domain_passed = r.time_domain.pass;
    f.impulse_template_enabled = p.impulse_template_enabled;
    f.impulse_template_passed = r.impulse_template.pass;
}

// The footer's tester names, shown only when the defaults file switches them on.
const char *tester_text(const defaults_general_settings &g, uint8_t set, const char *value) {
    if (!g.tester_info_enabled_set || !g.tester_info_enabled) return nullptr;
    return set && value[0] ? value : nullptr;
}

// What the page shows: pointers to the run's records and the resolved
// parameters with their sources.
void fill_page(run_records &r, const analyze_options &options, const defaults_general_settings &g,
               const wav_audio &ref, const wav_audio &dut, uint8_t length_mismatch_failed, double uncovered_pct,
               int64_t uncovered) {
    const analysis_params &p = r.params;
    report_page_data &d = r.page;
    d = report_page_data();
    d.ref_path = options.ref;
    d.dut_path = options.dut;
    d.ref_audio = &ref;
    d.dut_audio = &dut;
    d.alignment = &r.alignment;
    d.length_mismatch_failed = length_mismatch_failed;
    d.length_mismatch_ref_uncovered_pct = uncovered_pct;
    d.length_mismatch_ref_uncovered_samples = uncovered;

    d.bitexact = &r.bitexact;
    d.bitexact_enabled = p.bitexact_enabled;
    d.bitexact_gating = p.bitexact_gating;
    d.bitexact_gating_label = p.bitexact_gating_label;
    d.bit_accuracy_enabled = p.bit_accuracy_enabled;
    d.bit_accuracy_enabled_label = p.bit_accuracy_enabled_label;
    d.bit_accuracy = &r.bit_accuracy;
    d.bit_accuracy_tolerance_db = p.bit_accuracy_tolerance_db;

    d.level_fidelity = &r.level_fidelity;
    d.level_fidelity_gating = p.level_fidelity_gating;
    d.level_fidelity_profile = p.level_fidelity_profile;
    d.level_fidelity_profile_source = p.level_fidelity_profile_source;
    d.level_fidelity_p99_tolerance_db = p.level_fidelity_p99_tolerance_db;
    d.level_fidelity_p99_tolerance_db_source = p.level_fidelity_p99_tolerance_db_source;
    d.level_fidelity_min_sustained_run_ms = p.level_fidelity_min_sustained_run_ms;
    d.level_fidelity_min_sustained_run_ms_source = p.level_fidelity_min_sustained_run_ms_source;

    d.artifact = &r.artifact;
    d.artifact_gating = p.artifact_gating;
    d.artifact_window_samples = p.artifact_window_samples;
    d.artifact_window_samples_source = p.artifact_window_samples_source;
    d.artifact_min_severity = p.artifact_min_severity;
    d.artifact_min_severity_source = p.artifact_min_severity_source;
    d.artifact_min_silence_clip_run = p.artifact_min_silence_clip_run;
    d.artifact_min_silence_clip_run_source = p.artifact_min_silence_clip_run_source;
    d.artifact_min_global_severity = p.artifact_min_global_severity;
    d.artifact_min_global_severity_source = p.artifact_min_global_severity_source;

    d.spectral = &r.spectral;
    d.spectral_profile = p.spectral_profile;
    d.spectral_profile_source = p.spectral_profile_source;
    d.spectral_relative_noise_floor_given = p.spectral_relative_noise_floor_given;
    d.spectral_relative_noise_floor_db = p.spectral_relative_noise_floor_db;
    d.spectral_relative_noise_floor_db_source = p.spectral_relative_noise_floor_db_source;
    d.spectral_noise_floor_db = p.spectral_noise_floor_db;
    d.spectral_low_level_signal_threshold_db = p.spectral_low_level_signal_threshold_db;
    d.spectral_peak_threshold_db = p.spectral_peak_threshold_db;
    d.spectral_peak_tolerance_db = p.spectral_peak_tolerance_db;
    d.spectral_peak_tolerance_db_source = p.spectral_peak_tolerance_db_source;
    d.spectral_fft_size = p.spectral_fft_size;
    d.spectral_fft_size_source = p.spectral_fft_size_source;
    d.spectral_band_count = p.spectral_band_count;
    d.spectral_band_count_source = p.spectral_band_count_source;
    d.spectral_continuous = p.spectral_continuous;
    d.spectral_continuous_source = p.spectral_continuous_source;
    d.spectral_edge_skip_applies = p.spectral_edge_skip_applies;
    d.spectral_sweep_edge_skip_samples = p.spectral_sweep_edge_skip_samples;
    d.spectral_sweep_edge_skip_samples_source = p.spectral_sweep_edge_skip_samples_source;
    d.spectral_overlap_given = p.spectral_overlap_given;
    d.spectral_overlap_fraction = p.spectral_overlap_fraction;
    d.spectral_overlap_fraction_source = p.spectral_overlap_fraction_source;
    d.spectral_snapshot_mode = p.spectral_snapshot_mode;
    d.spectral_pass = spectral_pass(r);
    d.spectral_snapshots_source = p.spectral_snapshots_source;
    if (p.spectral_snapshot_mode) {
        const spectral_snapshot_result &s = r.snapshots;
        d.spectral_snapshot_count = s.snapshot_count < REPORT_MAX_SNAPSHOTS ? s.snapshot_count : REPORT_MAX_SNAPSHOTS;
        d.spectral_snapshot_channels = s.channel_count < 2 ? s.channel_count : 2;
        for (uint64_t i = 0; i < d.spectral_snapshot_count; ++i) {
            d.snapshot_time_sec[i] = s.entries[0][i].time_sec;
            d.snapshot_frame_start[i] = s.entries[0][i].worst_frame_start;
            for (uint64_t c = 0; c < d.spectral_snapshot_channels; ++c) {
                d.snapshot_pass[c][i] = s.entries[c][i].pass;
                d.snapshot_worst_bin_freq_hz[c][i] = s.entries[c][i].worst_bin_freq_hz;
                d.snapshot_worst_bin_diff_db[c][i] = s.entries[c][i].worst_bin_diff_db;
            }
        }
    }

    d.distortion_enabled = p.distortion_enabled;
    d.distortion = &r.distortion;
    d.time_domain_enabled = p.time_domain_enabled;
    d.time_domain = &r.time_domain;
    d.impulse_template_enabled = p.impulse_template_enabled;
    d.impulse_template = &r.impulse_template;
    d.loudness_enabled = p.loudness_enabled;
    d.loudness_gating = p.loudness_gating;
    d.loudness_true_peak_tolerance_db = p.loudness_true_peak_tolerance_db;
    d.loudness_true_peak_ceiling_enabled = p.loudness_true_peak_ceiling_enabled;
    d.loudness_true_peak_ceiling_dbtp = p.loudness_true_peak_ceiling_dbtp;
    d.loudness = &r.loudness;

    d.results_json = r.results;
    d.version = CORVANE_VERSION;
    d.test_engineer = tester_text(g, g.test_engineer_set, g.test_engineer);
    d.test_product = tester_text(g, g.test_product_set, g.test_product);
    d.test_company_name = tester_text(g, g.test_company_name_set, g.test_company_name);
}

// How one read ended, taken on the thread that read the file: the reader
// keeps its failure on that thread.
struct read_outcome {
    bool ok = false;
    bool out_of_memory = false;
    char reason[256] = "";
};

void read_input(const char *path, wav_audio *audio, read_outcome *outcome) {
    outcome->ok = wav_read(path, audio);
    if (outcome->ok) return;
    outcome->out_of_memory = wav_out_of_memory();
    if (!outcome->out_of_memory)
        snprintf(outcome->reason, sizeof outcome->reason, "%s", input_read_failure_reason(path));
}

}  // namespace

int run_analysis_sequence(const analyze_options &options, const analysis_settings &config,
                          const defaults_settings &defaults, run_context *context, unsigned workers) {
    if (workers == 0) workers = machine_workers();
    // Both files are read at once; their failures are then taken in the fixed
    // order, the reference first, as if the DUT had been read after it.
    run_audio audio;
    read_outcome read[2];
    run_tasks(2, workers, [&](size_t i) {
        if (i == 0)
            read_input(options.ref, &audio.ref, &read[0]);
        else
            read_input(options.dut, &audio.dut, &read[1]);
    });
    if (!read[0].ok) {
        if (read[0].out_of_memory) return out_of_memory();  // the file may be fine: no verdict on it
        record_run_error("failed to read --ref '%s' (%s)", options.ref, read[0].reason);
        return 1;
    }
    if (!read[1].ok) {
        if (read[1].out_of_memory) return out_of_memory();
        record_run_error("failed to read --dut '%s' (%s)", options.dut, read[1].reason);
        return 1;
    }
    const wav_audio &ref = audio.ref, &dut = audio.dut;
    if (!inputs_comparable(ref, dut)) return 1;

    std::unique_ptr<run_records> records = alloc_object<run_records>();
    if (!records) return out_of_memory();
    run_records &r = *records;

    const int64_t longest = static_cast<int64_t>(ref.frames > dut.frames ? ref.frames : dut.frames);
    alignment_params align;
    resolve_alignment_params(config, defaults, ref.sample_rate, longest, &align);
    status(options, "Aligning...\n");
    if (!fine_align(&r.alignment, &ref, &dut, align.max_lag, align.confidence_threshold, align.agreement_tolerance,
                    align.silence_threshold_db, workers))
        return out_of_memory();
    if (!r.alignment.ok) {
        if (!alignment_diagnose(&r.diagnosis, &ref, &dut, &r.alignment, align.max_lag, align.confidence_threshold))
            return out_of_memory();
        alignment_failure_message(r.alignment_text, sizeof r.alignment_text, &r.alignment, &r.diagnosis,
                                  ref.sample_rate, align.confidence_threshold, align.max_lag,
                                  align.agreement_tolerance);
        record_run_error("%s", r.alignment_text);
        return 1;
    }

    // How much of the reference lies outside the aligned overlap.
    const frame_overlap overlap = compute_overlap(ref.frames, dut.frames, r.alignment.file_offset);
    const int64_t uncovered = static_cast<int64_t>(ref.frames) - overlap.length;
    const double uncovered_pct = ref.frames ? static_cast<double>(uncovered) * 100.0 / static_cast<double>(ref.frames) : 0.0;

    resolve_analysis_params(options, config, defaults.analysis, ref.sample_rate, overlap.length, &r.params);
    if (!validate_analysis_params(r.params)) return 1;
    const uint8_t length_mismatch_failed = uncovered_pct > r.params.length_mismatch_tolerance_pct;

    status(options, "Analyzing...\n");
    if (!run_checks(r, ref, dut, workers)) return out_of_memory();

    fill_gating_flags(r, length_mismatch_failed);
    collect_gating_failures(&r.verdict, &r.flags);

    results_json_input in;
    in.verdict = &r.verdict;
    in.ref_path = options.ref;
    in.dut_path = options.dut;
    in.ref_audio = &ref;
    in.dut_audio = &dut;
    in.alignment = &r.alignment;
    in.length_mismatch_failed = length_mismatch_failed;
    in.length_mismatch_ref_uncovered_pct = uncovered_pct;
    in.length_mismatch_ref_uncovered_samples = uncovered;
    in.bitexact_enabled = r.params.bitexact_enabled;
    in.bitexact = &r.bitexact;
    in.bit_accuracy_enabled = r.params.bit_accuracy_enabled;
    in.bit_accuracy = &r.bit_accuracy;
    in.bit_accuracy_tolerance_db = r.params.bit_accuracy_tolerance_db;
    in.level_fidelity = &r.level_fidelity;
    in.artifact = &r.artifact;
    in.artifact_window_samples = r.params.artifact_window_samples;
    in.artifact_min_severity = r.params.artifact_min_severity;
    in.artifact_min_silence_clip_run = r.params.artifact_min_silence_clip_run;
    in.artifact_min_global_severity = r.params.artifact_min_global_severity;
    in.spectral_snapshot_mode = r.params.spectral_snapshot_mode;
    in.spectral = &r.spectral;
    in.spectral_snapshots = &r.snapshots;
    in.distortion_enabled = r.params.distortion_enabled;
    in.distortion = &r.distortion;
    in.loudness_enabled = r.params.loudness_enabled;
    in.loudness = &r.loudness;
    in.time_domain_enabled = r.params.time_domain_enabled;
    in.time_domain = &r.time_domain;
    in.impulse_template_enabled = r.params.impulse_template_enabled;
    in.impulse_template = &r.impulse_template;
    if (!build_results_json(in, r.results, sizeof r.results, nullptr)) {
        fputs("error: internal -- results JSON exceeded buffer size\n", stderr);
        return 1;
    }

    if (!resolve_output_paths(options.out, options.dut, options.json, r.html_path, r.json_path)) {
        fprintf(stderr, "error: could not resolve output path from --out '%s'\n", options.out);
        return 1;
    }
    // No output may replace a file the run read, nor the other output.
    const char *outputs[2] = {r.html_path, r.json_path};
    const char *inputs[4] = {options.ref, options.dut, options.config, context ? context->defaults_path : nullptr};
    if (!check_output_paths(outputs, options.json ? 2 : 1, inputs, 4)) return 1;
    if (!check_output_targets(outputs, options.json ? 2 : 1)) return 1;

    fill_page(r, options, defaults.general, ref, dut, length_mismatch_failed, uncovered_pct, uncovered);

    status(options, "Writing report...\n");
    bool page_out_of_memory = false;
    if (!write_analysis_report(r.html_path, r.page, &page_out_of_memory)) {
        if (page_out_of_memory) return out_of_memory();
        fprintf(stderr, "error: failed to write '%s'\n", r.html_path);
        return 1;
    }
    if (options.json && !write_text_file(r.json_path, r.results)) {
        fprintf(stderr, "error: failed to write '%s'\n", r.json_path);
        return 1;
    }

    if (r.verdict.overall_pass)
        snprintf(r.summary, sizeof r.summary, "overall: PASS");
    else
        snprintf(r.summary, sizeof r.summary, "overall: FAIL -- %s", r.verdict.failure_names);
    if (options.json)
        printf("wrote %s + %s (%s)\n", r.html_path, r.json_path, r.summary);
    else
        printf("wrote %s (%s)\n", r.html_path, r.summary);
    return options.exit_code && !r.verdict.overall_pass ? 2 : 0;
}
