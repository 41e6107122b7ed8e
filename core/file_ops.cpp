// Bounded file-system operations and the checked writer every output uses.
#include "core/file_ops.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include "core/win_fs.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "core/alloc.h"
#include "core/file_pos.h"
#include "core/output_lock.h"

namespace {

#ifdef _WIN32
typedef struct _stat64 file_status;
// UTF-8 paths meet the system through the wide API.
int status_of(const char *path, file_status *st) { return win_stat(path, st); }
int remove_file(const char *path) { return win_remove(path); }
#else
typedef struct stat file_status;
int status_of(const char *path, file_status *st) { return stat(path, st); }
int remove_file(const char *path) { return remove(path); }
#endif

// The files create_unique_file made that this run still owns, neither
// renamed into place nor removed, for a run ended by a signal
// (remove_unplaced_files). Its handler may run on any thread, at any point
// of the code that changes this record: so a file is made, renamed or
// removed inside the same change as its entry, under a word the handler
// takes too, with every signal blocked on the changing thread (the handler
// then never waits for the thread it interrupted); once a handler waits for
// the word, no change starts. The handler never sees a name that is not,
// or no longer, this run's file, and nothing is placed after it.
const size_t UNPLACED_MAX = 2 * output_set_max + 4;  // a run's staged files and notes at once, and room

struct unplaced_file {
    bool recorded;
    char path[staged_path_capacity];
};

unplaced_file unplaced[UNPLACED_MAX];

enum : int { RECORD_FREE, RECORD_CHANGING, RECORD_REMOVING, RECORD_REMOVED };
std::atomic<int> record_state{RECORD_FREE};
// Set by a handler before it waits for the word: no change starts after it.
std::atomic<bool> record_ending{false};
static_assert(ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_BOOL_LOCK_FREE == 2, "a signal handler takes the record's word");

// One change of the record, for the life of the object.
class record_change {
public:
    record_change() {
#ifndef _WIN32
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
#endif
        // Once a run is ending by a signal, no change comes: this waits for
        // the end, and leaves the word to the handler.
        for (;;) {
            int expected = RECORD_FREE;
            if (record_state.compare_exchange_weak(expected, RECORD_CHANGING)) {
                if (!record_ending.load()) break;
                record_state.store(RECORD_FREE);
            }
            std::this_thread::yield();
        }
    }
    ~record_change() {
        record_state.store(RECORD_FREE);
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
#endif
    }
    record_change(const record_change &) = delete;
    record_change &operator=(const record_change &) = delete;

private:
#ifndef _WIN32
    sigset_t saved_;
#endif
};

// These two run inside a record_change. A file beyond the record's room is
// made all the same, unrecorded.
void record_file(const char *path) {
    for (unplaced_file &f : unplaced)
        if (!f.recorded) {
            snprintf(f.path, sizeof f.path, "%s", path);
            f.recorded = true;
            return;
        }
}

void forget_file(const char *path) {
    for (unplaced_file &f : unplaced)
        if (f.recorded && strcmp(f.path, path) == 0) {
            f.recorded = false;
            return;
        }
}

}  // namespace

int remove_unique_file(const char *path) {
    record_change change;
    const int removed = remove_file(path);
    const int error = errno;
    forget_file(path);
    errno = error;
    return removed;
}

void remove_unplaced_files() {
    record_ending.store(true);
    int expected = RECORD_FREE;
    while (!record_state.compare_exchange_weak(expected, RECORD_REMOVING)) {
        if (expected == RECORD_REMOVED) return;  // another thread's ending removed them
        expected = RECORD_FREE;
    }
    for (const unplaced_file &f : unplaced)
        if (f.recorded) {
#ifdef _WIN32
            win_remove(f.path);
#else
            unlink(f.path);
#endif
        }
    record_state.store(RECORD_REMOVED);
}

