/*
 * Keeps a bounded window over a file. page_reader_open or page_reader_open_on set the reader up,
 * then page_reader_find and page_reader_read either reload the window at a new base, when a
 * position falls outside it, or extend it chunk by chunk with positioned reads. The fields base,
 * length, at_end and failed are shared by every call. Once a read fails, every later find or read
 * returns nothing. page_reader_close frees only a window that page_reader_open allocated.
 */
#include "tally/page_reader.h"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"

namespace {

int64_t window_end(const page_reader *r) { return r->base + static_cast<int64_t>(r->length); }

// Reads the next chunk onto the end of the window (which must have room).
bool extend(page_reader *r) {
    if (r->failed) return false;
    // Asks for the smaller of the free room and one chunk. For example, with capacity 256 KiB,
    // length 240 KiB and chunk 32 KiB, it asks for 16 KiB.
    size_t want = r->capacity - r->length;
    if (want > r->chunk) want = r->chunk;
#ifdef _WIN32
    // No pread there: a 64-bit seek, then the read (the descriptor is ours alone).
    const int64_t got = _lseeki64(r->fd, window_end(r), SEEK_SET) < 0
                            ? -1
                            : _read(r->fd, r->window + r->length, static_cast<unsigned>(want));
#else
    ssize_t got;
    // Retried only when a signal interrupts the read.
    do {
        got = pread(r->fd, r->window + r->length, want, static_cast<off_t>(window_end(r)));
    } while (got < 0 && errno == EINTR);
#endif
    if (got < 0) {
        r->failed = true;
        return false;
    }
    // A regular file gives less than asked only at its end: no further read
    // is needed to learn that (a small page costs one read, not two).
    if (static_cast<size_t>(got) < want) r->at_end = true;
    r->length += static_cast<size_t>(got);
    return true;
}

// Empties the window and starts it at pos.
bool reload(page_reader *r, int64_t pos) {
    if (r->failed) return false;
    // Bytes already held are dropped even when pos overlaps them: the new window is read afresh
    // from pos.
    r->base = pos;
    r->length = 0;
    r->at_end = false;
    return extend(r);
}

}  // namespace

const char *find_bytes(const char *hay, size_t n, const char *needle, size_t m) {
    if (m == 0 || n < m) return nullptr;
    const char *last = hay + (n - m);
    for (const char *p = hay; p <= last; ++p) {
        // Scans only the remaining candidate starts (last - p + 1 bytes) and jumps p to the next
        // byte equal to needle[0]. After a failed compare, the loop's ++p resumes one byte further
        // on.
        p = static_cast<const char *>(memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        // Compares the other m - 1 bytes; when m is 1 this compares zero bytes and so always
        // matches.
        if (memcmp(p + 1, needle + 1, m - 1) == 0) return p;
    }
    return nullptr;
}

bool page_reader_open(page_reader *r, int fd, size_t capacity, size_t chunk, bool *out_of_memory) {
    *r = page_reader{};
    if (out_of_memory) *out_of_memory = false;
    if (fd < 0 || capacity < PAGE_READER_MIN_CAPACITY || chunk == 0) return false;
    r->window = static_cast<char *>(alloc_block(capacity, 1));
    if (!r->window) {
        if (out_of_memory) *out_of_memory = true;
        return false;
    }
    r->owned = true;
    r->fd = fd;
    r->capacity = capacity;
    r->chunk = chunk;
    return true;
}

bool page_reader_open_on(page_reader *r, int fd, char *window, size_t capacity, size_t chunk) {
    *r = page_reader{};
    if (fd < 0 || !window || capacity < PAGE_READER_MIN_CAPACITY || chunk == 0) return false;
    r->fd = fd;
    r->window = window;
    r->capacity = capacity;
    r->chunk = chunk;
    return true;
}

void page_reader_close(page_reader *r) {
    if (r->owned) free(r->window);
    *r = page_reader{};
}

int64_t page_reader_size(const page_reader *r) {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(r->fd, &st) != 0) return -1;
#else
    struct stat st;
    if (fstat(r->fd, &st) != 0) return -1;
#endif
    return static_cast<int64_t>(st.st_size);
}

int64_t page_reader_find(page_reader *r, const char *needle, int64_t from, int64_t limit) {
    const size_t m = strlen(needle);
    if (m == 0 || from < 0) return -1;
    const int64_t span = static_cast<int64_t>(m);
    for (;;) {
        if (r->failed) return -1;
        if (limit >= 0 && from + span > limit) return -1;
        // A from exactly at the window's end keeps the window and extends it rather than
        // reloading.
        if (from < r->base || from > window_end(r)) {
            if (!reload(r, from)) return -1;
        }
        const size_t off = static_cast<size_t>(from - r->base);
        size_t end = r->length;
        // Clips the search at limit, so a match must end at or before it.
        if (limit >= 0 && limit - r->base < static_cast<int64_t>(end)) end = static_cast<size_t>(limit - r->base);
        if (end >= off + m) {
            const char *hit = find_bytes(r->window + off, end - off, needle, m);
            if (hit) return r->base + (hit - r->window);
        }
        if ((limit >= 0 && window_end(r) >= limit) || r->at_end) return -1;
        // Only the last m - 1 bytes searched can still start a match.
        int64_t next = window_end(r) - (span - 1);
        if (next > from) from = next;
        // A full window is reloaded at from, so the carried m - 1 bytes are read from the file
        // again.
        if (r->length == r->capacity) {
            if (!reload(r, from)) return -1;
        } else if (!extend(r)) {
            return -1;
        }
    }
}

size_t page_reader_read(page_reader *r, int64_t pos, size_t n, char *out) {
    if (r->failed || pos < 0 || n > r->capacity) return 0;
    const int64_t want_end = pos + static_cast<int64_t>(n);
    // Reloads when pos lies outside the held bytes or when pos + n would pass the window's room at
    // its current base. Since n is at most capacity, the span always fits after the reload.
    if (pos < r->base || pos > window_end(r) || want_end > r->base + static_cast<int64_t>(r->capacity)) {
        if (!reload(r, pos)) return 0;
    }
    // Stops early at the file's end, which yields a short copy.
    while (window_end(r) < want_end && !r->at_end)
        if (!extend(r)) return 0;
    int64_t have = window_end(r) - pos;
    if (have < 0) have = 0;
    const size_t copied = static_cast<size_t>(have) < n ? static_cast<size_t>(have) : n;
    memcpy(out, r->window + (pos - r->base), copied);
    return copied;
}
