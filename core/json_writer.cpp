// Flat JSON documents in a caller's fixed buffer, one member per line.
#include "core/json_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/printf_format.h"
#include "core/utf8_scan.h"

namespace {

// Formats one line straight into the document when the whole line and the
// terminator fit; otherwise nothing changes. Measuring first means a line is
// never cut, whatever the length of its value (a %.6f of 1e300 runs to over
// 300 characters).
bool append_line(char *buffer, size_t capacity, size_t *position, const char *format, ...)
    PRINTF_FORMAT(4, 5);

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

namespace {

// One piece of a string value as it is written: an escape, a byte, a
// well-formed character, or U+FFFD for an ill-formed part. Sets *taken to the
// bytes of the value it stands for.
size_t escape_piece(const char *value, char *piece, size_t *taken) {
    const unsigned char c = static_cast<unsigned char>(*value);
    *taken = 1;
    switch (c) {
        case '"': memcpy(piece, "\\\"", 2); return 2;
        case '\\': memcpy(piece, "\\\\", 2); return 2;
        case '\t': memcpy(piece, "\\t", 2); return 2;
        case '\n': memcpy(piece, "\\n", 2); return 2;
        case '\r': memcpy(piece, "\\r", 2); return 2;
        default: break;
    }
    if (c < 0x20) {
        // Raw control bytes are not allowed inside a JSON string.
        snprintf(piece, 8, "\\u%04x", static_cast<unsigned>(c));
        return 6;
    }
    if (c < 0x80) {
        piece[0] = static_cast<char>(c);
        return 1;
    }
    bool valid;
    *taken = utf8_scan(value, &valid);
    if (!valid) {
        memcpy(piece, utf8_replacement, utf8_replacement_length);
        return utf8_replacement_length;
    }
    memcpy(piece, value, *taken);
    return *taken;
}

}  // namespace

bool json_write_string(char *buffer, size_t capacity, size_t *position, const char *key, const char *value,
                       uint8_t comma) {
    if (strlen(value) > JSON_STRING_MAX_BYTES) return false;
    // Measured first, then escaped straight into the document: a value may
    // escape to several times its length, and no line is ever cut.
    size_t escaped = 0;
    char piece[8];
    for (const char *p = value; *p;) {
        size_t taken;
        escaped += escape_piece(p, piece, &taken);
        p += taken;
    }
    const size_t key_length = strlen(key);
    const size_t comma_length = comma ? 1 : 0;
    // four blanks, "key": "value", the comma and the line feed
    const size_t line = 4 + 1 + key_length + 4 + escaped + 1 + comma_length + 1;
    const size_t pos = *position;
    if (pos >= capacity || line >= capacity - pos) return false;
    char *out = buffer + pos;
    memcpy(out, "    \"", 5);
    out += 5;
    memcpy(out, key, key_length);
    out += key_length;
    memcpy(out, "\": \"", 4);
    out += 4;
    for (const char *p = value; *p;) {
        size_t taken;
        const size_t k = escape_piece(p, piece, &taken);
        memcpy(out, piece, k);
        out += k;
        p += taken;
    }
    *out++ = '"';
    if (comma) *out++ = ',';
    *out++ = '\n';
    *out = '\0';
    *position = pos + line;
    return true;
}

bool json_write_path(char *buffer, size_t capacity, size_t *position, const char *key, const char *path,
                     uint8_t comma) {
    return path && json_write_string(buffer, capacity, position, key, path, comma);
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
