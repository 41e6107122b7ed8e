// Reading a text as UTF-8 that may not be: where the bytes are ill-formed,
// writers put U+FFFD instead, so every page and JSON document they produce is
// valid UTF-8 while well-formed names pass unchanged.
#pragma once

#include <cstddef>

// U+FFFD REPLACEMENT CHARACTER in UTF-8 (three bytes).
constexpr char utf8_replacement[] = "\xEF\xBF\xBD";
constexpr size_t utf8_replacement_length = 3;

// Looks at the bytes from text up to (never past) its NUL; text[0] must not
// be the NUL. Returns how many bytes the next piece takes (1 to 4) and sets
// *valid: true when they are one well-formed character (ASCII included);
// false when they are an ill-formed part that stands for one U+FFFD. The
// ill-formed part is the longest start of a well-formed sequence before the
// byte that breaks it, or a single byte that cannot start one (Unicode's
// "maximal subpart" rule, the one browsers and Python's "replace" apply), so
// overlong forms, surrogates and values past U+10FFFF are replaced too.
size_t utf8_scan(const char *text, bool *valid);
