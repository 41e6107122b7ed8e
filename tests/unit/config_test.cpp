// Configuration files: the loaders' rules, every key read at its place in the
// file and nowhere else, the notices of what is passed over, and generated
// files that must load to exactly what Python's json module reads from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Maps a field's C++ type to its kind. The primary template is only declared, so a field whose
// type has no specialisation below fails to compile.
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
// Any fixed char array is text. Its size is kept separately in field::size, which bounds how far a
// dump reads.
template <size_t N>
struct kind_of<char[N]> {
    static constexpr kind value = TEXT;
};

// The kind a key has in the file format, checked against the record's field.
template <kind K, class V>
constexpr kind checked_kind() {
    // The check runs at compile time: FIELD(G, default_profile, NUM) would stop the build, since
    // default_profile is a char array and so TEXT.
    static_assert(kind_of<V>::value == K, "field type does not match the key's kind");
    return K;
}

// One key of a section: its name in the file, its kind, the byte offsets of its _set flag and its
// value within the section record, and the value's size.
struct field {
    const char *key;
    kind k;
    size_t set_offset, value_offset, size;
};

// The key is stringised for the name and pasted with _set for the flag's offset, so every listed
// key needs a companion key_set member. decltype keeps an array member's full type, so char[N]
// reaches the text specialisation.
#define FIELD(T, key, K) \
    field { #key, checked_kind<K, decltype(T::key)>(), offsetof(T, key##_set), offsetof(T, key), sizeof(T::key) }

// A section with its fields. offset places the section record inside analysis_settings or
// defaults_settings, and every field offset is relative to that record.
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
    // Built once, on the first call, and returned by reference. Both the dumps and the file
    // generator below draw their sections and keys from it, so a key missing here would be neither
    // checked nor generated.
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
    // The two sections at the top of a defaults file. Its analysis sections are dumped through
    // analysis_schema under an "analysis." prefix.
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

// The seven band keys in one fixed order, shared by dump_analysis, band() and band_line(), so the
// i-th key of a band built by band(upper) carries upper − i.
const char *const band_keys[] = {"upper_freq_hz",       "noise_floor_db",
                                 "low_level_signal_threshold_db", "peak_threshold_db",
                                 "signal_tolerance_db", "low_level_signal_tolerance_db",
                                 "peak_tolerance_db"};

// %.17g prints enough digits to give back the same double: 2.0 prints as 2, 2e4 as 20000, 0.1 as
// 0.10000000000000001, and -1e999, read as negative infinity, as -inf.
std::string num(double v) {
    char b[64];
    snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Printable ASCII as it is, every other byte (and the backslash) as \xHH.
std::string printable(const char *s) {
    std::string out;
    // Bytes are read unsigned, so those above 0x7f print as two hex digits. For example, é in
    // UTF-8 becomes \xc3\xa9 and a backslash \x5c, which is how the expectations spell them.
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

// Walks each section by raw offsets. A key is listed only when its _set byte is nonzero, and its
// value is read back by kind into one prefix + section.key=value line.
void dump_sections(const char *record, const std::vector<section_schema> &schema, const std::string &prefix,
                   std::vector<std::string> *lines) {
    for (const section_schema &s : schema) {
        const char *base = record + s.offset;
        for (const field &f : s.fields) {
            // Any nonzero byte counts as set, so a record left with the test's 0x5a fill would
            // list every key.
            if (!base[f.set_offset]) continue;
            const char *v = base + f.value_offset;
            std::string text;
            if (f.k == NUM) {
                double d;
                // memcpy reads each value from its byte offset without assuming the address is
                // aligned for the type.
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
                // A switch prints as its byte value: true as 1, false as 0.
                text = std::to_string(static_cast<int>(static_cast<uint8_t>(*v)));
            } else {
                // strnlen stops at the field's size, so even a text with no NUL inside its array
                // is read only within the array.
                text = printable(std::string(v, strnlen(v, f.size)).c_str());
            }
            lines->push_back(prefix + s.name + "." + f.key + "=" + text);
        }
    }
}

// The spectral lists have no field entry and are dumped here. snapshot_count and snapshot_times
// appear only when their flags are set, and bands whenever band_count is nonzero.
void dump_analysis(const analysis_settings &a, const std::string &prefix, std::vector<std::string> *lines) {
    dump_sections(reinterpret_cast<const char *>(&a), analysis_schema(), prefix, lines);
    const spectral_fidelity_settings &s = a.spectral_fidelity;
    const std::string p = prefix + "spectral_fidelity.";
    // A count or true given for snapshots lands here, and the cases expect true to give a count of
    // 5.
    if (s.snapshot_count_set) lines->push_back(p + "snapshot_count=" + std::to_string(s.snapshot_count));
    if (s.snapshot_times_set) {
        std::string t;
        // Bounded by the stored count and by the array's capacity alike, so a stored count above
        // capacity still reads only inside the array.
        for (uint64_t i = 0; i < s.snapshot_time_count && i < config_max_snapshot_times; ++i)
            t += (i ? "," : "") + num(s.snapshot_times[i]);
        lines->push_back(p + "snapshot_times=" + t);
    }
    // Bands carry no _set flag; band_count alone decides. Each band becomes one line of its seven
    // numbers in band_keys order: band(100) dumps as 100,99,98,97,96,95,94.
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

// Sorting makes the comparison independent of the order in which keys were stored. Each line ends
// in LF, and no lines give an empty text.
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

// The defaults file's own sections plainly, its analysis record under "analysis.", all sorted into
// one text.
std::string dump(const defaults_settings &d) {
    std::vector<std::string> lines;
    dump_sections(reinterpret_cast<const char *>(&d), defaults_schema(), "", &lines);
    dump_analysis(d.analysis, "analysis.", &lines);
    return joined_sorted(lines);
}

// Expected lines written in any order, one per line.
std::string sorted_lines(const std::string &text) {
    // Blank lines are dropped and the rest sorted as dump sorts them, so an empty expectation
    // equals the dump of a record with nothing set.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return joined_sorted(lines);
}

// The notices of a load, "kind:path" joined by ','.
std::string notices(const config_report &r) {
    // A notice's kind indexes this table by its numeric value, so the names must stand in the
    // order of config_notice_kind's values. They are the names the case table uses, such as
    // unknown or shadowed.
    static const char *const kinds[] = {"oversized",      "unknown", "shadowed", "alignment", "profile",
                                        "shape",          "ignored-shadow", "comment",  "unread",    "not-utf8"};
    std::string out;
    // Prints at most config_notice_max entries, those kept in the report, while notice_count may
    // be larger.
    for (uint64_t i = 0; i < r.notice_count && i < config_notice_max; ++i) {
        const config_notice &n = r.notices[i];
        out += (i ? "," : "") + std::string(kinds[static_cast<int>(n.kind)]) + ":" + n.path;
        // For a comment that runs on, the path is empty in every case shown. The word line and the
        // notice's line in the file stand in its place, before the value.
        if (n.kind == config_notice_kind::comment_runs_on) out += "line " + std::to_string(n.line);
        // These kinds also carry the value that caused them, after an equals sign.
        if (n.kind == config_notice_kind::unnamed_profile || n.kind == config_notice_kind::unnamed_sweep_shape ||
            n.kind == config_notice_kind::comment_runs_on || n.kind == config_notice_kind::unread_bad_value ||
            n.kind == config_notice_kind::text_not_utf8)
            out += "=" + std::string(n.value);
    }
    return out;
}

std::string failure(const config_report &r) {
    char text[config_detail_capacity + 64];
    config_failure_text(r, text, sizeof text);
    // The returned string owns a copy of the text, so the stack buffer can go.
    return text;
}

// ---- Small text builders for the table ---------------------------------------

// prefix + blanks + suffix, exactly total bytes.
std::string padded(const std::string &prefix, const std::string &suffix, size_t total) {
    // The blank run makes up the length: padded("{", "}", 5) is "{   }". The cases use it to land
    // a file on exactly 16383 or 16384 bytes.
    return prefix + std::string(total - prefix.size() - suffix.size(), ' ') + suffix;
}

// An object text of exactly n bytes: the members, then a "pad" string.
std::string sized_object(const std::string &members, size_t n) {
    const std::string head = "{" + members + (members.empty() ? "" : ",") + "\"pad\":\"";
    // The pad string makes up the size: sized_object("", 10) is {"pad":""}, an 8-byte head, no x,
    // then the closing quote and brace. pad is no known key, so a load notes it as unknown.
    return head + std::string(n - head.size() - 2, 'x') + "\"}";
}

std::string band(int upper, const char *drop = nullptr) {
    std::string out = "{";
    // Values count down from upper: band(100) gives upper_freq_hz 100 down to peak_tolerance_db
    // 94. A dropped key still takes its step, so the remaining keys keep the values band_line
    // expects.
    double v = upper;
    for (const char *k : band_keys) {
        if (drop && strcmp(k, drop) == 0) {
            v -= 1;
            continue;
        }
        // More than the opening brace in out means a member is already there, so the next needs a
        // comma.
        out += std::string(out.size() > 1 ? "," : "") + "\"" + k + "\":" + num(v);
        v -= 1;
    }
    return out + "}";
}

std::string band_line(int i, int upper) {
    std::string t;
    // The dump line band(upper) produces at index i: the seven values upper down to upper − 6.
    for (int j = 0; j < 7; ++j) t += (j ? "," : "") + num(upper - j);
    return "spectral_fidelity.bands[" + std::to_string(i) + "]=" + t;
}

std::string snapshot_list(int n) {
    std::string out = "[";
    // Times 0, 0.5, 1 and so on, so a list of 25 ends at 12 s, matching times25.
    for (int i = 0; i < n; ++i) out += std::string(i ? ", " : "") + "{\"time_sec\": " + num(i * 0.5) + "}";
    return out + "]";
}

// Wraps members as the one spectral_fidelity section of an analysis file.
std::string spectral(const std::string &members) { return "{\"spectral_fidelity\":{" + members + "}}"; }

std::string repeated(const std::string &piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// n letters é in UTF-8, two bytes each.
std::string e_acute(int n) { return repeated("\xc3\xa9", n); }

// One file and what loading it must give. A nonempty failure means the load must return false,
// leave nothing set and report exactly that text.
struct load_case {
    std::string name;
    bool defaults;        // config_load_defaults, else config_load_analysis
    std::string text;     // the file's bytes
    std::string failure;  // config_failure_text of the load; "" when it succeeds
    std::string expect;   // the keys set, one "section.key=value" per line, any order
    std::string notices;  // "kind:path" of what the load passed over, in the file's order
    config_reader reader = config_reader::analyze;  // the command a defaults file is read for
};

}  // namespace

TEST(Config, LoaderRules) {
    // A and D only say which loader a case uses: A for the analysis loader, D for the defaults
    // loader.
    const bool A = false, D = true;
    // The longest snapshot list that loads: 25 times from 0 to 12 s, as dump_analysis writes them.
    const std::string times25 = [] {
        std::string t;
        for (int i = 0; i < 25; ++i) t += (i ? "," : "") + num(i * 0.5);
        return "spectral_fidelity.snapshot_times=" + t;
    }();
    // Five bands, the most a section takes, with uppers 100 to 500. Adding band(600) gives the
    // six-band refusal.
    const std::string five_bands = band(100) + "," + band(200) + "," + band(300) + "," + band(400) + "," + band(500);
    const std::string five_band_lines = band_line(0, 100) + "\n" + band_line(1, 200) + "\n" + band_line(2, 300) +
                                        "\n" + band_line(3, 400) + "\n" + band_line(4, 500);
    // The same three sections are loaded both at the top and wrapped under "analysis" and must
    // give the same keys. "snapshots":2 lands as snapshot_count=2.
    const std::string sections = R"("general":{"default_profile":"time_domain"},"loudness":{"enabled":true},)"
                                 R"("spectral_fidelity":{"fft_size":8192,"snapshots":2})";
    const std::string section_lines =
        "general.default_profile=time_domain\nloudness.enabled=1\n"
        "spectral_fidelity.fft_size=8192\nspectral_fidelity.snapshot_count=2";
    // A small second loudness section placed after a large one: the first is read and this one is
    // noted as shadowed.
    const std::string small_loudness = R"("loudness":{"gates_overall":false})";

    const std::string snapshot_what =
        "expects a count, true, false or a list of up to 25 {\"time_sec\": seconds} objects";
    const std::string band_need =
        "a band needs all seven of upper_freq_hz, noise_floor_db, low_level_signal_threshold_db, peak_threshold_db, "
        "signal_tolerance_db, low_level_signal_tolerance_db and peak_tolerance_db";
    // Counts take whole numbers in this range. A quoted number, a fraction, even 4096.0, and an
    // exponent form are all refused with this text.
    const std::string count_what = " expects a whole number from 1 to 2147483647 (got ";
    // A count with a range of its own names that range.
    const std::string window_what = "artifact.window_samples expects a whole number from 1 to 32768 (got ";
    // any_value is the message when no value can start at that character. no_value appears where a
    // bare word stands, named together with the key that holds it.
    const std::string any_value = "expected a value (a number, a text in double quotes, true, false, null, an object "
                                  "or a list)";
    const std::string no_value = "no JSON value (a number, a text in double quotes, true, false, null, an object or a "
                                 "list)";
    // Forty unknown keys, k0 to k39: more notices than the report keeps.
    std::string many_unknown = "{";
    for (int i = 0; i < 40; ++i) many_unknown += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":1";
    many_unknown += "}";
    std::string many_notices;
    // What notices() prints: only the first config_notice_max, from k0 on, while notice_count
    // still counts all forty.
    for (size_t i = 0; i < config_notice_max; ++i) many_notices += (i ? ",unknown:k" : "unknown:k") + std::to_string(i);

    // Cases are grouped by the rule they test: size limits, empty files, malformed text, comments,
    // values of the wrong kind, snapshots, bands, where sections are found, oversized sections,
    // escaped names, bytes that are not UTF-8, and which command reads a key. Defaults cases
    // without a reader are read for analyze, the field's initialiser.
    const std::vector<load_case> cases = {
        {"empty object", A, "{}", "", "", ""},
        {"empty object, defaults file", D, "{}", "", "", ""},
        {"a byte order mark and blanks around the object", A, "\xEF\xBB\xBF \n{}\n\n", "", "", ""},
        {"16383 bytes load", A, padded(R"({"general":{"length_mismatch_tolerance_pct":2.5})", "}", 16383), "",
         "general.length_mismatch_tolerance_pct=2.5", ""},
        {"16384 bytes fail", A, padded(R"({"general":{"length_mismatch_tolerance_pct":2.5})", "}", 16384),
         "larger than 16383 bytes", "", ""},
        {"16383 bytes load, defaults file", D, padded(R"({"alignment":{"sync_psr_threshold":7})", "}", 16383), "",
         "alignment.sync_psr_threshold=7", ""},
        {"16384 bytes fail, defaults file", D, padded(R"({"alignment":{"sync_psr_threshold":7})", "}", 16384),
         "larger than 16383 bytes", "", ""},
        {"16383 bytes of which the comments are most", A,
         padded("// head\n{\"bit_exact\":{\"enabled\":true}} //", "", 16383), "", "bit_exact.enabled=1", ""},

        // Nothing but blanks and comments: as "{}".
        {"empty file", A, "", "", "", ""},
        {"empty file, defaults file", D, "", "", "", ""},
        {"only a comment", D, "// nothing yet\n", "", "", ""},
        {"blanks, comments and a byte order mark", A, "\xEF\xBB\xBF\n  // one\r\n\t// two", "", "", ""},

        // Not one JSON object: the reason and where.
        {"a comment and a stray word", A, "// nothing yet\nx", "line 2, column 1: the file must hold one JSON object, starting with '{'", "", ""},
        {"words", A, "hello world", "line 1, column 1: the file must hold one JSON object, starting with '{'", "", ""},
        {"a key = value line", A, "alignment.fine_align_max_search_sec = 4\n",
         "line 1, column 1: the file must hold one JSON object, starting with '{'", "", ""},
        {"a list at the top", A, "[{}]", "line 1, column 1: the file must hold one JSON object, starting with '{'",
         "", ""},
        {"block comments are not comments", A, "/* { */ {}",
         "line 1, column 1: the file must hold one JSON object, starting with '{'", "", ""},
        {"text ends at a NUL byte", A,
         std::string("{\"loudness\":{\"enabled\":true}}") + std::string(1, '\0') + "{{{",
         "line 1, column 30: a NUL byte (not text)", "", ""},
        {"unclosed brace", A, R"({"general":{})", "line 1, column 14: the text ends before '}' closes the object", "",
         ""},
        {"stray closing brace", A, R"({}})", "line 1, column 3: text after the end of the object", "", ""},
        {"string left open", A, "{\"general\":\n  {\"default_profile\":\"x}}",
         "line 2, column 22: a text in double quotes is not closed", "", ""},
        {"unbalanced defaults file", D, R"({"alignment":{"sync_psr_threshold":7})",
         "line 1, column 38: the text ends before '}' closes the object", "", ""},
        {"a missing comma", A, "{\"loudness\":{\"enabled\":true\n \"gates_overall\":false}}",
         "line 2, column 2: expected ',' or '}'", "", ""},
        {"a trailing comma", A, "{\"loudness\":{\"enabled\":true,}}", "line 1, column 29: expected a key in double quotes",
         "", ""},
        {"a key without quotes", A, "{loudness:{}}", "line 1, column 2: expected a key in double quotes", "", ""},
        // A bare word or a raw control character is no JSON; where the rest
        // of the text is, the message names the key it stands in.
        {"NaN", A, R"({"artifact":{"k":NaN}})", "line 1, column 18: artifact.k holds NaN, which is " + no_value, "",
         ""},
        {"-nan", A, R"({"general":{"low_level_signal_threshold_db":-nan}})",
         "line 1, column 45: expected a value", "", ""},
        {"+1", A, R"({"time_domain":{"noise_floor_db":+1}})", "line 1, column 34: " + any_value, "", ""},
        {".5", A, R"({"time_domain":{"noise_floor_db":.5}})", "line 1, column 34: " + any_value, "", ""},
        {"a leading zero", A, R"({"artifact":{"min_run":007}})", "line 1, column 24: a number may not start with 0", "",
         ""},
        {"trueish", A, R"({"loudness":{"enabled":trueish}})",
         "line 1, column 24: loudness.enabled holds trueish, which is " + no_value, "", ""},
        {"a bare yes for a switch", D, R"({"analysis":{"level_fidelity":{"gates_overall":yes}}})",
         "line 1, column 48: analysis.level_fidelity.gates_overall holds yes, which is " + no_value, "", ""},
        {"a bare word in a list, in a key nobody reads", A, R"({"notes":[1,on]})",
         "line 1, column 13: notes[1] holds on, which is " + no_value, "", ""},
        {"a raw tab inside a text", A, "{\"general\":{\"default_profile\":\"a\tb\"}}",
         "line 1, column 33: general.default_profile holds a control character (U+0009), which no text may hold "
         "(got \"a\tb\")",
         "", ""},
        {"a raw line feed inside a tester name", D, "{\"general\":{\"test_engineer\":\"Ann\nLee\"}}",
         "line 1, column 33: general.test_engineer holds a control character (U+000A), which no text may hold "
         "(got \"Ann\nLee\")",
         "", ""},
        {"a raw control character in a key", A, "{\"artifact\":{\"k\x01\":1}}",
         "line 1, column 16: artifact.k\x01 is a key that holds a control character (U+0001), which no key may hold",
         "", ""},
        {"a text left open across lines is no text with a line break", A, "{\"a\": \"x\n, \"b\": 1}",
         "line 1, column 9: a control character (such as a line break or a tab) inside a text", "", ""},
        {"a byte order mark takes no column", A, "\xEF\xBB\xBF{x}", "line 1, column 2: expected a key in double quotes",
         "", ""},
        {"nested too deeply", A, "{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}",
         "line 1, column 69: nested too deeply", "", ""},
        {"columns count characters, not bytes", A, "{\"général\": x}",
         "line 1, column 13: g\xc3\xa9n\xc3\xa9ral holds x, which is " + no_value, "", ""},

        // Comments.
        {"// inside a string is text", A,
         "{\"general\":{\"default_profile\":\"a//b\", \"low_level_signal_threshold_db\": -60 // -61\n}}", "",
         "general.default_profile=a//b\ngeneral.low_level_signal_threshold_db=-60", ""},
        {"// after an escaped quote is still inside the string", A, R"({"general":{"default_profile":"x\"//y"}})", "",
         "general.default_profile=x\"//y", ""},
        {"a comment removes the rest of its line only", A,
         "{\"loudness\":{\"enabled\":true, // \"gates_overall\": true,\n \"integrated_tolerance_lu\": 1.5}}", "",
         "loudness.enabled=1\nloudness.integrated_tolerance_lu=1.5", ""},
        {"braces and quotes in comments do not count", A,
         "{ // { \"open\n\"bit_exact\":{\"enabled\":false} // }\n}", "", "bit_exact.enabled=0", ""},
        {"last line a comment without LF", A, "{\"bit_accuracy\":{\"tolerance_db\":0.5}}\n// the end", "",
         "bit_accuracy.tolerance_db=0.5", ""},
        // Old Mac files end their lines with a lone CR: a comment ends there too.
        {"a comment ends at a CR", A, "// strict level test\r{\"level_fidelity\": {\"p99_tolerance_db\": 2.0}}\r", "",
         "level_fidelity.p99_tolerance_db=2", ""},
        {"a comment ends at a CR, defaults file", D,
         "// strict level test\r{\"analysis\": {\"level_fidelity\": {\"p99_tolerance_db\": 2.0}}}\r", "",
         "analysis.level_fidelity.p99_tolerance_db=2", ""},
        {"lines of a lone CR are counted in messages", A, "{\r\"loudness\": x}",
         "line 2, column 13: loudness holds x, which is " + no_value, "", ""},
        {"a comment that runs on past a line separator is told about", A,
         "{\"bit_exact\":{\"enabled\":true},\r\n // old \xE2\x80\xA8\"loudness\":{\"enabled\":false},\n\"artifact\":{}}", "",
         "bit_exact.enabled=1", "comment:line 2=U+2028 (line separator)"},
        {"one that runs on past a form feed, in a file of comments only", D, "// a\n// b\x0C{\"alignment\": {}}", "", "",
         "comment:line 2=U+000C (form feed)"},
        {"blanks after a form feed drop nothing", A, "{} // page\x0C \t\n", "", "", ""},
        // A comment that swallows what closes the text is told about with
        // the refusal it causes; the notices of what was read are not.
        {"a comment past a vertical tab that swallows the closing braces", A,
         "{\"general\": {\"default_profile\": \"time_domain\"} // old\x0B}}",
         "line 1, column 48: the text ends before '}' closes the object", "", "comment:line 1=U+000B (vertical tab)"},
        {"one past a next line, in a defaults file", D, "{\"x\": 1,\n\"analysis\": {} // \xC2\x85 }",
         "line 2, column 16: the text ends before '}' closes the object", "", "comment:line 2=U+0085 (next line)"},
        {"one past a line separator that leaves a value of the wrong kind", A,
         "{\"level_fidelity\": {\"p99_tolerance_db\": // \xE2\x80\xA8 3\n\"a\"}}",
         "level_fidelity.p99_tolerance_db expects a number (got \"a\")", "",
         "comment:line 1=U+2028 (line separator)"},

        // Counts, integers, numbers, texts: a value not of its key's kind is refused by name.
        {"fft_size 0", A, spectral(R"("fft_size":0)"), "spectral_fidelity.fft_size" + count_what + "0)", "", ""},
        {"fft_size -8192", A, spectral(R"("fft_size":-8192)"), "spectral_fidelity.fft_size" + count_what + "-8192)", "",
         ""},
        {"fft_size 4096.7", A, spectral(R"("fft_size":4096.7)"), "spectral_fidelity.fft_size" + count_what + "4096.7)",
         "", ""},
        {"fft_size 4096.0", A, spectral(R"("fft_size":4096.0)"), "spectral_fidelity.fft_size" + count_what + "4096.0)",
         "", ""},
        {"fft_size 2^31", A, spectral(R"("fft_size":2147483648)"),
         "spectral_fidelity.fft_size" + count_what + "2147483648)", "", ""},
        {"fft_size 2^64", A, spectral(R"("fft_size":18446744073709551616)"),
         "spectral_fidelity.fft_size" + count_what + "18446744073709551616)", "", ""},
        {"fft_size 1e20", A, spectral(R"("fft_size":1e20)"), "spectral_fidelity.fft_size" + count_what + "1e20)", "",
         ""},
        {"fft_size \"4096\"", A, spectral(R"("fft_size":"4096")"),
         "spectral_fidelity.fft_size" + count_what + "\"4096\")", "", ""},
        {"largest count", A, R"({"impulse_template":{"frame_size":2147483647}})", "",
         "impulse_template.frame_size=2147483647", ""},
        {"count beyond 32 bits", A, R"({"impulse_template":{"frame_size":4294967297}})",
         "impulse_template.frame_size" + count_what + "4294967297)", "", ""},
        {"window_samples 1e12", A, R"({"artifact":{"window_samples":1e12}})", window_what + "1e12)", "", ""},
        {"window_samples -1", A, R"({"artifact":{"window_samples":-1}})", window_what + "-1)", "", ""},
        {"window_samples 2.5", A, R"({"artifact":{"window_samples":2.5}})", window_what + "2.5)", "", ""},
        {"window_samples 2^32 + 1", A, R"({"artifact":{"window_samples":4294967297}})", window_what + "4294967297)",
         "", ""},
        {"the first bad key of a section in table order", A,
         R"({"artifact":{"min_run":-1,"window_samples":0},"distortion":{"fundamental_notch_bins":-2}})",
         window_what + "0)", "", ""},
        {"an integer that is not a count takes -5", A, spectral(R"("sweep_edge_skip_samples":-5)"), "",
         "spectral_fidelity.sweep_edge_skip_samples=-5", ""},
        {"an integer's ends", A,
         spectral(R"("sweep_edge_skip_samples":-2147483648)") , "", "spectral_fidelity.sweep_edge_skip_samples=-2147483648",
         ""},
        {"an integer beyond 32 bits", A, spectral(R"("sweep_edge_skip_samples":2147483648)"),
         "spectral_fidelity.sweep_edge_skip_samples expects a whole number from -2147483648 to 2147483647 (got "
         "2147483648)",
         "", ""},
        {"alignment tolerance takes -1", D, R"({"alignment":{"fine_align_agreement_tolerance_samples":-1}})", "",
         "alignment.fine_align_agreement_tolerance_samples=-1", ""},
        {"an exponent is read; beyond a double is infinite, for the later check", A,
         R"({"time_domain":{"peak_tolerance_pct":25e-1},"general":{"length_mismatch_tolerance_pct":-1e999}})", "",
         "time_domain.peak_tolerance_pct=2.5\ngeneral.length_mismatch_tolerance_pct=-inf", ""},
        {"a quoted number", A, R"({"level_fidelity":{"p99_tolerance_db":"4"}})",
         "level_fidelity.p99_tolerance_db expects a number (got \"4\")", "", ""},
        {"null for a number", A, R"({"level_fidelity":{"noise_floor_db":null}})",
         "level_fidelity.noise_floor_db expects a number (got null)", "", ""},
        {"text of capacity - 1", A, R"({"general":{"default_profile":"1234567890123456789012345678901"}})", "",
         "general.default_profile=1234567890123456789012345678901", ""},
        {"text of capacity", A, R"({"spectral_fidelity":{"profile":"12345678901234567890123456789012"}})",
         "spectral_fidelity.profile expects a text in double quotes of at most 31 bytes of UTF-8 (got "
         "\"12345678901234567890123456789012\")",
         "", ""},
        {"text escapes", A, R"({"general":{"default_profile":"a\u0041\u00e9\/\\"}})", "",
         "general.default_profile=aA\\xc3\\xa9/\\x5c", ""},
        {"a surrogate pair is one character of four bytes", A,
         R"({"general":{"default_profile":"\ud83c\udfb5 \u20AC"}})", "",
         "general.default_profile=\\xf0\\x9f\\x8e\\xb5 \\xe2\\x82\\xac", ""},
        {"a \\u escape decoded is shown as its character", A, R"({"level_fidelity":{"profile":"Pr\u00fcfung"}})", "",
         "level_fidelity.profile=Pr\\xc3\\xbcfung", "profile:level_fidelity.profile=Pr\xc3\xbc" "fung"},
        {"half of a surrogate pair", A, R"({"general":{"default_profile":"\ud83c!"}})",
         "general.default_profile holds half of a surrogate pair (\\ud83c), which no text may hold (got "
         "\"\\ud83c!\")",
         "", ""},
        {"a low surrogate before its high half", A, R"({"general":{"default_profile":"\udfb5\ud83c"}})",
         "general.default_profile holds half of a surrogate pair (\\udfb5), which no text may hold (got "
         "\"\\udfb5\\ud83c\")",
         "", ""},
        {"an escaped NUL", A, R"({"level_fidelity":{"profile":"impulse\u0000zz"}})",
         "level_fidelity.profile holds a control character (U+0000), which no text may hold (got "
         "\"impulse\\u0000zz\")",
         "", ""},
        {"text with \\b", A, R"({"general":{"default_profile":"a\bc"}})",
         "general.default_profile holds a control character (U+0008), which no text may hold (got \"a\\bc\")", "",
         ""},
        {"a tab in a tester name", D, R"({"general":{"test_engineer":"Ann\tLee"}})",
         "general.test_engineer holds a control character (U+0009), which no text may hold (got \"Ann\\tLee\")", "",
         ""},
        {"a line feed as \\u000a", A, R"({"spectral_fidelity":{"freq_sweep_shape":"log\u000A"}})",
         "spectral_fidelity.freq_sweep_shape holds a control character (U+000A), which no text may hold (got "
         "\"log\\u000A\")",
         "", ""},
        {"the limit counts bytes: eight two-byte characters", A,
         "{\"level_fidelity\":{\"profile\":\"" + e_acute(8) + "\"}}",
         "level_fidelity.profile expects a text in double quotes of at most 15 bytes of UTF-8 (got \"" + e_acute(8) +
             "\")",
         "", ""},
        {"the limit counts bytes: fifteen escapes of two bytes each", A,
         "{\"level_fidelity\":{\"profile\":\"" + repeated("\\u00e9", 15) + "\"}}",
         "level_fidelity.profile expects a text in double quotes of at most 15 bytes of UTF-8 (got \"" +
             repeated("\\u00e9", 9) + "\\u00e...)",
         "", ""},
        {"fifteen bytes fit", A, "{\"level_fidelity\":{\"profile\":\"" + e_acute(7) + "x\"}}", "",
         "level_fidelity.profile=" + repeated("\\xc3\\xa9", 7) + "x",
         "profile:level_fidelity.profile=" + e_acute(7) + "x"},
        {"a value is cut on a character boundary", A, "{\"artifact\":{\"k\":\"" + e_acute(50) + "\"}}",
         "artifact.k expects a number (got \"" + e_acute(29) + "...)", "", ""},
        {"a key's path is cut on a character boundary, and says so", A, "{\"" + e_acute(100) + "\":1}", "", "",
         "unknown:" + e_acute(78) + "..."},
        {"a number for a text", A, R"({"general":{"default_profile":7}})",
         "general.default_profile expects a text in double quotes of at most 31 bytes of UTF-8 (got 7)", "", ""},
        {"a profile outside its names is kept, with a notice", A, R"({"level_fidelity":{"profile":"music"}})", "",
         "level_fidelity.profile=music", "profile:level_fidelity.profile=music"},
        {"a profile in the defaults file", D, R"({"analysis":{"level_fidelity":{"profile":"bogus"}}})", "",
         "analysis.level_fidelity.profile=bogus", "profile:analysis.level_fidelity.profile=bogus"},
        {"a profile that is no text", A, R"({"level_fidelity":{"profile":1}})",
         "level_fidelity.profile expects a text in double quotes of at most 15 bytes of UTF-8 (got 1)", "", ""},
        {"a profile among its names", A, R"({"level_fidelity":{"profile":"impulse"}})", "",
         "level_fidelity.profile=impulse", ""},
        {"a sweep shape alone, outside its names", A, spectral(R"("freq_sweep_shape":"exp")"), "",
         "spectral_fidelity.freq_sweep_shape=exp", "shape:spectral_fidelity.freq_sweep_shape=exp"},
        {"a sweep shape outside its names with one sweep frequency", A,
         spectral(R"("freq_sweep_shape":"exp","freq_sweep_start_hz":20)"), "",
         "spectral_fidelity.freq_sweep_shape=exp\nspectral_fidelity.freq_sweep_start_hz=20",
         "shape:spectral_fidelity.freq_sweep_shape=exp"},
        // Noted whatever its section holds: the command judges it on all its layers.
        {"a sweep shape outside its names with both frequencies", A,
         spectral(R"("freq_sweep_start_hz":20,"freq_sweep_shape":"exp","freq_sweep_end_hz":2e4)"), "",
         "spectral_fidelity.freq_sweep_shape=exp\nspectral_fidelity.freq_sweep_start_hz=20\n"
         "spectral_fidelity.freq_sweep_end_hz=20000",
         "shape:spectral_fidelity.freq_sweep_shape=exp"},
        {"a sweep shape that is no text", A, spectral(R"("freq_sweep_shape":["log"])"),
         "spectral_fidelity.freq_sweep_shape expects a text in double quotes of at most 31 bytes of UTF-8 (got "
         "[\"log\"])",
         "", ""},
        {"bool 1", A, R"({"loudness":{"enabled":1}})", "loudness.enabled expects true or false (got 1)", "", ""},
        {"bool \"true\"", A, R"({"loudness":{"gates_overall":"true"}})",
         "loudness.gates_overall expects true or false (got \"true\")", "", ""},
        {"a section that is no object", A, R"({"artifact":[1,2]})", "artifact expects an object (got [1,2])", "", ""},
        {"a long value is cut in the message", A, R"({"artifact":{"k":")" + std::string(100, 'x') + "\"}}",
         "artifact.k expects a number (got \"" + std::string(60 - 1, 'x') + "...)", "", ""},

        // Snapshots.
        {"snapshots 3", A, spectral(R"("snapshots":3)"), "", "spectral_fidelity.snapshot_count=3", ""},
        {"snapshots true", A, spectral(R"("snapshots":true)"), "", "spectral_fidelity.snapshot_count=5", ""},
        {"snapshots false", A, spectral(R"("snapshots":false)"), "", "", ""},
        {"snapshots 0", A, spectral(R"("snapshots":0)"), "", "", ""},
        {"snapshots []", A, spectral(R"("snapshots":[])"), "", "", ""},
        {"snapshots 2.9", A, spectral(R"("snapshots":2.9)"), "spectral_fidelity.snapshots " + snapshot_what + " (got 2.9)",
         "", ""},
        {"snapshots -2", A, spectral(R"("snapshots":-2)"), "spectral_fidelity.snapshots " + snapshot_what + " (got -2)",
         "", ""},
        {"snapshots \"3\"", A, spectral(R"("snapshots":"3")"),
         "spectral_fidelity.snapshots " + snapshot_what + " (got \"3\")", "", ""},
        {"snapshots list of 25", A, spectral("\"snapshots\":" + snapshot_list(25)), "", times25, ""},
        {"snapshots list of 26", A, spectral("\"snapshots\":" + snapshot_list(26)),
         "spectral_fidelity.snapshots holds 26 snapshot times; at most 25 are allowed", "", ""},
        {"snapshots element without time_sec", A, spectral(R"("snapshots":[{"time_sec":1},{"time":2}])"),
         "spectral_fidelity.snapshots[1] has no time_sec; a snapshot is {\"time_sec\": seconds}", "", ""},
        {"snapshots time_sec as a string", A, spectral(R"("snapshots":[{"time_sec":"1"}])"),
         "spectral_fidelity.snapshots[0].time_sec expects a number (got \"1\")", "", ""},
        {"snapshots element of 255 bytes counts, of 256 is refused", A,
         spectral("\"snapshots\":[{\"time_sec\":1}," + sized_object("\"time_sec\":2", 255) + "," +
                  sized_object("\"time_sec\":3", 256) + ",{\"time_sec\":4}]"),
         "spectral_fidelity.snapshots[2] is 256 bytes or more; a snapshot is {\"time_sec\": seconds}", "", ""},
        {"snapshots element of 255 bytes, its extra key warned about", A,
         spectral("\"snapshots\":[" + sized_object("\"time_sec\":2", 255) + "]"), "",
         "spectral_fidelity.snapshot_times=2", "unknown:spectral_fidelity.snapshots[0].pad"},
        {"snapshots list that starts with a number", A, spectral(R"("snapshots":[1,{"time_sec":2}])"),
         "spectral_fidelity.snapshots[0] expects {\"time_sec\": seconds} (got 1)", "", ""},

        // Bands.
        {"five bands", A,
         spectral(R"("noise_floor_db":-1,"low_level_signal_threshold_db":-2,"peak_threshold_db":-3,)"
                  R"("signal_tolerance_db":4,"low_level_signal_tolerance_db":5,"peak_tolerance_db":6,"bands":[)" +
                  five_bands + "]"),
         "",
         "spectral_fidelity.noise_floor_db=-1\nspectral_fidelity.low_level_signal_threshold_db=-2\n"
         "spectral_fidelity.peak_threshold_db=-3\nspectral_fidelity.signal_tolerance_db=4\n"
         "spectral_fidelity.low_level_signal_tolerance_db=5\nspectral_fidelity.peak_tolerance_db=6\n" +
             five_band_lines,
         ""},
        {"six bands", A, spectral("\"bands\":[" + five_bands + "," + band(600) + "]"),
         "spectral_fidelity.bands holds 6 bands; at most 5 are allowed", "", ""},
        {"band without peak_tolerance_db", A,
         spectral("\"bands\":[" + band(100) + "," + band(200, "peak_tolerance_db") + "]"),
         "spectral_fidelity.bands[1] has no peak_tolerance_db; " + band_need, "", ""},
        {"band value of the wrong kind", A,
         spectral(R"("bands":[{"upper_freq_hz":1,"noise_floor_db":"-90","low_level_signal_threshold_db":1,)"
                  R"("peak_threshold_db":1,"signal_tolerance_db":1,"low_level_signal_tolerance_db":1,"peak_tolerance_db":1}])"),
         "spectral_fidelity.bands[0].noise_floor_db expects a number (got \"-90\")", "", ""},
        {"bands that are no list", A, R"({"spectral_fidelity":{"bands":{"upper_freq_hz":1}}})",
         "spectral_fidelity.bands expects a list of up to 5 band objects (got {\"upper_freq_hz\":1})", "", ""},
        {"a band that is no object", A, spectral(R"("bands":[1])"),
         "spectral_fidelity.bands[0] expects a band object (got 1)", "", ""},
        {"a band's keys are the band's, never the section's", A,
         spectral("\"bands\":[" + band(100) + "],\"noise_floor_db\":-100"), "",
         "spectral_fidelity.noise_floor_db=-100\n" + band_line(0, 100), ""},
        {"a band's key nested deeper is no band key", A,
         spectral("\"bands\":[" + band(100).substr(0, band(100).size() - 1) + ",\"x\":{\"noise_floor_db\":1}}]"), "",
         band_line(0, 100), "unknown:spectral_fidelity.bands[0].x"},
        {"a band key given twice", A,
         spectral("\"bands\":[" + band(100).substr(0, band(100).size() - 1) + ",\"upper_freq_hz\":1}]"), "",
         band_line(0, 100), "shadowed:spectral_fidelity.bands[0].upper_freq_hz"},

        // Where sections are found, and what is passed over.
        {"top-level sections", A, "{" + sections + "}", "", section_lines, ""},
        {"sections wrapped under analysis", A, "{\"analysis\":{" + sections + "}}", "", section_lines, ""},
        {"sections wrapped under analysis and at the top: the first read", A,
         R"({"analysis":{"loudness":{"enabled":true}},"loudness":{"enabled":false},"bit_exact":{"enabled":false}})",
         "", "loudness.enabled=1\nbit_exact.enabled=0", "shadowed:loudness"},
        {"a section inside a list element is not read", A, R"({"x":[{"loudness":{"enabled":true}}, 3]})", "", "",
         "unknown:x"},
        {"a section inside an unknown object is not read", A,
         R"({"note":{"loudness":"n/a","level_fidelity":{"p99_tolerance_db":100}},)"
         R"("level_fidelity":{"p99_tolerance_db":0.5}})",
         "", "level_fidelity.p99_tolerance_db=0.5", "unknown:note"},
        {"a section wrapped in another section is not read", A,
         R"({"general":{"loudness":{"enabled":false}}})", "", "", "unknown:general.loudness"},
        {"a key inside an unknown object of its section is not read", A,
         R"({"level_fidelity":{"notes":{"p99_tolerance_db":100},"p99_tolerance_db":0.5}})", "",
         "level_fidelity.p99_tolerance_db=0.5", "unknown:level_fidelity.notes"},
        {"a key of the wrong kind inside an unknown object is no refusal", A,
         R"({"distortion":{"x":{"tolerance_ratio":"0.1"},"tolerance_ratio":0.25}})", "", "distortion.tolerance_ratio=0.25",
         "unknown:distortion.x"},
        {"a key of the wrong kind at its place is refused", A,
         R"({"distortion":{"tolerance_ratio":"0.1","x":{"tolerance_ratio":0.2}}})",
         "distortion.tolerance_ratio expects a number (got \"0.1\")", "", ""},
        {"a key given twice", A, R"({"distortion":{"tolerance_ratio":0.5,"tolerance_ratio":0.25}})", "",
         "distortion.tolerance_ratio=0.5", "shadowed:distortion.tolerance_ratio"},
        {"a section given twice", A, R"({"distortion":{"tolerance_ratio":0.5},"distortion":{"enabled":false}})", "",
         "distortion.tolerance_ratio=0.5", "shadowed:distortion"},
        {"a key's name as a string value is passed over", A,
         R"({"spectral_fidelity":{"profile":"fft_size","fft_size":2048}})", "",
         "spectral_fidelity.profile=fft_size\nspectral_fidelity.fft_size=2048", ""},
        {"a misspelt section and an unknown key", A,
         R"({"levle_fidelity":{"p99_tolerance_db":4},"artifact":{"k":5,"kk":6}})", "", "artifact.k=5",
         "unknown:levle_fidelity,unknown:artifact.kk"},
        {"a distortion section has no bands", A, R"({"distortion":{"bands":[1,2]}})", "", "",
         "unknown:distortion.bands"},
        {"an alignment section in a --config file", A,
         R"({"alignment":{"fine_align_max_search_sec":4},"loudness":{"enabled":true}})", "", "loudness.enabled=1",
         "alignment:alignment"},
        {"tester keys in a --config file", A, R"({"general":{"test_engineer":"Ann"}})", "", "",
         "unknown:general.test_engineer"},
        {"defaults file reads sections only inside analysis", D, R"({"loudness":{"enabled":true}})", "", "",
         "unknown:loudness"},
        {"defaults file: a key of the analysis sections in its own general", D,
         R"({"general":{"test_engineer":"Ann","default_profile":"bit_exact"}})", "", "general.test_engineer=Ann",
         "unknown:general.default_profile"},
        {"notices past the kept ones are counted", A, many_unknown, "", "", many_notices},

        // Size limits, with the note of what was dropped.
        {"section of 4095 bytes loads", A,
         "{\"loudness\":" + sized_object("\"enabled\":true", 4095) + "," + small_loudness + "}", "",
         "loudness.enabled=1", "unknown:loudness.pad,shadowed:loudness"},
        {"section of 4096 bytes ignored and noted", A,
         "{\"spectral_fidelity\":" + sized_object("\"fft_size\":1024", 4096) + R"(,"bit_exact":{"enabled":true}})",
         "", "bit_exact.enabled=1", "oversized:spectral_fidelity"},
        {"a section after one of its name too large to read: neither is read", A,
         "{\"level_fidelity\":" + sized_object("\"p99_tolerance_db\":3", 4096) +
             ",\"level_fidelity\":{\"p99_tolerance_db\":2}}",
         "", "", "oversized:level_fidelity,ignored-shadow:level_fidelity"},
        {"a wrapped section after one too large at the top", A,
         "{\"loudness\":" + sized_object("", 4096) + ",\"analysis\":{\"loudness\":{\"enabled\":true}}}", "", "",
         "oversized:loudness,ignored-shadow:analysis.loudness"},
        {"an analysis object after one that is no object", A,
         R"({"analysis":1,"analysis":{"loudness":{"enabled":true}}})", "", "", "unknown:analysis,ignored-shadow:analysis"},
        {"defaults: an analysis object after one too large", D,
         "{\"analysis\":" + sized_object("", 4096) + ",\"analysis\":{\"loudness\":{\"enabled\":true}}}", "", "",
         "oversized:analysis,ignored-shadow:analysis"},
        {"defaults: an alignment after one too large", D,
         "{\"alignment\":" + sized_object("", 5000) + ",\"alignment\":{\"sync_psr_threshold\":7}}", "", "",
         "oversized:alignment,ignored-shadow:alignment"},
        {"two oversized sections noted in the file's order", A,
         "{\"loudness\":" + sized_object("", 5000) + ",\"general\":" + sized_object("", 4096) + "}", "", "",
         "oversized:loudness,oversized:general"},
        {"defaults: alignment only", D,
         R"({"alignment":{"fine_align_confidence_threshold":0.5,"fine_align_max_search_sec":2,)"
         R"("sync_psr_threshold":6,"sync_search_window_sec":10}})",
         "",
         "alignment.fine_align_confidence_threshold=0.5\nalignment.fine_align_max_search_sec=2\n"
         "alignment.sync_psr_threshold=6\nalignment.sync_search_window_sec=10",
         ""},
        {"defaults: analysis object of 4095 bytes loads", D,
         "{\"analysis\":" + sized_object(R"("loudness":{"enabled":true})", 4095) + "}", "",
         "analysis.loudness.enabled=1", "unknown:analysis.pad"},
        {"defaults: analysis object of 4096 bytes ignored and noted", D,
         R"({"general":{"test_engineer":"ann"},"analysis":)" + sized_object(R"("loudness":{"enabled":true})", 4096) +
             R"(,"alignment":{"sync_psr_threshold":7}})",
         "", "general.test_engineer=ann\nalignment.sync_psr_threshold=7", "oversized:analysis"},
        {"defaults: oversized general noted", D, "{\"general\":" + sized_object(R"("test_engineer":"ann")", 4096) + "}",
         "", "", "oversized:general"},
        {"defaults: every part", D,
         R"({"general":{"test_engineer":"Ann","test_product":"P1","test_company_name":"Co","tester_info_enabled":true},)"
         R"("alignment":{"fine_align_agreement_tolerance_samples":3},)"
         R"("analysis":{"general":{"default_profile":"bit_accuracy"},"spectral_fidelity":{"fft_size":2048,"noise_floor_db":-120}}})",
         "",
         "general.test_engineer=Ann\ngeneral.test_product=P1\ngeneral.test_company_name=Co\n"
         "general.tester_info_enabled=1\nalignment.fine_align_agreement_tolerance_samples=3\n"
         "analysis.general.default_profile=bit_accuracy\nanalysis.spectral_fidelity.fft_size=2048\n"
         "analysis.spectral_fidelity.noise_floor_db=-120",
         ""},
        {"defaults: the tester keys are the top-level general's, wherever it stands", D,
         R"({"analysis":{"general":{"default_profile":"bit_exact","test_engineer":"inner"}},)"
         R"("general":{"test_engineer":"outer"}})",
         "", "general.test_engineer=outer\nanalysis.general.default_profile=bit_exact",
         "unknown:analysis.general.test_engineer"},
        {"defaults: an analysis object nested elsewhere is not read", D,
         R"({"x":{"analysis":{"loudness":{"enabled":true}}},"alignment":{"general":{}}})", "", "",
         "unknown:x,unknown:alignment.general"},
        {"defaults: an analysis that is no object", D, R"({"analysis":[1]})", "analysis expects an object (got [1])",
         "", ""},
        {"defaults: a bad value inside analysis", D,
         "{\"analysis\":{\"spectral_fidelity\":{\"snapshots\":" + snapshot_list(26) + "}}}",
         "analysis.spectral_fidelity.snapshots holds 26 snapshot times; at most 25 are allowed", "", ""},
        {"defaults: an alignment section is its own", D, R"({"alignment":{"sync_psr_threshold":7,"psr":1}})", "",
         "alignment.sync_psr_threshold=7", "unknown:alignment.psr"},

        // Names are read as JSON reads them.
        {"a key and a section named by escapes", A,
         R"({"level\u005ffidelity":{"pro\u0066ile":"impulse"},"artifact":{"\u006B":7}})", "",
         "level_fidelity.profile=impulse\nartifact.k=7", ""},
        {"an escaped name repeats a plain one", A, R"({"artifact":{"k":6,"\u006b":7}})", "", "artifact.k=6",
         "shadowed:artifact.k"},
        {"the defaults file's parts named by escapes", D,
         R"({"\u0061nalysis":{"artifact":{"k":5}},"gener\u0061l":{"test_engineer":"Ann"}})", "",
         "analysis.artifact.k=5\ngeneral.test_engineer=Ann", ""},
        {"an unknown name is shown decoded", A, R"({"artifact":{"\ud83c\udfb5\u00e9":1}})", "", "",
         "unknown:artifact.\xf0\x9f\x8e\xb5\xc3\xa9"},
        {"a key that decodes to a NUL", A, R"({"artifact":{"k\u0000":1}})",
         "artifact.k\\u0000 is a key that holds a control character (U+0000), which no key may hold", "", ""},
        {"a key holding \\n, in an object nobody reads", A, R"({"notes":{"a\nb":1}})",
         "notes.a\\nb is a key that holds a control character (U+000A), which no key may hold", "", ""},
        {"a key holding half a surrogate pair", D, R"({"x\uD800":1})",
         "x\\uD800 is a key that holds half of a surrogate pair (\\uD800), which no key may hold", "", ""},

        // Bytes that are not UTF-8 are shown as \xHH in every text a message quotes.
        {"a key that is not UTF-8", A, "{\"artifact\":{\"\xffk\":6}}", "", "", "unknown:artifact.\\xffk"},
        {"a profile that is not UTF-8", A, "{\"level_fidelity\":{\"profile\":\"Pr\xfc" "fung\"}}", "",
         "level_fidelity.profile=Pr\\xfc" "fung", "profile:level_fidelity.profile=Pr\\xfc" "fung"},
        {"a value that is not UTF-8, refused", A, "{\"artifact\":{\"k\":\"\xe2\x82\"}}",
         "artifact.k expects a number (got \"\\xe2\\x82\")", "", ""},
        {"a tester name that is not UTF-8", D, "{\"general\":{\"test_engineer\":\"Ren\xe9\"}}", "",
         "general.test_engineer=Ren\\xe9", "not-utf8:general.test_engineer=Ren\\xe9"},
        {"a tester name that is not UTF-8, for trim, which does not read it", D,
         "{\"general\":{\"test_engineer\":\"Ren\xe9\"}}", "", "general.test_engineer=Ren\\xe9", "",
         config_reader::trim},

        // A value of the wrong kind stops only a command that reads it.
        {"analyze: a wrong sync-tone key is trim's", D,
         R"({"alignment":{"sync_psr_threshold":"6","sync_search_window_sec":10},"analysis":{"artifact":{"k":5}}})", "",
         "alignment.sync_search_window_sec=10\nanalysis.artifact.k=5",
         "unread:alignment.sync_psr_threshold=expects a number (got \"6\")"},
        {"trim reads it", D, R"({"alignment":{"sync_psr_threshold":"6","sync_search_window_sec":10}})",
         "alignment.sync_psr_threshold expects a number (got \"6\")", "", "", config_reader::trim},
        {"trim: the analysis sections and the tester names are not trim's", D,
         R"({"analysis":{"level_fidelity":{"p99_tolerance_db":"x"}},"general":{"test_engineer":7},)"
         R"("alignment":{"fine_align_max_search_sec":"0.1","sync_search_window_sec":10}})",
         "", "alignment.sync_search_window_sec=10",
         "unread:analysis.level_fidelity.p99_tolerance_db=expects a number (got \"x\"),"
         "unread:general.test_engineer=expects a text in double quotes of at most 255 bytes of UTF-8 (got 7),"
         "unread:alignment.fine_align_max_search_sec=expects a number (got \"0.1\")",
         config_reader::trim},
        {"trim: an analysis that is no object", D, R"({"analysis":5,"alignment":{"sync_psr_threshold":7}})", "",
         "alignment.sync_psr_threshold=7", "unread:analysis=expects an object (got 5)", config_reader::trim},
        {"plot: only the spectral floor and frame size of analysis", D,
         R"({"analysis":{"spectral_fidelity":{"bands":5,"noise_floor_db":-90,"snapshots":"x"},"artifact":[1]}})", "",
         "analysis.spectral_fidelity.noise_floor_db=-90",
         "unread:analysis.spectral_fidelity.bands=expects a list of up to 5 band objects (got 5),"
         "unread:analysis.spectral_fidelity.snapshots=expects a count, true, false or a list of up to 25 "
         "{\"time_sec\": seconds} objects (got \"x\"),unread:analysis.artifact=expects an object (got [1])",
         config_reader::plot},
        {"plot reads the frame size", D, R"({"analysis":{"spectral_fidelity":{"fft_size":"4096"}}})",
         "analysis.spectral_fidelity.fft_size expects a whole number from 1 to 2147483647 (got \"4096\")", "", "",
         config_reader::plot},
        {"plot reads the tester names", D, R"({"general":{"tester_info_enabled":"yes"}})",
         "general.tester_info_enabled expects true or false (got \"yes\")", "", "", config_reader::plot},
        {"a file that is no JSON stops every command", D, R"({"analysis":{"artifact":{"k":six}}})",
         "line 1, column 30: analysis.artifact.k holds six, which is " + no_value, "", "", config_reader::trim},
        {"and so does a key that no reader can name", D, R"({"analysis":{"artifact":{"\u0007":1}}})",
         "analysis.artifact.\\u0007 is a key that holds a control character (U+0007), which no key may hold", "", "",
         config_reader::plot},
    };

    // Every case is written to the same file in a fresh directory, each one replacing the last.
    temp_dir dir;
    const std::string path = dir.file("case.cfg");
    for (const load_case &c : cases) {
        // Names the case in every failure message raised inside this iteration.
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        config_report report;
        // Stale notes must be cleared by the loader.
        report.failure = config_failure::syntax;
        // With notice_count left at 3, a loader that kept counting from it would print stale
        // entries ahead of the case's own.
        report.notice_count = 3;
        bool ok;
        std::string got;
        if (c.defaults) {
            defaults_settings d;
            memset(&d, 0x5a, sizeof d);  // the loader clears the record first
            // The reader names the command the defaults file is read for. It decides which wrong
            // values refuse the file and which become unread notices.
            ok = config_load_defaults(path.c_str(), &d, &report, c.reader);
            got = dump(d);
        } else {
            analysis_settings a;
            // The same fill for the analysis record. Each _set byte starts nonzero, so only
            // clearing by the loader keeps unset keys out of the dump.
            memset(&a, 0x5a, sizeof a);
            ok = config_load_analysis(path.c_str(), &a, &report);
            got = dump(a);
        }
        // A load succeeds exactly when the case expects no failure text.
        EXPECT_EQ(ok, c.failure.empty());
        EXPECT_EQ(failure(report), c.failure);
        if (ok) {
            EXPECT_EQ(got, sorted_lines(c.expect));
        } else {
            EXPECT_EQ(got, "");  // a refused text is never read
        }
        // Notices are compared even when a load fails: a refusal caused by a comment that runs on
        // still lists that comment's notice.
        EXPECT_EQ(notices(report), c.notices);
        if (c.name == "notices past the kept ones are counted") {
            // Only this case checks the count, which goes on past the notices kept.
            EXPECT_EQ(report.notice_count, 40u);
        }
    }
}

