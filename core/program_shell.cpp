// The frame of every program's main.
#include "core/program_shell.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/console_text.h"
#include "core/file_ops.h"
#include "core/wav.h"

#ifdef _WIN32
#include "core/win_fs.h"
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Well above the emergency pool's size (about 73 KiB): memory is only used
// up after the pool's set-up, so room for this now means the pool got its own.
const size_t START_ROOM_BYTES = 256 * 1024;

#ifndef _WIN32
// A CI job's time-out, Ctrl-C, a closed terminal.
const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Runs on whichever thread the signal reached, in the middle of anything:
// only calls that are safe there.
void end_by_signal(int number) {
    remove_unplaced_files();
    // The signal's own ending, so that whoever started the run sees it.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, number);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    raise(number);
    _exit(128 + number);
}

void end_cleanly_on_signals() {
    struct sigaction ending = {};
    ending.sa_handler = end_by_signal;
    sigemptyset(&ending.sa_mask);
    for (const int number : ENDING_SIGNALS) sigaddset(&ending.sa_mask, number);
    for (const int number : ENDING_SIGNALS) {
        struct sigaction before;
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(number, &ending, nullptr);
    }
}
#endif

}  // namespace

int out_of_memory_exit() {
    fputs("error: out of memory\n", stderr);
    return 1;
}

int input_failed(const char *label, const char *path, const char *reason) {
    fprintf(stderr, "error: failed to read %s '%s' (%s)\n", label, console_text(path), console_text(reason));
    return 1;
}

int input_read_failed(const char *label, const char *path, const wav_error &error) {
    if (error.status == wav_status::out_of_memory) return out_of_memory_exit();
    char reason[256];
    wav_error_text(error, reason, sizeof reason);
    return input_failed(label, path, reason);
}

void input_size_warning(const char *label, const char *path, const wav_format &format) {
    if (format.oversized_file_bytes == 0) return;
    const bool one = format.frames == 1;
    fprintf(stderr,
            "warning: %s '%s' is %" PRIu64 " bytes, larger than a WAV file's 32-bit sizes can describe; only the "
            "%" PRIu64 " %s its data chunk claims %s read\n",
            label, console_text(path), format.oversized_file_bytes, format.frames, one ? "frame" : "frames",
            one ? "was" : "were");
}

namespace {

int print_write_failure(const char *path, const char *reason) {
    if (reason[0])
        fprintf(stderr, "error: failed to write '%s' (%s)\n", console_text(path), console_text(reason));
    else
        fprintf(stderr, "error: failed to write '%s'\n", console_text(path));
    return 1;
}

}  // namespace

int output_failed(const char *path, int system_error) {
    char reason[512];
    write_failure_text(path, system_error, reason, sizeof reason);
    return print_write_failure(path, reason);
}

bool output_refused_here(const char *path) {
    char reason[staged_path_capacity + 64];
    if (!output_refused(path, reason, sizeof reason)) return false;
    fprintf(stderr, "error: failed to write '%s' (%s)\n", console_text(path), console_text(reason));
    return true;
}

int place_outputs(output_set *set, const char *const *paths, const char *const *unwritten, size_t unwritten_count) {
    size_t failed = 0;
    if (output_set_place(set, &failed, unwritten, unwritten_count)) return 0;
    char reason[sizeof(output_set::failure)];
    output_set_failure_text(set, paths[failed], errno, reason, sizeof reason);
    return print_write_failure(paths[failed], reason);
}

int run_program(int argc, char **argv, int (*body)(int, char **)) {
#ifdef _WIN32
    win_utf8_arguments(&argc, &argv);
#else
    end_cleanly_on_signals();
#endif
    // A refused request ends as a thrown std::bad_alloc, whose own memory
    // comes from the runtime's emergency pool once the heap is gone; the
    // runtime sets that pool up before main only when memory allows. A start
    // with too little room for it ends here, before anything can throw.
    void *room = malloc(START_ROOM_BYTES);
    if (!room) return out_of_memory_exit();
    free(room);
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
