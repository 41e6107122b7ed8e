// The folders' locks and the note while a run renames its outputs.
#include "core/output_lock.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <utility>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console_text.h"

#ifdef _WIN32
#include "core/win_fs.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

const char output_lock_name[] = ".corvane.lock";
const char placing_note_prefix[] = ".corvane-placing-";

namespace {

// One folder of the destinations.
struct folder_lock {
    intptr_t handle = -1;            // what the lock is taken on, -1 while there is none
    uint64_t volume = 0, index = 0;  // the folder's identity, the order locks are taken in
    char folder[staged_path_capacity] = {};  // as the first destination that led to it spells it
    char passed_over[128] = {};      // why this user cannot take its lock ("" when it can)
};

void close_handle(intptr_t handle) {
    if (handle == -1) return;
#ifdef _WIN32
    win_close_lock(reinterpret_cast<void *>(handle));
#else
    close(static_cast<int>(handle));
#endif
}

// Finds the folder's identity and, on POSIX systems, opens it for its lock.
// A folder this user may write but not read cannot be opened for a lock: it
// is passed over. False with errno set.
bool open_folder(folder_lock *f) {
#ifdef _WIN32
    return win_file_identity(f->folder, &f->volume, &f->index);
#else
    struct stat st;
    const int fd = open(f->folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != EACCES) return false;
        snprintf(f->passed_over, sizeof f->passed_over, "%s", strerror(errno));
        if (stat(f->folder, &st) != 0) return false;
    } else if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    f->handle = fd;  // -1 when passed over
    f->volume = static_cast<uint64_t>(st.st_dev);
    f->index = static_cast<uint64_t>(st.st_ino);
    return true;
#endif
}

// Windows: opens the folder's lock file, made when missing; what stands at
// its name and is no plain file, or a file this user may not open, is
// passed over. POSIX: the folder is open already. False with errno set.
bool open_lock(folder_lock *f) {
#ifdef _WIN32
    char path[staged_path_capacity];
    const int n = snprintf(path, sizeof path, "%s/%s", f->folder, output_lock_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        errno = ENAMETOOLONG;
        return false;
    }
    void *h = nullptr;
    if (!win_open_lock(path, &h, f->passed_over, sizeof f->passed_over)) return false;
    if (!f->passed_over[0]) f->handle = reinterpret_cast<intptr_t>(h);
    return true;
#else
    (void)f;
    return true;
#endif
}

// Takes the lock. Without wait, 0 at once when another holder has it; 1
// when taken; -1 with errno set.
int lock_handle(intptr_t handle, bool wait) {
#ifdef _WIN32
    return win_lock(reinterpret_cast<void *>(handle), wait);
#else
    const int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
    for (;;) {
        if (flock(static_cast<int>(handle), operation) == 0) return 1;
        if (errno != EINTR) return !wait && errno == EWOULDBLOCK ? 0 : -1;
        // A handler held back until the thread's next call into the C
        // library (as ThreadSanitizer holds them) gets its turn here before
        // the wait goes on; a run ended by a signal must not wait forever.
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    }
#endif
}

// Holds the folder's lock, waiting (and saying so first) while another run
// has it. False with errno set.
bool take(const folder_lock &f) {
    if (f.passed_over[0]) {
        fprintf(stderr, "warning: cannot lock folder '%s' (%s); placing outputs there without waiting for other runs\n",
                console_text(f.folder), f.passed_over);
        return true;
    }
    int taken = lock_handle(f.handle, false);
    if (taken == 0) {
        // A wait must not look like a hang; the folder named, a holder that
        // never lets go can be found.
        fprintf(stderr, "note: waiting for another run to finish placing its outputs in '%s'\n", console_text(f.folder));
        fflush(stderr);
        taken = lock_handle(f.handle, true);
    }
    return taken == 1;
}

void remove_note(const char *path) { remove_unique_file(path); }

