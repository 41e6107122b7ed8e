// Configuration files: the loaders' rules and the textual-lookup quirks that
// stored files rely on, the note of sections dropped for size, and generated
// files that must load to exactly what Python's json module reads from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config.h"
#include "test_support.h"

using namespace ts;

namespace {

// ---- What a record sets, as sorted "section.key=value" lines ---------------

enum kind { NUM, INT, COUNT, BOOL, TEXT };

template <class T>
struct kind_of;
template <>
struct kind_of<double> {
    static constexpr kind value = NUM;
};
template <>
struct kind_of<int32_t> {
    static constexpr kind value = INT;
};
template <>
struct kind_of<uint64_t> {
    static constexpr kind value = COUNT;
};
template <>
struct kind_of<uint8_t> {
    static constexpr kind value = BOOL;
};
template <size_t N>
struct kind_of<char[N]> {
    static constexpr kind value = TEXT;
};

// The kind a key has in the file format, checked against the record's field.
template <kind K, class V>
constexpr kind checked_kind() {
    static_assert(kind_of<V>::value == K, "field type does not match the key's kind");
    return K;
}

struct field {
    const char *key;
    kind k;
    size_t set_offset, value_offset, size;
};

#define FIELD(T, key, K) \
    field { #key, checked_kind<K, decltype(T::key)>(), offsetof(T, key##_set), offsetof(T, key), sizeof(T::key) }

struct section_schema {
    const char *name;
    size_t offset;  // of the section record within its parent
    std::vector<field> fields;
};

// Every key of the ten sections, as the file format lists them (the spectral
// lists `bands` and `snapshots` are handled on their own).
const std::vector<section_schema> &analysis_schema() {
    using G = general_settings;
    using L = level_fidelity_settings;
    using A = artifact_settings;
    using S = spectral_fidelity_settings;
    using D = distortion_settings;
    using E = bit_exact_settings;
    using B = bit_accuracy_settings;
    using T = time_domain_settings;
    using I = impulse_template_settings;
    using O = loudness_settings;
    static const std::vector<section_schema> schema = {
        {"general",
         offsetof(analysis_settings, general),
         {FIELD(G, default_profile, TEXT), FIELD(G, low_level_signal_threshold_db, NUM),
          FIELD(G, length_mismatch_tolerance_pct, NUM)}},
        {"level_fidelity",
         offsetof(analysis_settings, level_fidelity),
         {FIELD(L, noise_floor_db, NUM), FIELD(L, p99_tolerance_db, NUM), FIELD(L, profile, TEXT),
          FIELD(L, min_sustained_run_ms, NUM), FIELD(L, gates_overall, BOOL)}},
        {"artifact",
         offsetof(analysis_settings, artifact),
         {FIELD(A, window_samples, COUNT), FIELD(A, k, NUM), FIELD(A, min_run, COUNT), FIELD(A, noise_floor_db, NUM),
          FIELD(A, gates_overall, BOOL), FIELD(A, min_severity, NUM), FIELD(A, min_silence_clip_run, COUNT),
          FIELD(A, min_global_severity, NUM)}},
        {"spectral_fidelity",
         offsetof(analysis_settings, spectral_fidelity),
         {FIELD(S, fft_size, COUNT), FIELD(S, profile, TEXT), FIELD(S, noise_floor_db, NUM),
          FIELD(S, relative_noise_floor_db, NUM), FIELD(S, low_level_signal_threshold_db, NUM),
          FIELD(S, peak_threshold_db, NUM), FIELD(S, signal_tolerance_db, NUM),
          FIELD(S, low_level_signal_tolerance_db, NUM), FIELD(S, peak_tolerance_db, NUM), FIELD(S, continuous, BOOL),
          FIELD(S, overlap_fraction, NUM), FIELD(S, freq_sweep_start_hz, NUM), FIELD(S, freq_sweep_end_hz, NUM),
          FIELD(S, freq_sweep_shape, TEXT), FIELD(S, amp_sweep_test_freq_hz, NUM),
          FIELD(S, sweep_search_window_cents, NUM), FIELD(S, sweep_edge_skip_samples, INT)}},
        {"distortion",
         offsetof(analysis_settings, distortion),
         {FIELD(D, noise_floor_db, NUM), FIELD(D, fundamental_notch_bins, COUNT), FIELD(D, tolerance_ratio, NUM),
          FIELD(D, enabled, BOOL), FIELD(D, continuous, BOOL), FIELD(D, overlap_fraction, NUM)}},
        {"bit_exact",
         offsetof(analysis_settings, bit_exact),
         {FIELD(E, bit_deviation_db, NUM), FIELD(E, gates_overall, BOOL), FIELD(E, enabled, BOOL)}},
        {"bit_accuracy", offsetof(analysis_settings, bit_accuracy), {FIELD(B, enabled, BOOL), FIELD(B, tolerance_db, NUM)}},
        {"time_domain",
         offsetof(analysis_settings, time_domain),
         {FIELD(T, enabled, BOOL), FIELD(T, noise_floor_db, NUM), FIELD(T, peak_threshold_db, NUM),
          FIELD(T, peak_tolerance_pct, NUM), FIELD(T, low_level_signal_threshold_db, NUM),
          FIELD(T, low_level_signal_tolerance_pct, NUM), FIELD(T, signal_tolerance_pct, NUM)}},
        {"impulse_template",
         offsetof(analysis_settings, impulse_template),
         {FIELD(I, enabled, BOOL), FIELD(I, peak_threshold_db, NUM), FIELD(I, ratio, NUM), FIELD(I, noise_floor_db, NUM),
          FIELD(I, frame_size, COUNT)}},
        {"loudness",
         offsetof(analysis_settings, loudness),
         {FIELD(O, enabled, BOOL), FIELD(O, integrated_tolerance_lu, NUM), FIELD(O, true_peak_tolerance_db, NUM),
          FIELD(O, true_peak_ceiling_dbtp, NUM), FIELD(O, gates_overall, BOOL)}},
    };
    return schema;
}

const std::vector<section_schema> &defaults_schema() {
    using G = defaults_general_settings;
    using A = alignment_settings;
    static const std::vector<section_schema> schema = {
        {"general",
         offsetof(defaults_settings, general),
         {FIELD(G, test_engineer, TEXT), FIELD(G, test_product, TEXT), FIELD(G, test_company_name, TEXT),
          FIELD(G, tester_info_enabled, BOOL)}},
        {"alignment",
         offsetof(defaults_settings, alignment),
         {FIELD(A, fine_align_confidence_threshold, NUM), FIELD(A, fine_align_max_search_sec, NUM),
          FIELD(A, fine_align_agreement_tolerance_samples, INT), FIELD(A, sync_psr_threshold, NUM),
          FIELD(A, sync_search_window_sec, NUM)}},
    };
    return schema;
}

const char *const band_keys[] = {"upper_freq_hz",       "noise_floor_db",
                                 "low_level_signal_threshold_db", "peak_threshold_db",
                                 "signal_tolerance_db", "low_level_signal_tolerance_db",
                                 "peak_tolerance_db"};

std::string num(double v) {
    char b[64];
    snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Printable ASCII as it is, every other byte (and the backslash) as \xHH.
std::string printable(const char *s) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            out += static_cast<char>(*p);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", *p);
            out += b;
        }
    }
    return out;
}

