// The strict JSON reading and its flat index.
#include "core/json_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/console_text.h"
#include "core/json_fields.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Recursive descent over the text, one node per value. The depth limit keeps
// the recursion small whatever the text holds.
struct parser {
    const char *p;
    json_node *nodes;
    size_t capacity;
    size_t count = 0;
    const char *error_at = nullptr;
    const char *error_what = "";
    json_fault error_fault = json_fault::other;
    // The second reading, which takes a raw control character in a text and
    // a bare word as a value, to find whose value the first fault is in.
    bool lenient = false;

    bool fail(const char *at, const char *what, json_fault fault = json_fault::other) {
        error_at = at;
        error_what = what;
        error_fault = fault;
        return false;
    }

    void skip_blanks() {
        while (is_blank(*p)) ++p;
    }

    // A string at p (an opening quote); p ends past the closing quote.
    bool string() {
        const char *open = p++;
        for (;;) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\0') return fail(open, "a text in double quotes is not closed");
            if (c == '"') break;
            if (c < 0x20 && !lenient)
                return fail(p, "a control character (such as a line break or a tab) inside a text",
                            json_fault::control_character);
            if (c == '\\') {
                const char e = p[1];
                if (e == 'u') {
                    for (int i = 2; i < 6; ++i)
                        if (!is_hex(p[i])) return fail(p, "\\u must be followed by four hexadecimal digits");
                    p += 6;
                    continue;
                }
                if (!strchr("\"\\/bfnrt", e) || e == '\0') return fail(p, "an unknown escape after a backslash");
                p += 2;
                continue;
            }
            ++p;
        }
        ++p;
        return true;
    }

    bool number() {
        const char *start = p;
        if (*p == '-') ++p;
        if (*p == '0') {
            ++p;
            if (is_digit(*p)) return fail(start, "a number may not start with 0");
        } else if (is_digit(*p)) {
            while (is_digit(*p)) ++p;
        } else {
            return fail(start, "expected a value");
        }
        if (*p == '.') {
            ++p;
            if (!is_digit(*p)) return fail(start, "a number needs digits after its decimal point");
            while (is_digit(*p)) ++p;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-') ++p;
            if (!is_digit(*p)) return fail(start, "a number needs digits in its exponent");
            while (is_digit(*p)) ++p;
        }
        return true;
    }

    // A value at p (blanks already skipped), recorded as a node.
    bool value(int32_t parent, uint32_t position, const char *name, uint32_t name_length, uint32_t depth) {
        if (depth > json_max_depth) return fail(p, "nested too deeply");
        if (count == capacity) return fail(p, "too many values");  // cannot happen: one node per value character
        const size_t self = count++;
        json_node &n = nodes[self];
        n.value = p;
        n.name = name;
        n.name_length = name_length;
        n.parent = parent;
        n.position = position;
        const char c = *p;
        if (c == '{') {
            n.type = json_type::object;
            if (!members(static_cast<int32_t>(self), depth)) return false;
        } else if (c == '[') {
            n.type = json_type::array;
            if (!elements(static_cast<int32_t>(self), depth)) return false;
        } else if (c == '"') {
            n.type = json_type::string;
            if (!string()) return false;
        } else if (c == '-' || is_digit(c)) {
            n.type = json_type::number;
            if (!number()) return false;
        } else {
            n.type = json_type::literal;
            bool matched = false;
            for (const char *word : {"true", "false", "null"}) {
                const size_t length = strlen(word);
                if (strncmp(p, word, length) == 0) {
                    p += length;
                    matched = true;
                    break;
                }
            }
            // "trueish" is a word of its own, not true followed by text.
            if (!matched || is_word(*p)) {
                if (c == '\0') return fail(n.value, "the text ends where a value should follow");
                const json_fault fault = is_letter(c) ? json_fault::bare_word : json_fault::other;
                if (!lenient || fault != json_fault::bare_word)
                    return fail(n.value,
                                "expected a value (a number, a text in double quotes, true, false, null, an object "
                                "or a list)",
                                fault);
                while (is_word(*p)) ++p;
            }
        }
        nodes[self].end = p;
        return true;
    }

    bool members(int32_t self, uint32_t depth) {
        ++p;
        skip_blanks();
        if (*p == '}') {
            ++p;
            return true;
        }
        for (uint32_t i = 0;; ++i) {
            if (*p == '\0') return fail(p, "the text ends before '}' closes the object");
            if (*p != '"') return fail(p, "expected a key in double quotes");
            const char *name = p + 1;
            if (!string()) return false;
            const uint32_t name_length = static_cast<uint32_t>(p - 1 - name);
            skip_blanks();
            if (*p != ':') return fail(p, "expected ':' after the key");
            ++p;
            skip_blanks();
            if (!value(self, i, name, name_length, depth + 1)) return false;
            skip_blanks();
            if (*p == '}') {
                ++p;
                return true;
            }
            if (*p == '\0') return fail(p, "the text ends before '}' closes the object");
            if (*p != ',') return fail(p, "expected ',' or '}'");
            ++p;
            skip_blanks();
        }
    }

    bool elements(int32_t self, uint32_t depth) {
        ++p;
        skip_blanks();
        if (*p == ']') {
            ++p;
            return true;
        }
        for (uint32_t i = 0;; ++i) {
            if (!value(self, i, nullptr, 0, depth + 1)) return false;
            skip_blanks();
            if (*p == ']') {
                ++p;
                return true;
            }
            if (*p == '\0') return fail(p, "the text ends before ']' closes the list");
            if (*p != ',') return fail(p, "expected ',' or ']'");
            ++p;
            skip_blanks();
        }
    }
};

}  // namespace

