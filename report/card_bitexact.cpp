// The Bit-Exactness card, titled Bit Accuracy when only the tolerance
// comparison ran; absent when neither ran.
//
// Besides the card writer this file holds the tile that names one sample
// position and the two values there, shared with the other comparison cards:
//   bool write_diff_tile(text_buffer *out, const char *title, double sample_rate, uint64_t frame,
//                        double ref_value, double dut_value, bool failing);
// It appends to out and returns false only when an append failed.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/cards.h"

namespace {

// The comparison records a worst difference only at a sample whose two
// values differ; equal values mean the worst fields kept their zeros (no
// sample differed), so there is no place to show.
bool has_worst(const bit_compare_result &r) { return r.worst_diff_ref_value != r.worst_diff_dut_value; }

}  // namespace

bool write_diff_tile(text_buffer *out, const char *title, double sample_rate, uint64_t frame, double ref_value,
                     double dut_value, bool failing) {
    const double seconds = sample_rate > 0.0 ? static_cast<double>(frame) / sample_rate : NAN;
    char time_text[kCardNumberRoom];
    const char *time = seconds < 1.0 ? card_number_text(time_text, "%.2f ms", seconds * 1000.0)
                                     : card_number_text(time_text, "%.3f s", seconds);
    char ref_text[kCardNumberRoom];
    char dut_text[kCardNumberRoom];
    char delta_text[kCardNumberRoom];
    return text_buffer_appendf(out,
                               "<div class=\"tile tile-wide\"><div class=\"k\">%s</div><div class=\"v%s\">frame "
                               "%" PRIu64 " (%s)</div>\n<div class=\"v-sub\">ref %s &rarr; dut %s &middot; <span "
                               "class=\"delta\">&Delta; %s</span></div></div>\n",
                               title, failing ? " fail" : "", frame, time,
                               card_number_text(ref_text, "%.6f", ref_value),
                               card_number_text(dut_text, "%.6f", dut_value),
                               card_number_text(delta_text, "%.6f", std::fabs(ref_value - dut_value)));
}

bool write_bit_exactness_card(text_buffer *out, const report_page_data &page) {
    const analysis_run &run = *page.run;
    const analysis_params &p = run.params;
    if (!p.bitexact_enabled && !p.bit_accuracy_enabled) return true;
    const bit_compare_result &exact = run.bitexact;
    const double rate = run.ref ? static_cast<double>(run.ref->sample_rate) : 0.0;

    // Share of differing samples, percent; four decimals below 0.1 % so a
    // handful of samples in a long file does not read as 0.0%.
    double pct = 0.0;
    char rate_text[kCardNumberRoom] = "0%";
    if (exact.samples_compared != 0) {
        pct = static_cast<double>(exact.samples_differing) / static_cast<double>(exact.samples_compared) * 100.0;
        std::snprintf(rate_text, sizeof rate_text, pct < 0.1 ? "%.4f%%" : "%.1f%%", pct);
    }

    if (p.bitexact_enabled) {
        const bool pass = exact.pass != 0;
        if (!write_card_open(out, "bitexact", "Bit-Exactness", nullptr, pass_badge_class(pass), pass_badge_text(pass)))
            return false;
        if (!text_buffer_appendf(out,
                                 "<div class=\"tile-row\">\n<div class=\"tile\"><div class=\"k\">Samples "
                                 "Differing</div><div class=\"v%s\">%" PRIu64 " <span class=\"pct\">of %" PRIu64
                                 " &middot; %s</span></div></div>\n",
                                 exact.samples_differing != 0 ? " fail" : "", exact.samples_differing,
                                 exact.samples_compared, rate_text))
            return false;
        if (!pass) {
            // A comparison that failed without a single differing sample (an
            // empty overlap) has no first difference to show.
            if (exact.samples_differing != 0 &&
                !write_diff_tile(out, "First Diff", rate, exact.first_diff_frame, exact.first_diff_ref_value,
                                 exact.first_diff_dut_value, false))
                return false;
            const bool same_as_first = exact.worst_diff_frame == exact.first_diff_frame &&
                                       exact.worst_diff_channel == exact.first_diff_channel;
            if (!same_as_first && has_worst(exact) &&
                !write_diff_tile(out, "Worst Diff", rate, exact.worst_diff_frame, exact.worst_diff_ref_value,
                                 exact.worst_diff_dut_value, true))
                return false;
        }
    } else {
        if (!write_card_open(out, "bitexact", "Bit Accuracy", nullptr, "info", "Skipped") ||
            !text_buffer_append(out,
                                "<p class=\"desc\">Strict comparison skipped -- run without "
                                "<code>--no-bitexact</code> to include it.</p>\n<div class=\"tile-row\">\n"))
            return false;
    }

    if (p.bit_accuracy_enabled) {
        const bit_compare_result &accuracy = run.bit_accuracy;
        char tolerance[kCardNumberRoom];
        const char *tolerance_text = card_number_text(tolerance, "%.2f", p.bit_accuracy_tolerance_db);
        // Only claim "same location" when the exact comparison did show a
        // worst difference above.
        const bool same_location = p.bitexact_enabled && !exact.pass && !accuracy.pass && has_worst(exact) &&
                                   exact.worst_diff_frame == accuracy.worst_diff_frame &&
                                   exact.worst_diff_channel == accuracy.worst_diff_channel;
        if (accuracy.pass || same_location) {
            if (!text_buffer_appendf(out,
                                     "<div class=\"tile tile-wide\"><div class=\"k\">Bit Accuracy</div><div "
                                     "class=\"v %s\">%s <span class=\"pct\">%s dB tolerance%s</span></div></div>\n",
                                     accuracy.pass ? "pass" : "fail", accuracy.pass ? "Pass" : "Fail", tolerance_text,
                                     same_location ? " &middot; same location as above" : ""))
                return false;
        } else {
            if (!text_buffer_appendf(out,
                                     "<div class=\"tile\"><div class=\"k\">Bit Accuracy</div><div class=\"v "
                                     "fail\">Fail</div></div>\n<div class=\"tile\"><div "
                                     "class=\"k\">Tolerance</div><div class=\"v\">%s dB</div></div>\n",
                                     tolerance_text))
                return false;
            if (has_worst(accuracy) &&
                !write_diff_tile(out, "Bit Accuracy Worst Diff", rate, accuracy.worst_diff_frame,
                                 accuracy.worst_diff_ref_value, accuracy.worst_diff_dut_value, true))
                return false;
        }
    }
    if (!text_buffer_append(out, "</div>\n")) return false;

    if (p.bitexact_enabled && !exact.pass) {
        // The square root stretches small rates: 1 % of samples differing
        // fills a tenth of the bar, so a few samples still show.
        const double share = pct / 100.0 < 1.0 ? pct / 100.0 : 1.0;
        if (!text_buffer_appendf(out,
                                 "<div class=\"diffrate-bar\">\n<div class=\"diffrate-bar-track\"><div "
                                 "class=\"diffrate-bar-fill\" style=\"width: %.1f%%;\"></div></div>\n<div "
                                 "class=\"diffrate-bar-label\">%s of samples differ</div>\n</div>\n",
                                 100.0 * std::sqrt(share), rate_text))
            return false;
    }
    return write_card_close(out);
}
