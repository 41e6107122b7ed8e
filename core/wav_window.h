// Reading a stretch of frames of a WAV file without decoding the rest: a
// question about one point of an hour-long file costs the few kilobytes
// around it, not the whole file.
//
// Accepts exactly the files wav_read accepts (same chunk walk and checks) and
// decodes a sample to exactly the value wav_read gives it. One difference: a
// NaN or infinite float sample is refused only when it lies in a stretch that
// is read, since nothing else of the file is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/wav.h"

// An open file and what its header says. Zero-initialised it is closed.
struct wav_window_file {
    FILE *file = nullptr;       // open between wav_window_open and wav_window_close (owned)
    uint32_t sample_rate = 0;   // Hz
    uint32_t channels = 0;      // at least 1 when open
    uint32_t format = 0;        // as wav_audio.format: 16, 24, 32, WAV_FORMAT_FLOAT32, WAV_FORMAT_FLOAT64
    uint8_t extensible = 0;     // 1 when "fmt " was WAVE_FORMAT_EXTENSIBLE
    uint32_t channel_mask = 0;  // dwChannelMask of an extensible "fmt ", else 0
    uint64_t frames = 0;        // frames of the whole file
    int64_t data_pos = 0;       // byte offset of the first sample
    char error[160] = {0};      // why the last operation failed ("" after a success)
    bool out_of_memory = false; // the last read failed because the heap refused a request ("out of memory")
};

// Opens path (a regular file only: a FIFO or device is refused, never waited
// on) and reads its header. True when the file is a WAV that wav_read would
// accept, apart from its samples; on false the record is closed and `error`
// holds the reason: the system's text when the file could not be opened,
// "not a regular file", or wav_read's text for an unsupported file.
bool wav_window_open(const char *path, wav_window_file *w);

// Decodes frames first .. first + count - 1 (which must lie inside the file)
// into audio (zeroed first; its format fields as the file's, frames = count,
// samples interleaved, owned: release with wav_free). count 0 gives an empty
// record. False, with audio zeroed and `error` set, when the stretch is not
// inside the file, memory runs out, the file is shorter than its header says,
// or a float sample in the stretch is NaN or infinite (the message names its
// frame in the file, as wav_read's does). `out_of_memory` tells a refused
// heap request from the rest.
bool wav_window_read(wav_window_file *w, uint64_t first, uint64_t count, wav_audio *audio);

// Closes the file; safe on a closed record.
void wav_window_close(wav_window_file *w);