void json_text_position(const char *text, const char *p, uint64_t *line, uint64_t *column) {
    uint64_t l = 1, c = 1;
    const char *q = text;
    if (strncmp(q, "\xEF\xBB\xBF", 3) == 0 && p >= q + 3) q += 3;  // a byte order mark is no character of a line
    for (; q < p && *q != '\0'; ++q) {
        // LF, CR LF and a lone CR (old Mac files) each end a line, as they
        // end a comment.
        if (*q == '\n' || (*q == '\r' && q[1] != '\n')) {
            ++l;
            c = 1;
        } else if (*q == '\r') {
            continue;
        } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
            ++c;  // a UTF-8 continuation byte adds no column
        }
    }
    *line = l;
    *column = c;
}

namespace {

// Reads the text from its start into nodes; false with the parser's error.
bool read_object(parser &ps, const char *text) {
    ps.p = text;
    ps.count = 0;
    if (strncmp(ps.p, "\xEF\xBB\xBF", 3) == 0) ps.p += 3;  // editors on Windows write a byte order mark
    ps.skip_blanks();
    bool ok;
    if (*ps.p == '\0')
        ok = ps.fail(ps.p, "the file is empty; it must hold one JSON object");
    else if (*ps.p != '{')
        ok = ps.fail(ps.p, "the file must hold one JSON object, starting with '{'");
    else
        ok = ps.value(-1, 0, nullptr, 0, 1);
    if (ok) {
        ps.skip_blanks();
        if (*ps.p != '\0') ok = ps.fail(ps.p, "text after the end of the object");
    }
    return ok;
}

// Each member's key as a JSON reader reads it, into storage that holds the
// text's length in bytes: a key decoded is never longer than as written, and
// its quotes make room for its NUL.
void decode_keys(json_node *nodes, size_t count, char *storage, size_t capacity) {
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        json_node &n = nodes[i];
        n.key = nullptr;
        n.key_length = 0;
        n.name_fault = nullptr;
        if (!n.name) continue;
        char *key = storage + used;
        int32_t code = 0;
        n.name_fault = json_string_fault(n.name - 1, &code);
        if (n.name_fault || !json_read_string(n.name - 1, key, capacity - used)) {
            memcpy(key, n.name, n.name_length);
            key[n.name_length] = '\0';
        }
        n.key = key;
        n.key_length = static_cast<uint32_t>(strlen(key));
        used += n.key_length + 1;
    }
}

}  // namespace

