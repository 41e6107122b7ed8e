// The results JSON of one analyze run: one flat object holding the run's
// identity, the alignment, the length-mismatch test and the figures of every
// check that ran, in a fixed member order. The same text is embedded in the
// report page and, with --json, written next to it.
//
// Shape: "{", one member per line ("    \"key\": value,"), the last without
// its comma, "}" and a line feed. Keys of channel 1 are those of channel 0
// with "_channel_1_" in place of "_channel_0_"; a check's per-channel figures
// appear for channel 1 only when its result covers two channels. A value
// that is not a finite number is written as null (the JSON writer does so),
// so the text never holds nan or inf.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/json_writer.h"
#include "core/wav.h"
#include "engine/alignment.h"
#include "engine/artifact.h"
#include "engine/bit_compare.h"
#include "engine/distortion.h"
#include "engine/impulse_template.h"
#include "engine/level_fidelity.h"
#include "engine/loudness.h"
#include "engine/spectral_fidelity.h"
#include "engine/time_domain.h"
#include "report/gating.h"

// Size of the buffer the run builds the document in, terminator included:
// 64 KiB for every member of the largest run, and room besides for both
// paths at their longest escaped forms.
constexpr size_t RESULTS_JSON_CAPACITY = 65536 + 2 * JSON_STRING_MAX_ESCAPED;

// Everything the document is made from. Pointers are the run's own records,
// read only; a null result record reads as a zeroed record that passed.
struct results_json_input {
    const gating_verdict *verdict = nullptr;  // the run's verdict (null: read as a passing one)
    const char *ref_path = nullptr;           // --ref as typed
    const char *dut_path = nullptr;           // --dut as typed
    const wav_audio *ref_audio = nullptr;     // rate, channels, format, frames
    const wav_audio *dut_audio = nullptr;
    const alignment_result *alignment = nullptr;

    uint8_t length_mismatch_failed = 0;         // uncovered percent above the tolerance
    double length_mismatch_ref_uncovered_pct = 0.0;      // percent of the reference
    int64_t length_mismatch_ref_uncovered_samples = 0;   // frames

    uint8_t bitexact_enabled = 0;
    const bit_compare_result *bitexact = nullptr;
    uint8_t bit_accuracy_enabled = 0;
    const bit_compare_result *bit_accuracy = nullptr;
    double bit_accuracy_tolerance_db = 0.0;     // resolved tolerance, dB

    const level_fidelity_result *level_fidelity = nullptr;  // always written

    const artifact_result *artifact = nullptr;  // always written, after its resolved parameters:
    uint64_t artifact_window_samples = 0;       // samples
    double artifact_min_severity = 0.0;
    uint64_t artifact_min_silence_clip_run = 0;  // samples
    double artifact_min_global_severity = 0.0;

    uint8_t spectral_snapshot_mode = 0;          // 1: the snapshot form, else the scan form
    const spectral_result *spectral = nullptr;   // scan form
    const spectral_snapshot_result *spectral_snapshots = nullptr;  // snapshot form

    uint8_t distortion_enabled = 0;
    const distortion_result *distortion = nullptr;
    uint8_t loudness_enabled = 0;
    const loudness_result *loudness = nullptr;
    uint8_t time_domain_enabled = 0;
    const time_domain_result *time_domain = nullptr;
    uint8_t impulse_template_enabled = 0;
    const impulse_template_result *impulse_template = nullptr;
};

// Builds the document into buffer (capacity bytes, caller owned; the run
// uses RESULTS_JSON_CAPACITY) and sets *length to its length when length is
// not null. Returns false when a member or the closing brace did not fit, or
// a path is longer than a JSON string value may be (JSON_STRING_MAX_BYTES
// before escaping); the buffer then holds an unfinished document that must not be
// used, and the run ends with "error: internal -- results JSON exceeded
// buffer size".
bool build_results_json(const results_json_input &input, char *buffer, size_t capacity, size_t *length);
