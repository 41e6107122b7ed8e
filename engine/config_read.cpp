// A configuration text read by path against the key tables.
#include "engine/config_read.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/console_text.h"
#include "core/json_fields.h"
#include "core/json_index.h"
#include "core/printf_format.h"
#include "engine/config_keys.h"

namespace {

const size_t excerpt_limit = 60;  // bytes of a value shown in a message
const int64_t no_node = -1;

// Names are compared as a JSON reader reads them: "pro\u0066ile" is "profile".
bool name_is(const json_node &n, const char *name) {
    return n.key && strlen(name) == n.key_length && memcmp(n.key, name, n.key_length) == 0;
}

bool same_name(const json_node &a, const json_node &b) {
    return a.key_length == b.key_length && memcmp(a.key, b.key, a.key_length) == 0;
}

const int analysis_section_count = 10;  // the sections of analysis_settings

// Whether some row of S's table sets the given pointer of config_key.
template <typename S, typename P>
constexpr bool section_uses(P config_key<S>::*pointer) {
    for (const config_key<S> &k : config_section<S>::keys)
        if (k.*pointer != nullptr) return true;
    return false;
}

// What became of the first member of a name that is read only once.
enum class placed : uint8_t { none, read, ignored };

// The largest text field, the tester names.
const size_t text_capacity_max = sizeof defaults_general_settings::test_engineer;

struct reader {
    const char *text;
    bool defaults_file;
    config_report *report;
    json_index index;
    placed analysis_placed[analysis_section_count] = {};  // the first section of each id
    placed analysis_object_placed = placed::none;         // the first top-level `analysis`
    placed general_placed = placed::none;                 // the defaults file's first top-level `general`
    placed alignment_placed = placed::none;               // ... and `alignment`
    // The last refusal's place and words, for a value that the reading
    // command does not read (a notice instead).
    int64_t failed_node = no_node;
    char failed_what[320] = "";

    const json_node &at(size_t node) const { return index.nodes[node]; }

    size_t length_of(size_t node) const { return static_cast<size_t>(at(node).end - at(node).value); }

    // ---- failures and notices ----------------------------------------------

    bool fail_value(size_t node, const char *format, ...) PRINTF_FORMAT(3, 4) {
        char path[config_path_capacity];
        json_node_path(index, node, path, sizeof path);
        va_list args;
        va_start(args, format);
        vsnprintf(failed_what, sizeof failed_what, format, args);
        va_end(args);
        failed_node = static_cast<int64_t>(node);
        report->failure = config_failure::bad_value;
        snprintf(report->detail, sizeof report->detail, "%s %s", path, failed_what);
        return false;
    }

    // Whether the reading command reads place (a section or key of the
    // defaults file, as config_reader_reads names it); every key of a
    // --config file is read.
    bool reads(const char *place) const { return !defaults_file || config_reader_reads(report->reader, place); }

    // After a refusal of the value at place: false when the command reads
    // it; else the refusal becomes a notice, the key stays unset, and the
    // reading goes on.
    bool refused_at(const char *place) {
        if (reads(place)) return false;
        report->failure = config_failure::none;
        report->detail[0] = '\0';
        config_notice *n = notice(config_notice_kind::unread_bad_value, static_cast<size_t>(failed_node));
        if (n) snprintf(n->value, sizeof n->value, "%s", failed_what);
        return true;
    }

    // A text value refused for a character it holds.
    bool fail_holds(size_t node, const char *what) {
        char got[excerpt_limit + 4];
        json_node_excerpt(at(node), got, sizeof got, excerpt_limit);
        return fail_value(node, "holds %s, which no text may hold (got %s)", what, got);
    }

    bool fail_expects(size_t node, const char *what) {
        char got[excerpt_limit + 4];
        json_node_excerpt(at(node), got, sizeof got, excerpt_limit);
        return fail_value(node, "expects %s (got %s)", what, got);
    }

    config_notice *notice(config_notice_kind kind, size_t node) {
        config_notice *n = config_add_notice(report, kind);
        if (!n) return nullptr;
        if (kind == config_notice_kind::oversized_section)  // only the names of the tables get here
            snprintf(n->path, sizeof n->path, "%s", at(node).key);
        else
            json_node_path(index, node, n->path, sizeof n->path);
        return n;
    }

