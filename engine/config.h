// Settings records and the loaders of the two configuration files: the file
// given with `analyze --config` and the defaults file "corvane-defaults.cfg".
//
// A record holds only what one file sets. Every key is a pair: a set flag
// (`<key>_set`, 1 when the file gave the value) followed by the value, named
// exactly like the key. A value-initialized record (`analysis_settings s{};`)
// sets nothing, and a value means something only when its flag is 1. The
// records hold no built-in default; the commands layer the sources, with the
// defaults that engine/config_keys.h lists beside each key. The loaders read
// every section through those key tables.
//
// The file format: one JSON object, in which "//" starts a comment running
// to the end of the line (a LF or a CR) wherever no string is open; at most
// 16383 bytes. A file that is not one JSON object is refused with the line
// and column of the first thing that does not fit. A comment that runs on
// past a character some editors show as a line end (VT, FF, U+0085, U+2028,
// U+2029) with text after it is a notice: that text is part of the comment.
//
// A file that holds nothing but blanks and comments loads as "{}": nothing
// set, no notice.
//
// Key and section names are compared as JSON reads them (escapes decoded);
// a name that holds a control character or half a surrogate pair refuses
// the file.
//
// Accepted values (anything else refuses the file, naming key and value,
// when the command that reads the file reads that key; see config_reader):
//   number   f64: a JSON number (one beyond the range of a double reads as
//            infinite, which the commands then refuse by name)
//   integer  int32: a whole number from -2147483648 to 2147483647
//   count    uint64: a whole number from 1 to 2147483647
//   bool     true or false
//   text[N]  a JSON string of at most N - 1 bytes once decoded, \u escapes
//            as UTF-8 (a surrogate pair as one character); a control
//            character (below U+0020, escaped: \n, \t, \b, \u0000 ...) or half
//            a surrogate pair is refused. level_fidelity.profile and
//            spectral_fidelity.freq_sweep_shape name their values; any other
//            text is accepted, kept, and told about as a notice
//
// Every key is read where the key tables place it (engine/config_read.h):
// the ten sections at the top of a --config file (or inside its top-level
// `analysis` object), the defaults file's `general`, `alignment` and
// `analysis` objects at its top, each key a member of its section's object,
// each band and snapshot value a member of its list's element. Of two
// members of one name the first is read (when it is ignored, for its size or
// as unknown, neither is). Whatever else the file holds is reported as a
// notice: a name no table knows (with the object or list it stands in), a
// repeated name, an `alignment` section in a --config file.
//
// A section's object text (from its '{' to its matching '}') must be shorter
// than 4096 bytes, as must the defaults file's whole `analysis` object; a
// longer one is ignored as if absent, with a notice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/file_ops.h"

const size_t config_file_capacity = 16384;       // bytes read, NUL included: files of <= 16383 bytes
const size_t config_section_capacity = 4096;     // a section's object text must be shorter
const size_t config_snapshot_capacity = 256;     // a `snapshots` element's object text must be shorter
const size_t config_max_snapshot_times = 25;     // elements of a `snapshots` list
const size_t config_max_bands = 5;               // elements of a `bands` list
const uint64_t config_snapshots_true_count = 5;  // `"snapshots": true` means five evenly placed snapshots

struct general_settings {
    uint8_t default_profile_set;
    char default_profile[32];  // preset that fills further keys of its own record
    uint8_t low_level_signal_threshold_db_set;
    double low_level_signal_threshold_db;  // dBFS
    uint8_t length_mismatch_tolerance_pct_set;
    double length_mismatch_tolerance_pct;  // percent of the reference
};

struct level_fidelity_settings {
    uint8_t noise_floor_db_set;
    double noise_floor_db;  // dBFS
    uint8_t p99_tolerance_db_set;
    double p99_tolerance_db;  // dB
    uint8_t profile_set;
    char profile[16];  // "general" or "impulse"
    uint8_t min_sustained_run_ms_set;
    double min_sustained_run_ms;  // ms
    uint8_t gates_overall_set;
    uint8_t gates_overall;
};

struct artifact_settings {
    uint8_t window_samples_set;
    uint64_t window_samples;  // samples, count
    uint8_t k_set;
    double k;  // robust standard deviations
    uint8_t min_run_set;
    uint64_t min_run;  // samples, count
    uint8_t noise_floor_db_set;
    double noise_floor_db;  // dBFS
    uint8_t gates_overall_set;
    uint8_t gates_overall;
    uint8_t min_severity_set;
    double min_severity;
    uint8_t min_silence_clip_run_set;
    uint64_t min_silence_clip_run;  // samples, count
    uint8_t min_global_severity_set;
    double min_global_severity;
};

