// The plot JSON: the small document `corvane plot --json` writes beside the
// page, with the file's format and length. One flat object, members in this
// order, one per line:
//   status            "plotted"
//   input_file        the --input path (a path member: control bytes
//                     escaped, bytes that are not UTF-8 as U+FFFD, any path
//                     the system allows)
//   sample_rate       Hz
//   channels          channel count
//   bit_depth         16, 24 or 32 for integer PCM, 32 or 64 for float
//   sample_format     "float" or "integer"
//   frame_count       frames (64-bit)
//   duration_seconds  frame_count / sample_rate, "%.6f" (last, no comma)
#pragma once

#include <cstddef>

#include "core/json_writer.h"
#include "report/plot_page.h"

// Bytes of the document buffer: the members' own kilobyte and room for the
// longest path escaped.
constexpr size_t PLOT_JSON_CAPACITY = 1024 + JSON_PATH_MAX_ESCAPED;

// Builds the document into buffer (caller owned, capacity bytes;
// PLOT_JSON_CAPACITY holds every document). False when data has neither
// signal nor audio, data.input_path is null, the path is longer than the
// system allows, or a member does not fit; the buffer then holds no usable
// document.
bool build_plot_json(char *buffer, size_t capacity, const plot_page_data &data);

// Builds the document and writes it as json_path through the shared write
// path (write_text_file of core/file_ops.h: the file is replaced only by the
// complete document). True only when it was built and every byte reached the
// file; false (any previous file untouched) otherwise. The caller prints
// "error: failed to write '<path>'".
bool write_plot_json(const char *json_path, const plot_page_data &data, output_set *set = nullptr);
