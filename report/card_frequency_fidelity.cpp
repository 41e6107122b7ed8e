// The Spectral Fidelity card: its frame (head with a caption saying where
// the check looked, and the badge of the spectral verdict in either mode) and
// its body, per channel either the snapshot widget with its tabs or the panel
// of the single frame or continuous scan.
#include "report/cards.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/cards.h"
#include "report/page_assets.h"
#include "report/page_kit.h"
#include "report/spectral_chart.h"

namespace {

// Seconds as minutes and seconds with one decimal, "M:SS.S". The tenths are
// rounded before the minutes are split off, so 59.97 s reads 1:00.0, never
// 0:60.0.
void format_minutes(double seconds, char *out, size_t capacity) {
    // A non-finite or negative input prints as 0:00.0. For example, 125.34 s gives tenths 1253,
    // minutes floor(1253/600)=2 and rest (1253-1200)/10=5.3. The %04.1f format pads this to
    // "05.3", so the result is "2:05.3".
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    const double tenths = std::round(seconds * 10.0);
    const double minutes = std::floor(tenths / 600.0);
    const double rest = (tenths - minutes * 600.0) / 10.0;
    // Minutes past the int range are clamped before the cast, so a huge duration still prints
    // rather than overflowing the conversion.
    snprintf(out, capacity, "%d:%04.1f", minutes < 2147483647.0 ? static_cast<int>(minutes) : 2147483647, rest);
}

// Shared tail of every chart scope: the hidden zoom box, the end of the zoom frame, the two-entry
// legend and the end of the scope div.
const char *const kLegendAndClose =
    "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
    "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Reference</span>\n"
    "<span><span class=\"sw\" style=\"background:var(--dut)\"></span>Device under test</span>\n"
    "</div>\n</div>\n";

// One chart scope: the scope with its head (title, trace toggle, reset aimed
// at frame_id), the zoom frame, the chart of one frame of `channel`, reference
// against DUT with the check's three tier lines, then the zoom box, the legend
// and the scope's end. frame_start null centres the frame in the overlap;
// fail_freq_hz/fail_diff_db null draw no fail marker.
bool write_chart_scope(text_buffer *out, const report_page_data &page, const char *title, const char *frame_id,
                       const int64_t *frame_start, const char *chart_suffix, uint32_t channel, double *ref_peak,
                       double *dut_peak, const double *fail_freq_hz, const double *fail_diff_db) {
    // Each append is chained with &&, so the first failure stops the chain and returns false,
    // leaving whatever was already appended in out. ref_peak and dut_peak are handed to the chart
    // to fill; callers that don't need the peaks pass null.
    return text_buffer_append(out, "<div class=\"scope\">\n") && write_scope_head(out, title, frame_id, true) &&
           text_buffer_appendf(out, "<div class=\"zoom-frame\" data-zoom-kind=\"spectral\" id=\"%s\">\n",
                               frame_id) &&
           render_spectral_chart(out, *page.run->ref, page.run->dut, page.run->alignment.file_offset,
                                 page.run->params.spectral.fft_size, page.run->params.spectral.noise_floor_db,
                                 &page.run->params.spectral.low_level_signal_threshold_db,
                                 &page.run->params.spectral.peak_threshold_db,
                                 SPECTRAL_SCALE_LOG, frame_start, chart_suffix, channel, ref_peak, dut_peak,
                                 fail_freq_hz, fail_diff_db, nullptr, nullptr, 0) &&
           text_buffer_append(out, kLegendAndClose);
}

// Appends the Left or Right heading that opens each half of a stereo gallery.
bool write_channel_heading(text_buffer *out, bool left) {
    return text_buffer_append(out, left ? "<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n"
                                        : "<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n");
}

}  // namespace

