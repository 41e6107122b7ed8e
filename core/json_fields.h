// Reading values by key out of a small JSON text (the configuration files)
// without building a tree.
//
// The lookup is textual: the first occurrence of "key" (in double quotes)
// that is followed by blanks and a colon wins, wherever it stands: top level,
// inside a nested object or inside an array element. A quoted word that is a
// string value (no colon after it) is passed over. Blanks are TAB, LF, CR and
// space. Keys are plain identifiers of at most 125 characters.
//
// Every getter takes the NUL-terminated text and the key first and returns
// true when the key was found and its value converted; false for a missing
// key, a value of the wrong kind or a value too long for the output, without
// saying which. Outputs are written only on success (except the partial text
// that json_get_string may leave behind).
#pragma once

#include <cstddef>
#include <cstdint>

// Pointer into text at the first character of key's value (after the colon
// and the blanks that follow it; may be the terminating NUL), or nullptr.
const char *json_find_value(const char *text, const char *key);

// A string value, decoded into out (capacity bytes, terminator included):
// \" \/ \\ \n \r \t as usual; \uXXXX gives its character in UTF-8 (\u0041 is
// A, \u00e9 the two bytes of é, a surrogate pair \ud83c\udfb5 one character of
// four bytes); \u0000 (which would end the text), half a surrogate pair, \b,
// \f and any other escape are refused. Other bytes, UTF-8 or not, pass as
// they are. At most capacity - 1 bytes are accepted. On false, out may hold
// a partial, unterminated text that must not be used.
bool json_get_string(const char *text, const char *key, char *out, size_t capacity);

// An integer: optional '-', then at least one digit; digits are accumulated
// in 32 bits that wrap around (4294967297 reads as 1), and whatever follows
// them is ignored (12.7 reads as 12, 1e3 as 1). "+1" and "\"1\"" are refused.
bool json_get_int(const char *text, const char *key, int32_t *out);

// A number starting with a digit or '-' (so +1 and .5 are refused), converted
// by strtod (exponents and -inf accepted; NaN refused).
bool json_get_double(const char *text, const char *key, double *out);

// true (stores 1) or false (stores 0); only the word's own letters are
// checked, so "trueish" reads as true.
bool json_get_bool(const char *text, const char *key, uint8_t *out);

// The converters behind the getters, for a value that the caller found
// itself (p at its first character, in a NUL-terminated text): each reads
// the value exactly as the getter of the same kind does.
bool json_read_string(const char *p, char *out, size_t capacity);
bool json_read_int(const char *p, int32_t *out);
bool json_read_double(const char *p, double *out);
bool json_read_bool(const char *p, uint8_t *out);

// The character of the \u escape at p (at its backslash: "\uXXXX"), read
// together with the low-surrogate escape that must follow a high one.
// Returns the code point (0 to 0x10FFFF) and sets *length to the bytes read
// (6, or 12 for a pair); -1 when the four digits are not hexadecimal or the
// escape is half of a surrogate pair.
int32_t json_read_unicode_escape(const char *p, size_t *length);

// The character the escape at p (at its backslash) stands for, with the
// bytes it takes in *length: its code point (a \u escape read as
// json_read_unicode_escape reads it: -1 for half a surrogate pair), or -2
// for an escape JSON does not know.
int32_t json_escape_code(const char *p, size_t *length);

// The first character of the JSON string at p (its opening quote; the
// escapes well-formed, as a strict reading has checked) that no text of a
// configuration file may hold: a control character (below U+0020), escaped
// (\n, \b, \u0001 ...) or not, or half of a surrogate pair. Returns where it
// starts (its backslash for an escape), or null when the string holds none;
// *code is the control character's code point, or -1 for half a pair.
const char *json_string_fault(const char *p, int32_t *code);

// The object value's text from its '{' to the matching '}' (braces and quotes
// inside strings ignored), NUL-terminated in out. Refused when the text has
// capacity characters or more, or the object is not closed.
bool json_get_object(const char *text, const char *key, char *out, size_t capacity);

// The index-th element (from 0) of the array value, which must be an object,
// NUL-terminated in out. Runs of blanks and commas between elements are
// skipped. False when there is no such element, when the walk meets anything
// but an object before it, or when the element does not fit: callers read
// elements 0, 1, 2, ... until false.
bool json_get_array_object(const char *text, const char *key, size_t index, char *out, size_t capacity);
