// Writes the page of real charts that charts.test.mjs loads: spectral
// snapshot and envelope charts drawn by the chart code itself from audio
// made here, inside the scopes and zoom frames the report pages write, and
// two charts fed hostile values.
//
//   write_chart_page <output folder>   ->  <folder>/charts.html
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "core/wav.h"
#include "report/envelope_chart.h"
#include "report/page_kit.h"
#include "report/spectral_chart.h"
#include "report/zoom_script.h"
#include "fixture_file.h"

namespace {

const double kPi = 3.14159265358979323846;

// Audio held in memory: the record points into the vector.
struct memory_audio {
    // Filled before set is called: set reads samples.data() and size(), so any later resize would
    // leave the record pointing at old storage.
    std::vector<double> samples;
    wav_audio a;
    void set(uint32_t rate, uint32_t channels) {
        a.sample_rate = rate;
        a.channels = channels;
        a.format = WAV_FORMAT_FLOAT64;
        a.samples = samples.data();
        // frames counts whole frames: 288000 interleaved stereo samples give 144000.
        a.frames = samples.size() / channels;
    }
};

// Three seconds of stereo at 48 kHz: a 1 kHz tone with falling harmonics
// over a little noise, swelling and fading, with a quiet gap in the middle;
// the DUT runs 480 frames late, a little quieter, with a raised third
// harmonic, and ends 0.4 s early.
void make_audio(memory_audio *ref, memory_audio *dut) {
    const uint32_t rate = 48000;
    // 144000 frames of reference; the DUT keeps 144000 - 19200 = 124800, 2.6 s, so it stops 0.4 s
    // before the reference.
    const int64_t frames = 3 * rate;
    const int64_t delay = 480;
    const int64_t dut_frames = frames - 19200;
    uint32_t seed = 12345;
    // One seed serves every call, in the order the loops below make them, so the DUT's noise
    // continues the sequence after the reference's and differs from it.
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1u << 24)) * 2.0 - 1.0;
    };
    auto sample = [&](int64_t i, int channel, bool is_dut) {
        const double t = double(i) / rate;
        // At t = 0 the gain is 0.2 + 0.7 * 1 * 0.6 = 0.62; from 1.4 to 1.6 s it drops to 0.002 for
        // the quiet gap.
        double gain = 0.2 + 0.7 * std::exp(-1.2 * t) * (0.6 + 0.4 * std::sin(2 * kPi * 0.7 * t));
        if (t > 1.4 && t < 1.6) gain = 0.002;
        const double f = channel == 0 ? 1000.0 : 750.0;
        // The third harmonic is 0.05 in the DUT against 0.003 in the reference; the other partials
        // are the same in both.
        double v = std::sin(2 * kPi * f * t) + 0.01 * std::sin(2 * kPi * 2 * f * t) +
                   (is_dut ? 0.05 : 0.003) * std::sin(2 * kPi * 3 * f * t) + 0.0005 * std::sin(2 * kPi * 5 * f * t);
        return gain * v + 1e-4 * noise();
    };
    ref->samples.resize(size_t(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) ref->samples[size_t(i * 2 + c)] = sample(i, c, false);
    }
    // assign zeroes the whole DUT, so its first 480 frames stay silent; frame i then holds the
    // signal of time (i - 480) / 48000, with the DUT's harmonic and scaled by 0.92.
    dut->samples.assign(size_t(dut_frames) * 2, 0.0);
    for (int64_t i = delay; i < dut_frames; ++i) {
        for (int c = 0; c < 2; ++c) dut->samples[size_t(i * 2 + c)] = 0.92 * sample(i - delay, c, true);
    }
    // Set only now, after both vectors have their final size.
    ref->set(rate, 2);
    dut->set(rate, 2);
}

bool add(text_buffer *b, const char *text) { return text_buffer_append(b, text); }