// Only channel 0 is consulted. When that channel was gated, short of samples or scanned no frames,
// out stays an empty string, and write_spectral_card then opens the card with no caption.
void spectral_card_caption(const report_page_data &page, char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = '\0';
    const analysis_run &run = *page.run;
    const spectral_channel &ch = run.spectral.channels[0];
    if (ch.frame_gated || ch.insufficient_samples || ch.frames_scanned == 0) return;
    // Without a reference file the rate is 0, and every time below falls back to 0 rather than
    // dividing by zero.
    const double rate = run.ref ? static_cast<double>(run.ref->sample_rate) : 0.0;
    // A scan of several frames reports the frame count as points. The edge time is samples over
    // rate: 4800 skipped samples at 48000 Hz reads "first and last 100 ms".
    if (ch.frames_scanned > 1) {
        if (ch.edge_skipped_samples != 0)
            snprintf(out, capacity,
                     "Checked across the whole file except the first and last %.0f ms (%" PRIu64 " points)",
                     rate > 0.0 ? static_cast<double>(ch.edge_skipped_samples) * 1000.0 / rate : 0.0,
                     ch.frames_scanned);
        else
            snprintf(out, capacity, "Checked across the whole file (%" PRIu64 " points)", ch.frames_scanned);
        return;
    }
    // One centred frame: its centre time within the aligned overlap.
    const int64_t offset = run.alignment.file_offset;
    const int64_t ref_frames = run.ref ? static_cast<int64_t>(run.ref->frames) : 0;
    const int64_t dut_frames = run.dut ? static_cast<int64_t>(run.dut->frames) : 0;
    // The overlap runs from start to end. With offset -100, ref_frames 48000 and dut_frames 47800,
    // start is 100, end is min(47900, 48000)=47900, and length is 47800.
    const int64_t start = offset < 0 ? -offset : 0;
    const int64_t end = dut_frames - offset < ref_frames ? dut_frames - offset : ref_frames;
    // The centre is the worst frame's start plus half the FFT size. A start of 96000 with fft_size
    // 4096 gives 98048, which at 48000 Hz is 2.04 s and reads 0:02.0.
    const double centre =
        static_cast<double>(ch.worst_frame_start + static_cast<int64_t>(run.params.spectral.fft_size / 2));
    // With no overlap, end does not exceed start, so the length reads 0:00.0 instead of going
    // negative.
    const double length = end > start ? static_cast<double>(end - start) : 0.0;
    char at[32];
    char of[32];
    format_minutes(rate > 0.0 ? centre / rate : 0.0, at, sizeof at);
    format_minutes(rate > 0.0 ? length / rate : 0.0, of, sizeof of);
    snprintf(out, capacity, "Checked at %s of %s", at, of);
}

