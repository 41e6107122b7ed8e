// A growable text in which pages and chart-data blocks are assembled before
// they are written in one piece, with the HTML, HTML-path and JSON-string
// escaping appends.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "core/printf_format.h"

// The caller owns the record: start it with text_buffer_init, end it with
// text_buffer_free. Once data is allocated, data[length] is a NUL and
// length + 1 <= capacity. The text holds no NUL of its own.
struct text_buffer {
    char *data = nullptr;  // the text (owned, malloc); null until an append needs storage
    size_t length = 0;     // characters in the text, terminator not counted
    size_t capacity = 0;   // bytes allocated at data; 0 while data is null
};

// Sets data to null, length and capacity to 0. Allocates nothing, so it may be
// called on a record that holds garbage (but then leaks what it held).
void text_buffer_init(text_buffer *buffer);

// Frees data and sets the three fields back to null, 0, 0. Safe to repeat.
void text_buffer_free(text_buffer *buffer);

// Every append returns true on success and false when memory ran out (or,
// for text_buffer_appendf, when formatting failed).
//
// Growth: to add n characters the buffer needs length + n + 1 bytes. A fresh
// buffer gets 256 bytes, 512, or 512 doubled until it is enough; a buffer
// that has storage doubles its capacity until it is enough. A refused growth
// leaves the buffer exactly as it was.

// Appends the NUL-terminated text unchanged. An empty text still gives a
// fresh buffer its first 256 bytes and a terminator.
bool text_buffer_append(text_buffer *buffer, const char *text);

// Appends one character (which must not be NUL).
bool text_buffer_append_char(text_buffer *buffer, char c);

// Appends the printf-formatted text. The arguments are formatted twice (once
// to measure, once into the buffer). A formatting error returns false with
// the buffer untouched.
bool text_buffer_appendf(text_buffer *buffer, const char *format, ...) PRINTF_FORMAT(2, 3);

// As text_buffer_appendf, the arguments in a va_list (left for the caller to
// va_end).
bool text_buffer_vappendf(text_buffer *buffer, const char *format, va_list args) PRINTF_FORMAT(2, 0);

// The escaping appends walk the text piece by piece. When an append fails
// part way, the pieces already appended stay (the text stays terminated) and
// the call returns false. An empty text leaves the buffer untouched. All
// three write well-formed UTF-8 characters as they are and put U+FFFD in
// place of every ill-formed part (core/utf8_scan.h), so a file name that is
// not UTF-8 cannot make a page or JSON text invalid. A text must therefore be
// passed whole, not a byte at a time.

// HTML text: " & ' < > become &quot; &amp; &#39; &lt; &gt;; every other
// ASCII byte and every well-formed character is copied.
bool text_buffer_append_html(text_buffer *buffer, const char *text);

// As text_buffer_append_html, with "<wbr>" after every '/' and '\' so long
// paths can break there: a/b\c becomes a/<wbr>b\<wbr>c.
bool text_buffer_append_html_path(text_buffer *buffer, const char *text);

// The content of a JSON string, without the surrounding quotes: '"' and '\'
// are backslash-escaped, LF CR TAB become \n \r \t, other bytes below 0x20
// become \u00xx (lower-case hex); every other ASCII byte (0x7F included) and
// every well-formed character is copied.
bool text_buffer_append_json(text_buffer *buffer, const char *text);

// The allocator behind every growth: realloc through alloc_block_resize
// (core/alloc.h, so the heap's one test hook reaches it too) unless a test
// swaps it to play an exhausted heap. It must behave like realloc (null on
// failure, old block kept).
extern void *(*text_buffer_realloc)(void *block, size_t size);
