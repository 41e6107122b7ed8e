/*
 * Prepares outside text for the summary page, its links and its JSON. utf8_sanitized walks the
 * text one well-formed UTF-8 character at a time. It copies each character and writes a
 * replacement character for each byte that starts none, and, when asked, for each control byte; a
 * bad byte costs one replacement and the scan resumes at the next byte. The HTML, path and JSON
 * appenders sanitize first and pass the result to the text_buffer escapers, while append_href and
 * the Windows-only append_file_url percent-encode the bytes themselves before HTML-escaping. Each
 * appender turns a std::bad_alloc from its heap_string work into a false return, the same signal a
 * failed text_buffer append gives.
 */
#include "tally/text_out.h"

#include <cstring>
#include <new>

namespace {

// Length of the well-formed UTF-8 character at p (1 to 4), or 0.
size_t utf8_char_length(const unsigned char *p) {
    // Lead bytes 0x80 to 0xC1 match no branch and give 0: a continuation byte cannot start a
    // character, and C0 or C1 could only start an overlong two-byte form; 0xF5 and above give 0
    // too.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The || order stops at the first byte that is no continuation byte, so a NUL at p[1] or
        // p[2] ends the look-ahead before p[2] or p[3] is read.
        if (!cont(p[1]) || !cont(p[2])) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

const char replacement[] = "\xEF\xBF\xBD";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

heap_string utf8_sanitized(const char *text, bool no_controls) {
    heap_string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    // A NUL ends the text, so the look-ahead of utf8_char_length stops there
    // (a NUL is no continuation byte).
    while (*p) {
        const size_t n = utf8_char_length(p);
        // Only one byte is skipped on rejection: for the bytes 0xC3 then 'A', 0xC3 fails the
        // continuation check and becomes one replacement, then 'A' is copied as itself.
        if (n == 0 || (no_controls && *p < 0x20)) {
            out += replacement;
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char *>(p), n);
        p += n;
    }
    return out;
}

bool append_html_text(text_buffer *out, const char *text) {
    try {
        return text_buffer_append_html(out, utf8_sanitized(text, true).c_str());
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool append_html_path_text(text_buffer *out, const char *text) {
    try {
        return text_buffer_append_html_path(out, utf8_sanitized(text, true).c_str());
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool append_json_quoted(text_buffer *out, const char *text) {
    try {
        return text_buffer_append_char(out, '"') && text_buffer_append_json(out, utf8_sanitized(text, false).c_str()) &&
               text_buffer_append_char(out, '"');
    } catch (const std::bad_alloc &) {
        return false;
    }
}

#ifdef _WIN32
bool append_file_url(text_buffer *out, const char *absolute) {
    try {
        heap_string href = "file:///";
        const char *p = absolute;
        if ((p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
            href = "file://";  // a network share: its server is the URL's host
            p += 2;
        } else if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
            href += p[0];
            href += ':';
            p += 2;
        }
        static const char hex[] = "0123456789ABCDEF";
        for (const unsigned char *q = reinterpret_cast<const unsigned char *>(p); *q; ++q) {
            if (*q == '\\') {
                href += '/';
            } else if (is_unreserved(*q)) {
                href += static_cast<char>(*q);
            } else {
                href += '%';
                href += hex[*q >> 4];
                href += hex[*q & 15];
            }
        }
        return text_buffer_append_html(out, href.c_str());
    } catch (const std::bad_alloc &) {
        return false;
    }
}
#endif

bool append_href(text_buffer *out, const char *relative) {
    try {
        heap_string href;
        const char *slash = strchr(relative, '/');
        const size_t first = slash ? static_cast<size_t>(slash - relative) : strlen(relative);
        // Only a ':' before the first '/' counts: "a/b:c.html" gets no prefix, while "c:x.html"
        // becomes "./c%3Ax.html".
        if (memchr(relative, ':', first)) href = "./";
        static const char hex[] = "0123456789ABCDEF";
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(relative); *p; ++p) {
            if (is_unreserved(*p)) {
                href += static_cast<char>(*p);
            } else {
                href += '%';
                href += hex[*p >> 4];
                href += hex[*p & 15];
            }
        }
        return text_buffer_append_html(out, href.c_str());
    } catch (const std::bad_alloc &) {
        return false;
    }
}