TEST(Config, PathsThatAreNoFile) {
    temp_dir dir;
    const std::string missing = dir.file("missing.cfg");
    analysis_settings a;
    defaults_settings d;
    config_report report;
    // A missing file refuses the analysis load.
    EXPECT_FALSE(config_load_analysis(missing.c_str(), &a, &report));
    EXPECT_EQ(failure(report), "file not found");
    // The defaults file may be absent: a missing one loads with every key unset, so its dump is
    // empty.
    EXPECT_TRUE(config_load_defaults(missing.c_str(), &d, &report));
    EXPECT_EQ(dump(d), "");
    // A directory exists but is no configuration file.
    EXPECT_FALSE(config_load_analysis(dir.path.c_str(), &a, &report));
    EXPECT_EQ(failure(report), "not a regular file");
    // Both loaders refuse a directory, the defaults loader too, though it accepts a missing path.
    EXPECT_FALSE(config_load_defaults(dir.path.c_str(), &d, &report));
    EXPECT_EQ(failure(report), "not a regular file");
    // A file the system will not open says so in its own words.
    const std::string locked = dir.file("locked.cfg");
    write_file(locked, "{}");
    // Mode 0 removes every permission. access() then tells whether this process can still read the
    // file, and only if it cannot is the refusal checked, with the system's own wording of the
    // open error.
    chmod(locked.c_str(), 0);
    if (access(locked.c_str(), R_OK) != 0) {  // root reads it anyway
        EXPECT_FALSE(config_load_analysis(locked.c_str(), &a, &report));
        EXPECT_EQ(failure(report), "cannot open: Permission denied");
    }
    // The report is optional.
    write_file(dir.file("ok.cfg"), "{\"loudness\":" + sized_object("", 4096) + "}");
    // The 4096-byte section would give an oversized notice. With no report the load still succeeds
    // and the notice is simply not recorded.
    EXPECT_TRUE(config_load_analysis(dir.file("ok.cfg").c_str(), &a, nullptr));
}

