// The summary page: counts, one suite verdict, the Errored / Failed / Passed
// tables with links to the reports, and the other HTML files found.
#pragma once

#include <cstddef>

#include "core/text_buffer.h"
#include "tally/scraper.h"

// Every summary page begins with exactly these bytes; corvtally replaces an
// existing -o file only when it begins so (a previous summary).
extern const char summary_page_head[];

// Tables with more rows than this are paged in the browser.
constexpr int SUMMARY_PAGE_SIZE = 100;

// Where links start from and lead to (append_results_section fills it).
struct report_link_base {
    bool resolved = false;         // both absolute paths below could be formed
    char input_dir_abs[4096] = {};   // the --input folder, absolute
    char output_dir_abs[4096] = {};  // the folder that holds the -o file, absolute
};

// Builds the whole page into out (which may hold text already): false when
// an append or allocation failed. timestamp is the footer's UTC time.
bool build_summary_html(text_buffer *out, const char *output_path, const summary_page_data *data,
                        const char *timestamp);

// The Results card: the Errored table (when errored > 0), the Failed table
// (when failed > 0) and the Passed table (always), rows sorted by path and
// numbered by one counter through all three. False on a failed append.
bool append_results_section(text_buffer *out, const summary_page_data *data, const char *output_path, size_t failed,
                            size_t passed, size_t errored);

// The link base for a summary written to output_path: its folder is the
// text before the last '/' ("/" when that is the first character, "." when
// there is none), resolved with absolute_path, then the scanned folder.
void resolve_link_base(report_link_base *base, const char *output_path, const char *scanned_directory);

// The link target of one report: relative to the summary's folder when the
// base is resolved and the path fits, else the absolute path of the report
// when that is known, else its path relative to the scanned folder;
// percent-encoded and HTML-escaped (append_href).
bool append_report_href(text_buffer *out, const report_link_base *base, const report_entry *entry);

// The relative path without a final ".html" or ".htm" (exact lower case;
// ".HTML" stays), cut to 4095 bytes on a character boundary, into out (4096).
void report_display_name(const char *relative_path, char *out);

// strcmp of the two entries' relative paths (for qsort over entry pointers).
int compare_report_paths(const void *a, const void *b);
