// A configuration text held against the key tables.
#include "engine/config_check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/json_fields.h"
#include "core/json_index.h"
#include "core/printf_format.h"
#include "engine/config_keys.h"

namespace {

// Cap on the bytes of an offending value that fail_expects quotes; the buffer there holds a few
// bytes more than this.
const size_t excerpt_limit = 60;  // bytes of a value shown in a message

// Section ids: the ten sections of analysis_settings in their order, then the
// defaults file's own two.
const int tester_general_id = 10;
// Ids 0 to 11 each take one bit of checker::sections, so twelve fit easily in its uint32_t.
const int alignment_id = 11;
const int section_count = 12;

// Carries a section record type as a value, so a generic lambda can name config_section<S> without
// any object of S.
template <typename S>
struct section_tag {
    using type = S;
};

// Calls f(id, section_tag<S>{}) for every section record.
template <typename F>
void for_each_table(F &&f) {
    // Ids 0 to 9 follow config_for_each_section's order, so id 0 is the analysis `general` and id
    // 3 is spectral_fidelity.
    int id = 0;
    // Exists only to drive the iteration over the ten member types; its values are never read.
    const analysis_settings dummy{};
    config_for_each_section(dummy, [&](const auto &section) {
        f(id++, section_tag<std::remove_const_t<std::remove_reference_t<decltype(section)>>>{});
    });
    f(tester_general_id, section_tag<defaults_general_settings>{});
    f(alignment_id, section_tag<alignment_settings>{});
}

// Walks all twelve tables on each call and returns "" for an id outside 0 to 11. Ids 0 and 10 are
// both "general".
const char *section_name(int id) {
    const char *name = "";
    for_each_table([&](int i, auto tag) {
        if (i == id) name = config_section<typename decltype(tag)::type>::name;
    });
    return name;
}

// The length test keeps a name that is a prefix of another from matching, such as "k" against
// "k_x". A node without a name (a list element) never matches.
bool name_is(const json_node &n, const char *name) {
    return n.name && strlen(name) == n.name_length && memcmp(n.name, name, n.name_length) == 0;
}

// Whether a key of this name has a row in section id's table.
bool table_knows(int id, const json_node &n) {
    // Only the table whose id matches is searched; the others return at once.
    bool known = false;
    for_each_table([&](int i, auto tag) {
        if (i != id) return;
        for (const auto &k : config_section<typename decltype(tag)::type>::keys)
            if (name_is(n, k.name)) known = true;
    });
    return known;
}

// Checks one text in order: index the JSON, place the section objects, check every key each
// section's lookup reaches, then walk the tree for notices. The per-node arrays are indexed by
// node number and sized to index.count, so they are valid only once run has built the index.
struct checker {
    const char *text;
    bool defaults_file;
    config_report *report;
    json_index index;
    heap_array<char> scratch;        // a copy of one value's text, for the textual lookup inside it
    heap_array<uint8_t> read;        // 1: the lookup of some key lands on this node
    heap_array<uint32_t> sections;   // bit id: the node is the object that section id is read from
    heap_array<uint8_t> container;   // 1: the defaults file's `analysis` object, read for its sections
    heap_array<uint8_t> oversized;   // 1: a section passed over for its size

    // Writes the node's path and the formatted text into report->detail and always returns false,
    // so callers can write `return fail_value(...)` or `ok || fail_value(...)`.
    bool fail_value(size_t node, const char *format, ...) PRINTF_FORMAT(3, 4) {
        char path[config_path_capacity];
        json_node_path(index, node, path, sizeof path);
        char what[320];
        va_list args;
        va_start(args, format);
        vsnprintf(what, sizeof what, format, args);
        va_end(args);
        report->failure = config_failure::bad_value;
        snprintf(report->detail, sizeof report->detail, "%s %s", path, what);
        return false;
    }

    bool fail_expects(size_t node, const char *what) {
        char got[excerpt_limit + 4];
        json_node_excerpt(index.nodes[node], got, sizeof got, excerpt_limit);
        return fail_value(node, "expects %s (got %s)", what, got);
    }