// Leaves the scope and zoom-frame divs open for the chart, so close_scope must follow to close
// them; frame_id serves both write_scope_head and the zoom frame's id.
bool open_scope(text_buffer *b, const char *title, const char *frame_id, const char *kind, bool toggle) {
    return add(b, "<div class=\"scope\">\n") && write_scope_head(b, title, frame_id, toggle) &&
           text_buffer_appendf(b, "<div class=\"zoom-frame\" data-zoom-kind=\"%s\" id=\"%s\">\n", kind, frame_id);
}

// Closes the zoom frame after its empty hidden zoom box, writes the legend (with the DUT entry
// only when dut is true) and closes the scope.
bool close_scope(text_buffer *b, bool dut) {
    return add(b, "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
                  "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Reference</span>\n") &&
           (!dut || add(b, "<span><span class=\"sw\" style=\"background:var(--dut)\"></span>Device under test</span>\n")) &&
           add(b, "</div>\n</div>\n");
}

// Leaves the section and its card-body open; each caller ends the card with "</div></section>".
// title and sub go in as given, so they may carry entities such as &middot;.
bool card(text_buffer *b, const char *id, const char *title, const char *sub) {
    return text_buffer_appendf(b,
                               "<section class=\"card\" id=\"%s\"><div class=\"card-head\"><div class=\"htext\">"
                               "<h3>%s</h3><span class=\"sub\">%s</span></div></div><div class=\"card-body\">\n",
                               id, title, sub);
}