void dump_sections(const char *record, const std::vector<section_schema> &schema, const std::string &prefix,
                   std::vector<std::string> *lines) {
    for (const section_schema &s : schema) {
        const char *base = record + s.offset;
        for (const field &f : s.fields) {
            if (!base[f.set_offset]) continue;
            const char *v = base + f.value_offset;
            std::string text;
            if (f.k == NUM) {
                double d;
                memcpy(&d, v, sizeof d);
                text = num(d);
            } else if (f.k == INT) {
                int32_t i;
                memcpy(&i, v, sizeof i);
                text = std::to_string(i);
            } else if (f.k == COUNT) {
                uint64_t u;
                memcpy(&u, v, sizeof u);
                text = std::to_string(u);
            } else if (f.k == BOOL) {
                text = std::to_string(static_cast<int>(static_cast<uint8_t>(*v)));
            } else {
                text = printable(std::string(v, strnlen(v, f.size)).c_str());
            }
            lines->push_back(prefix + s.name + "." + f.key + "=" + text);
        }
    }
}

void dump_analysis(const analysis_settings &a, const std::string &prefix, std::vector<std::string> *lines) {
    dump_sections(reinterpret_cast<const char *>(&a), analysis_schema(), prefix, lines);
    const spectral_fidelity_settings &s = a.spectral_fidelity;
    const std::string p = prefix + "spectral_fidelity.";
    if (s.snapshot_count_set) lines->push_back(p + "snapshot_count=" + std::to_string(s.snapshot_count));
    if (s.snapshot_times_set) {
        std::string t;
        for (uint64_t i = 0; i < s.snapshot_time_count && i < config_max_snapshot_times; ++i)
            t += (i ? "," : "") + num(s.snapshot_times[i]);
        lines->push_back(p + "snapshot_times=" + t);
    }
    for (uint64_t i = 0; i < s.band_count && i < config_max_bands; ++i) {
        const spectral_band &b = s.bands[i];
        const double v[] = {b.upper_freq_hz,       b.noise_floor_db,
                            b.low_level_signal_threshold_db, b.peak_threshold_db,
                            b.signal_tolerance_db, b.low_level_signal_tolerance_db,
                            b.peak_tolerance_db};
        std::string t;
        for (size_t j = 0; j < 7; ++j) t += (j ? "," : "") + num(v[j]);
        lines->push_back(p + "bands[" + std::to_string(i) + "]=" + t);
    }
}

std::string joined_sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

std::string dump(const analysis_settings &a) {
    std::vector<std::string> lines;
    dump_analysis(a, "", &lines);
    return joined_sorted(lines);
}

std::string dump(const defaults_settings &d) {
    std::vector<std::string> lines;
    dump_sections(reinterpret_cast<const char *>(&d), defaults_schema(), "", &lines);
    dump_analysis(d.analysis, "analysis.", &lines);
    return joined_sorted(lines);
}

