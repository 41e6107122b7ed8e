// Inside core only: the rules of a WAV file that the whole-file reader
// (core/wav.h), the windowed reader (core/wav_window.h) and the block copy
// share, written once so they accept, refuse and decode every file alike,
// from a file or from bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/wav.h"

// Where a reader takes its bytes from: an open file, or bytes in memory.
struct wav_source {
    FILE *file = nullptr;                  // read from this stream (owned by whoever opened it), or
    const unsigned char *bytes = nullptr;  // from these size bytes
    uint64_t size = 0;
    uint64_t pos = 0;                      // the read position in bytes
};

// Reads up to n bytes at the position into dst and advances; the count read.
size_t wav_source_read(wav_source *s, void *dst, size_t n);
// Moves to byte pos; false for a negative pos or a failed seek.
bool wav_source_seek(wav_source *s, int64_t pos);
// The whole size in bytes, or -1 when it cannot be read.
int64_t wav_source_size(wav_source *s);

// What the header of an accepted file says.
struct wav_header : wav_format {
    int64_t data_pos = 0;         // byte offset of the first sample
    uint64_t data_claimed = 0;    // truncated, cut_short, partial_frame: the chunk's stated size
    uint64_t data_available = 0;  // truncated, cut_short: the bytes after its header
    uint32_t frame_bytes = 0;     // partial_frame: bytes per frame
    char cut_chunk[5] = "";       // cut_short: the name of the chunk cut short
};

// The facts of a refused header that its words need, into error.
void wav_header_error(const wav_header &header, wav_status status, wav_error *error);

// Chunks other than "fmt " and "data", kept in file order: each 8-byte
// header as read, then its payload padded to even length. The block is
// malloc'd through core/alloc; its owner frees it with free.
struct wav_kept_chunks {
    unsigned char *bytes = nullptr;
    uint64_t size = 0;      // bytes used
    uint64_t capacity = 0;  // bytes allocated
};

// Walks the chunks of the source (read from its start, a block at a time,
// at positions: the source's own position is left alone) and checks "fmt "
// and the data chunk's size against the source. The last "fmt " and "data"
// chunks count; every other chunk must lie inside the source and is
// appended to keep while the kept total stays within WAV_KEPT_CHUNKS_MAX,
// else (and when keep is null) skipped. The walk ends at a header whose name
// is not four printable characters (bytes after the last chunk) and, once a
// "fmt " and a whole data chunk were found, at a chunk other than "data"
// that the source cuts short (a tag such as ID3v1's appended after the
// audio); before that, such a chunk refuses the file as cut_short (its name
// in header->cut_chunk, data_claimed and data_available say how much). ok,
// unsupported, cut_short, truncated (a data chunk that claims more than the
// source holds after it: header->data_claimed and data_available say how
// much), partial_frame (a data chunk of a supported format that is not a
// whole number of frames: header->data_claimed and frame_bytes) or
// out_of_memory. A source larger than any RIFF file can be is accepted as
// its data chunk says, with header->oversized_file_bytes set from its size
// alone.
wav_status wav_parse_header(wav_source *s, wav_header *header, wav_kept_chunks *keep);

// Bytes per sample of a format code (2, 3, 4 or 8).
inline uint64_t wav_sample_bytes(uint32_t format) { return (format & 0xFF) / 8; }

// Reads up to n bytes at byte pos of the source into dst without moving its
// position, so that several threads may read one source at once; the count
// read.
size_t wav_source_read_at(const wav_source *s, uint64_t pos, void *dst, size_t n);

// The bytes of the block buffer the sample readers decode through, so a
// read never holds the raw payload and the whole sample array at once.
constexpr uint64_t WAV_READ_BLOCK_BYTES = uint64_t(1) << 16;

// Reads and decodes count interleaved samples of the data chunk, starting
// with sample first (counted over the interleaved samples of the whole
// chunk), into dst, a block at a time: as doubles, or packed at the
// format's own precision (sample_kind_of_format) when packed is true. ok, unsupported (the source ended
// early), out_of_memory, or non_finite / too_large with error->sample and
// error->channels naming the first such sample in the stretch. Reads at
// positions: the source's own position is left alone.
wav_status wav_read_samples(const wav_source *s, const wav_header &header, uint64_t first, uint64_t count, void *dst,
                            bool packed, wav_error *error);

// The same through the caller's block of WAV_READ_BLOCK_BYTES, asking the
// heap for nothing: stretches of one source may be read on several threads
// at once, each with its own block and error record.
wav_status wav_read_samples_with(const wav_source *s, const wav_header &header, uint64_t first, uint64_t count,
                                 void *dst, bool packed, unsigned char *block, wav_error *error);

// The biased exponent from which a 64-bit float sample is refused: at 2^448
// and more, squares summed over billions of samples, or through a
// transform's gain, could overflow (2^127 of headroom below the largest
// double); NaN and infinity have the largest exponent.
constexpr uint64_t WAV_FLOAT64_LIMIT_EXPONENT = 1023 + 448;

// Decodes count little-endian samples of the format at src into dst: integer
// codes divided by their largest positive code (32767, 8388607,
// 2147483647), floats as they are. Returns the index of the first NaN or
// infinite float sample, or 64-bit float sample of magnitude 2^448 or more,
// or -1 (always -1 for integer formats).
int64_t wav_decode(const unsigned char *src, uint64_t count, uint32_t format, double *dst);

// As wav_decode, into dst at the format's own precision (sample_kind_of_format):
// codes as they are, 32-bit floats as floats. Returns what wav_decode returns.
int64_t wav_decode_packed(const unsigned char *src, uint64_t count, uint32_t format, void *dst);

// The index of the first sample wav_decode refuses among count samples of
// the format at src, or -1 (always -1 for integer formats). Nothing is decoded.
int64_t wav_find_non_finite(const unsigned char *src, uint64_t count, uint32_t format);

// Whether sample index of the format at src is a finite number (integers
// always are).
bool wav_sample_is_finite(const unsigned char *src, uint64_t index, uint32_t format);

// Sets *error to non_finite (or too_large, for a finite sample) at sample
// index (counted over the interleaved samples of the whole data chunk) of a
// file of channels channels, and returns its status.
wav_status wav_non_finite(wav_error *error, uint64_t index, uint32_t channels, bool finite);
