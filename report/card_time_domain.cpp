// The Time Domain and Impulse Template cards: one shape, two checks, each
// present only when its check ran. Per channel the fail counts and the worst
// failing sample, then per channel a detail chart around that sample (when
// there is one) and the whole-file chart.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/cards.h"
#include "report/envelope_chart.h"
#include "report/page_kit.h"

namespace {

// A frame's time from the start of the reference; 0 without a rate.
double frame_seconds(const report_page_data &page, int64_t frame) {
    // The rate comes from the reference file, so a worst sample at frame 72000 of a 48000 Hz
    // reference reads 1.5 s. A missing reference or a zero rate gives 0.0 rather than a division
    // by zero.
    const uint32_t rate = page.run->ref ? page.run->ref->sample_rate : 0;
    return rate ? double(frame) / double(rate) : 0.0;
}

// Any channel count other than exactly 2 labels every row "Mono". With two channels, channel 0 is
// "L" and any other index is "R".
const char *channel_name(uint64_t channel_count, uint64_t channel) {
    if (channel_count != 2) return "Mono";
    return channel == 0 ? "L" : "R";
}

// The block that ends every waveform scope: zoom box, frame end, legend,
// scope end.
constexpr const char *kScopeClose =
    "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
    "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Reference</span>\n"
    "<span><span class=\"sw\" style=\"background:var(--dut)\"></span>Device under test</span>\n"
    "</div>\n</div>\n";

// The scopes of one channel for the card named `card` ("timedomain" or
// "impulsetemplate"): the detail scope around worst_sample when show_detail,
// then the whole-file scope.
bool write_scopes(text_buffer *out, const report_page_data &page, const char *card, bool show_detail,
                  int64_t worst_sample, uint32_t channel, const char *suffix) {
    const wav_audio *ref = page.run->ref;
    const wav_audio *dut = page.run->dut;
    // When the reference is missing or either file lacks the channel, nothing is appended and true
    // is returned. render_envelope_chart would refuse those cases by returning false, which would
    // abandon the whole page. A null dut is allowed and draws only the reference trace.
    if (!ref || channel >= ref->channels || (dut && channel >= dut->channels)) return true;
    // A null suffix becomes "" so the snprintf calls below never receive a null %s argument.
    if (!suffix) suffix = "";
    // The alignment offset is applied to the DUT trace only; the reference is always drawn at
    // offset 0.
    const int64_t offset = page.run->alignment.file_offset;

    if (show_detail) {
        // "cv-impulsetemplate-zoom-frame-ch1" is 33 characters and "-impulsetemplate-zoom-ch1" is
        // 25, so both buffers hold the longest id with room to spare; snprintf would cut anything
        // longer.
        char frame_id[48];
        char chart_suffix[32];
        std::snprintf(frame_id, sizeof frame_id, "cv-%s-zoom-frame%s", card, suffix);
        std::snprintf(chart_suffix, sizeof chart_suffix, "-%s-zoom%s", card, suffix);
        // The detail chart spans a 1.0 second window, so at 48000 Hz it covers 24000 frames either
        // side of worst_sample. If that window runs off either end of the file, it is clipped and
        // the worst sample is no longer centred. The dashed centre line is still placed at the
        // worst sample.
        if (!text_buffer_append(out, "<div class=\"scope\">\n") ||
            !write_scope_head(out, "Detail around worst sample", frame_id, true) ||
            !text_buffer_appendf(out, "<div class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"%s\">\n",
                                 frame_id) ||
            !render_waveform_detail(out, *ref, dut, offset, channel, worst_sample, 1.0, chart_suffix) ||
            !text_buffer_append(out, kScopeClose))
            return false;
    }

    char frame_id[48];
    char chart_suffix[24];
    // The longest whole-file pair, "cv-impulsetemplate-frame-ch1" (28) and "-impulsetemplate-ch1"
    // (20), fits in 48 and 24 bytes.
    std::snprintf(frame_id, sizeof frame_id, "cv-%s-frame%s", card, suffix);
    std::snprintf(chart_suffix, sizeof chart_suffix, "-%s%s", card, suffix);
    // The whole-file chart is linear with no markers. It passes page.envelopes as the cache, so
    // columns already computed for the same audio, channel, offset and stretch are reused instead
    // of being scanned again.
    return text_buffer_append(out, "<div class=\"scope\">\n") &&
           write_scope_head(out, "Full signal", frame_id, true) &&
           text_buffer_appendf(out, "<div class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"%s\">\n", frame_id) &&
           render_waveform_overview(out, *ref, dut, offset, channel, false, nullptr, 0, chart_suffix, page.envelopes) &&
           text_buffer_append(out, kScopeClose);
}

// The scopes of every channel after the channel rows: Left and Right with
// their headings for a two-channel result, else channel 0 alone.
template <typename Result, typename ScopeWriter>
bool write_channel_scopes(text_buffer *out, const report_page_data &page, const Result &result,
                          ScopeWriter write_scope) {
    // Only a count of exactly 2 draws both channels with headings and the "-ch0"/"-ch1" suffixes.
    // Any other count, including 0 or more than 2, draws channel 0 alone with an empty suffix. The
    // template lets both result types share this code through their own scope writers.
    if (result.channel_count == 2) {
        return text_buffer_append(out, "<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n") &&
               write_scope(out, page, result, 0, "-ch0") &&
               text_buffer_append(out, "<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n") &&
               write_scope(out, page, result, 1, "-ch1");
    }
    return write_scope(out, page, result, 0, "");
}

bool write_time_domain_rows(text_buffer *out, const report_page_data &page, const time_domain_result &r) {
    // At most two channel rows are written, matching the scopes, which never go beyond channel 1.
    const uint64_t n = r.channel_count < 2 ? r.channel_count : 2;
    for (uint64_t c = 0; c < n; ++c) {
        const time_domain_channel &ch = r.channels[c];
        // The second channel's first row carries "card-row-gap" to separate it from the first
        // channel. Total Fails gets the "fail" class only when it is non-zero.
        if (!text_buffer_appendf(
                out,
                "<div class=\"tile-row%s\">\n"
                "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">%s</div></div>\n"
                "<div class=\"tile\"><div class=\"k\">Samples Included</div><div class=\"v\">%" PRIu64
                "</div></div>\n"
                "<div class=\"tile\"><div class=\"k\">Samples Excluded</div><div class=\"v\">%" PRIu64
                "</div></div>\n"
                "<div class=\"tile\"><div class=\"k\">Total Fails</div><div class=\"v%s\">%" PRIu64 "</div></div>\n"
                "</div>\n",
                c == 1 ? " card-row-gap" : "", channel_name(r.channel_count, c), ch.samples_included,
                ch.samples_excluded, ch.total_fails != 0 ? " fail" : "", ch.total_fails))
            return false;
        // The per-tier breakdown appears only for a channel with at least one fail.
        if (ch.total_fails != 0 &&
            !text_buffer_appendf(
                out,
                "<div class=\"tile-row\">\n"
                "<div class=\"tile\"><div class=\"k\">Fails: Low-Level Signal Tier</div><div class=\"v\">%" PRIu64
                "</div></div>\n"
                "<div class=\"tile\"><div class=\"k\">Fails: Signal Tier</div><div class=\"v\">%" PRIu64
                "</div></div>\n"
                "<div class=\"tile\"><div class=\"k\">Fails: Peak Tier</div><div class=\"v\">%" PRIu64
                "</div></div>\n"
                "</div>\n",
                ch.fails_low_level_signal_tier, ch.fails_signal_tier, ch.fails_peak_tier))
            return false;
        // Each figure goes through card_number_text, so a NaN or infinite value shows as &mdash;
        // rather than "nan". Diff and tolerance are percentages with two decimals, and the
        // amplitudes have six.
        if (ch.has_worst) {
            char seconds[kCardNumberRoom], diff[kCardNumberRoom], tolerance[kCardNumberRoom];
            char ref_amp[kCardNumberRoom], dut_amp[kCardNumberRoom];
            if (!text_buffer_appendf(
                    out,
                    "<div class=\"tile-row\">\n"
                    "<div class=\"tile\"><div class=\"k\">Worst Sample</div><div class=\"v\">%" PRId64
                    " (%s s)</div></div>\n"
                    "<div class=\"tile\"><div class=\"k\">Diff / Tolerance</div><div class=\"v fail\">%s%% / "
                    "%s%%</div></div>\n"
                    "<div class=\"tile\"><div class=\"k\">Ref / DUT Amplitude</div><div class=\"v\">%s / "
                    "%s</div></div>\n"
                    "</div>\n",
                    ch.worst_sample, card_number_text(seconds, "%.3f", frame_seconds(page, ch.worst_sample)),
                    card_number_text(diff, "%.2f", ch.worst_diff_pct),
                    card_number_text(tolerance, "%.2f", ch.worst_tolerance_pct),
                    card_number_text(ref_amp, "%.6f", ch.worst_ref_amp),
                    card_number_text(dut_amp, "%.6f", ch.worst_dut_amp)))
                return false;
        }
    }
    return true;
}

// This card's rows are simpler than Time Domain's: no sample counts and no tier row. The worst
// difference is shown as a linear value with six decimals, not a percentage.
bool write_impulse_template_rows(text_buffer *out, const report_page_data &page, const impulse_template_result &r) {
    const uint64_t n = r.channel_count < 2 ? r.channel_count : 2;
    for (uint64_t c = 0; c < n; ++c) {
        const impulse_template_channel &ch = r.channels[c];
        if (!text_buffer_appendf(
                out,
                "<div class=\"tile-row%s\">\n"
                "<div class=\"tile\"><div class=\"k\">Channel</div><div class=\"v\">%s</div></div>\n"
                "<div class=\"tile\"><div class=\"k\">Total Fails</div><div class=\"v%s\">%" PRIu64 "</div></div>\n"
                "</div>\n",
                c == 1 ? " card-row-gap" : "", channel_name(r.channel_count, c), ch.total_fails != 0 ? " fail" : "",
                ch.total_fails))
            return false;
        if (ch.has_worst) {
            char seconds[kCardNumberRoom], diff[kCardNumberRoom], ref_amp[kCardNumberRoom], dut_amp[kCardNumberRoom];
            if (!text_buffer_appendf(
                    out,
                    "<div class=\"tile-row\">\n"
                    "<div class=\"tile\"><div class=\"k\">Worst Sample</div><div class=\"v\">%" PRId64
                    " (%s s)</div></div>\n"
                    "<div class=\"tile\"><div class=\"k\">Diff (linear)</div><div class=\"v fail\">%s</div></div>\n"
                    "<div class=\"tile\"><div class=\"k\">Ref / DUT Amplitude</div><div class=\"v\">%s / "
                    "%s</div></div>\n"
                    "</div>\n",
                    ch.worst_sample, card_number_text(seconds, "%.3f", frame_seconds(page, ch.worst_sample)),
                    card_number_text(diff, "%.6f", ch.worst_diff), card_number_text(ref_amp, "%.6f", ch.worst_ref_amp),
                    card_number_text(dut_amp, "%.6f", ch.worst_dut_amp)))
                return false;
        }
    }
    return true;
}

}  // namespace