TEST(Config, StripComments) {
    // Each case gives input and the text config_strip_comments must produce. Every // outside a
    // string is removed up to its line break, which is kept, whether LF, CR or CR LF.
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
        {"a CR ends a comment", "a // b\rc", "a \rc"},
        {"so does a CR LF", "a //b\r\nc", "a \r\nc"},
        {"backslash at the very end of an open string", "\"ab\\", "\"ab\\"},
    };
    // The output buffer is as large as the loader's file capacity, which the size checks below
    // fill.
    std::vector<char> out(config_file_capacity);
    for (const strip_case &c : strips) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(config_strip_comments(c.in.c_str(), out.data()));
        EXPECT_EQ(std::string(out.data()), c.out);
    }
    // 16383 bytes fit and 16384 do not. The limit applies to the text kept, so 16383 blanks
    // followed by a comment pass, since the comment is dropped.
    const std::string full(16383, ' '), over(16384, ' ');
    EXPECT_TRUE(config_strip_comments(full.c_str(), out.data()));
    EXPECT_EQ(strlen(out.data()), 16383u);
    EXPECT_FALSE(config_strip_comments(over.c_str(), out.data()));
    EXPECT_TRUE(config_strip_comments((full + "// a long comment").c_str(), out.data()));

}

// ---- Generated files against Python's json module -----------------------------

