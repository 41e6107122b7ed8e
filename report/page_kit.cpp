// Page kit: base names, footer timestamps and the constant page pieces.
#include "report/page_kit.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/file_ops.h"
#include "report/page_assets.h"

// Copies the last path part without its last extension, cut to capacity - 1 bytes. Example:
// "C:\takes/mix.v2.wav" gives base "mix.v2.wav" and then "mix.v2".
void file_base_name(const char *path, char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = '\0';
    if (!path) return;
    const char *base = path;
    for (const char *p = path; *p; ++p) {
        // Both slash kinds count as separators, so Windows and POSIX paths give the same base. A
        // path that ends in a separator gives an empty name.
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    size_t length = std::strlen(base);
    // A leading dot names a hidden file, not an extension.
    const char *dot = std::strrchr(base, '.');
    // Example: ".profile" keeps its whole text because the dot sits at the base's start, while
    // "b." becomes "b".
    if (dot && dot != base) length = static_cast<size_t>(dot - base);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(out, base, length);
    out[length] = '\0';
}

// With capacity below 24 the 23-character stamp is cut to fit. For example, capacity 11 keeps only
// the "YYYY-MM-DD" part.
void format_utc_timestamp(char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = '\0';
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[64] = "";
#ifdef _WIN32
    const bool have_utc = gmtime_s(&utc, &now) == 0;
#else
    const bool have_utc = gmtime_r(&now, &utc) != nullptr;
#endif
    // Any of three failures falls back to the same fixed text: time() returning -1, no UTC
    // conversion, or strftime not fitting in 64 bytes.
    if (now == static_cast<std::time_t>(-1) || !have_utc ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0) {
        // No clock: the epoch keeps the footer's shape.
        std::strcpy(text, "1970-01-01 00:00:00 UTC");
    }
    size_t length = std::strlen(text);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// Takes ownership of page. It is freed on every path, built or not, so the caller must not touch
// it after this call.
page_write_status finish_built_page(const char *path, text_buffer *page, bool built, output_set *set) {
    // A page that could not be built leaves any file at the path untouched;
    // the staged writer decides success, since a full disk shows only at the
    // flush or the close.
    page_write_status status = page_write_status::out_of_memory;
    // Status starts as out_of_memory, so an unbuilt page never reaches write_whole_file. For a
    // built page, the writer's bool maps to written or write_failed.
    if (built) status = write_whole_file(path, page->data, page->length, set) ? page_write_status::written
                                                                              : page_write_status::write_failed;
    // errno is saved before text_buffer_free and restored after it, so a reason set by the write
    // survives the free.
    const int error = errno;  // the failed write's reason, for the caller's message
    text_buffer_free(page);
    errno = error;
    return status;
}

static bool append_wrapped(text_buffer *out, const char *open, const char *body, const char *close) {
    return text_buffer_append(out, open) && text_buffer_append(out, body) && text_buffer_append(out, close);
}

bool write_theme_css(text_buffer *out) {
    return append_wrapped(out, "<style>\n", page_asset_theme_css, "</style>\n");
}

bool write_theme_script(text_buffer *out) {
    return append_wrapped(out, "<script>\n", page_asset_theme_js, "</script>\n");
}

bool write_table_pager_script(text_buffer *out) {
    return append_wrapped(out, "<script>\n", page_asset_pager_js, "</script>\n");
}

// Stroked 24x24 icons; the style sheet draws them at 16px.
#define THEME_ICON_ATTRS                                                                 \
    " viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" fill=\"none\" stroke=\"currentColor\"" \
    " stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\""

// Only static markup is written here: both icons are always emitted, and the aria-label is fixed
// to the dark-theme text.
bool write_theme_toggle(text_buffer *out) {
    return text_buffer_append(
        out,
        "<button type=\"button\" class=\"theme-toggle\" id=\"themeToggle\" aria-label=\"Switch to dark theme\">"
        "<svg class=\"ti-sun\"" THEME_ICON_ATTRS ">"
        "<circle cx=\"12\" cy=\"12\" r=\"4\"/>"
        "<path d=\"M12 2v2M12 20v2M4.93 4.93l1.41 1.41M17.66 17.66l1.41 1.41M2 12h2M20 12h2"
        "M4.93 19.07l1.41-1.41M17.66 6.34l1.41-1.41\"/></svg>"
        "<svg class=\"ti-moon\"" THEME_ICON_ATTRS ">"
        "<path d=\"M21 12.79A9 9 0 1111.21 3 7 7 0 0021 12.79z\"/></svg>"
        "</button>\n");
}

// Title and target_id are inserted with %s, unescaped. target_id goes into both the trace toggle's
// data-target and the reset button's data-zoom-target, so both attributes carry the same value.
bool write_scope_head(text_buffer *out, const char *title, const char *target_id, bool with_trace_toggle) {
    if (!title) title = "";
    if (!target_id) target_id = "";
    if (!text_buffer_appendf(out,
                             "<div class=\"scope-head\"><span class=\"title\">%s</span>\n"
                             "<div class=\"zoom-toolbar\"><span class=\"zoom-hint\">scroll to zoom &middot; "
                             "drag to pan &middot; shift+drag to box-zoom</span>",
                             title)) {
        return false;
    }
    if (with_trace_toggle &&
        !text_buffer_appendf(out,
                             "<div class=\"trace-toggle\" data-target=\"%s\">"
                             "<button type=\"button\" data-mode=\"both\" class=\"active\">Both</button>"
                             "<button type=\"button\" data-mode=\"ref\">Ref</button>"
                             "<button type=\"button\" data-mode=\"dut\">DUT</button></div>",
                             target_id)) {
        return false;
    }
    return text_buffer_appendf(out,
                               "<button type=\"button\" class=\"zoom-reset\" data-zoom-target=\"%s\">"
                               "Reset zoom</button></div>\n</div>\n",
                               target_id);
}

// Coordinates print with two decimals, so 10.126 gives "10.13". tail is inserted as it is and
// supplies the remaining attributes before the closing "/>".
bool svg_line(text_buffer *out, double x1, double y1, double x2, double y2, const char *tail) {
    return text_buffer_appendf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" %s/>\n", x1, y1, x2, y2,
                               tail);
}

// attrs is inserted raw, while content is HTML-escaped through text_buffer_append_html before the
// closing tag.
bool svg_text(text_buffer *out, double x, double y, const char *attrs, const char *content) {
    return text_buffer_appendf(out, "<text x=\"%.2f\" y=\"%.2f\" %s>", x, y, attrs) &&
           text_buffer_append_html(out, content) && text_buffer_append(out, "</text>\n");
}