bool write_spectral_snapshots(text_buffer *out, const report_page_data &page, uint32_t channel, const char *suffix) {
    const analysis_run &run = *page.run;
    // The channel and file checks run before anything is appended, so a rejected call leaves out
    // untouched.
    if (channel > 1 || !run.ref || !run.dut) return false;
    if (!suffix) suffix = "";
    const uint64_t n = report_snapshots_shown(run.snapshots);
    // Times and frames are those of channel 0: both channels share them.
    const spectral_snapshot *shared = run.snapshots.entries[0];
    const spectral_snapshot *own = run.snapshots.entries[channel];
    // first_failed starts at n as a "none failed" sentinel, and only the first failing index
    // replaces it. With passes T,T,F,F, the count is 2 and first_failed is 2, shown as "snapshot
    // 3" because the label is 1-based.
    uint64_t passed = 0;
    uint64_t first_failed = n;
    for (uint64_t i = 0; i < n; ++i) {
        if (own[i].pass)
            ++passed;
        else if (first_failed == n)
            first_failed = i;
    }
    char when[32];
    if (first_failed < n) {
        format_minutes(shared[first_failed].time_sec, when, sizeof when);
        if (!text_buffer_appendf(out,
                                 "<p class=\"spectral-rollup\">%" PRIu64 "/%" PRIu64
                                 " snapshots passed &mdash; <span class=\"fail-detail\">snapshot %" PRIu64
                                 " at %s failed</span></p>\n",
                                 passed, n, first_failed + 1, when))
            return false;
    } else if (!text_buffer_appendf(out, "<p class=\"spectral-rollup\">%" PRIu64 "/%" PRIu64 " snapshots passed</p>\n",
                                    passed, n)) {
        return false;
    }
    // The first failed snapshot is the one the reader is shown first.
    const uint64_t active = first_failed < n ? first_failed : 0;

    // The suffix keeps the widget id unique when both channels' widgets sit on one page; the
    // closing script looks the widget up by this id.
    char widget_id[64];
    snprintf(widget_id, sizeof widget_id, "cv-snap-widget%s", suffix);
    if (!text_buffer_appendf(out, "<div id=\"%s\">\n<div class=\"spectral-snap-tabs\" role=\"tablist\">\n", widget_id))
        return false;
    // Tabs use a 0-based data-snap-idx and a 1-based label. Only the active tab carries the active
    // class and aria-selected="true".
    for (uint64_t i = 0; i < n; ++i) {
        format_minutes(shared[i].time_sec, when, sizeof when);
        if (!text_buffer_appendf(out,
                                 "<button type=\"button\" class=\"snap-tab%s\" data-snap-idx=\"%" PRIu64
                                 "\" role=\"tab\" aria-selected=\"%s\"><span class=\"snap-tab-dot %s\"></span>"
                                 "<span>Snapshot %" PRIu64 " &middot; %s</span>",
                                 i == active ? " active" : "", i, i == active ? "true" : "false",
                                 own[i].pass ? "pass" : "fail", i + 1, when))
            return false;
        // Only a failed tab shows its worst-bin difference, as a signed dB figure.
        if (!own[i].pass && !(text_buffer_append(out, "<span class=\"snap-tab-db\">") &&
                              append_card_number(out, "%+.1f", own[i].worst_bin_diff_db) &&
                          text_buffer_append(out, "dB</span>")))
            return false;
        if (!text_buffer_append(out, "</button>\n")) return false;
    }
    if (!text_buffer_append(out, "</div>\n<div class=\"spectral-snap-panels\">\n")) return false;

    // Each panel's data-snap-idx matches its tab's, so the script can pair them. Every panel
    // except the active one starts hidden.
    for (uint64_t i = 0; i < n; ++i) {
        const bool ok = own[i].pass != 0;
        char frame_id[64];
        char chart_suffix[64];
        char title[96];
        format_minutes(shared[i].time_sec, when, sizeof when);
        // The frame id and chart suffix carry both the snapshot index and the channel suffix, so
        // the ids stay distinct across all snapshots of both channels.
        snprintf(frame_id, sizeof frame_id, "cv-spectral-frame-snap%" PRIu64 "%s", i, suffix);
        snprintf(chart_suffix, sizeof chart_suffix, "-snap%" PRIu64 "%s", i, suffix);
        snprintf(title, sizeof title, "Snapshot %" PRIu64 " &middot; %s &middot; %s", i + 1, when,
                 ok ? "Pass" : "Fail");
        if (!text_buffer_appendf(out, "<div class=\"snap-panel\" data-snap-idx=\"%" PRIu64 "\"%s>\n", i,
                                 i == active ? "" : " hidden"))
            return false;
        // Every snapshot chart uses the shared frame start, so both channels show the same frame.
        // A fail marker is passed only for a failed snapshot, and no peak levels are collected
        // here.
        if (!write_chart_scope(out, page, title, frame_id, &shared[i].worst_frame_start, chart_suffix, channel,
                               nullptr, nullptr, ok ? nullptr : &own[i].worst_bin_freq_hz,
                               ok ? nullptr : &own[i].worst_bin_diff_db))
            return false;
        if (!text_buffer_append(out, "</div>\n")) return false;
    }
    // The tab script is inlined once per widget, so a stereo card carries it twice, each copy
    // bound to its own widget id.
    return text_buffer_append(out, "</div>\n</div>\n<script>\n") &&
           text_buffer_append(out, page_asset_snapshot_tabs_js) &&
           text_buffer_appendf(out, "corvaneSnapshotTabs(\"%s\");\n</script>\n", widget_id);
}