namespace {

// Writes random but valid configuration files from the same schemas the dumps use. A fixed seed
// gives the same files on every run.
struct json_gen {
    std::mt19937_64 rng;
    explicit json_gen(uint64_t seed) : rng(seed) {}

    // n must be above zero. The value is the engine's output modulo n.
    size_t below(size_t n) { return static_cast<size_t>(rng() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    std::string blank() {
        // Three of the nine entries are empty, so a third of the gaps carry no blank. The rest mix
        // spaces, tabs, LF and CR LF.
        static const char *const blanks[] = {"", "", "", " ", "\n", "\t", "\r\n", "  ", "\n    "};
        return blanks[below(sizeof blanks / sizeof blanks[0])];
    }

    // The attribute lets the compiler check each call's arguments against its format; 2 and 3
    // count the hidden this as argument 1. 64 bytes hold every format used below.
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
        // Seven forms: a plain integer from −100000 to 100000, 17 significant digits, six
        // decimals, lowercase and uppercase exponents, magnitudes from 2^−1071 up to below 2^1019
        // (reaching the subnormal range), and zero.
        switch (below(7)) {
            case 0: return std::to_string(static_cast<int64_t>(below(200001)) - 100000);
            case 1: return format("%.17g", uniform(-1000, 1000));
            case 2: return format("%.6f", uniform(-200, 200));
            case 3: return format("%.3e", std::ldexp(uniform(-1, 1), static_cast<int>(below(200)) - 100));
            case 4: return format("%.4E", uniform(-1e6, 1e6));
            case 5: return format("%.17g", std::ldexp(uniform(0.5, 1), static_cast<int>(below(2090)) - 1070));
            // "-0.0" carries a fraction, so both readers give the same negative zero.
            default: return below(2) ? "0" : "-0.0";
        }
    }

    std::string integer() {
        switch (below(4)) {
            // Half of the time one end of the 32-bit range, otherwise 32 random bits read as a
            // signed number.
            case 0: return "-2147483648";
            case 1: return "2147483647";
            default: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(rng())));
        }
    }

