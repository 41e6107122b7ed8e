// Settings records filled from the configuration files by textual lookup.
#include "engine/config.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/json_fields.h"
#include "core/json_index.h"
#include "engine/config_check.h"
#include "engine/config_keys.h"

namespace {

// Cuts the object under key out of text into out (config_section_capacity
// bytes). An object too long for it counts as absent; the check before the
// reading has told the user.
bool cut_section(const char *text, const char *key, char *out) {
    return json_get_object(text, key, out, config_section_capacity);
}

// The field readers of the four value types and of texts. Each raises the
// flag only for an accepted value and otherwise touches nothing.

void read_number(const char *text, const char *key, uint8_t *set, double *value) {
    double v = 0;
    // The field reader refuses NaN already; a NaN setting would pass every
    // comparison it meets, so it is refused here too whatever the reader does.
    if (json_get_double(text, key, &v) && !std::isnan(v)) {
        *value = v;
        *set = 1;
    }
}

void read_integer(const char *text, const char *key, uint8_t *set, int32_t *value) {
    int32_t v = 0;
    if (json_get_int(text, key, &v)) {
        *value = v;
        *set = 1;
    }
}

void read_count(const char *text, const char *key, uint8_t *set, uint64_t *value) {
    int32_t v = 0;
    if (json_get_int(text, key, &v) && v > 0) {
        *value = static_cast<uint64_t>(v);
        *set = 1;
    }
}

void read_bool(const char *text, const char *key, uint8_t *set, uint8_t *value) {
    uint8_t v = 0;
    if (json_get_bool(text, key, &v)) {
        *value = v;
        *set = 1;
    }
}

// Decoded into a scratch copy first, so a refused string leaves no partial
// text in the field.
template <size_t N>
void read_text(const char *text, const char *key, uint8_t *set, char (*value)[N]) {
    char v[N];
    if (json_get_string(text, key, v, N)) {
        memcpy(*value, v, N);
        *set = 1;
    }
}

// Buffer for a section's text, on the stack: 4 KiB, and at most three are
// alive at once (the defaults file's `analysis` object, a section, a band).
struct section_text {
    char data[config_section_capacity];
};

// Whether some row of S's table sets the given pointer of config_key.
template <typename S, typename P>
constexpr bool section_uses(P config_key<S>::*pointer) {
    for (const config_key<S> &k : config_section<S>::keys)
        if (k.*pointer != nullptr) return true;
    return false;
}

// Reads one plain key of its row from the text `section` into the record.
// The lists are read separately, after the plain keys.
template <typename S>
void read_key(const char *section, const config_key<S> &k, S *settings) {
    switch (k.kind) {
        case key_number: read_number(section, k.name, &(settings->*k.set), &(settings->*k.number)); break;
        case key_integer: read_integer(section, k.name, &(settings->*k.set), &(settings->*k.integer)); break;
        case key_count: read_count(section, k.name, &(settings->*k.set), &(settings->*k.count)); break;
        case key_bool: read_bool(section, k.name, &(settings->*k.set), &(settings->*k.flag)); break;
        case key_text:
            // The row sets exactly one of the three. A size that no row of the
            // section uses is not compiled in, so the compiler never sees a
            // copy of that size into a record that has no such field.
            if constexpr (section_uses<S>(&config_key<S>::text16))
                if (k.text16) read_text(section, k.name, &(settings->*k.set), &(settings->*k.text16));
            if constexpr (section_uses<S>(&config_key<S>::text32))
                if (k.text32) read_text(section, k.name, &(settings->*k.set), &(settings->*k.text32));
            if constexpr (section_uses<S>(&config_key<S>::text256))
                if (k.text256) read_text(section, k.name, &(settings->*k.set), &(settings->*k.text256));
            break;
        case key_snapshots:
        case key_bands: break;
    }
}

// Snapshots: a count greater than 0 wins outright; else a list of
// {"time_sec": t} objects; else the literal true for five snapshots. False
// for a list of more than 25 elements or with an element lacking its time.
template <typename S>
bool read_snapshots(const char *section, const config_key<S> &k, S *settings) {
    int32_t count = 0;
    if (json_get_int(section, k.name, &count) && count > 0) {
        settings->*k.count = static_cast<uint64_t>(count);
        settings->*k.set = 1;
        return true;
    }
    double *times = settings->*k.times;
    char element[config_snapshot_capacity];
    size_t stored = 0;
    for (size_t i = 0; json_get_array_object(section, k.name, i, element, sizeof element); ++i) {
        if (i == config_max_snapshot_times) return false;
        uint8_t has_time = 0;
        read_number(element, "time_sec", &has_time, &times[stored]);
        if (!has_time) return false;
        ++stored;
    }
    uint8_t flag = 0;
    if (stored > 0) {
        settings->*k.list_count = stored;
        settings->*k.list_set = 1;
    } else if (json_get_bool(section, k.name, &flag) && flag) {
        settings->*k.count = config_snapshots_true_count;
        settings->*k.set = 1;
    }
    return true;
}

// Bands: every element must hold all seven numbers; false for more than five
// elements or for an element that lacks one. The count is stored only when
// the whole list was read.
template <typename S>
bool read_bands(const char *section, const config_key<S> &k, S *settings) {
    section_text element;
    size_t bands = 0;
    for (size_t i = 0; json_get_array_object(section, k.name, i, element.data, sizeof element.data); ++i) {
        if (i == config_max_bands) return false;
        spectral_band *band = &(settings->*k.bands)[bands];
        for (const config_band_field &field : config_band_fields) {
            uint8_t found = 0;
            read_number(element.data, field.name, &found, &(band->*field.value));
            if (!found) return false;
        }
        ++bands;
    }
    settings->*k.list_count = bands;
    return true;
}

// Cuts the section of record S out of text and reads its keys row by row.
// An absent, malformed or oversized section leaves the record unchanged. The
// lists come last, snapshots before bands, so a malformed snapshot list
// leaves the band count unset. False only for a malformed list.
template <typename S>
bool read_section(const char *text, S *settings) {
    section_text buffer;
    if (!cut_section(text, config_section<S>::name, buffer.data)) return true;
    const auto &keys = config_section<S>::keys;
    for (const config_key<S> &k : keys) read_key(buffer.data, k, settings);
    for (const config_key<S> &k : keys)
        if (k.kind == key_snapshots && !read_snapshots(buffer.data, k, settings)) return false;
    for (const config_key<S> &k : keys)
        if (k.kind == key_bands && !read_bands(buffer.data, k, settings)) return false;
    return true;
}

}  // namespace