// Expected lines written in any order, one per line.
std::string sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return joined_sorted(lines);
}

std::string ignored_names(const config_ignored &ig) {
    std::string out;
    for (uint64_t i = 0; i < ig.count; ++i) out += (i ? "," : "") + std::string(ig.names[i]);
    return out;
}

// ---- Small text builders for the table ---------------------------------------

// prefix + blanks + suffix, exactly total bytes.
std::string padded(const std::string &prefix, const std::string &suffix, size_t total) {
    return prefix + std::string(total - prefix.size() - suffix.size(), ' ') + suffix;
}

// An object text of exactly n bytes: the members, then a "pad" string.
std::string sized_object(const std::string &members, size_t n) {
    const std::string head = "{" + members + (members.empty() ? "" : ",") + "\"pad\":\"";
    return head + std::string(n - head.size() - 2, 'x') + "\"}";
}

std::string band(int upper, const char *drop = nullptr) {
    std::string out = "{";
    double v = upper;
    for (const char *k : band_keys) {
        if (drop && strcmp(k, drop) == 0) {
            v -= 1;
            continue;
        }
        out += std::string(out.size() > 1 ? "," : "") + "\"" + k + "\":" + num(v);
        v -= 1;
    }
    return out + "}";
}

std::string band_line(int i, int upper) {
    std::string t;
    for (int j = 0; j < 7; ++j) t += (j ? "," : "") + num(upper - j);
    return "spectral_fidelity.bands[" + std::to_string(i) + "]=" + t;
}

// The section keys that band(upper) lends to a section lacking them before its
// `bands` list.
std::string shadowed_lines(int upper) {
    std::string out;
    for (int j = 1; j < 7; ++j) out += "spectral_fidelity." + std::string(band_keys[j]) + "=" + num(upper - j) + "\n";
    return out;
}

std::string snapshot_list(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? ", " : "") + "{\"time_sec\": " + num(i * 0.5) + "}";
    return out + "]";
}

std::string spectral(const std::string &members) { return "{\"spectral_fidelity\":{" + members + "}}"; }

struct load_case {
    std::string name;
    bool defaults;        // config_load_defaults, else config_load_analysis
    std::string text;     // the file's bytes
    bool ok;              // loader result
    std::string expect;   // the keys set, one "section.key=value" per line, any order
    std::string ignored;  // sections noted as dropped for size
};

}  // namespace

