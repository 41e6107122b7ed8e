// The analyze report page as a whole: head, top bar, signal row, KPI grid,
// navigation tabs, the cards in their fixed order, footer, embedded results
// and scripts, built in one text buffer and written in one piece. The KPI
// and tab markup below is read back by corvtally byte for byte.
#include "report/analysis_page.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "report/page_markers.h"
#include "report/cards.h"
#include "report/envelope_chart.h"
#include "report/page_frame.h"
#include "report/page_kit.h"
#include "report/zoom_script.h"

// ---- Card conventions shared by the card writers ----

const char *pass_badge_class(bool pass) { return pass ? "pass" : "fail"; }
// Paired with pass_badge_class so that a card's badge class and its label always agree for the
// same flag.
const char *pass_badge_text(bool pass) { return pass ? "Pass" : "Fail"; }

// Opens a card: a section with the given id, a head with the title, an optional sub and an
// optional badge, then an open card-body div. Each card writer must follow it with
// write_card_close so the section and its divs nest. Returns false at the first append that fails.
bool write_card_open(text_buffer *out, const char *id, const char *title, const char *sub, const char *badge_class,
                     const char *badge_text) {
    if (!text_buffer_appendf(out,
                             "<section class=\"card\" id=\"%s\">\n<div class=\"card-head\">\n"
                             "<div class=\"htext\"><h3>%s</h3>",
                             id, title))
        return false;
    // A null sub leaves out the sub span entirely instead of writing an empty one.
    if (sub && !text_buffer_appendf(out, "<span class=\"sub\">%s</span>", sub)) return false;
    if (!text_buffer_append(out, "</div>\n")) return false;
    // Only badge_class decides whether a badge is written: a null class drops it, while a class
    // with a null text writes an empty badge.
    if (badge_class && !text_buffer_appendf(out, "<span class=\"badge %s\">%s</span>\n", badge_class,
                                            badge_text ? badge_text : ""))
        return false;
    // The card-body div stays open here; the card's content follows it, and write_card_close ends
    // both that div and the section.
    return text_buffer_append(out, "</div>\n<div class=\"card-body\">\n");
}

bool write_card_close(text_buffer *out) { return text_buffer_append(out, "</div>\n</section>\n"); }

