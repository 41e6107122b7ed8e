// The keys of every configuration section, one table per section. A row
// holds the key's name in the file, its kind, where its set flag and value
// sit in the section's record (engine/config.h), the built-in default that the
// analyze command falls back on when no file sets the key, and the range a
// set value must lie in, for the few keys that have one.
//
// Everything that goes over keys goes over these tables: the loaders read a
// section row by row, the non-finite and range checks walk the same rows, and
// parameter resolution finds a key's default in its row (at compile time, so
// a key used without a row does not build). Adding a key is one row here and
// one field pair in its record, plus its use.
//
// Rows stand in the order of the record's fields. That order is the order in
// which the checks name the first bad value, and the order in which a section
// is read, except that the two lists come last (snapshots, then bands).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/config.h"

// How a key is written in the file and stored in its record.
enum config_kind : uint8_t {
    key_number,     // f64 in `number`
    key_integer,    // int32 in `integer`, any value
    key_count,      // uint64 in `count`, accepted only when > 0
    key_bool,       // u8 0/1 in `flag`
    key_text,       // char[16], char[32] or char[256] in `text16`, `text32` or `text256`
    key_snapshots,  // count form in `set`/`count`; list of times in `list_set`/`list_count`/`times`
    key_bands,      // `list_count` bands in `bands`; no set flag (a count of 0 means none)
};

// How the analyze command fills a key that no file sets.
enum config_default_rule : uint8_t {
    builtin_value,        // `value` (or `text`) as it stands
    builtin_rate_scaled,  // `value` is the base, used up to 48000 Hz and scaled above
    builtin_none,         // no default: the key counts as not given and reads 0
    builtin_by_rule,      // a rule of the analyze command decides (see the row); `value` is its plain fallback
};

struct config_default {
    config_default_rule rule;
    double value;      // numbers, integers, counts and bools (1 for true)
    const char *text;  // texts; null for every other kind
};

constexpr config_default default_value(double value) { return {builtin_value, value, nullptr}; }
constexpr config_default default_text(const char *text) { return {builtin_value, 0.0, text}; }
constexpr config_default default_rate_scaled(double base) { return {builtin_rate_scaled, base, nullptr}; }
constexpr config_default default_by_rule(double fallback) { return {builtin_by_rule, fallback, nullptr}; }
constexpr config_default no_default() { return {builtin_none, 0.0, nullptr}; }

// Range of a set value, both ends included. The commands refuse a value
// outside it when they load the file (before any input is read).
struct config_range {
    uint8_t has_min;
    uint8_t has_max;
    double min;
    double max;
};

constexpr config_range any_value() { return {0, 0, 0.0, 0.0}; }
constexpr config_range at_least(double min) { return {1, 0, min, 0.0}; }
constexpr config_range between(double min, double max) { return {1, 1, min, max}; }

// The whole numbers a count row takes: its own range where it has one,
// within the 1 to 2147483647 of every count. Both the load's kind check
// and the range check name them, so a count is refused in one form.
constexpr double config_count_min(const config_range &range) {
    return range.has_min && range.min > 1 ? range.min : 1.0;
}
constexpr double config_count_max(const config_range &range) {
    return range.has_max && range.max < 2147483647.0 ? range.max : 2147483647.0;
}

// One key of section record S. Only the pointers its kind names are set; the
// others are null.
template <typename S>
struct config_key {
    const char *name;  // the key in the file, and in messages
    config_kind kind;
    uint8_t S::*set;  // the set flag (the count form's for snapshots; null for bands)
    double S::*number;
    int32_t S::*integer;
    uint64_t S::*count;
    uint8_t S::*flag;
    char (S::*text16)[16];
    char (S::*text32)[32];
    char (S::*text256)[256];
    uint8_t S::*list_set;                            // snapshots: the list form's flag
    uint64_t S::*list_count;                         // snapshots: times stored; bands: bands stored
    double (S::*times)[config_max_snapshot_times];  // snapshots: seconds
    spectral_band (S::*bands)[config_max_bands];    // bands
    config_default builtin;
    config_range range;
    const char *const *allowed;  // texts: the values that mean something, null-terminated (any other text is kept with a notice); null for free text

