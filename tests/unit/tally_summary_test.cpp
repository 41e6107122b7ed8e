// The summary page and the summary JSON, written from hand-made entries.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally/summary_json.h"
#include "tally/summary_page.h"
#include "tally/text_out.h"
#include "core/file_ops.h"
#include "test_support.h"

namespace {

// clear_report_entry resets the entry and stores the path before the status and passed flag are
// set. `passed` is narrowed to the uint8_t field.
report_entry entry(const char *path, report_status status, int passed = 0) {
    report_entry e;
    clear_report_entry(&e, path);
    e.status = status;
    e.passed = static_cast<uint8_t>(passed);
    return e;
}

// Writes into the next free slot of the gating or non-gating list and increments that list's
// count. Labels therefore appear in the order they were added.
void add_label(report_entry *e, bool gating, const char *label) {
    char *slot = gating ? e->failed_checks[e->failed_check_count++] : e->non_gating_checks[e->non_gating_check_count++];
    strcpy(slot, label);
}

// The view built by data() points into this object's vectors and strings. It is valid only while
// the summary lives and its vectors are not changed.
struct summary {
    std::vector<report_entry> entries;
    std::vector<other_file> others;
    std::string dir = "runs";
    summary_page_data data() const {
        summary_page_data d;
        d.scanned_directory = dir.c_str();
        d.entries = entries.data();
        d.entry_count = entries.size();
        d.other_files = others.data();
        d.other_file_count = others.size();
        // A fixed version string keeps the page and JSON text the same from run to run.
        d.version = "0.7.1-beta";
        return d;
    }
    // The timestamp is fixed for the same reason. The output path decides where the report links
    // start from, as the link tests show.
    std::string page(const char *output = "summary.html") const {
        ts::page_text t;
        const summary_page_data d = data();
        EXPECT_TRUE(build_summary_html(&t.b, output, &d, "2026-03-01 14:05:09 UTC"));
        return t.str();
    }
    std::string json() const {
        ts::page_text t;
        const summary_page_data d = data();
        EXPECT_TRUE(build_summary_json(&t.b, &d));
        return t.str();
    }
};

// The search restarts one byte past each match, so overlapping occurrences are counted.
size_t count(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The rows of the page in order: "number href shown-name".
std::vector<std::string> rows(const std::string &page) {
    std::vector<std::string> out;
    const std::string open = "<td>", link = "</td><td class=\"wrap\"><a href=\"";
    // Every "<td>" is checked, but only one that opens a row counts as a first cell.
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        // A row's first cell, the row shown or hidden by the pager.
        const bool first = (at >= 4 && page.compare(at - 4, 4, "<tr>") == 0) ||
                           (at >= 11 && page.compare(at - 11, 11, "<tr hidden>") == 0);
        if (!first) continue;
        // The first cell holds the row number. A results row has a link cell straight after it:
        // the first "</td>" after the number must be where that link cell begins.
        const size_t num = at + open.size();
        const size_t cell = page.find(link, num);
        if (cell == std::string::npos || page.find("</td>", num) != cell) continue;  // not a results row
        const size_t href = cell + link.size();
        const size_t href_end = page.find("\">", href);
        const size_t name_end = page.find("</a>", href_end);
        // Produces "number href shown-name", for example "1 runs/d.html d". The shown name is the
        // text between `">` and "</a>".
        out.push_back(page.substr(num, cell - num) + " " + page.substr(href, href_end - href) + " " +
                      page.substr(href_end + 2, name_end - href_end - 2));
    }
    return out;
}

// Builds one KPI block exactly as the page writes it, so counts can be checked in their
// surrounding markup.
std::string kpi(const char *key, size_t value) {
    return std::string("<div class=\"kpi\">\n<div class=\"k\">") + key + "</div>\n<div class=\"v\">" +
           std::to_string(value) + "</div>\n</div>\n";
}

}  // namespace

