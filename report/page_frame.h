// The frame every page of the programs puts around its own content: the head
// with the title and the theme style sheet, the top bar with the brand glyph,
// the program's name, the version and the theme toggle, and the footer with
// the version, the generation time and the optional tester row. One writer
// per piece, so every page draws them byte for byte alike.
//
// Each appends to a text_buffer and returns false when an append failed
// (memory); it stops at the first failure and what was appended stays.
#pragma once

#include <cstdint>

#include "core/text_buffer.h"
#include "engine/config.h"
#include "report/brand.h"

// Who ran the test, as the footer's tester row shows it. Each text is shown
// (HTML-escaped) when not null; all three null means no row.
struct page_testers {
    const char *engineer = nullptr;      // test_engineer
    const char *product = nullptr;       // test_product
    const char *company_name = nullptr;  // test_company_name
};

// The names the defaults file's general section asks to show: none unless
// tester_info_enabled is true, and then each name that is set and not empty.
page_testers page_testers_from(const defaults_general_settings &general);

// "<!doctype html>" up to the opened page column:
// <head> with charset, viewport, <title> holding title (HTML-escaped)
// followed by title_suffix (appended as it is, e.g. " -- Corvane Plot"), the
// theme style block, then "</head>\n<body>\n<div class=\"dash\">\n". Null
// texts read as empty.
bool write_page_head(text_buffer *out, const char *title, const char *title_suffix);

// The top bar: the glyph (one inline SVG; corvpeek passes its own, every
// other page brand_glyph_svg), name (plain text such as "Corvane Report";
// appended as it is), "v<version>" and the theme toggle. Null texts read as
// empty.
bool write_page_top_bar(text_buffer *out, const char *name, const char *version,
                        const char *glyph = brand_glyph_svg);

// The tester row of the footer (<div class="footer-row-tester">): "Tested by
// <b>engineer</b> &middot; <b>company</b>" with " &middot; product
// <b>product</b>" after it, or "Product <b>product</b>" alone. Appends nothing
// when all three names are null.
bool write_tester_row(text_buffer *out, const page_testers &testers);

// The footer: "<b><program></b> v<version>", then "<generated> <timestamp>"
// (program is e.g. "Corvane" or "corvpeek", generated e.g. "report
// generated" or "plot generated", both appended as they are), then the
// tester row; null texts read as empty.
bool write_page_footer(text_buffer *out, const char *program, const char *version, const char *generated,
                       const char *timestamp, const page_testers &testers);

// The page's end: closes the page column, then the theme script, then
// page_script when not null (the zoom or the table pager script), then
// "</body>\n</html>\n".
bool write_page_end(text_buffer *out, bool (*page_script)(text_buffer *out));

// The signal row's format label of a wav_audio format code: "16-bit",
// "24-bit", "32-bit", "32-bit float", "64-bit float", else "unknown".
const char *signal_format_label(uint32_t format);

// The signal row's layout label: "Stereo" for two channels, else "Mono".
const char *signal_layout_label(uint32_t channels);
