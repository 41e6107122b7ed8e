// 64-bit positions through the platform's own calls.
#include "core/file_pos.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

bool file_seek_to(FILE *f, int64_t pos) {
    // A negative position is refused here, so it never reaches the platform's seek as an offset.
    if (pos < 0) return false;
#ifdef _WIN32
    return _fseeki64(f, pos, SEEK_SET) == 0;
#else
    // fseeko takes an off_t rather than the long that fseek takes.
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
    // Any negative result from the platform call, including the -1 of a failure, is reported as
    // -1.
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
    // A negative size is reported as -1, just as a failed fstat is.
    return st.st_size < 0 ? -1 : static_cast<int64_t>(st.st_size);
}

size_t file_read_at(FILE *f, int64_t pos, void *dst, size_t n) {
    // A negative position reads nothing and returns 0, the same count as a read at the end of the
    // file.
    if (pos < 0) return 0;
    unsigned char *out = static_cast<unsigned char *>(dst);
    size_t done = 0;
#ifdef _WIN32
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE) return 0;
    while (done < n) {
        // An offset in the request, so the handle's own position is not shared.
        const size_t left = n - done;
        // ReadFile takes a 32-bit DWORD count, so each request asks for at most 1 GiB (1u << 30
        // bytes). A 3 GiB read therefore takes three passes.
        const DWORD ask = left > (1u << 30) ? DWORD(1u << 30) : DWORD(left);
        const uint64_t at = uint64_t(pos) + done;
        // The 64-bit offset is split into its two 32-bit halves: an offset of 0x100000010 gives
        // Offset 0x10 and OffsetHigh 1.
        OVERLAPPED where = {};
        where.Offset = DWORD(at & 0xFFFFFFFFu);
        where.OffsetHigh = DWORD(at >> 32);
        DWORD got = 0;
        // A zero count is the end of the file; the loop ends and the short count is returned.
        if (!ReadFile(h, out + done, ask, &got, &where) || got == 0) break;
        done += got;
    }
#else
    while (done < n) {
        // pread reads at the offset pos + done and leaves the stream's own position untouched.
        const ssize_t got = pread(fileno(f), out + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        // Zero (end of file) and any other error both end the loop, keeping what was read so far.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
#endif
    return done;
}