TEST(TallySummaryPage, EmptyFolderPassesWithOnlyThePassedTable) {
    const std::string page = summary{}.page();
    // rfind from position 0 checks that the page starts with summary_page_head.
    EXPECT_EQ(page.rfind(summary_page_head, 0), 0u);
    EXPECT_NE(page.find("<div class=\"kpi-grid\">\n" + kpi("Total Reports", 0) + kpi("Passed", 0) + kpi("Failed", 0) +
                        "<div class=\"kpi verdict ok\">\n<div class=\"k\">Suite Verdict</div>\n<div class=\"v\">PASS"),
              std::string::npos);
    EXPECT_EQ(count(page, "<p class=\"compare-table-title\">"), 1u);
    EXPECT_NE(page.find("<p class=\"compare-table-title\">Passed</p>\n<div class=\"overflow-x\">\n<table class=\"dt "
                        "dt-numbered dt-wrap\">\n<thead>\n"),
              std::string::npos);
    EXPECT_NE(page.find("</thead>\n<tbody>\n</tbody>\n"), std::string::npos);
    for (const char *absent : {">Errored<", "other-files", "with-errored", "data-page-size=", "<div class=\"dt-pager\">"})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    EXPECT_NE(page.find("<span>summary generated 2026-03-01 14:05:09 UTC</span>\n</div>\n</footer>\n</div>\n<script>"),
              std::string::npos);
    // The last 16 bytes are the closing body and html tags with their newlines.
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
}

// Files that are no reports, and folders that were not searched, which
// are listed as unreadable with their reason: each fails the suite alone.
TEST(TallySummaryPage, OtherFilesFailTheSuite) {
    // Without the "ok" class, this is the failing form of the verdict block.
    const std::string fail_kpi = "<div class=\"kpi verdict\">\n<div class=\"k\">Suite Verdict</div>\n<div class=\"v\">FAIL";
    summary s;
    // Neither entry is analyzed, yet each makes the suite fail. Both are listed as plain rows with
    // a break opportunity after the slash, and only the unreadable one is marked "(unreadable)".
    s.entries = {entry("notes.html", REPORT_NOT_ANALYZE_REPORT), entry("gone/x.html", REPORT_UNREADABLE)};
    std::string page = s.page();
    EXPECT_NE(page.find(fail_kpi), std::string::npos);
    EXPECT_NE(page.find("<tr><td class=\"wrap\">notes.html</td></tr>\n<tr><td class=\"wrap\">gone/<wbr>x.html "
                        "<small>(unreadable)</small></td></tr>\n"),
              std::string::npos);

    summary folder;
    folder.entries = {entry("ok.html", REPORT_ANALYZED, 1)};
    // The analyzed entry passed, so only the folder that was not searched can fail the suite. Its
    // reason is HTML-escaped on the page. In the JSON it becomes "unreadable", and total_reports
    // counts only the analyzed entry.
    folder.others = {other_file{"closed/", true, "cannot open: <denied>"}};
    page = folder.page();
    EXPECT_NE(page.find(fail_kpi), std::string::npos);
    EXPECT_NE(page.find("<tr><td class=\"wrap\">closed/<wbr> <small>(not searched: cannot open: &lt;denied&gt;)"
                        "</small></td></tr>\n"),
              std::string::npos);
    const std::string json = folder.json();
    EXPECT_NE(json.find("\"total_reports\": 1,\n    \"passed\": 1,\n"), std::string::npos);
    EXPECT_NE(json.find("    \"other_files\": [\n        { \"relative_path\": \"closed/\", \"reason\": \"unreadable\" }\n"
                        "    ]\n}\n"),
              std::string::npos);
}

