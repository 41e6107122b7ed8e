// Values read by key from a small JSON text by textual search.
#include "core/json_fields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skip_blanks(const char *p) {
    while (is_blank(*p)) ++p;
    return p;
}

// -1 marks a character that is not a hexadecimal digit; the digits reader in
// json_read_unicode_escape rejects on it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// p at a '{': returns the matching '}', or nullptr when the text ends first.
// Strings are skipped whole so braces and escaped quotes inside them do not
// count.
const char *object_end(const char *p) {
    // The first '{' brings depth to 1, and the brace that brings it back to 0 is the match. For
    // {"a":{}} the depth goes 1, 2, 1, 0, and the last brace is returned.
    int depth = 0;
    for (;; ++p) {
        const char c = *p;
        if (c == '\0') return nullptr;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return p;
        } else if (c == '"') {
            // A backslash steps over the character after it, so \" does not end the string; a NUL
            // right after a backslash gives null rather than a read past the end.
            for (++p; *p != '"'; ++p) {
                if (*p == '\0') return nullptr;
                if (*p == '\\' && *++p == '\0') return nullptr;
            }
        }
    }
}

bool copy_span(const char *begin, const char *last, char *out, size_t capacity) {
    // last is inclusive, so both braces count: {} is 2 bytes and needs a capacity of 3.
    const size_t length = static_cast<size_t>(last - begin) + 1;
    if (length >= capacity) return false;
    memcpy(out, begin, length);
    out[length] = '\0';
    return true;
}

}  // namespace

const char *json_find_value(const char *text, const char *key) {
    char pattern[128];
    // Wrapping the key in quotes keeps "ab" from matching inside "cab".
    const int n = snprintf(pattern, sizeof pattern, "\"%s\"", key);
    // A key too long for the pattern is not found rather than searched for
    // cut short.
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return nullptr;
    const char *hit = strstr(text, pattern);
    while (hit) {
        // Blanks after the closing quote are skipped. A colon there marks a key; otherwise it is a
        // string value with the same text, and the search goes on.
        const char *p = skip_blanks(hit + n);
        if (*p == ':') return skip_blanks(p + 1);
        // Searching from hit + 1 skips the occurrence just rejected.
        hit = strstr(hit + 1, pattern);
    }
    return nullptr;
}

bool json_get_string(const char *text, const char *key, char *out, size_t capacity) {
    const char *p = json_find_value(text, key);
    return p && json_read_string(p, out, capacity);
}

int32_t json_read_unicode_escape(const char *p, size_t *length) {
    const auto digits = [](const char *q) {
        int32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(q[i]);
            if (h < 0) return int32_t{-1};
            value = value * 16 + h;
        }
        return value;
    };
    if (p[0] != '\\' || p[1] != 'u') return -1;
    const int32_t high = digits(p + 2);
    *length = 6;
    // A low surrogate that comes first is half a pair.
    if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return -1;
    if (high < 0xD800 || high > 0xDBFF) return high;
    // A high surrogate means something only with its low half after it.
    if (p[6] != '\\' || p[7] != 'u') return -1;
    const int32_t low = digits(p + 8);
    // The -1 that digits returns for a non-hex digit also fails this range check.
    if (low < 0xDC00 || low > 0xDFFF) return -1;
    *length = 12;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

int32_t json_escape_code(const char *p, size_t *length) {
    *length = 2;
    switch (p[1]) {
        case '"': case '\\': case '/': return p[1];
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u': return json_read_unicode_escape(p, length);
        // -2 keeps an unknown escape apart from -1, half a surrogate pair.
        default: return -2;
    }
}

const char *json_string_fault(const char *p, int32_t *code) {
    // The walk starts past the opening quote and stops at the closing quote or the end of the
    // text.
    for (++p; *p != '"' && *p != '\0'; ++p) {
        const unsigned char raw = static_cast<unsigned char>(*p);
        if (raw < 0x20) {
            *code = raw;
            return p;
        }
        if (*p != '\\') continue;
        size_t length = 2;
        const int32_t c = json_escape_code(p, &length);
        if (c == -1 || (c >= 0 && c < 0x20)) {
            *code = c;
            return p;
        }
        // This is length - 1 because the loop's ++p adds the last byte.
        p += length - 1;
    }
    return nullptr;
}

