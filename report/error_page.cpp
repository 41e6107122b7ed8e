// The run-error page. Its "Overall Verdict" KPI and the run-error paragraph
// are read back byte for byte by corvtally; keep both exactly as they are.
#include "report/error_page.h"

#include "core/file_ops.h"
#include "report/page_frame.h"
#include "report/page_markers.h"
#include "report/page_kit.h"

// The pieces are chained with &&, so the first failed append skips all the later ones and returns
// false. Both paths go through text_buffer_append_html_path and the error text through
// text_buffer_append_html. The KPI and card texts are string literals joined at compile time with
// the marker macros, which must therefore expand to string literals.
bool build_error_page(text_buffer *out, const error_page_data *data, const char *timestamp) {
    // A null version becomes empty here, once, and serves both the top bar and the footer, so the
    // two always print the same text.
    const char *version = data->version ? data->version : "";
    // The order is the page's reading order: head, top bar, the Reference and Device Under Test
    // row, the verdict KPI, the run-error card, then the footer and the page end, which is given
    // no page script.
    return write_page_head(out, "Run Error", PAGE_MARKER_TITLE_SUFFIX) &&
           write_page_top_bar(out, "Corvane Report", version) &&
           text_buffer_append(out,
                              "<div class=\"signal-row\">\n<div class=\"signal-id\">\n"
                              "<span class=\"tag\">Reference</span>\n<span class=\"fname\">") &&
           text_buffer_append_html_path(out, data->ref_path ? data->ref_path : "") &&
           text_buffer_append(out,
                              "</span>\n</div>\n<div class=\"signal-id dut\">\n"
                              "<span class=\"tag\">Device Under Test</span>\n<span class=\"fname\">") &&
           text_buffer_append_html_path(out, data->dut_path ? data->dut_path : "") &&
           text_buffer_append(out, "</span>\n</div>\n</div>\n") &&
           text_buffer_append(out,
                              "<div class=\"kpi-grid\">\n<div class=\"kpi verdict\">\n"
                              PAGE_MARKER_OVERALL_VERDICT "\n" PAGE_MARKER_KPI_VALUE PAGE_MARKER_VERDICT_ERROR "</div>\n"
                              "</div>\n</div>\n") &&
           text_buffer_append(out,
                              "<section class=\"card\" id=\"run-error\">\n<div class=\"card-head\">\n"
                              "<div class=\"htext\"><h3>Run Error</h3><span class=\"sub\">no checks were "
                              "run</span></div>\n</div>\n<div class=\"card-body\">\n" PAGE_MARKER_RUN_ERROR_OPEN) &&
           text_buffer_append_html(out, data->error_text ? data->error_text : "") &&
           text_buffer_append(out,
                              PAGE_MARKER_RUN_ERROR_CLOSE "\n<p>Corvane could not complete this comparison, so this report has no "
                              "PASS or FAIL result for these files. Fix the cause named above and run the "
                              "comparison again.</p>\n</div>\n</section>\n") &&
           write_page_footer(out, "Corvane", version, "report generated", timestamp, page_testers()) &&
           write_page_end(out, nullptr);
}

// The lambda captures data by reference and only forwards it together with the timestamp it is
// handed, so data must stay valid until write_built_page returns.
page_write_status write_error_page(const char *html_path, const error_page_data *data, output_set *set) {
    return write_built_page(
        html_path, [&](text_buffer *out, const char *timestamp) { return build_error_page(out, data, timestamp); },
        set);
}
