// Settings records filled from the configuration files by textual lookup.
#include "engine/config.h"

#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/json_fields.h"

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

// Reads key of the given kind from the text `section` into record->key.
#define READ(kind, record, key) read_##kind(section, #key, &(record)->key##_set, &(record)->key)

// Buffer for a section's text, on the stack: 4 KiB, and at most three are
// alive at once (the defaults file's `analysis` object, a section, a band).
struct section_text {
    char data[config_section_capacity];
};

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

void config_parse_general(const char *text, general_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "general", buffer.data, ignored)) return;
    READ(text, settings, default_profile);
    READ(number, settings, low_level_signal_threshold_db);
    READ(number, settings, length_mismatch_tolerance_pct);
}

void config_parse_level_fidelity(const char *text, level_fidelity_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "level_fidelity", buffer.data, ignored)) return;
    READ(number, settings, noise_floor_db);
    READ(number, settings, p99_tolerance_db);
    READ(text, settings, profile);
    READ(number, settings, min_sustained_run_ms);
    READ(bool, settings, gates_overall);
}

void config_parse_artifact(const char *text, artifact_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "artifact", buffer.data, ignored)) return;
    READ(count, settings, window_samples);
    READ(number, settings, k);
    READ(count, settings, min_run);
    READ(number, settings, noise_floor_db);
    READ(bool, settings, gates_overall);
    READ(number, settings, min_severity);
    READ(count, settings, min_silence_clip_run);
    READ(number, settings, min_global_severity);
}

bool config_parse_spectral_fidelity(const char *text, spectral_fidelity_settings *settings,
                                    config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "spectral_fidelity", buffer.data, ignored)) return true;
    READ(count, settings, fft_size);
    READ(text, settings, profile);
    READ(number, settings, noise_floor_db);
    READ(number, settings, relative_noise_floor_db);
    READ(number, settings, low_level_signal_threshold_db);
    READ(number, settings, peak_threshold_db);
    READ(number, settings, signal_tolerance_db);
    READ(number, settings, low_level_signal_tolerance_db);
    READ(number, settings, peak_tolerance_db);
    READ(bool, settings, continuous);
    READ(number, settings, overlap_fraction);
    READ(number, settings, freq_sweep_start_hz);
    READ(number, settings, freq_sweep_end_hz);
    READ(text, settings, freq_sweep_shape);
    READ(number, settings, amp_sweep_test_freq_hz);
    READ(number, settings, sweep_search_window_cents);
    READ(integer, settings, sweep_edge_skip_samples);

    // Snapshots: a count greater than 0 wins outright; else a list of
    // {"time_sec": t} objects; else the literal true for five snapshots.
    int32_t count = 0;
    if (json_get_int(section, "snapshots", &count) && count > 0) {
        settings->snapshot_count = static_cast<uint64_t>(count);
        settings->snapshot_count_set = 1;
    } else {
        char element[config_snapshot_capacity];
        size_t stored = 0;
        for (size_t i = 0; json_get_array_object(section, "snapshots", i, element, sizeof element); ++i) {
            if (i == config_max_snapshot_times) return false;
            uint8_t has_time = 0;
            read_number(element, "time_sec", &has_time, &settings->snapshot_times[stored]);
            if (!has_time) return false;
            ++stored;
        }
        uint8_t flag = 0;
        if (stored > 0) {
            settings->snapshot_time_count = stored;
            settings->snapshot_times_set = 1;
        } else if (json_get_bool(section, "snapshots", &flag) && flag) {
            settings->snapshot_count = config_snapshots_true_count;
            settings->snapshot_count_set = 1;
        }
    }

    // Bands: every element must hold all seven numbers.
    section_text element;
    size_t bands = 0;
    for (size_t i = 0; json_get_array_object(section, "bands", i, element.data, sizeof element.data); ++i) {
        if (i == config_max_bands) return false;
        spectral_band *band = &settings->bands[bands];
        const struct {
            const char *key;
            double *value;
        } fields[] = {
            {"upper_freq_hz", &band->upper_freq_hz},
            {"noise_floor_db", &band->noise_floor_db},
            {"low_level_signal_threshold_db", &band->low_level_signal_threshold_db},
            {"peak_threshold_db", &band->peak_threshold_db},
            {"signal_tolerance_db", &band->signal_tolerance_db},
            {"low_level_signal_tolerance_db", &band->low_level_signal_tolerance_db},
            {"peak_tolerance_db", &band->peak_tolerance_db},
        };
        for (const auto &field : fields) {
            uint8_t found = 0;
            read_number(element.data, field.key, &found, field.value);
            if (!found) return false;
        }
        ++bands;
    }
    settings->band_count = bands;
    return true;
}

