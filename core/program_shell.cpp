// The frame of every program's main.
#include "core/program_shell.h"

#include <cstdio>
#include <new>

#ifdef _WIN32
#include "core/win_fs.h"
#endif

int out_of_memory_exit() {
    fputs("error: out of memory\n", stderr);
    return 1;
}

int run_program(int argc, char **argv, int (*body)(int, char **)) {
#ifdef _WIN32
    win_utf8_arguments(&argc, &argv);
#endif
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc &) {
        return out_of_memory_exit();
    }
}