TEST(Config, LoaderRulesAndKeptQuirks) {
    const bool A = false, D = true;
    const std::string times25 = [] {
        std::string t;
        for (int i = 0; i < 25; ++i) t += (i ? "," : "") + num(i * 0.5);
        return "spectral_fidelity.snapshot_times=" + t;
    }();
    const std::string five_bands = band(100) + "," + band(200) + "," + band(300) + "," + band(400) + "," + band(500);
    const std::string five_band_lines = band_line(0, 100) + "\n" + band_line(1, 200) + "\n" + band_line(2, 300) +
                                        "\n" + band_line(3, 400) + "\n" + band_line(4, 500);
    const std::string sections = R"("general":{"default_profile":"time_domain"},"loudness":{"enabled":true},)"
                                 R"("spectral_fidelity":{"fft_size":8192,"snapshots":2})";
    const std::string section_lines =
        "general.default_profile=time_domain\nloudness.enabled=1\n"
        "spectral_fidelity.fft_size=8192\nspectral_fidelity.snapshot_count=2";
    const std::string small_loudness = R"("loudness":{"gates_overall":false})";

    const std::vector<load_case> cases = {
        {"empty object", A, "{}", true, "", ""},
        {"empty object, defaults file", D, "{}", true, "", ""},
        {"empty file", A, "", true, "", ""},
        {"16383 bytes load", A, padded(R"({"general":{"length_mismatch_tolerance_pct":2.5})", "}", 16383), true,
         "general.length_mismatch_tolerance_pct=2.5", ""},
        {"16384 bytes fail", A, padded(R"({"general":{"length_mismatch_tolerance_pct":2.5})", "}", 16384), false, "",
         ""},
        {"16383 bytes load, defaults file", D, padded(R"({"alignment":{"sync_psr_threshold":7})", "}", 16383), true,
         "alignment.sync_psr_threshold=7", ""},
        {"16384 bytes fail, defaults file", D, padded(R"({"alignment":{"sync_psr_threshold":7})", "}", 16384), false,
         "", ""},
        {"16383 bytes of which the comments are most", A,
         padded("// head\n{\"bit_exact\":{\"enabled\":true}} //", "", 16383), true, "bit_exact.enabled=1", ""},
        {"text ends at a NUL byte", A, std::string("{\"loudness\":{\"enabled\":true}}") + std::string(1, '\0') + "{{{", true,
         "loudness.enabled=1", ""},

        // Comments.
        {"// inside a string is text", A,
         "{\"general\":{\"default_profile\":\"a//b\", \"low_level_signal_threshold_db\": -60 // -61\n}}", true,
         "general.default_profile=a//b\ngeneral.low_level_signal_threshold_db=-60", ""},
        {"// after an escaped quote is still inside the string", A, R"({"level_fidelity":{"profile":"x\"//y"}})",
         true, "level_fidelity.profile=x\"//y", ""},
        {"a comment removes the rest of its line only", A,
         "{\"loudness\":{\"enabled\":true, // \"gates_overall\": true,\n \"integrated_tolerance_lu\": 1.5}}", true,
         "loudness.enabled=1\nloudness.integrated_tolerance_lu=1.5", ""},
        {"braces and quotes in comments do not count", A,
         "{ // { \"open\n\"bit_exact\":{\"enabled\":false} // }\n}", true, "bit_exact.enabled=0", ""},
        {"last line a comment without LF", A, "{\"bit_accuracy\":{\"tolerance_db\":0.5}}\n// the end", true,
         "bit_accuracy.tolerance_db=0.5", ""},
        {"block comments are not comments", A, "/* { */ {}", false, "", ""},

        // Counts, integers, numbers, texts.
        {"fft_size 0 unset", A, spectral(R"("fft_size":0)"), true, "", ""},
        {"fft_size -4096 unset", A, spectral(R"("fft_size":-4096)"), true, "", ""},
        {"fft_size 4096.7 sets 4096", A, spectral(R"("fft_size":4096.7)"), true, "spectral_fidelity.fft_size=4096",
         ""},
        {"fft_size \"4096\" unset", A, spectral(R"("fft_size":"4096")"), true, "", ""},
        {"count digits wrap in 32 bits", A, R"({"impulse_template":{"frame_size":4294967297}})", true,
         "impulse_template.frame_size=1", ""},
        {"other counts of 0 and below unset", A,
         R"({"artifact":{"window_samples":0,"min_run":-1,"min_silence_clip_run":3},"distortion":{"fundamental_notch_bins":-2}})",
         true, "artifact.min_silence_clip_run=3", ""},
        {"an integer that is not a count takes -5", A, spectral(R"("sweep_edge_skip_samples":-5)"), true,
         "spectral_fidelity.sweep_edge_skip_samples=-5", ""},
        {"alignment tolerance takes -1", D, R"({"alignment":{"fine_align_agreement_tolerance_samples":-1}})", true,
         "alignment.fine_align_agreement_tolerance_samples=-1", ""},
        {"NaN is unset, -inf is a number", A,
         R"({"general":{"low_level_signal_threshold_db":-nan,"length_mismatch_tolerance_pct":-inf}})", true,
         "general.length_mismatch_tolerance_pct=-inf", ""},
        {"+1 and .5 unset, exponent read", A,
         R"({"time_domain":{"noise_floor_db":+1,"peak_threshold_db":.5,"peak_tolerance_pct":25e-1}})", true,
         "time_domain.peak_tolerance_pct=2.5", ""},
        {"text of capacity - 1 set, of capacity unset", A,
         R"({"level_fidelity":{"profile":"123456789012345"},"spectral_fidelity":{"profile":"12345678901234567890123456789012"}})",
         true, "level_fidelity.profile=123456789012345", ""},
        {"text escapes", A, R"({"general":{"default_profile":"a\u0041\u00e9\/\\\t"}})", true,
         "general.default_profile=aAi/\\x5c\\x09", ""},
        {"text with \\b unset", A, R"({"general":{"default_profile":"a\bc"}})", true, "", ""},
        {"bool only from true or false", A, R"({"loudness":{"enabled":1,"gates_overall":"true"}})", true, "", ""},

        // Snapshots.
        {"snapshots 3", A, spectral(R"("snapshots":3)"), true, "spectral_fidelity.snapshot_count=3", ""},
        {"snapshots 2.9", A, spectral(R"("snapshots":2.9)"), true, "spectral_fidelity.snapshot_count=2", ""},
        {"snapshots true", A, spectral(R"("snapshots":true)"), true, "spectral_fidelity.snapshot_count=5", ""},
        {"snapshots false", A, spectral(R"("snapshots":false)"), true, "", ""},
        {"snapshots 0", A, spectral(R"("snapshots":0)"), true, "", ""},
        {"snapshots -2", A, spectral(R"("snapshots":-2)"), true, "", ""},
        {"snapshots []", A, spectral(R"("snapshots":[])"), true, "", ""},
        {"snapshots \"3\"", A, spectral(R"("snapshots":"3")"), true, "", ""},
        {"snapshots list of 25", A, spectral("\"snapshots\":" + snapshot_list(25)), true, times25, ""},
        {"snapshots list of 26 fails", A, spectral("\"snapshots\":" + snapshot_list(26)), false, "", ""},
        {"snapshots element without time_sec fails", A,
         spectral(R"("snapshots":[{"time_sec":1},{"time":2}])"), false, "", ""},
        {"snapshots time_sec as a string fails", A, spectral(R"("snapshots":[{"time_sec":"1"}])"), false, "", ""},
        {"snapshots time_sec NaN fails", A, spectral(R"("snapshots":[{"time_sec":-nan}])"), false, "", ""},
        {"snapshots element of 255 bytes counts, of 256 ends the list", A,
         spectral("\"snapshots\":[{\"time_sec\":1}," + sized_object("\"time_sec\":2", 255) + "," +
                  sized_object("\"time_sec\":3", 256) + ",{\"time_sec\":4}]"),
         true, "spectral_fidelity.snapshot_times=1,2", ""},
        {"snapshots list that starts with a number", A, spectral(R"("snapshots":[1,{"time_sec":2}])"), true, "", ""},
        {"a failed snapshot list leaves bands unread, later sections read", A,
         R"({"spectral_fidelity":{"fft_size":1024,"snapshots":[{"x":1}],"bands":[)" + band(100) +
             R"(]},"loudness":{"enabled":true}})",
         false, "spectral_fidelity.fft_size=1024\nloudness.enabled=1\n" + shadowed_lines(100), ""},

        // Bands.
        {"five bands", A,
         spectral(R"("noise_floor_db":-1,"low_level_signal_threshold_db":-2,"peak_threshold_db":-3,)"
                  R"("signal_tolerance_db":4,"low_level_signal_tolerance_db":5,"peak_tolerance_db":6,"bands":[)" +
                  five_bands + "]"),
         true,
         "spectral_fidelity.noise_floor_db=-1\nspectral_fidelity.low_level_signal_threshold_db=-2\n"
         "spectral_fidelity.peak_threshold_db=-3\nspectral_fidelity.signal_tolerance_db=4\n"
         "spectral_fidelity.low_level_signal_tolerance_db=5\nspectral_fidelity.peak_tolerance_db=6\n" +
             five_band_lines,
         ""},
        {"six bands fail", A, spectral("\"bands\":[" + five_bands + "," + band(600) + "]"), false, "?", ""},
        {"band without peak_tolerance_db fails", A,
         spectral("\"bands\":[" + band(100) + "," + band(200, "peak_tolerance_db") + "]"), false, "?", ""},
        {"band with a NaN fails", A,
         spectral(R"("bands":[{"upper_freq_hz":1,"noise_floor_db":-nan,"low_level_signal_threshold_db":1,)"
                  R"("peak_threshold_db":1,"signal_tolerance_db":1,"low_level_signal_tolerance_db":1,"peak_tolerance_db":1}])"),
         false, "?", ""},
        {"bands that are not an array of objects", A,
         R"({"spectral_fidelity":{"bands":{"upper_freq_hz":1}},"distortion":{"bands":[1,2]}})", true, "", ""},
        {"band keys before the section's own shadow them", A,
         spectral("\"bands\":[" + band(100) + "],\"noise_floor_db\":-100"), true,
         shadowed_lines(100) + band_line(0, 100), ""},

        // Where sections are found.
        {"top-level sections", A, "{" + sections + "}", true, section_lines, ""},
        {"sections wrapped under analysis", A, "{\"analysis\":{" + sections + "}}", true, section_lines, ""},
        {"section inside an array element", A, R"({"x":[{"loudness":{"enabled":true}}]})", true,
         "loudness.enabled=1", ""},
        {"first occurrence of a section that is not an object hides a later one", A,
         R"({"note":{"loudness":"n/a"},"loudness":{"enabled":true}})", true, "", ""},
        {"first occurrence of a key of the wrong type hides a later one", A,
         R"({"distortion":{"tolerance_ratio":"0.1","x":{"tolerance_ratio":0.2}}})", true, "", ""},
        {"a key's name as a string value is passed over", A,
         R"({"spectral_fidelity":{"profile":"fft_size","fft_size":2048}})", true,
         "spectral_fidelity.profile=fft_size\nspectral_fidelity.fft_size=2048", ""},
        {"defaults file reads sections only inside analysis", D, R"({"loudness":{"enabled":true}})", true, "", ""},

        // Balance.
        {"unclosed brace fails", A, R"({"general":{})", false, "", ""},
        {"stray closing brace fails", A, R"({}})", false, "", ""},
        {"string left open fails", A, R"({"general":{"default_profile":"x}})", false, "", ""},
        {"brace inside a string is balanced", A, R"({"general":{"default_profile":"{"}})", true,
         "general.default_profile={", ""},
        {"unbalanced defaults file fails", D, R"({"alignment":{"sync_psr_threshold":7})", false, "", ""},

        // Size limits, with the note of what was dropped.
        {"section of 4095 bytes loads", A,
         "{\"loudness\":" + sized_object("\"enabled\":true", 4095) + "," + small_loudness + "}", true,
         "loudness.enabled=1", ""},
        {"section of 4096 bytes ignored and noted", A,
         "{\"spectral_fidelity\":" + sized_object("\"fft_size\":1024", 4096) +
             R"(,"bit_exact":{"enabled":true}})",
         true, "bit_exact.enabled=1", "spectral_fidelity"},
        {"two oversized sections noted in parse order", A,
         "{\"loudness\":" + sized_object("", 5000) + ",\"general\":" + sized_object("", 4096) + "}", true, "",
         "general,loudness"},
        {"defaults: alignment only", D,
         R"({"alignment":{"fine_align_confidence_threshold":0.5,"fine_align_max_search_sec":2,)"
         R"("sync_psr_threshold":6,"sync_search_window_sec":10}})",
         true,
         "alignment.fine_align_confidence_threshold=0.5\nalignment.fine_align_max_search_sec=2\n"
         "alignment.sync_psr_threshold=6\nalignment.sync_search_window_sec=10",
         ""},
        {"defaults: analysis object of 4095 bytes loads", D,
         "{\"analysis\":" + sized_object(R"("loudness":{"enabled":true})", 4095) + "}", true,
         "analysis.loudness.enabled=1", ""},
        {"defaults: analysis object of 4096 bytes ignored and noted", D,
         R"({"general":{"test_engineer":"ann"},"analysis":)" + sized_object(R"("loudness":{"enabled":true})", 4096) +
             R"(,"alignment":{"sync_psr_threshold":7}})",
         true, "general.test_engineer=ann\nalignment.sync_psr_threshold=7", "analysis"},
        {"defaults: oversized general noted", D,
         "{\"general\":" + sized_object(R"("test_engineer":"ann")", 4096) + "}", true, "", "general"},
        {"defaults: every part", D,
         R"({"general":{"test_engineer":"Ann","test_product":"P1","test_company_name":"Co","tester_info_enabled":true},)"
         R"("alignment":{"fine_align_agreement_tolerance_samples":3},)"
         R"("analysis":{"general":{"default_profile":"bit_accuracy"},"spectral_fidelity":{"fft_size":2048,"noise_floor_db":-120}}})",
         true,
         "general.test_engineer=Ann\ngeneral.test_product=P1\ngeneral.test_company_name=Co\n"
         "general.tester_info_enabled=1\nalignment.fine_align_agreement_tolerance_samples=3\n"
         "analysis.general.default_profile=bit_accuracy\nanalysis.spectral_fidelity.fft_size=2048\n"
         "analysis.spectral_fidelity.noise_floor_db=-120",
         ""},
        {"defaults: analysis before general lends its general section to the tester keys", D,
         R"({"analysis":{"general":{"default_profile":"bit_exact","test_engineer":"inner"}},)"
         R"("general":{"test_engineer":"outer"}})",
         true, "general.test_engineer=inner\nanalysis.general.default_profile=bit_exact", ""},
        {"defaults: malformed list inside analysis fails", D,
         "{\"analysis\":{\"spectral_fidelity\":{\"snapshots\":" + snapshot_list(26) + "}}}", false, "?", ""},
    };

    temp_dir dir;
    const std::string path = dir.file("case.cfg");
    for (const load_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        config_ignored ignored;
        // Stale notes must be cleared by the loader.
        ignored.count = 1;
        ignored.names[0] = "stale";
        bool ok;
        std::string got;
        if (c.defaults) {
            defaults_settings d;
            memset(&d, 0x5a, sizeof d);  // the loader clears the record first
            ok = config_load_defaults(path.c_str(), &d, &ignored);
            got = dump(d);
        } else {
            analysis_settings a;
            memset(&a, 0x5a, sizeof a);
            ok = config_load_analysis(path.c_str(), &a, &ignored);
            got = dump(a);
        }
        EXPECT_EQ(ok, c.ok);
        if (c.expect != "?") {
            EXPECT_EQ(got, sorted_lines(c.expect));
        }
        EXPECT_EQ(ignored_names(ignored), c.ignored);
    }
}

