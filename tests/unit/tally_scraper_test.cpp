// The report scraper: what it reads from hand-made pages, and the streamed
// reading (bounded window, any chunk seam) against the reading of the whole
// text on many generated pages.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/page_markers.h"
#include "tally/scraper.h"
#include "test_support.h"

namespace {

// Copies the first n rows of a fixed-size label array into strings. Rows past the count are
// ignored even if they hold text.
std::vector<std::string> labels(const char (*list)[REPORT_TEXT_SIZE], size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.emplace_back(list[i]);
    return out;
}

// Everything an entry says, for comparisons that name the difference.
std::string describe(const report_entry &e) {
    // Packs every scraped field into one string, so when two readings differ the failure message
    // shows which field differs. Labels are separated by '|'. relative_path is left out because
    // both readings are always given "r.html".
    std::string s = "status=" + std::to_string(e.status) + " passed=" + std::to_string(e.passed) + " mode=[" +
                    e.analysis_mode + "] sub=[" + e.analysis_mode_sub + "] failed=[";
    for (const std::string &l : labels(e.failed_checks, e.failed_check_count)) s += l + "|";
    s += "] nongating=[";
    for (const std::string &l : labels(e.non_gating_checks, e.non_gating_check_count)) s += l + "|";
    return s + "] error=[" + e.error + "]";
}

// Reads the page from memory in one piece and uses "r.html" as the entry's relative path.
report_entry scrape(const std::string &page) {
    report_entry e;
    parse_report_text(page.data(), page.size(), "r.html", &e);
    return e;
}

// Puts the page in an anonymous in-memory file (memfd_create is Linux-specific) so the descriptor
// reader can be driven with any window capacity and chunk size. If the write fails, the test is
// marked failed and an untouched entry is returned.
report_entry scrape_streamed(const std::string &page, size_t capacity, size_t chunk) {
    report_entry e;
    const int fd = memfd_create("page", 0);
    if (fd < 0 || write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
        ADD_FAILURE() << "memfd";
        if (fd >= 0) close(fd);
        return e;
    }
    parse_report_fd(fd, "r.html", &e, capacity, chunk);
    close(fd);
    return e;
}

// The marker macro is a string literal, so it joins the adjacent literals at compile time. The
// verdict value then follows in a class "v" div.
std::string verdict_kpi(const std::string &value) {
    return "<div class=\"kpi verdict\">\n" PAGE_MARKER_OVERALL_VERDICT "\n<div class=\"v\">" + value + "</div>\n</div>\n";
}

// The sub-line is added only when sub is non-empty. `between` lets a case put a blank line
// ("\n\n") before the sub-line, which the scraper then treats as having no sub-line.
std::string mode_kpi(const std::string &mode, const std::string &sub, const std::string &between = "\n") {
    std::string s = "<div class=\"kpi\">\n" PAGE_MARKER_ANALYSIS_MODE "<div class=\"v\">" + mode + "</div>";
    if (!sub.empty()) s += between + "<div class=\"kpi-sub\">" + sub + "</div>\n";
    return s + "</div>\n";
}

// Each tab goes on its own line between the nav opening and closing tags, as the report pages lay
// it out.
std::string nav(const std::vector<std::string> &tabs) {
    std::string s = "<nav class=\"nav-tabs\">\n";
    for (const std::string &t : tabs) s += t + "\n";
    return s + "</nav>\n";
}

// The text is inserted exactly as given, so callers pass already-escaped HTML. A second paragraph
// follows, so the scraper must stop at the first "</p>".
std::string error_paragraph(const std::string &escaped) {
    return "<section class=\"card\" id=\"run-error\">\n<p class=\"run-error\">" + escaped + "</p>\n<p>x</p>\n";
}

// A minimal start of a page, shared by the hand-made cases so that the markers are the only
// difference between them.
const std::string head = "<!doctype html>\n<html><head><style>body{}</style></head><body>\n";

}  // namespace

