// The run-error page: the page that stands in place of an analyze report when
// the two files could not be compared. It carries the report's theme, top bar,
// signal row and footer, the "Overall Verdict" KPI reading ERROR and one card
// quoting the run-error text (the markers corvtally reads).
#pragma once

#include "core/text_buffer.h"
#include "report/page_kit.h"

// What the page shows; it only points at texts owned by the caller.
struct error_page_data {
    const char *ref_path;    // --ref as typed
    const char *dut_path;    // --dut as typed
    const char *error_text;  // the joined run-error text
    const char *version;     // version text, "0.7.1-beta"
};

// Appends the whole page to out with timestamp as the footer's generation
// time ("YYYY-MM-DD HH:MM:SS UTC"). False when an append failed (memory);
// out then holds a partial page that must not be written.
bool build_error_page(text_buffer *out, const error_page_data *data, const char *timestamp);

// Builds the page with the current UTC time and writes it as html_path in
// one piece (write_built_page, report/page_kit.h).
page_write_status write_error_page(const char *html_path, const error_page_data *data, output_set *set = nullptr);