    // Whether this row's value is the given member (used to find a row).
    constexpr bool holds(double S::*m) const { return kind == key_number && number == m; }
    constexpr bool holds(int32_t S::*m) const { return kind == key_integer && integer == m; }
    constexpr bool holds(uint64_t S::*m) const { return kind == key_count && count == m; }
    constexpr bool holds(uint8_t S::*m) const { return kind == key_bool && flag == m; }
    constexpr bool holds(char (S::*m)[16]) const { return kind == key_text && text16 == m; }
    constexpr bool holds(char (S::*m)[32]) const { return kind == key_text && text32 == m; }
    constexpr bool holds(char (S::*m)[256]) const { return kind == key_text && text256 == m; }
};

// Row builders; the kind follows from the value's type.
template <typename S>
constexpr config_key<S> config_row_of_kind(const char *name, uint8_t S::*set, config_kind kind,
                                           config_default builtin, config_range range) {
    config_key<S> k{};
    k.name = name;
    k.kind = kind;
    k.set = set;
    k.builtin = builtin;
    k.range = range;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, double S::*value, config_default builtin,
                                   config_range range = any_value()) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_number, builtin, range);
    k.number = value;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, int32_t S::*value, config_default builtin,
                                   config_range range = any_value()) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_integer, builtin, range);
    k.integer = value;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, uint64_t S::*value, config_default builtin,
                                   config_range range = any_value()) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_count, builtin, range);
    k.count = value;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, uint8_t S::*value, config_default builtin) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_bool, builtin, any_value());
    k.flag = value;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, char (S::*value)[16], config_default builtin,
                                   const char *const *allowed = nullptr) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_text, builtin, any_value());
    k.text16 = value;
    k.allowed = allowed;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, char (S::*value)[32], config_default builtin,
                                   const char *const *allowed = nullptr) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_text, builtin, any_value());
    k.text32 = value;
    k.allowed = allowed;
    return k;
}
template <typename S>
constexpr config_key<S> config_row(const char *name, uint8_t S::*set, char (S::*value)[256],
                                   config_default builtin) {
    config_key<S> k = config_row_of_kind<S>(name, set, key_text, builtin, any_value());
    k.text256 = value;
    return k;
}
template <typename S>
constexpr config_key<S> config_snapshots_row(const char *name, uint8_t S::*count_set, uint64_t S::*count,
                                             uint8_t S::*list_set, double (S::*times)[config_max_snapshot_times],
                                             uint64_t S::*list_count) {
    config_key<S> k = config_row_of_kind<S>(name, count_set, key_snapshots, no_default(), any_value());
    k.count = count;
    k.list_set = list_set;
    k.times = times;
    k.list_count = list_count;
    return k;
}
template <typename S>
constexpr config_key<S> config_bands_row(const char *name, spectral_band (S::*bands)[config_max_bands],
                                         uint64_t S::*band_count) {
    config_key<S> k = config_row_of_kind<S>(name, nullptr, key_bands, no_default(), any_value());
    k.bands = bands;
    k.list_count = band_count;
    return k;
}

// A row for field pair <key>_set / <key> of record S, named like the field.
#define CONFIG_KEY(S, key, ...) config_row<S>(#key, &S::key##_set, &S::key, __VA_ARGS__)

// The seven numbers of a `bands` element, in the order of the record; all
// are required.
struct config_band_field {
    const char *name;
    double spectral_band::*value;
};
inline constexpr config_band_field config_band_fields[] = {
    {"upper_freq_hz", &spectral_band::upper_freq_hz},
    {"noise_floor_db", &spectral_band::noise_floor_db},
    {"low_level_signal_threshold_db", &spectral_band::low_level_signal_threshold_db},
    {"peak_threshold_db", &spectral_band::peak_threshold_db},
    {"signal_tolerance_db", &spectral_band::signal_tolerance_db},
    {"low_level_signal_tolerance_db", &spectral_band::low_level_signal_tolerance_db},
    {"peak_tolerance_db", &spectral_band::peak_tolerance_db},
};

// The values that mean something for the two texts that name them; any other
// text loads with a notice (level fidelity then works as under "general", a
// sweep shape without sweep frequencies has nothing to shape). The spectral
// profile and the default profile are checked by the commands, with messages
// of their own.
inline constexpr const char *level_fidelity_profiles[] = {"general", "impulse", nullptr};
inline constexpr const char *freq_sweep_shapes[] = {"linear", "log", nullptr};

