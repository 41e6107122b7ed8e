// The run-error page: its own bytes against a golden file, the markers that
// corvtally reads, and the write.
#include "report/error_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "report/brand.h"
#include "report/page_kit.h"
#include "test_support.h"

namespace {

std::string kit_piece(bool (*writer)(text_buffer *)) {
    text_buffer b;
    text_buffer_init(&b);
    std::string text = writer(&b) && b.data ? b.data : "";
    text_buffer_free(&b);
    return text;
}

void replace_once(std::string &text, const std::string &piece, const std::string &marker) {
    const size_t at = text.find(piece);
    ASSERT_NE(at, std::string::npos) << marker;
    text.replace(at, piece.size(), marker);
}

std::string build(const error_page_data &data, const char *timestamp = "2024-01-02 03:04:05 UTC") {
    text_buffer b;
    text_buffer_init(&b);
    const bool ok = build_error_page(&b, &data, timestamp);
    std::string page = ok && b.data ? b.data : "";
    text_buffer_free(&b);
    EXPECT_TRUE(ok);
    return page;
}

// Undoes the five escapes, as corvtally does.
std::string html_decode(std::string s) {
    const std::pair<const char *, const char *> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto &e : entities) {
        for (size_t at = s.find(e.first); at != std::string::npos; at = s.find(e.first, at + 1))
            s.replace(at, strlen(e.first), e.second);
    }
    return s;
}

}  // namespace

// The page's own bytes; the shared theme pieces (tested with the page kit) and
// the timestamp stand as markers in the golden file. Set
// CORVANE_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
TEST(ErrorPage, MatchesGolden) {
    error_page_data data{};
    data.ref_path = "takes/ref<1>.wav";
    data.dut_path = "C:\\cap\\dut & 'b'.wav";
    data.error_text =
        "failed to read --ref 'takes/ref<1>.wav' (file not found or not readable); --ref is 44100 Hz but "
        "\"x\" & y";
    data.version = "0.7.1-beta";
    std::string page = build(data);
    replace_once(page, kit_piece(write_theme_css), "@THEME_CSS@");
    replace_once(page, kit_piece(write_theme_toggle), "@THEME_TOGGLE@");
    replace_once(page, kit_piece(write_theme_script), "@THEME_SCRIPT@");
    replace_once(page, "2024-01-02 03:04:05 UTC", "@TIMESTAMP@");
    ts::expect_golden("error_page.html", page);
}

TEST(ErrorPage, MarkersThatCorvtallyReads) {
    error_page_data data{};
    data.ref_path = "a/b\\c.wav";
    data.dut_path = "d.wav";
    const std::string text = "<tag> & \"quoted\" 'apos'; second message\twith a tab";
    data.error_text = text.c_str();
    data.version = "0.7.1-beta";
    const std::string page = build(data);

    const std::string kpi = "<div class=\"k\">Overall Verdict</div>\n<div class=\"v\">";
    const size_t at = page.find(kpi);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.substr(at + kpi.size(), 11), "ERROR</div>");
    EXPECT_EQ(page.find(kpi, at + 1), std::string::npos);

    const std::string open = "<p class=\"run-error\">";
    const size_t p = page.find(open);
    ASSERT_NE(p, std::string::npos);
    const size_t end = page.find("</p>", p);
    const std::string paragraph = page.substr(p + open.size(), end - p - open.size());
    EXPECT_EQ(paragraph, "&lt;tag&gt; &amp; &quot;quoted&quot; &#39;apos&#39;; second message\twith a tab");
    EXPECT_EQ(html_decode(paragraph), text);

    EXPECT_NE(page.find("<span class=\"fname\">a/<wbr>b\\<wbr>c.wav</span>"), std::string::npos);
    EXPECT_NE(page.find(std::string("<span class=\"glyph\">") + brand_glyph_svg + "</span>"), std::string::npos);
    // The page is not an analyze report: nothing that would make corvtally
    // take it for one.
    EXPECT_EQ(page.find("Analysis Mode"), std::string::npos);
    EXPECT_EQ(page.find("corvane-results"), std::string::npos);
}
