// The number formatting every card shares (see cards.h): one place decides
// how a value that is not finite reads on the page.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "report/cards.h"

const char *card_number_text(char (&out)[kCardNumberRoom], const char *format, double v) {
    if (!std::isfinite(v)) return "&mdash;";
    std::snprintf(out, sizeof out, format, v);
    return out;
}

bool append_card_number(text_buffer *out, const char *format, double v) {
    if (std::isfinite(v)) return text_buffer_appendf(out, format, v);
    if (std::isnan(v)) return text_buffer_append(out, "&mdash;");
    if (v < 0.0) return text_buffer_append(out, "-&infin;");
    return text_buffer_append(out, std::strchr(format, '+') ? "+&infin;" : "&infin;");
}
