// Command-line option scanning shared by the programs: exact names, a value
// option takes the next argument, --help/-h print the usage and stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One option: a value option stores a pointer into argv at *value; a flag
// sets *flag to true. Exactly one of the two is non-null.
struct cli_option {
    const char *name;
    const char **value;
    bool *flag;
};

// Scans argv[start..] against the table, left to right, with exact comparison.
// print_usage_to writes the program's usage text to the stream it is given.
// Returns -1 when the scan finished normally (the caller checks the required
// options), otherwise the exit code to return at once: 0 after --help/-h
// printed the usage on standard output, 1 after an unrecognized argument (or
// a value option in the last position) was reported as
// "error: unrecognized argument '<arg>'" (or "error: <option> needs a
// value"), a blank line and the usage text on standard error.
int scan_options(int argc, char **argv, int start, const cli_option *options, size_t count,
                 void (*print_usage_to)(FILE *));

// The whole of text as a base-10 signed 64-bit integer: an optional sign and
// digits, nothing else (no blanks, no fraction, no exponent, no hexadecimal).
// False, *out untouched, for anything else or a value beyond 64 bits.
bool option_int64(const char *text, int64_t *out);

// The whole of text as a finite decimal number: optional sign, digits with an
// optional fraction, an optional exponent (1e3, -2.5E-1). False, *out
// untouched, for anything else (hexadecimal, "inf", "nan", trailing text) or
// a value beyond the range of a double.
bool option_double(const char *text, double *out);

// Whether text, refused by option_double, names a number that is not finite:
// "inf", "infinity" or "nan" (any case, signed or not), or a decimal beyond
// the range of a double ("1e999"). A refusal says so; any other refused text
// ("0x10", "soon", "-80dB") is refused for its form.
bool option_non_finite(const char *text);