TEST(Config, PathsThatAreNoFile) {
    temp_dir dir;
    const std::string missing = dir.file("missing.cfg");
    analysis_settings a;
    defaults_settings d;
    EXPECT_FALSE(config_load_analysis(missing.c_str(), &a));
    EXPECT_TRUE(config_load_defaults(missing.c_str(), &d));
    EXPECT_EQ(dump(d), "");
    // A directory exists but is no configuration file.
    EXPECT_FALSE(config_load_analysis(dir.path.c_str(), &a));
    EXPECT_FALSE(config_load_defaults(dir.path.c_str(), &d));
    // The note is optional.
    write_file(dir.file("ok.cfg"), "{\"loudness\":" + sized_object("", 4096) + "}");
    EXPECT_TRUE(config_load_analysis(dir.file("ok.cfg").c_str(), &a, nullptr));
}

TEST(Config, StripCommentsAndBraceBalance) {
    struct strip_case {
        const char *name;
        std::string in, out;
    };
    const std::vector<strip_case> strips = {
        {"empty", "", ""},
        {"comment keeps its line feed", "a // b\nc", "a \nc"},
        {"comment to the end", "a //b", "a "},
        {"comment in a string kept", "\"//\" //x", "\"//\" "},
        {"escaped quote keeps the string open", "\"\\\"//\"//", "\"\\\"//\""},
        {"escaped backslash closes it", "\"\\\\\"//x", "\"\\\\\""},
        {"lone slash kept", "a/b", "a/b"},
        {"backslash at the very end of an open string", "\"ab\\", "\"ab\\"},
    };
    std::vector<char> out(config_file_capacity);
    for (const strip_case &c : strips) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(config_strip_comments(c.in.c_str(), out.data()));
        EXPECT_EQ(std::string(out.data()), c.out);
    }
    const std::string full(16383, ' '), over(16384, ' ');
    EXPECT_TRUE(config_strip_comments(full.c_str(), out.data()));
    EXPECT_EQ(strlen(out.data()), 16383u);
    EXPECT_FALSE(config_strip_comments(over.c_str(), out.data()));
    EXPECT_TRUE(config_strip_comments((full + "// a long comment").c_str(), out.data()));

    struct balance_case {
        const char *text;
        bool balanced;
    };
    const std::vector<balance_case> balances = {
        {"", true},           {"{}", true},          {"{{}}", true},        {"}{", false},
        {"{", false},         {"{\"}\"}", true},     {"{\"\\\"}\"}", true}, {"{\"a", false},
        {"{\"a\\", false},    {"[", true},           {"{[}]", true},        {"\"{\"", true},
        {"{\"\\\\\"}", true}, {"{}\"", false},
    };
    for (const balance_case &c : balances) EXPECT_EQ(json_braces_balanced(c.text), c.balanced) << c.text;
}

