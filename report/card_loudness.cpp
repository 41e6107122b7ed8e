// The Loudness card: reference and DUT measurements side by side with the
// DUT's difference per figure; a Skipped card when the check was switched off.
#include <cmath>

#include "report/cards.h"

namespace {

struct loudness_row {
    const char *label;       // row head
    double ref;              // reference figure
    double dut;              // DUT figure
    const char *unit;        // after each figure: " LUFS", " LU", " dBTP", " dBFS"
    double delta;            // DUT minus reference
    const char *delta_unit;  // after the difference: " LU" or " dB"
    bool fail;               // mark the difference cell
    const char *delta_label; // caption under the difference
};

bool write_row(text_buffer *out, const loudness_row &row, const loudness_params &params, bool with_ceiling) {
    if (!text_buffer_appendf(out, "<tr><th scope=\"row\">%s</th><td>", row.label) ||
        !append_card_number(out, "%.1f", row.ref) || !text_buffer_appendf(out, "%s</td><td>", row.unit) ||
        !append_card_number(out, "%.1f", row.dut) ||
        !text_buffer_appendf(out, "%s</td><td%s>", row.unit, row.fail ? " class=\"fail\"" : "") ||
        !append_card_number(out, "%+.2f", row.delta) || !text_buffer_append(out, row.delta_unit))
        return false;
    if (with_ceiling && (!text_buffer_append(out, " (ceiling ") ||
                         !append_card_number(out, "%.1f", params.true_peak_ceiling_dbtp) ||
                         !text_buffer_append(out, " dBTP)")))
        return false;
    return text_buffer_appendf(out, "<span class=\"loudness-delta-label\">%s</span></td></tr>\n", row.delta_label);
}

}  // namespace

bool write_loudness_card(text_buffer *out, const report_page_data &page) {
    const analysis_run &run = *page.run;
    const loudness_params &params = run.params.loudness;
    if (!run.params.loudness_enabled)
        return write_card_open(out, "loudness", "Loudness", nullptr, "info", "Skipped") &&
               text_buffer_append(out,
                                  "<p class=\"desc\">Skipped -- run without <code>--no-loudness</code> to include "
                                  "it.</p>\n") &&
               write_card_close(out);

    const bool gating = run.params.loudness_gating != 0;
    const bool pass = run.loudness.pass != 0;
    if (!write_card_open(out, "loudness", "Loudness", nullptr, gating ? pass_badge_class(pass) : "info",
                         gating ? pass_badge_text(pass) : "Reference Only"))
        return false;
    if (!gating && !text_buffer_append(out,
                                       "<p class=\"desc\">Reference only -- run with <code>--loudness</code> to make "
                                       "this part of the overall verdict.</p>\n"))
        return false;

    // A measurement that could not be made (status) carries the silence
    // figures; they are shown as they are, the badge says Fail.
    const loudness_result &r = run.loudness;
    const bool ceiling = params.true_peak_ceiling_enabled != 0;
    // The integrated mark uses a fixed 0.5 LU whatever tolerance the check
    // used; the true-peak mark follows the check's own rule, without its
    // rounding slack.
    const loudness_row rows[] = {
        {"Integrated Loudness", r.ref.integrated_lufs, r.dut.integrated_lufs, " LUFS", r.delta_integrated_lu, " LU",
         std::fabs(r.delta_integrated_lu) > 0.5, "&Delta; Loudness"},
        {"Loudness Range (LRA)", r.ref.lra_lu, r.dut.lra_lu, " LU", r.delta_lra_lu, " LU", false, "&Delta; LRA"},
        {"True Peak", r.ref.true_peak_dbtp, r.dut.true_peak_dbtp, " dBTP", r.delta_true_peak_db, " dB",
         r.delta_true_peak_db > params.true_peak_tolerance_db ||
             (ceiling && r.dut.true_peak_dbtp > params.true_peak_ceiling_dbtp),
         "&Delta; True Peak"},
        {"Sample Peak", r.ref.sample_peak_dbfs, r.dut.sample_peak_dbfs, " dBFS", r.delta_sample_peak_db, " dB", false,
         "&Delta; Peak"},
        {"Max Momentary", r.ref.max_momentary_lufs, r.dut.max_momentary_lufs, " LUFS", r.delta_max_momentary_lu,
         " LU", false, "&Delta; Momentary"},
        {"Max Short-term", r.ref.max_short_term_lufs, r.dut.max_short_term_lufs, " LUFS", r.delta_max_short_term_lu,
         " LU", false, "&Delta; Short-term"},
    };

    if (!text_buffer_append(out,
                            "<div class=\"compare-table-wrap\">\n<table class=\"compare-table\">\n"
                            "<thead><tr><th scope=\"col\"></th><th scope=\"col\">Ref</th><th scope=\"col\">DUT</th>"
                            "<th scope=\"col\"></th></tr></thead>\n<tbody>\n"))
        return false;
    for (const loudness_row &row : rows) {
        // Only the True Peak row names the ceiling.
        if (!write_row(out, row, params, ceiling && &row == &rows[2])) return false;
    }
    return text_buffer_append(out, "</tbody>\n</table>\n</div>\n") && write_card_close(out);
}
