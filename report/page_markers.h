// The byte strings of the analyze and run-error pages that corvtally reads
// back to learn a run's outcome. The page writers and the scraper both take
// them from here, so a change on one side cannot silently break the other;
// stored pages depend on them too, so change none of them.
//
// They are macros so that the writers can splice them into their literal
// texts and printf formats.
#pragma once

// The key of the verdict tile; the first value element after it holds
// "PASS", "FAIL" or "ERROR".
#define PAGE_MARKER_OVERALL_VERDICT "<div class=\"k\">Overall Verdict</div>"
// The opening of a KPI value element (15 characters).
#define PAGE_MARKER_KPI_VALUE "<div class=\"v\">"
#define PAGE_MARKER_VERDICT_PASS "PASS"
#define PAGE_MARKER_VERDICT_ERROR "ERROR"

// The key of the mode tile, with its line feed: the value element follows
// right after it, then on the next line the optional sub-line element.
#define PAGE_MARKER_ANALYSIS_MODE "<div class=\"k\">Analysis Mode</div>\n"
#define PAGE_MARKER_VALUE_CLASS "v"
#define PAGE_MARKER_SUB_CLASS "kpi-sub"

// The navigation tabs: one link per check; a failing check's link carries
// the fail mark, and the non-gating mark too when it does not fail the run.
#define PAGE_MARKER_NAV_OPEN "<nav class=\"nav-tabs\">"
#define PAGE_MARKER_NAV_CLOSE "</nav>"
#define PAGE_MARKER_DATA_FAIL " data-fail"
#define PAGE_MARKER_DATA_NONGATING " data-nongating"

// The end of the title of every analyze and run-error page: what tells a
// corvane report from another page before any marker above is found. Such a
// page ends with the closing html tag; one that stops short was cut.
#define PAGE_MARKER_TITLE_SUFFIX " -- Corvane Report"
// The end of the title of every plot page, by which a plot run knows an
// earlier plot page it may replace.
#define PAGE_MARKER_PLOT_TITLE_SUFFIX " -- Corvane Plot"
#define PAGE_MARKER_PAGE_END "</html>"
// The run-error page's paragraph holding the HTML-escaped error text.
#define PAGE_MARKER_RUN_ERROR_OPEN "<p class=\"run-error\">"
#define PAGE_MARKER_RUN_ERROR_CLOSE "</p>"