void config_parse_distortion(const char *text, distortion_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "distortion", buffer.data, ignored)) return;
    READ(number, settings, noise_floor_db);
    READ(count, settings, fundamental_notch_bins);
    READ(number, settings, tolerance_ratio);
    READ(bool, settings, enabled);
    READ(bool, settings, continuous);
    READ(number, settings, overlap_fraction);
}

void config_parse_bit_exact(const char *text, bit_exact_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "bit_exact", buffer.data, ignored)) return;
    READ(number, settings, bit_deviation_db);
    READ(bool, settings, gates_overall);
    READ(bool, settings, enabled);
}

void config_parse_bit_accuracy(const char *text, bit_accuracy_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "bit_accuracy", buffer.data, ignored)) return;
    READ(bool, settings, enabled);
    READ(number, settings, tolerance_db);
}

void config_parse_time_domain(const char *text, time_domain_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "time_domain", buffer.data, ignored)) return;
    READ(bool, settings, enabled);
    READ(number, settings, noise_floor_db);
    READ(number, settings, peak_threshold_db);
    READ(number, settings, peak_tolerance_pct);
    READ(number, settings, low_level_signal_threshold_db);
    READ(number, settings, low_level_signal_tolerance_pct);
    READ(number, settings, signal_tolerance_pct);
}

void config_parse_impulse_template(const char *text, impulse_template_settings *settings,
                                   config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "impulse_template", buffer.data, ignored)) return;
    READ(bool, settings, enabled);
    READ(number, settings, peak_threshold_db);
    READ(number, settings, ratio);
    READ(number, settings, noise_floor_db);
    READ(count, settings, frame_size);
}

void config_parse_loudness(const char *text, loudness_settings *settings, config_ignored *ignored) {
    section_text buffer;
    const char *section = buffer.data;
    if (!cut_section(text, "loudness", buffer.data, ignored)) return;
    READ(bool, settings, enabled);
    READ(number, settings, integrated_tolerance_lu);
    READ(number, settings, true_peak_tolerance_db);
    READ(number, settings, true_peak_ceiling_dbtp);
    READ(bool, settings, gates_overall);
}

namespace {

// The ten sections in their fixed order. The result is the spectral
// parser's; the sections after it are read whatever it returned.
bool parse_sections(const char *text, analysis_settings *settings, config_ignored *ignored) {
    config_parse_general(text, &settings->general, ignored);
    config_parse_level_fidelity(text, &settings->level_fidelity, ignored);
    config_parse_artifact(text, &settings->artifact, ignored);
    const bool ok = config_parse_spectral_fidelity(text, &settings->spectral_fidelity, ignored);
    config_parse_distortion(text, &settings->distortion, ignored);
    config_parse_bit_exact(text, &settings->bit_exact, ignored);
    config_parse_bit_accuracy(text, &settings->bit_accuracy, ignored);
    config_parse_time_domain(text, &settings->time_domain, ignored);
    config_parse_impulse_template(text, &settings->impulse_template, ignored);
    config_parse_loudness(text, &settings->loudness, ignored);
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

    // Scratch for one object at a time: `general`, then `alignment`, then the
    // `analysis` object, whose sections the parsers cut out of it in turn.
    section_text buffer;
    const char *section = buffer.data;
    if (cut_section(whole, "general", buffer.data, ignored)) {
        defaults_general_settings *general = &settings->general;
        READ(text, general, test_engineer);
        READ(text, general, test_product);
        READ(text, general, test_company_name);
        READ(bool, general, tester_info_enabled);
    }
    if (cut_section(whole, "alignment", buffer.data, ignored)) {
        alignment_settings *alignment = &settings->alignment;
        READ(number, alignment, fine_align_confidence_threshold);
        READ(number, alignment, fine_align_max_search_sec);
        READ(integer, alignment, fine_align_agreement_tolerance_samples);
        READ(number, alignment, sync_psr_threshold);
        READ(number, alignment, sync_search_window_sec);
    }
    if (!cut_section(whole, "analysis", buffer.data, ignored)) return true;
    return parse_sections(buffer.data, &settings->analysis, ignored);
}

#undef READ
