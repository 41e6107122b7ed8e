/*
 * Builds the summary HTML page: the head and theme, a directory line, KPI tiles with the suite
 * verdict, a Results card and an Other Files card, then the footer and pager script.
 * build_summary_html counts entries once and hands the counts on. append_results_section sorts
 * pointers to the analyzed and errored entries by relative path and resolves a link base, so each
 * link leads from the summary's folder to its report. One row counter runs through the Errored,
 * Failed and Passed tables, so numbering continues across them. Any failed append or allocation
 * makes the build return false.
 */
#include "tally/summary_page.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/utf8_cut.h"
#include "report/page_frame.h"
#include "report/page_kit.h"
#include "tally/paths.h"
#include "tally/text_out.h"

// The head stops before "</head>" so the theme CSS and the optional errored-layout style block can
// follow it.
const char summary_page_head[] =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Corvane Summary</title>\n";

namespace {

// Bounds both the joined absolute report path and the relative link formed from it; a longer join
// makes append_report_href fall back to the plain relative path.
constexpr size_t JOINED_MAX = 8192;

// Appended after a table only when its rows exceed SUMMARY_PAGE_SIZE, the same test that adds
// data-page-size, so a table has a pager exactly when it is paged.
const char pager_block[] =
    "<div class=\"dt-pager\">\n<button type=\"button\" data-dt-prev>Prev</button>\n"
    "<span class=\"dt-pager-status\"></span>\n<button type=\"button\" data-dt-next>Next</button>\n</div>\n";

// Opens a dimmed, smaller span for sub-modes and non-gating labels; every use closes it with
// "</span>".
const char muted_span[] = "<span style=\"color:var(--muted);font-size:0.85em\">";

// other counts both non-report entries and other_files; it decides whether the Other Files card
// appears and whether the suite can pass.
struct counts {
    size_t passed = 0, failed = 0, errored = 0, other = 0;
};

// Example: three analyzed entries (two passed), one errored, one unreadable entry and four
// other_files give passed 2, failed 1, errored 1, other 5.
counts count_entries(const summary_page_data &data) {
    counts c;
    for (size_t i = 0; i < data.entry_count; ++i) {
        const report_entry &e = data.entries[i];
        if (e.status == REPORT_ANALYZED)
            ++(e.passed ? c.passed : c.failed);
        else if (e.status == REPORT_ERRORED)
            ++c.errored;
        else
            ++c.other;
    }
    c.other += data.other_file_count;
    return c;
}

// Every summary table's headings and cells may wrap (dt-wrap), so a narrow
// window needs no sideways scrolling.
bool append_table_open(text_buffer *out, size_t rows, const char *head) {
    // The "||" short-circuit writes data-page-size only when rows exceed SUMMARY_PAGE_SIZE;
    // callers must pass the same rows to append_table_close.
    return text_buffer_append(out, "<div class=\"overflow-x\">\n<table class=\"dt dt-numbered dt-wrap\"") &&
           (rows <= SUMMARY_PAGE_SIZE || text_buffer_appendf(out, " data-page-size=\"%d\"", SUMMARY_PAGE_SIZE)) &&
           text_buffer_append(out, ">\n<thead>\n") && text_buffer_append(out, head) &&
           text_buffer_append(out, "</thead>\n<tbody>\n");
}

// The Other Files table: one path column, paged like the others.
bool append_other_table_open(text_buffer *out, size_t rows) {
    return text_buffer_append(out, "<div class=\"overflow-x\">\n<table class=\"dt dt-wrap\"") &&
           (rows <= SUMMARY_PAGE_SIZE || text_buffer_appendf(out, " data-page-size=\"%d\"", SUMMARY_PAGE_SIZE)) &&
           text_buffer_append(out, ">\n<thead>\n<tr><th>Path</th></tr>\n</thead>\n<tbody>\n");
}

// The opening of a table row: rows past the first page of a paged table
// start hidden, so a browser lays out one page, not twenty thousand rows,
// before the pager runs.
bool append_row_open(text_buffer *out, size_t index_in_table) {
    // index_in_table counts from 0, so with a page size of N the row at index N is the first
    // hidden one.
    return text_buffer_append(out, index_in_table >= SUMMARY_PAGE_SIZE ? "<tr hidden>" : "<tr>");
}

bool append_table_close(text_buffer *out, size_t rows) {
    return text_buffer_append(out, "</tbody>\n</table></div>\n") &&
           (rows <= SUMMARY_PAGE_SIZE || text_buffer_append(out, pager_block));
}

// The 4096-byte name buffer matches report_display_name's limit of 4095 bytes plus the NUL. The
// cell ends by opening the next cell, which the caller fills and closes.
bool append_link_cell(text_buffer *out, const report_entry &e, const report_link_base &base, size_t row) {
    heap_array<char> name = alloc_array<char>(4096);
    if (!name) return false;
    report_display_name(e.relative_path, name.get());
    // A link that fell back to the absolute path for want of memory would be
    // a different page: the build fails instead.
    return text_buffer_appendf(out, "<td>%zu</td><td class=\"wrap\"><a href=\"", row) &&
           append_report_href(out, &base, &e) &&
           !relative_path_out_of_memory() && text_buffer_append(out, "\">") && append_html_path_text(out, name.get()) &&
           text_buffer_append(out, "</a></td><td class=\"wrap\">");
}

// The HTML counterpart of append_json_string_array: escaped labels joined by ", ", with no
// brackets; a count of 0 writes nothing.
bool append_labels(text_buffer *out, const char (*labels)[REPORT_TEXT_SIZE], size_t count) {
    for (size_t i = 0; i < count; ++i)
        if ((i > 0 && !text_buffer_append(out, ", ")) || !append_html_text(out, labels[i])) return false;
    return true;
}

bool append_report_row(text_buffer *out, const report_entry &e, const report_link_base &base, size_t row) {
    if (!append_link_cell(out, e, base, row)) return false;
    // With an empty mode the cell shows a dash, and the sub-mode is not shown even if set.
    if (e.analysis_mode[0]) {
        if (!append_html_text(out, e.analysis_mode)) return false;
        if (e.analysis_mode_sub[0] &&
            !(text_buffer_append(out, " ") && text_buffer_append(out, muted_span) &&
              text_buffer_append(out, "&middot; ") && append_html_text(out, e.analysis_mode_sub) &&
              text_buffer_append(out, "</span>")))
            return false;
    } else if (!text_buffer_append(out, "&mdash;")) {
        return false;
    }
    // The badge follows passed alone; the callers' filter lets only analyzed entries reach this
    // row.
    if (!text_buffer_appendf(out, "</td><td><span class=\"badge %s\">%s</span></td><td class=\"wrap\">",
                             e.passed ? "pass" : "fail",
                             e.passed ? "PASS" : "FAIL"))
        return false;
    if (e.failed_check_count == 0 && e.non_gating_check_count == 0) {
        if (!text_buffer_append(out, "&mdash;")) return false;
    } else {
        if (!append_labels(out, e.failed_checks, e.failed_check_count)) return false;
        // Example: gating A and B with non-gating C gives "A, B<br>", then "Not gating: C" in the
        // muted span; with no gating failures the "<br>" is left out.
        if (e.non_gating_check_count > 0 &&
            !((e.failed_check_count == 0 || text_buffer_append(out, "<br>")) && text_buffer_append(out, muted_span) &&
              text_buffer_append(out, "Not gating: ") &&
              append_labels(out, e.non_gating_checks, e.non_gating_check_count) && text_buffer_append(out, "</span>")))
            return false;
    }
    return text_buffer_append(out, "</td></tr>\n");
}

// The rows are counted first because append_table_open needs the total to decide on paging; both
// loops must keep the same filter, or paging and pager would disagree with the rows written.
bool append_results_table(text_buffer *out, const report_entry *const *sorted, size_t count, bool passed,
                          const report_link_base &base, size_t *row) {
    size_t rows = 0;
    for (size_t i = 0; i < count; ++i)
        if (sorted[i]->status == REPORT_ANALYZED && (sorted[i]->passed != 0) == passed) ++rows;
    if (!append_table_open(out, rows,
                           "<tr><th>#</th><th>Test Case</th><th>Analysis Mode</th><th>Verdict</th><th>Failed "
                           "Checks</th></tr>\n"))
        return false;
    size_t in_table = 0;
    for (size_t i = 0; i < count; ++i) {
        const report_entry &e = *sorted[i];
        if (e.status != REPORT_ANALYZED || (e.passed != 0) != passed) continue;
        // in_table numbers rows within this table for hiding; *row is pre-incremented, so
        // numbering starts at 1 and continues from the previous table.
        if (!append_row_open(out, in_table++) || !append_report_row(out, e, base, ++*row)) return false;
    }
    return append_table_close(out, rows);
}

// errored comes from the caller's count and serves as the table's row count for paging, so it must
// equal the errored entries in sorted.
bool append_errored_table(text_buffer *out, const report_entry *const *sorted, size_t count, size_t errored,
                          const report_link_base &base, size_t *row) {
    if (!text_buffer_append(out, "<p class=\"compare-table-title\">Errored</p>\n") ||
        !append_table_open(out, errored,
                           "<tr><th>#</th><th>Test Case</th><th>Verdict</th><th style=\"text-align:left\">Reason</th>"
                           "</tr>\n"))
        return false;
    size_t in_table = 0;
    for (size_t i = 0; i < count; ++i) {
        const report_entry &e = *sorted[i];
        if (e.status != REPORT_ERRORED) continue;
        // A missing error text shows a dash rather than an empty cell.
        if (!append_row_open(out, in_table++) || !append_link_cell(out, e, base, ++*row) ||
            !text_buffer_append(out, "<span class=\"badge fail\">ERROR</span></td><td class=\"wrap\" "
                                     "style=\"text-align:left\">") ||
            !(e.error[0] ? append_html_text(out, e.error) : text_buffer_append(out, "&mdash;")) ||
            !text_buffer_append(out, "</td></tr>\n"))
            return false;
    }
    return append_table_close(out, errored);
}

bool append_kpi(text_buffer *out, const char *key, size_t value) {
    return text_buffer_appendf(out, "<div class=\"kpi\">\n<div class=\"k\">%s</div>\n<div class=\"v\">%zu</div>\n</div>\n",
                               key, value);
}

// rows is the caller's other count, which must equal the rows the two loops below write, since it
// decides paging and the pager.
bool append_other_files(text_buffer *out, const summary_page_data &data, size_t rows) {
    if (!text_buffer_append(out,
                            "<section class=\"card\" id=\"other-files\">\n<div class=\"card-head\">\n"
                            "<div class=\"htext\"><h3>Other Files</h3><span class=\"sub\">scanned, but not a corvane "
                            "analyze report</span></div>\n</div>\n<div class=\"card-body\">\n") ||
        !append_other_table_open(out, rows))
        return false;
    size_t in_table = 0;
    // A folder that was not searched says why.
    const auto row = [&](const char *path, bool unreadable, const char *reason) {
        // An unreadable path with no reason gets "(unreadable)"; a reason, which only other_files
        // supply, replaces that with "(not searched: ...)". Entries always pass a null reason.
        return append_row_open(out, in_table++) && text_buffer_append(out, "<td class=\"wrap\">") &&
               append_html_path_text(out, path) &&
               (!unreadable || reason || text_buffer_append(out, " <small>(unreadable)</small>")) &&
               (!reason || (text_buffer_append(out, " <small>(not searched: ") && append_html_text(out, reason) &&
                            text_buffer_append(out, ")</small>"))) &&
               text_buffer_append(out, "</td></tr>\n");
    };
    for (size_t i = 0; i < data.entry_count; ++i) {
        const report_entry &e = data.entries[i];
        if (e.status != REPORT_NOT_ANALYZE_REPORT && e.status != REPORT_UNREADABLE) continue;
        if (!row(e.relative_path, e.status == REPORT_UNREADABLE, nullptr)) return false;
    }
    for (size_t i = 0; i < data.other_file_count; ++i) {
        const other_file &f = data.other_files[i];
        if (!row(f.relative_path, f.unreadable, f.reason)) return false;
    }
    return text_buffer_append(out, "</tbody>\n</table></div>\n") &&
           (rows <= SUMMARY_PAGE_SIZE || text_buffer_append(out, pager_block)) &&
           text_buffer_append(out, "</div>\n</section>\n");
}

}  // namespace