namespace {

// The UTF-8 bytes of code point c (at most 0x10FFFF, no surrogate) into out;
// returns their count.
size_t utf8_encode(int32_t c, char out[4]) {
    // Only the low eight bits of v are kept.
    const auto byte = [](int32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    }
    // This branch gives two bytes: é (0xE9) gives 0xC3 0xA9.
    if (c < 0x800) {
        out[0] = byte(0xC0 | (c >> 6));
        out[1] = byte(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = byte(0xE0 | (c >> 12));
        out[1] = byte(0x80 | ((c >> 6) & 0x3F));
        out[2] = byte(0x80 | (c & 0x3F));
        return 3;
    }
    // Four bytes: 0x1F3B5 gives F0 9F 8E B5.
    out[0] = byte(0xF0 | (c >> 18));
    out[1] = byte(0x80 | ((c >> 12) & 0x3F));
    out[2] = byte(0x80 | ((c >> 6) & 0x3F));
    out[3] = byte(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

bool json_read_string(const char *p, char *out, size_t capacity) {
    // A capacity of 0 is refused, so out[count] always lies inside out.
    if (*p != '"' || capacity == 0) return false;
    ++p;
    size_t count = 0;
    while (*p != '"') {
        char bytes[4];
        size_t n = 1;
        bytes[0] = *p;
        // A NUL before the closing quote means the text ended inside the string.
        if (*p == '\0') return false;
        if (*p != '\\') {
            ++p;
        } else {
            size_t length = 2;
            const int32_t c = json_escape_code(p, &length);
            // \b, \f, half a surrogate pair and anything unknown are refused,
            // and a NUL, which would end the text early without a word.
            if (c <= 0 || c == '\b' || c == '\f') return false;
            n = utf8_encode(c, bytes);
            p += length;
        }
        // One byte stays free for the NUL. With capacity 4 and count 2, a two-byte character gives
        // 4 >= 4 and is refused.
        if (count + n >= capacity) return false;
        memcpy(out + count, bytes, n);
        count += n;
    }
    out[count] = '\0';
    return true;
}

bool json_get_int(const char *text, const char *key, int32_t *out) {
    const char *p = json_find_value(text, key);
    return p && json_read_int(p, out);
}

bool json_read_int(const char *p, int32_t *out) {
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p < '0' || *p > '9') return false;
    // Unsigned so the documented wrap-around is defined behaviour.
    uint32_t value = 0;
    // The value accumulates modulo 2^32, so 4294967297 ends as 1.
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    *out = static_cast<int32_t>(value);
    return true;
}

bool json_get_double(const char *text, const char *key, double *out) {
    const char *p = json_find_value(text, key);
    return p && json_read_double(p, out);
}

bool json_read_double(const char *p, double *out) {
    // The first character is checked because strtod would also take leading blanks, '+', '.', inf
    // and nan.
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return false;
    char *end = nullptr;
    const double value = strtod(p, &end);
    // strtod reads "-nan" too; a NaN setting would pass every comparison.
    if (end == p || std::isnan(value)) return false;
    *out = value;
    return true;
}

bool json_get_bool(const char *text, const char *key, uint8_t *out) {
    const char *p = json_find_value(text, key);
    return p && json_read_bool(p, out);
}

bool json_read_bool(const char *p, uint8_t *out) {
    // Only the word's own letters are compared.
    if (strncmp(p, "true", 4) == 0) {
        *out = 1;
        return true;
    }
    if (strncmp(p, "false", 5) == 0) {
        *out = 0;
        return true;
    }
    return false;
}

bool json_get_object(const char *text, const char *key, char *out, size_t capacity) {
    const char *p = json_find_value(text, key);
    if (!p || *p != '{') return false;
    const char *end = object_end(p);
    return end && copy_span(p, end, out, capacity);
}

bool json_get_array_object(const char *text, const char *key, size_t index, char *out, size_t capacity) {
    const char *p = json_find_value(text, key);
    // An opening bracket as the last character of the text is refused.
    if (!p || *p != '[' || p[1] == '\0') return false;
    ++p;
    for (size_t element = 0;; ++element) {
        while (is_blank(*p) || *p == ',') ++p;
        // A closing ']' or any non-object ends the walk with false; this is how callers learn the
        // array ran out.
        if (*p != '{') return false;
        const char *end = object_end(p);
        if (!end) return false;
        if (element == index) return copy_span(p, end, out, capacity);
        // The walk resumes after the element's closing brace.
        p = end + 1;
    }
}