// One frequency range of the spectral check with its own thresholds; every
// field is required in a `bands` element.
struct spectral_band {
    double upper_freq_hz;                  // Hz, upper edge of the range
    double noise_floor_db;                 // dBFS
    double low_level_signal_threshold_db;  // dBFS
    double peak_threshold_db;              // dBFS
    double signal_tolerance_db;            // dB
    double low_level_signal_tolerance_db;  // dB
    double peak_tolerance_db;              // dB
};

struct spectral_fidelity_settings {
    uint8_t fft_size_set;
    uint64_t fft_size;  // samples, count
    uint8_t profile_set;
    char profile[32];  // "freq_domain_multitone", "freq_sweep" or "amp_sweep"
    uint8_t noise_floor_db_set;
    double noise_floor_db;  // dBFS
    uint8_t relative_noise_floor_db_set;
    double relative_noise_floor_db;  // dB below the tracked peak
    uint8_t low_level_signal_threshold_db_set;
    double low_level_signal_threshold_db;  // dBFS
    uint8_t peak_threshold_db_set;
    double peak_threshold_db;  // dBFS
    uint8_t signal_tolerance_db_set;
    double signal_tolerance_db;  // dB
    uint8_t low_level_signal_tolerance_db_set;
    double low_level_signal_tolerance_db;  // dB
    uint8_t peak_tolerance_db_set;
    double peak_tolerance_db;  // dB
    // `bands`: 0 to 5 bands; band_count 0 means none (no separate flag).
    uint64_t band_count;
    spectral_band bands[config_max_bands];
    uint8_t continuous_set;
    uint8_t continuous;
    uint8_t overlap_fraction_set;
    double overlap_fraction;  // fraction of a frame, 0..1
    // `snapshots`, in one of two forms; one file sets at most one of them.
    uint8_t snapshot_count_set;
    uint64_t snapshot_count;  // evenly placed snapshots (an integer > 0, or 5 for true)
    uint8_t snapshot_times_set;
    double snapshot_times[config_max_snapshot_times];  // seconds
    uint64_t snapshot_time_count;                      // 1..25 when snapshot_times_set
    uint8_t freq_sweep_start_hz_set;
    double freq_sweep_start_hz;  // Hz
    uint8_t freq_sweep_end_hz_set;
    double freq_sweep_end_hz;  // Hz
    uint8_t freq_sweep_shape_set;
    char freq_sweep_shape[32];  // "linear" or "log"
    uint8_t amp_sweep_test_freq_hz_set;
    double amp_sweep_test_freq_hz;  // Hz
    uint8_t sweep_search_window_cents_set;
    double sweep_search_window_cents;  // cents, half width
    uint8_t sweep_edge_skip_samples_set;
    int32_t sweep_edge_skip_samples;  // frames, any value
};

struct distortion_settings {
    uint8_t noise_floor_db_set;
    double noise_floor_db;  // dBFS
    uint8_t fundamental_notch_bins_set;
    uint64_t fundamental_notch_bins;  // bins, count
    uint8_t tolerance_ratio_set;
    double tolerance_ratio;  // THD+N as a ratio
    uint8_t enabled_set;
    uint8_t enabled;
    uint8_t continuous_set;
    uint8_t continuous;
    uint8_t overlap_fraction_set;
    double overlap_fraction;  // fraction of a frame, 0..1
};

struct bit_exact_settings {
    uint8_t bit_deviation_db_set;
    double bit_deviation_db;  // dB; 0 asks for an exact match
    uint8_t gates_overall_set;
    uint8_t gates_overall;
    uint8_t enabled_set;
    uint8_t enabled;
};

struct bit_accuracy_settings {
    uint8_t enabled_set;
    uint8_t enabled;
    uint8_t tolerance_db_set;
    double tolerance_db;  // dB
};

struct time_domain_settings {
    uint8_t enabled_set;
    uint8_t enabled;
    uint8_t noise_floor_db_set;
    double noise_floor_db;  // dBFS
    uint8_t peak_threshold_db_set;
    double peak_threshold_db;  // dBFS
    uint8_t peak_tolerance_pct_set;
    double peak_tolerance_pct;  // percent
    uint8_t low_level_signal_threshold_db_set;
    double low_level_signal_threshold_db;  // dBFS
    uint8_t low_level_signal_tolerance_pct_set;
    double low_level_signal_tolerance_pct;  // percent
    uint8_t signal_tolerance_pct_set;
    double signal_tolerance_pct;  // percent
};

