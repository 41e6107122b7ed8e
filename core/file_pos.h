// 64-bit file positions on every platform: a WAV file may be larger than
// 2 GiB, and Windows' long (and so fseek/ftell) is 32 bits wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Moves the stream to the absolute byte position pos. False for a negative
// position or when the seek fails.
bool file_seek_to(FILE *f, int64_t pos);

// Moves the stream to its end. False when the seek fails.
bool file_seek_end(FILE *f);

// The stream's byte position, or -1 when it cannot be read.
int64_t file_position(FILE *f);

// The size in bytes of the open file, or -1 when it cannot be read.
int64_t file_size_of(FILE *f);

// Reads up to n bytes from byte position pos of the open file into dst,
// without moving the stream or going through its buffer, so that several
// threads may read one file at once. The count read: short only at the end
// of the file or when the system refuses the read.
size_t file_read_at(FILE *f, int64_t pos, void *dst, size_t n);