text_read read_text_file(const char *path, char *buffer, size_t capacity, input_refusal *why, size_t *length) {
    input_refusal refusal;
    if (!why) why = &refusal;
    if (length) *length = 0;
    if (capacity == 0) return text_read::too_large;
    FILE *f = open_input_file(path, why);
    if (!f) return text_read::refused;
    const size_t got = fread(buffer, 1, capacity - 1, f);
    // One byte more must meet the end of the file, or the file is too big.
    const int next = fgetc(f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return text_read::read_error;
    if (next != EOF) return text_read::too_large;
    buffer[got] = '\0';
    if (length) *length = got;
    return text_read::ok;
}

namespace {

// Copies length bytes of text and a terminator into a staged_file path
// buffer; false when they do not fit.
bool put_path(char *buffer, const char *text, size_t length) {
    if (length >= staged_path_capacity) return false;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

void release(staged_file *s) {
    s->temp_path[0] = '\0';
    s->final_path[0] = '\0';
    s->file = nullptr;
}

// The destination a write really replaces, into out: a symlink is followed,
// so the link stays and its target receives the new file. False for a
// dangling link or a path too long to hold.
bool resolve_destination(const char *path, char *out) {
#ifdef _WIN32
    return put_path(out, path, strlen(path));
#else
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        static_assert(PATH_MAX <= staged_path_capacity, "realpath writes up to PATH_MAX bytes");
        return realpath(path, out) != nullptr;  // null for a dangling link, refused by the caller
    }
    return put_path(out, path, strlen(path));
#endif
}

// The last separator of path, or null.
const char *last_separator(const char *path) {
    const char *cut = strrchr(path, '/');
#ifdef _WIN32
    const char *back = strrchr(path, '\\');
    if (back && (!cut || back > cut)) cut = back;
#endif
    return cut;
}

// True when the file name at the end of path is the lock file's.
bool names_the_lock(const char *path) {
    const char *cut = last_separator(path);
    const char *name = cut ? cut + 1 : path;
#ifdef _WIN32
    return _stricmp(name, output_lock_name) == 0;  // names there match without regard to case
#else
    return strcmp(name, output_lock_name) == 0;
#endif
}

}  // namespace

size_t path_folder(const char *path, const char **folder) {
    const char *cut = last_separator(path);
    *folder = path;
    if (!cut) *folder = ".";
    if (cut == path) *folder = "/";
    return cut && cut != path ? static_cast<size_t>(cut - path) : 1;
}

bool path_folder_copy(const char *path, char *out, size_t capacity) {
    const char *folder = nullptr;
    const size_t length = path_folder(path, &folder);
    if (length >= capacity) return false;
    memcpy(out, folder, length);
    out[length] = '\0';
    return true;
}

unsigned plain_file_mode() {
#ifdef _WIN32
    return 0666;
#else
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
#endif
}

FILE *create_unique_file(const char *folder, size_t folder_length, const char *prefix, unsigned mode, char *path) {
    const size_t prefix_length = strlen(prefix);
    if (folder_length + 1 + prefix_length + 6 >= staged_path_capacity) {
        path[0] = '\0';
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(path, folder, folder_length);
    path[folder_length] = '/';
    memcpy(path + folder_length + 1, prefix, prefix_length);
    char *name = path + folder_length + 1 + prefix_length;
    memcpy(name, "XXXXXX", 7);
    record_change change;
#ifdef _WIN32
    (void)mode;
    // Six characters from the process, a counter and the clock, tried until
    // _O_EXCL creates a file nobody else has: _mktemp_s looks for a free name
    // through the code page, which cannot see a file of a run's other output
    // in a folder named outside it, and then hands out the same name again.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
        uint64_t seed = (uint64_t(_getpid()) << 32) ^ (uint64_t(++counter) * 2654435761u) ^ uint64_t(GetTickCount64());
        for (int i = 0; i < 6; ++i, seed /= 36) name[i] = letters[seed % 36];
        fd = win_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        path[0] = '\0';
        return nullptr;
    }
    FILE *f = _fdopen(fd, "wb");
    if (!f) {
        const int error = errno;
        _close(fd);
        remove_file(path);
        path[0] = '\0';
        errno = error;
    } else {
        record_file(path);
    }
    return f;
#else
    const int fd = mkstemp(path);
    if (fd < 0) {
        path[0] = '\0';
        return nullptr;
    }
    // mkstemp makes the file private.
    FILE *f = nullptr;
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0 || !(f = fdopen(fd, "wb"))) {
        const int error = errno;
        close(fd);
        unlink(path);
        path[0] = '\0';
        errno = error;
    } else {
        record_file(path);
    }
    return f;
#endif
}

bool output_target_ok(const char *path) {
    if (!path || !*path) return false;
#ifdef _WIN32
    file_status st;
    if (status_of(path, &st) != 0) return errno == ENOENT;
    return (st.st_mode & S_IFMT) == S_IFREG;
#else
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode) && stat(path, &st) != 0) return false;  // dangling link
    return S_ISREG(st.st_mode);
#endif
}