namespace {

const char *text_or_empty(const char *text) { return text ? text : ""; }

// Any profile other than the two sweep names, null included, is labelled Frequency Domain.
const char *profile_text(const char *profile) {
    if (profile && strcmp(profile, "freq_sweep") == 0) return "Frequency Sweep";
    if (profile && strcmp(profile, "amp_sweep") == 0) return "Amplitude Sweep";
    return "Frequency Domain";
}

bool write_head(text_buffer *out, const analysis_run &run) {
    char base[256];
    // A null reference path yields the base name of an empty string, so the page head is still
    // written.
    file_base_name(text_or_empty(run.ref_path), base, sizeof base);
    return write_page_head(out, base, PAGE_MARKER_TITLE_SUFFIX);
}

// Only the reference is described: the DUT may differ in bit depth and format.
bool write_signal_row(text_buffer *out, const analysis_run &run) {
    // Without a decoded reference, the meta line reads a zero-initialized wav_audio, so the row
    // still renders instead of dereferencing null.
    static const wav_audio no_audio{};
    const wav_audio &ref = run.ref ? *run.ref : no_audio;
    return text_buffer_append(out,
                              "<div class=\"signal-row\">\n<div class=\"signal-id\">\n"
                              "<span class=\"tag\">Reference</span>\n<span class=\"fname\">") &&
           text_buffer_append_html_path(out, text_or_empty(run.ref_path)) &&
           text_buffer_append(out,
                              "</span>\n</div>\n<div class=\"signal-id dut\">\n"
                              "<span class=\"tag\">Device Under Test</span>\n<span class=\"fname\">") &&
           text_buffer_append_html_path(out, text_or_empty(run.dut_path)) &&
           text_buffer_appendf(out, "</span>\n</div>\n<div class=\"signal-meta\">%u Hz &middot; %s &middot; %s</div>\n</div>\n",
                               ref.sample_rate, signal_format_label(ref.format), signal_layout_label(ref.channels));
}

// The mode follows the bit-exactness gating switch, not whether the exact
// comparison ran.
bool write_mode_kpi(text_buffer *out, const analysis_params &p) {
    // The profile is the default mode text. Bit-exact gating, bit accuracy or both replace it:
    // gating alone gives "Bit-Exact", and both give "Bit-Exact + Bit Accuracy". Bit-exactness that
    // runs without gating leaves the profile as the mode.
    const char *profile = profile_text(p.spectral_profile);
    const char *mode = profile;
    if (p.bitexact_gating && p.bit_accuracy_enabled)
        mode = "Bit-Exact + Bit Accuracy";
    else if (p.bitexact_gating)
        mode = "Bit-Exact";
    else if (p.bit_accuracy_enabled)
        mode = "Bit Accuracy";
    if (!text_buffer_append(out,
                            "<div class=\"kpi-grid\">\n<div class=\"kpi\">\n" PAGE_MARKER_ANALYSIS_MODE
                            PAGE_MARKER_KPI_VALUE) ||
        !text_buffer_append(out, mode))
        return false;
    // Suffixes are added in this order, so gating with the time domain and the impulse template
    // both on reads "Bit-Exact + Deepscan + Impulse".
    if (p.time_domain_enabled && !text_buffer_append(out, " + Deepscan")) return false;
    if (p.impulse_template_enabled && !text_buffer_append(out, " + Impulse")) return false;
    if (!text_buffer_append(out, "</div>\n")) return false;
    // The sub line appears exactly when the mode text replaced the profile, so the profile stays
    // visible under it.
    if ((p.bitexact_gating || p.bit_accuracy_enabled) &&
        !text_buffer_appendf(out, "<div class=\"" PAGE_MARKER_SUB_CLASS "\">%s</div>\n", profile))
        return false;
    // This closes only the mode KPI. The kpi-grid opened above stays open for the spectral and
    // THD+N KPIs and is closed by the verdict KPI in write_kpi_grid.
    return text_buffer_append(out, "</div>\n");
}

bool write_spectral_kpi(text_buffer *out, const analysis_run &run) {
    if (!text_buffer_append(out, "<div class=\"kpi\">\n<div class=\"k\">Spectral Fidelity</div>\n<div class=\"v\">"))
        return false;
    // Snapshot mode counts passes among the snapshots the page shows, read from the first row,
    // entries[0]. For example, 7 passing out of 8 shown prints "7/8 snapshots".
    if (run.params.spectral_snapshot_mode) {
        const uint64_t shown = report_snapshots_shown(run.snapshots);
        uint64_t passed = 0;
        for (uint64_t i = 0; i < shown; ++i) passed += run.snapshots.entries[0][i].pass ? 1 : 0;
        return text_buffer_appendf(out, "%" PRIu64 "/%" PRIu64 "<small> snapshots</small></div>\n</div>\n", passed,
                                   shown);
    }
    // Otherwise the first channel stands for the KPI. A channel that was frame-gated or had too
    // few samples shows n/a instead of a ratio.
    const spectral_channel &ch = run.spectral.channels[0];
    if (ch.frame_gated || ch.insufficient_samples)
        return text_buffer_append(out, "&mdash;<small> n/a</small></div>\n</div>\n");
    return append_card_number(out, "%.2f", ch.p99_ratio) &&
           text_buffer_append(out, "<small> p99 ratio</small></div>\n</div>\n");
}

bool write_thdn_kpi(text_buffer *out, const analysis_run &run) {
    if (!text_buffer_append(out, "<div class=\"kpi\">\n<div class=\"k\">THD+N</div>\n<div class=\"v\">")) return false;
    // "skipped" (distortion turned off) is kept apart from "n/a" (it ran, but the first channel
    // was gated or too short).
    if (!run.params.distortion_enabled) return text_buffer_append(out, "&mdash;<small> skipped</small></div>\n</div>\n");
    const distortion_channel &ch = run.distortion.channels[0];
    if (ch.frame_gated || ch.insufficient_samples)
        return text_buffer_append(out, "&mdash;<small> n/a</small></div>\n</div>\n");
    // thdn_ratio is a fraction, scaled here to percent: 0.0123 prints as 1.23 %.
    return append_card_number(out, "%.2f", 100.0 * ch.thdn_ratio) &&
           text_buffer_append(out, "<small> %</small></div>\n</div>\n");
}

bool write_kpi_grid(text_buffer *out, const analysis_run &run) {
    const gating_verdict &verdict = run.verdict;
    // The three KPIs must come first and in this order, because the verdict KPI's last closing div
    // ends the grid that write_mode_kpi opened.
    if (!write_mode_kpi(out, run.params) || !write_spectral_kpi(out, run) || !write_thdn_kpi(out, run)) return false;
    if (!text_buffer_appendf(out,
                             "<div class=\"kpi verdict%s\">\n" PAGE_MARKER_OVERALL_VERDICT "\n"
                             PAGE_MARKER_KPI_VALUE "%s</div>\n</div>\n</div>\n",
                             verdict.overall_pass ? " ok" : "", verdict.overall_pass ? PAGE_MARKER_VERDICT_PASS : "FAIL"))
        return false;
    // The note is written after the grid closes, and only when bit-exactness ran, failed and does
    // not gate, so a PASS verdict does not hide that mismatch.
    if (run.params.bitexact_enabled && !run.params.bitexact_gating && !run.bitexact.pass)
        return text_buffer_append(out,
                                  "<div class=\"kpi-note\">Bit-Exactness failed but is not gating the overall "
                                  "verdict &mdash; run with <code>--bitexact</code> to require an exact match. See "
                                  "the Bit-Exactness section below for details.</div>\n");
    return true;
}

// One tab with both marks: " data-fail" when its check did not pass, and
// " data-nongating" when it did not pass yet does not fail the run.
bool write_marked_tab(text_buffer *out, const char *id, const char *label, bool pass, const gating_verdict &verdict,
                      gating_check entry) {
    // A failing check whose verdict slot is unset did not fail the run. For example, artifact
    // failing with gating off gets both data-fail and data-nongating; with gating on it gets
    // data-fail alone.
    const bool nongating = !pass && !verdict.failed[entry];
    return text_buffer_appendf(out, "<a href=\"#%s\"%s%s>%s</a>\n", id, pass ? "" : PAGE_MARKER_DATA_FAIL,
                               nongating ? PAGE_MARKER_DATA_NONGATING : "", label);
}

bool write_nav_tabs(text_buffer *out, const analysis_run &run) {
    const analysis_params &p = run.params;
    const gating_verdict &verdict = run.verdict;
    // A run that fails on length fails where the alignment card shows it:
    // the length mismatch always gates, so the tab carries the fail mark
    // alone, and a reader of the tabs (corvtally) can name it.
    if (!text_buffer_appendf(out, PAGE_MARKER_NAV_OPEN "\n<a href=\"#alignment\"%s>Signal Alignment</a>\n",
                             verdict.failed[GATING_LENGTH_MISMATCH] ? PAGE_MARKER_DATA_FAIL : "") ||
        !text_buffer_appendf(out, "<a href=\"#spectral\"%s>Spectral Fidelity</a>\n",
                             run_spectral_pass(run) ? "" : PAGE_MARKER_DATA_FAIL) ||
        !text_buffer_append(out, "<a href=\"#overview\">Signal Overview</a>\n"))
        return false;
    // One tab covers both bit checks. Bit-exactness wins when it is enabled, otherwise bit
    // accuracy is used, and either one is judged against the GATING_BITEXACT slot.
    if (p.bitexact_enabled || p.bit_accuracy_enabled) {
        const bool pass = p.bitexact_enabled ? run.bitexact.pass : run.bit_accuracy.pass;
        if (!write_marked_tab(out, "bitexact", p.bitexact_enabled ? "Bit-Exactness" : "Bit Accuracy", pass, verdict,
                              GATING_BITEXACT))
            return false;
    }
    // These four tabs are written whatever the parameters are. A check that did not run keeps pass
    // set to 1, so its tab stays unmarked.
    if (!write_marked_tab(out, "level", "Level Fidelity", run.level_fidelity.pass, verdict, GATING_LEVELFIDELITY) ||
        !write_marked_tab(out, "artifact", "Artifact Detection", run.artifact.pass, verdict, GATING_ARTIFACT) ||
        !write_marked_tab(out, "distortion", "Distortion", run.distortion.pass, verdict, GATING_DISTORTION) ||
        !write_marked_tab(out, "loudness", "Loudness", run.loudness.pass, verdict, GATING_LOUDNESS))
        return false;
    // The time domain and impulse template tabs appear only when enabled, in that order after
    // loudness.
    if (p.time_domain_enabled &&
        !write_marked_tab(out, "timedomain", "Time Domain", run.time_domain.pass, verdict, GATING_TIME_DOMAIN))
        return false;
    if (p.impulse_template_enabled && !write_marked_tab(out, "impulsetemplate", "Impulse Template",
                                                        run.impulse_template.pass, verdict, GATING_IMPULSE_TEMPLATE))
        return false;
    return text_buffer_append(out, PAGE_MARKER_NAV_CLOSE "\n");
}

bool write_cards(text_buffer *out, const report_page_data &run) {
    // The whole-file charts of one channel (overview, time domain, impulse
    // template) show the same columns: they are computed once per page, or
    // were computed beside the checks into the run's cache.
    heap_object<envelope_cache> cache;
    // Working on a copy lets the cache pointer be filled in without changing the caller's data. A
    // cache the caller already supplied is used as it is.
    report_page_data page = run;
    if (!page.envelopes) {
        // The cache lives in this call's heap_object, so page.envelopes stays valid while every
        // card is written. A failed allocation fails the whole page.
        cache = alloc_object<envelope_cache>();
        if (!cache) return false;
        page.envelopes = cache.get();
    }
    // The cards go out in this fixed order, and the first failed append stops the rest.
    return write_alignment_card(out, page) && write_spectral_card(out, page) && write_overview_card(out, page) &&
           write_bit_exactness_card(out, page) && write_level_fidelity_card(out, page) &&
           write_artifact_card(out, page) && write_distortion_card(out, page) && write_loudness_card(out, page) &&
           write_time_domain_card(out, page) && write_impulse_template_card(out, page) &&
           write_configuration_card(out, page);
}

bool write_footer(text_buffer *out, const report_page_data &page, const char *timestamp) {
    return write_page_footer(out, "Corvane", page.version, "report generated", timestamp, page.testers);
}

}  // namespace

