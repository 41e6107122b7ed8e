// The head, top bar and footer that every page shares.
#include "report/page_frame.h"

#include "core/wav.h"
#include "report/brand.h"
#include "report/page_kit.h"

namespace {

// Lets every writer below hand null texts straight to the buffer as empty strings.
const char *text_or_empty(const char *text) { return text ? text : ""; }

}  // namespace

bool write_page_head(text_buffer *out, const char *title, const char *title_suffix) {
    return text_buffer_append(out,
                              "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                              "<title>") &&
           text_buffer_append_html(out, text_or_empty(title)) &&
           text_buffer_append(out, text_or_empty(title_suffix)) && text_buffer_append(out, "</title>\n") &&
           write_theme_css(out) && text_buffer_append(out, "</head>\n<body>\n<div class=\"dash\">\n");
}

// The glyph and the name go in unescaped, while the version is formatted into "<b>v%s</b>". The
// theme toggle follows inside the same right-hand block.
bool write_page_top_bar(text_buffer *out, const char *name, const char *version, const char *glyph) {
    return text_buffer_append(out, "<div class=\"topbar\">\n<div class=\"brand\">\n<span class=\"glyph\">") &&
           text_buffer_append(out, text_or_empty(glyph)) &&
           text_buffer_append(out, "</span>\n<span class=\"name\">") && text_buffer_append(out, text_or_empty(name)) &&
           text_buffer_append(out, "</span>\n</div>\n<div class=\"right\">\n<div class=\"meta\">") &&
           text_buffer_appendf(out, "<b>v%s</b></div>\n", text_or_empty(version)) && write_theme_toggle(out) &&
           text_buffer_append(out, "</div>\n</div>\n");
}

bool write_tester_row(text_buffer *out, const page_testers &testers) {
    const char *engineer = testers.engineer;
    const char *company = testers.company_name;
    const char *product = testers.product;
    // With no name at all, this returns true without opening the row, so the footer gets nothing
    // from it.
    if (!engineer && !company && !product) return true;
    if (!text_buffer_append(out, "<div class=\"footer-row-tester\">")) return false;
    // Example: with engineer and product set and company null, the row is "Tested by <b>E</b>
    // &middot; product <b>P</b>". With all three set, "</b> &middot; <b>" goes between engineer
    // and company.
    if (engineer || company) {
        if (!text_buffer_append(out, "Tested by <b>")) return false;
        if (engineer && !text_buffer_append_html(out, engineer)) return false;
        if (engineer && company && !text_buffer_append(out, "</b> &middot; <b>")) return false;
        if (company && !text_buffer_append_html(out, company)) return false;
        if (!text_buffer_append(out, "</b>")) return false;
        // Product is added here only when engineer or company is set. Otherwise the else branch
        // runs, and there product cannot be null, because the early return above already ruled out
        // all three being null.
        if (product && !(text_buffer_append(out, " &middot; product <b>") && text_buffer_append_html(out, product) &&
                         text_buffer_append(out, "</b>")))
            return false;
    } else if (!(text_buffer_append(out, "Product <b>") && text_buffer_append_html(out, product) &&
                 text_buffer_append(out, "</b>"))) {
        return false;
    }
    return text_buffer_append(out, "</div>\n");
}

bool write_page_footer(text_buffer *out, const char *program, const char *version, const char *generated,
                       const char *timestamp, const page_testers &testers) {
    return text_buffer_append(out, "<footer>\n<div class=\"footer-row-top\">\n") &&
           text_buffer_appendf(out, "<span><b>%s</b> v%s</span>\n", text_or_empty(program), text_or_empty(version)) &&
           text_buffer_appendf(out, "<span>%s %s</span>\n</div>\n", text_or_empty(generated),
                               text_or_empty(timestamp)) &&
           write_tester_row(out, testers) && text_buffer_append(out, "</footer>\n");
}

// The test (!page_script || page_script(out)) counts a null script as success, so the chain still
// closes body and html.
bool write_page_end(text_buffer *out, bool (*page_script)(text_buffer *out)) {
    return text_buffer_append(out, "</div>\n") && write_theme_script(out) && (!page_script || page_script(out)) &&
           text_buffer_append(out, "</body>\n</html>\n");
}

// Codes 16, 24 and 32 are integer bit depths. The two WAV_FORMAT_FLOAT constants must differ from
// these three for the switch to compile.
const char *signal_format_label(uint32_t format) {
    switch (format) {
        case 16: return "16-bit";
        case 24: return "24-bit";
        case 32: return "32-bit";
        case WAV_FORMAT_FLOAT32: return "32-bit float";
        case WAV_FORMAT_FLOAT64: return "64-bit float";
        default: return "unknown";
    }
}

// Any count other than two, zero included, reads as Mono.
const char *signal_layout_label(uint32_t channels) { return channels == 2 ? "Stereo" : "Mono"; }

page_testers page_testers_from(const defaults_general_settings &g) {
    page_testers t;
    // Both the set flag and its value must be true. If either is false, this returns the all-null
    // page_testers, which write_tester_row turns into no row.
    if (!g.tester_info_enabled_set || !g.tester_info_enabled) return t;
    // A name that is set but empty is treated as absent and stays null.
    t.engineer = g.test_engineer_set && g.test_engineer[0] ? g.test_engineer : nullptr;
    t.product = g.test_product_set && g.test_product[0] ? g.test_product : nullptr;
    t.company_name = g.test_company_name_set && g.test_company_name[0] ? g.test_company_name : nullptr;
    return t;
}
