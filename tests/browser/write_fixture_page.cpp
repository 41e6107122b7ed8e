// Writes the page that the browser tests load: the page kit's pieces around
// small chart-data blocks of both kinds, some deliberately broken, and paged
// tables of telling sizes.
//
//   write_fixture_page <output folder>   ->  <folder>/fixture.html
#include <cmath>
#include <cstdio>
#include <string>

#include "core/text_buffer.h"
#include "report/page_kit.h"
#include "report/zoom_script.h"
#include "fixture_file.h"

namespace {

const double kPi = 3.14159265358979323846;

bool add(text_buffer *b, const char *text) { return text_buffer_append(b, text); }

// A stand-in for the program's static drawing: what a browser without
// scripts would show, marked so that the tests can tell it from a redraw.
bool static_svg(text_buffer *b, const char *id, int height) {
    // With height 320 the axis line runs from y 10 to 300 and the label sits at y 160, inside a
    // viewBox 1000 wide; id is the second value formatted.
    return text_buffer_appendf(b,
                               "<svg viewBox=\"0 0 1000 %d\" preserveAspectRatio=\"none\" id=\"%s\" role=\"img\" "
                               "aria-label=\"static chart\">"
                               "<line x1=\"58\" y1=\"10\" x2=\"58\" y2=\"%d\" stroke=\"var(--ink-soft)\" stroke-width=\"1.4\"/>"
                               "<text class=\"static-mark\" x=\"524\" y=\"%d\" font-size=\"12\" text-anchor=\"middle\" "
                               "fill=\"var(--muted)\">static chart</text></svg>\n",
                               height, id, height - 20, height / 2);
}

// Level in dB of a made-up spectrum: a 1 kHz tone with falling harmonics on
// a sloping noise floor; the DUT has a raised third harmonic.
double spectrum_db(int bin, double bin_hz, bool dut) {
    double f = bin * bin_hz;
    // Floor: -118 dB with a ripple of up to 4 dB either way (10 * 0.4), falling 10 dB by 24 kHz
    // (24000 / 2400); bin 0 gives exactly -118.
    double level = -118.0 + 10.0 * std::sin(bin * 0.37) * 0.4 - f / 2400.0;
    const double tones[] = {1000.0, 2000.0, 3000.0, 5000.0, 8000.0};
    // The third harmonic is -40 dB in the DUT against -61 dB in the reference, the 21 dB the fail
    // marker below reports.
    const double tone_db[] = {-6.0, -52.0, dut ? -40.0 : -61.0, -74.0, -88.0};
    // Each tone is a parabola over bins, 6 dB down per squared bin of distance, and the highest of
    // floor and tones wins. At 93.75 Hz per bin, the 1 kHz tone gives bin 11 (1031.25 Hz, a third
    // of a bin off) -6.67 dB and bin 10 -8.67 dB.
    for (int i = 0; i < 5; ++i) {
        double d = (f - tones[i]) / bin_hz;
        double peak = tone_db[i] - 6.0 * d * d;
        if (peak > level) level = peak;
    }
    // The DUT also wanders by up to 1.5 dB across all bins.
    if (dut) level += 1.5 * std::sin(bin * 0.11);
    return level;
}

bool spectral_data(text_buffer *b, const char *id, bool linear, bool with_dut) {
    // 256 bins of 93.75 Hz reach 24000 Hz, the nyquistHz the block states.
    const int bins = 256;
    const double bin_hz = 93.75;  // 48 kHz, 512-point frames
    // Without a DUT both upper tiers are JSON null; the noise-floor tier is always -90.
    if (!text_buffer_appendf(b,
                             "<script type=\"application/json\" id=\"%s\">{\"chartLeft\":58.0,\"chartRight\":990.0,"
                             "\"chartTop\":12.0,\"chartBottom\":276.0,\"binHz\":%.6f,\"nyquistHz\":24000.000,"
                             "\"freqMinHz\":20.0,\"dbMin\":-140.0,\"dbMax\":20.0,\"freqScale\":\"%s\","
                             "\"tierNoiseFloorDb\":-90.00,\"tierNonPeakDb\":%s,\"tierPeakDb\":%s,",
                             id, bin_hz, linear ? "linear" : "log", with_dut ? "-60.00" : "null",
                             with_dut ? "-30.00" : "null")) {
        return false;
    }
    // Trace 0 writes "ref":[ and its values. Trace 1 writes ,"dut": and then either null or its
    // own bracket and values, so the block reads "ref":[...],"dut":[...] or
    // "ref":[...],"dut":null.
    for (int trace = 0; trace < 2; ++trace) {
        if (!add(b, trace == 0 ? "\"ref\":[" : ",\"dut\":")) return false;
        if (trace == 1 && !with_dut) {
            if (!add(b, "null")) return false;
            continue;
        }
        if (trace == 1 && !add(b, "[")) return false;
        for (int k = 0; k < bins; ++k) {
            // A comma goes before every value but the first, each value to two decimals.
            if (!text_buffer_appendf(b, "%s%.2f", k ? "," : "", spectrum_db(k, bin_hz, trace == 1))) return false;
        }
        if (!add(b, "]")) return false;
    }
    // The noise-floor marker is always there; the two threshold markers follow only with a DUT,
    // matching the tiers above.
    if (!add(b, ",\"markers\":[{\"db\":-90.00,\"text\":\"noise floor -90dB\",\"color\":\"--gate\",\"dash\":\"4,3\","
                "\"align\":\"left\"}")) {
        return false;
    }
    if (with_dut &&
        !add(b, ",{\"db\":-60.00,\"text\":\"low-level signal threshold -60dB\",\"color\":\"--gate\",\"dash\":\"4,3\","
                "\"align\":\"left\"},{\"db\":-30.00,\"text\":\"peak threshold -30dB\",\"color\":\"--gate\","
                "\"dash\":\"4,3\",\"align\":\"left\"}")) {
        return false;
    }
    // The fail marker, like the thresholds, exists only with a DUT: 3000 Hz and 21 dB, the third
    // harmonic's -40 against -61.
    if (!add(b, with_dut ? "],\"failMarker\":{\"freqHz\":3000.000,\"diffDb\":21.00}," : "],\"failMarker\":null,")) {
        return false;
    }
    // Both peaks are written in every block, even the one without a DUT.
    return add(b, "\"peaks\":[{\"freqHz\":1000.000,\"levelDb\":-6.00,\"tier\":0},"
                  "{\"freqHz\":3000.000,\"levelDb\":-40.00,\"tier\":1}]}</script>\n");
}

// Envelope columns of a decaying burst; the reference has a gap of invalid
// columns, the DUT ends early. Markers at 0.25, 0.5, 0.501 and 0.75 of the
// span let the tests read the view off the redrawn chart.
bool waveform_data(text_buffer *b, const char *id, bool db, bool with_dut, double seconds) {
    const int columns = 512;
    if (!text_buffer_appendf(b,
                             "<script type=\"application/json\" id=\"%s\">{\"chartLeft\":58.0,\"chartRight\":990.0,"
                             "\"chartTop\":10.0,\"chartBottom\":156.0,\"sampleRate\":48000,\"totalFrames\":%lld,"
                             "\"yScale\":\"%s\",\"dbMin\":-140.0,\"dbMax\":20.0,",
                             id, static_cast<long long>(seconds * 48000.0), db ? "db" : "amp")) {
        return false;
    }
    // One ref object, then a dut object only when with_dut; each holds min, max and valid arrays
    // of 512 entries.
    for (int trace = 0; trace < (with_dut ? 2 : 1); ++trace) {
        const bool dut = trace == 1;
        if (!add(b, dut ? ",\"dut\":{" : "\"ref\":{")) return false;
        for (int array = 0; array < 3; ++array) {
            static const char *const names[] = {"min", "max", "valid"};
            if (!text_buffer_appendf(b, "%s\"%s\":[", array ? "," : "", names[array])) return false;
            for (int c = 0; c < columns; ++c) {
                // The DUT is valid for columns 0 to 469 only, so it ends early; the reference
                // drops columns 300 to 319, a gap of 20.
                bool valid = dut ? c < 470 : !(c >= 300 && c < 320);
                double t = static_cast<double>(c) / columns;
                // A decay from 0.95 towards 0.15, times a 7-cycle ripple between 0.6 and 1.0; at
                // column 0 that is 0.95 * 0.6 = 0.57, and the DUT is 0.9 times the reference.
                double amp = (0.15 + 0.8 * std::exp(-3.0 * t)) * (0.6 + 0.4 * std::fabs(std::sin(2 * kPi * 7 * t)));
                if (dut) amp *= 0.9;
                if (db) amp = 20.0 * std::log10(amp);
                // In dB mode max is 20 log10 of amp and min sits 30 to 40 dB below it; in
                // amplitude mode min is simply -amp, so the band is symmetric about zero.
                double lo = db ? amp - 30.0 - 10.0 * std::fabs(std::sin(c * 0.3)) : -amp;
                double value = array == 0 ? lo : amp;
                // Invalid columns write 0 into min and max; their 0 in valid marks them.
                if (!valid && array < 2) value = 0.0;
                bool ok = array == 2 ? text_buffer_appendf(b, "%s%d", c ? "," : "", valid ? 1 : 0)
                                     : text_buffer_appendf(b, "%s%.4f", c ? "," : "", value);
                if (!ok) return false;
            }
            if (!add(b, "]")) return false;
        }
        if (!add(b, "}")) return false;
    }
    // Without a DUT the block gets "dut":null, so the key is always present.
    if (!with_dut && !add(b, ",\"dut\":null")) return false;
    return add(b, ",\"markers\":[{\"label\":\"A\",\"frac\":0.250000},{\"label\":\"B\",\"frac\":0.500000},"
                  "{\"label\":\"C\",\"frac\":0.501000},{\"label\":\"D\",\"frac\":0.750000}]}</script>\n");
}

// One zoomable chart: the scope title (markup that may hold entities), the zoom frame's id, its
// data-zoom-kind, and whether write_scope_head gets a trace toggle.
struct chart {
    const char *title;
    const char *frame_id;
    const char *kind;
    bool trace_toggle;
};

bool open_scope(text_buffer *b, const chart &c) {
    return add(b, "<div class=\"scope\">") && write_scope_head(b, c.title, c.frame_id, c.trace_toggle) &&
           text_buffer_appendf(b, "<div class=\"zoom-frame\" data-zoom-kind=\"%s\" id=\"%s\">\n", c.kind, c.frame_id);
}

// Closes the zoom frame after its hidden zoom box; legend adds a Reference swatch and, with dut, a
// DUT swatch; the last div closes the scope open_scope started.
bool close_scope(text_buffer *b, bool legend, bool dut) {
    if (!add(b, "<div class=\"zoom-box\" hidden></div></div>\n")) return false;
    if (legend) {
        if (!add(b, "<div class=\"legend-row\"><span><i class=\"sw\" style=\"background:var(--ref)\"></i>Reference</span>"))
            return false;
        if (dut && !add(b, "<span><i class=\"sw\" style=\"background:var(--dut)\"></i>DUT</span>")) return false;
        if (!add(b, "</div>")) return false;
    }
    return add(b, "</div>\n");
}

// size goes into data-page-size as text, so it need not be a number; rows counts from 1, and 0
// leaves an empty tbody.
bool paged_table(text_buffer *b, const char *id, const char *size, int rows, bool with_pager) {
    if (!text_buffer_appendf(b,
                             "<div class=\"overflow-x\"><table class=\"dt dt-numbered\" id=\"%s\" data-page-size=\"%s\">"
                             "<thead><tr><th>#</th><th>Report</th><th>Mode</th><th>Verdict</th><th>Failures</th></tr>"
                             "</thead><tbody>",
                             id, size)) {
        return false;
    }
    for (int r = 1; r <= rows; ++r) {
        // Every seventh row fails with 2 failures: row 7 reads FAIL and 2, row 8 PASS and 0; %02d
        // pads to two digits, so row 101 reads take.101.html.
        if (!text_buffer_appendf(b,
                                 "<tr><td>%d</td><td>take.%02d.html</td><td>snapshots</td><td>%s</td><td>%d</td></tr>",
                                 r, r, r % 7 == 0 ? "FAIL" : "PASS", r % 7 == 0 ? 2 : 0)) {
            return false;
        }
    }
    if (!add(b, "</tbody></table></div>\n")) return false;
    // The pager controls come only when asked for, right after the table's wrapper div.
    if (!with_pager) return true;
    return add(b, "<div class=\"dt-pager\"><button type=\"button\" data-dt-prev>Prev</button>"
                  "<span class=\"dt-pager-status\"></span><button type=\"button\" data-dt-next>Next</button></div>\n");
}

// Opens a card whose badge has the class badge and the label badge_text, leaving section and
// card-body open for the caller to close.
bool card_head(text_buffer *b, const char *id, const char *title, const char *sub, const char *badge,
               const char *badge_text) {
    return text_buffer_appendf(b,
                               "<section class=\"card\" id=\"%s\"><div class=\"card-head\"><div class=\"htext\">"
                               "<h3>%s</h3><span class=\"sub\">%s</span></div>"
                               "<span class=\"badge %s\">%s</span></div><div class=\"card-body\">\n",
                               id, title, sub, badge, badge_text);
}

bool write_page(text_buffer *b) {
    // Filled by format_utc_timestamp and printed in the footer.
    char stamp[64];
    format_utc_timestamp(stamp, sizeof stamp);
    // What file_base_name writes for the DUT capture path goes into the page title.
    char base[256];
    file_base_name("captures/dut/take.01.wav", base, sizeof base);

    // Every step is chained with ||, so the first failed append returns false and main frees the
    // partial page.
    if (!add(b, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n") ||
        !text_buffer_appendf(b, "<title>%s &middot; page kit fixture</title>\n", base) || !write_theme_css(b) ||
        !add(b, "</head>\n<body>\n<div class=\"dash\">\n")) {
        return false;
    }
    // Top bar, signal row, key figures and tabs: enough of a real page to see
    // the style sheet at work.
    if (!add(b, "<header class=\"topbar\"><div class=\"brand\"><span class=\"glyph\">&#8767;</span>"
                "<span class=\"name\">corvane</span></div><div class=\"right\"><div class=\"meta\">"
                "<b>0.7.1-beta</b> &middot; page kit fixture</div>") ||
        !write_theme_toggle(b) || !add(b, "</div></header>\n")) {
        return false;
    }
    // Hand-written markup of a report's signal row, key figures and tabs; the file names carry
    // <wbr> after each '/', and the Spectral Fidelity tab carries data-fail.
    if (!add(b, "<div class=\"signal-row\"><div class=\"signal-id\"><span class=\"tag\">Reference</span>"
                "<span class=\"fname\">captures/<wbr>ref/<wbr>take.01.wav</span></div>"
                "<div class=\"signal-id dut\"><span class=\"tag\">DUT</span>"
                "<span class=\"fname\">captures/<wbr>dut/<wbr>take.01.wav</span></div>"
                "<div class=\"signal-meta\">48000 Hz &middot; 2 ch &middot; 24-bit</div></div>\n"
                "<div class=\"kpi-grid\"><div class=\"kpi\"><span class=\"k\">Analysis Mode</span>"
                "<span class=\"v\">Snapshots</span><span class=\"kpi-sub\">3 frames</span></div>"
                "<div class=\"kpi\"><span class=\"k\">Offset</span><span class=\"v\">-1000 <small>frames</small></span>"
                "</div><div class=\"kpi\"><span class=\"k\">Checks</span><span class=\"v\">8 <small>of 9</small></span>"
                "<div class=\"kpi-note\">Spectral fidelity failed at 3 kHz.</div></div>"
                "<div class=\"kpi verdict\"><span class=\"k\">Overall Verdict</span><span class=\"v\">FAIL</span>"
                "<span class=\"kpi-sub\">1 check failed</span></div></div>\n"
                "<nav class=\"nav-tabs\"><a href=\"#card-spectral\" data-fail>Spectral Fidelity</a>"
                "<a href=\"#card-overview\">Signal Overview</a><a href=\"#card-static\">Static charts</a>"
                "<a href=\"#card-tables\">Tables</a></nav>\n")) {
        return false;
    }

    // Spectral charts: log with a DUT and the trace toggle, linear without a DUT.
    const chart spectrum_log = {"Spectral snapshot &middot; L &middot; 1.50 s", "cv-frame-spectrum-log", "spectral", true};
    const chart spectrum_lin = {"Linear spectrum &middot; L", "cv-frame-spectrum-lin", "spectral", false};
    // Each scope pairs a static drawing with its data block under the same channel suffix; the log
    // chart gets the DUT and a full legend, the linear one the reference alone.
    if (!card_head(b, "card-spectral", "Spectral Fidelity", "one frame of 512 samples", "fail", "Fail") ||
        !add(b, "<p class=\"desc\">Reference and DUT spectra of one frame against the band tiers; "
                "<code>peak threshold</code> is -30 dB.</p>\n") ||
        !open_scope(b, spectrum_log) || !static_svg(b, "cv-spectral-svg-ch0", 320) ||
        !spectral_data(b, "cv-spectral-data-ch0", false, true) || !close_scope(b, true, true) ||
        !open_scope(b, spectrum_lin) || !static_svg(b, "cv-spectral-svg-linear-ch0", 320) ||
        !spectral_data(b, "cv-spectral-data-linear-ch0", true, false) || !close_scope(b, true, false) ||
        !add(b, "</div></section>\n")) {
        return false;
    }

    // Waveform charts: amplitude with a DUT and the toggle, dB without.
    const chart wave_amp = {"Full-file waveform overview", "cv-frame-wave", "waveform", true};
    // The dB chart spans 75 s, the seconds passed to waveform_data below, against 3 s for the
    // amplitude chart.
    const chart wave_db = {"Energy &middot; 75 s", "cv-frame-wave-db", "waveform", false};
    // The tiles are fixed markup with pass and fail classes; the two frames then follow the same
    // order as in the spectral card.
    if (!card_head(b, "card-overview", "Signal Overview", "channel L", "pass", "Pass") ||
        !add(b, "<div class=\"tile-row\"><div class=\"tile\"><span class=\"k\">Peak</span>"
                "<span class=\"v pass\">-6.02 dBFS</span></div><div class=\"tile\"><span class=\"k\">Differing</span>"
                "<span class=\"v fail\">12 <span class=\"pct\">0.003%</span></span></div>"
                "<div class=\"tile tile-wide\"><span class=\"k\">Worst point</span>"
                "<span class=\"v\">1.234567 s</span><span class=\"v-sub\">frame 59259</span></div></div>\n") ||
        !open_scope(b, wave_amp) || !static_svg(b, "cv-envelope-svg-ch0", 200) ||
        !waveform_data(b, "cv-envelope-data-ch0", false, true, 3.0) || !close_scope(b, true, true) ||
        !open_scope(b, wave_db) || !static_svg(b, "cv-envelope-svg-ch0-energy", 200) ||
        !waveform_data(b, "cv-envelope-data-ch0-energy", true, false, 75.0) || !close_scope(b, true, false) ||
        !add(b, "</div></section>\n")) {
        return false;
    }

    // Frames that must stay static: data that is not JSON, JSON of the wrong
    // shape, no data at all; and a trace toggle aimed at nothing.
    const chart broken_json = {"Broken data block", "cv-frame-broken-json", "spectral", true};
    const chart broken_shape = {"Malformed data", "cv-frame-broken-shape", "waveform", false};
    const chart no_data = {"No data block", "cv-frame-no-data", "spectral", false};
    // These scopes close without a legend; the trailing trace toggle targets cv-frame-missing, an
    // id no frame on the page has.
    if (!card_head(b, "card-static", "Static charts", "these keep their static drawing", "info", "Skipped") ||
        !open_scope(b, broken_json) || !static_svg(b, "cv-static-1", 320) ||
        !add(b, "<script type=\"application/json\">{\"chartLeft\":58.0,\"ref\":[1,2,</script>\n") ||
        !close_scope(b, false, false) || !open_scope(b, broken_shape) || !static_svg(b, "cv-static-2", 200) ||
        !add(b, "<script type=\"application/json\">{\"chartLeft\":58.0,\"chartRight\":990.0,\"chartTop\":10.0,"
                "\"chartBottom\":156.0,\"sampleRate\":48000,\"totalFrames\":96000,\"yScale\":\"amp\",\"dbMin\":-140.0,"
                "\"dbMax\":20.0,\"ref\":{\"min\":\"x\",\"max\":[],\"valid\":[]},\"dut\":null,\"markers\":[]}"
                "</script>\n") ||
        !close_scope(b, false, false) || !open_scope(b, no_data) || !static_svg(b, "cv-static-3", 320) ||
        !close_scope(b, false, false) ||
        !add(b, "<div class=\"trace-toggle\" data-target=\"cv-frame-missing\"><button type=\"button\" data-mode=\"both\" "
                "class=\"active\">Both</button><button type=\"button\" data-mode=\"ref\">Ref</button></div>\n"
                "<p class=\"chart-note\">Charts above keep the drawing the program wrote.</p>\n</div></section>\n")) {
        return false;
    }

    // Paged tables: none, 101 rows by 100, a size that is no number, and a
    // table without a pager after it.
    if (!card_head(b, "card-tables", "Tables", "paged by the pager script", "info", "Reference Only") ||
        !paged_table(b, "pager-empty", "100", 0, true) || !add(b, "<div class=\"card-row-gap\"></div>") ||
        !paged_table(b, "pager-101", "100", 101, true) || !add(b, "<div class=\"card-row-gap\"></div>") ||
        !paged_table(b, "pager-abc", "abc", 150, true) || !add(b, "<div class=\"card-row-gap\"></div>") ||
        !paged_table(b, "pager-none", "2", 5, false) || !add(b, "</div></section>\n")) {
        return false;
    }

    // The footer ends with the div that closes the dash opened after <body>.
    if (!text_buffer_appendf(b,
                             "<footer><div class=\"footer-row-top\"><span>corvane <b>0.7.1-beta</b></span>"
                             "<span>generated <b>%s</b></span></div>"
                             "<div class=\"footer-row-tester\">Tested by <b>QA bench 2</b></div></footer>\n</div>\n",
                             stamp)) {
        return false;
    }
    // Unlike the two chart fixtures, this page also adds the table pager script, after all the
    // tables.
    return write_theme_script(b) && write_table_pager_script(b) && write_zoom_script(b) &&
           add(b, "</body>\n</html>\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixture_page <output folder>\n");
        return 1;
    }
    text_buffer page;
    text_buffer_init(&page);
    // A failed build frees the partial page here; on success write_fixture_file writes it to the
    // folder and frees it.
    if (!write_page(&page)) {
        std::fprintf(stderr, "error: out of memory building the page\n");
        text_buffer_free(&page);
        return 1;
    }
    return write_fixture_file(&page, argv[1], "fixture.html", "error: cannot write");
}