TEST(TallySummaryPage, TablesSortNumberAndShowChecks) {
    summary s;
    report_entry b = entry("suite/b.html", REPORT_ANALYZED, 1);
    strcpy(b.analysis_mode, "Bit-Exact");
    strcpy(b.analysis_mode_sub, "Frequency Sweep");
    report_entry a = entry("suite/a.html", REPORT_ANALYZED, 1);
    report_entry upper = entry("X.HTML", REPORT_ANALYZED, 1);
    strcpy(upper.analysis_mode_sub, "ignored without a mode");
    report_entry gating = entry("f2.htm", REPORT_ANALYZED, 0);
    add_label(&gating, true, "Level Fidelity");
    add_label(&gating, true, "A<B");
    add_label(&gating, false, "Loudness");
    report_entry nongating = entry("f1.html", REPORT_ANALYZED, 0);
    add_label(&nongating, false, "Bit Accuracy");
    report_entry err = entry("e.html", REPORT_ERRORED);
    strcpy(err.error, "--ref has 2 channel(s) & <more>");
    report_entry err2 = entry("d.html", REPORT_ERRORED);
    // The entries are given out of order. "o.html" is not analyzed and gives no row. The rows come
    // grouped as Errored, Failed and Passed, with one numbering running across the tables. Within
    // a table they go in byte order, so "X.HTML" comes before "suite/a.html".
    s.entries = {b, a, upper, gating, nongating, err, err2, entry("o.html", REPORT_NOT_ANALYZE_REPORT)};
    const std::string page = s.page();
    EXPECT_EQ(rows(page), (std::vector<std::string>{"1 runs/d.html d", "2 runs/e.html e", "3 runs/f1.html f1",
                                                    "4 runs/f2.htm f2", "5 runs/X.HTML X.HTML",
                                                    "6 runs/suite/a.html suite/<wbr>a",
                                                    "7 runs/suite/b.html suite/<wbr>b"}));
    // The Errored count adds a fourth KPI. The totals leave out the unanalyzed file: 7 = 3 passed
    // + 2 failed + 2 errored.
    EXPECT_NE(page.find("<div class=\"kpi-grid with-errored\">\n" + kpi("Total Reports", 7) + kpi("Passed", 3) +
                        kpi("Failed", 2) + kpi("Errored", 2)),
              std::string::npos);
    // The extra style for the four-KPI grid appears only when the with-errored class is used.
    EXPECT_NE(page.find("<style>\n.kpi-grid.with-errored {"), std::string::npos);
    // The error text is HTML-escaped in its cell.
    EXPECT_NE(page.find("<span class=\"badge fail\">ERROR</span></td><td class=\"wrap\" style=\"text-align:left\">"
                        "--ref has 2 channel(s) &amp; &lt;more&gt;</td></tr>\n"),
              std::string::npos);
    // An errored entry with no error text shows a dash instead of an empty cell.
    EXPECT_NE(page.find("ERROR</span></td><td class=\"wrap\" style=\"text-align:left\">&mdash;</td></tr>"),
              std::string::npos);
    // Gating labels are joined by commas and escaped. Non-gating labels go on a muted second line.
    EXPECT_NE(page.find("<span class=\"badge fail\">FAIL</span></td><td class=\"wrap\">Level Fidelity, A&lt;B<br><span "
                        "style=\"color:var(--muted);font-size:0.85em\">Not gating: Loudness</span></td></tr>\n"),
              std::string::npos);
    // An entry with only non-gating labels still gets the FAIL badge. Its check cell holds just
    // the muted line, and its empty mode shows a dash.
    EXPECT_NE(page.find("f1</a></td><td class=\"wrap\">&mdash;</td><td><span class=\"badge fail\">FAIL</span></td><td class=\"wrap\">"
                        "<span style=\"color:var(--muted);font-size:0.85em\">Not gating: Bit Accuracy</span></td></tr>\n"),
              std::string::npos);
    // The mode and its sub-line are joined by a middle dot, with the sub-line muted.
    EXPECT_NE(page.find(">suite/<wbr>b</a></td><td class=\"wrap\">Bit-Exact <span style=\"color:var(--muted);font-size:0.85em\">"
                        "&middot; Frequency Sweep</span></td><td><span class=\"badge pass\">PASS</span></td><td "
                        "class=\"wrap\">&mdash;</td></tr>\n"),
              std::string::npos);
    // A sub-line without a mode is not shown: the mode cell is a dash.
    EXPECT_NE(page.find(">X.HTML</a></td><td class=\"wrap\">&mdash;</td>"), std::string::npos);
    // This checks the order of the table titles on the page.
    const size_t errored = page.find("title\">Errored"), failed = page.find("title\">Failed"),
                 passed = page.find("title\">Passed");
    EXPECT_LT(errored, failed);
    EXPECT_LT(failed, passed);
}

