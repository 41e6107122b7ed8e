// Page kit: base names, the footer timestamp, the toggle's markup, the scope
// head byte for byte, and the constant style sheet and scripts as they are
// embedded from report/assets/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "report/page_assets.h"
#include "report/page_kit.h"
#include "report/zoom_script.h"
#include "test_support.h"

namespace {

using ts::heap_limit;
using ts::page_text;

// out is capacity + 8 '#' bytes and std::string keeps a terminator past them, so strlen stops even
// if nothing ends the name; a length below capacity shows the terminator landed inside the allowed
// bytes.
std::string base_name(const std::string &path, size_t capacity = 256) {
    std::string out(capacity + 8, '#');
    file_base_name(path.c_str(), &out[0], capacity);
    size_t n = std::strlen(out.c_str());
    EXPECT_LT(n, capacity) << path;
    return out.substr(0, n);
}

// True when text has the shape of the pattern, where '9' stands for a digit.
bool shaped_like(const std::string &text, const std::string &pattern) {
    // Lengths must match first, so the loop below never reads past either string.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '9' in the pattern takes any digit, so a pattern cannot ask for a literal 9.
        bool ok = pattern[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// The text with the blanks at the start of every line removed.
std::string unindented(const std::string &text) {
    // Only spaces are dropped, and only before the first other character of each line: lines '  a'
    // and '    b' come out as 'a' and 'b', while tabs and inner spaces stay.
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && c == ' ') continue;
        line_start = c == '\n';
        out += c;
    }
    return out;
}

std::string asset_file(const char *name) {
    // Reads the asset from the source tree at CORVANE_SOURCE_DIR, not from what the build
    // embedded, so the two can be compared.
    return ts::read_file(std::string(CORVANE_SOURCE_DIR) + "/report/assets/" + name);
}

}  // namespace

TEST(PageKit, FileBaseName) {
    struct base_case {
        const char *name;
        std::string path;
        size_t capacity;
        std::string expected;
    };
    // A 300-character base with capacity 256 keeps 255 characters, leaving the last byte for the
    // terminator.
    const std::string long_base(300, 'x');
    const std::vector<base_case> cases = {
        {"dir and two dots", "dir/take.01.wav", 256, "take.01"},
        {"backslashes", "C:\\audio\\take.wav", 256, "take"},
        {"mixed separators, later wins", "a\\b/c\\d.e", 256, "d"},
        {"dot in a folder only", "a/b.c/d", 256, "d"},
        {"last extension only", "archive.tar.gz", 256, "archive.tar"},
        {"hidden file", ".hidden", 256, ".hidden"},
        {"hidden file in a folder", "x/.hidden", 256, ".hidden"},
        {"hidden file with extension", ".config.json", 256, ".config"},
        {"trailing dot", "take.", 256, "take"},
        {"trailing slash", "out/", 256, ""},
        {"trailing backslash", "out\\", 256, ""},
        {"empty path", "", 256, ""},
        {"no extension", "README", 256, "README"},
        {"300-character base cut at 255", "d/" + long_base + ".wav", 256, std::string(255, 'x')},
        {"cut inside the name", "dir/take.01.wav", 5, "take"},
        {"capacity 1 gives an empty name", "take.wav", 1, ""},
    };
    for (const base_case &c : cases) EXPECT_EQ(base_name(c.path, c.capacity), c.expected) << c.name;

    // Nothing is written past capacity - 1 and the terminator.
    char small[8];
    // With capacity 4 the name is cut to abc and the terminator lands at small[3]; small[4] must
    // still be '#', which base_name above cannot see since it only measures length.
    std::memset(small, '#', sizeof small);
    file_base_name("abcdefghij", small, 4);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(small[4], '#');
}

TEST(PageKit, UtcTimestamp) {
    char text[64];
    // before and after bracket the call, so the time it shows must lie between them to the second.
    std::time_t before = std::time(nullptr);
    format_utc_timestamp(text, sizeof text);
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(std::strlen(text), 23u) << text;
    ASSERT_TRUE(shaped_like(text, "9999-99-99 99:99:99 UTC")) << text;
    // The text names the current time in UTC (read back with timegm).
    std::tm t{};
    // strptime reads the fields into t and timegm turns them into seconds as UTC, the reverse of
    // what the text says it is.
    ASSERT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &t), nullptr);
    std::time_t shown = timegm(&t);
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);

    // An 11-byte buffer takes 10 characters and the terminator: the date part, equal to the first
    // 10 characters of the full text.
    char cut[11];
    std::memset(cut, '#', sizeof cut);
    format_utc_timestamp(cut, sizeof cut);
    EXPECT_EQ(std::strlen(cut), 10u);
    EXPECT_EQ(std::string(cut, 10), std::string(text, 10));
}