    // ---- walking the index -------------------------------------------------

    // The direct children of node, in order, into f; stops at the first
    // false f returns and returns it.
    template <typename F>
    bool each_child(size_t node, F &&f) const {
        for (size_t c = node + 1; c < index.count && json_index_within(index, c, node); ++c)
            if (at(c).parent == static_cast<int32_t>(node) && !f(c)) return false;
        return true;
    }

    size_t child_count(size_t node) const {
        size_t n = 0;
        each_child(node, [&](size_t) { return ++n, true; });
        return n;
    }

    // The first member of object node named name, or no_node.
    int64_t member(size_t node, const char *name) const {
        int64_t found = no_node;
        each_child(node, [&](size_t c) {
            if (!name_is(at(c), name)) return true;
            found = static_cast<int64_t>(c);
            return false;
        });
        return found;
    }

    // Whether member c of its object is the first of its name there: the one
    // that is read.
    bool first_of_name(size_t c) const {
        const json_node &n = at(c);
        bool first = true;
        each_child(static_cast<size_t>(n.parent), [&](size_t o) {
            if (o == c) return false;
            if (same_name(at(o), n)) first = false;
            return first;
        });
        return first;
    }

    // ---- value kinds -------------------------------------------------------

    // A whole number within [min, max], written without fraction or exponent.
    bool whole_number(size_t node, int64_t min, int64_t max) const {
        const json_node &n = at(node);
        if (n.type != json_type::number) return false;
        const char *p = n.value;
        const bool negative = *p == '-';
        if (negative) ++p;
        int64_t value = 0;
        for (; p < n.end; ++p) {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + (*p - '0');
            if (value > (int64_t{1} << 40)) return false;  // far beyond any range here
        }
        if (negative) value = -value;
        return value >= min && value <= max;
    }

    bool is_literal(size_t node, const char *word) const {
        const json_node &n = at(node);
        return n.type == json_type::literal && length_of(node) == strlen(word) && memcmp(n.value, word, strlen(word)) == 0;
    }

    // A text value of at most capacity - 1 bytes once decoded, holding no
    // control character and no half of a surrogate pair. (The index has
    // refused raw control characters and malformed escapes already.)
    bool check_text(size_t node, size_t capacity) {
        const json_node &n = at(node);
        char what[96];
        snprintf(what, sizeof what, "a text in double quotes of at most %zu bytes of UTF-8", capacity - 1);
        if (n.type != json_type::string) return fail_expects(node, what);
        int32_t code = 0;
        if (const char *p = json_string_fault(n.value, &code)) return fail_holds(node, held(p));
        char decoded[text_capacity_max];
        if (!json_read_string(n.value, decoded, capacity)) return fail_expects(node, what);
        return true;
    }

    bool check_number(size_t node) { return at(node).type == json_type::number || fail_expects(node, "a number"); }

    // ---- the values of one section -------------------------------------------

    double number_of(size_t node) const {
        double v = 0;
        json_read_double(at(node).value, &v);
        return v;
    }

    int32_t integer_of(size_t node) const {
        int32_t v = 0;
        json_read_int(at(node).value, &v);
        return v;
    }

    template <size_t N>
    void read_text(size_t node, uint8_t *set, char (*value)[N]) {
        char v[N];
        if (json_read_string(at(node).value, v, N)) {
            memcpy(*value, v, N);
            *set = 1;
        }
    }

    // A text of its row's capacity. The row sets exactly one of the three
    // fields; a size that no row of the section uses is not compiled in, so
    // the compiler never sees a copy of that size into a record that has no
    // such field.
    template <typename S>
    bool read_text_key(size_t node, const config_key<S> &k, S *settings) {
        if constexpr (section_uses<S>(&config_key<S>::text16))
            if (k.text16) {
                if (!check_text(node, 16)) return false;
                read_text(node, &(settings->*k.set), &(settings->*k.text16));
            }
        if constexpr (section_uses<S>(&config_key<S>::text32))
            if (k.text32) {
                if (!check_text(node, 32)) return false;
                read_text(node, &(settings->*k.set), &(settings->*k.text32));
            }
        if constexpr (section_uses<S>(&config_key<S>::text256))
            if (k.text256) {
                if (!check_text(node, 256)) return false;
                read_text(node, &(settings->*k.set), &(settings->*k.text256));
            }
        return true;
    }

