// UTF-8 well-formedness, one piece at a time.
#include "core/utf8_scan.h"

size_t utf8_scan(const char *text, bool *valid) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char lead = p[0];
    *valid = true;
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead: it is what excludes
    // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        *valid = false;
        return 1;
    }
    for (size_t i = 1; i <= need; ++i) {
        // A NUL is outside every range, so the text's end stops the walk.
        const unsigned char c = p[i];
        if (c < low || c > high) {
            *valid = false;
            return i;
        }
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}
