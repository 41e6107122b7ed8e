// What the plot page and the plot JSON show of one file, gathered in one pass
// over its blocks: the format facts, the one frame the spectrum charts
// transform and the envelope columns of every channel. Memory follows the
// frame and the columns, not the file, so an hour-long file costs what a
// minute-long one does.
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/wav.h"
#include "core/wav_window.h"
#include "report/envelope_chart.h"

// Channels the plot draws.
constexpr uint32_t PLOT_MAX_CHANNELS = 2;

// Frames read and fed per block (a quarter MiB of decoded stereo samples).
constexpr uint64_t PLOT_BLOCK_FRAMES = 1 << 14;

// The record: filled by plot_signal_gather, read by the page and the JSON
// (report/plot_page.h). Its arrays free themselves.
struct plot_signal {
    uint32_t sample_rate = 0;  // Hz
    uint32_t channels = 0;     // 1 or 2
    uint32_t format = 0;       // as wav_audio.format
    uint64_t frames = 0;       // frames of the file
    uint64_t fft_size = 0;     // length of the spectrum frame
    // The fft_size frames centred in the file, where the spectrum charts
    // place their frame (first frame frames / 2 - fft_size / 2), interleaved;
    // null when the file is shorter than fft_size.
    heap_array<double> spectrum_frame;
    // Whole-file envelope columns per channel, linear and dB.
    envelope_columns linear[PLOT_MAX_CHANNELS];
    envelope_columns db[PLOT_MAX_CHANNELS];
};

// Reads the file open in w (wav_window_open) from start to end in blocks of
// block_frames frames (0 counts as PLOT_BLOCK_FRAMES) and fills s for
// spectrum frames of fft_size frames (a power of two >= 2). Every figure
// equals the one the charts compute from the whole decoded file.
// Returns true when the whole file was read. False when the file has more
// than PLOT_MAX_CHANNELS channels or fft_size is not a power of two >= 2
// (w->error ok), or with w->error saying why as wav_window_read does (memory
// running out, a NaN, infinite or too large float sample, a file shorter
// than its header).
bool plot_signal_gather(wav_window_file *w, uint64_t fft_size, uint64_t block_frames, plot_signal *s);

// Reads the file open in w from start to end only to meet a sample that no
// read may accept (a NaN, infinite or too large float sample), as a whole-file read
// would. True when there is none; false with w->error set as above.
bool plot_samples_readable(wav_window_file *w);

// The spectrum frame as decoded audio for the spectrum charts: fft_size
// frames of the file's format, pointing into s (not owned: never passed to
// wav_free). frames is 0 when the file is shorter than the frame.
wav_audio plot_spectrum_frame_audio(const plot_signal &s);
