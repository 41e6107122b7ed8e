// The two configuration loaders: a file read, stripped of its comments and
// handed to the one reading by path (engine/config_read).
#include "engine/config.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/json_index.h"
#include "engine/config_read.h"

namespace {

// Characters besides LF and CR that Unicode counts as line ends, and some
// editors show as one. A comment runs on past them; text after one is
// dropped with the comment, so the load tells about it.
struct other_line_end {
    const char *bytes;
    const char *name;
};
const other_line_end other_line_ends[] = {
    {"\x0B", "U+000B (vertical tab)"},          {"\x0C", "U+000C (form feed)"},
    {"\xC2\x85", "U+0085 (next line)"},          {"\xE2\x80\xA8", "U+2028 (line separator)"},
    {"\xE2\x80\xA9", "U+2029 (paragraph separator)"},
};

// The comment [comment, end) on line `line`: a notice when it holds one of
// the characters above with more than blanks after it.
void note_comment_run_on(const char *comment, const char *end, uint64_t line, config_report *report) {
    for (const char *p = comment; p < end; ++p)
        for (const other_line_end &e : other_line_ends) {
            const size_t n = strlen(e.bytes);
            if (static_cast<size_t>(end - p) < n || memcmp(p, e.bytes, n) != 0) continue;
            const char *after = p + n;
            while (after < end && (*after == ' ' || *after == '\t')) ++after;
            if (after == end) return;
            config_notice *notice = config_add_notice(report, config_notice_kind::comment_runs_on);
            if (notice) {
                notice->line = line;
                snprintf(notice->value, sizeof notice->value, "%s", e.name);
            }
            return;
        }
}

}  // namespace

bool config_strip_comments(const char *input, char *output, config_report *report) {
    const size_t limit = config_file_capacity - 1;
    size_t n = 0;
    uint64_t line = 1;
    bool in_string = false;
    const char *p = input;
    while (*p != '\0') {
        if (in_string) {
            if (*p == '\\') {
                // The escaped character travels with its backslash, so \" does
                // not end the string; a backslash at the very end stays alone.
                if (n >= limit) return false;
                output[n++] = *p++;
                if (*p == '\0') break;
            } else if (*p == '"') {
                in_string = false;
            }
        } else if (*p == '"') {
            in_string = true;
        } else if (p[0] == '/' && p[1] == '/') {
            // To the line's end: a LF, or a CR as old Mac files end lines.
            const char *comment = p;
            while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
            if (report) note_comment_run_on(comment, p, line, report);
            continue;
        }
        if (*p == '\n' || (*p == '\r' && p[1] != '\n')) ++line;
        if (n >= limit) return false;
        output[n++] = *p++;
    }
    output[n] = '\0';
    return true;
}

config_notice *config_add_notice(config_report *report, config_notice_kind kind) {
    const uint64_t slot = report->notice_count++;
    if (slot >= config_notice_max) return nullptr;
    config_notice &n = report->notices[slot];
    n = config_notice();
    n.kind = kind;
    return &n;
}