// The longest rolling window of artifact detection a file may ask for.
constexpr double artifact_window_samples_max = 32768;

// Level fidelity's defaults under its "impulse" profile; the table holds
// those of every other profile.
const double level_fidelity_impulse_noise_floor_db = -30.0;   // dBFS
const double level_fidelity_impulse_p99_tolerance_db = 1.94;  // dB

// Name and key table of each section record: config_section<S>::name,
// config_section<S>::keys.
template <typename S>
struct config_section;

template <>
struct config_section<general_settings> {
    using S = general_settings;
    static constexpr const char *name = "general";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, default_profile, no_default()),  // applied to its own file's record, not resolved
        // Also the alignment's silence threshold and the last fallback of the
        // two sections' own low-level thresholds.
        CONFIG_KEY(S, low_level_signal_threshold_db, default_value(-70.0)),
        CONFIG_KEY(S, length_mismatch_tolerance_pct, default_value(1.0)),
    };
};

template <>
struct config_section<level_fidelity_settings> {
    using S = level_fidelity_settings;
    static constexpr const char *name = "level_fidelity";
    static constexpr config_key<S> keys[] = {
        // By rule: level_fidelity_impulse_* under the "impulse" profile.
        CONFIG_KEY(S, noise_floor_db, default_by_rule(-80.0)),
        CONFIG_KEY(S, p99_tolerance_db, default_by_rule(1.02)),
        CONFIG_KEY(S, profile, default_text("general"), level_fidelity_profiles),
        CONFIG_KEY(S, min_sustained_run_ms, default_value(20.0)),
        CONFIG_KEY(S, gates_overall, default_value(true)),
    };
};

template <>
struct config_section<artifact_settings> {
    using S = artifact_settings;
    static constexpr const char *name = "artifact";
    static constexpr config_key<S> keys[] = {
        // The rolling window's cost grows with its length: a run whose
        // window is the limit takes no more than ten times a default run.
        CONFIG_KEY(S, window_samples, default_rate_scaled(64), between(1, artifact_window_samples_max)),
        CONFIG_KEY(S, k, default_value(6.0)),
        CONFIG_KEY(S, min_run, default_value(1)),
        CONFIG_KEY(S, noise_floor_db, default_value(-80.0)),
        CONFIG_KEY(S, gates_overall, default_value(true)),
        CONFIG_KEY(S, min_severity, default_value(4.0)),
        CONFIG_KEY(S, min_silence_clip_run, default_rate_scaled(8)),
        CONFIG_KEY(S, min_global_severity, default_value(100.0)),
    };
};

template <>
struct config_section<spectral_fidelity_settings> {
    using S = spectral_fidelity_settings;
    static constexpr const char *name = "spectral_fidelity";
    static constexpr config_key<S> keys[] = {
        // By rule: the largest of the rate's sizes that the aligned overlap
        // holds, down to this one.
        CONFIG_KEY(S, fft_size, default_by_rule(8192)),
        CONFIG_KEY(S, profile, default_text("freq_domain_multitone")),
        CONFIG_KEY(S, noise_floor_db, default_value(-100.0)),
        CONFIG_KEY(S, relative_noise_floor_db, no_default()),
        // By rule: general.low_level_signal_threshold_db (--config, then the
        // defaults file, then its default).
        CONFIG_KEY(S, low_level_signal_threshold_db, default_by_rule(-70.0)),
        CONFIG_KEY(S, peak_threshold_db, default_value(-60.0)),
        CONFIG_KEY(S, signal_tolerance_db, default_value(5.0)),
        CONFIG_KEY(S, low_level_signal_tolerance_db, default_value(10.0)),
        CONFIG_KEY(S, peak_tolerance_db, default_value(1.0)),
        config_bands_row<S>("bands", &S::bands, &S::band_count),
        // By rule: implied true for a sweep profile when no file places frames.
        CONFIG_KEY(S, continuous, default_by_rule(false)),
        CONFIG_KEY(S, overlap_fraction, no_default()),
        config_snapshots_row<S>("snapshots", &S::snapshot_count_set, &S::snapshot_count, &S::snapshot_times_set,
                                &S::snapshot_times, &S::snapshot_time_count),
        CONFIG_KEY(S, freq_sweep_start_hz, no_default()),
        CONFIG_KEY(S, freq_sweep_end_hz, no_default()),
        CONFIG_KEY(S, freq_sweep_shape, default_text("linear"), freq_sweep_shapes),
        CONFIG_KEY(S, amp_sweep_test_freq_hz, no_default()),
        CONFIG_KEY(S, sweep_search_window_cents, default_value(50.0)),
        CONFIG_KEY(S, sweep_edge_skip_samples, default_rate_scaled(4096)),
    };
};

