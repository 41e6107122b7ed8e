// Copying a stretch of a WAV file into a file of its own without decoding
// it: the sample bytes go across as they are, a block at a time, so the
// memory used follows the block, not the stretch.
//
// The copy is exactly the file wav_write (core/wav_write.h) would write from
// the stretch as wav_read decodes it: same header, same data bytes. That
// holds because the output keeps the input's format and wav_write gives
// back every decoded sample's own bytes (integer codes, the most negative
// one included, are scaled back and rounded to themselves; floats are
// written as they were read). The input's header form (extensible or not),
// channel mask and other chunks are not carried over, as with wav_write.
#pragma once

#include <cstdint>

#include "core/file_ops.h"
#include "core/wav_window.h"

enum class wav_copy_status {
    ok,
    read_failed,    // the input could not be read or holds a refused sample; in->error says why
    write_failed,   // the output could not be created, written, synced or put in place
    out_of_memory,  // the heap refused a request
};

// Reads the whole data chunk of an open float file and looks for NaN and
// infinite samples, which wav_read refuses wherever they lie (an integer
// file has none: ok at once). read_failed with in->error naming the first
// one (non_finite), or unsupported when the file ends early.
wav_copy_status wav_scan_finite(wav_window_file *in);

// Writes frames first .. first + count - 1 of the open file in (which must
// lie inside it) to path with in's sample rate, channel count and format.
// The output is staged beside path and renamed over it only after a
// complete, synced and closed write; on any failure nothing is left behind
// and an existing file at path is untouched. in is closed before the output
// is put in place, so path may name in's own file. With a set, the finished
// output waits in it for output_set_place.
wav_copy_status wav_copy_frames(wav_window_file *in, uint64_t first, uint64_t count, const char *path,
                                output_set *set = nullptr);