json_index_status json_index_build(const char *text, json_index *index, json_syntax_error *error) {
    *index = json_index{};
    *error = json_syntax_error{};
    const size_t length = strlen(text);
    // Every value takes at least one character of its own.
    const size_t capacity = length + 1;
    heap_array<json_node> nodes = alloc_array<json_node>(capacity);
    heap_array<char> keys = alloc_array<char>(capacity);
    if (!nodes || !keys) return json_index_status::out_of_memory;
    parser ps{text, nodes.get(), capacity};
    if (read_object(ps, text)) {
        decode_keys(nodes.get(), ps.count, keys.get(), capacity);
        index->nodes = std::move(nodes);
        index->keys = std::move(keys);
        index->count = ps.count;
        return json_index_status::ok;
    }
    json_text_position(text, ps.error_at, &error->line, &error->column);
    error->what = ps.error_what;
    error->fault = ps.error_fault;
    if (error->fault == json_fault::other) return json_index_status::syntax;
    // Read again, taking such faults, to find whose value the first one is in.
    const char *at = ps.error_at;
    parser again{text, nodes.get(), capacity};
    again.lenient = true;
    if (!read_object(again, text)) return json_index_status::syntax;
    decode_keys(nodes.get(), again.count, keys.get(), capacity);
    for (size_t i = again.count; i-- > 0;) {
        const json_node &n = nodes[i];
        const bool in_name = n.name && at >= n.name && at < n.name + n.name_length;
        if (!in_name && !(at >= n.value && at < n.end)) continue;
        error->node = static_cast<int64_t>(i);
        error->in_name = in_name;
        if (error->fault == json_fault::control_character) error->character = static_cast<unsigned char>(*at);
        break;
    }
    index->nodes = std::move(nodes);
    index->keys = std::move(keys);
    index->count = again.count;
    return json_index_status::syntax;
}

int64_t json_index_find(const json_index &index, const char *value) {
    // Document order: the values' first characters ascend.
    size_t lo = 0, hi = index.count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (index.nodes[mid].value < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A container and its first child never share a first character, so the
    // first match is the only one.
    return lo < index.count && index.nodes[lo].value == value ? static_cast<int64_t>(lo) : -1;
}

bool json_index_within(const json_index &index, size_t inner, size_t outer) {
    return index.nodes[inner].value >= index.nodes[outer].value && index.nodes[inner].end <= index.nodes[outer].end;
}

void json_node_path(const json_index &index, size_t node, char *out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    // The chain from the node up, then written from the top down.
    size_t chain[json_max_depth + 2];
    size_t depth = 0;
    for (int64_t n = static_cast<int64_t>(node); n > 0 && depth < json_max_depth + 2;
         n = index.nodes[static_cast<size_t>(n)].parent)
        chain[depth++] = static_cast<size_t>(n);
    // Room for the mark of a cut.
    const size_t room = capacity > 4 ? capacity - 3 : 1;
    size_t used = 0;
    bool fits = true;
    while (depth > 0 && fits) {
        const json_node &n = index.nodes[chain[--depth]];
        if (n.key) {
            fits = (used == 0 || utf8_append_shown(out, room, &used, ".", 1)) &&
                   utf8_append_shown(out, room, &used, n.key, n.key_length);
        } else {
            char element[16];
            const int written = snprintf(element, sizeof element, "[%u]", n.position);
            fits = written > 0 && utf8_append_shown(out, room, &used, element, static_cast<size_t>(written));
        }
    }
    if (!fits && capacity > 4) snprintf(out + used, capacity - used, "...");
}

void json_node_excerpt(const json_node &node, char *out, size_t capacity, size_t limit) {
    if (capacity == 0) return;
    out[0] = '\0';
    const size_t room = std::min(limit + 1, capacity > 3 ? capacity - 3 : 1);
    size_t used = 0;
    const char *q = node.value;
    bool in_text = false;  // inside a text a blank is a character of its own (a raw tab shows as one)
    while (q < node.end) {
        if (*q == '"') in_text = !in_text;
        if (*q == '\\' && in_text && q + 1 < node.end) {
            if (!utf8_append_shown(out, room, &used, q, 2)) break;
            q += 2;
            continue;
        }
        if (is_blank(*q) && !in_text) {
            if (used > 0 && out[used - 1] == ' ') {
                ++q;
                continue;
            }
            if (!utf8_append_shown(out, room, &used, " ", 1)) break;
            ++q;
            continue;
        }
        // One character (or one byte that is none) at a time, so that a cut
        // never splits one.
        const char *next = q + 1;
        while (next < node.end && (static_cast<unsigned char>(*next) & 0xC0) == 0x80 && next - q < 4) ++next;
        const size_t before = used;
        if (!utf8_append_shown(out, room, &used, q, static_cast<size_t>(next - q))) {
            used = before;
            out[used] = '\0';
            break;
        }
        q = next;
    }
    if (q < node.end) snprintf(out + used, capacity - used, "...");
}
