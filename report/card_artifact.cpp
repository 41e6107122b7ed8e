// The Artifact Detection card: counted and minor events per channel, with the
// worst event and how strongly it stood out.
#include <cinttypes>
#include <cmath>

#include "report/cards.h"

namespace {

// How far the worst event stood out, after "frame F, N smp": against the
// whole file when that is what made it stand out, else against its
// neighbourhood, else it was a run of exact silence or full scale.
bool append_severity(text_buffer *out, const artifact_params &p, const artifact_channel &ch) {
    // g is the worst event's severity measured against the whole file, and s is the same event
    // measured against its neighbourhood. Both are read from the channel result as they are.
    const double g = ch.worst_event_global_severity;
    const double s = ch.worst_event_severity;
    // The file-wide figure is shown only when it cleared its threshold and the local one did not.
    // Writing the test as !(s > min) means a NaN s also takes this branch. For example, g = 50
    // over a minimum of 10, with s = 2 under a minimum of 3, prints "50× file-wide".
    if (g > p.min_global_severity && !(s > p.min_severity)) {
        if (!text_buffer_append(out, " &middot; ")) return false;
        // An infinite ratio is printed as the infinity entity instead of the "inf" that printf
        // would give.
        if (std::isinf(g)) return text_buffer_append(out, "&infin;&times; file-wide");
        // From 1e5 up the ratio is split into a mantissa and a power of ten. For example, g =
        // 250000 gives e = 5 and prints "2.5×10<sup>5</sup>× file-wide".
        if (g >= 100000.0) {
            // g is finite and at least 1e5 here, so the exponent is 5 .. 308.
            const double e = std::floor(std::log10(g));
            return text_buffer_appendf(out, "%.1f&times;10<sup>%d</sup>&times; file-wide", g / std::pow(10.0, e),
                                       static_cast<int>(e));
        }
        // Below 1e5 the whole-file ratio is printed with no decimals.
        return text_buffer_appendf(out, "%.0f&times; file-wide", g);
    }
    // A local severity above 1 is printed with no decimals from 100 up and with one decimal below
    // that. For example, 3.4 prints "3.4×" and 250.7 prints "251×".
    if (s > 1.0) {
        return text_buffer_append(out, " &middot; ") && append_card_number(out, s >= 100.0 ? "%.0f" : "%.1f", s) &&
               text_buffer_append(out, "&times;");
    }
    // This fallback is also reached when s is 1 or less or NaN and the file-wide branch did not
    // apply.
    return text_buffer_append(out, " &middot; silence/full scale");
}

// Each call writes one tile-row for one channel. Every row after channel 0 gets the card-row-gap
// class, and the names L and R are used only when stereo is set.
bool write_channel_row(text_buffer *out, const artifact_params &params, const artifact_channel &ch, uint64_t channel,
                       bool stereo) {
    const char *name = stereo ? (channel == 0 ? "L" : "R") : "Mono";
    // Only the Events Counted value gets the fail class, and only when it is nonzero; minor events
    // are never marked. Samples Flagged is shown as flagged over checked.
    if (!text_buffer_appendf(out,
                             "<div class=\"tile-row%s\">\n"
                             "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">%s</div></div>\n"
                             "<div class=\"tile\"><div class=\"k\">Events Counted</div><div class=\"v%s\">%" PRIu64
                             "</div></div>\n"
                             "<div class=\"tile\"><div class=\"k\">Minor Events</div><div class=\"v\">%" PRIu64
                             "</div></div>\n"
                             "<div class=\"tile\"><div class=\"k\">Samples Flagged</div><div class=\"v\">%" PRIu64
                             " / %" PRIu64 "</div></div>\n"
                             "<div class=\"tile\"><div class=\"k\">Samples Excluded</div><div class=\"v\">%" PRIu64
                             "</div></div>\n",
                             channel == 0 ? "" : " card-row-gap", name, ch.counted_event_count != 0 ? " fail" : "",
                             ch.counted_event_count, ch.minor_event_count, ch.samples_flagged, ch.samples_checked,
                             ch.samples_excluded))
        return false;
    // The worst-event fields are read only when event_count is nonzero. Otherwise the row ends
    // after the five fixed tiles.
    if (ch.event_count != 0) {
        if (!text_buffer_appendf(out,
                                 "<div class=\"tile\"><div class=\"k\">Worst Event</div><div class=\"v\">frame %" PRId64
                                 ", %" PRIu64 " smp",
                                 ch.worst_event_start_frame, ch.worst_event_length) ||
            !append_severity(out, params, ch) || !text_buffer_append(out, "</div></div>\n"))
            return false;
    }
    // This closes the tile-row opened above, whether or not a Worst Event tile was added.
    return text_buffer_append(out, "</div>\n");
}

}  // namespace

bool write_artifact_card(text_buffer *out, const report_page_data &page) {
    const analysis_run &run = *page.run;
    const artifact_params &params = run.params.artifact;
    const artifact_result &result = run.artifact;
    // With gating off, the badge is the neutral "info" with the text Reference Only instead of
    // pass or fail, and a note explains the flag.
    const bool gating = run.params.artifact_gating != 0;
    const bool pass = result.pass != 0;
    if (!write_card_open(out, "artifact", "Artifact Detection", nullptr, gating ? pass_badge_class(pass) : "info",
                         gating ? pass_badge_text(pass) : "Reference Only"))
        return false;
    if (!gating &&
        !text_buffer_append(out,
                            "<p class=\"desc\">Reference only -- this run used <code>--artifact-ref-only</code>, so a "
                            "failure here doesn't affect the overall verdict. Omit the flag to restore strict gating "
                            "(the built-in default).</p>\n"))
        return false;

    // At most two channel rows are written, and the L/R naming applies only when there are exactly
    // two channels. A zero channel count writes no rows at all and no footnote.
    const uint64_t shown = result.channel_count < 2 ? result.channel_count : 2;
    const bool stereo = result.channel_count == 2;
    // any_minor is gathered over the shown channels only, and it decides whether the minor-events
    // footnote appears.
    bool any_minor = false;
    for (uint64_t c = 0; c < shown; ++c) {
        const artifact_channel &ch = result.channels[c];
        if (!write_channel_row(out, params, ch, c, stereo)) return false;
        if (ch.minor_event_count != 0) any_minor = true;
    }
    // The footnote quotes the run's own thresholds in %.4g form, so it matches the values listed
    // on the Configuration card.
    if (any_minor) {
        if (!text_buffer_append(out, "<p class=\"desc\">Minor events are outlier samples no more than ") ||
            !append_card_number(out, "%.4g", params.min_severity) ||
            !text_buffer_append(out, "&times; over the detection threshold (and no more than ") ||
            !append_card_number(out, "%.4g", params.min_global_severity) ||
            !text_buffer_appendf(out,
                                 "&times; over it measured against the whole file), or runs of exact silence or full "
                                 "scale shorter than %" PRIu64
                                 " samples. They are listed, but only counted events fail the check.</p>\n",
                                 params.min_silence_clip_run))
            return false;
    }
    // The card is closed in the same way whether or not the footnote was written.
    return write_card_close(out);
}
