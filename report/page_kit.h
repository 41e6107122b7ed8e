// The fixed pieces every HTML page shares: the theme style sheet, the
// light/dark toggle and its script, the head of a chart scope with its zoom
// controls, the table pager script, the footer timestamp and the base name
// that titles and output names are made from. The appending operations only
// add to a text_buffer; none writes a file.
//
// Page-side contracts the scripts rely on:
// - Theme: the root element's data-theme ("dark", "light" or absent); local
//   storage keeps the reader's choice under "corvane-report-theme".
// - Paged table: <table data-page-size="N"> inside <div class="overflow-x">,
//   whose next element is <div class="dt-pager"> holding
//   <button type="button" data-dt-prev>Prev</button>,
//   <span class="dt-pager-status"></span> and
//   <button type="button" data-dt-next>Next</button>.
// Placement: the style block inside <head>; the toggle in the top bar's
// right-hand group; the theme script after the toggle (pages put it at the
// end of <body>); the pager script after every paged table.
#pragma once

#include <cstddef>

#include "core/file_ops.h"
#include "core/text_buffer.h"

// Writes the base name of path without its extension into out, NUL-terminated
// and cut to capacity - 1 characters. The base starts after the last '/' or
// '\'; a '.' other than the base's first character starts the extension, so
// "dir/take.01.wav" gives "take.01", ".hidden" stays ".hidden", "name." gives
// "name" and "out/" gives "". Does nothing when out is null or capacity is 0.
void file_base_name(const char *path, char *out, size_t capacity);

// Writes the current UTC time as "YYYY-MM-DD HH:MM:SS UTC" (23 characters)
// into out, NUL-terminated and cut to capacity - 1 characters (callers give
// 64 bytes). Does nothing when out is null or capacity is 0.
void format_utc_timestamp(char *out, size_t capacity);

// How writing a page ended.
enum class page_write_status {
    written,        // every byte reached the file, which was flushed and closed cleanly
    out_of_memory,  // the page could not be built: nothing was written
    write_failed,   // the file could not be written (errno says why, as file_ops.h tells): what was at the path is as it was
};

// The one way a page is written: build(text_buffer *page, const char
// *timestamp) appends the whole page, with timestamp (the current UTC time,
// as format_utc_timestamp gives it) as its generation time, and returns false
// when an append failed; only a whole page then goes to path, in one piece
// through the staged writer (core/file_ops.h). With a set, the finished page
// waits in it for output_set_place beside the run's other outputs.
template <class Build>
page_write_status write_built_page(const char *path, Build &&build, output_set *set = nullptr);

// The second half of write_built_page: writes a page that build left in
// page (when built is true) and frees the buffer in every case.
page_write_status finish_built_page(const char *path, text_buffer *page, bool built, output_set *set);

template <class Build>
page_write_status write_built_page(const char *path, Build &&build, output_set *set) {
    char timestamp[64];
    format_utc_timestamp(timestamp, sizeof timestamp);
    text_buffer page;
    text_buffer_init(&page);
    const bool built = build(&page, static_cast<const char *>(timestamp));
    return finish_built_page(path, &page, built, set);
}

// Each appends one constant piece; false when the buffer could not grow.
// The style block: <style> with both palettes and the class vocabulary.
bool write_theme_css(text_buffer *out);
// The toggle button (id "themeToggle") with its sun and moon icons.
bool write_theme_toggle(text_buffer *out);
// The theme script, wrapped in <script>.
bool write_theme_script(text_buffer *out);
// The pager script, wrapped in <script>.
bool write_table_pager_script(text_buffer *out);

// Appends the head of a chart scope: the title (HTML text, appended as it is:
// callers may pass entities), the zoom hint, with with_trace_toggle the
// Both/Ref/DUT group aimed at target_id, and the Reset zoom button aimed at
// target_id (the id of the chart's zoom frame). Stops at the first failed
// append and returns false; what was appended before stays.
bool write_scope_head(text_buffer *out, const char *title, const char *target_id, bool with_trace_toggle);

// SVG pieces the charts share; each returns false when an append failed.
// A line across or up the plot from (x1, y1) to (x2, y2), coordinates with
// two decimals; tail holds the stroke attributes, appended as they are.
bool svg_line(text_buffer *out, double x1, double y1, double x2, double y2, const char *tail);
// A tick or axis label at (x, y): attrs (size, anchor, fill) appended as they
// are, content HTML-escaped.
bool svg_text(text_buffer *out, double x, double y, const char *attrs, const char *content);