// ---- Generated files against Python's json module -----------------------------

namespace {

struct json_gen {
    std::mt19937_64 rng;
    explicit json_gen(uint64_t seed) : rng(seed) {}

    size_t below(size_t n) { return static_cast<size_t>(rng() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    std::string blank() {
        static const char *const blanks[] = {"", "", "", " ", "\n", "\t", "\r\n", "  ", "\n    "};
        return blanks[below(sizeof blanks / sizeof blanks[0])];
    }

    __attribute__((format(printf, 2, 3))) std::string format(const char *f, ...) {
        char b[64];
        va_list args;
        va_start(args, f);
        std::vsnprintf(b, sizeof b, f, args);
        va_end(args);
        return b;
    }

    // JSON numbers in the forms people and programs write; no "-0" integer
    // literal (Python reads it as the integer 0, strtod as -0.0).
    std::string number() {
        switch (below(7)) {
            case 0: return std::to_string(static_cast<int64_t>(below(200001)) - 100000);
            case 1: return format("%.17g", uniform(-1000, 1000));
            case 2: return format("%.6f", uniform(-200, 200));
            case 3: return format("%.3e", std::ldexp(uniform(-1, 1), static_cast<int>(below(200)) - 100));
            case 4: return format("%.4E", uniform(-1e6, 1e6));
            case 5: return format("%.17g", std::ldexp(uniform(0.5, 1), static_cast<int>(below(2090)) - 1070));
            default: return below(2) ? "0" : "-0.0";
        }
    }

    std::string integer() {
        switch (below(4)) {
            case 0: return "-2147483648";
            case 1: return "2147483647";
            default: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(rng())));
        }
    }

