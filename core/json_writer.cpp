// Flat JSON documents in a caller's fixed buffer, one member per line.
#include "core/json_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Escaped string values hold at most this many characters.
constexpr size_t STRING_LIMIT = 511;

// Formats one line straight into the document when the whole line and the
// terminator fit; otherwise nothing changes. Measuring first means a line is
// never cut, whatever the length of its value (a %.6f of 1e300 runs to over
// 300 characters).
bool append_line(char *buffer, size_t capacity, size_t *position, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

bool append_line(char *buffer, size_t capacity, size_t *position, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int measured = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    bool ok = false;
    const size_t pos = *position;
    if (measured >= 0 && pos < capacity && static_cast<size_t>(measured) < capacity - pos) {
        const size_t n = static_cast<size_t>(measured);
        if (vsnprintf(buffer + pos, n + 1, format, again) == measured) {
            *position = pos + n;
            ok = true;
        } else {
            buffer[pos] = '\0';
        }
    }
    va_end(again);
    return ok;
}

const char *comma_text(uint8_t comma) { return comma ? "," : ""; }

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the byte
// there starts none: a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a sequence cut short.
size_t utf8_sequence_length(const unsigned char *p) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// One byte below 0x80 as it stands in a JSON string: the piece (8 bytes of
// room) and its length.
size_t escape_ascii(unsigned char c, char *piece) {
    switch (c) {
        case '"': memcpy(piece, "\\\"", 2); return 2;
        case '\\': memcpy(piece, "\\\\", 2); return 2;
        case '\t': memcpy(piece, "\\t", 2); return 2;
        case '\n': memcpy(piece, "\\n", 2); return 2;
        case '\r': memcpy(piece, "\\r", 2); return 2;
        default:
            if (c < 0x20) {
                // Raw control bytes are not allowed inside a JSON string.
                snprintf(piece, 8, "\\u%04x", static_cast<unsigned>(c));
                return 6;
            }
            piece[0] = static_cast<char>(c);
            return 1;
    }
}

}  // namespace

bool json_begin_object(char *buffer, size_t capacity, size_t *position) {
    *position = 0;
    if (capacity == 0) return false;  // not even room for the empty text
    buffer[0] = '\0';
    if (2 >= capacity) return false;
    memcpy(buffer, "{\n", 3);
    *position = 2;
    return true;
}

bool json_end_object(char *buffer, size_t capacity, size_t *position) {
    const size_t pos = *position;
    if (pos >= capacity || 2 >= capacity - pos) return false;
    memcpy(buffer + pos, "}\n", 3);
    *position = pos + 2;
    return true;
}

bool json_write_string(char *buffer, size_t capacity, size_t *position, const char *key, const char *value,
                       uint8_t comma) {
    char escaped[STRING_LIMIT + 1];
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
        char piece[8];
        size_t k;
        switch (*p) {
            case '"': memcpy(piece, "\\\"", 2); k = 2; break;
            case '\\': memcpy(piece, "\\\\", 2); k = 2; break;
            case '\t': memcpy(piece, "\\t", 2); k = 2; break;
            case '\n': memcpy(piece, "\\n", 2); k = 2; break;
            case '\r': memcpy(piece, "\\r", 2); k = 2; break;
            default:
                if (*p < 0x20) {
                    // Raw control bytes are not allowed inside a JSON string.
                    snprintf(piece, sizeof piece, "\\u%04x", static_cast<unsigned>(*p));
                    k = 6;
                } else {
                    piece[0] = static_cast<char>(*p);
                    k = 1;
                }
                break;
        }
        if (n + k > STRING_LIMIT) return false;
        memcpy(escaped + n, piece, k);
        n += k;
    }
    escaped[n] = '\0';
    return append_line(buffer, capacity, position, "    \"%s\": \"%s\"%s\n", key, escaped, comma_text(comma));
}

bool json_write_path(char *buffer, size_t capacity, size_t *position, const char *key, const char *path,
                     uint8_t comma) {
    if (!path || strlen(path) > JSON_PATH_MAX_BYTES) return false;
    char escaped[JSON_PATH_MAX_ESCAPED + 1];
    size_t n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(path);
    while (*p) {
        const size_t k = utf8_sequence_length(p);
        if (k == 1) {
            char piece[8];
            const size_t w = escape_ascii(*p, piece);
            memcpy(escaped + n, piece, w);
            n += w;
        } else if (k > 1) {
            memcpy(escaped + n, p, k);
            n += k;
        } else {
            // Three bytes for one: never longer than the byte's worst case.
            memcpy(escaped + n, "\xEF\xBF\xBD", 3);
            n += 3;
        }
        p += k ? k : 1;
    }
    escaped[n] = '\0';
    return append_line(buffer, capacity, position, "    \"%s\": \"%s\"%s\n", key, escaped, comma_text(comma));
}

bool json_write_int(char *buffer, size_t capacity, size_t *position, const char *key, int32_t value, uint8_t comma) {
    return append_line(buffer, capacity, position, "    \"%s\": %" PRId32 "%s\n", key, value, comma_text(comma));
}

bool json_write_long(char *buffer, size_t capacity, size_t *position, const char *key, int64_t value, uint8_t comma) {
    return append_line(buffer, capacity, position, "    \"%s\": %" PRId64 "%s\n", key, value, comma_text(comma));
}

bool json_write_double(char *buffer, size_t capacity, size_t *position, const char *key, double value,
                       uint8_t comma) {
    if (!std::isfinite(value)) {
        return append_line(buffer, capacity, position, "    \"%s\": null%s\n", key, comma_text(comma));
    }
    return append_line(buffer, capacity, position, "    \"%s\": %.6f%s\n", key, value, comma_text(comma));
}