    std::string count() {
        // Always from 1 to 2147483647, the range counts take, and half of the time at most 100000.
        return std::to_string(below(2) ? 1 + below(100000) : 1 + below(2147483647));
    }

    // A string of at most capacity - 1 bytes once decoded, in every escape
    // the loader takes: \" \\ \/ and \u00XX for printable ASCII, letters
    // beyond ASCII as they are or as \u escapes (a surrogate pair for one of
    // four bytes). No control characters: the loader refuses them.
    std::string text(size_t capacity) {
        struct wide {
            const char *utf8, *escaped;
        };
        static const wide wides[] = {{"\xc3\xa9", "\\u00e9"},
                                     {"\xc3\x9f", "\\u00DF"},
                                     {"\xe2\x82\xac", "\\u20ac"},
                                     {"\xf0\x9f\x8e\xb5", "\\ud83c\\udfb5"}};
        // The decoded byte budget: one time in five anything up to capacity − 1, otherwise under
        // 24 and under capacity. For a 16-byte profile that is at most 15.
        const size_t budget = chance(0.2) ? below(capacity) : below(std::min<size_t>(capacity, 24));
        std::string out = "\"";
        for (size_t bytes = 0;;) {
            if (below(8) == 0) {
                const wide &w = wides[below(sizeof wides / sizeof wides[0])];
                if (bytes + strlen(w.utf8) > budget) break;
                bytes += strlen(w.utf8);
                // Raw UTF-8 or its escape, chosen evenly, so the loader must decode both to the
                // same bytes.
                out += chance(0.5) ? w.utf8 : w.escaped;
                continue;
            }
            if (bytes + 1 > budget) break;
            ++bytes;
            // One of the 95 printable ASCII bytes, 0x20 to 0x7e.
            const char c = static_cast<char>(0x20 + below(95));
            // A quote and a backslash must be escaped in JSON. The slash may be, and half of the
            // time is.
            if (c == '"') {
                out += "\\\"";
            } else if (c == '\\') {
                out += "\\\\";
            } else if (c == '/' && chance(0.5)) {
                out += "\\/";
            } else if (chance(0.05)) {
                char b[8];
                // An escape of a printable ASCII byte, with lower- or uppercase hex digits.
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
            default:
                // The two texts that take only named values.
                if (strcmp(f.key, "freq_sweep_shape") == 0) return below(2) ? "\"linear\"" : "\"log\"";
                // level_fidelity's profile is told apart by its array size, since
                // spectral_fidelity has a profile key too and is given free text.
                if (strcmp(f.key, "profile") == 0 && f.size == sizeof(level_fidelity_settings::profile))
                    return below(2) ? "\"general\"" : "\"impulse\"";
                return text(f.size);
        }
    }

    // A name as written: now and then a letter of it as a \u escape, which
    // stands for the letter itself.
    std::string name(const std::string &plain) {
        // 85 times in 100 the name is written plainly. Otherwise each character is escaped with
        // chance 0.3, so the loader must match names after decoding them.
        if (!chance(0.15)) return plain;
        std::string out;
        for (char c : plain) {
            if (chance(0.3)) {
                char b[8];
                snprintf(b, sizeof b, chance(0.5) ? "\\u%04x" : "\\u%04X", static_cast<unsigned>(c));
                out += b;
            } else {
                out += c;
            }
        }
        return out;
    }

    std::string object(const std::vector<std::pair<std::string, std::string>> &members) {
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i) {
            // Blanks may stand before each key, around its colon and before the closing brace, as
            // the blank draws fall.
            out += (i ? "," : "") + blank() + "\"" + name(members[i].first) + "\"" + blank() + ":" + blank() +
                   members[i].second;
        }
        return out + blank() + "}";
    }

