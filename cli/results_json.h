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
#include "report/analysis_run.h"

// Size of the buffer the run builds the document in, terminator included:
// 64 KiB for every member of the largest run, and room besides for both
// paths at their longest escaped forms.
constexpr size_t RESULTS_JSON_CAPACITY = 65536 + 2 * JSON_STRING_MAX_ESCAPED;

// Builds the document of the run (its verdict decided) into buffer (capacity bytes, caller owned; the run
// uses RESULTS_JSON_CAPACITY) and sets *length to its length when length is
// not null. Returns false when a member or the closing brace did not fit, or
// a path is longer than a JSON string value may be (JSON_STRING_MAX_BYTES
// before escaping); the buffer then holds an unfinished document that must not be
// used, and the run ends with "error: internal -- results JSON exceeded
// buffer size".
bool build_results_json(const analysis_run &run, char *buffer, size_t capacity, size_t *length);
