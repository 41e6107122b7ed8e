// The style sheet and page scripts, kept as readable files under
// report/assets/ and compiled in as NUL-terminated constant texts by the
// build (report/embed_asset.cmake). Each is the file's bytes as they are.
#pragma once

extern const char page_asset_theme_css[];  // assets/theme.css
extern const char page_asset_theme_js[];   // assets/theme.js
extern const char page_asset_pager_js[];   // assets/pager.js
extern const char page_asset_zoom_js[];    // assets/zoom.js
extern const char page_asset_snapshot_tabs_js[];  // assets/snapshot_tabs.js
