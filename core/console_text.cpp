// Control characters of outside texts escaped for the console.
#include "core/console_text.h"

#include <cstdio>
#include <cstring>

namespace {

// The escape of the byte at p (with its length in *length), or null when it
// stands as it is.
const char *escape_at(const unsigned char *p, size_t *length, char (&buffer)[8]) {
    *length = 1;
    switch (*p) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (*p < 0x20 || *p == 0x7F) {
        snprintf(buffer, sizeof buffer, "\\x%02x", *p);
        return buffer;
    }
    if (*p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
        *length = 2;
        snprintf(buffer, sizeof buffer, "\\u%04x", p[1]);
        return buffer;
    }
    return nullptr;
}

bool needs_escape(const char *text) {
    char buffer[8];
    size_t length;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p += length)
        if (escape_at(p, &length, buffer)) return true;
    return false;
}

}  // namespace

void console_text_into(const char *text, char *out, size_t capacity) {
    if (capacity == 0) return;
    size_t used = 0;
    char buffer[8];
    size_t length;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; p += length) {
        const char *escaped = escape_at(p, &length, buffer);
        const char *piece = escaped ? escaped : reinterpret_cast<const char *>(p);
        const size_t n = escaped ? strlen(escaped) : length;
        if (used + n >= capacity) break;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = '\0';
}

const char *console_text(const char *text) {
    if (!text) return "";
    if (!needs_escape(text)) return text;
    // A path of 4095 bytes, every one a control character, takes 4 bytes
    // each; eight buffers serve the most texts one message shows.
    static char buffers[8][4 * 4096 + 1];
    static unsigned next = 0;
    char *out = buffers[next++ % 8];
    console_text_into(text, out, sizeof buffers[0]);
    return out;
}
