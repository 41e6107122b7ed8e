/*
 * Matches command-line arguments against a table of exact option names and parses option values
 * strictly. scan_options walks argv once, stores value options and flags, and stops early for help
 * or errors. The number parsers check the text's form themselves before calling strtoll or strtod,
 * so those library calls never see blanks, hexadecimal or words. option_non_finite says why
 * option_double refused a text.
 */
#include "core/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/console_text.h"

int scan_options(int argc, char **argv, int start, const cli_option *options, size_t count,
                 void (*print_usage_to)(FILE *)) {
    for (int i = start; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            print_usage_to(stdout);
            return 0;
        }
        const cli_option *match = nullptr;
        for (size_t k = 0; k < count; ++k) {
            if (strcmp(arg, options[k].name) == 0) {
                match = &options[k];
                break;
            }
        }
        if (!match) {
            fprintf(stderr, "error: unrecognized argument '%s'\n\n", console_text(arg));
            print_usage_to(stderr);
            return 1;
        }
        // A value option in the last position has no argument after it to take.
        if (match->value && i + 1 >= argc) {
            fprintf(stderr, "error: %s needs a value\n\n", console_text(arg));
            print_usage_to(stderr);
            return 1;
        }
        // Advancing i here keeps the value from being scanned as an option: with "--out -h", "-h"
        // becomes the value and prints no usage.
        if (match->value) {
            *match->value = argv[++i];
        } else {
            *match->flag = true;
        }
    }
    return -1;
}

bool option_int64(const char *text, int64_t *out) {
    if (!text) return false;
    const char *p = text;
    // Sign and digits are checked first, so a lone "-", a leading blank or "0x10" fails here,
    // before strtoll could accept part of it.
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    for (const char *q = p; *q; ++q)
        if (*q < '0' || *q > '9') return false;
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    // A value beyond 64 bits, such as 9223372036854775808, gives ERANGE.
    if (errno == ERANGE || *end != '\0') return false;
    *out = static_cast<int64_t>(v);
    return true;
}

namespace {

bool decimal_form(const char *text) {
    if (!text) return false;
    // Plain decimal notation only: strtod would also take hexadecimal,
    // "inf", "nan" and leading blanks, none of which a user means here.
    const char *p = text;
    if (*p == '-' || *p == '+') ++p;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) digits = true;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p) digits = true;
    // Each side may be empty but not both: ".5" and "5." pass, while "." and "+" fail.
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '-' || *p == '+') ++p;
        // An exponent needs at least one digit, so "1e" is refused.
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *p == '\0';
}

}  // namespace

bool option_double(const char *text, double *out) {
    if (!decimal_form(text)) return false;
    const double v = strtod(text, nullptr);
    // 1e999 passes the form check, but strtod returns infinity for it.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool option_non_finite(const char *text) {
    if (!text) return false;
    if (decimal_form(text)) return !std::isfinite(strtod(text, nullptr));
    const char *p = text + (*text == '-' || *text == '+' ? 1 : 0);
    for (const char *word : {"inf", "infinity", "nan"}) {
        size_t i = 0;
        while (word[i] && (p[i] == word[i] || p[i] == word[i] - 'a' + 'A')) ++i;
        // Only a match running to the end of both strings counts: "infinity" fails as "inf" and
        // then matches as "infinity".
        if (!word[i] && !p[i]) return true;
    }
    return false;
}