    std::string array(const std::vector<std::string> &elements) {
        std::string out = "[";
        // Elements get a comma and an optional blank before them; an empty list is just the
        // brackets and maybe a blank.
        for (size_t i = 0; i < elements.size(); ++i) out += (i ? "," : "") + blank() + elements[i];
        return out + blank() + "]";
    }

    // A section's object with each key present with probability p, in random
    // order; for spectral_fidelity, band and snapshot lists among them.
    std::string section(const section_schema &s, double p) {
        const bool spectral = strcmp(s.name, "spectral_fidelity") == 0;
        // Whether bands are added is drawn first; snapshots get their own draw below.
        const bool with_bands = spectral && chance(0.5);
        std::vector<std::pair<std::string, std::string>> members;
        for (const field &f : s.fields)
            if (chance(p)) members.push_back({f.key, value(f)});
        // The order of keys within the section is random.
        std::shuffle(members.begin(), members.end(), rng);
        std::vector<std::pair<std::string, std::string>> lists;
        if (spectral && chance(0.5)) {
            std::string v;
            // A count, a switch, or, in half of the draws, a list of 1 to 25 time objects. A count
            // of zero or false sets nothing, which the oracle must agree with.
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
            // One to config_max_bands bands, each with all seven keys in shuffled order. A band
            // lacking a key would be refused.
            const size_t n = 1 + below(config_max_bands);
            for (size_t i = 0; i < n; ++i) {
                std::vector<std::pair<std::string, std::string>> b;
                for (const char *k : band_keys) b.push_back({k, number()});
                std::shuffle(b.begin(), b.end(), rng);
                bands.push_back(object(b));
            }
            lists.push_back({"bands", array(bands)});
        }
        members.insert(members.end(), lists.begin(), lists.end());
        // Shuffled again so the lists mix in among the plain keys.
        std::shuffle(members.begin(), members.end(), rng);
        return object(members);
    }