struct impulse_template_settings {
    uint8_t enabled_set;
    uint8_t enabled;
    uint8_t peak_threshold_db_set;
    double peak_threshold_db;  // dBFS
    uint8_t ratio_set;
    double ratio;  // factor on the reference's magnitude
    uint8_t noise_floor_db_set;
    double noise_floor_db;  // dBFS
    uint8_t frame_size_set;
    uint64_t frame_size;  // samples, count
};

struct loudness_settings {
    uint8_t enabled_set;
    uint8_t enabled;
    uint8_t integrated_tolerance_lu_set;
    double integrated_tolerance_lu;  // LU
    uint8_t true_peak_tolerance_db_set;
    double true_peak_tolerance_db;  // dB
    uint8_t true_peak_ceiling_dbtp_set;
    double true_peak_ceiling_dbtp;  // dBTP
    uint8_t gates_overall_set;
    uint8_t gates_overall;
};

// The check settings of one configuration source, section by section.
struct analysis_settings {
    general_settings general;
    level_fidelity_settings level_fidelity;
    artifact_settings artifact;
    spectral_fidelity_settings spectral_fidelity;
    distortion_settings distortion;
    bit_exact_settings bit_exact;
    bit_accuracy_settings bit_accuracy;
    time_domain_settings time_domain;
    impulse_template_settings impulse_template;
    loudness_settings loudness;
};

// The defaults file's top-level `general` object: the tester names.
struct defaults_general_settings {
    uint8_t test_engineer_set;
    char test_engineer[256];
    uint8_t test_product_set;
    char test_product[256];
    uint8_t test_company_name_set;
    char test_company_name[256];
    uint8_t tester_info_enabled_set;
    uint8_t tester_info_enabled;  // whether the three names are shown at all
};

struct alignment_settings {
    uint8_t fine_align_confidence_threshold_set;
    double fine_align_confidence_threshold;  // correlation, 0..1
    uint8_t fine_align_max_search_sec_set;
    double fine_align_max_search_sec;  // seconds, half width of the lag search
    uint8_t fine_align_agreement_tolerance_samples_set;
    int32_t fine_align_agreement_tolerance_samples;  // frames, any value
    uint8_t sync_psr_threshold_set;
    double sync_psr_threshold;  // peak-to-sidelobe ratio
    uint8_t sync_search_window_sec_set;
    double sync_search_window_sec;  // seconds
};

// What the defaults file sets.
struct defaults_settings {
    defaults_general_settings general;
    alignment_settings alignment;
    analysis_settings analysis;  // its `analysis` object
};

// The commands that read the defaults file, and the keys each reads; a
// --config file is analyze's alone, and every key of it is read.
//   analyze  every key but trim's two
//   trim     alignment.sync_psr_threshold and alignment.sync_search_window_sec
//   plot     the tester keys of the top-level `general`, and the
//            `spectral_fidelity` section's fft_size and noise_floor_db in
//            `analysis`
// A value of the wrong kind stops only a command that reads it: a shared
// defaults file never stops a command for a key that command does not read.
enum class config_reader : uint8_t { analyze, trim, plot };

// Whether reader reads place of the defaults file: a key as the file places
// it ("alignment.sync_psr_threshold", "analysis.artifact.k") or a section
// ("general", "analysis", "analysis.spectral_fidelity"), which it reads when
// it reads a key inside it.
bool config_reader_reads(config_reader reader, const char *place);

// "analyze", "trim" or "plot".
const char *config_reader_name(config_reader reader);

// Why a load failed.
enum class config_failure : uint8_t {
    none,
    not_found,      // nothing at the path (a --config file, or a named defaults file)
    refused,        // the system refused the open, or it is no regular file: `refusal` says why
    too_large,      // more than 16383 bytes
    read_error,     // the read itself failed
    out_of_memory,  // the heap refused the text buffers
    syntax,         // not one JSON object: `detail` is "line L, column C: <what>"
    bad_value,      // a key's value is not of its kind: `detail` is "<key> expects <what> (got <value>)";
                    // or a key's name holds a control character or half a surrogate pair
};