TEST(PageKit, ThemeToggleMarkup) {
    page_text p;
    ASSERT_TRUE(write_theme_toggle(&p.b));
    const std::string t = p.str();
    // The button starts out labelled for switching to the dark theme.
    const std::string open =
        "<button type=\"button\" class=\"theme-toggle\" id=\"themeToggle\" aria-label=\"Switch to dark theme\">";
    EXPECT_EQ(t.compare(0, open.size(), open), 0) << t;
    // The last 10 characters must be the closing button tag and its newline.
    EXPECT_EQ(t.substr(t.size() - 10), "</button>\n");
    const std::string icon =
        " viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\""
        " stroke-linecap=\"round\" stroke-linejoin=\"round\"";
    const std::vector<std::string> fragments = {
        "<svg class=\"ti-sun\"" + icon,
        "<circle cx=\"12\" cy=\"12\" r=\"4\"/>",
        "<path d=\"M12 2v2M12 20v2M4.93 4.93l1.41 1.41M17.66 17.66l1.41 1.41M2 12h2M20 12h2M4.93 19.07l1.41-1.41"
        "M17.66 6.34l1.41-1.41\"/>",
        "<svg class=\"ti-moon\"" + icon,
        "<path d=\"M21 12.79A9 9 0 1111.21 3 7 7 0 0021 12.79z\"/>",
    };
    // Each fragment is searched from the end of the one before, so they must appear in this order,
    // with anything allowed between them.
    size_t at = 0;
    for (const std::string &f : fragments) {
        size_t found = t.find(f, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << f;
        at = found + f.size();
    }
}

TEST(PageKit, ScopeHeadBytes) {
    const std::string hint =
        "<div class=\"zoom-toolbar\"><span class=\"zoom-hint\">scroll to zoom &middot; drag to pan &middot; "
        "shift+drag to box-zoom</span>";
    const std::string toggle =
        "<div class=\"trace-toggle\" data-target=\"cv-frame-1\"><button type=\"button\" data-mode=\"both\" "
        "class=\"active\">Both</button><button type=\"button\" data-mode=\"ref\">Ref</button><button "
        "type=\"button\" data-mode=\"dut\">DUT</button></div>";
    const std::string reset =
        "<button type=\"button\" class=\"zoom-reset\" data-zoom-target=\"cv-frame-1\">Reset zoom</button></div>\n"
        "</div>\n";
    const std::string title = "Spectrum &middot; L <b>1%s</b>";  // HTML text, and no format
    // head is the title span and the zoom hint; the trace toggle sits between it and the reset
    // button only when asked for.
    const std::string head = "<div class=\"scope-head\"><span class=\"title\">" + title + "</span>\n" + hint;

    page_text with, without;
    ASSERT_TRUE(write_scope_head(&with.b, title.c_str(), "cv-frame-1", true));
    ASSERT_TRUE(write_scope_head(&without.b, title.c_str(), "cv-frame-1", false));
    // The flag adds the trace toggle and nothing else; both heads end in the same reset button.
    EXPECT_EQ(with.str(), head + toggle + reset);
    EXPECT_EQ(without.str(), head + reset);

    // A failed append ends the head there: the first piece fits the first
    // 512 bytes; the toggle needs a second growth, which is refused.
    page_text cut;
    {
        heap_limit limit(1);
        EXPECT_FALSE(write_scope_head(&cut.b, title.c_str(), "cv-frame-1", true));
    }
    EXPECT_EQ(cut.str(), head);
}

// Each asset is checked three ways: its embedded string equals the file, its writer wraps exactly
// that text in the element's tags, and its writer reports failure when no growth is allowed.
TEST(PageKit, EmbeddedAssetsMatchTheirFiles) {
    struct asset_case {
        const char *file;
        const char *embedded;
        bool (*write)(text_buffer *);
        const char *open;
        const char *close;
    };
    const std::vector<asset_case> cases = {
        {"theme.css", page_asset_theme_css, write_theme_css, "<style>\n", "</style>\n"},
        {"theme.js", page_asset_theme_js, write_theme_script, "<script>\n", "</script>\n"},
        {"pager.js", page_asset_pager_js, write_table_pager_script, "<script>\n", "</script>\n"},
        {"zoom.js", page_asset_zoom_js, write_zoom_script, "<script>\n", "</script>\n"},
    };
    for (const asset_case &c : cases) {
        const std::string file = asset_file(c.file);
        // An asset with no content stops this case before the comparisons below.
        ASSERT_FALSE(file.empty()) << c.file;
        EXPECT_EQ(std::string(c.embedded), file) << c.file;
        page_text p;
        ASSERT_TRUE(c.write(&p.b)) << c.file;
        EXPECT_EQ(p.str(), std::string(c.open) + file + c.close) << c.file;
        // Nothing inside may close the element early.
        EXPECT_EQ(file.find("</"), std::string::npos) << c.file;

        page_text refused;
        // The limit holds to the end of this iteration, so nothing the writer needs can grow the
        // buffer.
        heap_limit none(0);
        EXPECT_FALSE(c.write(&refused.b)) << c.file;
    }
}

TEST(PageKit, ThemeSheetPalettesAndClasses) {
    const std::string css = asset_file("theme.css");
    // The text of the block that starts at the first occurrence of `head`.
    auto block = [&](const std::string &head) {
        size_t at = css.find(head);
        if (at == std::string::npos) return std::string();
        size_t open = css.find('{', at + head.size() - 1);
        size_t close = css.find('}', open);
        return css.substr(open, close - open);
    };
    const std::string light = block(":root {");
    const std::string dark = block(":root[data-theme=\"dark\"] {");
    const std::string media = block("@media (prefers-color-scheme: dark) {\n  :root:not([data-theme=\"light\"]) {");
    ASSERT_FALSE(light.empty());
    ASSERT_FALSE(dark.empty());
    ASSERT_FALSE(media.empty());
    EXPECT_EQ(unindented(dark), unindented(media)) << "the system's dark scheme and the chosen one look the same";

    struct colour {
        const char *property;
        const char *light;
        const char *dark;  // null: not redefined
    };
    const std::vector<colour> palette = {
        {"--bg", "#eef1f4", "#0e1318"},        {"--surface", "#ffffff", "#161d24"},
        {"--surface-sunken", "#f4f6f8", "#10151a"}, {"--ink", "#131a22", "#e7edf2"},
        {"--ink-soft", "#55636f", "#9aa8b3"},  {"--muted", "#8b96a1", "#5c6b78"},
        {"--line", "#e1e6eb", "#232c35"},      {"--line-strong", "#cbd3da", "#303b45"},
        {"--accent", "#0b7285", "#35b6c4"},    {"--accent-ink", "#ffffff", "#051417"},
        {"--accent-soft", "#e1f3f4", "#12292c"}, {"--logo-accent", "#2952cc", "#6f92f2"},
        {"--ref", "#FF7F0E", nullptr},         {"--dut", "#1F77B4", nullptr},
        {"--pass", "#2E7D32", "#6fbf73"},      {"--pass-soft", "#e6f2e6", "#142a17"},
        {"--pass-line", "#b9d8b8", "#2b4a2e"}, {"--fail", "#C62828", "#e2857b"},
        {"--fail-soft", "#fbe8e6", "#2c1815"}, {"--fail-line", "#edb6ae", "#55302a"},
        {"--gate", "#a5610f", "#e3a25c"},      {"--gate-bg", "#f6e9d7", "#2a2114"},
        {"--gauge-mid", "#e8c93a", "#e8c93a"}, {"--gauge-good", "#b08a10", "#d9b23c"},
        {"--gauge-poor-soft", "#e8a29c", "#7a453f"}, {"--gauge-fair-soft", "#e8c896", "#7a5f3a"},
        {"--gauge-mid-soft", "#e8dc96", "#7a7040"}, {"--gauge-good-soft", "#a8cfa0", "#4a6b4a"},
        {"--ref-trace", "var(--ref)", nullptr}, {"--dut-trace", "var(--dut)", nullptr},
        {"--shadow", "0 1px 2px rgba(20, 30, 40, 0.06), 0 6px 20px -8px rgba(20, 30, 40, 0.12)",
         "0 1px 2px rgba(0, 0, 0, 0.4), 0 8px 24px -10px rgba(0, 0, 0, 0.5)"},
    };
    for (const colour &c : palette) {
        // Each declaration must be written exactly as two spaces, name, colon, space, value and
        // semicolon.
        EXPECT_NE(light.find(std::string("  ") + c.property + ": " + c.light + ";"), std::string::npos) << c.property;
        if (c.dark) {
            EXPECT_NE(dark.find(std::string("  ") + c.property + ": " + c.dark + ";"), std::string::npos) << c.property;
        } else {
            // Matching up to the colon keeps --ref from matching --ref-trace.
            EXPECT_EQ(dark.find(std::string("  ") + c.property + ":"), std::string::npos) << c.property;
        }
    }

    // Every class the pages write has a rule.
    const std::vector<std::string> selectors = {
        ".dash", ".topbar", ".topbar .brand", ".glyph", ".name", ".meta", ".right", ".theme-toggle",
        ".signal-row", ".signal-id", ".signal-id.dut", ".signal-id.single", ".tag", ".fname", ".signal-meta",
        ".kpi-grid", ".kpi", ".kpi-sub", ".kpi-note", ".kpi.verdict", ".kpi.verdict.ok", ".nav-tabs",
        "a[data-fail]", ".card", ".card-head", ".htext", "h3", ".sub", ".card-body", "p.desc", ".badge",
        ".badge.pass", ".badge.fail", ".badge.info", ".tile-row", ".tile", ".v.pass", ".v.fail", ".pct",
        ".v-sub", ".delta", ".tile-wide", ".card-row-gap", ".diffrate-bar", ".diffrate-bar-track",
        ".diffrate-bar-fill", ".diffrate-bar-label", ".compare-table-wrap", ".compare-table-title",
        ".compare-table", "td.fail", ".loudness-delta-label", ".align-gauge", ".align-gauge-track",
        ".align-gauge-pointer", ".align-gauge-value", ".align-gauge-num", ".align-gauge-word",
        ".align-gauge-caption", ".excellent", ".good", ".fair", ".poor", ".spectral-snap-tabs", ".snap-tab",
        ".snap-tab.active", ".snap-tab-dot", ".snap-tab-db", ".spectral-snap-panels .snap-panel[hidden]",
        ".spectral-rollup", ".fail-detail", ".channel-gallery-heading", ".scope", ".scope-head", ".title",
        ".zoom-toolbar", ".zoom-hint", ".zoom-reset", ".trace-toggle", ".trace-toggle button", ".active",
        ".active.ref-active", ".active.dut-active", ".zoom-frame", "[data-zoom-kind=\"waveform\"]", ".zoom-box",
        ".legend-row", ".sw", "table.dt", ".dt-numbered", ".overflow-x", ".dt-pager", ".dt-pager-status",
        ".chart-note", "footer", ".footer-row-top", ".footer-row-tester", "footer b", "::selection",
        "@media (prefers-reduced-motion: reduce)", "@media (max-width: 720px)", "@media (max-width: 960px)",
    };
    // A plain substring search: a selector found inside a longer one, such as .active inside
    // .active.ref-active, also counts.
    for (const std::string &s : selectors) EXPECT_NE(css.find(s), std::string::npos) << s;
}

TEST(PageKit, ScriptContracts) {
    // The names that stored choices and written pages rely on.
    const std::string theme = asset_file("theme.js");
    // Each name is searched with its quotes, so it must appear as that literal in the script, not
    // just as a word anywhere.
    for (const char *s : {"'corvane-report-theme'", "'themeToggle'", "'data-theme'", "'.ti-sun'", "'.ti-moon'",
                          "'Switch to light theme'", "'Switch to dark theme'", "(prefers-color-scheme: dark)"}) {
        EXPECT_NE(theme.find(s), std::string::npos) << s;
    }
    const std::string pager = asset_file("pager.js");
    for (const char *s : {"table[data-page-size]", "'.overflow-x'", "'dt-pager'", "[data-dt-prev]", "[data-dt-next]",
                          "'.dt-pager-status'", "'Page '", "' of '"}) {
        EXPECT_NE(pager.find(s), std::string::npos) << s;
    }
    const std::string zoom = asset_file("zoom.js");
    // The zoom script must also keep its three constants at exactly these values.
    for (const char *s : {".zoom-frame[data-zoom-kind]", "script[type=\"application/json\"]", ".zoom-reset[data-zoom-target]",
                          ".trace-toggle[data-target]", "'data-trace-mode'", "'.zoom-box'", "VIEW_WIDTH_PX = 1000",
                          "MIN_SPAN_FRAC = 0.002", "AMP_MAX = 1.2"}) {
        EXPECT_NE(zoom.find(s), std::string::npos) << s;
    }
}
