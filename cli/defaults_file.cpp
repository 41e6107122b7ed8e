// Locating and loading the defaults file, and the default profiles.
#include "cli/defaults_file.h"

#include <cstdio>
#include <cstring>

#include "core/file_ops.h"

namespace {

// Records the path of the file that was read, when the caller wants it and it
// fits; a path that cannot be opened at all never gets here.
void note_loaded(char *loaded_path, const char *path) {
    if (!loaded_path) return;
    const size_t n = strlen(path);
    if (n < defaults_path_capacity) memcpy(loaded_path, path, n + 1);
}

}  // namespace

bool load_defaults_config_next_to_executable(defaults_settings *settings, char *loaded_path, config_ignored *ignored) {
    *settings = defaults_settings{};
    if (ignored) *ignored = config_ignored{};
    if (loaded_path) loaded_path[0] = '\0';
    char directory[defaults_path_capacity];
    if (!executable_directory(directory, sizeof directory)) return true;
    char path[defaults_path_capacity];
    // '/' on every platform: Windows accepts it too.
    const int n = snprintf(path, sizeof path, "%s/corvane-defaults.cfg", directory);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return true;
    if (!config_load_defaults(path, settings, ignored)) return false;
    if (path_exists(path)) note_loaded(loaded_path, path);
    return true;
}

bool load_defaults_config(const char *defaults_cfg, defaults_settings *settings, char *loaded_path,
                          config_ignored *ignored) {
    *settings = defaults_settings{};
    if (loaded_path) loaded_path[0] = '\0';
    if (ignored) *ignored = config_ignored{};
    if (!defaults_cfg) return load_defaults_config_next_to_executable(settings, loaded_path, ignored);
    // A named file must be there: the loader alone would take its absence as
    // "nothing set".
    if (!path_exists(defaults_cfg)) return false;
    if (!config_load_defaults(defaults_cfg, settings, ignored)) return false;
    note_loaded(loaded_path, defaults_cfg);
    return true;
}

void print_defaults_config_error(const char *defaults_cfg) {
    // A FIFO, device or folder is refused unread; the line says so.
    char beside[defaults_path_capacity] = "";
    if (!defaults_cfg) {
        char directory[defaults_path_capacity];
        if (executable_directory(directory, sizeof directory)) {
            const int n = snprintf(beside, sizeof beside, "%s/corvane-defaults.cfg", directory);
            if (n < 0 || static_cast<size_t>(n) >= sizeof beside) beside[0] = '\0';
        }
    }
    const bool not_regular = input_not_regular(defaults_cfg ? defaults_cfg : beside);
    const char *reason = not_regular ? " (not a regular file)" : "";
    if (!defaults_cfg)
        fprintf(stderr, "error: failed to read or parse corvane-defaults.cfg%s\n", reason);
    else
        fprintf(stderr, "error: --defaults-cfg '%s' does not exist or could not be parsed%s\n", defaults_cfg, reason);
}

void print_non_finite_error(const char *section, const char *key) {
    fprintf(stderr, "error: %s.%s must be a finite number\n", section, key);
}

void print_range_error(const char *section, const char *key, bool integer, const config_range &range) {
    if (range.has_min && range.has_max)
        fprintf(stderr, "error: %s.%s must be between %g and %g\n", section, key, range.min, range.max);
    else if (range.has_min)
        fprintf(stderr, "error: %s.%s must be %s >= %g\n", section, key, integer ? "an integer" : "a number",
                range.min);
    else
        fprintf(stderr, "error: %s.%s must be %s <= %g\n", section, key, integer ? "an integer" : "a number",
                range.max);
}

namespace {

void set_flag_if_unset(uint8_t *flag_set, uint8_t *flag) {
    if (*flag_set) return;
    *flag_set = 1;
    *flag = 1;
}

template <size_t N>
void set_text_if_unset(uint8_t *text_set, char (&text)[N], const char *value) {
    static_assert(N > 10, "profile names fit");
    if (*text_set) return;
    *text_set = 1;
    snprintf(text, N, "%s", value);
}

}  // namespace

bool apply_default_profile(analysis_settings *settings, const char *label) {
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
            "error: %s's general.default_profile '%s' not recognized -- must be one of \"bit_exact\", "
            "\"bit_accuracy\", \"amplitude_sweep\", \"frequency_sweep\", \"frequency_domain\", "
            "\"impulse_domain\", \"time_domain\" (--deepscan)\n",
            label, profile);
    return false;
}
