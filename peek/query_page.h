// corvpeek's HTML page: the file and the query point, four key figures, and
// per searched channel a zoomable spectrum chart with the peaks marked and a
// table of them. Built from the page kit and the spectral snapshot chart in
// one text_buffer and written in one piece.
#pragma once

#include <cstdint>

#include "core/text_buffer.h"
#include "report/page_kit.h"
#include "core/wav.h"
#include "peek/peak_finder.h"

// What the run hands the page; everything is borrowed and only read.
struct query_page_data {
    const char *input_file = nullptr;  // the --input text
    // The decoded frames around the query point: at least every frame of the
    // query window that lies in the file, and the N frames the chart draws
    // (the whole file when it is shorter than N).
    const wav_audio *audio = nullptr;
    int64_t audio_first_frame = 0;     // the file's frame number of audio's first frame
    uint64_t file_frames = 0;          // frames of the whole file (its duration)
    const query_result *result = nullptr;
    const char *version = nullptr;     // the version text
};

// The frames [*first, *first + *count) of a file of file_frames frames that
// the query of params and its page need: the query window's frames inside
// the file and the chart's frame, which starts at max(0, window_start) and
// is pulled back to end inside the file. At most N frames; all of them when
// the file is shorter than N.
void query_frames_needed(const query_params &params, uint64_t file_frames, int64_t *first, uint64_t *count);

// Appends the whole page to out, with timestamp in the footer. False when an
// append failed (the buffer then holds a partial page).
bool build_query_page(text_buffer *out, const query_page_data &data, const char *timestamp);

// Builds the page with the current UTC time and writes it to html_path in
// one piece (write_built_page, report/page_kit.h).
page_write_status write_query_html(const char *html_path, const query_page_data &data, output_set *set = nullptr);