template <>
struct config_section<distortion_settings> {
    using S = distortion_settings;
    static constexpr const char *name = "distortion";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, noise_floor_db, default_value(-100.0)),
        CONFIG_KEY(S, fundamental_notch_bins, default_value(20)),
        CONFIG_KEY(S, tolerance_ratio, default_value(0.01)),
        CONFIG_KEY(S, enabled, default_value(true)),
        CONFIG_KEY(S, continuous, default_value(false)),
        CONFIG_KEY(S, overlap_fraction, no_default()),
    };
};

template <>
struct config_section<bit_exact_settings> {
    using S = bit_exact_settings;
    static constexpr const char *name = "bit_exact";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, bit_deviation_db, default_value(0.0)),  // 0 asks for an exact match
        CONFIG_KEY(S, gates_overall, default_value(false)),
        CONFIG_KEY(S, enabled, default_value(true)),
    };
};

template <>
struct config_section<bit_accuracy_settings> {
    using S = bit_accuracy_settings;
    static constexpr const char *name = "bit_accuracy";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, enabled, default_value(false)),
        CONFIG_KEY(S, tolerance_db, default_value(108.0)),
    };
};

template <>
struct config_section<time_domain_settings> {
    using S = time_domain_settings;
    static constexpr const char *name = "time_domain";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, enabled, default_value(false)),
        CONFIG_KEY(S, noise_floor_db, default_value(-80.0)),
        CONFIG_KEY(S, peak_threshold_db, default_value(-60.0)),
        CONFIG_KEY(S, peak_tolerance_pct, default_value(10.0)),
        // By rule: as spectral_fidelity.low_level_signal_threshold_db.
        CONFIG_KEY(S, low_level_signal_threshold_db, default_by_rule(-70.0)),
        CONFIG_KEY(S, low_level_signal_tolerance_pct, default_value(50.0)),
        CONFIG_KEY(S, signal_tolerance_pct, default_value(50.0)),
    };
};

template <>
struct config_section<impulse_template_settings> {
    using S = impulse_template_settings;
    static constexpr const char *name = "impulse_template";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, enabled, default_value(false)),
        CONFIG_KEY(S, peak_threshold_db, default_value(-10.0)),
        CONFIG_KEY(S, ratio, default_value(1.25)),
        CONFIG_KEY(S, noise_floor_db, default_value(-30.0)),
        CONFIG_KEY(S, frame_size, default_value(8192)),
    };
};

template <>
struct config_section<loudness_settings> {
    using S = loudness_settings;
    static constexpr const char *name = "loudness";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, enabled, default_value(true)),
        CONFIG_KEY(S, integrated_tolerance_lu, default_value(0.5)),
        CONFIG_KEY(S, true_peak_tolerance_db, default_value(0.5)),
        CONFIG_KEY(S, true_peak_ceiling_dbtp, no_default()),  // setting it enables the ceiling test
        CONFIG_KEY(S, gates_overall, default_value(false)),
    };
};

// The defaults file's top-level `general` object.
template <>
struct config_section<defaults_general_settings> {
    using S = defaults_general_settings;
    static constexpr const char *name = "general";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, test_engineer, no_default()),
        CONFIG_KEY(S, test_product, no_default()),
        CONFIG_KEY(S, test_company_name, no_default()),
        CONFIG_KEY(S, tester_info_enabled, default_value(false)),
    };
};

// The defaults file's `alignment` object. The ranges keep the alignment's
// own messages meaningful (a negative search window or tolerance, or a
// correlation threshold outside [0, 1], would only print nonsense there).
template <>
struct config_section<alignment_settings> {
    using S = alignment_settings;
    static constexpr const char *name = "alignment";
    static constexpr config_key<S> keys[] = {
        CONFIG_KEY(S, fine_align_confidence_threshold, default_value(0.9), between(0.0, 1.0)),
        CONFIG_KEY(S, fine_align_max_search_sec, default_value(0.1), at_least(0.0)),
        CONFIG_KEY(S, fine_align_agreement_tolerance_samples, default_value(2), at_least(0.0)),
        // trim's sync-tone search; below 0 they would only fail later in
        // words that hide the cause ("PSR below threshold").
        CONFIG_KEY(S, sync_psr_threshold, default_value(6.0), at_least(0.0)),
        CONFIG_KEY(S, sync_search_window_sec, default_value(45.0), at_least(0.0)),  // seconds at each end
    };
};