// 100 and 101 rows sit on both sides of the 100-row page size.
TEST(TallySummaryPage, TablesAbove100RowsArePaged) {
    for (size_t n : {size_t(100), size_t(101)}) {
        summary s;
        std::vector<std::string> names;
        for (size_t i = 0; i < n; ++i) names.push_back("r" + std::to_string(1000 + i) + ".html");
        for (const std::string &name : names) s.entries.push_back(entry(name.c_str(), REPORT_ANALYZED, 1));
        const std::string page = s.page();
        // The page-size attribute and the pager buttons appear only when a table has more than 100
        // rows.
        EXPECT_EQ(count(page, "data-page-size=\"100\""), n > 100 ? 1u : 0u);
        EXPECT_EQ(count(page, "</table></div>\n<div class=\"dt-pager\">\n<button type=\"button\" data-dt-prev>Prev"
                              "</button>\n<span class=\"dt-pager-status\"></span>\n<button type=\"button\" "
                              "data-dt-next>Next</button>\n</div>\n"),
                  n > 100 ? 1u : 0u);
        EXPECT_EQ(rows(page).size(), n);
        // Rows past the first page start hidden: the browser lays out one page.
        EXPECT_EQ(count(page, "<tr hidden>"), n > 100 ? n - 100 : 0u);
    }
}

TEST(TallySummaryPage, LinksLeadFromTheSummaryFolderToTheReport) {
    ts::in_temp_dir here;
    // The scanned folder "runs" and the output folder "out" both exist under the temporary folder.
    ASSERT_EQ(ts::shell("mkdir -p runs/r1 out"), 0);
    summary s;
    s.entries = {entry("r1/report.html", REPORT_ANALYZED, 1)};
    // The link goes from the folder of the output page to the scanned folder, then to the entry's
    // path. The shown name drops ".html" and allows a break after the slash.
    EXPECT_EQ(rows(s.page("out/summary.html")), (std::vector<std::string>{"1 ../runs/r1/report.html r1/<wbr>report"}));
    // With the page written in the current folder, the link starts straight at "runs".
    EXPECT_EQ(rows(s.page("summary.html")), (std::vector<std::string>{"1 runs/r1/report.html r1/<wbr>report"}));
    // A folder that is not there yet (it is made before the page is
    // written) is placed by its name, as the browser will place it.
    EXPECT_EQ(rows(s.page("missing/summary.html")),
              (std::vector<std::string>{"1 ../runs/r1/report.html r1/<wbr>report"}));
}

