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
