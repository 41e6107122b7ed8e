// 64-bit file positions on every platform: a WAV file may be larger than
// 2 GiB, and Windows' long (and so fseek/ftell) is 32 bits wide.
#pragma once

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
