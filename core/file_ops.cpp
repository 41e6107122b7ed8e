// Bounded file-system operations and the checked writer every output uses.
#include "core/file_ops.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/alloc.h"

bool read_text_file(const char *path, char *buffer, size_t capacity) {
    if (capacity == 0) return false;
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    const size_t got = fread(buffer, 1, capacity - 1, f);
    // One byte more must meet the end of the file, or the file is too big.
    const bool at_end = fgetc(f) == EOF && !ferror(f);
    fclose(f);
    if (!at_end) return false;
    buffer[got] = '\0';
    return true;
}

bool read_whole_file(const char *path, char **out) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    // A directory opens on some systems and seeks to a meaningless end
    // offset; it is not a file to read.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || (st.st_mode & S_IFMT) == S_IFDIR || fseek(f, 0, SEEK_END) != 0) {
        fclose(f);
        return false;
    }
    const long end = ftell(f);
    if (end < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return false;
    }
    const size_t n = static_cast<size_t>(end);
    char *block = static_cast<char *>(alloc_block(static_cast<uint64_t>(n) + 1, 1));
    if (!block) {
        fclose(f);
        return false;
    }
    const size_t got = fread(block, 1, n, f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (got != n || failed) {
        free(block);
        return false;
    }
    block[n] = '\0';
    *out = block;
    return true;
}

bool close_written_file(FILE *file, bool written_ok) {
    if (!file) return false;
    // Buffered bytes reach the disk only at the flush; a full disk shows
    // there or at the close, so both count.
    bool ok = written_ok;
    if (fflush(file) != 0) ok = false;
    if (ferror(file)) ok = false;
    if (fclose(file) != 0) ok = false;
    return ok;
}

bool write_whole_file(const char *path, const void *bytes, size_t n) {
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    const bool written = n == 0 || fwrite(bytes, 1, n, f) == n;
    return close_written_file(f, written);
}

bool write_text_file(const char *path, const char *text) { return write_whole_file(path, text, strlen(text)); }

bool read_exact_file(const char *path, void *buffer, size_t n) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    const size_t got = n == 0 ? 0 : fread(buffer, 1, n, f);
    const bool at_end = fgetc(f) == EOF && !ferror(f);
    fclose(f);
    return got == n && at_end;
}

bool write_exact_file(const char *path, const void *bytes, size_t n) { return write_whole_file(path, bytes, n); }

bool path_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool ensure_directory(const char *path) {
    if (is_directory(path)) return true;
#ifdef _WIN32
    const int made = _mkdir(path);
#else
    const int made = mkdir(path, 0755);
#endif
    return made == 0 || errno == EEXIST;
}

bool executable_directory(char *buffer, size_t capacity) {
    char area[4096];
#ifdef _WIN32
    const DWORD got = GetModuleFileNameA(nullptr, area, sizeof area);
    // A name that fills the whole area may have been cut.
    if (got == 0 || got >= sizeof area) return false;
    area[got] = '\0';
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
