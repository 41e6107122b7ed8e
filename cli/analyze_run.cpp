// `corvane analyze`, the run proper: reads and checks the two inputs, aligns
// them, resolves the check parameters, runs the checks, decides the verdict
// and writes the report (and the results JSON). The two reads, and the checks
// once the alignment holds, run side by side on a few worker threads; each
// writes only its own record, and everything after them reads the records in
// the fixed order, so the outputs are those of one thread.
#include "cli/analyze_run.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/analyze_params.h"
#include "cli/output_paths.h"
#include "cli/results_json.h"
#include "cli/usage.h"
#include "core/console_text.h"
#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/program_shell.h"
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
#include "core/work_pool.h"
#include "report/analysis_page.h"
#include "report/envelope_chart.h"
#include "report/gating.h"
#include "report/report_page_data.h"

namespace {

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
    analysis_run run;
    alignment_diagnosis diagnosis;
    report_page_data page;
    envelope_cache envelopes;  // the page's whole-file columns, computed beside the checks
    char results[RESULTS_JSON_CAPACITY];
    char html_path[4096];
    char json_path[4096];
    char alignment_text[1400];
};

// Records the input-format run errors in their fixed order; true when the
// two files can be compared.
bool inputs_comparable(const wav_audio &ref, const wav_audio &dut) {
    bool rate_failed = false;
    if (!sample_rate_supported(ref.sample_rate)) {
        record_sample_rate_error("--ref", ref.sample_rate);
        rate_failed = true;
    }
    if (!sample_rate_supported(dut.sample_rate)) {
        record_sample_rate_error("--dut", dut.sample_rate);
        rate_failed = true;
    }
    if (!channel_count_supported(ref.channels)) {
        record_channel_count_error("--ref", ref.channels);
        if (!channel_count_supported(dut.channels)) record_channel_count_error("--dut", dut.channels);
        return false;
    }
    if (!channel_count_supported(dut.channels)) {
        record_channel_count_error("--dut", dut.channels);
        return false;
    }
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

// Every step that the heap refuses ends the run with one plain line, exit
// 1, no run error recorded (so no ERROR report) and no report written.
int out_of_memory() { return out_of_memory_exit(); }

// The checks of one run, each filling only its own record. A check that
// does not run reads as passed with every count 0. Each returns false when it
// could not get its memory.
bool run_bitexact(analysis_run &r) {
    r.bitexact = bit_compare_result();
    r.bitexact.pass = 1;
    if (r.params.bitexact_enabled)
        bit_compare(&r.bitexact, r.ref, r.dut, r.alignment.file_offset, r.params.bitexact_bit_deviation_db);
    return true;
}

bool run_bit_accuracy(analysis_run &r) {
    r.bit_accuracy = bit_compare_result();
    r.bit_accuracy.pass = 1;
    if (r.params.bit_accuracy_enabled)
        bit_compare(&r.bit_accuracy, r.ref, r.dut, r.alignment.file_offset, r.params.bit_accuracy_tolerance_db);
    return true;
}

bool run_time_domain(analysis_run &r) {
    r.time_domain = time_domain_result();
    r.time_domain.pass = 1;
    if (r.params.time_domain_enabled)
        time_domain_analyze(&r.time_domain, r.ref, r.dut, r.alignment.file_offset, r.params.time_domain);
    return true;
}

bool run_impulse_template(analysis_run &r) {
    r.impulse_template = impulse_template_result();
    r.impulse_template.pass = 1;
    return !r.params.impulse_template_enabled ||
           impulse_template_analyze(&r.impulse_template, r.ref, r.dut, r.alignment.file_offset,
                                    r.params.impulse_template);
}

bool run_level_fidelity(analysis_run &r) {
    return level_fidelity_analyze(&r.level_fidelity, r.ref, r.dut, r.alignment.file_offset, r.params.level_fidelity);
}

bool run_artifact(analysis_run &r) {
    return artifact_analyze(&r.artifact, r.ref, r.dut, r.alignment.file_offset, r.params.artifact);
}

bool run_spectral(analysis_run &r) {
    r.spectral = spectral_result();
    r.snapshots = spectral_snapshot_result();
    if (r.params.spectral_snapshot_mode)
        return spectral_fidelity_snapshots(&r.snapshots, *r.ref, *r.dut, r.alignment.file_offset, r.params.spectral);
    return spectral_fidelity_scan(&r.spectral, *r.ref, *r.dut, r.alignment.file_offset, r.params.spectral);
}

bool run_distortion(analysis_run &r) {
    r.distortion = distortion_result();
    r.distortion.pass = 1;
    return !r.params.distortion_enabled ||
           distortion_analyze(&r.distortion, r.ref, r.dut, r.alignment.file_offset, r.params.distortion);
}

bool run_loudness(analysis_run &r) {
    r.loudness = loudness_result();
    r.loudness.pass = 1;
    return !r.params.loudness_enabled ||
           loudness_analyze(&r.loudness, r.ref, r.dut, r.alignment.file_offset, r.params.loudness);
}

using check_function = bool (*)(analysis_run &);

// Every check of the run; what it finds does not depend on where it stands
// here. The dearest come first, so that no long check starts last.
constexpr check_function CHECKS[] = {run_loudness,  run_impulse_template, run_level_fidelity,
                                     run_artifact,  run_bitexact,         run_bit_accuracy,
                                     run_time_domain, run_spectral,       run_distortion};
constexpr size_t CHECK_COUNT = sizeof CHECKS / sizeof CHECKS[0];

// Runs every check on up to `workers` threads, and beside them computes the
// page's whole-file waveform columns into `envelopes` (one piece per trace);
// returns once all of them have finished. False when any check, or the
// columns, could not get their memory.
bool run_checks(analysis_run &r, envelope_cache *envelopes, unsigned workers) {
    int first = 0;
    const int traces = envelope_cache_reserve_overviews(envelopes, *r.ref, *r.dut, r.alignment.file_offset, &first);
    if (traces < 0) return false;
    bool ok[CHECK_COUNT] = {};
    run_tasks(CHECK_COUNT + size_t(traces), workers, [&](size_t i) {
        if (i < CHECK_COUNT)
            ok[i] = CHECKS[i](r);
        else
            envelope_cache_fill_entry(envelopes, first + int(i - CHECK_COUNT));
    });
    for (bool each : ok)
        if (!each) return false;
    return true;
}

// Reads the two files, each decoded on every worker; their failures are then
// taken in the fixed order, the reference first. -1 to go on, else the exit
// code (a run error recorded for a file that is not read).
int read_inputs(const analyze_options &options, unsigned workers, run_audio *audio) {
    wav_error read[2];
    wav_read(options.ref, &audio->ref, &read[0], workers);
    wav_read(options.dut, &audio->dut, &read[1], workers);
    const char *const labels[2] = {"--ref", "--dut"};
    const char *const paths[2] = {options.ref, options.dut};
    const wav_audio *const audios[2] = {&audio->ref, &audio->dut};
    for (int i = 0; i < 2; ++i) {
        if (read[i].status == wav_status::ok) {
            input_size_warning(labels[i], paths[i], *audios[i]);
            continue;
        }
        if (read[i].status == wav_status::out_of_memory) return out_of_memory();  // the file may be fine: no verdict on it
        char reason[256];
        wav_error_text(read[i], reason, sizeof reason);  // the words every program gives
        record_run_error("failed to read %s '%s' (%s)", labels[i], paths[i], reason);
        return 1;
    }
    return inputs_comparable(audio->ref, audio->dut) ? -1 : 1;
}

// Lines the two files up; a failed alignment is diagnosed and becomes the
// run error. -1 to go on, else the exit code.
int align_inputs(const analyze_options &options, const analysis_settings &config, const defaults_settings &defaults,
                 unsigned workers, run_records &r) {
    analysis_run &run = r.run;
    const wav_audio &ref = *run.ref, &dut = *run.dut;
    const int64_t longest = static_cast<int64_t>(ref.frames > dut.frames ? ref.frames : dut.frames);
    alignment_params align;
    resolve_alignment_params(config, defaults, ref.sample_rate, longest, &align);
    status(options, "Aligning...\n");
    if (!fine_align(&run.alignment, &ref, &dut, align.max_lag, align.confidence_threshold, align.agreement_tolerance,
                    align.silence_threshold_db, workers))
        return out_of_memory();
    if (run.alignment.ok) return -1;
    if (!alignment_diagnose(&r.diagnosis, &ref, &dut, &run.alignment, align.max_lag, align.confidence_threshold))
        return out_of_memory();
    // The advice names the file whose alignment keys this run read.
    char defaults_file[defaults_path_capacity + 8];
    if (options.defaults_cfg)
        snprintf(defaults_file, sizeof defaults_file, "'%s'", options.defaults_cfg);
    else
        snprintf(defaults_file, sizeof defaults_file, "%s", "corvane-defaults.cfg beside the executable");
    // A refusal by the threshold alone names the file that set it.
    const bool threshold_from_file = align.confidence_threshold_source == source_defaults_file;
    alignment_failure_message(r.alignment_text, sizeof r.alignment_text, &run.alignment, &r.diagnosis,
                              ref.sample_rate, align.confidence_threshold, align.max_lag, align.agreement_tolerance,
                              defaults_file, threshold_from_file ? config_file_words(options).defaults : nullptr);
    record_run_error("%s", r.alignment_text);
    return 1;
}

// A snapshot time outside the compared stretch is measured at the frame
// nearest to it, the first or the last: said once per time, with where.
void warn_moved_snapshots(const analysis_params &p, const frame_overlap &ov) {
    const spectral_params &s = p.spectral;
    const int64_t fft = int64_t(s.fft_size);
    if (!p.spectral_snapshot_mode || s.snapshot_time_count == 0 || ov.length < fft) return;
    int64_t starts[SPECTRAL_MAX_SNAPSHOTS];
    const uint64_t count =
        spectral_snapshot_starts(ov, fft, p.sample_rate, s.snapshot_times, s.snapshot_time_count, 0, starts);
    const double rate = double(p.sample_rate);
    for (uint64_t i = 0; i < count; ++i) {
        const double t = s.snapshot_times[i];
        const bool past = t * rate > double(ov.end);
        if (!past && !(t * rate < double(ov.s0))) continue;
        fprintf(stderr,
                "warning: spectral_fidelity.snapshots time %.3f s is %s of the compared audio (%.3f s); that "
                "snapshot is taken at %.3f s, in the %s frame\n",
                t, past ? "past the end" : "before the start", double(past ? ov.end : ov.s0) / rate,
                (double(starts[i]) + double(fft) * 0.5) / rate, past ? "last" : "first");
    }
}

// The length-mismatch test, the parameters (validated), every check and the
// verdict, all into the run record. -1 to go on, else the exit code.
int measure(const analyze_options &options, const analysis_settings &config, const defaults_settings &defaults,
            unsigned workers, analysis_run &run, envelope_cache *envelopes) {
    const wav_audio &ref = *run.ref, &dut = *run.dut;
    // How much of the reference lies outside the aligned overlap.
    const frame_overlap overlap = compute_overlap(ref.frames, dut.frames, run.alignment.file_offset);
    const int64_t uncovered = static_cast<int64_t>(ref.frames) - overlap.length;
    run.length_mismatch_ref_uncovered_samples = uncovered;
    run.length_mismatch_ref_uncovered_pct =
        ref.frames ? static_cast<double>(uncovered) * 100.0 / static_cast<double>(ref.frames) : 0.0;

    resolve_analysis_params(options, config, defaults.analysis, ref.sample_rate, overlap.length, &run.params);
    // A key from the --config file implies the option, so its words are never "".
    const config_file_words files(options);
    if (!validate_analysis_params(run.params, {files.config, files.defaults})) return 1;
    warn_moved_snapshots(run.params, overlap);
    run.length_mismatch_failed = run.length_mismatch_ref_uncovered_pct > run.params.length_mismatch_tolerance_pct;

    status(options, "Analyzing...\n");
    if (!run_checks(run, envelopes, workers)) return out_of_memory();
    decide_run_verdict(&run);
    return -1;
}

// The output paths and their guards: no output may replace a file the run
// reads, nor the other output, nor stand where no file can go.
bool outputs_allowed(const analyze_options &options, const run_context *context, bool make_folder, char *html_path,
                     char *json_path) {
    const char *inputs[4] = {options.ref, options.dut, options.config, context ? context->defaults_path : nullptr};
    return guard_run_outputs(options.out, options.dut, options.json, inputs, 4, false, make_folder, html_path,
                             json_path);
}

// The results JSON, the output paths (guarded again: the disk may have
// changed while the run measured), the page, the JSON file and the console
// line. The exit code.
int write_outputs(const analyze_options &options, const defaults_settings &defaults, const run_context *context,
                  run_records &r) {
    const analysis_run &run = r.run;
    if (!build_results_json(run, r.results, sizeof r.results, nullptr)) {
        fputs("error: internal -- results JSON exceeded buffer size\n", stderr);
        return 1;
    }
    if (!outputs_allowed(options, context, true, r.html_path, r.json_path)) return 1;
    const char *outputs[2] = {r.html_path, r.json_path};

    r.page.run = &run;
    r.page.envelopes = &r.envelopes;
    r.page.results_json = r.results;
    r.page.version = CORVANE_VERSION;
    r.page.testers = page_testers_from(defaults.general);
    status(options, "Writing report...\n");
    // Both outputs are complete on the disk before either replaces what was
    // there: a page and a JSON of different runs never stand side by side.
    output_set written;
    switch (write_analysis_report(r.html_path, r.page, &written)) {
        case page_write_status::written: break;
        case page_write_status::out_of_memory: return out_of_memory();
        case page_write_status::write_failed: return output_failed(r.html_path, errno);
    }
    if (options.json && !write_text_file(r.json_path, r.results, &written)) return output_failed(r.json_path, errno);
    if (place_outputs(&written, outputs) != 0) return 1;

    const gating_verdict &verdict = run.verdict;
    char summary[400];
    if (verdict.overall_pass)
        snprintf(summary, sizeof summary, "overall: PASS");
    else
        snprintf(summary, sizeof summary, "overall: FAIL -- %s", verdict.failure_names);
    if (options.json)
        printf("wrote %s + %s (%s)\n", console_text(r.html_path), console_text(r.json_path), summary);
    else
        printf("wrote %s (%s)\n", console_text(r.html_path), summary);
    return options.exit_code && !verdict.overall_pass ? 2 : 0;
}

}  // namespace

int run_analysis_sequence(const analyze_options &options, const analysis_settings &config,
                          const defaults_settings &defaults, run_context *context, unsigned workers) {
    if (workers == 0) workers = machine_workers();
    // What the paths alone decide (a missing folder, an output that names an
    // input) stops the run before an hour of reading and measuring.
    {
        char html_path[output_path_capacity], json_path[output_path_capacity];
        if (!outputs_allowed(options, context, false, html_path, json_path)) return 1;
    }
    run_audio audio;
    int rc = read_inputs(options, workers, &audio);
    if (rc >= 0) return rc;
    heap_object<run_records> records = alloc_object<run_records>();
    if (!records) return out_of_memory();
    run_records &r = *records;
    r.run.ref_path = options.ref;
    r.run.dut_path = options.dut;
    r.run.ref = &audio.ref;
    r.run.dut = &audio.dut;
    rc = align_inputs(options, config, defaults, workers, r);
    if (rc < 0) rc = measure(options, config, defaults, workers, r.run, &r.envelopes);
    return rc >= 0 ? rc : write_outputs(options, defaults, context, r);
}