    std::string count() {
        return std::to_string(below(2) ? 1 + below(100000) : 1 + below(2147483647));
    }

    // A string of at most capacity - 1 characters once decoded, in every
    // escape the loader takes: \" \\ \/ \n \r \t and \u00XX below 0x80.
    std::string text(size_t capacity) {
        const size_t length = chance(0.2) ? below(capacity) : below(std::min<size_t>(capacity, 24));
        std::string out = "\"";
        for (size_t i = 0; i < length; ++i) {
            const size_t pick = below(40);
            const char c = pick == 0 ? '\n' : pick == 1 ? '\t' : pick == 2 ? '\r' : static_cast<char>(0x20 + below(95));
            if (c == '"') {
                out += "\\\"";
            } else if (c == '\\') {
                out += "\\\\";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '/' && chance(0.5)) {
                out += "\\/";
            } else if (chance(0.05)) {
                char b[8];
                snprintf(b, sizeof b, chance(0.5) ? "\\u%04x" : "\\u%04X", static_cast<unsigned>(c));
                out += b;
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    std::string value(const field &f) {
        switch (f.k) {
            case NUM: return number();
            case INT: return integer();
            case COUNT: return count();
            case BOOL: return below(2) ? "true" : "false";
            default: return text(f.size);
        }
    }

    std::string object(const std::vector<std::pair<std::string, std::string>> &members) {
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i) {
            out += (i ? "," : "") + blank() + "\"" + members[i].first + "\"" + blank() + ":" + blank() +
                   members[i].second;
        }
        return out + blank() + "}";
    }

    std::string array(const std::vector<std::string> &elements) {
        std::string out = "[";
        for (size_t i = 0; i < elements.size(); ++i) out += (i ? "," : "") + blank() + elements[i];
        return out + blank() + "]";
    }

    // A section's object with each key present with probability p, in random
    // order; for spectral_fidelity, band and snapshot lists after the scalars.
    std::string section(const section_schema &s, double p) {
        const bool spectral = strcmp(s.name, "spectral_fidelity") == 0;
        const bool with_bands = spectral && chance(0.5);
        std::vector<std::pair<std::string, std::string>> members;
        for (const field &f : s.fields) {
            // A band key missing from the section would be read from the
            // first band: outside the domain that Python can stand for.
            bool shared = false;
            for (const char *k : band_keys) shared = shared || strcmp(k, f.key) == 0;
            if (chance(p) || (with_bands && shared)) members.push_back({f.key, value(f)});
        }
        std::shuffle(members.begin(), members.end(), rng);
        std::vector<std::pair<std::string, std::string>> lists;
        if (spectral && chance(0.5)) {
            std::string v;
            switch (below(4)) {
                case 0: v = count(); break;
                case 1: v = below(2) ? "true" : "false"; break;
                default: {
                    std::vector<std::string> times;
                    const size_t n = 1 + below(config_max_snapshot_times);
                    for (size_t i = 0; i < n; ++i) times.push_back(object({{"time_sec", number()}}));
                    v = array(times);
                }
            }
            lists.push_back({"snapshots", v});
        }
        if (with_bands) {
            std::vector<std::string> bands;
            const size_t n = 1 + below(config_max_bands);
            for (size_t i = 0; i < n; ++i) {
                std::vector<std::pair<std::string, std::string>> b;
                for (const char *k : band_keys) b.push_back({k, number()});
                std::shuffle(b.begin(), b.end(), rng);
                bands.push_back(object(b));
            }
            lists.push_back({"bands", array(bands)});
        }
        std::shuffle(lists.begin(), lists.end(), rng);
        members.insert(members.end(), lists.begin(), lists.end());
        return object(members);
    }

    // The ten sections (each present with probability 0.7), every section
    // object shorter than limit bytes.
    std::vector<std::pair<std::string, std::string>> sections(double p) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const section_schema &s : analysis_schema()) {
            if (!chance(0.7)) continue;
            std::string t;
            do t = section(s, p);
            while (t.size() >= config_section_capacity);
            out.push_back({s.name, t});
        }
        std::shuffle(out.begin(), out.end(), rng);
        return out;
    }