    // The number under key of one list element, which must be there.
    bool element_number(size_t element, const char *key, const char *missing, double *out) {
        const int64_t v = member(element, key);
        if (v < 0) return fail_value(element, "has no %s; %s", key, missing);
        if (!check_number(static_cast<size_t>(v))) return false;
        *out = number_of(static_cast<size_t>(v));
        return true;
    }

    // Up to five band objects, each with the seven numbers.
    template <typename S>
    bool read_bands(size_t node, const config_key<S> &k, S *settings) {
        if (at(node).type != json_type::array) return fail_expects(node, "a list of up to 5 band objects");
        const size_t bands = child_count(node);
        if (bands > config_max_bands) return fail_value(node, "holds %zu bands; at most 5 are allowed", bands);
        size_t stored = 0;
        const bool ok = each_child(node, [&](size_t c) {
            if (at(c).type != json_type::object) return fail_expects(c, "a band object");
            spectral_band &band = (settings->*k.bands)[stored];
            for (const config_band_field &field : config_band_fields)
                if (!element_number(c, field.name,
                                    "a band needs all seven of upper_freq_hz, noise_floor_db, "
                                    "low_level_signal_threshold_db, peak_threshold_db, signal_tolerance_db, "
                                    "low_level_signal_tolerance_db and peak_tolerance_db",
                                    &(band.*field.value)))
                    return false;
            ++stored;
            return true;
        });
        if (ok) settings->*k.list_count = stored;
        return ok;
    }

    // A count (0 for none), true (five), false, or up to 25 {"time_sec": t}
    // objects.
    template <typename S>
    bool read_snapshots(size_t node, const config_key<S> &k, S *settings) {
        const json_node &n = at(node);
        const char *what = "a count, true, false or a list of up to 25 {\"time_sec\": seconds} objects";
        if (n.type == json_type::number) {
            if (!whole_number(node, 0, INT32_MAX)) return fail_expects(node, what);
            const int32_t count = integer_of(node);
            if (count > 0) {
                settings->*k.count = static_cast<uint64_t>(count);
                settings->*k.set = 1;
            }
            return true;
        }
        if (n.type == json_type::literal) {
            if (is_literal(node, "true")) {
                settings->*k.count = config_snapshots_true_count;
                settings->*k.set = 1;
                return true;
            }
            return is_literal(node, "false") || fail_expects(node, what);
        }
        if (n.type != json_type::array) return fail_expects(node, what);
        const size_t times = child_count(node);
        if (times > config_max_snapshot_times)
            return fail_value(node, "holds %zu snapshot times; at most 25 are allowed", times);
        size_t stored = 0;
        const bool ok = each_child(node, [&](size_t c) {
            if (at(c).type != json_type::object) return fail_expects(c, "{\"time_sec\": seconds}");
            if (length_of(c) >= config_snapshot_capacity)
                return fail_value(c, "is 256 bytes or more; a snapshot is {\"time_sec\": seconds}");
            if (!element_number(c, "time_sec", "a snapshot is {\"time_sec\": seconds}", &(settings->*k.times)[stored]))
                return false;
            ++stored;
            return true;
        });
        if (ok && stored > 0) {
            settings->*k.list_count = stored;
            settings->*k.list_set = 1;
        }
        return ok;
    }

