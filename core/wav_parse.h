// Inside core only: the rules of a WAV file that the whole-file reader
// (core/wav.h) and the windowed reader (core/wav_window.h) share, written
// once so the two accept, refuse and decode every file alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The reason given for a file that is not accepted.
extern const char wav_unsupported_text[];

// What the header of an accepted file says.
struct wav_header {
    uint32_t sample_rate = 0;   // Hz
    uint32_t channels = 0;      // at least 1
    uint32_t format = 0;        // as wav_audio.format: 16, 24, 32, WAV_FORMAT_FLOAT32, WAV_FORMAT_FLOAT64
    uint8_t extensible = 0;     // 1 when "fmt " was WAVE_FORMAT_EXTENSIBLE
    uint32_t channel_mask = 0;  // dwChannelMask of an extensible "fmt ", else 0
    uint64_t frames = 0;        // frames in the data chunk
    int64_t data_pos = 0;       // byte offset of the first sample
};

// Chunks other than "fmt " and "data", kept in file order: each 8-byte
// header as read, then its payload padded to even length. The block is
// malloc'd through core/alloc; its owner frees it with free.
struct wav_kept_chunks {
    unsigned char *bytes = nullptr;
    uint64_t size = 0;      // bytes used
    uint64_t capacity = 0;  // bytes allocated
};

enum class wav_parse_status {
    ok,
    unsupported,    // not a file the readers accept (or it could not be read)
    out_of_memory,  // the heap refused a request
    non_finite,     // a float sample is NaN or infinite
};

// Walks the chunks of the file f (positioned anywhere; it is read from its
// start) and checks "fmt " and the data chunk's size against the file. The
// last "fmt " and "data" chunks count; every other chunk must lie inside
// the file and is appended to keep, or skipped when keep is null.
wav_parse_status wav_parse_header(FILE *f, wav_header *header, wav_kept_chunks *keep);

// Bytes per sample of a format code (2, 3, 4 or 8).
inline uint64_t wav_sample_bytes(uint32_t format) { return (format & 0xFF) / 8; }

// Moves f to byte pos; false for a negative pos or a failed seek.
bool wav_seek(FILE *f, int64_t pos);

// Reads and decodes count interleaved samples of the file's data chunk,
// starting with sample first (counted over the interleaved samples of the
// whole chunk), into dst, a block at a time. non_finite writes the refusal
// text naming the first such sample into error (capacity bytes);
// unsupported means the file ended early.
wav_parse_status wav_read_samples(FILE *f, const wav_header &header, uint64_t first, uint64_t count, double *dst,
                                  char *error, size_t capacity);

// Decodes count little-endian samples of the format at src into dst: integer
// codes divided by their largest positive code (32767, 8388607,
// 2147483647), floats as they are. Returns the index of the first NaN or
// infinite float sample, or -1 (always -1 for integer formats).
int64_t wav_decode(const unsigned char *src, uint64_t count, uint32_t format, double *dst);

// The index of the first NaN or infinite sample among count samples of the
// format at src, or -1 (always -1 for integer formats). Nothing is decoded.
int64_t wav_find_non_finite(const unsigned char *src, uint64_t count, uint32_t format);

// The refusal text for a non-finite sample at index (counted over the
// interleaved samples of the whole data chunk) into text.
void wav_non_finite_text(char *text, size_t capacity, uint64_t index, uint64_t channels);
