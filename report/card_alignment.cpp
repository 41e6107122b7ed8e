// The Signal Alignment card: how the DUT was lined up against the reference.
// It carries no badge: a page is only written for a run whose alignment held.
//
// Besides the card writer this file holds its two pieces:
//   bool write_alignment_gauge(text_buffer *out, double confidence, const char *caption, const char *extra);
//   bool write_silent_channel_caption(text_buffer *out, const char *label, uint8_t ref_silent, uint8_t dut_silent,
//                                     alignment_state state, const channel_alignment *other,
//                                     uint8_t borrow_allowed);
// Both append to out and return false only when an append failed.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/cards.h"

namespace {

// One band of the gauge: a confidence in (lo, hi] (the first band also takes
// lo itself) maps linearly onto pos_lo .. pos_hi percent of the track. The
// bands are unequal on purpose: the readings that matter sit near 1.0.
struct gauge_band {
    double lo;
    double hi;
    double pos_lo;
    double pos_hi;
    const char *word;     // CSS class
    const char *display;  // shown word
};

constexpr gauge_band kBands[] = {
    {-1.0, 0.7, 0.0, 20.0, "poor", "Poor"},
    {0.7, 0.9, 20.0, 45.0, "fair", "Fair"},
    {0.9, 0.97, 45.0, 75.0, "good", "Good"},
    {0.97, 1.0, 75.0, 100.0, "excellent", "Excellent"},
};

bool is_measured(const channel_alignment &c) { return c.state == ALIGN_MEASURED; }

}  // namespace

bool write_alignment_gauge(text_buffer *out, double confidence, const char *caption, const char *extra) {
    // A confidence that is not a number at all (NaN, infinite) says nothing
    // about the match: it reads as the worst case, pointer at the far left.
    const gauge_band *band = &kBands[0];
    double position = 0.0;
    if (std::isfinite(confidence)) {
        const double c = confidence < -1.0 ? -1.0 : (confidence > 1.0 ? 1.0 : confidence);
        for (const gauge_band &b : kBands) {
            if (c <= b.hi) {
                band = &b;
                break;
            }
        }
        double t = (c - band->lo) / (band->hi - band->lo);
        if (t < 0.0) t = 0.0;
        if (t > 1.0) t = 1.0;
        position = band->pos_lo + (band->pos_hi - band->pos_lo) * t;
    }
    char num[kCardNumberRoom];
    if (!text_buffer_appendf(out,
                             "<div class=\"align-gauge\">\n<div class=\"align-gauge-track\"><div "
                             "class=\"align-gauge-pointer\" style=\"left:%.1f%%\"></div></div>\n<div "
                             "class=\"align-gauge-value\"><span class=\"align-gauge-num\">%s</span><span "
                             "class=\"align-gauge-word %s\">%s</span></div>\n",
                             position, card_number_text(num, "%.3f", confidence), band->word, band->display))
        return false;
    if (extra && !text_buffer_append(out, extra)) return false;
    return text_buffer_appendf(out, "<div class=\"align-gauge-caption\">%s</div>\n", caption ? caption : "") &&
           text_buffer_append(out, "</div>\n");
}

bool write_silent_channel_caption(text_buffer *out, const char *label, uint8_t ref_silent, uint8_t dut_silent,
                                  alignment_state state, const channel_alignment *other, uint8_t borrow_allowed) {
    if (state == ALIGN_MEASURED) return true;
    const char *subject =
        ref_silent && dut_silent ? "Both reference and DUT are" : (ref_silent ? "Reference is" : "DUT is");
    if (state == ALIGN_SILENT_BORROWED && borrow_allowed && other) {
        char num[kCardNumberRoom];
        return text_buffer_appendf(out,
                                   "<div class=\"align-gauge-caption\">%s: %s silent on this channel -- offset "
                                   "borrowed from the other channel (confidence %s), not independently "
                                   "measured.</div>\n",
                                   label, subject, card_number_text(num, "%.3f", other->confidence));
    }
    if (ref_silent && dut_silent)
        return text_buffer_appendf(out,
                                   "<div class=\"align-gauge-caption\">%s: %s silent on this channel -- nothing to "
                                   "compare, offset assumed 0.</div>\n",
                                   label, subject);
    return text_buffer_appendf(out,
                               "<div class=\"align-gauge-caption\">%s: %s silent on this channel, and no reliable "
                               "offset was available to borrow -- assumed 0.</div>\n",
                               label, subject);
}