namespace {

// The file at path read and stripped of comments. Both buffers come from
// the heap (16 KiB each) and are released with the object.
struct config_text {
    heap_array<char> raw;
    heap_array<char> stripped;
};

bool load_config_text(const char *path, config_text *text, config_report *report) {
    text->raw = alloc_array<char>(config_file_capacity);
    text->stripped = alloc_array<char>(config_file_capacity);
    if (!text->raw || !text->stripped) {
        report->failure = config_failure::out_of_memory;
        return false;
    }
    size_t length = 0;
    switch (read_text_file(path, text->raw.get(), config_file_capacity, &report->refusal, &length)) {
        case text_read::ok: break;
        case text_read::refused:
            if (report->refusal.system_error == ENOMEM)
                report->failure = config_failure::out_of_memory;
            else if (report->refusal.not_regular || (report->refusal.system_error != ENOENT &&
                                                       report->refusal.system_error != ENOTDIR))
                report->failure = config_failure::refused;
            else
                report->failure = config_failure::not_found;
            return false;
        case text_read::too_large: report->failure = config_failure::too_large; return false;
        case text_read::read_error: report->failure = config_failure::read_error; return false;
    }
    const char *raw = text->raw.get();
    if (strlen(raw) != length) {
        // The text would end at the NUL without a word about the rest.
        uint64_t line = 0, column = 0;
        json_text_position(raw, raw + strlen(raw), &line, &column);
        report->failure = config_failure::syntax;
        snprintf(report->detail, sizeof report->detail, "line %" PRIu64 ", column %" PRIu64 ": a NUL byte (not text)",
                 line, column);
        return false;
    }
    if (!config_strip_comments(raw, text->stripped.get(), report)) {
        report->failure = config_failure::too_large;
        return false;
    }
    return true;
}

// Whether the stripped text holds nothing but blanks (and a byte order
// mark): a file of comments, or one left empty, sets nothing.
bool holds_nothing(const char *text) {
    if (strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    return text[strspn(text, " \t\r\n")] == '\0';
}

// Reads the file at path into one of the two records (the other is null).
bool load(const char *path, analysis_settings *analysis, defaults_settings *defaults, config_report *report) {
    config_text text;
    if (!load_config_text(path, &text, report)) return false;
    if (holds_nothing(text.stripped.get())) return true;
    return config_read_text(text.stripped.get(), defaults != nullptr, analysis, defaults, report);
}

}  // namespace

namespace {

// The keys trim and plot read; analyze reads every other key.
const char *const trim_keys[] = {"alignment.sync_psr_threshold", "alignment.sync_search_window_sec", nullptr};
const char *const plot_keys[] = {"general.test_engineer",
                                 "general.test_product",
                                 "general.test_company_name",
                                 "general.tester_info_enabled",
                                 "analysis.spectral_fidelity.fft_size",
                                 "analysis.spectral_fidelity.noise_floor_db",
                                 nullptr};

// Whether place is one of keys or a section that holds one of them.
bool among(const char *const *keys, const char *place) {
    const size_t n = strlen(place);
    for (const char *const *k = keys; *k; ++k)
        if (strncmp(*k, place, n) == 0 && ((*k)[n] == '\0' || (*k)[n] == '.')) return true;
    return false;
}

}  // namespace

bool config_reader_reads(config_reader reader, const char *place) {
    switch (reader) {
        case config_reader::analyze: {
            // Every key but trim's: a section holds others besides them.
            for (const char *const *k = trim_keys; *k; ++k)
                if (strcmp(*k, place) == 0) return false;
            return true;
        }
        case config_reader::trim: return among(trim_keys, place);
        case config_reader::plot: return among(plot_keys, place);
    }
    return true;
}

const char *config_reader_name(config_reader reader) {
    switch (reader) {
        case config_reader::analyze: return "analyze";
        case config_reader::trim: return "trim";
        case config_reader::plot: return "plot";
    }
    return "analyze";
}

void config_failure_text(const config_report &report, char *out, size_t capacity) {
    if (capacity == 0) return;
    switch (report.failure) {
        case config_failure::none: out[0] = '\0'; return;
        case config_failure::not_found: snprintf(out, capacity, "%s", "file not found"); return;
        case config_failure::refused: input_refusal_text(report.refusal, out, capacity); return;
        case config_failure::too_large: snprintf(out, capacity, "larger than %zu bytes", config_file_capacity - 1); return;
        case config_failure::read_error: snprintf(out, capacity, "%s", "read error"); return;
        case config_failure::out_of_memory: snprintf(out, capacity, "%s", "out of memory"); return;
        case config_failure::syntax:
        case config_failure::bad_value: snprintf(out, capacity, "%s", report.detail); return;
    }
    out[0] = '\0';
}

bool config_load_analysis(const char *path, analysis_settings *settings, config_report *report) {
    config_report unused;
    if (!report) report = &unused;
    *settings = analysis_settings();
    *report = config_report();
    return load(path, settings, nullptr, report);
}

bool config_load_defaults(const char *path, defaults_settings *settings, config_report *report,
                          config_reader reader) {
    config_report unused;
    if (!report) report = &unused;
    *settings = defaults_settings();
    *report = config_report();
    report->reader = reader;
    if (path_absent(path)) return true;
    return load(path, nullptr, settings, report);
}
