// Texts from outside (file names, option values, configuration texts) as a
// console line shows them: a name holding a line break or an escape
// sequence must not forge a line of its own ("wrote fake.html (overall:
// PASS)") nor drive the terminal. Pages, JSON and the names themselves are
// unchanged; only what is printed is escaped.
#pragma once

#include <cstddef>

// text with its control characters escaped: "\n", "\r", "\t", other bytes
// below 0x20 and DEL as "\xHH", the C1 controls (U+0080 to U+009F, as UTF-8)
// as "\u0080" to "\u009f"; every other byte as it is (so "\" in a Windows
// path stays as typed). Returns text itself when nothing needs escaping,
// else one of a few static buffers that the next calls reuse: for the
// arguments of one printf, from the main thread. Null gives "".
const char *console_text(const char *text);

// The same into out (capacity bytes, cut on a whole escape), NUL-terminated.
void console_text_into(const char *text, char *out, size_t capacity);

// console_text that also shows each byte of a part that is not well-formed
// UTF-8 as "\xHH", so that what it returns is UTF-8 whatever text holds: for
// the texts of a configuration file, which a message must never hand to the
// console as anything else.
const char *console_text_utf8(const char *text);

// Appends text[0, length) to out (capacity bytes, *used of them taken, a NUL
// kept after them), each byte of a part that is not well-formed UTF-8 as
// "\xHH" and every other byte as it is, up to the first character or escape
// that does not fit. False when not all of it fitted. The span lies in a
// NUL-terminated text (a character is never read past that NUL).
bool utf8_append_shown(char *out, size_t capacity, size_t *used, const char *text, size_t length);

// The decimals that print a figure below its threshold as below it: at
// least `decimals`, more while the two would still print alike (0.8996
// against 0.9 at 2 decimals reads "0.8996" and "0.9000", never "0.90" and
// "0.90"). A figure that is not below the threshold keeps `decimals`.
int decimals_below(double figure, double threshold, int decimals);
