// Control characters of outside texts escaped for the console.
#include "core/console_text.h"

#include <cstdio>
#include <cstring>

#include "core/utf8_scan.h"

namespace {

// The bytes at p that form one piece: a character as UTF-8 (ASCII
// included), or one byte of an ill-formed part; never past end.
size_t piece_at(const unsigned char *p, const unsigned char *end, bool *valid) {
    size_t n = utf8_scan(reinterpret_cast<const char *>(p), valid);
    if (n > static_cast<size_t>(end - p)) *valid = false;  // a character cut by the span's end
    return *valid ? n : 1;
}

// The escape of the piece at p (with its length in *length), or null when it
// stands as it is. With utf8, a byte that is not part of well-formed UTF-8 is
// escaped too.
const char *escape_at(const unsigned char *p, const unsigned char *end, bool utf8, size_t *length,
                      char (&buffer)[8]) {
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
    if (*p == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F) {
        *length = 2;
        snprintf(buffer, sizeof buffer, "\\u%04x", p[1]);
        return buffer;
    }
    if (!utf8 || *p < 0x80) return nullptr;
    bool valid;
    *length = piece_at(p, end, &valid);
    if (valid) return nullptr;
    snprintf(buffer, sizeof buffer, "\\x%02x", *p);
    return buffer;
}

bool needs_escape(const char *text, bool utf8) {
    char buffer[8];
    size_t length;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + strlen(text);
    for (; p < end; p += length)
        if (escape_at(p, end, utf8, &length, buffer)) return true;
    return false;
}

void escape_into(const char *text, bool utf8, char *out, size_t capacity) {
    if (capacity == 0) return;
    size_t used = 0;
    char buffer[8];
    size_t length;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    const unsigned char *end = p + strlen(reinterpret_cast<const char *>(p));
    for (; p < end; p += length) {
        const char *escaped = escape_at(p, end, utf8, &length, buffer);
        const char *piece = escaped ? escaped : reinterpret_cast<const char *>(p);
        const size_t n = escaped ? strlen(escaped) : length;
        if (used + n >= capacity) break;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = '\0';
}

const char *escaped(const char *text, bool utf8) {
    if (!text) return "";
    if (!needs_escape(text, utf8)) return text;
    // A path of 4095 bytes, every one a control character, takes 4 bytes
    // each; eight buffers serve the most texts one message shows.
    static char buffers[8][4 * 4096 + 1];
    static unsigned next = 0;
    char *out = buffers[next++ % 8];
    escape_into(text, utf8, out, sizeof buffers[0]);
    return out;
}

}  // namespace

void console_text_into(const char *text, char *out, size_t capacity) { escape_into(text, false, out, capacity); }

const char *console_text(const char *text) { return escaped(text, false); }

const char *console_text_utf8(const char *text) { return escaped(text, true); }

bool utf8_append_shown(char *out, size_t capacity, size_t *used, const char *text, size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    while (p < end) {
        bool valid = true;
        const size_t n = *p < 0x80 ? 1 : piece_at(p, end, &valid);
        char escape[8];
        if (!valid) snprintf(escape, sizeof escape, "\\x%02x", *p);
        const size_t width = valid ? n : 4;
        if (*used + width >= capacity) {
            if (capacity > 0) out[*used] = '\0';
            return false;
        }
        memcpy(out + *used, valid ? reinterpret_cast<const char *>(p) : escape, width);
        *used += width;
        p += n;
    }
    if (capacity > 0) out[*used] = '\0';
    return true;
}

int decimals_below(double figure, double threshold, int decimals) {
    if (!(figure < threshold)) return decimals;
    for (; decimals < 17; ++decimals) {
        char a[64], b[64];
        snprintf(a, sizeof a, "%.*f", decimals, figure);
        snprintf(b, sizeof b, "%.*f", decimals, threshold);
        if (strcmp(a, b) != 0) break;
    }
    return decimals;
}