bool output_refused(const char *path, char *out, size_t capacity) {
    if (capacity == 0) return true;
    out[0] = '\0';
    if (!path || !*path) {
        snprintf(out, capacity, "%s", "no file name");
        return true;
    }
    if (!output_target_ok(path)) {
        // A path the system cannot even look at (too long, a file where a
        // folder should be) is refused for the system's reason.
        file_status st;
        if (status_of(path, &st) != 0 && errno != ENOENT)
            snprintf(out, capacity, "%s", strerror(errno));
        else
            snprintf(out, capacity, "%s", "not a regular file");
        return true;
    }
    // The lock file stays what it is: a run waiting on it would else hold a
    // lock that the next run, opening the new file, does not see.
    static const char lock_words[] = "the name of its folder's lock file";
    if (names_the_lock(path)) {
        snprintf(out, capacity, "%s", lock_words);
        return true;
    }
    // A missing folder is known from the path alone, before any work.
    char folder_path[staged_path_capacity];
    if (path_folder_copy(path, folder_path, sizeof folder_path) && path_absent(folder_path)) {
        snprintf(out, capacity, "folder '%s' does not exist", folder_path);
        return true;
    }
#ifdef _WIN32
    // A read-only file: the replacing rename would lift the attribute.
    file_status st;
    if (status_of(path, &st) == 0 && !(st.st_mode & _S_IWRITE)) {
        snprintf(out, capacity, "%s", strerror(EACCES));
        return true;
    }
    return false;
#else
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        snprintf(out, capacity, "%s", strerror(errno));
        return true;
    }
    char destination[staged_path_capacity];
    if (!resolve_destination(path, destination)) return false;
    if (names_the_lock(destination)) {
        snprintf(out, capacity, "%s", lock_words);
        return true;
    }
    if (!path_folder_copy(destination, folder_path, sizeof folder_path)) return false;
    if (access(folder_path, W_OK | X_OK) != 0 && errno != ENOENT) {
        snprintf(out, capacity, "folder '%s' is not writable: %s", folder_path, strerror(errno));
        return true;
    }
    return false;
#endif
}

bool staged_file_open(staged_file *s, const char *path) {
    *s = staged_file{};
    char refusal[64];
    if (output_refused(path, refusal, sizeof refusal)) {
        errno = 0;  // the refusal's words say why
        return false;
    }
    // The paths live in the record: staging a file asks the heap for nothing.
    const char *folder = nullptr;
    if (!resolve_destination(path, s->final_path)) {
        release(s);
        errno = ENAMETOOLONG;
        return false;
    }
    const size_t folder_length = path_folder(s->final_path, &folder);
    // The result keeps the mode of the file it replaces, or gets the one a
    // plain create would give it.
#ifdef _WIN32
    const unsigned mode = plain_file_mode();
#else
    struct stat st;
    const unsigned mode = stat(s->final_path, &st) == 0 ? st.st_mode & 07777 : plain_file_mode();
#endif
    s->file = create_unique_file(folder, folder_length, ".corvane-", mode, s->temp_path);
    if (!s->file) {
        const int error = errno;
        release(s);
        errno = error;
        return false;
    }
    return true;
}

void write_failure_text(const char *path, int system_error, char *out, size_t capacity) {
    if (capacity == 0) return;
    if (output_refused(path, out, capacity)) return;
    out[0] = '\0';
    if (system_error != 0) snprintf(out, capacity, "%s", strerror(system_error));
}

void staged_file_abort(staged_file *s) {
    const int error = errno;  // the failure that led here keeps its reason
    if (s->file) fclose(s->file);
    if (s->temp_path[0]) remove_unique_file(s->temp_path);
    release(s);
    errno = error;
}

bool staged_file_finish(staged_file *s, bool written_ok) {
    if (!s->file) {
        staged_file_abort(s);
        errno = 0;
        return false;
    }
    FILE *f = s->file;
    s->file = nullptr;
    // The first step that fails gives the reason; a write the caller saw
    // fail left its own in errno.
    int error = written_ok ? 0 : errno;
    const auto step = [&error](bool done) {
        if (!done && error == 0) error = errno != 0 ? errno : EIO;
        return done;
    };
    bool ok = written_ok;
    if (!step(fflush(f) == 0)) ok = false;
    if (ferror(f)) ok = false;
#ifdef _WIN32
    if (ok && !step(_commit(_fileno(f)) == 0)) ok = false;
#else
    // Delayed allocation can refuse blocks only at the sync; the rename must
    // never publish a file whose bytes are not on the disk.
    if (ok && !step(fsync(fileno(f)) == 0)) ok = false;
#endif
    if (!step(fclose(f) == 0)) ok = false;
    if (!ok) {
        remove_unique_file(s->temp_path);
        release(s);
    }
    errno = ok ? 0 : error;
    return ok;
}

