// The Signal Overview card: the whole-file picture of each channel, with a
// marker wherever a check recorded its worst failing point. It judges
// nothing, so its badge always reads Reference Only.
#include <cinttypes>
#include <cstdio>

#include "report/cards.h"
#include "report/envelope_chart.h"
#include "report/page_kit.h"

namespace {

// Every check that can fail marks at most one point: eight in all.
constexpr uint64_t OVERVIEW_MAX_MARKERS = 8;

// Fixed-capacity list of at most eight markers. add silently drops any marker beyond the capacity,
// so a ninth add is ignored rather than overflowing.
struct marker_list {
    envelope_marker items[OVERVIEW_MAX_MARKERS];
    uint64_t count = 0;
    void add(const char *label, int64_t frame) {
        if (count < OVERVIEW_MAX_MARKERS) items[count++] = envelope_marker{label, frame};
    }
};

// Where the checks failed, on the left channel only: markers never point into
// the right channel, even when only the right channel failed.
void collect_overview_markers(const analysis_run &run, marker_list *markers) {
    // The checks are visited in a fixed order, each adding at most one marker, which keeps the
    // total within the eight slots. Level Fidelity and Artifact are not gated on an enabled flag,
    // and Spectral is judged through run_spectral_pass.
    const analysis_params &p = run.params;
    const bit_compare_result &bitexact = run.bitexact;
    // A marker is added only when the check is enabled, failed and counted a differing sample; a
    // failure with zero differing samples adds no marker.
    if (p.bitexact_enabled && !bitexact.pass && bitexact.samples_differing != 0)
        markers->add("Bit-Exact", static_cast<int64_t>(bitexact.worst_diff_frame));

    const bit_compare_result &accuracy = run.bit_accuracy;
    if (p.bit_accuracy_enabled && !accuracy.pass && accuracy.samples_differing != 0)
        markers->add("Bit Accuracy", static_cast<int64_t>(accuracy.worst_diff_frame));

    const time_domain_result &time_domain = run.time_domain;
    if (p.time_domain_enabled && !time_domain.pass && time_domain.channels[0].has_worst)
        markers->add("Time Domain", time_domain.channels[0].worst_sample);

    const impulse_template_result &impulse = run.impulse_template;
    if (p.impulse_template_enabled && !impulse.pass && impulse.channels[0].has_worst)
        markers->add("Impulse", impulse.channels[0].worst_sample);

    const level_fidelity_result &level = run.level_fidelity;
    if (!level.pass && level.channels[0].has_worst) markers->add("Level Fidelity", level.channels[0].worst_sample);

    const artifact_result &artifact = run.artifact;
    if (!artifact.pass && artifact.channels[0].event_count != 0)
        markers->add("Artifact", artifact.channels[0].worst_event_start_frame);

    // In snapshot mode only the first failing snapshot of channel 0 is marked, and the loop stops
    // there. In scan mode a gated or short channel has no frame to point at, so it adds nothing.
    if (!run_spectral_pass(run)) {
        if (p.spectral_snapshot_mode) {
            const uint64_t count = report_snapshots_shown(run.snapshots);
            for (uint64_t i = 0; i < count; ++i) {
                const spectral_snapshot &snap = run.snapshots.entries[0][i];
                if (!snap.pass) {
                    markers->add("Spectral", snap.worst_frame_start);
                    break;
                }
            }
        } else {
            const spectral_channel &ch = run.spectral.channels[0];
            if (!ch.frame_gated && !ch.insufficient_samples) markers->add("Spectral", ch.worst_frame_start);
        }
    }

    const distortion_result &distortion = run.distortion;
    // Distortion follows the scan rule: it needs the check enabled and failed, and a frame that
    // was neither gated nor short of samples.
    if (p.distortion_enabled && !distortion.pass) {
        const distortion_channel &ch = distortion.channels[0];
        if (!ch.frame_gated && !ch.insufficient_samples) markers->add("Distortion", ch.worst_frame_start);
    }
}

}  // namespace

bool write_overview_scope(text_buffer *out, const report_page_data &page, uint32_t channel,
                          const envelope_marker *markers, uint64_t marker_count, const char *suffix) {
    const analysis_run &run = *page.run;
    // Without a reference file nothing is written, but true is returned, so the card still closes.
    if (!run.ref) return true;
    if (!suffix) suffix = "";
    char frame_id[48];
    // chart_suffix holds "-overview" plus the channel suffix; "-overview-ch0" is 13 characters,
    // which fits the 16-byte buffer.
    char chart_suffix[16];
    snprintf(frame_id, sizeof frame_id, "cv-envelope-frame%s", suffix);
    snprintf(chart_suffix, sizeof chart_suffix, "-overview%s", suffix);
    // The alignment offset lets the overview line the DUT up against the reference.
    const int64_t offset = run.alignment.file_offset;
    return text_buffer_append(out, "<div class=\"scope overview\">\n") &&
           write_scope_head(out, "Full signal", frame_id, true) &&
           text_buffer_appendf(out, "<div class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"%s\">\n", frame_id) &&
           render_waveform_overview(out, *run.ref, run.dut, offset, channel, false, markers,
                                    marker_count, chart_suffix, page.envelopes) &&
           text_buffer_append(out,
                              "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
                              "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Reference</span>\n"
                              "<span><span class=\"sw\" style=\"background:var(--dut)\"></span>Device under "
                              "test</span>\n</div>\n</div>\n");
}

// The badge is fixed at Reference Only.
bool write_overview_card(text_buffer *out, const report_page_data &page) {
    if (!write_card_open(out, "overview", "Signal Overview", nullptr, "info", "Reference Only")) return false;
    marker_list markers;
    collect_overview_markers(*page.run, &markers);
    // Stereo is decided from the reference file's channel count. The right channel is drawn with
    // no markers, since every collected marker points into the left channel.
    if (page.run->ref && page.run->ref->channels == 2) {
        if (!text_buffer_append(out, "<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n") ||
            !write_overview_scope(out, page, 0, markers.items, markers.count, "-ch0") ||
            !text_buffer_append(out, "<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n") ||
            !write_overview_scope(out, page, 1, nullptr, 0, "-ch1"))
            return false;
    } else if (!write_overview_scope(out, page, 0, markers.items, markers.count, "")) {
        return false;
    }
    return write_card_close(out);
}
