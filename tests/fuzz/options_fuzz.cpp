// The command lines of the three programs, as far as each reads them before
// it opens a file: the bytes split at NUL bytes into arguments, given to
// every entry point's option scan and checks, and the whole-number and
// number readers held to what they promise. The usage texts and messages
// they print are noise: the runs close the target's standard streams.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/analyze_options.h"
#include "cli/usage.h"
#include "core/options.h"
#include "peek/query_run.h"
#include "tally/run.h"

namespace {

// A reader that claims more than it does is a finding.
void require(bool holds) {
    if (!holds) __builtin_trap();
}

bool all_digits(const char *p) {
    if (*p == '\0') return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

void check_number_readers(const char *text) {
    int64_t whole = 12345;
    if (option_int64(text, &whole)) {
        const char *digits = text + (*text == '-' || *text == '+');
        require(all_digits(digits));
        errno = 0;
        require(strtoll(text, nullptr, 10) == whole && errno == 0);
    } else {
        require(whole == 12345);  // untouched
    }
    double number = 0.5;
    if (option_double(text, &number)) {
        require(std::isfinite(number));
        char *end = nullptr;
        require(strtod(text, &end) == number && *end == '\0');
        require(strchr(text, 'x') == nullptr && strchr(text, 'X') == nullptr && strchr(text, ' ') == nullptr);
        require(!option_non_finite(text));
    } else {
        require(number == 0.5);
        // Named as not finite only when it reads as such a number.
        if (option_non_finite(text)) require(!std::isfinite(strtod(text, nullptr)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < 64) words.push_back(word);
    for (const std::string &w : words) check_number_readers(w.c_str());

    // argv as each program gets it: the program, for corvane the subcommand,
    // then the words.
    const auto run = [&](std::vector<const char *> head, auto &&entry) {
        std::vector<char *> argv;
        for (const char *h : head) argv.push_back(const_cast<char *>(h));
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        const int rc = entry(static_cast<int>(argv.size() - 1), argv.data());
        require(rc == -1 || rc == 0 || rc == 1);
    };
    run({"corvane", "analyze"}, [](int argc, char **argv) {
        analyze_options o;
        return parse_analyze_options(argc, argv, &o);
    });
    run({"corvane", "trim"}, trim_command_line);
    run({"corvane", "plot"}, plot_command_line);
    run({"corvpeek"}, query_command_line);
    run({"corvtally"}, tally_command_line);
    return 0;
}