namespace {

// staged_file_place; with keep, the notes of that lock stay from this
// rename on, whatever ends the run: the outputs may stand in part new.
bool place_staged(staged_file *s, const output_lock *keep) {
    if (!s->temp_path[0]) {
        errno = 0;
        return false;
    }
    int error = 0;
    bool ok = true;
    record_change change;
#ifdef _WIN32
    if (!win_replace_file(s->temp_path, s->final_path)) {
        ok = false;
        error = errno != 0 ? errno : EIO;
    }
#else
    // The destination may have turned into something else since the open.
    if (!output_target_ok(s->final_path)) {
        ok = false;
    } else if (rename(s->temp_path, s->final_path) != 0) {
        ok = false;
        error = errno != 0 ? errno : EIO;
    }
#endif
    if (!ok) remove_file(s->temp_path);
    forget_file(s->temp_path);
    for (size_t i = 0; ok && keep && i < keep->count; ++i) forget_file(keep->note[i]);
    release(s);
    errno = error;
    return ok;
}

}  // namespace

bool staged_file_place(staged_file *s) { return place_staged(s, nullptr); }

bool staged_file_commit(staged_file *s, bool written_ok) {
    return staged_file_finish(s, written_ok) && staged_file_place(s);
}

bool staged_file_done(staged_file *s, bool written_ok, output_set *set) {
    if (!set) return staged_file_commit(s, written_ok);
    if (set->count == output_set_max) {
        staged_file_abort(s);
        errno = 0;
        return false;
    }
    if (!staged_file_finish(s, written_ok)) return false;
    set->files[set->count++] = *s;
    release(s);
    return true;
}

bool output_set_place(output_set *set, size_t *failed, const char *const *unwritten, size_t unwritten_count) {
    set->failure[0] = '\0';
    output_lock lock;
    const bool in_part = unwritten && unwritten_count > 0;
    if (set->count >= 2 || (in_part && set->count > 0)) {
        const char *named[output_set_max];
        char resolved[output_set_max][staged_path_capacity];
        size_t named_count = 0;
        for (size_t i = 0; i < set->count; ++i) named[named_count++] = set->files[i].final_path;
        for (size_t i = 0; i < unwritten_count && named_count < output_set_max; ++i, ++named_count) {
            // Spelt as the set's own, where the file would have gone.
            char *r = resolved[named_count];
            named[named_count] = resolve_destination(unwritten[i], r) ? r : unwritten[i];
        }
        if (!output_lock_take(&lock, named, named_count, set->failure, sizeof set->failure)) {
            const int error = errno;
            if (failed) *failed = 0;
            output_set_abort(set);
            errno = error;
            return false;
        }
    }
    size_t placed = 0;
    int error = 0;
    for (; placed < set->count; ++placed) {
        if (place_staged(&set->files[placed], placed == 0 ? &lock : nullptr)) continue;
        error = errno;
        if (failed) *failed = placed;
        for (size_t j = placed + 1; j < set->count; ++j) staged_file_abort(&set->files[j]);
        break;
    }
    const bool all = placed == set->count;
    // The note stays where the outputs now stand in part new, in part old.
    output_lock_release(&lock, placed > 0 && (!all || in_part));
    set->count = 0;
    errno = error;
    return all;
}

void output_set_failure_text(const output_set *set, const char *path, int system_error, char *out, size_t capacity) {
    if (capacity == 0) return;
    if (set->failure[0])
        snprintf(out, capacity, "%s", set->failure);
    else
        write_failure_text(path, system_error, out, capacity);
}

void output_set_abort(output_set *set) {
    for (size_t i = 0; i < set->count; ++i) staged_file_abort(&set->files[i]);
    set->count = 0;
}

output_set::~output_set() { output_set_abort(this); }

bool write_whole_file(const char *path, const void *bytes, size_t n, output_set *set) {
    staged_file s;
    if (!staged_file_open(&s, path)) return false;
    errno = 0;
    const bool written = n == 0 || fwrite(bytes, 1, n, s.file) == n;
    return staged_file_done(&s, written, set);
}

