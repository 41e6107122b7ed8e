// Growable text buffer and its escaping appends.
#include "core/text_buffer.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/utf8_scan.h"

namespace {

// The heap's growth through the one counted door (and its test hook).
void *counted_realloc(void *block, size_t size) { return alloc_block_resize(block, size, 1); }

}  // namespace

// Every growth goes through this pointer. grow counts on it acting like realloc: a null return
// leaves the old block where it was, so a refused growth changes nothing.
void *(*text_buffer_realloc)(void *block, size_t size) = counted_realloc;

namespace {

// Makes room for n more characters and the terminator. On failure the
// buffer is left exactly as it was.
bool grow(text_buffer *b, size_t n) {
    // Guards length + n + 1 against wrapping before it is computed. With length at SIZE_MAX - 1,
    // even n = 1 is refused here.
    if (n > SIZE_MAX - 1 - b->length) return false;
    const size_t need = b->length + n + 1;
    if (b->capacity >= need) return true;
    size_t cap;
    // A buffer that has storage doubles from its own capacity. For example, capacity 256 with need
    // 700 goes to 512, then 1024.
    if (b->capacity != 0) {
        cap = b->capacity;
        while (cap < need) {
            // Refuses before a doubling could wrap, so the loop ends only with cap >= need or with
            // false.
            if (cap > SIZE_MAX / 2) return false;
            cap *= 2;
        }
    } else if (need <= 256) {
        cap = 256;
    } else {
        cap = 512;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return false;
            cap *= 2;
        }
    }
    // data and capacity are assigned only after the allocator succeeded, so a failure leaves all
    // three fields untouched.
    char *p = static_cast<char *>(text_buffer_realloc(b->data, cap));
    if (!p) return false;
    b->data = p;
    b->capacity = cap;
    return true;
}

// Every plain append comes through here. The terminator is rewritten after each copy, so
// data[length] stays NUL. n = 0 still gives a fresh buffer storage and a terminator.
bool append_bytes(text_buffer *b, const char *s, size_t n) {
    if (!grow(b, n)) return false;
    memcpy(b->data + b->length, s, n);
    b->length += n;
    b->data[b->length] = '\0';
    return true;
}

}  // namespace

void text_buffer_init(text_buffer *buffer) {
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
}

void text_buffer_free(text_buffer *buffer) {
    free(buffer->data);
    // Resetting to null after the free makes a repeated call free a null pointer, which free
    // accepts.
    text_buffer_init(buffer);
}

bool text_buffer_append(text_buffer *buffer, const char *text) { return append_bytes(buffer, text, strlen(text)); }

bool text_buffer_append_char(text_buffer *buffer, char c) { return append_bytes(buffer, &c, 1); }

bool text_buffer_appendf(text_buffer *buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const bool ok = text_buffer_vappendf(buffer, format, args);
    va_end(args);
    return ok;
}

// Each vsnprintf consumes the va_list it is given, so the two passes need two copies. args itself
// is left unconsumed for the caller.
bool text_buffer_vappendf(text_buffer *buffer, const char *format, va_list args) {
    va_list first, again;
    va_copy(first, args);
    va_copy(again, args);
    // The measuring pass has a null target of size 0, so it writes nothing and returns the length
    // needed, or a negative value on a format error. For example, "%d" with 42 measures 2, so grow
    // reserves 2 characters plus the terminator.
    const int measured = vsnprintf(nullptr, 0, format, first);
    va_end(first);
    bool ok = false;
    if (measured >= 0 && grow(buffer, static_cast<size_t>(measured))) {
        const size_t n = static_cast<size_t>(measured);
        // n + 1 lets the second pass write the whole text and its NUL into exactly the room grow
        // reserved.
        const int written = vsnprintf(buffer->data + buffer->length, n + 1, format, again);
        if (written == measured) {
            buffer->length += n;
            ok = true;
        }
        // A second pass that disagrees with the first must not leave a
        // half-written text past the terminator that counts.
        buffer->data[buffer->length] = '\0';
    }
    va_end(again);
    return ok;
}

namespace {

// Appends the piece of text that is not ASCII at *p: a well-formed character
// as it is, an ill-formed part as U+FFFD. Advances *p past it.
bool append_non_ascii(text_buffer *buffer, const unsigned char **p) {
    bool valid;
    // utf8_scan reports 1 to 4 bytes. An ill-formed part of any of those lengths becomes one
    // three-byte U+FFFD: E2 82 followed by 'A' scans as 2 invalid bytes, and the 'A' is left for
    // the caller's next step.
    const size_t n = utf8_scan(reinterpret_cast<const char *>(*p), &valid);
    const bool ok = valid ? append_bytes(buffer, reinterpret_cast<const char *>(*p), n)
                          : append_bytes(buffer, utf8_replacement, utf8_replacement_length);
    *p += n;
    return ok;
}

// HTML text; with_breaks adds "<wbr>" after every '/' and '\'.
bool append_html_text(text_buffer *buffer, const char *text, bool with_breaks) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p >= 0x80) {
            if (!append_non_ascii(buffer, &p)) return false;
            continue;
        }
        bool ok;
        switch (*p) {
            case '"': ok = text_buffer_append(buffer, "&quot;"); break;
            case '&': ok = text_buffer_append(buffer, "&amp;"); break;
            case '\'': ok = text_buffer_append(buffer, "&#39;"); break;
            case '<': ok = text_buffer_append(buffer, "&lt;"); break;
            case '>': ok = text_buffer_append(buffer, "&gt;"); break;
            default: ok = text_buffer_append_char(buffer, static_cast<char>(*p)); break;
        }
        // The break goes after the slash itself, which the default case has already copied
        // unescaped.
        if (ok && with_breaks && (*p == '/' || *p == '\\')) ok = text_buffer_append(buffer, "<wbr>");
        if (!ok) return false;
        // The text advances only after the byte and any break were appended.
        ++p;
    }
    return true;
}

}  // namespace

bool text_buffer_append_html(text_buffer *buffer, const char *text) { return append_html_text(buffer, text, false); }

bool text_buffer_append_html_path(text_buffer *buffer, const char *text) {
    return append_html_text(buffer, text, true);
}

bool text_buffer_append_json(text_buffer *buffer, const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p >= 0x80) {
            if (!append_non_ascii(buffer, &p)) return false;
            continue;
        }
        bool ok;
        switch (*p) {
            case '"': ok = text_buffer_append(buffer, "\\\""); break;
            case '\\': ok = text_buffer_append(buffer, "\\\\"); break;
            case '\n': ok = text_buffer_append(buffer, "\\n"); break;
            case '\r': ok = text_buffer_append(buffer, "\\r"); break;
            case '\t': ok = text_buffer_append(buffer, "\\t"); break;
            default:
                if (*p < 0x20) {
                    ok = text_buffer_appendf(buffer, "\\u%04x", static_cast<unsigned>(*p));
                } else {
                    ok = text_buffer_append_char(buffer, static_cast<char>(*p));
                }
                break;
        }
        // Pieces appended before a failure stay in place, and every append leaves the text
        // terminated.
        if (!ok) return false;
        ++p;
    }
    return true;
}