    std::string analysis_file() {
        for (;;) {
            std::vector<std::pair<std::string, std::string>> top = sections(0.6);
            if (chance(0.3)) top.insert(top.begin(), {"comment", text(64)});
            std::string body = object(top);
            const size_t wrap = below(4);
            if (wrap == 1) body = object({{"analysis", body}});
            if (wrap == 2) body = object({{"profiles", array({body})}});
            if (body.size() < config_file_capacity) return body;
        }
    }

    std::string defaults_file() {
        for (;;) {
            std::vector<std::pair<std::string, std::string>> top;
            for (const section_schema &s : defaults_schema())
                if (chance(0.8)) top.push_back({s.name, section(s, 0.7)});
            if (chance(0.8)) {
                std::string analysis;
                do analysis = object(sections(0.25));
                while (analysis.size() >= config_section_capacity);
                top.push_back({"analysis", analysis});
            }
            std::shuffle(top.begin(), top.end(), rng);
            const std::string body = object(top);
            bool fits = body.size() < config_file_capacity;
            for (const auto &m : top) fits = fits && m.second.size() < config_section_capacity;
            if (fits) return body;
        }
    }
};

}  // namespace

TEST(Config, GeneratedFilesLoadAsPythonJsonReadsThem) {
    ASSERT_TRUE(have_program("python3"));
    temp_dir dir;
    json_gen gen(20240611);
    const int per_kind = 150;
    std::map<std::string, std::string> texts;
    for (int i = 0; i < per_kind; ++i) {
        char name[64];
        snprintf(name, sizeof name, "f%03d.analysis.cfg", i);
        texts[name] = gen.analysis_file();
        snprintf(name, sizeof name, "f%03d.defaults.cfg", i);
        texts[name] = gen.defaults_file();
    }
    for (const auto &t : texts) write_file(dir.file(t.first), t.second);

    const run_result py =
        run({"python3", std::string(CORVANE_SOURCE_DIR) + "/tests/unit/config_json_oracle.py", dir.path});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::map<std::string, std::string> expected;
    {
        std::istringstream in(py.out);
        std::string current;
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, 3, "== ") == 0) {
                current = line.substr(3);
                expected[current];
            } else {
                expected[current] += line + "\n";
            }
        }
    }
    ASSERT_EQ(expected.size(), texts.size());

    int mismatches = 0;
    size_t keys_seen = 0;
    for (const auto &t : texts) {
        const std::string path = dir.file(t.first);
        const bool is_defaults = t.first.find(".defaults.") != std::string::npos;
        config_ignored ignored;
        bool ok;
        std::string got;
        if (is_defaults) {
            defaults_settings d;
            ok = config_load_defaults(path.c_str(), &d, &ignored);
            got = dump(d);
        } else {
            analysis_settings a;
            ok = config_load_analysis(path.c_str(), &a, &ignored);
            got = dump(a);
        }
        keys_seen += static_cast<size_t>(std::count(got.begin(), got.end(), '\n'));
        if (!ok || ignored.count != 0 || got != expected[t.first]) {
            ++mismatches;
            if (mismatches <= 3) {
                ADD_FAILURE() << t.first << ": ok " << ok << ", ignored " << ignored_names(ignored) << "\n--- file\n"
                              << t.second << "\n--- loaded\n"
                              << got << "--- json module\n"
                              << expected[t.first];
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The files must exercise the loader, not mostly load nothing.
    EXPECT_GT(keys_seen, static_cast<size_t>(per_kind) * 2 * 10);
}
