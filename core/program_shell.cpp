// The frame of every program's main.
#include "core/program_shell.h"

#include <cstdio>
#include <new>

#include "core/wav.h"

#ifdef _WIN32
#include "core/win_fs.h"
#endif

int out_of_memory_exit() {
    fputs("error: out of memory\n", stderr);
    return 1;
}

int input_failed(const char *label, const char *path, const char *reason) {
    fprintf(stderr, "error: failed to read %s '%s' (%s)\n", label, path, reason);
    return 1;
}

int input_read_failed(const char *label, const char *path, const wav_error &error) {
    if (error.status == wav_status::out_of_memory) return out_of_memory_exit();
    char reason[256];
    wav_error_text(error, reason, sizeof reason);
    return input_failed(label, path, reason);
}

int run_program(int argc, char **argv, int (*body)(int, char **)) {
#ifdef _WIN32
    win_utf8_arguments(&argc, &argv);
#endif
    int rc;
    try {
        rc = body(argc, argv);
    } catch (const std::bad_alloc &) {
        return out_of_memory_exit();
    }
    // A console line that did not reach standard output is a failed run,
    // whatever else went well; a run that failed already has said so.
    if ((fflush(stdout) != 0 || ferror(stdout)) && rc != 1) {
        fputs("error: failed to write to standard output\n", stderr);
        rc = 1;
    }
    return rc;
}