    // notice_count counts every notice, but only the first config_notice_max are stored. An
    // oversized section is reported by its bare name, not its full path.
    void notice(config_notice_kind kind, size_t node) {
        const uint64_t at = report->notice_count++;
        if (at >= config_notice_max) return;
        config_notice &n = report->notices[at];
        n.kind = kind;
        if (kind == config_notice_kind::oversized_section)
            snprintf(n.path, sizeof n.path, "%.*s", static_cast<int>(index.nodes[node].name_length),
                     index.nodes[node].name);
        else
            json_node_path(index, node, n.path, sizeof n.path);
    }

    // The node that the textual lookup of key inside node `within` (the whole
    // text for -1) lands on, or -1.
    int64_t lookup(int64_t within, const char *key) {
        // A null-terminated copy makes json_find_value search only inside the node's value; the
        // hit is then moved back by offset, so json_index_find sees a pointer into the whole text.
        // Example: w.value at text offset 100 and a hit at scratch+7 give text offset 107.
        const char *found;
        if (within < 0) {
            found = json_find_value(text, key);
        } else {
            const json_node &w = index.nodes[static_cast<size_t>(within)];
            const size_t length = static_cast<size_t>(w.end - w.value);
            memcpy(scratch.get(), w.value, length);
            scratch[length] = '\0';
            found = json_find_value(scratch.get(), key);
            if (found) found = w.value + (found - scratch.get());
        }
        return found ? json_index_find(index, found) : -1;
    }

    size_t length_of(size_t node) const {
        return static_cast<size_t>(index.nodes[node].end - index.nodes[node].value);
    }

    // Finds the object of section id inside `within`; false on a refusal.
    bool place_section(int64_t within, const char *name, int id) {
        // A missing section is no error. A section object of config_section_capacity bytes or more
        // is not checked but marked, so walk reports it; id -1 marks the container instead of a
        // section.
        const int64_t found = lookup(within, name);
        if (found < 0) return true;
        const size_t node = static_cast<size_t>(found);
        if (index.nodes[node].type != json_type::object) return fail_expects(node, "an object");
        if (length_of(node) >= config_section_capacity) {
            oversized[node] = 1;
            return true;
        }
        if (id < 0)
            container[node] = 1;
        else
            sections[node] |= 1u << id;
        return true;
    }

    // A --config file has its ten sections at top level. A defaults file has `general` (id 10),
    // `alignment` (id 11) and `analysis`, and the ten sections are sought inside `analysis` only
    // when it was accepted as a container, not when it is missing or oversized.
    bool place_sections() {
        if (!defaults_file) {
            for (int id = 0; id < tester_general_id; ++id)
                if (!place_section(-1, section_name(id), id)) return false;
            return true;
        }
        if (!place_section(-1, "general", tester_general_id)) return false;
        if (!place_section(-1, "alignment", alignment_id)) return false;
        if (!place_section(-1, "analysis", -1)) return false;
        // Repeats the lookup to get the node, because place_section only marks it.
        const int64_t analysis = lookup(-1, "analysis");
        if (analysis < 0 || !container[static_cast<size_t>(analysis)]) return true;
        for (int id = 0; id < tester_general_id; ++id)
            if (!place_section(analysis, section_name(id), id)) return false;
        return true;
    }

    // A whole number within [min, max], written without fraction or exponent.
    bool whole_number(size_t node, int64_t min, int64_t max) const {
        const json_node &n = index.nodes[node];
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
        const json_node &n = index.nodes[node];
        return n.type == json_type::literal && length_of(node) == strlen(word) && memcmp(n.value, word, strlen(word)) == 0;
    }

    // The decoded length of a string node, or -1 when it holds an escape the
    // field reader refuses (\b, \f).
    int64_t text_length(size_t node) const {
        const json_node &n = index.nodes[node];
        int64_t length = 0;
        for (const char *p = n.value + 1; p < n.end - 1; ++p, ++length) {
            if (*p != '\\') continue;
            ++p;
            if (*p == 'b' || *p == 'f') return -1;
            if (*p == 'u') p += 4;
        }
        return length;
    }