// A qsort comparator over an array of entry pointers; strcmp orders the paths by their bytes.
int compare_report_paths(const void *a, const void *b) {
    const report_entry *x = *static_cast<const report_entry *const *>(a);
    const report_entry *y = *static_cast<const report_entry *const *>(b);
    return strcmp(x->relative_path, y->relative_path);
}

// out must hold 4096 bytes. Example: "a/b.html" becomes "a/b" and "x.htm" becomes "x". Only one
// suffix is removed, and ".html" is tried first.
void report_display_name(const char *relative_path, char *out) {
    size_t n = strlen(relative_path);
    const size_t len_html = 5, len_htm = 4;
    if (n >= len_html && memcmp(relative_path + n - len_html, ".html", len_html) == 0)
        n -= len_html;
    else if (n >= len_htm && memcmp(relative_path + n - len_htm, ".htm", len_htm) == 0)
        n -= len_htm;
    // After the length cap, the boundary loop steps back so no multi-byte character is split.
    if (n > 4095) n = 4095;
    // Cut on a character boundary (the test looks at the byte after the cut).
    size_t keep = n;
    while (keep > 0 && !utf8_is_boundary(relative_path, keep)) --keep;
    memcpy(out, relative_path, keep);
    out[keep] = '\0';
}

// The reset leaves resolved false on any early return, so append_report_href falls back to the
// plain relative path. The folder is everything before the last separator: "out/sum.html" gives
// "out", "sum.html" gives ".", and "/sum.html" gives "/".
void resolve_link_base(report_link_base *base, const char *output_path, const char *scanned_directory) {
    *base = report_link_base{};
    const char *cut = strrchr(output_path, '/');
#ifdef _WIN32
    const char *back = strrchr(output_path, '\\');
    if (back && (!cut || back > cut)) cut = back;
#endif
    char folder[4096];
    if (!cut) {
        strcpy(folder, ".");
    } else if (cut == output_path) {
        strcpy(folder, "/");
    } else {
        const size_t n = static_cast<size_t>(cut - output_path);
        // A folder over 4095 bytes leaves the base unresolved rather than cut short.
        if (n > 4095) return;
        memcpy(folder, output_path, n);
        folder[n] = '\0';
    }
    // The browser resolves a link from the address it opened, links left
    // standing: so are both ends here (a summary written through a link to
    // a folder links right).
    base->resolved = lexical_absolute_path(folder, base->output_dir_abs, sizeof base->output_dir_abs) &&
                     lexical_absolute_path(scanned_directory, base->input_dir_abs, sizeof base->input_dir_abs);
}

