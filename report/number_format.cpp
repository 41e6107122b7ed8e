// The number formatting every card shares (see cards.h): one place decides
// how a value that is not finite reads on the page.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "report/cards.h"

const char *card_number_text(char (&out)[kCardNumberRoom], const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list peek;
    va_copy(peek, args);
    const double v = va_arg(peek, double);
    va_end(peek);
    const char *text = "&mdash;";
    if (std::isfinite(v)) {
        std::vsnprintf(out, sizeof out, format, args);
        text = out;
    }
    va_end(args);
    return text;
}

bool append_card_number(text_buffer *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list peek;
    va_copy(peek, args);
    const double v = va_arg(peek, double);
    va_end(peek);
    bool ok;
    if (std::isfinite(v))
        ok = text_buffer_vappendf(out, format, args);
    else if (std::isnan(v))
        ok = text_buffer_append(out, "&mdash;");
    else if (v < 0.0)
        ok = text_buffer_append(out, "-&infin;");
    else
        ok = text_buffer_append(out, std::strchr(format, '+') ? "+&infin;" : "&infin;");
    va_end(args);
    return ok;
}
