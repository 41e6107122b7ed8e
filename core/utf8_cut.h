// Cutting a text at a byte count without splitting a UTF-8 character.
#pragma once

#include <cstddef>

// True when a cut before text[pos] splits no character: pos is 0, text[pos]
// is the NUL or does not continue a multi-byte character, or the three bytes
// before it already continue one (then the bytes are not UTF-8 and a byte cut
// is as good as any, so garbage never swallows a whole text).
// pos must not exceed strlen(text).
bool utf8_is_boundary(const char *text, size_t pos);

// The largest n <= max_bytes and <= strlen(text) for which utf8_is_boundary
// holds: text[0, n) is text cut at max_bytes on a character boundary (at
// most three bytes shorter than the plain cut).
size_t utf8_cut_length(const char *text, size_t max_bytes);

// The same for text[0, length), which need not be NUL-terminated: a cut
// before text[n] with n < length sees the byte that follows.
size_t utf8_cut_span(const char *text, size_t length, size_t max_bytes);
