// WAV files: the format record every reader fills, the decoded-audio record,
// the status a reader returns, and the whole-file reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_ptr.h"

// What a file's header says. A zeroed record is the empty state.
struct wav_format {
    uint32_t sample_rate = 0;   // Hz, per channel
    uint32_t channels = 0;      // at least 1 for an accepted file
    uint32_t format = 0;        // 16, 24, 32 integer PCM; 0x120 float32; 0x140 float64
    uint8_t extensible = 0;     // 1 when "fmt " was WAVE_FORMAT_EXTENSIBLE
    uint32_t channel_mask = 0;  // dwChannelMask of an extensible "fmt ", else 0
    uint64_t frames = 0;        // samples per channel
    // The file's size in bytes when it is larger than any RIFF file can be
    // (more than WAV_RIFF_BYTES_MAX: a recorder that ran on past 4 GiB
    // without switching to RF64), else 0. Its audio is still the frames its
    // data chunk claims (its chunks walked as any file's), and the programs
    // warn that the rest of the file went unmeasured.
    uint64_t oversized_file_bytes = 0;
};

// The most bytes a RIFF file can hold: its 8-byte header and the 32-bit
// size after it.
constexpr uint64_t WAV_RIFF_BYTES_MAX = 8 + uint64_t(0xFFFFFFFF);

// One decoded file (or stretch of one). The caller owns the record; a reader
// fills it and wav_free releases what it points to.
struct wav_audio : wav_format {
    // frames * channels values, interleaved (owned; core/alloc, freed with
    // free): wav_read keeps them at the file's own precision, the window
    // readers and tests hand in doubles.
    sample_ptr samples;
    // The chunks other than "fmt " and "data", in file order, as long as
    // their total stays within WAV_KEPT_CHUNKS_MAX (a chunk that would pass
    // it is skipped, not kept): 8-byte header as read, then the payload
    // padded to even length (owned; null when none).
    unsigned char *other_chunks = nullptr;  // (owned; core/alloc, freed with free)
    uint64_t other_chunks_size = 0;
};

// Bytes of other chunks a read keeps at most (1 MiB): metadata fits many
// times over, while a huge JUNK chunk is never held in memory.
constexpr uint64_t WAV_KEPT_CHUNKS_MAX = uint64_t(1) << 20;

// Format code flags.
constexpr uint32_t WAV_FORMAT_FLOAT = 0x100;
constexpr uint32_t WAV_FORMAT_FLOAT32 = 0x120;
constexpr uint32_t WAV_FORMAT_FLOAT64 = 0x140;

// The kind a format's samples are held in once read: integer codes and
// 32-bit floats at their own width, 64-bit floats as doubles.
constexpr sample_kind sample_kind_of_format(uint32_t format) {
    return format == 16                  ? sample_kind::i16
           : format == 24                ? sample_kind::i24
           : format == 32                ? sample_kind::i32
           : format == WAV_FORMAT_FLOAT32 ? sample_kind::f32
                                          : sample_kind::f64;
}

// One quantisation step of a format at the reader's scale: 16-bit 1/32767,
// 24-bit 1/8388607, 32-bit integer 1/2147483647, 32-bit float 2^-24 (its
// mantissa at full scale); 64-bit float 1e-12, finer than any recording.
// What lies below it in a file is rounding, not signal.
inline double wav_quantisation_step(uint32_t format) {
    switch (format) {
        case 16: return 1.0 / 32767.0;
        case 24: return 1.0 / 8388607.0;
        case 32: return 1.0 / 2147483647.0;
        case WAV_FORMAT_FLOAT32: return 1.0 / 16777216.0;
        default: return 1e-12;
    }
}

// Why a read failed.
enum class wav_status : uint8_t {
    ok = 0,
    cannot_open,    // the system refused the open (system_error says why)
    not_regular,    // a folder, FIFO, device or socket: never read
    unsupported,    // not a WAV file the readers accept, or one that ends early
    truncated,      // the data chunk claims more bytes than follow it (claimed, available)
    cut_short,      // a chunk before the audio claims more bytes than follow it (chunk, claimed, available)
    partial_frame,  // the data chunk is not a whole number of frames (claimed, frame_bytes)
    non_finite,     // a float sample is NaN or infinite (sample says which)
    too_large,      // a 64-bit float sample of magnitude 2^448 or more: sums of squares could overflow (sample says which)
    out_of_memory,  // the heap refused a request: the file itself may be fine
    outside,        // the frames asked for lie outside the file (the caller's mistake)
};

// A read's outcome: the status and the facts its words need.
struct wav_error {
    wav_status status = wav_status::ok;
    int system_error = 0;   // cannot_open: the system's reason (errno)
    uint64_t sample = 0;    // non_finite, too_large: the first such sample, counted over the data chunk's interleaved samples
    uint32_t channels = 0;  // non_finite, too_large: the file's channel count
    uint64_t claimed = 0;   // truncated, cut_short, partial_frame: the chunk's stated size in bytes
    uint64_t available = 0; // truncated, cut_short: the bytes that follow its header
    uint32_t frame_bytes = 0;  // partial_frame: bytes per frame (bytes per sample times channels)
    char chunk[5] = "";     // cut_short: the chunk's four-character name
};

// The reason in words, into out (capacity bytes, cut to fit): for
// cannot_open "file not found" when nothing is there, else "cannot open: "
// and the system's text; "not a regular file", "not a supported
// 16/24/32-bit integer or 32/64-bit float PCM WAV file", "data chunk claims
// N bytes but only M follow", "file cut short: the 'LIST' chunk claims N
// bytes but only M follow", "data chunk holds N bytes, not a whole number
// of F-byte frames", "contains NaN or infinite samples, first at frame F,
// channel C", "contains samples too large to measure (magnitude
// 2^448 or more), first at frame F, channel C", "out of memory", "the
// frames asked for lie outside the file"; "" for ok.
void wav_error_text(const wav_error &error, char *out, size_t capacity);

// Reads the file at path (a regular file only) into audio (zeroed first).
// Returns true on success; on failure the record stays zeroed, nothing needs
// freeing and *error (when given) says why. Null path or audio fail as
// unsupported. With workers above 1, stretches of a long file are decoded
// on up to that many threads (the first touch of the fresh sample array
// with them); the record and the error are those of a one-thread read.
bool wav_read(const char *path, wav_audio *audio, wav_error *error = nullptr, unsigned workers = 1);

// As wav_read, from the size bytes at bytes (the same decoder, for tests and
// fuzzing).
bool wav_read_memory(const void *bytes, size_t size, wav_audio *audio, wav_error *error = nullptr,
                     unsigned workers = 1);

// Frees the samples and kept chunks and zeroes the record. Null-safe, and
// safe on a zeroed or already freed record.
void wav_free(wav_audio *audio);