bool write_embedded_results(text_buffer *out, const char *json) {
    // A null text adds nothing. build_analysis_report still writes the script element around it,
    // which leaves it empty.
    if (!json) return true;
    // Copied through a small chunk so the 64 KiB document costs a few dozen
    // appends, not one per byte.
    char chunk[1024];
    size_t used = 0;
    for (const char *p = json; *p; ++p) {
        const char *piece = nullptr;
        size_t skip = 0;
        if (p[0] == '<' && p[1] == '/') {
            piece = "<\\/";
            skip = 1;
        } else if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
            piece = "<\\u0021--";
            skip = 3;
        }
        const size_t need = piece ? strlen(piece) : 1;
        if (used + need + 1 > sizeof chunk) {
            chunk[used] = '\0';
            if (!text_buffer_append(out, chunk)) return false;
            used = 0;
        }
        if (piece) {
            memcpy(chunk + used, piece, need);
            p += skip;
        } else {
            chunk[used] = *p;
        }
        used += need;
    }
    chunk[used] = '\0';
    // After the loop, used is zero only for an empty input, since every flush is followed by a
    // write of at least one byte.
    return used == 0 || text_buffer_append(out, chunk);
}

// The sections are appended in page order, and the first failed append stops the build. The
// results script element is always written, empty when there is no JSON.
bool build_analysis_report(text_buffer *out, const report_page_data &page, const char *timestamp) {
    const analysis_run &run = *page.run;
    return write_head(out, run) && write_page_top_bar(out, "Corvane Report", page.version) &&
           write_signal_row(out, run) && write_kpi_grid(out, run) && write_nav_tabs(out, run) &&
           write_cards(out, page) && write_footer(out, page, timestamp) && text_buffer_append(out, "</div>\n") &&
           text_buffer_append(out, "<script type=\"application/json\" id=\"corvane-results\">\n") &&
           write_embedded_results(out, page.results_json) && text_buffer_append(out, "\n</script>\n") &&
           write_theme_script(out) && write_zoom_script(out) && text_buffer_append(out, "</body>\n</html>\n");
}

page_write_status write_analysis_report(const char *html_path, const report_page_data &page, output_set *set) {
    // The lambda captures page by reference. write_built_page supplies the buffer and the
    // timestamp and does the writing.
    return write_built_page(
        html_path, [&](text_buffer *out, const char *timestamp) { return build_analysis_report(out, page, timestamp); },
        set);
}
