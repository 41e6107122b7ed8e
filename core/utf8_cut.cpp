// Character-boundary cuts for the fixed text buffers of the command line.
#include "core/utf8_cut.h"

#include <cstdint>
#include <cstring>

namespace {

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool utf8_is_boundary(const char *text, size_t pos) {
    if (pos == 0 || !continues(text[pos])) return true;
    // A sequence has at most three continuation bytes.
    return pos >= 3 && continues(text[pos - 1]) && continues(text[pos - 2]) && continues(text[pos - 3]);
}

size_t utf8_cut_span(const char *text, size_t length, size_t max_bytes) {
    if (length <= max_bytes) return length;
    // Only a cut inside the text can split anything; at most three steps back
    // reach a boundary.
    size_t n = max_bytes;
    while (!utf8_is_boundary(text, n)) --n;
    return n;
}

size_t utf8_cut_length(const char *text, size_t max_bytes) {
    // One byte past the limit tells a text that ends there from one cut there.
    return utf8_cut_span(text, strnlen(text, max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1), max_bytes);
}