// Calls f(section) for the ten sections of an analysis_settings (const or
// not), in their fixed order: general, level_fidelity, artifact,
// spectral_fidelity, distortion, bit_exact, bit_accuracy, time_domain,
// impulse_template, loudness.
template <typename Analysis, typename F>
void config_for_each_section(Analysis &settings, F &&f) {
    f(settings.general);
    f(settings.level_fidelity);
    f(settings.artifact);
    f(settings.spectral_fidelity);
    f(settings.distortion);
    f(settings.bit_exact);
    f(settings.bit_accuracy);
    f(settings.time_domain);
    f(settings.impulse_template);
    f(settings.loudness);
}

// Section record and value type of a field's member pointer.
template <typename M>
struct config_member;
template <typename S, typename T>
struct config_member<T S::*> {
    using section = S;
    using value = T;
};

const size_t config_no_key = SIZE_MAX;

// Index of the row whose value is member, or config_no_key.
template <typename S, typename M>
constexpr size_t config_key_index(M member) {
    const auto &keys = config_section<S>::keys;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
        if (keys[i].holds(member)) return i;
    return config_no_key;
}

// The row of a key, found at compile time from its value's member pointer:
// config_key_of<&artifact_settings::k>(). A key without a row does not build.
template <auto Member>
constexpr const config_key<typename config_member<decltype(Member)>::section> &config_key_of() {
    using S = typename config_member<decltype(Member)>::section;
    constexpr size_t index = config_key_index<S>(Member);
    static_assert(index != config_no_key, "the key has no row in its section's table");
    return config_section<S>::keys[index];
}

// The first set number of one section, in row order, that is not finite:
// the key's name, "bands" for any value of a band, "snapshots" for a snapshot
// time; null when every set number is finite. (The loaders refuse NaN, but
// 1e999 and -inf get through them; such a value would switch a gate off or
// print a non-number.)
template <typename S>
const char *config_first_non_finite(const S &settings) {
    for (const config_key<S> &k : config_section<S>::keys) {
        if (k.kind == key_number) {
            if (settings.*k.set && !std::isfinite(settings.*k.number)) return k.name;
        } else if (k.kind == key_bands) {
            for (uint64_t b = 0; b < settings.*k.list_count && b < config_max_bands; ++b)
                for (const config_band_field &f : config_band_fields)
                    if (!std::isfinite((settings.*k.bands)[b].*f.value)) return k.name;
        } else if (k.kind == key_snapshots && settings.*k.list_set) {
            for (uint64_t i = 0; i < settings.*k.list_count && i < config_max_snapshot_times; ++i)
                if (!std::isfinite((settings.*k.times)[i])) return k.name;
        }
    }
    return nullptr;
}

// The set value of a number, integer or count row as a double, into
// *value; false when the row is of another kind or not set.
template <typename S>
bool config_number_value(const S &settings, const config_key<S> &k, double *value) {
    if (k.kind == key_number && settings.*k.set)
        *value = settings.*k.number;
    else if (k.kind == key_integer && settings.*k.set)
        *value = settings.*k.integer;
    else if (k.kind == key_count && settings.*k.set)
        *value = static_cast<double>(settings.*k.count);
    else
        return false;
    return true;
}

// The first row of one section, in row order, whose set value lies outside
// the row's range; null when every set value with a range is inside it.
template <typename S>
const config_key<S> *config_first_out_of_range(const S &settings) {
    double value = 0.0;
    for (const config_key<S> &k : config_section<S>::keys) {
        if (!k.range.has_min && !k.range.has_max) continue;
        if (!config_number_value(settings, k, &value)) continue;
        // Written so that a value that is not a number is outside too.
        if ((k.range.has_min && !(value >= k.range.min)) || (k.range.has_max && !(value <= k.range.max))) return &k;
    }
    return nullptr;
}
