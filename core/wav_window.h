// Reading a stretch of frames of a WAV file without decoding the rest: a
// question about one point of an hour-long file costs the few kilobytes
// around it, not the whole file.
//
// Accepts exactly the files wav_read accepts (same chunk walk and checks) and
// decodes a sample to exactly the value wav_read gives it. One difference: a
// NaN, infinite or too large float sample is refused only when it lies in a
// stretch that is read, since nothing else of the file is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/wav.h"
#include "core/wav_parse.h"

// An open file (or bytes in memory) and what its header says.
// Zero-initialised it is closed.
struct wav_window_file : wav_format {
    wav_source source;       // the open file (owned between open and close), or the caller's bytes
    int64_t data_pos = 0;    // byte offset of the first sample
    wav_error error;         // why the last operation failed (status ok after a success)
};

// Opens path (a regular file only: a FIFO or device is refused, never waited
// on) and reads its header. True when the file is a WAV that wav_read would
// accept, apart from its samples; on false the record is closed and `error`
// says why: cannot_open (with the system's reason), not_regular,
// unsupported or out_of_memory.
bool wav_window_open(const char *path, wav_window_file *w);

// As wav_window_open, over size bytes in memory that outlive the record.
bool wav_window_open_memory(const void *bytes, size_t size, wav_window_file *w);

// Decodes frames first .. first + count - 1 (which must lie inside the file)
// into audio (zeroed first; its format fields as the file's, frames = count,
// samples interleaved, owned: release with wav_free). count 0 gives an empty
// record. False, with audio zeroed and `error` set, when the stretch is not
// inside the file (outside), memory runs out (out_of_memory), the file is
// shorter than its header says (unsupported), or a float sample in the
// stretch is NaN or infinite (non_finite) or too large to measure
// (too_large), naming its sample in the file as wav_read's does.
bool wav_window_read(wav_window_file *w, uint64_t first, uint64_t count, wav_audio *audio);

// Closes the file; safe on a closed record.
void wav_window_close(wav_window_file *w);