// Something a load passed over or accepted with a doubt, to be told to the
// user as a warning.
enum class config_notice_kind : uint8_t {
    oversized_section,    // a section (or the `analysis` object) of 4096 bytes or more, ignored
    unknown_key,          // a key or section that no table knows, or one standing where no table places it
    shadowed_key,         // a member of the same name as an earlier one in its object, which is read instead
    alignment_in_config,  // an `alignment` section in a --config file
    unnamed_profile,      // level_fidelity.profile other than "general" or "impulse": counts as "general"
    unnamed_sweep_shape,  // freq_sweep_shape other than "linear" or "log"; the commands judge it on their layers
    shadowed_by_ignored,  // as shadowed_key, but the earlier member was itself ignored (too large, or unknown)
    comment_runs_on,      // a comment holds a character shown as a line end by some editors, and text after it
    unread_bad_value,     // a value not of its key's kind, of a key the reading command does not read: ignored
    text_not_utf8,        // a tester name, read by the reading command, holds bytes that are not UTF-8
};

const size_t config_notice_max = 32;
const size_t config_path_capacity = 160;     // bytes of a key's path in a notice
const size_t config_detail_capacity = 512;   // bytes of a failure's detail
const size_t config_notice_value_capacity = 384;  // the words of a notice: a text, shown, or why a value is refused

// A notice's texts are UTF-8 whatever the file holds: a byte that is not is
// shown as "\xHH".
struct config_notice {
    config_notice_kind kind;
    char path[config_path_capacity];  // the key as the file places it, "section.key", "a.b[2].c" (cut: "...")
    char value[config_notice_value_capacity];  // unnamed_profile, unnamed_sweep_shape, text_not_utf8: the
                                               // text given; comment_runs_on: the character, "U+2028" ...;
                                               // unread_bad_value: "expects <what> (got <value>)"
    uint64_t line;                             // comment_runs_on: the comment's line, from 1
};

// What a load found besides the settings: why it failed, and what it passed
// over. Notices stand in document order; only the first config_notice_max
// are kept, notice_count counts them all.
struct config_report {
    config_failure failure;
    config_reader reader;                  // the command the file was read for
    input_refusal refusal;                 // refused: the system's reason
    char detail[config_detail_capacity];  // syntax and bad_value: the words above
    uint64_t notice_count;
    config_notice notices[config_notice_max];
};

// A new notice of the given kind, cleared, at the end of report's notices;
// null past config_notice_max (it is counted all the same).
config_notice *config_add_notice(config_report *report, config_notice_kind kind);

// The reason of a failed load in words, into out (cut to fit): "file not
// found", "cannot open: <system reason>", "not a regular file", "larger than
// 16383 bytes", "read error", "out of memory", or the detail.
void config_failure_text(const config_report &report, char *out, size_t capacity);

// Loads the `--config` file at path into settings (value-initialized
// first): the ten sections at the top level or in a top-level `analysis`
// object. False, with report->failure saying why, when the file is missing
// or cannot be read, holds more than 16383 bytes, is not one JSON object,
// or holds a value not of its key's kind (settings is then zeroed). report
// (cleared first; may be null) also receives the notices of a load that
// succeeds, and those of comments that run on (comment_runs_on) of a text
// that is then refused.
bool config_load_analysis(const char *path, analysis_settings *settings, config_report *report = nullptr);

// Loads the defaults file at path into settings (value-initialized first),
// for the command reader: the top-level `general` object (tester keys), the
// top-level `alignment` object and the ten sections inside the top-level
// `analysis` object. A path where nothing exists (path_absent) is success
// with nothing set. Otherwise the same failures as config_load_analysis (a
// loop of links is refused with the system's reason), but a value of the
// wrong kind refuses the file only when reader reads its key; else the key
// stays unset, with an unread_bad_value notice.
bool config_load_defaults(const char *path, defaults_settings *settings, config_report *report = nullptr,
                          config_reader reader = config_reader::analyze);

// Copies input to output (config_file_capacity bytes) without its "//"
// comments; a comment inside a string is text. A comment runs up to, not
// including, the next LF or CR (or to the end of the text). False when the
// output would exceed 16383 characters, which an input that the loaders read
// never does. The output is NUL-terminated on success. report (may be null)
// receives a comment_runs_on notice for each comment that runs on past VT,
// FF, U+0085, U+2028 or U+2029 with more than blanks after it.
bool config_strip_comments(const char *input, char *output, config_report *report = nullptr);
