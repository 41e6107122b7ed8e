// WAV writer: interleaved double samples stored as a RIFF/WAVE file in one
// of the five sample formats the reader accepts (core/wav.h).
//
// Every writer that takes a path checks its arguments and the sizes the
// header must hold before anything is created, then writes the whole file
// under a temporary name in the destination's folder and renames it over the
// destination only after a complete, flushed and closed write (see
// staged_file in core/file_ops.h). So a failed write returns false, leaves
// no new file behind and leaves an existing destination exactly as it was;
// an existing destination that is not a regular file (a device, a FIFO, a
// folder) is refused before anything is written. The writers print nothing.
//
// Integer samples: x is scaled by the largest positive code (32767, 8388607
// or 2147483647, as the reader divides), rounded half away from zero and
// clamped to the integer range, so every code the reader produced, the most
// negative one included, is written back unchanged. Values beyond the range
// are clamped (1.7 writes 32767 and -3.0 writes -32768 at 16 bits).
// Float samples are written as they are (32-bit: the nearest float); a
// value that is not finite, or not finite once narrowed to 32 bits, fails the
// write, since the reader would refuse the file.
//
// Refused before any file is created (false): a null path; a sample rate or
// channel count of 0; more channels than a header holds (block align is 16
// bits); a byte rate beyond 32 bits; a negative frame count; null samples
// with frames > 0; an unknown format code; data and chunks whose sizes do not
// fit the 32-bit RIFF size fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/file_ops.h"

// Writes frames x channels interleaved samples at path in the format named
// by format (16, 24, 32 for integer PCM; 0x120 or 0x140 for float, as the
// `format` field of wav_audio). Integer formats get the canonical 44-byte
// header ("fmt " of 16 bytes, tag 1); a data chunk of odd size (24 bits with
// an odd number of samples) is followed by the pad byte RIFF asks for,
// counted in the RIFF size but not in the data size. Float formats get the
// plain 58-byte header of wav_write_float. True when the whole file was
// written and put in place.
bool wav_write(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format, const double *samples,
               int64_t frames);

// Writes a float file (format 0x120 or 0x140). Plain form (extensible 0): a
// 58-byte header with an 18-byte "fmt " (tag 3, cbSize 0), a "fact" chunk
// holding the frame count and the "data" header. Extensible form: an 80-byte
// header with a 40-byte WAVE_FORMAT_EXTENSIBLE "fmt " (valid bits = bits,
// channel_mask, the IEEE-float SubFormat GUID), then "fact" and "data".
//   extra, extra_size  a block of further chunks in the form of
//                      wav_audio::other_chunks (null / 0 for none), written
//                      after the data exactly as stored. Chunks named "fact",
//                      "fmt " or "data" are left out (the header has its own;
//                      a second one would change what a reader takes), as are
//                      a chunk whose stated size runs past the block and a
//                      tail shorter than a chunk header.
bool wav_write_float(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                     uint8_t extensible, uint32_t channel_mask, const double *samples, int64_t frames,
                     const unsigned char *extra, uint64_t extra_size);

// As wav_write, followed by the chunks of the block (as for wav_write_float);
// the pad byte after an odd-sized data chunk keeps them on the even boundary
// readers expect.
bool wav_write_with_chunks(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                           const double *samples, int64_t frames, const unsigned char *chunks,
                           uint64_t chunks_size);

// As wav_write with a 40-byte WAVE_FORMAT_EXTENSIBLE "fmt " and the channel
// mask: integer PCM gets a 68-byte header (PCM SubFormat GUID, valid bits =
// bits); float goes through wav_write_float with the extensible form.
bool wav_write_extensible(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                          uint32_t channel_mask, const double *samples, int64_t frames);

// A file that wav_write would write, written piece by piece from sample
// bytes that are already in the file's layout (little-endian codes or
// floats, interleaved, as a data chunk of the same format holds them): the
// header goes first, since the frame count is known, then the data as it
// comes. Staged as the writers above: the destination is replaced only by
// wav_stream_commit, after every announced byte was written.
struct wav_stream {
    staged_file staged;       // open between a successful wav_stream_open and commit or abort
    uint64_t bytes_left = 0;  // data bytes still to come
    uint64_t unsynced = 0;    // bytes written since the disk's writeback was last started
    uint32_t format = 0;      // the file's format code
    bool pad = false;         // a pad byte follows the odd-sized data
};

// Checks the arguments as wav_write does (samples aside), creates the staged
// file beside path and writes wav_write's header for frames frames in
// format. False, with nothing left behind, when anything is refused or fails.
bool wav_stream_open(wav_stream *s, const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                     int64_t frames);

// Appends n data bytes. False on a short write or on more bytes than the
// header announced; the caller then aborts.
bool wav_stream_write(wav_stream *s, const void *bytes, size_t n);

// Appends count interleaved samples converted to the file's format as the
// path writers convert them. False as wav_stream_write, or on a float sample
// that would not be finite; the caller then aborts.
bool wav_stream_write_samples(wav_stream *s, const double *samples, int64_t count);

// Finishes the file (the pad byte after odd-sized data) and puts it in
// place, or with a set leaves it finished in the set for output_set_place.
// True only when exactly the announced bytes were written and the file was
// flushed, synced, closed (and renamed) without error; otherwise nothing is
// left behind. The record is released in every case.
bool wav_stream_commit(wav_stream *s, output_set *set = nullptr);

// Removes the staged file and releases the record (no-op when not open).
void wav_stream_abort(wav_stream *s);
