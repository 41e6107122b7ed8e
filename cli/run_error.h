// Run errors of `analyze` (and the input checks of `plot`): recording why two
// files could not be compared, and the ERROR report (run-error page and error
// JSON) that stands where the report would have gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/json_writer.h"
#include "core/printf_format.h"
#include "core/wav.h"

const size_t run_error_capacity = 1600;          // run_error_text: at most 1599 bytes and the NUL
const size_t run_error_message_capacity = 1500;  // one message: at most 1499 bytes
// The error JSON document: room for the whole run-error text and both paths
// at their longest escaped forms (a control byte escapes to six characters).
const size_t error_json_capacity = 1024 + 6 * (run_error_capacity - 1) + 2 * JSON_STRING_MAX_ESCAPED;

// The joined run-error text of the process, messages separated by "; ".
// Empty at start; cmd_analyze empties it (clear_run_error_text) before each
// run; record_run_error appends; write_error_report reads it.
extern char run_error_text[run_error_capacity];

// Empties run_error_text.
void clear_run_error_text();

// Formats one message (cut at 1499 bytes on a UTF-8 character boundary),
// writes "error: <message>" to standard error and appends it to
// run_error_text, after "; " unless that is empty. The appended text is cut
// (again on a character boundary) so run_error_text never exceeds 1599 bytes;
// once it is full, messages still go to standard error but add nothing.
void record_run_error(const char *format, ...) PRINTF_FORMAT(1, 2);

// The files analyze and plot take: 22050 to 192000 Hz, mono or stereo.
constexpr uint32_t MIN_SAMPLE_RATE = 22050;
constexpr uint32_t MAX_SAMPLE_RATE = 192000;
inline bool sample_rate_supported(uint32_t rate) { return rate >= MIN_SAMPLE_RATE && rate <= MAX_SAMPLE_RATE; }
inline bool channel_count_supported(uint32_t channels) { return channels >= 1 && channels <= 2; }

// record_run_error with "<label> sample rate <rate> Hz is outside the supported
// range [22050, 192000] Hz"; label is "--ref", "--dut" or "--input".
void record_sample_rate_error(const char *label, uint32_t rate);

// record_run_error with "<label> has <n> channel(s) -- corvane only accepts
// mono or stereo input".
void record_channel_count_error(const char *label, uint32_t channels);

// What the analyze run leaves for the ERROR report. cmd_analyze owns it
// (zero-initialize: `run_context context{};`); the run fills it once its
// options and both configuration files are accepted, before the first WAV
// file is read. All texts point into argv or caller-owned buffers that live
// until write_error_report returns.
struct run_context {
    uint8_t valid;         // 1 once the fields below are filled; 0: no ERROR report
    const char *ref_path;  // --ref value
    const char *dut_path;  // --dut value
    const char *out;       // --out value
    uint8_t want_json;     // 1 when --json is present
    // Further files the run read, so the report never replaces them; null
    // when there was none.
    const char *config_path;    // --config value
    const char *defaults_path;  // the defaults file actually read (loaded_path of load_defaults_config)
};

// Builds the error JSON (corvane_phase 2, status "error", overall_verdict
// "ERROR", error, ref_file, dut_file) into buffer (caller owned, capacity
// bytes; error_json_capacity holds any run-error text and any paths of up
// to JSON_STRING_MAX_BYTES). False when a member does not fit; the buffer
// then holds no usable document.
bool build_error_json(char *buffer, size_t capacity, const char *error_text, const char *ref_path,
                      const char *dut_path);

// Writes the ERROR report for a failed run: resolves the output paths from
// context->out named after the DUT, refuses any output that names a file the
// run read (or the page itself), writes the run-error page and, with
// want_json, the error JSON, and reports on standard error:
//   "wrote an error report to <page> (overall: ERROR)" on success, or
//   "wrote an error report to <page> + <json> (overall: ERROR)" with the JSON;
//   "warning: could not write the error report '<path>'" when the page or the
//   JSON could not be written, followed by " (<reason>)" when the system
//   gave one (the JSON is skipped when it would replace the page or an
//   input; the page then stays);
//   the overwrite "error: " line and nothing written when the page path
//   names an existing input;
//   "error: failed to write '<path>' (<reason>)" and nothing written when an
//   output path holds a device, FIFO or folder or is refused by the system;
//   nothing more when the paths cannot be resolved.
// Does nothing when context->valid is 0. Never changes the run's exit code; returns nothing.
void write_error_report(const run_context *context);