    template <typename S>
    bool check_text(size_t node, const config_key<S> &k) {
        // The capacity follows which text pointer the row sets; one byte is kept for the
        // terminator, so char[16] takes at most 15 characters.
        const size_t capacity = k.text16 ? 16 : k.text32 ? 32 : 256;
        // A non-string gets -2, so it falls into the length message below rather than the escape
        // one.
        const int64_t length = index.nodes[node].type == json_type::string ? text_length(node) : -2;
        if (length == -1) return fail_expects(node, "a text without \\b or \\f escapes");
        char what[96];
        if (length < 0 || static_cast<uint64_t>(length) > capacity - 1) {
            snprintf(what, sizeof what, "a text in double quotes of at most %zu characters", capacity - 1);
            return fail_expects(node, what);
        }
        if (!k.allowed) return true;
        // Decoded the way the field reader will decode it.
        const json_node &n = index.nodes[node];
        char wrapped[6 * 256 + 8];
        char value[256];
        snprintf(wrapped, sizeof wrapped, "{\"v\":%.*s}", static_cast<int>(length_of(node)), n.value);
        // When decoding fails, an empty text is compared against the allowed values.
        if (!json_get_string(wrapped, "v", value, sizeof value)) value[0] = '\0';
        size_t used = 0;
        what[0] = '\0';
        // Builds the list of allowed values for the message: no separator before the first, ", "
        // between, " or " before the last. Two values give "linear" or "log".
        for (const char *const *a = k.allowed; *a; ++a) {
            if (strcmp(value, *a) == 0) return true;
            const int w = snprintf(what + used, sizeof what - used, "%s\"%s\"", a == k.allowed ? "" : a[1] ? ", " : " or ", *a);
            if (w > 0) used += static_cast<size_t>(w);
        }
        return fail_expects(node, what);
    }

    // The direct children of node, in order, into f; stops at the first
    // false f returns and returns it.
    template <typename F>
    bool each_child(size_t node, F &&f) const {
        // Relies on each node's descendants following it in the index; json_index_within ends the
        // scan at the first node outside, and the parent test keeps only direct children.
        for (size_t c = node + 1; c < index.count && json_index_within(index, c, node); ++c)
            if (index.nodes[c].parent == static_cast<int32_t>(node) && !f(c)) return false;
        return true;
    }

    size_t child_count(size_t node) const {
        size_t n = 0;
        each_child(node, [&](size_t) { return ++n, true; });
        return n;
    }

    // The number key of one list element, which must be there.
    bool check_element_number(size_t element, const char *key, const char *missing) {
        // Marks the number as read, so walk does not later report it as a shadowed key.
        const int64_t v = lookup(static_cast<int64_t>(element), key);
        if (v < 0) return fail_value(element, "has no %s; %s", key, missing);
        read[static_cast<size_t>(v)] = 1;
        return index.nodes[static_cast<size_t>(v)].type == json_type::number ||
               fail_expects(static_cast<size_t>(v), "a number");
    }

    // Up to five band objects, each with the seven numbers.
    bool check_bands(size_t node) {
        if (index.nodes[node].type != json_type::array) return fail_expects(node, "a list of up to 5 band objects");
        // The count is checked before any element, so a list that is too long fails without its
        // bands being looked at.
        const size_t bands = child_count(node);
        if (bands > config_max_bands) return fail_value(node, "holds %zu bands; at most 5 are allowed", bands);
        return each_child(node, [&](size_t c) {
            if (index.nodes[c].type != json_type::object) return fail_expects(c, "a band object");
            for (const config_band_field &field : config_band_fields)
                if (!check_element_number(c, field.name,
                                          "a band needs all seven of upper_freq_hz, noise_floor_db, "
                                          "low_level_signal_threshold_db, peak_threshold_db, signal_tolerance_db, "
                                          "low_level_signal_tolerance_db and peak_tolerance_db"))
                    return false;
            return true;
        });
    }

