// The Level Fidelity card: gain tracking per channel, and the worst point
// when one was recorded.
//
// Besides the card writer this file holds the head of the small per-channel
// tables that the comparison cards share:
//   bool write_compare_table_head(text_buffer *out, const char *title, uint64_t channels);
// It appends to out and returns false only when an append failed; the caller
// writes the rows and closes with "</tr>\n</tbody>\n</table>\n</div>\n".
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/cards.h"

namespace {

constexpr const char *kTableEnd = "</tr>\n</tbody>\n</table>\n</div>\n";

// A value's cell text (card_number_text with a fixed literal format).
using cell_format = const char *(*)(char (&out)[kCardNumberRoom], double v);

const char *db_3(char (&out)[kCardNumberRoom], double v) { return card_number_text(out, "%.3f dB", v); }
const char *signed_db_3(char (&out)[kCardNumberRoom], double v) { return card_number_text(out, "%+.3f dB", v); }
const char *plain_6(char (&out)[kCardNumberRoom], double v) { return card_number_text(out, "%.6f", v); }

// One row of plain cells: the row head, then per channel the value in format.
bool write_row(text_buffer *out, const char *head, const level_fidelity_result &r, uint64_t n, cell_format format,
               double level_fidelity_channel::*field) {
    if (!text_buffer_append(out, head)) return false;
    char num[kCardNumberRoom];
    for (uint64_t c = 0; c < n; ++c)
        if (!text_buffer_appendf(out, "<td>%s</td>", format(num, r.channels[c].*field))) return false;
    return true;
}

// A row of the Worst Point table: a channel without a worst point shows a
// dash.
bool write_worst_row(text_buffer *out, const char *head, const level_fidelity_result &r, uint64_t n,
                     cell_format format, double level_fidelity_channel::*field) {
    if (!text_buffer_append(out, head)) return false;
    char num[kCardNumberRoom];
    for (uint64_t c = 0; c < n; ++c) {
        const level_fidelity_channel &ch = r.channels[c];
        const char *cell = ch.has_worst ? format(num, ch.*field) : "&mdash;";
        if (!text_buffer_appendf(out, "<td>%s</td>", cell)) return false;
    }
    return true;
}

}  // namespace

bool write_compare_table_head(text_buffer *out, const char *title, uint64_t channels) {
    if (!text_buffer_appendf(out,
                             "<div class=\"compare-table-wrap\">\n<p class=\"compare-table-title\">%s</p>\n<table "
                             "class=\"compare-table\">\n<thead><tr><th scope=\"col\"></th>",
                             title))
        return false;
    if (channels == 2) {
        if (!text_buffer_append(out, "<th scope=\"col\">L</th><th scope=\"col\">R</th>")) return false;
    } else if (channels != 0) {
        if (!text_buffer_append(out, "<th scope=\"col\">Value</th>")) return false;
    }
    return text_buffer_append(out, "</tr></thead>\n<tbody>\n");
}

bool write_level_fidelity_card(text_buffer *out, const report_page_data &page) {
    const analysis_run &run = *page.run;
    const level_fidelity_result &r = run.level_fidelity;
    if (!run.params.level_fidelity_gating) {
        if (!write_card_open(out, "level", "Level Fidelity", nullptr, "info", "Reference Only") ||
            !text_buffer_append(out,
                                "<p class=\"desc\">Reference only -- this run used "
                                "<code>--levelfidelity-ref-only</code>, so a failure here doesn't affect the "
                                "overall verdict. Omit the flag to restore strict gating (the built-in "
                                "default).</p>\n"))
            return false;
    } else {
        const bool pass = r.pass != 0;
        if (!write_card_open(out, "level", "Level Fidelity", nullptr, pass_badge_class(pass), pass_badge_text(pass)))
            return false;
    }

    const uint64_t n = r.channel_count < 2 ? r.channel_count : 2;
    if (!write_compare_table_head(out, "Gain Tracking", n) ||
        !write_row(out, "<tr><th scope=\"row\">Median</th>", r, n, db_3, &level_fidelity_channel::median_db) ||
        !write_row(out, "</tr>\n<tr><th scope=\"row\">MAD</th>", r, n, db_3, &level_fidelity_channel::mad_db) ||
        !text_buffer_append(out, "</tr>\n<tr><th scope=\"row\">P99 |Error|</th>"))
        return false;
    char num[kCardNumberRoom];
    for (uint64_t c = 0; c < n; ++c) {
        // Marked against the tolerance as configured; the check itself allows
        // a hair more (1e-5 of the tolerance), so a value right at the
        // tolerance stays unmarked. A percentile that is not a number is
        // marked as well.
        const double p99 = r.channels[c].p99_abs_db;
        const bool over = p99 > run.params.level_fidelity.p99_tolerance_db || std::isnan(p99);
        if (!text_buffer_appendf(out, "<td%s>%s</td>", over ? " class=\"fail\"" : "",
                                 card_number_text(num, "%.3f dB", p99)))
            return false;
    }
    if (!text_buffer_append(out, "</tr>\n<tr><th scope=\"row\">Sustained Run</th>")) return false;
    for (uint64_t c = 0; c < n; ++c) {
        if (!text_buffer_appendf(out, "<td%s>%s</td>", r.channels[c].sustained_run_failed ? " class=\"fail\"" : "",
                                 card_number_text(num, "%.1f ms", r.channels[c].longest_sustained_run_ms)))
            return false;
    }
    if (!text_buffer_append(out, kTableEnd)) return false;

    if (r.channels[0].has_worst || (r.channel_count >= 2 && r.channels[1].has_worst)) {
        if (!write_compare_table_head(out, "Worst Point", n) ||
            !text_buffer_append(out, "<tr><th scope=\"row\">Worst Sample</th>"))
            return false;
        for (uint64_t c = 0; c < n; ++c) {
            const level_fidelity_channel &ch = r.channels[c];
            const bool ok = ch.has_worst ? text_buffer_appendf(out, "<td>%" PRId64 "</td>", ch.worst_sample)
                                         : text_buffer_append(out, "<td>&mdash;</td>");
            if (!ok) return false;
        }
        if (!write_worst_row(out, "</tr>\n<tr><th scope=\"row\">Worst Diff</th>", r, n, signed_db_3,
                             &level_fidelity_channel::worst_diff_db) ||
            !write_worst_row(out, "</tr>\n<tr><th scope=\"row\">Ref Amplitude</th>", r, n, plain_6,
                             &level_fidelity_channel::worst_ref_amp) ||
            !write_worst_row(out, "</tr>\n<tr><th scope=\"row\">DUT Amplitude</th>", r, n, plain_6,
                             &level_fidelity_channel::worst_dut_amp) ||
            !text_buffer_append(out, kTableEnd))
            return false;
    }
    return write_card_close(out);
}
