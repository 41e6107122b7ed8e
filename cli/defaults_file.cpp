// Locating and loading the defaults file, and the default profiles.
#include "cli/defaults_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console_text.h"
#include "core/file_ops.h"

namespace {

// Records the path of the file that was read, when the caller wants it and it
// fits; a path that cannot be opened at all never gets here.
void note_loaded(char *loaded_path, const char *path) {
    // Callers clear loaded_path first, so a path of defaults_path_capacity bytes or more leaves it
    // empty rather than cut; n + 1 copies the terminator as well.
    if (!loaded_path) return;
    const size_t n = strlen(path);
    if (n < defaults_path_capacity) memcpy(loaded_path, path, n + 1);
}

}  // namespace

namespace {

// "<executable directory>/corvane-defaults.cfg" into path; false when the
// directory is unknown or the path does not fit.
bool path_beside_executable(char (&path)[defaults_path_capacity]) {
    // The directory buffer has the same capacity as the path, so only the file name appended after
    // it can overflow, and that case is caught below.
    char directory[defaults_path_capacity];
    if (!executable_directory(directory, sizeof directory)) return false;
    // '/' on every platform: Windows accepts it too.
    const int n = snprintf(path, sizeof path, "%s/corvane-defaults.cfg", directory);
    // snprintf returns the length it needed, so a result at or above the buffer size means the
    // path was cut and is refused rather than used.
    return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

// Four wordings: a bad value names the file it came from; a missing --defaults-cfg file gets its
// own line; any other failure of a named file says "parsed" for syntax and "read" otherwise; any
// failure of the file beside the executable gets one combined line.
void print_defaults_config_error(const char *defaults_cfg, const config_report &report) {
    char reason[config_detail_capacity + 64];
    config_failure_text(report, reason, sizeof reason);
    if (report.failure == config_failure::bad_value) {
        if (defaults_cfg)
            fprintf(stderr, "error: --defaults-cfg '%s': %s\n", console_text(defaults_cfg), console_text(reason));
        else
            fprintf(stderr, "error: corvane-defaults.cfg: %s\n", console_text(reason));
    } else if (defaults_cfg && report.failure == config_failure::not_found) {
        fprintf(stderr, "error: --defaults-cfg '%s' does not exist\n", console_text(defaults_cfg));
    } else if (defaults_cfg) {
        fprintf(stderr, "error: --defaults-cfg '%s' could not be %s (%s)\n", console_text(defaults_cfg),
                report.failure == config_failure::syntax ? "parsed" : "read", console_text(reason));
    } else {
        fprintf(stderr, "error: failed to read or parse corvane-defaults.cfg (%s)\n", console_text(reason));
    }
}

}  // namespace

// Starts from empty settings and a fresh report that keeps the reader. An unknown executable
// directory is no error: the run goes on with every key unset.
bool load_defaults_config_next_to_executable(defaults_settings *settings, config_report *report, char *loaded_path,
                                            config_reader reader) {
    *settings = defaults_settings{};
    *report = config_report{};
    report->reader = reader;
    if (loaded_path) loaded_path[0] = '\0';
    char path[defaults_path_capacity];
    if (!path_beside_executable(path)) return true;
    if (!config_load_defaults(path, settings, report, reader)) return false;
    // The loader can succeed on a missing file, so the path counts as loaded only when the file is
    // actually there.
    if (path_exists(path)) note_loaded(loaded_path, path);
    return true;
}

// Three cases: no --defaults-cfg loads the file beside the executable; a named path that is absent
// is refused as not_found without calling the loader; otherwise the named file is loaded. Notices
// are printed in every case, before any error line.
bool load_defaults_config(const char *defaults_cfg, defaults_settings *settings, char *loaded_path,
                          const analysis_settings *above, config_reader reader) {
    *settings = defaults_settings{};
    if (loaded_path) loaded_path[0] = '\0';
    config_report report{};
    report.reader = reader;
    char beside[defaults_path_capacity] = "";
    bool ok;
    if (!defaults_cfg) {
        ok = load_defaults_config_next_to_executable(settings, &report, loaded_path, reader);
        // beside serves only as the name the notices print for the file beside the executable.
        if (!path_beside_executable(beside)) beside[0] = '\0';
    } else if (path_absent(defaults_cfg)) {
        // A named file must be there: the loader alone would take its
        // absence as "nothing set". (A path the system refuses to follow,
        // such as a loop of links, is no absence: the loader names why.)
        report.failure = config_failure::not_found;
        ok = false;
    } else {
        ok = config_load_defaults(defaults_cfg, settings, &report, reader);
        if (ok) note_loaded(loaded_path, defaults_cfg);
    }
    // The --config settings in above only decide whether this file's sweep-shape notice is shown:
    // a shape set by --config suppresses it.
    print_config_notices(defaults_cfg ? defaults_cfg : beside, report,
                         sweep_shape_told(above ? &above->spectral_fidelity : nullptr,
                                          &settings->analysis.spectral_fidelity, false));
    if (!ok) print_defaults_config_error(defaults_cfg, report);
    return ok;
}

namespace {

// Gives one warning line per notice kind. The caller has already made the file name printable,
// while keys and values pass through console_text here.
void print_config_notice(const char *file, config_reader reader, const config_notice &n) {
    switch (n.kind) {
        case config_notice_kind::comment_runs_on:
            fprintf(stderr,
                    "warning: a comment on line %" PRIu64 " of '%s' runs on past %s; the text after it is part "
                    "of the comment (ignored)\n",
                    n.line, file, n.value);
            break;
        case config_notice_kind::oversized_section:
            fprintf(stderr, "warning: section '%s' in '%s' is 4096 bytes or more and was ignored\n",
                    console_text(n.path), file);
            break;
        case config_notice_kind::unknown_key:
            fprintf(stderr, "warning: unknown configuration key '%s' in '%s' (ignored)\n", console_text(n.path), file);
            break;
        case config_notice_kind::shadowed_key:
        case config_notice_kind::shadowed_by_ignored: {
            // Only the last segment of the path is named as the earlier key, for example "profile"
            // for "analysis.spectral_fidelity.profile".
            const char *dot = strrchr(n.path, '.');
            fprintf(stderr, "warning: configuration key '%s' in '%s' is not read: an earlier '%s' %s (ignored)\n",
                    console_text(n.path), file, console_text(dot ? dot + 1 : n.path),
                    n.kind == config_notice_kind::shadowed_key ? "is read instead"
                                                               : "comes first and was ignored itself");
            break;
        }
        case config_notice_kind::alignment_in_config:
            fprintf(stderr,
                    "warning: --config '%s' has an 'alignment' section; alignment settings are read from the "
                    "defaults file only (ignored)\n",
                    file);
            break;
        case config_notice_kind::unnamed_profile:
        case config_notice_kind::unnamed_sweep_shape: {
            const bool profile = n.kind == config_notice_kind::unnamed_profile;
            fprintf(stderr, "warning: configuration key '%s' in '%s' is '%s', neither %s; %s\n", console_text(n.path),
                    file, console_text(n.value), profile ? "\"general\" nor \"impulse\"" : "\"linear\" nor \"log\"",
                    profile ? "it counts as \"general\""
                            : "it has no effect without freq_sweep_start_hz and freq_sweep_end_hz");
            break;
        }
        case config_notice_kind::unread_bad_value:
            fprintf(stderr, "warning: configuration key '%s' in '%s' %s; %s does not read it (ignored)\n",
                    console_text(n.path), file, console_text(n.value), config_reader_name(reader));
            break;
        case config_notice_kind::text_not_utf8:
            fprintf(stderr,
                    "warning: configuration key '%s' in '%s' is '%s': the bytes shown as \\xHH are not UTF-8, and "
                    "the pages show each as U+FFFD\n",
                    console_text(n.path), file, console_text(n.value));
            break;
    }
}

// The report keeps at most config_notice_max notices but counts all of them, so printing stops at
// that limit.
uint64_t kept_notices(const config_report &report) {
    return report.notice_count < config_notice_max ? report.notice_count : config_notice_max;
}

}  // namespace

void print_config_notices(const char *file_as_named, const config_report &report, bool tell_sweep_shape) {
    char file[4 * defaults_path_capacity];
    console_text_into(file_as_named, file, sizeof file);
    const uint64_t kept = kept_notices(report);
    for (uint64_t i = 0; i < kept; ++i)
        if (tell_sweep_shape || report.notices[i].kind != config_notice_kind::unnamed_sweep_shape)
            print_config_notice(file, report.reader, report.notices[i]);
    // The surplus is summed up in one line: if notice_count exceeded the limit by 3, the line says
    // "3 more warnings".
    if (report.notice_count > kept)
        fprintf(stderr, "warning: %" PRIu64 " more warnings about '%s' not shown\n", report.notice_count - kept,
                file);
}

// Prints only the sweep-shape notices, which print_config_notices drops when tell_sweep_shape is
// false. The count of unkept notices is not repeated here.
void print_sweep_shape_notice(const char *file_as_named, const config_report &report) {
    char file[4 * defaults_path_capacity];
    console_text_into(file_as_named, file, sizeof file);
    for (uint64_t i = 0; i < kept_notices(report); ++i)
        if (report.notices[i].kind == config_notice_kind::unnamed_sweep_shape)
            print_config_notice(file, report.reader, report.notices[i]);
}

// True when a sweep shape that names neither "linear" nor "log" is worth a warning. For the
// defaults file, a shape set in --config makes it false. Otherwise it is false only when start and
// end are both given, by either file: --config giving the start and the defaults file the end
// counts as both.
bool sweep_shape_told(const spectral_fidelity_settings *config, const spectral_fidelity_settings *defaults,
                      bool of_config) {
    if (!of_config && config && config->freq_sweep_shape_set) return false;  // the --config shape counts
    const auto given = [&](uint8_t spectral_fidelity_settings::*set) {
        return (config && config->*set) || (defaults && defaults->*set);
    };
    return !(given(&spectral_fidelity_settings::freq_sweep_start_hz_set) &&
             given(&spectral_fidelity_settings::freq_sweep_end_hz_set));
}

// Returns a copy whose set flag is cleared for each alignment key the reader does not read, so
// later layering treats those keys as unset. The value itself is left as it was.
alignment_settings alignment_keys_read(const alignment_settings &alignment, config_reader reader) {
    alignment_settings keys = alignment;
    for (const config_key<alignment_settings> &k : config_section<alignment_settings>::keys) {
        char place[96];
        snprintf(place, sizeof place, "alignment.%s", k.name);
        if (!config_reader_reads(reader, place)) keys.*k.set = 0;
    }
    return keys;
}

void config_file_label(const char *option, const char *path, char *out, size_t capacity) {
    // The path is made printable before it is quoted; the output is cut to fit capacity.
    snprintf(out, capacity, "%s '%s'", option, console_text(path));
}

void defaults_file_label(const char *defaults_cfg, char *out, size_t capacity) {
    // Without --defaults-cfg the file has no path to show, only its fixed name.
    if (defaults_cfg)
        config_file_label("--defaults-cfg", defaults_cfg, out, capacity);
    else
        snprintf(out, capacity, "%s", "corvane-defaults.cfg");
}

void print_non_finite_error(const char *file, const char *prefix, const char *section, const char *key) {
    // prefix comes before the section, for example "analysis." for the defaults file, so the key
    // reads as the file writes it.
    fprintf(stderr, "error: %s: %s%s.%s must be a finite number\n", file, prefix, section, key);
}

namespace {

// v as a file would hold it: a whole number as one, else the shortest form
// that reads back as v.
void shortest(double v, char (&out)[32]) {
    // A whole number within ±1e15 prints with no decimals, so 48000 reads "48000" rather than
    // "48000.0".
    if (v == static_cast<double>(static_cast<int64_t>(v)) && v > -1e15 && v < 1e15) {
        snprintf(out, sizeof out, "%.0f", v);
        return;
    }
    // The fewest significant digits that read back as v, tried one at a time: 0.1 stops at one
    // digit, "0.1". Seventeen digits are enough for any finite double.
    for (int digits = 1; digits <= 17; ++digits) {
        snprintf(out, sizeof out, "%.*g", digits, v);
        if (strtod(out, nullptr) == v) return;
    }
}

}  // namespace

// Counts are worded as the load's own check words them, with the count range's bounds. Other kinds
// say "between" when both bounds exist, otherwise ">=" or "<=", and call the value an integer or a
// number.
void print_range_error(const char *file, const char *prefix, const char *section, const char *key, config_kind kind,
                       const config_range &range, double value) {
    char got[32];
    shortest(value, got);
    const bool integer = kind == key_integer;
    if (kind == key_count)  // as the load's kind check words it
        fprintf(stderr, "error: %s: %s%s.%s expects a whole number from %.0f to %.0f (got %s)\n", file, prefix,
                section, key, config_count_min(range), config_count_max(range), got);
    else if (range.has_min && range.has_max)
        fprintf(stderr, "error: %s: %s%s.%s must be between %g and %g (got %s)\n", file, prefix, section, key,
                range.min, range.max, got);
    else if (range.has_min)
        fprintf(stderr, "error: %s: %s%s.%s must be %s >= %g (got %s)\n", file, prefix, section, key,
                integer ? "an integer" : "a number", range.min, got);
    else
        fprintf(stderr, "error: %s: %s%s.%s must be %s <= %g (got %s)\n", file, prefix, section, key,
                integer ? "an integer" : "a number", range.max, got);
}

namespace {

// A profile fills a key only when the file left it unset, and marks it set so the value counts as
// given.
void set_flag_if_unset(uint8_t *flag_set, uint8_t *flag) {
    if (*flag_set) return;
    *flag_set = 1;
    *flag = 1;
}

template <size_t N>
void set_text_if_unset(uint8_t *text_set, char (&text)[N], const char *value) {
    // N > 10 guarantees room for "freq_sweep", the longest text written, which is ten characters
    // plus its terminator.
    static_assert(N > 10, "profile names fit");
    if (*text_set) return;
    *text_set = 1;
    snprintf(text, N, "%s", value);
}

}  // namespace

// Without default_profile nothing changes and the result is true. "bit_exact" and
// "frequency_domain" change no key; each other known profile fills one key only where the file
// left it unset. For example, "time_domain" with time_domain.enabled already set in the file keeps
// the file's value. An unknown name prints the error and returns false.
bool apply_default_profile(analysis_settings *settings, const char *file, const char *prefix) {
    if (!settings->general.default_profile_set) return true;
    const char *profile = settings->general.default_profile;
    if (strcmp(profile, "bit_exact") == 0 || strcmp(profile, "frequency_domain") == 0) return true;
    if (strcmp(profile, "bit_accuracy") == 0) {
        set_flag_if_unset(&settings->bit_accuracy.enabled_set, &settings->bit_accuracy.enabled);
        return true;
    }
    if (strcmp(profile, "amplitude_sweep") == 0) {
        set_text_if_unset(&settings->spectral_fidelity.profile_set, settings->spectral_fidelity.profile, "amp_sweep");
        return true;
    }
    if (strcmp(profile, "frequency_sweep") == 0) {
        set_text_if_unset(&settings->spectral_fidelity.profile_set, settings->spectral_fidelity.profile, "freq_sweep");
        return true;
    }
    if (strcmp(profile, "impulse_domain") == 0) {
        set_flag_if_unset(&settings->impulse_template.enabled_set, &settings->impulse_template.enabled);
        return true;
    }
    if (strcmp(profile, "time_domain") == 0) {
        set_flag_if_unset(&settings->time_domain.enabled_set, &settings->time_domain.enabled);
        return true;
    }
    fprintf(stderr,
            "error: %s: %sgeneral.default_profile '%s' not recognized -- must be one of \"bit_exact\", "
            "\"bit_accuracy\", \"amplitude_sweep\", \"frequency_sweep\", \"frequency_domain\", "
            "\"impulse_domain\", \"time_domain\" (--deepscan)\n",
            file, prefix, console_text_utf8(profile));
    return false;
}