// Each case gives a path, the expected href and the shown name. Characters with meaning in URLs or
// HTML are percent-encoded in the href. A colon in the first segment gets a "./" prefix so the
// browser does not read it as a scheme. Each invalid UTF-8 byte becomes one replacement character
// in the shown name.
TEST(TallySummaryPage, HrefsAreEncodedAndNamesStayValidText) {
    struct case_ {
        const char *path, *href, *shown;
    };
    const std::vector<case_> cases = {
        {"case#3.html", "case%233.html", "case#3"},
        {"50%.html", "50%25.html", "50%"},
        {"a b.html", "a%20b.html", "a b"},
        {"javascript:x.html", "./javascript%3Ax.html", "javascript:x"},
        {"q\"<&>'.html", "q%22%3C%26%3E%27.html", "q&quot;&lt;&amp;&gt;&#39;"},
        {"d:ir/x.html", "./d%3Air/x.html", "d:ir/<wbr>x"},
        {"\xC3\xA9t\xC3\xA9.html", "%C3%A9t%C3%A9.html", "\xC3\xA9t\xC3\xA9"},
        {"bad\xFF\x01.html", "bad%FF%01.html", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    ts::in_temp_dir here;
    for (const case_ &c : cases) {
        summary s;
        // With "." as the scanned folder, each href is the entry's path alone.
        s.dir = ".";
        s.entries = {entry(c.path, REPORT_ANALYZED, 1)};
        EXPECT_EQ(rows(s.page("summary.html")),
                  (std::vector<std::string>{std::string("1 ") + c.href + " " + c.shown}))
            << c.path;
    }
}

TEST(TallySummaryPage, DisplayNameCut) {
    char out[4096];
    report_display_name("suite/a.html", out);
    EXPECT_STREQ(out, "suite/a");
    report_display_name("b.htm", out);
    EXPECT_STREQ(out, "b");
    report_display_name("X.HTML", out);
    EXPECT_STREQ(out, "X.HTML");
    // 4094 'a' plus the two-byte é fill all 4096 bytes, leaving no room for the NUL. So the name
    // stops before the é and the 'b' is lost with it.
    const std::string long_name = std::string(4094, 'a') + "\xC3\xA9" + "b";
    report_display_name(long_name.c_str(), out);
    EXPECT_EQ(std::string(out), std::string(4094, 'a'));  // the character is not split
}

TEST(TallySummaryJson, EmptyFolder) {
    // An empty report list still writes both arrays, each closing on its own line.
    EXPECT_EQ(summary{}.json(),
              "{\n    \"scanned_directory\": \"runs\",\n    \"total_reports\": 0,\n    \"passed\": 0,\n"
              "    \"failed\": 0,\n    \"errored\": 0,\n    \"reports\": [\n],\n    \"other_files\": [\n]\n}\n");
}

// One document of every kind of entry, byte for byte, in scan order.
TEST(TallySummaryJson, MatchesGoldenFile) {
    summary s;
    // The backslash and quotes in the folder name must be escaped in the JSON.
    s.dir = "runs\\nightly \"a\"";
    report_entry fail = entry("suite/b.html", REPORT_ANALYZED, 0);
    strcpy(fail.analysis_mode, "Bit-Exact");
    strcpy(fail.analysis_mode_sub, "Frequency Domain");
    add_label(&fail, true, "Level Fidelity");
    // The tab and control byte test the escaping of a label.
    add_label(&fail, true, "tab\there \x01");
    add_label(&fail, false, "Loudness");
    report_entry err = entry("err.html", REPORT_ERRORED);
    // The quotes and newline in the error must be escaped.
    strcpy(err.error, "--dut: can't read \"x.wav\"\nnext");
    report_entry pass = entry("suite/a.html", REPORT_ANALYZED, 1);
    strcpy(pass.analysis_mode, "Frequency Domain");
    // The JSON keeps entries in the order given, unlike the page, and includes an unreadable entry
    // whose name is not valid UTF-8.
    s.entries = {fail, entry("plot.html", REPORT_NOT_ANALYZE_REPORT), err, pass,
                 entry("bad\xFFname.html", REPORT_UNREADABLE)};
    const std::string json = s.json();
    // The output must match the stored golden file byte for byte.
    ts::expect_golden("tally_summary.json", json);
    ts::temp_dir dir;
    ts::write_file(dir.file("s.json"), json);
    // Python must decode the file as UTF-8 and parse it. parse_constant exits with 3 on NaN or
    // Infinity, so only strict JSON passes.
    EXPECT_EQ(ts::shell("python3 -c \"import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8'), "
                        "parse_constant=lambda c: sys.exit(3))\" '" + dir.file("s.json") + "'"),
              0);
}