TEST(TallyScraper, ReadsVerdictLabelsModeAndErrorText) {
    struct case_ {
        const char *name;
        std::string page;
        report_status status;
        int passed;
        std::vector<std::string> failed, nongating;
        std::string mode, sub, error;
    };
    // Three kinds of tab: data-fail only, both marks, and data-nongating only. Together they show
    // how each mark sorts a label into the gating or the non-gating list.
    const std::string fail_tab = "<a href=\"#level\" data-fail>Level Fidelity</a>";
    const std::string both_tab = "<a href=\"#loudness\" data-fail data-nongating>Loudness</a>";
    const std::string nongating_only = "<a href=\"#x\" data-nongating>Odd</a>";
    std::vector<std::string> seventeen;
    // Seventeen failing tabs labelled "Check 0" to "Check 16". Only the first sixteen labels are
    // expected back.
    for (int i = 0; i < 17; ++i) seventeen.push_back("<a href=\"#c\" data-fail>Check " + std::to_string(i) + "</a>");
    std::vector<std::string> first16;
    for (int i = 0; i < 16; ++i) first16.push_back("Check " + std::to_string(i));
    // The lengths are chosen to go past the cuts: 45 characters are cut to 39, and 700 characters
    // are cut to 639.
    const std::string long_mode(45, 'M');
    const std::string long_error(700, 'e');
    // The character-boundary cases work like this. 38 'a' plus the two-byte é makes 40 bytes,
    // which is over 39, so the é is dropped whole rather than cut in half. In the same way, 637
    // 'e' plus the three-byte € makes 640 bytes, which is over 639, so the error stops at 637.
    const std::vector<case_> cases = {
        {"fail with a gating and a non-gating tab", head + mode_kpi("Frequency Domain", "") + verdict_kpi("FAIL") +
                                                        nav({"<a href=\"#alignment\">Signal Alignment</a>", fail_tab, both_tab}),
         REPORT_ANALYZED, 0, {"Level Fidelity"}, {"Loudness"}, "Frequency Domain", "", ""},
        {"pass moves a failing tab to non-gating", head + verdict_kpi("PASS") + nav({fail_tab}), REPORT_ANALYZED, 1, {},
         {"Level Fidelity"}, "", "", ""},
        {"non-gating mark alone gives no label", head + verdict_kpi("FAIL") + nav({nongating_only}), REPORT_ANALYZED, 0,
         {}, {}, "", "", ""},
        {"mode value and sub-line", head + mode_kpi("Bit-Exact", "Frequency Sweep") + verdict_kpi("PASS"),
         REPORT_ANALYZED, 1, {}, {}, "Bit-Exact", "Frequency Sweep", ""},
        {"45-character mode is cut to 39", head + mode_kpi(long_mode, "") + verdict_kpi("PASS"), REPORT_ANALYZED, 1, {},
         {}, long_mode.substr(0, 39), "", ""},
        {"blank line before the sub-line leaves it empty", head + mode_kpi("Bit-Exact", "Sub", "\n\n") + verdict_kpi("FAIL"),
         REPORT_ANALYZED, 0, {}, {}, "Bit-Exact", "", ""},
        {"a cut never splits a character",
         head + mode_kpi(std::string(38, 'a') + "\xC3\xA9", "") + verdict_kpi("FAIL"), REPORT_ANALYZED, 0, {}, {},
         std::string(38, 'a'), "", ""},
        {"verdict label without a value is a failed report", head + "<div class=\"k\">Overall Verdict</div>\n",
         REPORT_ANALYZED, 0, {}, {}, "", "", ""},
        {"PASSED counts as PASS", head + verdict_kpi("PASSED"), REPORT_ANALYZED, 1, {}, {}, "", "", ""},
        {"17 failing tabs keep 16", head + verdict_kpi("FAIL") + nav(seventeen), REPORT_ANALYZED, 0, first16, {}, "",
         "", ""},
        {"nav without its end gives no label", head + verdict_kpi("FAIL") + "<nav class=\"nav-tabs\">\n" + fail_tab,
         REPORT_ANALYZED, 0, {}, {}, "", "", ""},
        {"error entities decoded, incomplete one kept",
         head + verdict_kpi("ERROR") + error_paragraph("a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39; &am"),
         REPORT_ERRORED, 0, {}, {}, "", "", "a <b> & \"c\" 'd' &am"},
        {"error cut to 639", head + verdict_kpi("ERROR") + error_paragraph(long_error), REPORT_ERRORED, 0, {}, {}, "",
         "", long_error.substr(0, 639)},
        {"error cut on a character boundary",
         head + verdict_kpi("ERROR") + error_paragraph(std::string(637, 'e') + "\xE2\x82\xAC" + "tail"), REPORT_ERRORED,
         0, {}, {}, "", "", std::string(637, 'e')},
        {"errored run reads no navigation",
         head + mode_kpi("M", "") + verdict_kpi("ERROR") + nav({fail_tab}) + error_paragraph("x"), REPORT_ERRORED, 0,
         {}, {}, "", "", "x"},
        {"error page without its paragraph", head + verdict_kpi("ERROR"), REPORT_ERRORED, 0, {}, {}, "", "", ""},
        {"no verdict marker", head + "<p>plot</p>" + nav({fail_tab}), REPORT_NOT_ANALYZE_REPORT, 0, {}, {}, "", "", ""},
        {"empty file", "", REPORT_NOT_ANALYZE_REPORT, 0, {}, {}, "", "", ""},
    };
    // SCOPED_TRACE adds the case name to every failure inside this iteration.
    for (const case_ &c : cases) {
        SCOPED_TRACE(c.name);
        const report_entry e = scrape(c.page);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.passed, c.passed);
        EXPECT_EQ(labels(e.failed_checks, e.failed_check_count), c.failed);
        EXPECT_EQ(labels(e.non_gating_checks, e.non_gating_check_count), c.nongating);
        EXPECT_EQ(std::string(e.analysis_mode), c.mode);
        EXPECT_EQ(std::string(e.analysis_mode_sub), c.sub);
        EXPECT_EQ(std::string(e.error), c.error);
        // The relative path passed to the parser is copied into the entry unchanged.
        EXPECT_STREQ(e.relative_path, "r.html");
        // The streamed reading gives the same entry even with a tiny window.
        EXPECT_EQ(describe(scrape_streamed(c.page, 4096, 5)), describe(e));
    }
}

