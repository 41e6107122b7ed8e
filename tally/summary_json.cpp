/*
 * Builds the summary JSON into a text_buffer from summary_page_data. It writes the head with the
 * scanned directory, then the passed, failed and errored counts. Next comes a "reports" array with
 * one object per analyzed or errored entry, in the entries' order. Last is an "other_files" array:
 * the not-analyze-report and unreadable entries first, then the other_files list. Each piece is an
 * append that can fail, and the first failure returns false at once, leaving out partly written.
 */
#include "tally/summary_json.h"

#include "core/file_ops.h"
#include "tally/text_out.h"

// Must stay the first bytes build_summary_json appends, since the check on existing files compares
// against exactly this text.
const char summary_json_head[] = "{\n    \"scanned_directory\": ";

// Example: count 2 with labels A and B gives ["A", "B"]; the separator is written before every
// label but the first, and the "||" chain stops at the first failed append.
bool append_json_string_array(text_buffer *out, const char (*labels)[REPORT_TEXT_SIZE], size_t count) {
    if (!text_buffer_append(out, "[")) return false;
    for (size_t i = 0; i < count; ++i)
        if ((i > 0 && !text_buffer_append(out, ", ")) || !append_json_quoted(out, labels[i])) return false;
    return text_buffer_append(out, "]");
}

namespace {

bool append_report(text_buffer *out, const report_entry &e, bool first) {
    // An errored entry reads ERROR whatever passed holds; build_summary_json only passes analyzed
    // or errored entries here, so passed picks PASS or FAIL for the rest.
    const char *verdict = e.status == REPORT_ERRORED ? "ERROR" : e.passed ? "PASS" : "FAIL";
    // first decides whether a comma goes before the object; the single "&&" chain stops at the
    // first failed append.
    return text_buffer_append(out, first ? "        {\n" : ",\n        {\n") &&
           text_buffer_append(out, "            \"relative_path\": ") && append_json_quoted(out, e.relative_path) &&
           text_buffer_appendf(out, ",\n            \"verdict\": \"%s\",\n", verdict) &&
           text_buffer_append(out, "            \"analysis_mode\": ") && append_json_quoted(out, e.analysis_mode) &&
           text_buffer_append(out, ",\n            \"analysis_mode_sub\": ") &&
           append_json_quoted(out, e.analysis_mode_sub) &&
           text_buffer_append(out, ",\n            \"failed_checks\": ") &&
           append_json_string_array(out, e.failed_checks, e.failed_check_count) &&
           text_buffer_append(out, ",\n            \"non_gating_checks\": ") &&
           append_json_string_array(out, e.non_gating_checks, e.non_gating_check_count) &&
           text_buffer_append(out, ",\n            \"error\": ") && append_json_quoted(out, e.error) &&
           text_buffer_append(out, "\n        }");
}

}  // namespace

bool build_summary_json(text_buffer *out, const summary_page_data *data) {
    size_t passed = 0, failed = 0, errored = 0;
    for (size_t i = 0; i < data->entry_count; ++i) {
        const report_entry &e = data->entries[i];
        // Unreadable and not-analyze-report entries fall in no count, so total_reports (passed +
        // failed + errored) leaves them out too.
        if (e.status == REPORT_ANALYZED) ++(e.passed ? passed : failed);
        if (e.status == REPORT_ERRORED) ++errored;
    }
    if (!text_buffer_append(out, summary_json_head) ||
        !append_json_quoted(out, data->scanned_directory ? data->scanned_directory : "") ||
        !text_buffer_appendf(out,
                             ",\n    \"total_reports\": %zu,\n    \"passed\": %zu,\n    \"failed\": %zu,\n"
                             "    \"errored\": %zu,\n",
                             passed + failed + errored, passed, failed, errored) ||
        !text_buffer_append(out, "    \"reports\": [\n"))
        return false;
    bool first = true;
    for (size_t i = 0; i < data->entry_count; ++i) {
        const report_entry &e = data->entries[i];
        if (e.status != REPORT_ANALYZED && e.status != REPORT_ERRORED) continue;
        if (!append_report(out, e, first)) return false;
        first = false;
    }
    // With no reports the array closes on the line after "[" as "[\n]"; otherwise "]" goes on its
    // own indented line after the last object.
    if (!text_buffer_append(out, first ? "]" : "\n    ]") || !text_buffer_append(out, ",\n") ||
        !text_buffer_append(out, "    \"other_files\": [\n"))
        return false;
    first = true;
    // The lambda shares first with both loops below, so entries and other_files form one array
    // with correct commas; first is cleared after every call.
    const auto other = [&](const char *path, bool unreadable) {
        const bool ok =
            text_buffer_append(out, first ? "        { \"relative_path\": " : ",\n        { \"relative_path\": ") &&
            append_json_quoted(out, path) &&
            text_buffer_appendf(out, ", \"reason\": \"%s\" }", unreadable ? "unreadable" : "not_analyze_report");
        first = false;
        return ok;
    };
    for (size_t i = 0; i < data->entry_count; ++i) {
        const report_entry &e = data->entries[i];
        if (e.status != REPORT_NOT_ANALYZE_REPORT && e.status != REPORT_UNREADABLE) continue;
        // Only the unreadable flag reaches the JSON, as "unreadable" or "not_analyze_report"; an
        // other_file's reason text is not written.
        if (!other(e.relative_path, e.status == REPORT_UNREADABLE)) return false;
    }
    for (size_t i = 0; i < data->other_file_count; ++i)
        if (!other(data->other_files[i].relative_path, data->other_files[i].unreadable)) return false;
    return text_buffer_append(out, first ? "]" : "\n    ]") && text_buffer_append(out, "\n}\n");
}