namespace {

// The six tiles of a scanned channel. The P99 tile is marked at a ratio above
// 1.0 even though the check allows up to 1.00001; stored reports show it so.
bool write_frame_tiles(text_buffer *out, const report_page_data &page, const spectral_channel &r, double ref_peak,
                       double dut_peak) {
    // The Bins Failed value takes the fail class on any nonzero count.
    if (!text_buffer_appendf(out,
                             "<div class=\"tile-row\">\n<div class=\"tile\"><div class=\"k\">Bins Compared</div>"
                             "<div class=\"v\">%" PRIu64 "</div></div>\n<div class=\"tile\"><div class=\"k\">Bins "
                             "Failed</div><div class=\"v%s\">%" PRIu64 "</div></div>\n<div class=\"tile\"><div "
                             "class=\"k\">P99 Ratio</div><div class=\"v%s\">",
                             r.bins_compared, r.bins_failed != 0 ? " fail" : "", r.bins_failed,
                             r.p99_ratio > 1.0 ? " fail" : ""))
        return false;
    // The worst-bin difference uses six decimals, so a bin just past a tight tolerance still shows
    // its excess.
    if (!(append_card_number(out, "%.3f", r.p99_ratio) &&
          text_buffer_append(out,
                             "</div></div>\n<div class=\"tile\"><div class=\"k\">Worst Bin</div><div class=\"v\">") &&
          append_card_number(out, "%.1f", r.worst_bin_freq_hz) && text_buffer_append(out, " Hz, ") &&
          append_card_number(out, "%+.6f", r.worst_bin_diff_db) && text_buffer_append(out, " dB")))
        return false;
    // The worst-bin note: the peak tolerance for a peak bin, and in a scan of
    // several frames the time of the worst bin's frame centre.
    if (r.worst_bin_is_peak && !(text_buffer_append(out, "<div class=\"v-sub\">tolerance ") &&
                                 append_card_number(out, "%.6f", page.run->params.spectral.peak_tolerance_db) &&
                                 text_buffer_append(out, " dB</div>")))
        return false;
    // The time is shown only for a multi-frame scan that compared bins. It uses the same centre
    // rule as the caption: frame start plus half the FFT size, over the reference rate.
    if (r.frames_scanned > 1 && r.bins_compared != 0) {
        const double rate = page.run->ref ? static_cast<double>(page.run->ref->sample_rate) : 0.0;
        const double centre =
            static_cast<double>(static_cast<int64_t>(page.run->params.spectral.fft_size / 2) + r.worst_frame_start);
        char when[32];
        format_minutes(rate > 0.0 ? centre / rate : 0.0, when, sizeof when);
        if (!text_buffer_appendf(out, "<div class=\"v-sub\">at %s</div>", when)) return false;
    }
    // The peak levels are the ones the chart measured in write_spectral_frame_panel; they are 0 if
    // the chart left them unset.
    return text_buffer_append(out,
                              "</div></div>\n<div class=\"tile\"><div class=\"k\">Ref Peak Level</div><div "
                              "class=\"v\">") &&
           append_card_number(out, "%.1f", ref_peak) &&
           text_buffer_append(out,
                              " dB</div></div>\n<div class=\"tile\"><div class=\"k\">DUT Peak Level</div><div "
                              "class=\"v\">") &&
           append_card_number(out, "%.1f", dut_peak) && text_buffer_append(out, " dB</div></div>\n</div>\n");
}

}  // namespace

