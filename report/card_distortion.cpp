// The Distortion (THD+N) card, from channel 0 of the distortion result; a
// Skipped card when the check was switched off.
#include <cinttypes>
#include <cmath>

#include "report/cards.h"

namespace {

// The THD+N tile's value: below the chart floor of -140 dB only the bound is
// shown (a clean tone reads -200 dB).
bool append_thdn(text_buffer *out, const distortion_channel &ch) {
    // At or below the floor only a fixed bound is printed, and thdn_ratio is not shown. The %% in
    // the format string yields one literal percent sign.
    if (ch.thdn_db <= -140.0) return text_buffer_appendf(out, "&lt; 0.00001%% (&lt; %.0f dB)", -140.0);
    // Otherwise the ratio is printed as a percent with four decimals, followed by the dB value in
    // brackets. For example, a ratio of 0.00123 prints "0.1230%". The plain append of "% (" has no
    // format, so it needs only a single percent sign.
    return append_card_number(out, "%.4f", 100.0 * ch.thdn_ratio) && text_buffer_append(out, "% (") &&
           append_card_number(out, "%.1f", ch.thdn_db) && text_buffer_append(out, " dB)");
}

}  // namespace

bool write_distortion_card(text_buffer *out, const report_page_data &page) {
    const analysis_run &run = *page.run;
    // When the check is switched off, a Skipped card is written and the function returns without
    // reading run.distortion at all.
    if (!run.params.distortion_enabled)
        return write_card_open(out, "distortion", "Distortion (THD+N)", nullptr, "info", "Skipped") &&
               text_buffer_append(out,
                                  "<p class=\"desc\">Skipped -- run without <code>--no-distortion</code> to include "
                                  "it.</p>\n") &&
               write_card_close(out);

    // Only channel 0 is shown, but the badge uses the result's overall pass flag.
    const distortion_channel &ch = run.distortion.channels[0];
    const bool pass = run.distortion.pass != 0;
    if (!write_card_open(out, "distortion", "Distortion (THD+N)", nullptr, pass_badge_class(pass),
                         pass_badge_text(pass)))
        return false;
    // The frame-gated case is tested before the insufficient-samples case. Each of them leaves the
    // pass/fail badge already written and ends the card after one note, with no tiles.
    if (ch.frame_gated)
        return text_buffer_append(out,
                                  "<p class=\"chart-note\">Frame gated -- no fundamental cleared the noise floor in "
                                  "this snapshot.</p>\n") &&
               write_card_close(out);
    if (ch.insufficient_samples)
        return text_buffer_append(out,
                                  "<p class=\"chart-note\">Not enough aligned samples for a snapshot frame.</p>\n") &&
               write_card_close(out);

    // The tile marks against a fixed 1 % and says so, whatever tolerance the
    // check was run with; the badge above carries the check's own verdict.
    if (!text_buffer_append(out, "<div class=\"tile-row\">\n<div class=\"tile\"><div class=\"k\">Fundamental</div>"
                                 "<div class=\"v\">") ||
        !append_card_number(out, "%.1f", ch.fundamental_freq_hz) ||
        !text_buffer_appendf(out,
                             " Hz</div></div>\n<div class=\"tile\"><div class=\"k\">THD+N</div><div class=\"v%s\">",
                             ch.thdn_ratio > 0.01 ? " fail" : "") ||
        !append_thdn(out, ch) ||
        !text_buffer_append(out, "</div></div>\n<div class=\"tile\"><div class=\"k\">Tolerance</div>"
                                 "<div class=\"v\">1.00%</div></div>\n</div>\n"))
        return false;

    // The second row appears only when at least two frames were scanned. The P50 and P95 values
    // are ratios, so they are scaled by 100 to print as percents, just like the main THD+N tile.
    if (ch.frames_scanned >= 2) {
        if (!text_buffer_appendf(out,
                                 "<div class=\"tile-row card-row-gap\">\n"
                                 "<div class=\"tile\"><div class=\"k\">Frames Scanned</div><div class=\"v\">%" PRIu64
                                 "</div></div>\n"
                                 "<div class=\"tile\"><div class=\"k\">Frames Gated</div><div class=\"v\">%" PRIu64
                                 "</div></div>\n"
                                 "<div class=\"tile\"><div class=\"k\">P50 THD+N</div><div class=\"v\">",
                                 ch.frames_scanned, ch.frames_gated) ||
            !append_card_number(out, "%.4f", 100.0 * ch.p50_thdn_ratio) ||
            !text_buffer_append(out, "%</div></div>\n<div class=\"tile\"><div class=\"k\">P95 THD+N</div>"
                                     "<div class=\"v\">") ||
            !append_card_number(out, "%.4f", 100.0 * ch.p95_thdn_ratio) ||
            !text_buffer_append(out, "%</div></div>\n</div>\n"))
            return false;
    }
    // Every path that gets past the early returns closes the card here, with or without the frame
    // statistics row.
    return write_card_close(out);
}