    // Checks the value at node against row k and stores it; false on a
    // refusal.
    template <typename S>
    bool read_key(size_t node, const config_key<S> &k, S *settings) {
        switch (k.kind) {
            case key_number:
                if (!check_number(node)) return false;
                settings->*k.number = number_of(node);
                break;
            case key_integer:
                if (!whole_number(node, INT32_MIN, INT32_MAX))
                    return fail_expects(node, "a whole number from -2147483648 to 2147483647");
                settings->*k.integer = integer_of(node);
                break;
            case key_count:
                if (!whole_number(node, 1, INT32_MAX)) {
                    // A row with a range of its own names the range it takes.
                    char what[64];
                    snprintf(what, sizeof what, "a whole number from %.0f to %.0f", config_count_min(k.range),
                             config_count_max(k.range));
                    return fail_expects(node, what);
                }
                settings->*k.count = static_cast<uint64_t>(integer_of(node));
                break;
            case key_bool:
                if (!is_literal(node, "true") && !is_literal(node, "false"))
                    return fail_expects(node, "true or false");
                settings->*k.flag = is_literal(node, "true") ? 1 : 0;
                break;
            case key_text: return read_text_key(node, k, settings);
            case key_snapshots: return read_snapshots(node, k, settings);
            case key_bands: return read_bands(node, k, settings);
        }
        settings->*k.set = 1;
        return true;
    }

    // The text value of a row that names its values, when it is not one of
    // them: a notice, not a refusal (the commands treat any other text as
    // their plain case). Whether a sweep shape is told about is the
    // command's to judge, on the layered settings: with sweep frequencies
    // from any file, analyze refuses it by name instead.
    template <typename S>
    void note_unnamed_value(size_t node, const config_key<S> &k, const S &settings) {
        if (!k.allowed || !(settings.*k.set)) return;
        const char *value = "";
        if constexpr (section_uses<S>(&config_key<S>::text16))
            if (k.text16) value = settings.*k.text16;
        if constexpr (section_uses<S>(&config_key<S>::text32))
            if (k.text32) value = settings.*k.text32;
        for (const char *const *a = k.allowed; *a; ++a)
            if (strcmp(value, *a) == 0) return;
        const config_notice_kind kind = std::is_same_v<S, spectral_fidelity_settings>
                                            ? config_notice_kind::unnamed_sweep_shape
                                            : config_notice_kind::unnamed_profile;
        config_notice *n = notice(kind, node);
        if (n) show(n->value, sizeof n->value, value);
    }

    // A tester name, read, that holds bytes that are not UTF-8: the pages
    // show each as U+FFFD, so the user is told. (The texts that name their
    // values are told about with their value, and refused when no name.)
    template <typename S>
    void note_not_utf8(size_t node, const config_key<S> &k, const S &settings) {
        if (k.kind != key_text || !(settings.*k.set)) return;
        const char *value = "";
        if constexpr (section_uses<S>(&config_key<S>::text256))
            if (k.text256) value = settings.*k.text256;
        if (strcmp(console_text_utf8(value), console_text(value)) == 0) return;
        config_notice *n = notice(config_notice_kind::text_not_utf8, node);
        if (n) show(n->value, sizeof n->value, value);
    }

    // A text into a notice, bytes that are not UTF-8 shown as "\xHH".
    static void show(char *out, size_t capacity, const char *text) {
        size_t used = 0;
        out[0] = '\0';
        utf8_append_shown(out, capacity, &used, text, strlen(text));
    }

    // The notices of one list's elements: unknown and repeated keys.
    void note_list(size_t list, bool bands) {
        each_child(list, [&](size_t element) {
            each_child(element, [&](size_t c) {
                bool known = !bands && name_is(at(c), "time_sec");
                for (const config_band_field &field : config_band_fields)
                    known = known || (bands && name_is(at(c), field.name));
                if (!known)
                    notice(config_notice_kind::unknown_key, c);
                else if (!first_of_name(c))
                    notice(config_notice_kind::shadowed_key, c);
                return true;
            });
            return true;
        });
    }

