// Recording run errors and writing the ERROR report.
#include "cli/run_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/output_paths.h"
#include "cli/usage.h"
#include "core/console_text.h"
#include "core/utf8_cut.h"
#include "core/file_ops.h"
#include "core/json_writer.h"
#include "core/wav.h"
#include "report/error_page.h"

char run_error_text[run_error_capacity];

void clear_run_error_text() { run_error_text[0] = '\0'; }

void record_run_error(const char *format, ...) {
    // Room past 1499 bytes so the cut can see whether it lands inside a
    // character: a sequence is at most four bytes.
    char message[run_error_message_capacity + 4];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';
    message[utf8_cut_length(message, run_error_message_capacity - 1)] = '\0';
    fprintf(stderr, "error: %s\n", console_text(message));

    const size_t used = strlen(run_error_text);
    const size_t room = run_error_capacity - 1 - used;
    if (room == 0) return;
    char piece[run_error_message_capacity + 2];
    snprintf(piece, sizeof piece, "%s%s", used == 0 ? "" : "; ", message);
    const size_t take = utf8_cut_length(piece, room);
    memcpy(run_error_text + used, piece, take);
    run_error_text[used + take] = '\0';
}

void record_sample_rate_error(const char *label, uint32_t rate) {
    record_run_error("%s sample rate %u Hz is outside the supported range [%u, %u] Hz", label, rate, MIN_SAMPLE_RATE,
                     MAX_SAMPLE_RATE);
}

void record_channel_count_error(const char *label, uint32_t channels) {
    record_run_error("%s has %u channel(s) -- corvane only accepts mono or stereo input", label, channels);
}

bool build_error_json(char *buffer, size_t capacity, const char *error_text, const char *ref_path,
                      const char *dut_path) {
    size_t position = 0;
    return json_begin_object(buffer, capacity, &position) &&
           json_write_int(buffer, capacity, &position, "corvane_phase", 2, 1) &&
           json_write_string(buffer, capacity, &position, "status", "error", 1) &&
           json_write_string(buffer, capacity, &position, "overall_verdict", "ERROR", 1) &&
           json_write_string(buffer, capacity, &position, "error", error_text, 1) &&
           json_write_string(buffer, capacity, &position, "ref_file", ref_path, 1) &&
           json_write_string(buffer, capacity, &position, "dut_file", dut_path, 0) &&
           json_end_object(buffer, capacity, &position);
}

namespace {

// The warning for an error report that could not be written, with the
// reason when there is one: the run's own error line has been printed.
void report_not_written(const char *path, int system_error, const output_set *set = nullptr) {
    char reason[sizeof(output_set::failure)];
    if (set)
        output_set_failure_text(set, path, system_error, reason, sizeof reason);
    else
        write_failure_text(path, system_error, reason, sizeof reason);
    if (reason[0])
        fprintf(stderr, "warning: could not write the error report '%s' (%s)\n", console_text(path),
                console_text(reason));
    else
        fprintf(stderr, "warning: could not write the error report '%s'\n", console_text(path));
}

}  // namespace

void write_error_report(const run_context *context) {
    // Before the configuration was accepted nothing may be written.
    if (!context->valid || !context->out || !context->dut_path) return;
    char html_path[output_path_capacity];
    char json_path[output_path_capacity];
    const bool want_json = context->want_json != 0;
    bool derived = false;
    if (!resolve_output_paths(context->out, context->dut_path, want_json, html_path, json_path, &derived)) return;

    // The report must never take the place of a file the run read, nor the
    // JSON that of the page.
    const char *inputs[] = {context->ref_path, context->dut_path, context->config_path, context->defaults_path};
    for (const char *input : inputs) {
        if (output_names_input(html_path, input)) {
            print_output_overwrites_input(html_path, input);
            return;
        }
    }
    bool json_clashes = false;
    if (want_json) {
        json_clashes = same_file(json_path, html_path);
        for (const char *input : inputs)
            if (output_names_input(json_path, input)) json_clashes = true;
    }
    // A device, FIFO or folder at an output path is refused before anything
    // is written (the JSON only when it would be written at all).
    const char *targets[] = {html_path, want_json && !json_clashes ? json_path : nullptr};
    if (!check_output_targets(targets, 2)) return;
    if (derived && !check_derived_outputs(html_path, targets[1], false)) return;

    error_page_data page{};
    page.ref_path = context->ref_path;
    page.dut_path = context->dut_path;
    page.error_text = run_error_text;
    page.version = CORVANE_VERSION;
    // The page and the JSON are both complete before either is put in place.
    output_set written;
    switch (write_error_page(html_path, &page, &written)) {
        case page_write_status::written: break;
        case page_write_status::out_of_memory: report_not_written(html_path, 0); return;
        case page_write_status::write_failed: report_not_written(html_path, errno); return;
    }
    // A JSON that may not be written where it was asked for (it would
    // replace an input or the page) or cannot be formed is left out, with a
    // warning, and the page still goes in place; a JSON whose write fails
    // keeps the page out too.
    char document[error_json_capacity];
    const bool json_formed =
        want_json && !json_clashes &&
        build_error_json(document, sizeof document, run_error_text, context->ref_path, context->dut_path);
    if (json_formed && !write_text_file(json_path, document, &written)) {
        report_not_written(json_path, errno);
        return;
    }
    size_t failed = 0;
    if (!output_set_place(&written, &failed)) {
        report_not_written(failed == 0 ? html_path : json_path, errno, &written);
        return;
    }
    if (want_json && !json_formed) {
        report_not_written(json_path, 0);
        return;
    }
    if (want_json)
        fprintf(stderr, "wrote an error report to %s + %s (overall: ERROR)\n", console_text(html_path),
                console_text(json_path));
    else
        fprintf(stderr, "wrote an error report to %s (overall: ERROR)\n", console_text(html_path));
}
