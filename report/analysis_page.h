// The analyze report: one self-contained HTML page per successful run, with
// its theme, top bar, signal row, KPI grid, navigation tabs, the cards in
// their fixed order (cards.h), the footer, the run's results JSON embedded in
// <script type="application/json" id="corvane-results"> and the page scripts.
//
// corvtally reads three things back byte for byte, so they must not change:
// the "Overall Verdict" KPI (<div class="kpi verdict ok"> on PASS,
// <div class="kpi verdict"> on FAIL), the "Analysis Mode" KPI with its
// optional kpi-sub, and the <nav class="nav-tabs"> block whose failing tabs
// carry " data-fail" and possibly " data-nongating".
#pragma once

#include "core/text_buffer.h"
#include "report/page_kit.h"
#include "report/gating.h"
#include "report/report_page_data.h"

// Appends the embedded copy of the results JSON: every "</" written as
// "<\/" and every "<!--" as "<\u0021--", everything else byte for byte. Both
// are JSON string escapes of the same characters (the results JSON holds '<'
// only inside strings), so the block still parses as the same document,
// while no HTML parser can see an end tag or a comment opening inside the
// script element. A null text appends nothing. False when an append failed.
bool write_embedded_results(text_buffer *out, const char *json);

// Appends the whole page to out with timestamp as the footer's generation
// time ("YYYY-MM-DD HH:MM:SS UTC"). False when an append failed; out then
// holds a partial page that must not be written.
bool build_analysis_report(text_buffer *out, const report_page_data &page, const char *timestamp);

// Builds the page with the current UTC time and writes it as html_path in
// one piece (write_built_page, report/page_kit.h).
page_write_status write_analysis_report(const char *html_path, const report_page_data &page,
                                        output_set *set = nullptr);
