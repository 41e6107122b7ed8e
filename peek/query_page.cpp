// corvpeek's page: head, top bar, signal row, KPI tiles, one card per
// searched channel, footer and scripts.
#include "peek/query_page.h"

#include <cinttypes>
#include <cstdio>

#include "core/file_ops.h"
#include "peek/query_output.h"
#include "report/brand.h"
#include "report/page_frame.h"
#include "report/page_kit.h"
#include "report/spectral_chart.h"
#include "report/zoom_script.h"

namespace {

// Any count but 1, zero included, takes the plural "s".
const char *plural(size_t n) { return n == 1 ? "" : "s"; }

bool write_head(text_buffer *out, const query_page_data &data) {
    char base[256];
    // The page title is the input path's base name, limited to the 256-byte buffer. A null path
    // counts as empty.
    file_base_name(data.input_file ? data.input_file : "", base, sizeof base);
    return write_page_head(out, base, " -- corvpeek");
}

bool write_signal_row(text_buffer *out, const query_page_data &data) {
    // audio and result are dereferenced without a check; build_query_page refuses null ones before
    // any section writer runs.
    const wav_audio &audio = *data.audio;
    const query_result &result = *data.result;
    char sample[48];
    group_sample_number(result.params.query_sample, sample, sizeof sample);
    return text_buffer_append(out,
                              "<div class=\"signal-row\">\n<div class=\"signal-id single\">\n"
                              "<span class=\"tag\">Signal</span>\n<span class=\"fname\">") &&
           text_buffer_append_html_path(out, data.input_file ? data.input_file : "") &&
           text_buffer_appendf(out,
                               "</span>\n</div>\n<div class=\"signal-meta\">%u Hz &middot; %s &middot; %s &middot; "
                               "%.2fs &middot; queried at %.3fs (sample %s)</div>\n</div>\n",
                               audio.sample_rate, signal_format_label(audio.format), signal_layout_label(audio.channels),
                               static_cast<double>(data.file_frames) / audio.sample_rate, result.query_time_s, sample);
}

bool write_kpis(text_buffer *out, const query_result &result) {
    const query_params &p = result.params;
    size_t peaks = 0;
    // The figure is the total over every searched channel.
    for (size_t i = 0; i < result.result_count; ++i) peaks += result.results[i].peak_count;
    return text_buffer_append(out, "<div class=\"kpi-grid\">\n") &&
           text_buffer_appendf(out,
                               "<div class=\"kpi\">\n<div class=\"k\">Window</div>\n<div class=\"v\">%zu<small> "
                               "samples</small></div>\n<div class=\"kpi-note neutral\">%.1fms</div>\n",
                               p.window_samples, p.window_duration_ms) &&
           (result.padded_samples == 0 ||
            text_buffer_appendf(out,
                                "<div class=\"kpi-note neutral\">%" PRIu64 " of %zu samples outside the file, read "
                                "as silence</div>\n",
                                result.padded_samples, p.window_samples)) &&
           text_buffer_append(out, "</div>\n") &&
           text_buffer_appendf(out,
                               "<div class=\"kpi\">\n<div class=\"k\">Resolution</div>\n<div class=\"v\">%.2f<small> "
                               "Hz/bin</small></div>\n</div>\n",
                               p.resolution_hz) &&
           text_buffer_appendf(out,
                               "<div class=\"kpi\">\n<div class=\"k\">Noise Floor</div>\n<div class=\"v\">%.1f<small> "
                               "dB</small></div>\n</div>\n",
                               p.noise_floor_db) &&
           text_buffer_appendf(out,
                               "<div class=\"kpi\">\n<div class=\"k\">Peaks Found</div>\n<div class=\"v\">%zu</div>\n"
                               "<div class=\"kpi-note neutral\">min separation %.1f Hz</div>\n</div>\n",
                               peaks, p.min_separation_hz) &&
           text_buffer_append(out, "</div>\n");
}

bool write_channel_card(text_buffer *out, const query_page_data &data, const channel_peaks &entry) {
    const query_params &p = data.result->params;
    const uint32_t c = entry.channel;
    const size_t n = entry.peak_count;
    char frame_id[32];
    char suffix[16];
    // Each id carries the channel number, so the cards stay distinct when several channels are
    // shown: channel 2 gives "cp-spectral-frame-2" and the suffix "-ch2".
    snprintf(frame_id, sizeof frame_id, "cp-spectral-frame-%u", c);
    snprintf(suffix, sizeof suffix, "-ch%u", c);
    // The chart takes frequencies and levels as separate parallel arrays. peak_count never exceeds
    // QUERY_MAX_PEAKS, so n fits them.
    double freqs[QUERY_MAX_PEAKS];
    double levels[QUERY_MAX_PEAKS];
    for (size_t i = 0; i < n; ++i) {
        freqs[i] = entry.top_peaks[i].frequency_hz;
        levels[i] = entry.top_peaks[i].level_db;
    }
    // The chart places its frame inside the decoded frames the way it would
    // inside the whole file; they hold that frame (query_frames_needed).
    const int64_t frame_start = p.window_start - data.audio_first_frame;
    bool ok = text_buffer_appendf(out,
                                  "<section class=\"card\" id=\"channel-%u\">\n<div class=\"card-head\">\n"
                                  "<div class=\"htext\"><h3>Channel %u</h3></div>\n<span class=\"badge info\">%zu "
                                  "peak%s</span>\n</div>\n<div class=\"card-body\">\n<div class=\"scope\">\n",
                                  c, c, n, plural(n)) &&
              write_scope_head(out, "Magnitude spectrum", frame_id, false) &&
              text_buffer_appendf(out, "<div class=\"zoom-frame\" data-zoom-kind=\"spectral\" id=\"%s\">\n",
                                  frame_id) &&
              render_spectral_chart(out, *data.audio, nullptr, 0, p.window_samples, p.noise_floor_db, nullptr, nullptr,
                                    SPECTRAL_SCALE_LOG, &frame_start, suffix, c, nullptr, nullptr, nullptr, nullptr,
                                    n ? freqs : nullptr, n ? levels : nullptr, n) &&
              text_buffer_append(out,
                                 "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
                                 "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Signal</span>\n"
                                 "</div>\n</div>\n");  // the legend row, then the scope closes
    // The table is written only when there are peaks; otherwise a single sentence replaces it.
    if (ok && n > 0) {
        ok = text_buffer_append(out,
                                "<table class=\"dt dt-numbered\">\n<thead><tr><th>#</th><th>Frequency</th>"
                                "<th>Level</th></tr></thead>\n<tbody>\n");
        for (size_t i = 0; ok && i < n; ++i) {
            ok = text_buffer_appendf(out, "<tr><td>%zu</td><td>%.1f Hz</td><td>%.1f dB</td></tr>\n", i + 1, freqs[i],
                                     levels[i]);
        }
        ok = ok && text_buffer_append(out, "</tbody>\n</table>\n");
    } else if (ok) {
        ok = text_buffer_append(out, "<p class=\"desc\">No peaks above the noise floor in this window.</p>\n");
    }
    // card-body and the section are closed on both branches.
    return ok && text_buffer_append(out, "</div>\n</section>\n");
}

}  // namespace