    // The ten sections (each present with probability 0.7), every section
    // object shorter than limit bytes.
    std::vector<std::pair<std::string, std::string>> sections(double p) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const section_schema &s : analysis_schema()) {
            // Each section appears with chance 0.7, at a random place after the final shuffle.
            if (!chance(0.7)) continue;
            std::string t;
            // Drawn again until under config_section_capacity, since a larger section is not read
            // but noted as oversized.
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
            // About three files in ten get a free comment member at the front. It is noted as
            // unknown, which the test allows.
            if (chance(0.3)) top.insert(top.begin(), {"comment", text(64)});
            std::string body = object(top);
            // 0 and 3 keep the sections at the top, 1 wraps them under "analysis", and 2 puts them
            // inside a list under "profiles", where the loader does not read them.
            const size_t wrap = below(4);
            if (wrap == 1) body = object({{"analysis", body}});
            // Sections in a list are not where the tables place them: not read.
            if (wrap == 2) body = object({{"profiles", array({body})}});
            // A file at or over the file capacity would be refused, so another is drawn.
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
                // Analysis keys get chance only 0.25, and the object is drawn again until it fits
                // one section's capacity as a whole.
                do analysis = object(sections(0.25));
                while (analysis.size() >= config_section_capacity);
                top.push_back({"analysis", analysis});
            }
            std::shuffle(top.begin(), top.end(), rng);
            const std::string body = object(top);
            bool fits = body.size() < config_file_capacity;
            // Every top member must fit a section and the whole file the file capacity, or
            // everything is drawn again.
            for (const auto &m : top) fits = fits && m.second.size() < config_section_capacity;
            if (fits) return body;
        }
    }
};

}  // namespace

