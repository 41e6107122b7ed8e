// Appends for the summary's texts that come from outside: file names and
// page texts may hold any bytes, while the summary page and JSON must stay
// valid UTF-8 and every link must lead to its file.
#pragma once


#include "core/alloc.h"
#include "core/text_buffer.h"

// The text with every byte that is not part of a well-formed UTF-8 character
// replaced by U+FFFD, and, with no_controls, every control byte below 0x20
// too. Valid text comes back unchanged. Throws std::bad_alloc like any
// heap_string; callers use it inside their own checks.
heap_string utf8_sanitized(const char *text, bool no_controls);

// HTML-escaped (text_buffer_append_html) after utf8_sanitized(text, true).
bool append_html_text(text_buffer *out, const char *text);
// The same with "<wbr>" after every separator (text_buffer_append_html_path).
bool append_html_path_text(text_buffer *out, const char *text);
// A quoted JSON string: '"', the JSON escaping of utf8_sanitized(text,
// false) (control bytes become escapes), '"'.
bool append_json_quoted(text_buffer *out, const char *text);

// A link target for a relative path: every byte outside A-Z a-z 0-9 - . _ ~ /
// percent-encoded ("%23" for '#', upper-case hex), then HTML-escaped; "./"
// in front when the first segment holds a ':', so it never reads as a
// scheme. "case#3.html" gives "case%233.html", "javascript:x.html" gives
// "./javascript%3Ax.html".
bool append_href(text_buffer *out, const char *relative);

#ifdef _WIN32
// A "file:" link to an absolute Windows path, encoded as append_href does
// with '\' turned into '/': "C:\runs\a b.html" gives
// "file:///C:/runs/a%20b.html", "\\host\share\r.html" gives
// "file://host/share/r.html".
bool append_file_url(text_buffer *out, const char *absolute);
#endif