bool write_spectral_frame_panel(text_buffer *out, const report_page_data &page, uint32_t channel,
                                const char *suffix) {
    // A channel above 1 is rejected without writing anything.
    if (channel > 1) return false;
    if (!suffix) suffix = "";
    const spectral_channel &r = page.run->spectral.channels[channel];
    // A gated or short channel gets a single note in place of tiles and chart, and this counts as
    // success.
    if (r.frame_gated)
        return text_buffer_append(out,
                                  "<p class=\"chart-note\">Frame gated -- reference level did not clear the noise "
                                  "floor in this snapshot.</p>\n");
    if (r.insufficient_samples)
        return text_buffer_append(out,
                                  "<p class=\"chart-note\">Not enough aligned samples for a snapshot frame.</p>\n");
    if (!page.run->ref || !page.run->dut) return false;

    // The chart comes first, into a buffer of its own: it measures the two
    // peak levels that the tiles above it show.
    const bool failed = r.pass == 0;
    // A passing channel gets a null frame start and no fail marker, so its chart is centred in the
    // overlap. A failing channel's chart sits on its worst frame with the worst bin marked.
    char frame_id[64];
    snprintf(frame_id, sizeof frame_id, "cv-spectral-frame%s", suffix);
    double ref_peak = 0.0;
    double dut_peak = 0.0;
    // The scope buffer is freed on every path after init. When the chart fails, the &&
    // short-circuits, so no tiles reach out.
    text_buffer scope;
    text_buffer_init(&scope);
    bool ok = write_chart_scope(&scope, page, "Ref vs. DUT magnitude spectrum", frame_id,
                                failed ? &r.worst_frame_start : nullptr, suffix, channel, &ref_peak, &dut_peak,
                                failed ? &r.worst_bin_freq_hz : nullptr, failed ? &r.worst_bin_diff_db : nullptr);
    // The tiles go out first and the buffered chart follows, so the tiles appear above the chart
    // even though the chart was rendered first.
    ok = ok && write_frame_tiles(out, page, r, ref_peak, dut_peak) && text_buffer_append(out, scope.data);
    text_buffer_free(&scope);
    return ok;
}

bool write_spectral_card(text_buffer *out, const report_page_data &page) {
    // Snapshot mode shows the snapshot verdict; otherwise the scan result's.
    const analysis_run &run = *page.run;
    // The mode flag picks the caption and the body, while run_spectral_pass supplies the badge in
    // both modes.
    const bool snapshot_mode = run.params.spectral_snapshot_mode != 0;
    const bool pass = run_spectral_pass(run) != 0;
    char sub[160];
    if (snapshot_mode)
        snprintf(sub, sizeof sub, "%" PRIu64 " independent snapshots", report_snapshots_shown(run.snapshots));
    else
        spectral_card_caption(page, sub, sizeof sub);
    // An empty caption is passed as null, so the card head carries no caption line.
    if (!write_card_open(out, "spectral", "Spectral Fidelity", sub[0] ? sub : nullptr, pass_badge_class(pass),
                         pass_badge_text(pass)))
        return false;
    bool ok;
    if (snapshot_mode) {
        // Snapshot mode counts channels from the snapshot set, scan mode from the spectral result.
        // In both, the "-ch0" and "-ch1" suffixes keep element ids apart, and mono uses no suffix.
        if (report_snapshot_channels(run.snapshots) == 2)
            ok = write_channel_heading(out, true) && write_spectral_snapshots(out, page, 0, "-ch0") &&
                 write_channel_heading(out, false) && write_spectral_snapshots(out, page, 1, "-ch1");
        else
            ok = write_spectral_snapshots(out, page, 0, "");
    } else {
        if (run.spectral.channel_count == 2)
            ok = write_channel_heading(out, true) && write_spectral_frame_panel(out, page, 0, "-ch0") &&
                 write_channel_heading(out, false) && write_spectral_frame_panel(out, page, 1, "-ch1");
        else
            ok = write_spectral_frame_panel(out, page, 0, "");
    }
    // The card is closed only when every body part was written.
    return ok && write_card_close(out);
}