bool write_alignment_card(text_buffer *out, const report_page_data &page) {
    const analysis_run &run = *page.run;
    const alignment_result &a = run.alignment;
    const double rate = run.ref ? static_cast<double>(run.ref->sample_rate) : 0.0;

    if (!write_card_open(out, "alignment", "Signal Alignment", nullptr, nullptr, nullptr)) return false;

    char num[kCardNumberRoom];
    if (run.length_mismatch_failed &&
        !text_buffer_appendf(out,
                             "<div class=\"align-gauge-caption fail\">Length mismatch: %s%% of the reference "
                             "(%" PRId64 " samples) falls outside the aligned overlap and was not compared by any "
                             "check below.</div>\n",
                             card_number_text(num, "%.1f", run.length_mismatch_ref_uncovered_pct),
                             run.length_mismatch_ref_uncovered_samples))
        return false;

    // A rate of 0 would make the milliseconds infinite; number_text shows a
    // dash then.
    const double offset_ms = static_cast<double>(a.file_offset) / rate * 1000.0;
    char ms[kCardNumberRoom];
    const char *ms_text = card_number_text(ms, "%.2f", offset_ms);

    // The captions are sized for any int64 and any finite double, so they are
    // never cut.
    char caption[2 * kCardNumberRoom + 64];
    if (a.channels_considered == 1) {
        std::snprintf(caption, sizeof caption, "%" PRId64 " smp offset &middot; %s ms", a.channels[0].offset,
                      ms_text);
        if (!write_alignment_gauge(out, a.channels[0].confidence, caption, nullptr)) return false;
        if (!write_silent_channel_caption(out, "Channel", a.channels[0].ref_silent, a.channels[0].dut_silent,
                                          a.channels[0].state, nullptr, 0))
            return false;
    } else {
        char extra[kCardNumberRoom + 256];
        std::snprintf(extra, sizeof extra,
                      "<div class=\"align-gauge-caption%s\">File Offset %" PRId64 " smp (%s ms) &middot; "
                      "Disagreement %" PRId64 " smp</div>\n",
                      "", a.file_offset, ms_text, a.disagreement_samples);
        const channel_alignment &left = a.channels[0];
        const channel_alignment &right = a.channels[1];
        double value = 1.0;
        if (is_measured(left) && is_measured(right)) {
            // A NaN on either side must win, so compare explicitly rather
            // than through std::min.
            value = !std::isfinite(left.confidence) || !std::isfinite(right.confidence)
                        ? NAN
                        : (right.confidence < left.confidence ? right.confidence : left.confidence);
        } else if (is_measured(left)) {
            value = left.confidence;
        } else if (is_measured(right)) {
            value = right.confidence;
        }
        char l_num[kCardNumberRoom];
        char r_num[kCardNumberRoom];
        std::snprintf(caption, sizeof caption, "L %s &middot; R %s", card_number_text(l_num, "%.3f", left.confidence),
                      card_number_text(r_num, "%.3f", right.confidence));
        if (!write_alignment_gauge(out, value, caption, extra)) return false;
        if (!write_silent_channel_caption(out, "L", left.ref_silent, left.dut_silent, left.state, &right, 1))
            return false;
        if (!write_silent_channel_caption(out, "R", right.ref_silent, right.dut_silent, right.state, &left, 1))
            return false;
    }
    return write_card_close(out);
}