// In `text`, "xx" plus the 15-character opening div tag puts "value" at offset 17, ending at 22.
// "</div>" ends at 28, and the second div starts at 29.
TEST(TallyScraper, FindInRangeAndReadDivText) {
    const char text[] = "xx<div class=\"v\">value</div>\n<div class=\"v\">";
    const char *end = text + strlen(text);
    EXPECT_EQ(find_in_range(text, end, "value"), text + 17);
    EXPECT_EQ(find_in_range(text + 18, end, "value"), nullptr);
    // An end pointer of 21 cuts "value" one byte short. With 22 the whole word lies inside the
    // range.
    EXPECT_EQ(find_in_range(text, text + 21, "value"), nullptr);  // must lie entirely before end
    EXPECT_EQ(find_in_range(text, text + 22, "value"), text + 17);
    // A range whose end comes before its start finds nothing, even though "x" is in the text.
    EXPECT_EQ(find_in_range(end, text, "x"), nullptr);

    char out[REPORT_TEXT_SIZE] = "untouched";
    // From the start of `text`, the "xx" comes before the div. Nothing may be skipped, so there is
    // no match and `out` keeps its old text.
    EXPECT_EQ(read_div_text(text, end, "v", out), nullptr);  // no blank or text is skipped
    EXPECT_STREQ(out, "untouched");
    // The return value points just past "</div>", which is text + 28.
    EXPECT_EQ(read_div_text(text + 2, end, "v", out), text + 28);
    EXPECT_STREQ(out, "value");
    // The second div at offset 29 has no closing tag, so nothing is read and `out` keeps "value".
    EXPECT_EQ(read_div_text(text + 29, end, "v", out), nullptr);  // no "</div>" after it
    EXPECT_STREQ(out, "value");
    // A 64-character class name gives no match either.
    EXPECT_EQ(read_div_text(text + 2, end, std::string(64, 'c').c_str(), out), nullptr);
}

