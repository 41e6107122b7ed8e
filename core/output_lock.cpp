// The folders' locks and the note while a run renames its outputs.
#include "core/output_lock.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "core/win_fs.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

const char output_lock_name[] = ".corvane.lock";
const char placing_note_prefix[] = ".corvane-placing-";

namespace {

// One lock file, open but not yet locked.
struct lock_file {
    intptr_t handle = -1;
    uint64_t volume = 0, index = 0;  // its identity, the order locks are taken in
    const char *folder = nullptr;    // the folder of the first destination that led to it
    size_t folder_length = 0;
};

void close_lock(intptr_t handle) {
#ifdef _WIN32
    win_close_lock(reinterpret_cast<void *>(handle));
#else
    close(static_cast<int>(handle));
#endif
}

// Opens the lock file at path, making it when missing. False with errno
// set; *not_regular when something else than a regular file stands there.
bool open_lock(const char *path, lock_file *l, bool *not_regular) {
    *not_regular = false;
#ifdef _WIN32
    void *h = nullptr;
    if (!win_open_lock(path, &h, &l->volume, &l->index, not_regular)) return false;
    l->handle = reinterpret_cast<intptr_t>(h);
    return true;
#else
    // A lock file another user made may open for reading only: a lock taken
    // through it holds all the same. Opened without waiting, as a FIFO put
    // there would otherwise block the open.
    int fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *not_regular = errno == EISDIR;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *not_regular = true;
        errno = EINVAL;
        return false;
    }
    l->handle = fd;
    l->volume = static_cast<uint64_t>(st.st_dev);
    l->index = static_cast<uint64_t>(st.st_ino);
    return true;
#endif
}

// Waits for the lock. False with errno set.
bool take(intptr_t handle) {
#ifdef _WIN32
    return win_lock(reinterpret_cast<void *>(handle));
#else
    while (flock(static_cast<int>(handle), LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
#endif
}

void remove_note(const char *path) {
#ifdef _WIN32
    win_remove(path);
#else
    unlink(path);
#endif
}

// The note in one folder: the destinations, one per line. False with errno
// set and nothing left.
bool write_note(const lock_file &l, const char *const *destinations, size_t count, char *path) {
    FILE *f = create_unique_file(l.folder, l.folder_length, placing_note_prefix, plain_file_mode(), path);
    if (!f) return false;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i)
        ok = fputs(destinations[i], f) >= 0 && fputc('\n', f) != EOF;
    int error = ok ? 0 : errno;
    if (fclose(f) != 0 && ok) {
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
    lock_file files[output_set_max];
    size_t opened = 0;
    for (size_t i = 0; i < count; ++i) {
        lock_file &l = files[opened];
        l.folder_length = path_folder(destinations[i], &l.folder);
        char path[staged_path_capacity];
        const int n = snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(l.folder_length), l.folder,
                               output_lock_name);
        bool not_regular = false;
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            errno = ENAMETOOLONG;
        } else if (open_lock(path, &l, &not_regular)) {
            ++opened;
            continue;
        }
        const int error = errno;
        snprintf(why, capacity, "cannot lock '%s': %s", path, not_regular ? "not a regular file" : strerror(error));
        for (size_t j = 0; j < opened; ++j) close_lock(files[j].handle);
        errno = error;
        return false;
    }
    // One lock per file, whatever led to it twice: a second lock through
    // another handle of the same file would wait for the first.
    std::sort(files, files + opened, [](const lock_file &a, const lock_file &b) {
        return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
    });
    for (size_t i = 0; i < opened; ++i) {
        if (lock->count > 0 && files[lock->count - 1].volume == files[i].volume &&
            files[lock->count - 1].index == files[i].index) {
            close_lock(files[i].handle);
            continue;
        }
        files[lock->count] = files[i];
        lock->handle[lock->count++] = files[i].handle;
    }
    for (size_t i = 0; i < lock->count; ++i) {
        if (take(lock->handle[i])) continue;
        const int error = errno;
        snprintf(why, capacity, "cannot lock '%.*s/%s': %s", static_cast<int>(files[i].folder_length),
                 files[i].folder, output_lock_name, strerror(error));
        output_lock_release(lock, false);
        errno = error;
        return false;
    }
    for (size_t i = 0; i < lock->count; ++i) {
        if (write_note(files[i], destinations, count, lock->note[i])) continue;
        const int error = errno;  // the system's reason says it all
        output_lock_release(lock, false);
        errno = error;
        return false;
    }
    return true;
}

void output_lock_release(output_lock *lock, bool keep_notes) {
    for (size_t i = 0; i < lock->count; ++i) {
        if (!keep_notes && lock->note[i][0]) remove_note(lock->note[i]);
        close_lock(lock->handle[i]);
    }
    *lock = output_lock{};
}