    // Reads the section object at node (at place: "artifact",
    // "analysis.artifact" ...) into its record, then tells, in document
    // order, what it holds that is not read. A value of the wrong kind
    // refuses the text when the command reads its key; else the key stays
    // unset and is told about in its place.
    template <typename S>
    bool read_section(size_t node, S *settings, const char *place) {
        char key_place[96];
        const config_key<S> *const keys = config_section<S>::keys;
        // The rows whose value was refused although this command does not read them.
        bool unread_refusal[std::size(config_section<S>::keys)] = {};
        for (const config_key<S> &k : config_section<S>::keys) {
            const int64_t v = member(node, k.name);
            if (v < 0 || read_key(static_cast<size_t>(v), k, settings)) continue;
            snprintf(key_place, sizeof key_place, "%s.%s", place, k.name);
            if (reads(key_place)) return false;
            unread_refusal[&k - keys] = true;
            report->failure = config_failure::none;
            report->detail[0] = '\0';
        }
        each_child(node, [&](size_t c) {
            const config_key<S> *row = nullptr;
            for (const config_key<S> &k : config_section<S>::keys)
                if (name_is(at(c), k.name)) row = &k;
            if (!row) {
                notice(config_notice_kind::unknown_key, c);
            } else if (!first_of_name(c)) {
                notice(config_notice_kind::shadowed_key, c);
            } else if (unread_refusal[row - keys]) {
                // Told in its place: read again for the words of the refusal.
                S scratch{};
                read_key(c, *row, &scratch);
                snprintf(key_place, sizeof key_place, "%s.%s", place, row->name);
                refused_at(key_place);
            } else if (row->kind == key_bands || row->kind == key_snapshots) {
                if (at(c).type == json_type::array) note_list(c, row->kind == key_bands);
            } else {
                // What a text stands for is told only to a command that reads it.
                snprintf(key_place, sizeof key_place, "%s.%s", place, row->name);
                if (reads(key_place)) {
                    note_unnamed_value(c, *row, *settings);
                    note_not_utf8(c, *row, *settings);
                }
            }
            return true;
        });
        return true;
    }

    // A member after an earlier one of its name, which is read instead, or,
    // when that was ignored itself, nothing is.
    void note_shadowed(size_t c, placed earlier) {
        notice(earlier == placed::read ? config_notice_kind::shadowed_key : config_notice_kind::shadowed_by_ignored,
               c);
    }

    // Member c names a section. The first of its name is read (an object
    // shorter than config_section_capacity), a later one is a notice;
    // *earlier says what became of the first, none while c is the first.
    template <typename S>
    bool section(size_t c, S *settings, placed *earlier, const char *prefix) {
        if (*earlier != placed::none) {
            note_shadowed(c, *earlier);
            return true;
        }
        char place[64];
        snprintf(place, sizeof place, "%s%s", prefix, config_section<S>::name);
        if (at(c).type != json_type::object) {
            fail_expects(c, "an object");
            *earlier = placed::ignored;
            return refused_at(place);
        }
        if (length_of(c) >= config_section_capacity) {
            notice(config_notice_kind::oversized_section, c);
            *earlier = placed::ignored;
            return true;
        }
        *earlier = placed::read;
        return read_section(c, settings, place);
    }

    // Member c of an object that holds the ten sections: the defaults file's
    // `analysis` (prefix "analysis."), or a --config file's top level or its
    // `analysis` (prefix "").
    bool analysis_member(size_t c, analysis_settings *settings, const char *prefix) {
        int id = 0;
        bool named = false, ok = true;
        config_for_each_section(*settings, [&](auto &s) {
            using S = std::remove_reference_t<decltype(s)>;
            if (!named && name_is(at(c), config_section<S>::name)) {
                named = true;
                // The first of a name counts across the top level and an
                // `analysis` object of a --config file.
                ok = section(c, &s, &analysis_placed[id], prefix);
            }
            ++id;
        });
        if (named) return ok;
        if (!defaults_file && name_is(at(c), "alignment"))
            notice(config_notice_kind::alignment_in_config, c);
        else
            notice(config_notice_kind::unknown_key, c);
        return true;
    }

    // An `analysis` member: the defaults file's object of sections, which a
    // --config file may use as well to wrap its own.
    bool analysis_object(size_t c, analysis_settings *settings) {
        if (analysis_object_placed != placed::none) {
            note_shadowed(c, analysis_object_placed);
            return true;
        }
        analysis_object_placed = placed::ignored;
        if (at(c).type != json_type::object) {
            if (defaults_file) {
                fail_expects(c, "an object");
                return refused_at("analysis");
            }
            notice(config_notice_kind::unknown_key, c);
            return true;
        }
        if (defaults_file && length_of(c) >= config_section_capacity) {
            notice(config_notice_kind::oversized_section, c);
            return true;
        }
        analysis_object_placed = placed::read;
        const char *prefix = defaults_file ? "analysis." : "";
        return each_child(c, [&](size_t m) { return analysis_member(m, settings, prefix); });
    }