void input_refusal_text(const input_refusal &why, char *out, size_t capacity) {
    if (capacity == 0) return;
    if (why.not_regular)
        snprintf(out, capacity, "%s", "not a regular file");
    else if (why.system_error == ENOENT || why.system_error == ENOTDIR)
        snprintf(out, capacity, "%s", "file not found");
    else
        snprintf(out, capacity, "cannot open: %s", strerror(why.system_error));
}

void folder_refusal_text(int system_error, char *out, size_t capacity) {
    if (capacity == 0) return;
    if (system_error == ENOENT)
        snprintf(out, capacity, "%s", "folder not found");
    else if (system_error == ENOTDIR)
        snprintf(out, capacity, "%s", "not a folder");
    else
        snprintf(out, capacity, "cannot open: %s", strerror(system_error));
}

int open_input_fd(const char *path, input_refusal *why) {
    *why = input_refusal{};
#ifdef _WIN32
    file_status st;
    if (status_of(path, &st) == 0 && (st.st_mode & S_IFMT) != S_IFREG) {
        why->not_regular = true;
        return -1;
    }
    const int fd = win_open(path, _O_RDONLY | _O_BINARY, 0);
    if (fd < 0) why->system_error = errno;
    return fd;
#else
    // Non-blocking, so a FIFO with no writer does not hang the open.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why->system_error = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why->not_regular = true;
        return -1;
    }
    // Blocking again for the reads. The open set no other status flag that
    // F_SETFL changes (O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME), so clearing
    // them all takes one call instead of a read and a write of the flags.
    if (fcntl(fd, F_SETFL, 0) == -1) {
        why->system_error = errno;
        close(fd);
        return -1;
    }
    return fd;
#endif
}

FILE *open_input_file(const char *path, input_refusal *why) {
    const int fd = open_input_fd(path, why);
    if (fd < 0) return nullptr;
#ifdef _WIN32
    FILE *f = _fdopen(fd, "rb");
    if (!f) {
        why->system_error = errno;
        _close(fd);
    }
#else
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        why->system_error = errno;
        close(fd);
    }
#endif
    return f;
}

bool input_not_regular(const char *path) {
    file_status st;
    return status_of(path, &st) == 0 && (st.st_mode & S_IFMT) != S_IFREG;
}

bool write_text_file(const char *path, const char *text, output_set *set) {
    return write_whole_file(path, text, strlen(text), set);
}

bool path_exists(const char *path) {
    file_status st;
    return status_of(path, &st) == 0;
}

bool path_absent(const char *path) {
    file_status st;
    if (status_of(path, &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool is_directory(const char *path) {
    file_status st;
    return status_of(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool ensure_directory(const char *path) {
    if (is_directory(path)) return true;
#ifdef _WIN32
    const int made = win_mkdir(path);
#else
    const int made = mkdir(path, 0755);
#endif
    return made == 0 || errno == EEXIST;
}

int folder_refusal(const char *path) {
    if (!*path) return ENOENT;  // as mkdir says of no name
    file_status st;
    if (status_of(path, &st) == 0) return (st.st_mode & S_IFMT) == S_IFDIR ? 0 : ENOTDIR;
    const int looked = errno;
    if (looked != ENOENT) return looked;
    // Nothing to follow, yet the output check refuses the name: a link to
    // nothing stands there, which mkdir calls taken.
    if (!output_target_ok(path)) return EEXIST;
#ifndef _WIN32
    // A free name in a folder the user may not write or search takes no
    // folder either (EACCES, EROFS, as mkdir would say); a missing parent is
    // the caller's to tell.
    char parent[4096];
    if (path_folder_copy(path, parent, sizeof parent) && access(parent, W_OK | X_OK) != 0 && errno != ENOENT &&
        errno != ENOTDIR)
        return errno;
#endif
    return 0;
}

bool executable_directory(char *buffer, size_t capacity) {
    char area[4096];
#ifdef _WIN32
    if (!win_executable_path(area, sizeof area)) return false;
    char *slash = strrchr(area, '/');
    char *backslash = strrchr(area, '\\');
    char *separator = slash;
    if (backslash && (!slash || backslash > slash)) separator = backslash;
#else
    const ssize_t got = readlink("/proc/self/exe", area, sizeof area - 1);
    if (got <= 0) return false;
    area[got] = '\0';
    char *separator = strrchr(area, '/');
#endif
    if (!separator) return false;
    const size_t length = static_cast<size_t>(separator - area);
    if (length >= capacity) return false;
    memcpy(buffer, area, length);
    buffer[length] = '\0';
    return true;
}