bool write_time_domain_scope(text_buffer *out, const report_page_data &page, const time_domain_result &result,
                             uint32_t channel, const char *suffix) {
    // The bound checks come before result.channels[channel] is read, so an out-of-range channel
    // never indexes the table. When there is no detail, the 0 passed as the worst sample is never
    // used.
    const bool detail = channel < result.channel_count && channel < 2 && result.channels[channel].has_worst;
    return write_scopes(out, page, "timedomain", detail, detail ? result.channels[channel].worst_sample : 0,
                        channel, suffix);
}

bool write_impulse_template_scope(text_buffer *out, const report_page_data &page,
                                  const impulse_template_result &result, uint32_t channel, const char *suffix) {
    const bool detail = channel < result.channel_count && channel < 2 && result.channels[channel].has_worst;
    return write_scopes(out, page, "impulsetemplate", detail, detail ? result.channels[channel].worst_sample : 0,
                        channel, suffix);
}

// When the check did not run, the card is absent: nothing is appended and true is returned.
// Otherwise the card is written as open, rows, scopes, close, and the && chain stops at the first
// failed append.
bool write_time_domain_card(text_buffer *out, const report_page_data &page) {
    if (!page.run->params.time_domain_enabled) return true;
    const time_domain_result &r = page.run->time_domain;
    const bool pass = r.pass != 0;
    return write_card_open(out, "timedomain", "Time Domain", nullptr, pass_badge_class(pass), pass_badge_text(pass)) &&
           write_time_domain_rows(out, page, r) && write_channel_scopes(out, page, r, write_time_domain_scope) &&
           write_card_close(out);
}

// This follows the same order and absence rule as write_time_domain_card, using the
// impulse-template result and flag.
bool write_impulse_template_card(text_buffer *out, const report_page_data &page) {
    if (!page.run->params.impulse_template_enabled) return true;
    const impulse_template_result &r = page.run->impulse_template;
    const bool pass = r.pass != 0;
    return write_card_open(out, "impulsetemplate", "Impulse Template", nullptr, pass_badge_class(pass),
                           pass_badge_text(pass)) &&
           write_impulse_template_rows(out, page, r) &&
           write_channel_scopes(out, page, r, write_impulse_template_scope) && write_card_close(out);
}