    bool top_member(size_t c, analysis_settings *analysis, defaults_settings *defaults) {
        if (name_is(at(c), "analysis")) return analysis_object(c, defaults_file ? &defaults->analysis : analysis);
        if (!defaults_file) return analysis_member(c, analysis, "");
        if (name_is(at(c), "general")) return section(c, &defaults->general, &general_placed, "");
        if (name_is(at(c), "alignment")) return section(c, &defaults->alignment, &alignment_placed, "");
        notice(config_notice_kind::unknown_key, c);
        return true;
    }

    bool run(analysis_settings *analysis, defaults_settings *defaults) {
        json_syntax_error error;
        switch (json_index_build(text, &index, &error)) {
            case json_index_status::ok: break;
            case json_index_status::out_of_memory: report->failure = config_failure::out_of_memory; return false;
            case json_index_status::syntax: return fail_syntax(error);
        }
        // A key no reader can name stops every command, wherever it stands.
        for (size_t i = 1; i < index.count; ++i)
            if (at(i).name_fault)
                return fail_value(i, "is a key that holds %s, which no key may hold", held(at(i).name_fault));
        return each_child(0, [&](size_t c) { return top_member(c, analysis, defaults); });
    }

    // The words for the character at p (in a key or a text as written) that
    // json_string_fault names: a control character, or half a surrogate pair.
    static const char *held(const char *p) {
        size_t length = 0;
        return held_code(*p == '\\' ? json_escape_code(p, &length) : static_cast<unsigned char>(*p), p);
    }

    // The same for its code point: a control character, or -1 for half a
    // surrogate pair, whose escape stands at p.
    static const char *held_code(int32_t code, const char *p) {
        static char words[64];
        if (code < 0)
            snprintf(words, sizeof words, "half of a surrogate pair (\\u%.4s)", p + 2);
        else
            snprintf(words, sizeof words, "a control character (U+%04X)", static_cast<unsigned>(code));
        return words;
    }

    // A text that is not JSON; where the rest of it is, the fault is placed
    // by the key it stands in.
    bool fail_syntax(const json_syntax_error &error) {
        report->failure = config_failure::syntax;
        const int n = snprintf(report->detail, sizeof report->detail, "line %" PRIu64 ", column %" PRIu64 ": ",
                               error.line, error.column);
        char *out = report->detail + n;
        const size_t room = sizeof report->detail - static_cast<size_t>(n);
        if (error.node < 0) {
            snprintf(out, room, "%s", error.what);
            return false;
        }
        const size_t node = static_cast<size_t>(error.node);
        char path[config_path_capacity], got[excerpt_limit + 4];
        json_node_path(index, node, path, sizeof path);
        json_node_excerpt(at(node), got, sizeof got, excerpt_limit);
        // A control character typed as it is (never half of a pair).
        const char *character = held_code(static_cast<int32_t>(error.character), nullptr);
        if (error.fault == json_fault::bare_word)
            snprintf(out, room,
                     "%s holds %s, which is no JSON value (a number, a text in double quotes, true, false, null, an "
                     "object or a list)",
                     path, got);
        else if (error.in_name)
            snprintf(out, room, "%s is a key that holds %s, which no key may hold", path, character);
        else
            snprintf(out, room, "%s holds %s, which no text may hold (got %s)", path, character, got);
        return false;
    }
};

}  // namespace

bool config_read_text(const char *text, bool defaults_file, analysis_settings *analysis, defaults_settings *defaults,
                      config_report *report) {
    // The notices so far are those of the comments: they are about the text,
    // and a comment that ran on past a line end may be why it is refused.
    const uint64_t comments = report->notice_count;
    reader r{text, defaults_file, report, {}, {}};
    if (r.run(analysis, defaults)) return true;
    // A refused text is never read, not even in part.
    if (analysis) *analysis = analysis_settings();
    if (defaults) *defaults = defaults_settings();
    report->notice_count = comments;
    return false;
}
