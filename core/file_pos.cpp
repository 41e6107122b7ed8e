// 64-bit positions through the platform's own calls.
#include "core/file_pos.h"

#include <sys/stat.h>
#include <sys/types.h>

bool file_seek_to(FILE *f, int64_t pos) {
    if (pos < 0) return false;
#ifdef _WIN32
    return _fseeki64(f, pos, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

bool file_seek_end(FILE *f) {
#ifdef _WIN32
    return _fseeki64(f, 0, SEEK_END) == 0;
#else
    return fseeko(f, 0, SEEK_END) == 0;
#endif
}

int64_t file_position(FILE *f) {
#ifdef _WIN32
    const int64_t pos = _ftelli64(f);
#else
    const int64_t pos = static_cast<int64_t>(ftello(f));
#endif
    return pos < 0 ? -1 : pos;
}

int64_t file_size_of(FILE *f) {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0) return -1;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
#endif
    return st.st_size < 0 ? -1 : static_cast<int64_t>(st.st_size);
}