void query_frames_needed(const query_params &params, uint64_t file_frames, int64_t *first, uint64_t *count) {
    // Wide arithmetic: the window may start before the file.
    typedef __int128 wide;
    const wide n = wide(params.window_samples);
    const wide frames = wide(file_frames);
    const wide start = params.window_start > 0 ? wide(params.window_start) : 0;
    // from is the smaller of the clamped start and file_frames - N, so a window near the end is
    // pulled back to cover N frames. With 10000 frames, N 4096 and window_start 8000: from is
    // 5904, to is 10000 and count is 4096.
    wide from = frames - n < start ? frames - n : start;
    // A file shorter than N gives a negative from, clamped to 0. With 1000 frames and N 4096, from
    // is 0, to is 1000 and count is 1000.
    if (from < 0) from = 0;
    wide to = start + n < frames ? start + n : frames;
    // This keeps the count from going negative.
    if (to < from) to = from;
    *first = int64_t(from);
    *count = uint64_t(to - from);
}

bool build_query_page(text_buffer *out, const query_page_data &data, const char *timestamp) {
    const char *version = data.version ? data.version : "";
    // With no audio or result, nothing is appended and the return matches a failed append.
    if (!data.audio || !data.result) return false;
    // The sections go in page order, and && stops at the first failed append, leaving a partial
    // page.
    bool ok = write_head(out, data) && write_page_top_bar(out, "corvpeek", version, peek_glyph_svg) && write_signal_row(out, data) &&
              write_kpis(out, *data.result);
    for (size_t i = 0; ok && i < data.result->result_count; ++i) {
        ok = write_channel_card(out, data, data.result->results[i]);
    }
    // The footer carries the timestamp. write_page_end then closes the page with the zoom script,
    // which drives the zoom frames of the cards.
    return ok && write_page_footer(out, "corvpeek", version, "report generated", timestamp, page_testers()) &&
           write_page_end(out, write_zoom_script);
}

page_write_status write_query_html(const char *html_path, const query_page_data &data, output_set *set) {
    // The lambda captures data by reference and forwards the buffer and timestamp it receives from
    // write_built_page to build_query_page.
    return write_built_page(
        html_path, [&](text_buffer *out, const char *timestamp) { return build_query_page(out, data, timestamp); },
        set);
}
