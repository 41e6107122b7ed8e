// The plot page: head, top bar, signal row, navigation, the four Single File
// cards with one scope per channel, footer and scripts, built in one text
// buffer and written in one piece.
#include "report/plot_page.h"

#include <cstdio>
#include <memory>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "report/page_frame.h"
#include "report/page_kit.h"
#include "report/page_markers.h"
#include "report/spectral_chart.h"
#include "report/zoom_script.h"

namespace {

const char *text_or_empty(const char *text) { return text ? text : ""; }

// The end of every scope: the zoom box, the frame's close and the legend.
const char SCOPE_TAIL[] =
    "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
    "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Signal</span>\n</div>\n</div>\n";

// One scope around a chart: frame id from its prefix and the suffix, the head,
// the zoom frame of the given kind, the chart, the tail.
struct scope_shape {
    const char *id_prefix;  // the frame id before the suffix
    const char *scope_class;
    const char *title;
    const char *zoom_kind;
};

bool open_scope(text_buffer *out, const scope_shape &shape, const char *frame_id) {
    return text_buffer_appendf(out, "<div class=\"%s\">\n", shape.scope_class) &&
           write_scope_head(out, shape.title, frame_id, false) &&
           text_buffer_appendf(out, "<div class=\"zoom-frame\" data-zoom-kind=\"%s\" id=\"%s\">\n", shape.zoom_kind,
                               frame_id);
}

void frame_id(char (&id)[48], const char *prefix, const char *suffix) {
    std::snprintf(id, sizeof id, "%s%s", prefix, text_or_empty(suffix));
}

// One signal, centred in the file; no tiers beyond the noise floor, no fail
// marker, no peaks. A file shorter than the frame gets the chart's note. A
// gathered signal holds just the frame the chart would place in the whole
// file, so the chart, centring it in itself, transforms the same samples.
bool spectral_chart(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *suffix,
                    uint32_t scale) {
    if (data.signal && data.signal->fft_size != data.fft_size) return false;
    const wav_audio frame = data.signal ? plot_spectrum_frame_audio(*data.signal) : wav_audio();
    return render_spectral_chart(out, data.signal ? frame : *data.audio, nullptr, 0, data.fft_size,
                                 data.noise_floor_db, nullptr, nullptr, scale, nullptr, text_or_empty(suffix), channel,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

bool spectrum_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *suffix,
                    uint32_t scale) {
    plot_file_facts file;
    if (!plot_page_facts(data, &file)) return false;
    const bool linear = scale == SPECTRAL_SCALE_LINEAR;
    const scope_shape shape = {linear ? "cv-spectral-linear-frame" : "cv-spectral-frame", "scope",
                               linear ? "Magnitude spectrum, linear frequency" : "Magnitude spectrum", "spectral"};
    if (file.frames < data.fft_size) {
        // No frame fits, so there is nothing to zoom: the title over the
        // note, without zoom controls that would act on nothing.
        return text_buffer_appendf(out,
                                   "<div class=\"scope\">\n<div class=\"scope-head\"><span class=\"title\">%s</span>\n"
                                   "</div>\n",
                                   shape.title) &&
               spectral_chart(out, data, channel, suffix, scale) && text_buffer_append(out, "</div>\n");
    }
    char id[48];
    frame_id(id, shape.id_prefix, suffix);
    return open_scope(out, shape, id) && spectral_chart(out, data, channel, suffix, scale) &&
           text_buffer_append(out, SCOPE_TAIL);
}

// The whole-file envelope: from the gathered columns, or from the file.
bool envelope_chart(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *suffix,
                    bool db_mode) {
    const plot_signal *s = data.signal;
    if (!s) {
        return render_waveform_overview(out, *data.audio, nullptr, 0, channel, db_mode, nullptr, 0,
                                        text_or_empty(suffix), data.envelopes);
    }
    if (channel >= s->channels) return false;
    return render_overview_from_columns(out, s->sample_rate, static_cast<int64_t>(s->frames),
                                        db_mode ? s->db[channel] : s->linear[channel], db_mode, text_or_empty(suffix));
}

bool envelope_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *suffix,
                    bool db_mode) {
    plot_file_facts file;
    if (!plot_page_facts(data, &file)) return false;
    const scope_shape shape = {db_mode ? "cv-energy-frame" : "cv-envelope-frame", "scope overview",
                               db_mode ? "Full signal, dB scale" : "Full signal", "waveform"};
    char id[48];
    frame_id(id, shape.id_prefix, suffix);
    return open_scope(out, shape, id) && envelope_chart(out, data, channel, suffix, db_mode) &&
           text_buffer_append(out, SCOPE_TAIL);
}

using scope_writer = bool (*)(text_buffer *, const plot_page_data &, uint32_t, const char *);

// The four cards, in page order; each opens with its own fixed literal.
struct plot_card {
    const char *open;
    scope_writer scope;
};

const plot_card CARDS[] = {
    {"<section class=\"card\" id=\"spectral\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Spectrum</h3>"
     "</div>\n<span class=\"badge info\">Single File</span>\n</div>\n<div class=\"card-body\">\n",
     write_plot_spectrum_scope},
    {"<section class=\"card\" id=\"spectral-linear\">\n<div class=\"card-head\">\n<div class=\"htext\">"
     "<h3>Frequency (Linear)</h3></div>\n<span class=\"badge info\">Single File</span>\n</div>\n"
     "<div class=\"card-body\">\n",
     write_plot_linear_spectrum_scope},
    {"<section class=\"card\" id=\"overview\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Signal "
     "Overview</h3></div>\n<span class=\"badge info\">Single File</span>\n</div>\n<div class=\"card-body\">\n",
     write_plot_overview_scope},
    {"<section class=\"card\" id=\"energy\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>Time Energy</h3>"
     "</div>\n<span class=\"badge info\">Single File</span>\n</div>\n<div class=\"card-body\">\n",
     write_plot_energy_scope},
};

// One card: a stereo file gets both channels under their headings, any
// other one scope without a suffix.
bool write_card(text_buffer *out, const plot_page_data &data, const plot_file_facts &file, const plot_card &card) {
    if (!text_buffer_append(out, card.open)) return false;
    if (file.channels == 2) {
        if (!text_buffer_append(out, "<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n") ||
            !card.scope(out, data, 0, "-ch0") ||
            !text_buffer_append(out, "<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n") ||
            !card.scope(out, data, 1, "-ch1"))
            return false;
    } else if (!card.scope(out, data, 0, "")) {
        return false;
    }
    return text_buffer_append(out, "</div>\n</section>\n");
}

bool write_signal_row(text_buffer *out, const plot_page_data &data, const plot_file_facts &a) {
    const double seconds = a.sample_rate ? static_cast<double>(a.frames) / static_cast<double>(a.sample_rate) : 0.0;
    return text_buffer_append(out,
                              "<div class=\"signal-row\">\n<div class=\"signal-id single\">\n"
                              "<span class=\"tag\">Signal</span>\n<span class=\"fname\">") &&
           text_buffer_append_html_path(out, text_or_empty(data.input_path)) &&
           text_buffer_appendf(out,
                               "</span>\n</div>\n<div class=\"signal-meta\">%u Hz &middot; %s &middot; %s &middot; "
                               "%.2fs</div>\n</div>\n",
                               a.sample_rate, signal_format_label(a.format), signal_layout_label(a.channels), seconds);
}

}  // namespace