// Writes 150 files of each kind and has a Python script read them with the json module. The
// loaders must set exactly the keys the script reports, with no refusal and no unexpected notice.
TEST(Config, GeneratedFilesLoadAsPythonJsonReadsThem) {
    ASSERT_TRUE(have_program("python3"));
    temp_dir dir;
    // A fixed seed gives the same 300 files on every run, so a failure can be repeated.
    json_gen gen(20240611);
    const int per_kind = 150;
    // Ordered by name: f000.analysis.cfg, f000.defaults.cfg, f001.analysis.cfg and so on.
    std::map<std::string, std::string> texts;
    for (int i = 0; i < per_kind; ++i) {
        char name[64];
        snprintf(name, sizeof name, "f%03d.analysis.cfg", i);
        texts[name] = gen.analysis_file();
        snprintf(name, sizeof name, "f%03d.defaults.cfg", i);
        texts[name] = gen.defaults_file();
    }
    for (const auto &t : texts) write_file(dir.file(t.first), t.second);

    // The script's output gives, after a line of == and a file's name, that file's expected lines.
    const run_result py =
        run({"python3", std::string(CORVANE_SOURCE_DIR) + "/tests/unit/config_json_oracle.py", dir.path});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::map<std::string, std::string> expected;
    {
        std::istringstream in(py.out);
        std::string current;
        for (std::string line; std::getline(in, line);) {
            // A header starts a new file. expected[current] creates its entry even when no lines
            // follow, as for a file that sets nothing.
            if (line.compare(0, 3, "== ") == 0) {
                current = line.substr(3);
                expected[current];
            } else {
                expected[current] += line + "\n";
            }
        }
    }
    // Every generated file must have an answer from the script, or the comparison below would
    // count a file against an empty expectation.
    ASSERT_EQ(expected.size(), texts.size());

    int mismatches = 0;
    size_t keys_seen = 0;
    for (const auto &t : texts) {
        const std::string path = dir.file(t.first);
        const bool is_defaults = t.first.find(".defaults.") != std::string::npos;
        config_report report;
        bool ok;
        std::string got;
        if (is_defaults) {
            defaults_settings d;
            ok = config_load_defaults(path.c_str(), &d, &report);
            got = dump(d);
        } else {
            analysis_settings a;
            ok = config_load_analysis(path.c_str(), &a, &report);
            got = dump(a);
        }
        // Each dump line is one key that was set.
        keys_seen += static_cast<size_t>(std::count(got.begin(), got.end(), '\n'));
        // What the --config files may hold that is not read: the free comment
        // member, and the list that wraps the sections of some of them.
        const std::string passed_over = notices(report);
        // Notices are allowed only in analysis files, and only for the free comment member and the
        // profiles wrapper. Any other notice makes a mismatch.
        bool notices_expected = true;
        std::istringstream each(passed_over);
        for (std::string n; std::getline(each, n, ',');)
            notices_expected = notices_expected && !is_defaults &&
                               (n == "unknown:comment" || n == "unknown:analysis.comment" || n == "unknown:profiles");
        // A refusal, an unexpected notice or any difference in the keys counts as one mismatch.
        if (!ok || !notices_expected || got != expected[t.first]) {
            ++mismatches;
            // Only the first three mismatches are shown in full: the file, the notices, what was
            // loaded and what the json module read.
            if (mismatches <= 3) {
                ADD_FAILURE() << t.first << ": ok " << ok << " " << failure(report) << ", notices " << passed_over
                              << "\n--- file\n"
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