// The path of a destination as the note lists it, into out: one that
// stands on its own, whatever folder the note is found from. POSIX: the
// folder's real path and the file's name; Windows: the full path, with its
// drive. Where the system cannot form it (a real path longer than the
// system allows), the destination as the run spelt it.
void standalone_path(const char *destination, char *out) {
    snprintf(out, staged_path_capacity, "%s", destination);
#ifdef _WIN32
    char full[staged_path_capacity];
    if (win_full_path(destination, full, sizeof full)) snprintf(out, staged_path_capacity, "%s", full);
#else
    char folder[staged_path_capacity], real[PATH_MAX];
    if (!path_folder_copy(destination, folder, sizeof folder) || !realpath(folder, real)) return;
    const char *cut = strrchr(destination, '/');
    const char *name = cut ? cut + 1 : destination;
    const size_t length = strlen(real);
    const char *separator = length > 0 && real[length - 1] == '/' ? "" : "/";
    char joined[staged_path_capacity];
    const int n = snprintf(joined, sizeof joined, "%s%s%s", real, separator, name);
    if (n >= 0 && static_cast<size_t>(n) < sizeof joined) memcpy(out, joined, static_cast<size_t>(n) + 1);
#endif
}

// The note in one folder: the destinations, one per line. False with errno
// set and nothing left.
bool write_note(const folder_lock &f, const char *const *destinations, size_t count, char *path) {
    FILE *file = create_unique_file(f.folder, strlen(f.folder), placing_note_prefix, plain_file_mode(), path);
    if (!file) return false;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i)
        ok = fputs(destinations[i], file) >= 0 && fputc('\n', file) != EOF;
    int error = ok ? 0 : errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        remove_note(path);
        path[0] = '\0';
        errno = error != 0 ? error : EIO;
    }
    return ok;
}

}  // namespace

bool output_lock_take(output_lock *lock, const char *const *destinations, size_t count, char *why, size_t capacity) {
    *lock = output_lock{};
    if (capacity > 0) why[0] = '\0';
    if (count > output_set_max) {
        errno = EINVAL;
        return false;
    }
    folder_lock folders[output_set_max];
    size_t known = 0;
    // Ends a failed take: nothing held, no note left, the words and errno.
    const auto fail = [&](const folder_lock *f) {
        const int error = errno != 0 ? errno : EIO;
        if (f) snprintf(why, capacity, "cannot lock folder '%s': %s", f->folder, strerror(error));
        for (size_t j = 0; j < known; ++j) close_handle(folders[j].handle);
        for (size_t j = 0; j < lock->count; ++j)
            if (lock->note[j][0]) remove_note(lock->note[j]);
        *lock = output_lock{};
        errno = error;
        return false;
    };
    for (size_t i = 0; i < count; ++i) {
        folder_lock &f = folders[known];
        if (!path_folder_copy(destinations[i], f.folder, sizeof f.folder)) {
            errno = ENAMETOOLONG;
            return fail(nullptr);
        }
        if (!open_folder(&f)) return fail(&f);
        ++known;
    }
    // In the order of their identities (a few, sorted in place), and one
    // lock per folder, whatever led to it twice: a second lock through
    // another descriptor of the same folder would wait for the first.
    const auto before = [](const folder_lock &a, const folder_lock &b) {
        return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
    };
    for (size_t i = 1; i < known; ++i)
        for (size_t j = i; j > 0 && before(folders[j], folders[j - 1]); --j) std::swap(folders[j], folders[j - 1]);
    size_t distinct = 0;
    for (size_t i = 0; i < known; ++i) {
        if (distinct > 0 && !before(folders[distinct - 1], folders[i])) {
            close_handle(folders[i].handle);
            continue;
        }
        if (distinct != i) folders[distinct] = folders[i];
        ++distinct;
    }
    known = distinct;
    for (size_t i = 0; i < known; ++i)
        if (!open_lock(&folders[i]) || !take(folders[i])) return fail(&folders[i]);
    // Whoever finds a note later, from wherever, can tell which files it names.
    char standalone[output_set_max][staged_path_capacity];
    const char *listed[output_set_max];
    for (size_t i = 0; i < count; ++i) {
        standalone_path(destinations[i], standalone[i]);
        listed[i] = standalone[i];
    }
    for (size_t i = 0; i < known; ++i) {
        lock->handle[i] = folders[i].handle;
        ++lock->count;
        if (!write_note(folders[i], listed, count, lock->note[i])) return fail(nullptr);  // the system's reason says it all
    }
    return true;
}

void output_lock_release(output_lock *lock, bool keep_notes) {
    for (size_t i = 0; i < lock->count; ++i) {
        if (!keep_notes && lock->note[i][0]) remove_note(lock->note[i]);
        close_handle(lock->handle[i]);
    }
    *lock = output_lock{};
}
