#include "core/options.h"

#include <cstring>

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
        // A value option needs an argument after it; in the last position it
        // is reported like any unknown argument.
        if (!match || (match->value && i + 1 >= argc)) {
            fprintf(stderr, "error: unrecognized argument '%s'\n\n", arg);
            print_usage_to(stderr);
            return 1;
        }
        if (match->value) {
            *match->value = argv[++i];
        } else {
            *match->flag = true;
        }
    }
    return -1;
}
