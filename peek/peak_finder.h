// The peak finder of corvpeek: a window of N frames centred on the query
// sample, one channel through the Hann weight and a forward FFT, the bins
// that stand strictly above both neighbours placed between bins, the noise
// floor gate, and the strongest peaks that keep a minimum distance apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_ptr.h"

// Peaks kept per channel and channels searched per run.
constexpr size_t QUERY_MAX_PEAKS = 64;
constexpr size_t QUERY_MAX_CHANNELS = 8;

// One peak, candidate or selected.
struct spectral_peak {
    double frequency_hz = 0.0;  // placed between bins, Hz
    double level_db = 0.0;      // dBFS, corrected for the window: a sine of amplitude 1.0 reads 0 dB
};

// The answer for one channel.
struct channel_peaks {
    uint32_t channel = 0;                          // channel index, 0-based
    spectral_peak top_peaks[QUERY_MAX_PEAKS];      // the selected peaks, strongest first
    size_t peak_count = 0;                         // entries of top_peaks in use, 0 .. 64
};

// The window of one query.
struct query_params {
    int64_t query_sample = 0;         // frame of the query point
    int64_t window_start = 0;         // query_sample - window_samples / 2; negative near the start
    size_t window_samples = 0;        // N, the window length in frames (a power of two)
    double window_duration_ms = 0.0;  // N * 1000 / sample_rate
    double resolution_hz = 0.0;       // sample_rate / N, the width of one bin
    double min_separation_hz = 0.0;   // peaks closer than this (or exactly this) to a stronger one are dropped
    double noise_floor_db = 0.0;      // candidates below this are never reported (equal stays)
};

// Everything the outputs show. The run clears it before filling it.
struct query_result {
    const char *input_file = nullptr;  // the --input text (borrowed)
    uint32_t sample_rate = 0;          // Hz
    uint32_t channels = 0;             // the file's channel count, also when fewer were searched
    double query_time_s = 0.0;         // the query time in seconds
    query_params params;
    channel_peaks results[QUERY_MAX_CHANNELS];  // one entry per searched channel, ascending
    size_t result_count = 0;                    // entries of results in use, 0 .. 8
    uint64_t padded_samples = 0;                // window frames outside the file, read as silence
};

// The frames of a window of window_samples starting at window_start that
// lie outside a file of frames frames.
uint64_t query_window_padding(int64_t window_start, size_t window_samples, uint64_t frames);

// Fills every field of params. min_separation_hz of 0 or below selects
// 4 * sample_rate / window_samples. sample_rate > 0, window_samples >= 2.
void init_query_window(uint32_t sample_rate, int64_t query_sample, size_t window_samples, double min_separation_hz,
                       double noise_floor_db, query_params *params);

// Searches one channel.
//   samples       interleaved audio, frame_count * channel_count values; the
//                 first of them is frame first_frame of the file (0 when the
//                 whole file is given), and they must cover every frame of
//                 the window that lies inside the file
//   channel       the channel searched (< channel_count)
//   params        from init_query_window; frames of the window outside the
//                 samples count as silence
//   top           how many peaks are wanted
//   out, capacity where the peaks go, strongest first
// Returns the number of peaks written, 0 .. min(top, capacity), or -1 when
// memory ran out (out then holds nothing meaningful). Equal levels are
// ordered by frequency, lower first, so the answer never depends on the
// sort's implementation.
int64_t find_spectral_peaks(sample_ptr samples, uint64_t frame_count, uint32_t channel_count, uint32_t channel,
                            int64_t first_frame, const query_params &params, size_t top, spectral_peak *out,
                            size_t capacity);

// -1 when a has the higher level, 1 when b has, 0 when the levels are equal.
int compare_peaks_by_level(const spectral_peak &a, const spectral_peak &b);