    // A count (0 for none), true, false, or up to 25 {"time_sec": t} objects.
    bool check_snapshots(size_t node) {
        const json_node &n = index.nodes[node];
        const char *what = "a count, true, false or a list of up to 25 {\"time_sec\": seconds} objects";
        // A count runs from 0 to INT32_MAX; a list's elements must be objects under
        // config_snapshot_capacity bytes with a numeric time_sec.
        if (n.type == json_type::number) return whole_number(node, 0, INT32_MAX) || fail_expects(node, what);
        if (n.type == json_type::literal)
            return is_literal(node, "true") || is_literal(node, "false") || fail_expects(node, what);
        if (n.type != json_type::array) return fail_expects(node, what);
        const size_t times = child_count(node);
        if (times > config_max_snapshot_times)
            return fail_value(node, "holds %zu snapshot times; at most 25 are allowed", times);
        return each_child(node, [&](size_t c) {
            if (index.nodes[c].type != json_type::object) return fail_expects(c, "{\"time_sec\": seconds}");
            if (length_of(c) >= config_snapshot_capacity)
                return fail_value(c, "is 256 bytes or more; a snapshot is {\"time_sec\": seconds}");
            return check_element_number(c, "time_sec", "a snapshot is {\"time_sec\": seconds}");
        });
    }

    template <typename S>
    bool check_key(size_t node, const config_key<S> &k) {
        // key_number takes any JSON number, exponent forms included; key_count starts at 1, so 0
        // is refused.
        switch (k.kind) {
            case key_number:
                return index.nodes[node].type == json_type::number || fail_expects(node, "a number");
            case key_integer:
                return whole_number(node, INT32_MIN, INT32_MAX) ||
                       fail_expects(node, "a whole number from -2147483648 to 2147483647");
            case key_count:
                return whole_number(node, 1, INT32_MAX) || fail_expects(node, "a whole number from 1 to 2147483647");
            case key_bool:
                return is_literal(node, "true") || is_literal(node, "false") || fail_expects(node, "true or false");
            case key_text: return check_text(node, k);
            case key_snapshots: return check_snapshots(node);
            case key_bands: return check_bands(node);
        }
        // Only for a kind that none of the cases names; such a key passes unchecked.
        return true;
    }

    // Every key of section id that the lookup inside `node` finds.
    bool check_section(size_t node, int id) {
        // Keys the lookup does not find are skipped, and the first bad key stops the section. Only
        // the node the lookup lands on is marked read, so a repeated key it passes over stays
        // unread and walk reports it as shadowed.
        bool ok = true;
        for_each_table([&](int i, auto tag) {
            if (i != id || !ok) return;
            for (const auto &k : config_section<typename decltype(tag)::type>::keys) {
                const int64_t v = lookup(static_cast<int64_t>(node), k.name);
                if (v < 0) continue;
                read[static_cast<size_t>(v)] = 1;
                if (!check_key(static_cast<size_t>(v), k)) {
                    ok = false;
                    return;
                }
            }
        });
        return ok;
    }

    // Whether some section or container object lies inside node.
    bool holds_section(size_t node) const {
        // Scans all descendants, not just direct children, so a section nested several levels down
        // still counts.
        for (size_t c = node + 1; c < index.count && json_index_within(index, c, node); ++c)
            if (sections[c] || container[c]) return true;
        return false;
    }

    // Whether a node before `before` with the same name is a section.
    bool earlier_section_named(size_t before) const {
        // Compares names only, at any depth; it reports a second section-like member that was
        // never placed because the lookup chose another node of that name.
        const json_node &b = index.nodes[before];
        for (size_t c = 0; c < before; ++c) {
            const json_node &n = index.nodes[c];
            if ((sections[c] || container[c] || oversized[c]) && n.name && n.name_length == b.name_length &&
                memcmp(n.name, b.name, n.name_length) == 0)
                return true;
        }
        return false;
    }

    enum class mode : uint8_t { top, section, band, snapshot };

    // In a --config file "alignment" matches here through id 11, but walk catches it earlier with
    // a notice of its own.
    bool is_section_name(const json_node &n) const {
        for (int id = 0; id < section_count; ++id)
            if (name_is(n, section_name(id))) return true;
        return defaults_file && name_is(n, "analysis");
    }

    bool element_key_known(mode m, const json_node &n) const {
        if (m == mode::snapshot) return name_is(n, "time_sec");
        for (const config_band_field &field : config_band_fields)
            if (name_is(n, field.name)) return true;
        return false;
    }

