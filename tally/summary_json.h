// The summary as JSON for scripts: the counts, every analyzed or errored run
// with its verdict, modes, labels and error text, and every other HTML file
// with the reason it was not counted, all in scan order.
#pragma once

#include <cstddef>

#include "core/text_buffer.h"
#include "tally/scraper.h"

// Every summary JSON document begins with exactly these bytes; corvtally
// replaces an existing JSON file only when it begins so.
extern const char summary_json_head[];

// Appends the whole document to out: false when an append failed.
bool build_summary_json(text_buffer *out, const summary_page_data *data);

// Appends "[", the labels as quoted strings separated by ", ", "]" ("[]"
// when count is 0). False when an append failed.
bool append_json_string_array(text_buffer *out, const char (*labels)[REPORT_TEXT_SIZE], size_t count);
