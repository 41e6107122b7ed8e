// Configuration card on hand-filled page records: the source labels, which
// rows appear and in what order, the exact row texts, the stored switch
// labels, escaping of texts from configuration files, numbers that are not
// finite, and a failing heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/analyze_params.h"
#include "core/text_buffer.h"
#include "report/cards.h"
#include "page_records.h"
#include "test_support.h"

namespace {

using card_text = ts::page_text;

// A page of a run; plain() gives what a 10-second run at 48 kHz with nothing
// configured resolves to.
struct config_page {
    ts::page_records records;
    // Alias into the run record that `records.page` points to, so edits here show in the card.
    analysis_params &p = records.run.params;
    config_page &plain() {
        // Empty options and settings at 48000 Hz with 480000 frames, that is 10 seconds, resolve
        // every field to its built-in value and source.
        resolve_analysis_params(analyze_options{}, analysis_settings{}, analysis_settings{}, 48000, 480000, &p);
        return *this;
    }
    std::string card() const {
        card_text t;
        // The writer must report success even on a zeroed record, as `ZeroedRecord` relies on.
        EXPECT_TRUE(write_configuration_card(&t.b, records.page));
        return t.str();
    }
};

template <size_t N>
void set_text(char (&field)[N], const char *text) {
    // `snprintf` bounded by the array size truncates an overlong text to N-1 bytes and always
    // terminates it.
    snprintf(field, N, "%s", text);
}

// The rows of the table, one string per <tr> line after the header row.
std::vector<std::string> rows(const std::string &card) {
    std::vector<std::string> out;
    // Anchors on the end of the header row; without it there are no rows.
    size_t pos = card.find("<th>Source</th></tr>\n");
    if (pos == std::string::npos) return out;
    pos = card.find('\n', pos) + 1;
    // Stops at the first line not starting with "<tr>", which on a complete card is the closing
    // "</table>" line.
    while (card.compare(pos, 4, "<tr>") == 0) {
        const size_t end = card.find('\n', pos);
        // Each row keeps its trailing newline, so expected row strings include "\n".
        out.push_back(card.substr(pos, end - pos + 1));
        pos = end + 1;
    }
    return out;
}

// "Check/Parameter" of every row, in order.
std::vector<std::string> row_names(const std::string &card) {
    std::vector<std::string> out;
    for (const std::string &r : rows(card)) {
        // The name starts right after the eight characters of "<tr><td>"; `b + 9` skips the nine
        // characters of "</td><td>" to reach the parameter cell.
        const size_t a = 8;  // after "<tr><td>"
        const size_t b = r.find("</td><td>", a);
        const size_t c = r.find("</td>", b + 9);
        // Joined with "/", so "Min Silence/Clip Run" yields a name with two slashes; comparisons
        // use the whole string.
        out.push_back(r.substr(a, b - a) + "/" + r.substr(b + 9, c - b - 9));
    }
    return out;
}

TEST(ConfigSourceLabel, EveryValueAndTheFallback) {
    struct label_case {
        uint32_t value;
        const char *label;
    };
    // Values 0 to 5 map to their own labels; 6 and the largest 32-bit value fall back to the
    // built-in label, as any unknown source does.
    const label_case cases[] = {
        {0, "built-in default"},
        {1, "corvane-defaults.cfg"},
        {2, "--config"},
        {3, "command line"},
        {4, "implied by sweep profile"},
        {5, "built-in default for this sample rate"},
        {6, "built-in default"},
        {0xFFFFFFFFu, "built-in default"},
    };
    for (const label_case &c : cases)
        EXPECT_STREQ(param_source_label(static_cast<param_source>(c.value)), c.label) << c.value;
}

// Thirteen mandatory rows, in a fixed order, with every source "built-in default"; a plain run
// adds no optional rows.
TEST(ConfigurationCard, PlainRunIsThirteenRowsExactly) {
    const std::string text = config_page().plain().card();
    const std::string expected =
        "<section class=\"card\" id=\"configuration\">\n<div class=\"card-head\">\n"
        "<div class=\"htext\"><h3>Configuration</h3><span class=\"sub\">resolved parameters this run used, and where "
        "each came from</span></div>\n</div>\n<div class=\"card-body\">\n"
        "<div class=\"overflow-x\"><table class=\"dt\"><tr><th>Check</th><th>Parameter</th><th>Value</th>"
        "<th>Source</th></tr>\n"
        "<tr><td>Spectral Fidelity</td><td>Profile</td><td>freq_domain_multitone</td><td>built-in default</td></tr>\n"
        "<tr><td>Spectral Fidelity</td><td>FFT Size</td><td>8192</td><td>built-in default</td></tr>\n"
        "<tr><td>Spectral Fidelity</td><td>Peak Tolerance</td><td>1.00 dB</td><td>built-in default</td></tr>\n"
        "<tr><td>Spectral Fidelity</td><td>Continuous Scan</td><td>disabled</td><td>built-in default</td></tr>\n"
        "<tr><td>Level Fidelity</td><td>Profile</td><td>general</td><td>built-in default</td></tr>\n"
        "<tr><td>Level Fidelity</td><td>P99 Tolerance</td><td>1.02 dB</td><td>built-in default</td></tr>\n"
        "<tr><td>Level Fidelity</td><td>Min Sustained Run</td><td>20.0 ms</td><td>built-in default</td></tr>\n"
        "<tr><td>Artifact Detection</td><td>Neighborhood Window</td><td>64 samples</td><td>built-in "
        "default</td></tr>\n"
        "<tr><td>Artifact Detection</td><td>Minimum Severity</td><td>4&times;</td><td>built-in default</td></tr>\n"
        "<tr><td>Artifact Detection</td><td>Min Silence/Clip Run</td><td>8 samples</td><td>built-in "
        "default</td></tr>\n"
        "<tr><td>Artifact Detection</td><td>Minimum Whole-File Severity</td><td>100&times;</td><td>built-in "
        "default</td></tr>\n"
        "<tr><td>Bit-Exactness</td><td>Gating</td><td>disabled</td><td>built-in default</td></tr>\n"
        "<tr><td>Bit Accuracy</td><td>Enabled</td><td>no</td><td>built-in default</td></tr>\n"
        "</table></div>\n</div>\n</section>\n";
    EXPECT_EQ(text, expected);
}

TEST(ConfigurationCard, EveryOptionalRowInItsPlace) {
    config_page f;
    analysis_params &p = f.plain().p;
    set_text(p.spectral_profile, "amp_sweep");
    // Each optional row needs its flag set as well as its value: `_given` for the noise floor and
    // the overlap, `_applies` for the edge skip, a non-zero band count, and snapshot mode.
    p.spectral_profile_source = source_command_line;
    p.spectral.relative_noise_floor_given = 1;
    p.spectral.relative_noise_floor_db = -45.5;
    p.spectral_relative_noise_floor_db_source = source_config;
    p.spectral.band_count = 3;
    p.spectral_band_count_source = source_defaults_file;
    p.spectral.continuous = 1;
    p.spectral_continuous_source = source_sweep_profile;
    p.spectral_edge_skip_applies = 1;
    p.spectral_sweep_edge_skip_samples = 16384;
    p.spectral_sweep_edge_skip_samples_source = source_rate_default;
    p.spectral_overlap_given = 1;
    p.spectral.overlap_fraction = 0.25;
    p.spectral_overlap_fraction_source = source_config;
    p.spectral_snapshot_mode = 1;  // (validation keeps it apart from the scan; the card just shows both)
    // The snapshot count comes from the run's snapshot record, not from the params.
    f.records.run.snapshots.snapshot_count = 25;
    p.spectral_snapshots_source = source_command_line;
    const std::string text = f.card();
    const std::vector<std::string> names = row_names(text);
    // Optional rows sit inside the Spectral Fidelity group, each after a fixed neighbour, not
    // appended at the end.
    const std::vector<std::string> expected = {
        "Spectral Fidelity/Profile",
        "Spectral Fidelity/FFT Size",
        "Spectral Fidelity/Peak Tolerance",
        "Spectral Fidelity/Relative Noise Floor",
        "Spectral Fidelity/Bands",
        "Spectral Fidelity/Continuous Scan",
        "Spectral Fidelity/Sweep Edge Skip",
        "Spectral Fidelity/Overlap Fraction",
        "Spectral Fidelity/Snapshots",
        "Level Fidelity/Profile",
        "Level Fidelity/P99 Tolerance",
        "Level Fidelity/Min Sustained Run",
        "Artifact Detection/Neighborhood Window",
        "Artifact Detection/Minimum Severity",
        "Artifact Detection/Min Silence/Clip Run",
        "Artifact Detection/Minimum Whole-File Severity",
        "Bit-Exactness/Gating",
        "Bit Accuracy/Enabled",
    };
    EXPECT_EQ(names, expected);
    const char *wanted[] = {
        "<tr><td>Spectral Fidelity</td><td>Profile</td><td>amp_sweep</td><td>command line</td></tr>\n",
        "<tr><td>Spectral Fidelity</td><td>Relative Noise Floor</td><td>-45.50 dB</td><td>--config</td></tr>\n",
        "<tr><td>Spectral Fidelity</td><td>Bands</td><td>3 configured</td><td>corvane-defaults.cfg</td></tr>\n",
        "<tr><td>Spectral Fidelity</td><td>Continuous Scan</td><td>enabled</td><td>implied by sweep "
        "profile</td></tr>\n",
        "<tr><td>Spectral Fidelity</td><td>Sweep Edge Skip</td><td>16384 samples at each end</td><td>built-in "
        "default for this sample rate</td></tr>\n",
        "<tr><td>Spectral Fidelity</td><td>Overlap Fraction</td><td>0.25</td><td>--config</td></tr>\n",
        "<tr><td>Spectral Fidelity</td><td>Snapshots</td><td>25</td><td>command line</td></tr>\n",
    };
    for (const char *w : wanted) EXPECT_NE(text.find(w), std::string::npos) << w;
}

// Each value field takes its own source field: a distinct source per row
// shows a swapped pair.
TEST(ConfigurationCard, EachRowTakesItsOwnSource) {
    config_page f;
    analysis_params &p = f.plain().p;
    // Each row gets a different source value, so a row reading its neighbour's source field would
    // show the wrong label.
    p.spectral_fft_size_source = source_rate_default;
    p.spectral_peak_tolerance_db_source = source_config;
    p.level_fidelity_profile_source = source_defaults_file;
    p.level_fidelity_p99_tolerance_db_source = source_config;
    p.level_fidelity_min_sustained_run_ms_source = source_command_line;
    p.artifact_window_samples_source = source_rate_default;
    p.artifact_min_severity_source = source_defaults_file;
    p.artifact_min_silence_clip_run_source = source_config;
    p.artifact_min_global_severity_source = source_sweep_profile;
    const std::vector<std::string> r = rows(f.card());
    ASSERT_EQ(r.size(), 13u);
    // One label per row, in the same order as the thirteen plain rows. Entries left at their
    // resolved default read "built-in default".
    const char *sources[] = {
        "built-in default",         "built-in default for this sample rate",
        "--config",                 "built-in default",
        "corvane-defaults.cfg",     "--config",
        "command line",             "built-in default for this sample rate",
        "corvane-defaults.cfg",     "--config",
        "implied by sweep profile", "built-in default",
        "built-in default",
    };
    for (size_t i = 0; i < r.size(); ++i) {
        const std::string tail = std::string("<td>") + sources[i] + "</td></tr>\n";
        // Compares only each row's tail, the source cell and closing tags, so values need not be
        // known here.
        EXPECT_EQ(r[i].substr(r[i].size() - tail.size()), tail) << r[i];
    }
}

TEST(ConfigurationCard, SwitchesAndTheirStoredLabels) {
    config_page f;
    analysis_params &p = f.plain().p;
    // When a switch is on, its stored label replaces the source label in the Source cell.
    p.bitexact_gating = 1;
    p.bitexact_gating_label = "--bitexact";
    p.bit_accuracy_enabled = 1;
    p.bit_accuracy_enabled_label = "--bitaccuracy";
    // A minimum run of zero reads "disabled"; its source is still shown.
    p.level_fidelity.min_sustained_run_ms = 0.0;
    p.level_fidelity_min_sustained_run_ms_source = source_config;
    const std::string text = f.card();
    EXPECT_NE(text.find("<tr><td>Bit-Exactness</td><td>Gating</td><td>enabled</td><td>--bitexact</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(text.find("<tr><td>Bit Accuracy</td><td>Enabled</td><td>yes</td><td>--bitaccuracy</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(text.find("<tr><td>Level Fidelity</td><td>Min Sustained Run</td><td>disabled</td><td>--config</td>"
                        "</tr>\n"),
              std::string::npos);
    // Negative values also read "disabled", not a negative time.
    p.level_fidelity.min_sustained_run_ms = -5.0;
    EXPECT_NE(f.card().find("<td>Min Sustained Run</td><td>disabled</td>"), std::string::npos);
}

// A profile name is any text a configuration file gave: it must stay text.
TEST(ConfigurationCard, TextsFromConfigurationFilesAreEscaped) {
    config_page f;
    analysis_params &p = f.plain().p;
    // Ampersand, angle brackets, double and single quotes are all escaped; the stored switch label
    // goes through the same escaping.
    set_text(p.spectral_profile, "<script>alert(\"x&y\")</script>'");
    p.spectral_profile_source = source_config;
    set_text(p.level_fidelity_profile, "a<b");
    p.bitexact_gating_label = "<i>";
    const std::string text = f.card();
    EXPECT_EQ(text.find("<script"), std::string::npos);
    EXPECT_EQ(text.find("<i>"), std::string::npos);
    EXPECT_NE(text.find("<td>Profile</td><td>&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;&#39;</td>"
                        "<td>--config</td>"),
              std::string::npos);
    EXPECT_NE(text.find("<td>Profile</td><td>a&lt;b</td>"), std::string::npos);
    EXPECT_NE(text.find("<td>disabled</td><td>&lt;i&gt;</td>"), std::string::npos);
    // Ordinary names, UTF-8 included, come out byte for byte.
    set_text(p.level_fidelity_profile, "impulse_v2-\xc3\xa9");
    EXPECT_NE(f.card().find("<td>Level Fidelity</td><td>Profile</td><td>impulse_v2-\xc3\xa9</td>"), std::string::npos);
}

// A zeroed record (filled by hand: empty texts, null labels) reads as empty
// values and the built-in label, never as a crash.
TEST(ConfigurationCard, ZeroedRecord) {
    // No `plain()`: every field is zero, texts are empty and labels are null, yet the same 13 rows
    // appear. A null label falls back to the built-in source text.
    const std::string text = config_page().card();
    EXPECT_EQ(rows(text).size(), 13u);
    EXPECT_NE(text.find("<td>Spectral Fidelity</td><td>Profile</td><td></td><td>built-in default</td>"),
              std::string::npos);
    EXPECT_NE(text.find("<td>Gating</td><td>disabled</td><td>built-in default</td>"), std::string::npos);
}

// A configuration file may say 1e999: the card shows a dash, never "inf".
TEST(ConfigurationCard, NumbersThatAreNotFinite) {
    config_page f;
    analysis_params &p = f.plain().p;
    // Positive, negative, NaN and HUGE_VAL all take the dash path, including the optional rows
    // enabled by their `_given` flags.
    p.spectral.peak_tolerance_db = INFINITY;
    p.level_fidelity.p99_tolerance_db = -INFINITY;
    p.level_fidelity.min_sustained_run_ms = INFINITY;
    p.artifact.min_severity = NAN;
    p.artifact.min_global_severity = HUGE_VAL;
    p.spectral.relative_noise_floor_given = 1;
    p.spectral.relative_noise_floor_db = -INFINITY;
    p.spectral_overlap_given = 1;
    p.spectral.overlap_fraction = NAN;
    const std::string text = f.card();
    for (const char *word : {"inf", "INF", "nan", "NAN"}) EXPECT_EQ(text.find(word), std::string::npos) << word;
    EXPECT_NE(text.find("<td>Peak Tolerance</td><td>&mdash;</td>"), std::string::npos);
    EXPECT_NE(text.find("<td>Min Sustained Run</td><td>&mdash;</td>"), std::string::npos);
    EXPECT_NE(text.find("<td>Minimum Severity</td><td>&mdash;</td>"), std::string::npos);
    // The largest finite values are written whole.
    f.plain();
    p.level_fidelity.p99_tolerance_db = 1.7976931348623157e308;
    const std::string big = f.card();
    // Printed in fixed notation with two decimals, 1.7976931348623157e308 comes out as a 309-digit
    // integer part. Only its leading digits and the ".00 dB" ending are checked.
    EXPECT_NE(big.find("<td>P99 Tolerance</td><td>179769313486231570"), std::string::npos);
    EXPECT_NE(big.find(".00 dB</td><td>built-in default</td>"), std::string::npos);
}

}  // namespace