bool config_strip_comments(const char *input, char *output) {
    const size_t limit = config_file_capacity - 1;
    size_t n = 0;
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
            while (*p != '\0' && *p != '\n') ++p;
            continue;
        }
        if (n >= limit) return false;
        output[n++] = *p++;
    }
    output[n] = '\0';
    return true;
}

namespace {

// The ten sections in their fixed order. The result is the spectral
// parser's; the sections after it are read whatever it returned.
bool parse_sections(const char *text, analysis_settings *settings) {
    bool ok = true;
    config_for_each_section(*settings, [&](auto &section) {
        if (!read_section(text, &section)) ok = false;
    });
    return ok;
}

// The file at path read, stripped of comments and checked against the key
// tables. Both buffers come from the heap (16 KiB each) and are released with
// the object.
struct config_text {
    heap_array<char> raw;
    heap_array<char> stripped;
};

bool load_config_text(const char *path, bool defaults_file, config_text *text, config_report *report) {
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
    if (!config_strip_comments(raw, text->stripped.get())) {
        report->failure = config_failure::too_large;
        return false;
    }
    return config_check_text(text->stripped.get(), defaults_file, report);
}

}  // namespace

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
    config_text text;
    if (!load_config_text(path, false, &text, report)) return false;
    return parse_sections(text.stripped.get(), settings);
}

bool config_load_defaults(const char *path, defaults_settings *settings, config_report *report) {
    config_report unused;
    if (!report) report = &unused;
    *settings = defaults_settings();
    *report = config_report();
    if (!path_exists(path)) return true;
    config_text text;
    if (!load_config_text(path, true, &text, report)) return false;
    const char *whole = text.stripped.get();

    // The top-level `general` object is the first one in the text: the
    // `analysis` object's own `general` section when that comes first.
    read_section(whole, &settings->general);
    read_section(whole, &settings->alignment);
    section_text analysis;
    if (!cut_section(whole, "analysis", analysis.data)) return true;
    return parse_sections(analysis.data, &settings->analysis);
}
