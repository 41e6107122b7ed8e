// WAV files: the decoded-audio record and the reader.
#pragma once

#include <cstdint>

// One decoded file. The caller owns the record; wav_read fills it and
// wav_free releases what it points to. A zeroed record is the empty state.
struct wav_audio {
    uint32_t sample_rate = 0;   // Hz, per channel
    uint32_t channels = 0;      // at least 1 after a successful read
    uint32_t format = 0;        // 16, 24, 32 integer PCM; 0x120 float32; 0x140 float64
    uint8_t extensible = 0;     // 1 when "fmt " was WAVE_FORMAT_EXTENSIBLE
    uint32_t channel_mask = 0;  // dwChannelMask of an extensible "fmt ", else 0
    double *samples = nullptr;  // frames * channels values, interleaved (owned; core/alloc, freed with free)
    uint64_t frames = 0;        // samples per channel
    // Every chunk other than "fmt " and "data", in file order: 8-byte header as
    // read, then the payload padded to even length (owned; null when none).
    unsigned char *other_chunks = nullptr;  // (owned; core/alloc, freed with free)
    uint64_t other_chunks_size = 0;
};

// Format code flags.
constexpr uint32_t WAV_FORMAT_FLOAT = 0x100;
constexpr uint32_t WAV_FORMAT_FLOAT32 = 0x120;
constexpr uint32_t WAV_FORMAT_FLOAT64 = 0x140;

// Reads the file at path into audio (zeroed first). Returns true on success.
// On failure the record stays zeroed and nothing needs freeing; the reason is
// available from wav_error_message(), or wav_out_of_memory() when the heap
// refused. Null arguments return false at once.
bool wav_read(const char *path, wav_audio *audio);

// Frees the samples and kept chunks and zeroes the record. Null-safe, and
// safe on a zeroed or already freed record.
void wav_free(wav_audio *audio);

// The last wav_read failure as text: the NaN/infinity message when the last
// read refused a non-finite float sample, else the fixed generic text.
const char *wav_error_message();

// True when the last wav_read failed because the heap refused a request
// (for the samples, the conversion block or a kept chunk): the file itself
// may be fine, so the caller reports "out of memory", not a bad file.
bool wav_out_of_memory();

// The NaN/infinity message of the last read, or nullptr when there is none.
const char *wav_last_error();