// Unless the base is resolved and the joined path fits, the href is the entry's relative path as
// it stands.
bool append_report_href(text_buffer *out, const report_link_base *base, const report_entry *entry) {
    if (base->resolved) {
        heap_array<char> joined = alloc_array<char>(JOINED_MAX);
        heap_array<char> rel = alloc_array<char>(JOINED_MAX);
        if (!joined || !rel) return false;
        // snprintf returns the full length it needed, so a value of JOINED_MAX or more means the
        // join was cut and is not used.
        const int n = snprintf(joined.get(), JOINED_MAX, "%s/%s", base->input_dir_abs, entry->relative_path);
        if (n > 0 && static_cast<size_t>(n) < JOINED_MAX) {
            if (relative_path(base->output_dir_abs, joined.get(), rel.get(), JOINED_MAX))
                return append_href(out, rel.get());
            // Deeper than a relative link can be formed, or on another
            // drive: the absolute path still leads to the report.
#ifdef _WIN32
            return append_file_url(out, joined.get());
#else
            return append_href(out, joined.get());
#endif
        }
    }
    return append_href(out, entry->relative_path);
}

bool append_results_section(text_buffer *out, const summary_page_data *data, const char *output_path, size_t failed,
                            size_t passed, size_t errored) {
    // room is at least 1 even when no entry qualifies, and the loop's n < room test keeps writes
    // inside the array if the counts and entries disagree.
    const size_t room = failed + passed + errored + 1;
    heap_array<const report_entry *> sorted = alloc_array<const report_entry *>(room);
    heap_object<report_link_base> base = alloc_object<report_link_base>();
    if (!sorted || !base) return false;
    size_t n = 0;
    for (size_t i = 0; i < data->entry_count && n < room; ++i) {
        const report_entry &e = data->entries[i];
        if (e.status == REPORT_ANALYZED || e.status == REPORT_ERRORED) sorted[n++] = &e;
    }
    qsort(sorted.get(), n, sizeof(const report_entry *), compare_report_paths);
    // A null scanned_directory resolves as the empty string.
    resolve_link_base(base.get(), output_path, data->scanned_directory ? data->scanned_directory : "");
    size_t row = 0;
    if (!text_buffer_append(out,
                            "<section class=\"card\" id=\"results\">\n<div class=\"card-head\">\n"
                            "<div class=\"htext\"><h3>Results</h3></div>\n</div>\n<div class=\"card-body\">\n"))
        return false;
    // The tables follow in a fixed order, Errored, Failed, Passed, which also sets the row
    // numbering. The first two appear only when non-empty, and the Passed table is always written,
    // even with no rows.
    if (errored > 0 && !append_errored_table(out, sorted.get(), n, errored, *base, &row)) return false;
    if (failed > 0 && !(text_buffer_append(out, "<p class=\"compare-table-title\">Failed</p>\n") &&
                        append_results_table(out, sorted.get(), n, false, *base, &row)))
        return false;
    return text_buffer_append(out, "<p class=\"compare-table-title\">Passed</p>\n") &&
           append_results_table(out, sorted.get(), n, true, *base, &row) &&
           text_buffer_append(out, "</div>\n</section>\n");
}

