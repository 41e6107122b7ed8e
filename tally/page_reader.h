// Reading a page through a bounded window: searches and short reads at any
// position of a file, with at most `capacity` bytes of it in memory, read in
// chunks only as far as the searches need. The scraper stops as soon as it
// has what it wants, so a multi-megabyte report costs one chunk or two.
#pragma once

#include <cstddef>
#include <cstdint>

// Window sizes of the program: 32 KiB reads (the markers of a real page lie within its first 25 KiB), at most 256 KiB held.
constexpr size_t PAGE_READER_CHUNK = 32 * 1024;
constexpr size_t PAGE_READER_CAPACITY = 256 * 1024;
// The smallest capacity page_reader_open accepts: every read the scraper
// asks for is shorter.
constexpr size_t PAGE_READER_MIN_CAPACITY = 4096;

struct page_reader {
    int fd = -1;             // borrowed; read with pread, so its offset is never used
    char *window = nullptr;  // capacity bytes: owned (alloc_block), or lent by page_reader_open_on
    bool owned = false;      // window was allocated here and is freed by page_reader_close
    size_t capacity = 0;
    size_t chunk = 0;        // bytes asked for per read
    int64_t base = 0;        // file offset of window[0]
    size_t length = 0;       // bytes held in the window
    bool at_end = false;     // the window reaches the end of the file
    bool failed = false;     // a read or seek failed; every later call finds nothing
};

// The first occurrence of the m bytes of needle in the n bytes at hay, or
// null (also when m is 0). Every marker the scraper looks for begins with a
// byte that is rare where it has to search longest (no '<' stands in a
// page's style sheet), so a memchr for the first byte beats a general
// substring search there.
const char *find_bytes(const char *hay, size_t n, const char *needle, size_t m);

// Starts a reader on a file open for reading. capacity must be at least
// PAGE_READER_MIN_CAPACITY and chunk at least 1. False when the window
// cannot be allocated or the sizes are refused; *out_of_memory (when given)
// is true only in the first case.
bool page_reader_open(page_reader *r, int fd, size_t capacity, size_t chunk, bool *out_of_memory = nullptr);

// As page_reader_open, reading into the caller's window of capacity bytes,
// which outlives the reader: one window serves every file of a run.
bool page_reader_open_on(page_reader *r, int fd, char *window, size_t capacity, size_t chunk);

// Frees an owned window (the file stays open: it belongs to the caller).
void page_reader_close(page_reader *r);

// The size of the file in bytes, or -1 when it cannot be had.
int64_t page_reader_size(const page_reader *r);

// The file offset of the first occurrence of needle (not empty) that starts
// at or after from and, when limit is not negative, ends at or before limit;
// -1 when there is none or reading failed.
int64_t page_reader_find(page_reader *r, const char *needle, int64_t from, int64_t limit);

// Copies the bytes at [pos, pos + n) into out (n at most capacity), fewer
// where the file ends; returns how many were copied (0 when reading failed).
size_t page_reader_read(page_reader *r, int64_t pos, size_t n, char *out);
