// Settings records filled from the configuration files by textual lookup.
#include "engine/config.h"

#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/json_fields.h"
#include "engine/config_keys.h"

namespace {

// Length of the object text starting at the '{' at p, braces included, or 0
// when the text ends before the matching '}'. Strings are skipped the way the
// field reader skips them, so it measures exactly what json_get_object cuts.
size_t object_text_length(const char *p) {
    int64_t depth = 0;
    for (const char *q = p;; ++q) {
        const char c = *q;
        if (c == '\0') return 0;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return static_cast<size_t>(q - p) + 1;
        } else if (c == '"') {
            for (++q; *q != '"'; ++q) {
                if (*q == '\0') return 0;
                if (*q == '\\' && *++q == '\0') return 0;
            }
        }
    }
}

void note_ignored(config_ignored *ignored, const char *name) {
    if (ignored && ignored->count < config_ignored_max) ignored->names[ignored->count++] = name;
}

// Cuts the object under key out of text into out (config_section_capacity
// bytes). An object that is there and closed but too long counts as absent,
// and is noted so the user hears that settings were dropped.
bool cut_section(const char *text, const char *key, char *out, config_ignored *ignored) {
    if (json_get_object(text, key, out, config_section_capacity)) return true;
    const char *value = json_find_value(text, key);
    if (value && *value == '{' && object_text_length(value) >= config_section_capacity) note_ignored(ignored, key);
    return false;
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
bool read_section(const char *text, S *settings, config_ignored *ignored) {
    section_text buffer;
    if (!cut_section(text, config_section<S>::name, buffer.data, ignored)) return true;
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

bool json_braces_balanced(const char *text) {
    int64_t depth = 0;
    bool in_string = false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (in_string) {
            if (*p == '\\') {
                if (*++p == '\0') return false;
            } else if (*p == '"') {
                in_string = false;
            }
        } else if (*p == '"') {
            in_string = true;
        } else if (*p == '{') {
            ++depth;
        } else if (*p == '}') {
            if (--depth < 0) return false;
        }
    }
    return depth == 0 && !in_string;
}

namespace {

// The ten sections in their fixed order. The result is the spectral
// parser's; the sections after it are read whatever it returned.
bool parse_sections(const char *text, analysis_settings *settings, config_ignored *ignored) {
    bool ok = true;
    config_for_each_section(*settings, [&](auto &section) {
        if (!read_section(text, &section, ignored)) ok = false;
    });
    return ok;
}

// The file at path read, stripped of comments and checked for balanced
// braces. Both buffers come from the heap (16 KiB each) and are released
// with the object.
struct config_text {
    heap_array<char> raw;
    heap_array<char> stripped;
};

bool load_config_text(const char *path, config_text *text) {
    text->raw = alloc_array<char>(config_file_capacity);
    text->stripped = alloc_array<char>(config_file_capacity);
    if (!text->raw || !text->stripped) return false;
    // A directory opens on some platforms and reads as nothing; it is no
    // configuration file.
    if (is_directory(path)) return false;
    if (!read_text_file(path, text->raw.get(), config_file_capacity)) return false;
    if (!config_strip_comments(text->raw.get(), text->stripped.get())) return false;
    return json_braces_balanced(text->stripped.get());
}

}  // namespace

bool config_load_analysis(const char *path, analysis_settings *settings, config_ignored *ignored) {
    *settings = analysis_settings();
    if (ignored) *ignored = config_ignored();
    config_text text;
    if (!load_config_text(path, &text)) return false;
    return parse_sections(text.stripped.get(), settings, ignored);
}

bool config_load_defaults(const char *path, defaults_settings *settings, config_ignored *ignored) {
    *settings = defaults_settings();
    if (ignored) *ignored = config_ignored();
    if (!path_exists(path)) return true;
    config_text text;
    if (!load_config_text(path, &text)) return false;
    const char *whole = text.stripped.get();

    // The top-level `general` object is the first one in the text: the
    // `analysis` object's own `general` section when that comes first.
    read_section(whole, &settings->general, ignored);
    read_section(whole, &settings->alignment, ignored);
    section_text analysis;
    if (!cut_section(whole, "analysis", analysis.data, ignored)) return true;
    return parse_sections(analysis.data, &settings->analysis, ignored);
}