    // The notices of node's members and elements, in document order.
    void walk(size_t node, mode m, uint32_t mask) {
        // The order of the branches decides each member's notice: placed objects are walked first,
        // then oversized sections, then members inside a section or list, and only last the
        // top-level cases.
        each_child(node, [&](size_t c) {
            const json_node &n = index.nodes[c];
            if (container[c]) {
                walk(c, mode::top, 0);
            } else if (sections[c]) {
                walk(c, mode::section, sections[c]);
            } else if (oversized[c]) {
                notice(config_notice_kind::oversized_section, c);
            } else if (m == mode::section) {
                bool known = false;
                // A member is known when any section whose bit is in the mask has a row for its
                // name.
                for (int id = 0; id < section_count; ++id)
                    if ((mask >> id) & 1u) known = known || table_knows(id, n);
                if (!known)
                    notice(config_notice_kind::unknown_key, c);
                else if (!read[c])
                    notice(config_notice_kind::shadowed_key, c);
                else if (n.type == json_type::array)
                    walk(c, name_is(n, "bands") ? mode::band : mode::snapshot, 0);
            } else if (m == mode::band || m == mode::snapshot) {
                // An unnamed child is a list element, walked in the same mode so that its keys are
                // checked.
                if (!n.name)
                    walk(c, m, 0);  // one element of the list
                else if (!element_key_known(m, n))
                    notice(config_notice_kind::unknown_key, c);
                else if (!read[c])
                    notice(config_notice_kind::shadowed_key, c);
            } else if (!defaults_file && name_is(n, "alignment")) {
                // An `alignment` object is accepted only in the defaults file; in a --config file
                // it gets this notice.
                notice(config_notice_kind::alignment_in_config, c);
            } else if (n.name && is_section_name(n) && earlier_section_named(c)) {
                notice(config_notice_kind::shadowed_key, c);
            } else if ((n.type == json_type::object || n.type == json_type::array) && holds_section(c)) {
                // A plain object or list that encloses sections is walked through, so the sections
                // inside it still get their notices.
                walk(c, mode::top, 0);  // an outer object or list around sections
            } else {
                notice(config_notice_kind::unknown_key, c);
            }
            return true;
        });
    }

    bool run() {
        json_syntax_error error;
        // On a syntax error, detail takes the parser's line, column and message, and no checks
        // run.
        switch (json_index_build(text, &index, &error)) {
            case json_index_status::ok: break;
            case json_index_status::out_of_memory: report->failure = config_failure::out_of_memory; return false;
            case json_index_status::syntax:
                report->failure = config_failure::syntax;
                snprintf(report->detail, sizeof report->detail, "line %" PRIu64 ", column %" PRIu64 ": %s",
                         error.line, error.column, error.what);
                return false;
        }
        // Room for the whole text plus its terminator, so the value of any node fits when lookup
        // copies it.
        scratch = alloc_array<char>(strlen(text) + 1);
        read = alloc_array_zeroed<uint8_t>(index.count);
        sections = alloc_array_zeroed<uint32_t>(index.count);
        container = alloc_array_zeroed<uint8_t>(index.count);
        oversized = alloc_array_zeroed<uint8_t>(index.count);
        if (!scratch || !read || !sections || !container || !oversized) {
            report->failure = config_failure::out_of_memory;
            return false;
        }
        if (!place_sections()) return false;
        // Nodes run in index order and section bits from low to high, so the value named in a
        // refusal is the first bad one in that order.
        for (size_t node = 0; node < index.count; ++node)
            for (int id = 0; id < section_count; ++id)
                if (((sections[node] >> id) & 1u) && !check_section(node, id)) return false;
        // Notices come only from this walk, which runs after every section has passed; node 0 is
        // the top-level object.
        walk(0, mode::top, 0);
        return true;
    }
};

}  // namespace

bool config_check_text(const char *text, bool defaults_file, config_report *report) {
    // Index and arrays start empty; run fills them before any use.
    checker c{text, defaults_file, report, {}, {}, {}, {}, {}, {}};
    return c.run();
}