// Pages made of the markers' pieces, entity fragments, multi-byte
// characters and filler, in random order and amounts, so that every marker
// falls across chunk seams and window slides somewhere.
TEST(TallyScraper, StreamedReadingMatchesTheWholeText) {
    // The pieces from index 17 to 29 are the last thirteen entries. The text lambda below draws
    // label text from them only.
    const std::vector<std::string> pieces = {
        PAGE_MARKER_OVERALL_VERDICT, "\n", PAGE_MARKER_KPI_VALUE, "PASS", "FAIL", "ERROR", "</div>",
        PAGE_MARKER_ANALYSIS_MODE, "<div class=\"kpi-sub\">", PAGE_MARKER_NAV_OPEN, PAGE_MARKER_NAV_CLOSE, "<a ",
        " href=\"#x\"", PAGE_MARKER_DATA_FAIL, PAGE_MARKER_DATA_NONGATING, ">", "</a>", "Label", "\xC3\xA9",
        "\xE2\x82\xAC", PAGE_MARKER_RUN_ERROR_OPEN, PAGE_MARKER_RUN_ERROR_CLOSE, "&amp;", "&lt;", "&#39;", "&quot;",
        "&", "&am", std::string(1, '\0'), "<"};
    // A fixed seed produces the same 300 pages on every run, so a failing round can be reproduced.
    std::mt19937 rng(20261214);
    int with_labels = 0, with_error = 0, with_mode = 0;
    for (int round = 0; round < 300; ++round) {
        // Random text of the kinds a label or an error can hold.
        auto text = [&](size_t max) {
            std::string t;
            // The length target can be 0. Whole pieces are appended, so the text may overshoot max
            // by up to one piece.
            const size_t n = rng() % (max + 1);
            while (t.size() < n) t += pieces[17 + rng() % 13];  // Label, characters, entities, NUL, '<'
            return t;
        };
        // "PASSED", "ERR" and the empty string are near-misses placed next to the real verdict
        // values.
        auto value = [&]() { return std::vector<std::string>{"PASS", "FAIL", "ERROR", "PASSED", "ERR", ""}[rng() % 6]; };
        std::string page;
        // Each page has 1 to 40 parts.
        const int parts = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < parts; ++i) {
            switch (rng() % 8) {
            case 0:
                page += std::string(rng() % 3000, static_cast<char>('a' + rng() % 26));  // filler that moves the seams
                break;
            case 1:
                page += verdict_kpi(value());
                break;
            case 2:
                // In one case out of four, a blank line comes before the sub-line.
                page += mode_kpi(text(60), text(60), rng() % 4 ? "\n" : "\n\n");
                break;
            case 3: {
                std::vector<std::string> tabs;
                // Each page gets up to 19 tabs. Each tab is marked failing with chance 1/2 and
                // non-gating with chance 1/3, independently.
                for (auto k = rng() % 20; k > 0; --k)
                    tabs.push_back(std::string("<a href=\"#c\"") + (rng() % 2 ? PAGE_MARKER_DATA_FAIL : "") +
                                   (rng() % 3 ? "" : PAGE_MARKER_DATA_NONGATING) + ">" + text(50) + "</a>");
                page += nav(tabs);
                break;
            }
            case 4:
                // The long error can reach 5000 characters, more than the 4096-byte window used
                // below, so the error paragraph can span window slides.
                page += error_paragraph(text(rng() % 2 ? 100 : 5000));
                break;
            default:
                page += pieces[rng() % pieces.size()];
            }
        }
        // The whole-text reading is the reference that every streamed reading must match.
        const report_entry whole = scrape(page);
        // These counters show that the random pages actually produce labels, errors and modes,
        // rather than only pages with nothing to find.
        with_labels += whole.failed_check_count + whole.non_gating_check_count > 0;
        with_error += whole.error[0] != 0;
        with_mode += whole.analysis_mode[0] != 0;
        // Chunk sizes from one byte up to the full window move the seams differently across the
        // same page.
        for (size_t chunk : {size_t(1), size_t(7), size_t(64), size_t(4096)}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk) + ", " +
                         std::to_string(page.size()) + " bytes");
            // An ASSERT ends the whole test at the first mismatch, so the trace names the exact
            // round and chunk size.
            ASSERT_EQ(describe(scrape_streamed(page, 4096, chunk)), describe(whole));
        }
    }
    // The generator reaches every kind of finding often enough to matter.
    EXPECT_GT(with_labels, 20);
    EXPECT_GT(with_error, 20);
    EXPECT_GT(with_mode, 20);
}

// Each path here cannot be read as a regular file, and each one must come back as
// REPORT_UNREADABLE.
TEST(TallyScraper, FilesThatCannotBeReadAreUnreadable) {
    ts::temp_dir dir;
    report_entry e;
    parse_report_file(dir.file("missing.html").c_str(), "missing.html", &e);
    EXPECT_EQ(e.status, REPORT_UNREADABLE);
    // A FIFO with no writer is never waited on.
    ASSERT_EQ(mkfifo(dir.file("pipe.html").c_str(), 0644), 0);
    parse_report_file(dir.file("pipe.html").c_str(), "pipe.html", &e);
    EXPECT_EQ(e.status, REPORT_UNREADABLE);
    // A folder can be opened by name but is not a report file, so it is unreadable too.
    parse_report_file(dir.path.c_str(), "folder.html", &e);
    EXPECT_EQ(e.status, REPORT_UNREADABLE);
    // The same entry is reused after the failures. It comes back analyzed and passed, so a
    // readable file overwrites the earlier status.
    ts::write_file(dir.file("ok.html"), head + verdict_kpi("PASS"));
    parse_report_file(dir.file("ok.html").c_str(), "ok.html", &e);
    EXPECT_EQ(e.status, REPORT_ANALYZED);
    EXPECT_EQ(e.passed, 1);
}