bool plot_page_facts(const plot_page_data &data, plot_file_facts *facts) {
    if (data.signal) {
        facts->sample_rate = data.signal->sample_rate;
        facts->channels = data.signal->channels;
        facts->format = data.signal->format;
        facts->frames = data.signal->frames;
        return true;
    }
    if (!data.audio) return false;
    facts->sample_rate = data.audio->sample_rate;
    facts->channels = data.audio->channels;
    facts->format = data.audio->format;
    facts->frames = data.audio->frames;
    return true;
}

bool write_plot_spectrum_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *id_suffix) {
    return spectrum_scope(out, data, channel, id_suffix, SPECTRAL_SCALE_LOG);
}

bool write_plot_linear_spectrum_scope(text_buffer *out, const plot_page_data &data, uint32_t channel,
                                      const char *id_suffix) {
    return spectrum_scope(out, data, channel, id_suffix, SPECTRAL_SCALE_LINEAR);
}

bool write_plot_overview_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *id_suffix) {
    return envelope_scope(out, data, channel, id_suffix, false);
}

bool write_plot_energy_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *id_suffix) {
    return envelope_scope(out, data, channel, id_suffix, true);
}

bool build_plot_page(text_buffer *out, const plot_page_data &data, const char *timestamp) {
    plot_file_facts file;
    if (!plot_page_facts(data, &file)) return false;
    char base[256];
    file_base_name(text_or_empty(data.input_path), base, sizeof base);
    if (!write_page_head(out, base, PAGE_MARKER_PLOT_TITLE_SUFFIX) || !write_page_top_bar(out, "Corvane Plot", data.version) ||
        !write_signal_row(out, data, file) ||
        !text_buffer_append(out,
                            "<nav class=\"nav-tabs\">\n<a href=\"#spectral\">Spectrum</a>\n"
                            "<a href=\"#spectral-linear\">Frequency (Linear)</a>\n"
                            "<a href=\"#overview\">Signal Overview</a>\n<a href=\"#energy\">Time Energy</a>\n"
                            "</nav>\n"))
        return false;
    for (const plot_card &card : CARDS)
        if (!write_card(out, data, file, card)) return false;
    return write_page_footer(out, "Corvane", data.version, "plot generated", timestamp, data.testers) &&
           write_page_end(out, write_zoom_script);
}

page_write_status write_plot_page(const char *html_path, const plot_page_data &data, output_set *set) {
    plot_file_facts file;
    if (!plot_page_facts(data, &file)) return page_write_status::write_failed;
    // From the decoded file, the overview and energy charts of every channel
    // take their columns from one pass over it, not one pass each; a cache
    // the caller did not give lives for this page only. Without the memory
    // for it each chart scans the file itself, with the same result.
    heap_object<envelope_cache> own;
    plot_page_data page = data;
    if (!page.signal && !page.envelopes) {
        own = alloc_object<envelope_cache>();
        page.envelopes = own.get();
    }
    if (!page.signal && page.envelopes) envelope_cache_fill_overviews(page.envelopes, *page.audio);
    return write_built_page(
        html_path, [&](text_buffer *out, const char *timestamp) { return build_plot_page(out, page, timestamp); }, set);
}
