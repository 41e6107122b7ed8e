// The chart zoom and pan script (its text: report/assets/zoom.js).
#include "report/zoom_script.h"

#include "report/page_assets.h"

bool write_zoom_script(text_buffer *out) {
    return text_buffer_append(out, "<script>\n") && text_buffer_append(out, page_asset_zoom_js) &&
           text_buffer_append(out, "</script>\n");
}
