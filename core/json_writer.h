// Flat JSON documents (results, error, trim and plot reports, corvpeek's
// scalar output) written line by line into a fixed buffer owned by the
// caller. The writer never allocates.
//
// Every operation takes the same three values, in this order:
//   buffer    the document text (owned by the caller); NUL-terminated after
//             every successful operation
//   capacity  bytes available at buffer, terminator included
//   position  the length written so far; the next line goes to buffer + *position
//
// Shape: "{\n", one member per line as four spaces, "key": value, an optional
// comma and "\n", then "}\n". Keys are written as given (no escaping): callers
// pass plain lower-case identifiers. comma = 1 puts a "," after the value.
//
// A line is appended only when position + its length < capacity, so one byte
// always stays for the terminator. A refused line returns false and leaves
// the buffer and position exactly as they were; no partial line is ever
// written.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets *position to 0 and buffer[0] to NUL, then writes "{\n". Returns false
// when capacity <= 2 (the buffer then holds the empty text; with capacity 0
// nothing is written at all).
bool json_begin_object(char *buffer, size_t capacity, size_t *position);

// String values of at most this many bytes (before escaping) are accepted:
// a path as long as the system allows. Their escaped form is at most
// JSON_STRING_MAX_ESCAPED characters (a control byte takes six), which the
// callers' buffers are sized for.
constexpr size_t JSON_STRING_MAX_BYTES = 4095;
constexpr size_t JSON_STRING_MAX_ESCAPED = 6 * JSON_STRING_MAX_BYTES;

// "    \"key\": \"value\"" with the value escaped: '"' and '\' with a
// backslash, TAB LF CR as \t \n \r, other bytes below 0x20 as \u00xx
// (lower-case hex, six characters); every other ASCII byte and every
// well-formed UTF-8 character as it is, and U+FFFD in place of every part
// that is not well-formed UTF-8 (core/utf8_scan.h), so the document is always
// valid UTF-8. A value longer than JSON_STRING_MAX_BYTES is refused (false)
// and nothing is written.
bool json_write_string(char *buffer, size_t capacity, size_t *position, const char *key, const char *value,
                       uint8_t comma);

// Longest file path (bytes before escaping) that json_write_path accepts, and
// the characters its value may take once escaped.
constexpr size_t JSON_PATH_MAX_BYTES = JSON_STRING_MAX_BYTES;
constexpr size_t JSON_PATH_MAX_ESCAPED = JSON_STRING_MAX_ESCAPED;

// "    \"key\": \"path\"" for a file path, written as json_write_string writes
// a value; a null path is refused (false) and nothing is written.
bool json_write_path(char *buffer, size_t capacity, size_t *position, const char *key, const char *path,
                     uint8_t comma);

// "    \"key\": value" in decimal.
bool json_write_int(char *buffer, size_t capacity, size_t *position, const char *key, int32_t value, uint8_t comma);

// "    \"key\": value" in decimal, all 64 bits.
bool json_write_long(char *buffer, size_t capacity, size_t *position, const char *key, int64_t value, uint8_t comma);

// "    \"key\": value" with six decimals and no exponent ("%.6f": 0.5 gives
// 0.500000; 1e300 gives all 301 digits). A NaN or an infinity is written as
// null so the document stays valid JSON.
bool json_write_double(char *buffer, size_t capacity, size_t *position, const char *key, double value,
                       uint8_t comma);

// Appends "}\n". Returns false (nothing changed) when it does not fit.
bool json_end_object(char *buffer, size_t capacity, size_t *position);