// total leaves out other files. suite_pass also needs other to be 0, so one unreadable or
// non-report file makes the suite verdict FAIL.
bool build_summary_html(text_buffer *out, const char *output_path, const summary_page_data *data,
                        const char *timestamp) {
    const counts c = count_entries(*data);
    const size_t total = c.passed + c.failed + c.errored;
    const char *version = data->version ? data->version : "";
    const bool suite_pass = c.failed == 0 && c.errored == 0 && c.other == 0;
    // The extra style block widens the KPI grid for the fifth (Errored) tile; it is written only
    // when that tile is.
    return text_buffer_append(out, summary_page_head) && write_theme_css(out) &&
           (c.errored == 0 ||
            text_buffer_append(out,
                               "<style>\n.kpi-grid.with-errored { grid-template-columns: repeat(4, minmax(120px, 1fr)) "
                               "minmax(200px, 1.4fr); }\n@media (max-width: 720px) { .kpi-grid.with-errored { "
                               "grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); } }\n</style>\n")) &&
           text_buffer_append(out, "</head>\n<body>\n<div class=\"dash\">\n") &&
           write_page_top_bar(out, "Corvane Summary", version) &&
           text_buffer_append(out,
                              "<div class=\"signal-row\">\n<div class=\"signal-id single\">\n"
                              "<span class=\"tag\">Directory</span>\n<span class=\"fname\">") &&
           append_html_path_text(out, data->scanned_directory ? data->scanned_directory : "") &&
           text_buffer_append(out, "</span>\n</div>\n</div>\n") &&
           text_buffer_append(out, c.errored > 0 ? "<div class=\"kpi-grid with-errored\">\n" : "<div class=\"kpi-grid\">\n") &&
           append_kpi(out, "Total Reports", total) && append_kpi(out, "Passed", c.passed) &&
           append_kpi(out, "Failed", c.failed) && (c.errored == 0 || append_kpi(out, "Errored", c.errored)) &&
           text_buffer_appendf(out,
                               "<div class=\"kpi verdict%s\">\n<div class=\"k\">Suite Verdict</div>\n"
                               "<div class=\"v\">%s</div>\n</div>\n",
                               suite_pass ? " ok" : "", suite_pass ? "PASS" : "FAIL") &&
           text_buffer_append(out, "</div>\n") &&
           append_results_section(out, data, output_path, c.failed, c.passed, c.errored) &&
           (c.other == 0 || append_other_files(out, *data, c.other)) &&
           write_page_footer(out, "Corvane Summary", version, "summary generated", timestamp, page_testers()) &&
           write_page_end(out, write_table_pager_script);
}
