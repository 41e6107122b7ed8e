// The Configuration card: the resolved parameters the run used and where
// each came from. No badge, no navigation tab.
//
// Texts in the table are HTML-escaped: a profile name is whatever a
// configuration file said, so "<script>" there must stay text. Ordinary
// names and the fixed labels come out unchanged.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/cards.h"

namespace {

// One row. value_html is appended as it is (numbers, fixed words, entities);
// value_text (when not null) is HTML-escaped instead; the source is always
// escaped. A null source reads as the built-in label.
bool write_row(text_buffer *out, const char *check, const char *parameter, const char *value_html,
               const char *value_text, const char *source) {
    if (!text_buffer_appendf(out, "<tr><td>%s</td><td>%s</td><td>", check, parameter)) return false;
    if (value_text) {
        if (!text_buffer_append_html(out, value_text)) return false;
    } else if (!text_buffer_append(out, value_html ? value_html : "")) {
        return false;
    }
    return text_buffer_append(out, "</td><td>") &&
           text_buffer_append_html(out, source ? source : param_source_label(source_builtin)) &&
           text_buffer_append(out, "</td></tr>\n");
}

bool write_text_row(text_buffer *out, const char *check, const char *parameter, const char *value,
                    param_source source) {
    return write_row(out, check, parameter, nullptr, value ? value : "", param_source_label(source));
}

// number: card_number_text's result, so that the format stays a literal at the call.
bool write_number_row(text_buffer *out, const char *check, const char *parameter, const char *number,
                      param_source source) {
    return write_row(out, check, parameter, number, nullptr, param_source_label(source));
}

// A whole number followed by its unit text ("" for none, " samples", ...).
bool write_count_row(text_buffer *out, const char *check, const char *parameter, uint64_t value, const char *unit,
                     param_source source) {
    char num[64];
    std::snprintf(num, sizeof num, "%" PRIu64 "%s", value, unit);
    return write_row(out, check, parameter, num, nullptr, param_source_label(source));
}

bool write_word_row(text_buffer *out, const char *check, const char *parameter, const char *word,
                    const char *source_label) {
    return write_row(out, check, parameter, word, nullptr, source_label);
}

bool write_rows(text_buffer *out, const analysis_run &run) {
    const analysis_params &p = run.params;
    char number[kCardNumberRoom];
    const char *sf = "Spectral Fidelity";
    if (!write_text_row(out, sf, "Profile", p.spectral_profile, p.spectral_profile_source) ||
        !write_count_row(out, sf, "FFT Size", p.spectral.fft_size, "", p.spectral_fft_size_source) ||
        !write_number_row(out, sf, "Peak Tolerance", card_number_text(number, "%.2f dB", p.spectral.peak_tolerance_db),
                          p.spectral_peak_tolerance_db_source))
        return false;
    if (p.spectral.relative_noise_floor_given &&
        !write_number_row(out, sf, "Relative Noise Floor", card_number_text(number, "%.2f dB", p.spectral.relative_noise_floor_db),
                          p.spectral_relative_noise_floor_db_source))
        return false;
    if (p.spectral.band_count != 0 &&
        !write_count_row(out, sf, "Bands", p.spectral.band_count, " configured", p.spectral_band_count_source))
        return false;
    if (!write_word_row(out, sf, "Continuous Scan", p.spectral.continuous ? "enabled" : "disabled",
                        param_source_label(p.spectral_continuous_source)))
        return false;
    if (p.spectral_edge_skip_applies) {
        char num[64];
        std::snprintf(num, sizeof num, "%" PRId64 " samples at each end", p.spectral_sweep_edge_skip_samples);
        if (!write_word_row(out, sf, "Sweep Edge Skip", num,
                            param_source_label(p.spectral_sweep_edge_skip_samples_source)))
            return false;
    }
    if (p.spectral_overlap_given &&
        !write_number_row(out, sf, "Overlap Fraction", card_number_text(number, "%.2f", p.spectral.overlap_fraction),
                          p.spectral_overlap_fraction_source))
        return false;
    if (p.spectral_snapshot_mode &&
        !write_count_row(out, sf, "Snapshots", report_snapshots_shown(run.snapshots), "", p.spectral_snapshots_source))
        return false;

    const char *lf = "Level Fidelity";
    if (!write_text_row(out, lf, "Profile", p.level_fidelity_profile, p.level_fidelity_profile_source) ||
        !write_number_row(out, lf, "P99 Tolerance", card_number_text(number, "%.2f dB", p.level_fidelity.p99_tolerance_db),
                          p.level_fidelity_p99_tolerance_db_source))
        return false;
    // A run of 0 ms or less switches the sustained-run test off; the row still
    // says where that came from. (NaN is not "0 or less" and shows a dash.)
    const bool run_off = p.level_fidelity.min_sustained_run_ms <= 0.0;
    if (run_off ? !write_word_row(out, lf, "Min Sustained Run", "disabled",
                                  param_source_label(p.level_fidelity_min_sustained_run_ms_source))
                : !write_number_row(out, lf, "Min Sustained Run", card_number_text(number, "%.1f ms", p.level_fidelity.min_sustained_run_ms),
                                    p.level_fidelity_min_sustained_run_ms_source))
        return false;

    const char *ad = "Artifact Detection";
    if (!write_count_row(out, ad, "Neighborhood Window", p.artifact.window_samples, " samples",
                         p.artifact_window_samples_source) ||
        !write_number_row(out, ad, "Minimum Severity", card_number_text(number, "%.4g&times;", p.artifact.min_severity),
                          p.artifact_min_severity_source) ||
        !write_count_row(out, ad, "Min Silence/Clip Run", p.artifact.min_silence_clip_run, " samples",
                         p.artifact_min_silence_clip_run_source) ||
        !write_number_row(out, ad, "Minimum Whole-File Severity", card_number_text(number, "%.4g&times;", p.artifact.min_global_severity),
                          p.artifact_min_global_severity_source))
        return false;

    // The two switches carry labels stored by the analyze command (they can
    // name the deciding flag), written as stored.
    return write_word_row(out, "Bit-Exactness", "Gating", p.bitexact_gating ? "enabled" : "disabled",
                          p.bitexact_gating_label) &&
           write_word_row(out, "Bit Accuracy", "Enabled", p.bit_accuracy_enabled ? "yes" : "no",
                          p.bit_accuracy_enabled_label);
}

}  // namespace

bool write_configuration_card(text_buffer *out, const report_page_data &page) {
    return write_card_open(out, "configuration", "Configuration",
                           "resolved parameters this run used, and where each came from", nullptr, nullptr) &&
           text_buffer_append(out,
                              "<div class=\"overflow-x\"><table class=\"dt\"><tr><th>Check</th><th>Parameter</th>"
                              "<th>Value</th><th>Source</th></tr>\n") &&
           write_rows(out, *page.run) && text_buffer_append(out, "</table></div>\n") && write_card_close(out);
}