bool write_page(text_buffer *b, const wav_audio &ref, const wav_audio &dut, const wav_audio &wild) {
    // 480 matches the DUT's delay in make_audio, lining the two traces up.
    const int64_t offset = 480;
    const double inf = std::numeric_limits<double>::infinity();
    // Each || chain stops at the first failed append, and write_page returns false.
    if (!add(b, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<title>charts &middot; chart fixture</title>\n") ||
        !write_theme_css(b) || !add(b, "</head>\n<body>\n<div class=\"dash\">\n") ||
        !add(b, "<header class=\"topbar\"><div class=\"brand\"><span class=\"glyph\">&#8767;</span>"
                "<span class=\"name\">corvane</span></div><div class=\"right\"><div class=\"meta\">"
                "<b>0.7.1-beta</b> &middot; chart fixture</div>") ||
        !write_theme_toggle(b) || !add(b, "</div></header>\n")) {
        return false;
    }

    // Spectral charts: reference against DUT with every tier, the fail
    // marker and peaks on the log scale; the reference alone on the linear one.
    const double low = -60.0;
    const double peak = -30.0;
    const double fail_freq = 3000.0;
    const double fail_diff = 24.4;
    // peak_freqs and peak_levels pair by index, four entries, with 4 passed as their count; 3000
    // Hz is the third harmonic of the 1 kHz left channel, where the DUT is raised.
    const double peak_freqs[] = {3000.0, 1000.0, 2000.0, 5000.0};
    const double peak_levels[] = {-38.0, -11.9, -52.0, -78.0};
    // Passed by address to the first chart and printed in the note after both charts.
    double ref_peak = 0.0;
    double dut_peak = 0.0;
    if (!card(b, "card-spectral", "Spectral Fidelity", "frame of 4096 samples") ||
        !open_scope(b, "Spectral snapshot &middot; L", "cv-spectral-frame-ch0", "spectral", true) ||
        !render_spectral_chart(b, ref, &dut, offset, 4096, -90.0, &low, &peak, SPECTRAL_SCALE_LOG, nullptr, "-ch0", 0,
                               &ref_peak, &dut_peak, &fail_freq, &fail_diff, peak_freqs, peak_levels, 4) ||
        !close_scope(b, true) ||
        !open_scope(b, "Magnitude spectrum, linear frequency &middot; R", "cv-spectral-linear-frame-ch1", "spectral",
                    false) ||
        !render_spectral_chart(b, ref, nullptr, 0, 4096, -100.0, nullptr, nullptr, SPECTRAL_SCALE_LINEAR, nullptr,
                               "-ch1", 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) ||
        !close_scope(b, false) ||
        !text_buffer_appendf(b, "<p class=\"chart-note\">Peaks: reference %.2f dB, DUT %.2f dB.</p>\n", ref_peak,
                             dut_peak) ||
        !add(b, "</div></section>\n")) {
        return false;
    }

    // Envelope charts: the whole file with markers, its energy in dB, and a
    // detail window.
    const envelope_marker markers[] = {{"Spectral", 72000}, {"Level Fidelity", 120000}};
    // One cache is handed to both overview charts of channel 0.
    envelope_cache cache;
    if (!card(b, "card-overview", "Signal Overview", "channel L") ||
        !open_scope(b, "Full signal", "cv-envelope-frame-ch0", "waveform", true) ||
        !render_waveform_overview(b, ref, &dut, offset, 0, false, markers, 2, "-overview-ch0", &cache) ||
        !close_scope(b, true) ||
        !open_scope(b, "Full signal, dB scale", "cv-energy-frame-ch0", "waveform", true) ||
        !render_waveform_overview(b, ref, &dut, offset, 0, true, nullptr, 0, "-ch0", &cache) ||
        !close_scope(b, true) ||
        !open_scope(b, "Detail around worst sample", "cv-detail-frame-ch0", "waveform", true) ||
        !render_waveform_detail(b, ref, &dut, offset, 0, 67000, 1.0, "-detail-ch0") || !close_scope(b, true) ||
        !add(b, "</div></section>\n")) {
        return false;
    }

    // Hostile values: samples near the largest double, tiers of -inf and
    // NaN, a fail marker at an infinite frequency; the charts must still be
    // valid and redraw.
    const double nan = std::nan("");
    const double neg_inf = -inf;
    const double wild_peaks[] = {nan, 1e300};
    const double wild_levels[] = {inf, -1e300};
    // The label holds quotes and a closing script tag, and its position is INT64_MIN.
    const envelope_marker wild_markers[] = {{"say \"hi\" </script>", INT64_MIN}};
    if (!card(b, "card-hostile", "Hostile values", "clamped to the charts' ranges") ||
        !open_scope(b, "Huge samples", "cv-spectral-frame-wild", "spectral", true) ||
        !render_spectral_chart(b, wild, &ref, 0, 1024, neg_inf, &nan, &neg_inf, SPECTRAL_SCALE_LOG, nullptr, "-wild",
                               0, nullptr, nullptr, &inf, &nan, wild_peaks, wild_levels, 2) ||
        !close_scope(b, true) || !open_scope(b, "Huge samples, envelope", "cv-envelope-frame-wild", "waveform", true) ||
        !render_envelope_chart(b, wild, &ref, INT64_MIN, 0, false, wild_markers, 1, true, INT64_MAX, INT64_MIN,
                               INT64_MAX, "-wild", "Hostile", nullptr) ||
        !close_scope(b, true) || !add(b, "</div></section>\n")) {
        return false;
    }

    // Closes the dash div; the theme and zoom scripts come after all the charts.
    return add(b, "</div>\n") && write_theme_script(b) && write_zoom_script(b) && add(b, "</body>\n</html>\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_chart_page <output folder>\n");
        return 1;
    }
    memory_audio ref;
    memory_audio dut;
    make_audio(&ref, &dut);
    memory_audio wild;
    wild.samples.resize(4096 * 2);
    // Interleaved stereo: channel 0 alternates DBL_MAX and 1e300, channel 1 alternates -DBL_MAX
    // and 0.5, over 4096 frames.
    for (size_t i = 0; i < wild.samples.size(); ++i) {
        wild.samples[i] = i % 4 == 0 ? DBL_MAX : i % 4 == 1 ? -DBL_MAX : i % 4 == 2 ? 1e300 : 0.5;
    }
    wild.set(48000, 2);

    text_buffer page;
    text_buffer_init(&page);
    if (!write_page(&page, ref.a, dut.a, wild.a)) {
        std::fprintf(stderr, "error: cannot build the chart page\n");
        text_buffer_free(&page);
        return 1;
    }
    return write_fixture_file(&page, argv[1], "charts.html", "error: cannot write");
}
