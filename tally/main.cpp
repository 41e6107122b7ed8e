#include "tally/run.h"

#ifdef _WIN32
#include "core/win_fs.h"
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    // Paths as UTF-8, whatever the system code page holds.
    win_utf8_arguments(&argc, &argv);
#endif
    return run_tally(argc, argv);
}
