// Layering of every check parameter over (flags, --config, defaults file,
// sample rate, overlap), the source of each value, and the eighteen
// validation rules with their messages.
#include "cli/analyze_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/defaults_file.h"
#include "engine/config_keys.h"
#include "test_support.h"

namespace {

// Both settings records as the run has them: loaded by the real loaders
// from the given texts, default profiles applied.
struct sources {
    // The --config record, filled by the real loader only when the case gives --config text.
    // Otherwise it stays value-initialized, and BuiltInDefaultsAt48k shows that such a record
    // yields nothing but built-in values.
    analysis_settings config{};
    // The whole defaults-file record. The analysis resolver reads only its analysis part, while
    // resolve_alignment_params reads all of it, including the alignment section that sits beside
    // analysis.
    defaults_settings defaults{};
};

::testing::AssertionResult load_sources(const char *config_text, const char *defaults_text, sources *s) {
    // The two files keep the same names from call to call, so each call rewrites them. A null text
    // leaves the previous file on disk but does not load it, so nothing from an earlier case
    // reaches the records.
    static ts::temp_dir dir;  // one folder for all cases: its removal forks a shell
    // A null text skips loading and profile application together, leaving s->config untouched.
    if (config_text) {
        ts::write_file(dir.file("c.json"), config_text);
        // A loader refusal becomes a failed assertion that names the stage, so a malformed case
        // text shows up as a setup failure rather than as a wrong resolved value.
        if (!config_load_analysis(dir.file("c.json").c_str(), &s->config))
            return ::testing::AssertionFailure() << "--config text did not load";
        // Applying the default profile here matters: the "default_profile" cases rely on it. The
        // label string is the same one ValidationRules passes to check_analysis_params, so the
        // origins in the messages match.
        if (!apply_default_profile(&s->config, "--config 'c.json'")) return ::testing::AssertionFailure() << "profile";
    }
    if (defaults_text) {
        ts::write_file(dir.file("d.cfg"), defaults_text);
        if (!config_load_defaults(dir.file("d.cfg").c_str(), &s->defaults))
            return ::testing::AssertionFailure() << "defaults text did not load";
        // The third argument is the key prefix. Messages about defaults-file keys read
        // "analysis.spectral_fidelity...", while --config keys carry no prefix, as the
        // ValidationRules expectations show.
        if (!apply_default_profile(&s->defaults.analysis, "--defaults-cfg 'd.cfg'", "analysis."))
            return ::testing::AssertionFailure() << "profile";
    }
    // Success only says both sources loaded. It says nothing about whether the values are valid;
    // check_analysis_params decides that.
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult parse_flags(const std::vector<std::string> &flags, analyze_options *o) {
    // A fixed command line with the program name, the subcommand and the three file options. Each
    // case then lists only the options under test, appended after these.
    std::vector<std::string> args = {"corvane", "analyze", "--ref", "r.wav", "--dut", "d.wav", "--out", "o.html"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char *> argv;
    // argv is built only after the insert above, because growing args can move the strings and
    // leave earlier &a[0] pointers dangling. args must also outlive argv, and both live in this
    // scope.
    for (std::string &a : args) argv.push_back(&a[0]);
    // The null entry after the last argument matches the argv layout a C main receives.
    argv.push_back(nullptr);
    // Only -1 counts as acceptance here. "--snapshots -4" and "--snapshots 0" pass this step and
    // reach the resolver and the validation checks.
    if (parse_analyze_options(int(args.size()), argv.data(), o) != -1)
        return ::testing::AssertionFailure() << "flags refused";
    return ::testing::AssertionSuccess();
}

// One case's inputs. The defaults describe a 48 kHz run with no options, no files and a long
// overlap.
struct setup {
    std::vector<std::string> flags;
    // Null means no --config file is loaded.
    const char *config = nullptr;    // --config text, or none
    // The text must include the top-level "analysis" or "alignment" objects itself; nothing wraps
    // it.
    const char *defaults = nullptr;  // whole defaults file text, or none
    // 48000 is a rate at which the scaled defaults stay unchanged, as RateScaledDefaults shows.
    uint32_t rate = 48000;
    // The overlap caps the default FFT size (see RateAndOverlapDefaults). 480000 is above 32768,
    // the largest default size any rate reaches, so it never lowers the default.
    int64_t overlap = 480000;
};

::testing::AssertionResult resolve(const setup &in, analysis_params *p) {
    // Loading comes before flag parsing, and any failure returns early, so *p is written only when
    // both steps succeed.
    sources s;
    analyze_options o;
    ::testing::AssertionResult r = load_sources(in.config, in.defaults, &s);
    if (!r) return r;
    r = parse_flags(in.flags, &o);
    if (!r) return r;
    // The result is used without validation. Cases that care about validity call
    // check_analysis_params on p themselves.
    resolve_analysis_params(o, s.config, s.defaults.analysis, in.rate, in.overlap, p);
    return ::testing::AssertionSuccess();
}

// A key's built-in default, as its row in the key tables holds it.
#define BUILTIN_OF(member) (config_key_of<member>().builtin.value)

// One layering case: a name for SCOPED_TRACE, the inputs, and a lambda holding the expectations on
// the resolved record.
struct layer_case {
    const char *name;
    setup in;
    std::function<void(const analysis_params &)> expect;
};

}  // namespace

// Each source has a fixed label. The *_label fields in analysis_params (for example
// bitexact_gating_label) carry these same strings.
TEST(AnalyzeParams, SourceLabels) {
    EXPECT_STREQ(param_source_label(source_builtin), "built-in default");
    EXPECT_STREQ(param_source_label(source_defaults_file), "corvane-defaults.cfg");
    EXPECT_STREQ(param_source_label(source_config), "--config");
    EXPECT_STREQ(param_source_label(source_command_line), "command line");
    EXPECT_STREQ(param_source_label(source_sweep_profile), "implied by sweep profile");
    EXPECT_STREQ(param_source_label(source_rate_default), "built-in default for this sample rate");
}

// rows agree with base × rate / 48000 rounded to nearest, applied only above 48 kHz. For example,
// 64 at 88200 is 117.6, giving 118; 8 at 88200 is 14.7, giving 15; 4096 at 88200 is 7526.4, giving
// 7526. At 44100 and 22050 nothing scales down.
TEST(AnalyzeParams, RateScaledDefaults) {
    struct row {
        uint64_t base;
        uint32_t rate;
        uint64_t value;
        param_source source;
    };
    const row rows[] = {
        {64, 44100, 64, source_builtin},     {64, 48000, 64, source_builtin},     {64, 88200, 118, source_rate_default},
        {64, 96000, 128, source_rate_default}, {64, 192000, 256, source_rate_default}, {8, 88200, 15, source_rate_default},
        {8, 96000, 16, source_rate_default},   {8, 192000, 32, source_rate_default},  {4096, 88200, 7526, source_rate_default},
        {4096, 96000, 8192, source_rate_default}, {4096, 192000, 16384, source_rate_default}, {4096, 22050, 4096, source_builtin},
    };
    for (const row &r : rows) {
        // The source starts as source_config, a value no row expects. This proves the function
        // writes the source both when it scales and when it does not.
        param_source s = source_config;
        EXPECT_EQ(rate_scaled_default(r.base, r.rate, &s), r.value) << r.base << " at " << r.rate;
        // The source is source_builtin exactly when the value equals the base, and
        // source_rate_default when it was scaled.
        EXPECT_EQ(s, r.source) << r.base << " at " << r.rate;
    }
}

// Nothing configured at 48 kHz: every value is its key's built-in default
// from the key tables, each with the built-in source.
TEST(AnalyzeParams, BuiltInDefaultsAt48k) {
    // Declared without an initializer, so every expectation below reads what resolve wrote.
    analysis_params p;
    ASSERT_TRUE(resolve(setup{}, &p));
    // The double() casts let integer, unsigned and boolean fields compare with the key tables'
    // built-in values, which BUILTIN_OF reads as doubles.
    EXPECT_EQ(double(p.length_mismatch_tolerance_pct), BUILTIN_OF(&general_settings::length_mismatch_tolerance_pct));
    EXPECT_EQ(double(p.low_level_signal_threshold_db), BUILTIN_OF(&general_settings::low_level_signal_threshold_db));
    EXPECT_STREQ(p.level_fidelity_profile, config_key_of<&level_fidelity_settings::profile>().builtin.text);
    EXPECT_EQ(double(p.level_fidelity.noise_floor_db), BUILTIN_OF(&level_fidelity_settings::noise_floor_db));
    EXPECT_EQ(double(p.level_fidelity.p99_tolerance_db), BUILTIN_OF(&level_fidelity_settings::p99_tolerance_db));
    EXPECT_EQ(double(p.level_fidelity.min_sustained_run_ms), BUILTIN_OF(&level_fidelity_settings::min_sustained_run_ms));
    EXPECT_EQ(double(p.level_fidelity_gating), BUILTIN_OF(&level_fidelity_settings::gates_overall));
    EXPECT_EQ(double(p.artifact.window_samples), BUILTIN_OF(&artifact_settings::window_samples));
    EXPECT_EQ(p.artifact_window_samples_source, source_builtin);
    EXPECT_EQ(double(p.artifact.k), BUILTIN_OF(&artifact_settings::k));
    EXPECT_EQ(double(p.artifact.min_run), BUILTIN_OF(&artifact_settings::min_run));
    EXPECT_EQ(double(p.artifact.noise_floor_db), BUILTIN_OF(&artifact_settings::noise_floor_db));
    EXPECT_EQ(double(p.artifact_gating), BUILTIN_OF(&artifact_settings::gates_overall));
    EXPECT_EQ(double(p.artifact.min_severity), BUILTIN_OF(&artifact_settings::min_severity));
    EXPECT_EQ(double(p.artifact.min_silence_clip_run), BUILTIN_OF(&artifact_settings::min_silence_clip_run));
    EXPECT_EQ(p.artifact_min_silence_clip_run_source, source_builtin);
    EXPECT_EQ(double(p.artifact.min_global_severity), BUILTIN_OF(&artifact_settings::min_global_severity));
    EXPECT_EQ(double(p.spectral.fft_size), BUILTIN_OF(&spectral_fidelity_settings::fft_size));
    EXPECT_EQ(p.spectral_fft_size_source, source_builtin);
    EXPECT_STREQ(p.spectral_profile, config_key_of<&spectral_fidelity_settings::profile>().builtin.text);
    EXPECT_EQ(p.spectral_profile_source, source_builtin);
    // The built-in profile selects the multitone mode; the sweep modes come only from the sweep
    // profiles.
    EXPECT_EQ(p.spectral.mode, SPECTRAL_MODE_MULTITONE);
    EXPECT_EQ(double(p.spectral.noise_floor_db), BUILTIN_OF(&spectral_fidelity_settings::noise_floor_db));
    // The relative noise floor is off until a file sets relative_noise_floor_db (see the
    // amplitude-sweep tracking case).
    EXPECT_EQ(p.spectral.relative_noise_floor_given, 0);
    EXPECT_EQ(double(p.spectral.low_level_signal_threshold_db), BUILTIN_OF(&spectral_fidelity_settings::low_level_signal_threshold_db));
    EXPECT_EQ(double(p.spectral.peak_threshold_db), BUILTIN_OF(&spectral_fidelity_settings::peak_threshold_db));
    EXPECT_EQ(double(p.spectral.signal_tolerance_db), BUILTIN_OF(&spectral_fidelity_settings::signal_tolerance_db));
    EXPECT_EQ(double(p.spectral.low_level_signal_tolerance_db), BUILTIN_OF(&spectral_fidelity_settings::low_level_signal_tolerance_db));
    EXPECT_EQ(double(p.spectral.peak_tolerance_db), BUILTIN_OF(&spectral_fidelity_settings::peak_tolerance_db));
    // No bands by default. The per-band values then come from the section's scalar keys checked
    // here.
    EXPECT_EQ(p.spectral.band_count, 0u);
    EXPECT_EQ(double(p.spectral.continuous), BUILTIN_OF(&spectral_fidelity_settings::continuous));
    EXPECT_EQ(p.spectral_continuous_source, source_builtin);
    // Overlap, snapshots and sweep tracking all report "not given" with no input, and the overlap
    // fraction itself reads 0.
    EXPECT_EQ(p.spectral_overlap_given, 0);
    EXPECT_EQ(p.spectral.overlap_fraction, 0.0);
    EXPECT_EQ(p.spectral_snapshots_set, 0);
    EXPECT_EQ(p.spectral_snapshot_mode, 0);
    EXPECT_EQ(p.spectral.sweep_given, 0);
    EXPECT_STREQ(p.freq_sweep_shape, config_key_of<&spectral_fidelity_settings::freq_sweep_shape>().builtin.text);
    EXPECT_EQ(double(p.spectral_sweep_edge_skip_samples), BUILTIN_OF(&spectral_fidelity_settings::sweep_edge_skip_samples));
    EXPECT_EQ(p.spectral_sweep_edge_skip_samples_source, source_builtin);
    EXPECT_EQ(p.spectral_edge_skip_applies, 0);
    EXPECT_EQ(p.spectral.edge_skip_samples, 0);
    EXPECT_EQ(p.spectral.add_end_frame, 0);
    EXPECT_EQ(double(p.distortion_enabled), BUILTIN_OF(&distortion_settings::enabled));
    EXPECT_EQ(double(p.distortion.noise_floor_db), BUILTIN_OF(&distortion_settings::noise_floor_db));
    EXPECT_EQ(double(p.distortion.fundamental_notch_bins), BUILTIN_OF(&distortion_settings::fundamental_notch_bins));
    EXPECT_EQ(double(p.distortion.tolerance_ratio), BUILTIN_OF(&distortion_settings::tolerance_ratio));
    EXPECT_EQ(double(p.distortion.continuous), BUILTIN_OF(&distortion_settings::continuous));
    EXPECT_EQ(p.distortion_overlap_given, 0);
    EXPECT_EQ(double(p.bitexact_enabled), BUILTIN_OF(&bit_exact_settings::enabled));
    EXPECT_EQ(double(p.bitexact_gating), BUILTIN_OF(&bit_exact_settings::gates_overall));
    // The gating label is the text of source_builtin's label, not an enum.
    EXPECT_STREQ(p.bitexact_gating_label, "built-in default");
    EXPECT_EQ(double(p.bitexact_bit_deviation_db), BUILTIN_OF(&bit_exact_settings::bit_deviation_db));
    EXPECT_EQ(double(p.bit_accuracy_enabled), BUILTIN_OF(&bit_accuracy_settings::enabled));
    EXPECT_STREQ(p.bit_accuracy_enabled_label, "built-in default");
    EXPECT_EQ(double(p.bit_accuracy_tolerance_db), BUILTIN_OF(&bit_accuracy_settings::tolerance_db));
    EXPECT_EQ(double(p.time_domain_enabled), BUILTIN_OF(&time_domain_settings::enabled));
    EXPECT_EQ(double(p.time_domain.noise_floor_db), BUILTIN_OF(&time_domain_settings::noise_floor_db));
    EXPECT_EQ(double(p.time_domain.peak_threshold_db), BUILTIN_OF(&time_domain_settings::peak_threshold_db));
    EXPECT_EQ(double(p.time_domain.peak_tolerance_pct), BUILTIN_OF(&time_domain_settings::peak_tolerance_pct));
    EXPECT_EQ(double(p.time_domain.low_level_signal_threshold_db), BUILTIN_OF(&time_domain_settings::low_level_signal_threshold_db));
    EXPECT_EQ(double(p.time_domain.low_level_signal_tolerance_pct), BUILTIN_OF(&time_domain_settings::low_level_signal_tolerance_pct));
    EXPECT_EQ(double(p.time_domain.signal_tolerance_pct), BUILTIN_OF(&time_domain_settings::signal_tolerance_pct));
    EXPECT_EQ(double(p.impulse_template_enabled), BUILTIN_OF(&impulse_template_settings::enabled));
    EXPECT_EQ(double(p.impulse_template.peak_threshold_db), BUILTIN_OF(&impulse_template_settings::peak_threshold_db));
    EXPECT_EQ(double(p.impulse_template.ratio), BUILTIN_OF(&impulse_template_settings::ratio));
    EXPECT_EQ(double(p.impulse_template.noise_floor_db), BUILTIN_OF(&impulse_template_settings::noise_floor_db));
    EXPECT_EQ(double(p.impulse_template.frame_size), BUILTIN_OF(&impulse_template_settings::frame_size));
    EXPECT_EQ(double(p.loudness_enabled), BUILTIN_OF(&loudness_settings::enabled));
    EXPECT_EQ(double(p.loudness_gating), BUILTIN_OF(&loudness_settings::gates_overall));
    EXPECT_EQ(double(p.loudness.integrated_tolerance_lu), BUILTIN_OF(&loudness_settings::integrated_tolerance_lu));
    EXPECT_EQ(double(p.loudness.true_peak_tolerance_db), BUILTIN_OF(&loudness_settings::true_peak_tolerance_db));
    EXPECT_EQ(p.loudness.true_peak_ceiling_enabled, 0);
    // A null buffer of size 0 asks only for the verdict. The all-defaults record must pass every
    // rule.
    EXPECT_TRUE(check_analysis_params(p, nullptr, 0));
}

TEST(AnalyzeParams, RateAndOverlapDefaults) {
    struct row {
        const char *name;
        uint32_t rate;
        int64_t overlap;
        uint64_t fft;
        param_source fft_source;
        uint64_t window, clip;
        int64_t edge;
        param_source scaled_source;
    };
    const row rows[] = {
        {"44.1k", 44100, 1000000, 8192, source_builtin, 64, 8, 4096, source_builtin},
        {"48k short overlap", 48000, 100, 8192, source_builtin, 64, 8, 4096, source_builtin},
        {"88.2k", 88200, 1000000, 16384, source_rate_default, 118, 15, 7526, source_rate_default},
        {"96k overlap 16384", 96000, 16384, 16384, source_rate_default, 128, 16, 8192, source_rate_default},
        {"96k overlap 16383", 96000, 16383, 8192, source_builtin, 128, 16, 8192, source_rate_default},
        {"192k long overlap", 192000, 32768, 32768, source_rate_default, 256, 32, 16384, source_rate_default},
        {"192k overlap 32767", 192000, 32767, 16384, source_rate_default, 256, 32, 16384, source_rate_default},
        {"192k overlap 16383", 192000, 16383, 8192, source_builtin, 256, 32, 16384, source_rate_default},
        {"192k empty overlap", 192000, 0, 8192, source_builtin, 256, 32, 16384, source_rate_default},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        setup in;
        in.rate = r.rate;
        in.overlap = r.overlap;
        analysis_params p;
        ASSERT_TRUE(resolve(in, &p));
        // The 48k short-overlap row keeps 8192 with an overlap of 100, so the halving floor is the
        // built-in size, not the overlap.
        EXPECT_EQ(p.spectral.fft_size, r.fft);
        EXPECT_EQ(p.spectral_fft_size_source, r.fft_source);
        EXPECT_EQ(p.artifact.window_samples, r.window);
        // The window, the clip run and the edge skip share one source column, since all three
        // follow RateScaledDefaults for the same rate.
        EXPECT_EQ(p.artifact_window_samples_source, r.scaled_source);
        EXPECT_EQ(p.artifact.min_silence_clip_run, r.clip);
        EXPECT_EQ(p.artifact_min_silence_clip_run_source, r.scaled_source);
        EXPECT_EQ(p.spectral_sweep_edge_skip_samples, r.edge);
        EXPECT_EQ(p.spectral_sweep_edge_skip_samples_source, r.scaled_source);
    }
}

// Each case resolves once and checks only the fields it names. The other fields may hold anything
// valid or invalid, because most cases do not validate.
TEST(AnalyzeParams, Layering) {
    const std::vector<layer_case> cases = {
        {"flag over --config over defaults file",
         {{"--ampsweep"},
          R"({"spectral_fidelity": {"profile": "freq_sweep"}})",
          R"({"analysis": {"spectral_fidelity": {"profile": "bogus"}}})"},
         [](const analysis_params &p) {
             // The flag wins over both files. The defaults file's "bogus" profile is never
             // rejected here, because this case does not validate.
             EXPECT_STREQ(p.spectral_profile, "amp_sweep");
             EXPECT_EQ(p.spectral_profile_source, source_command_line);
             EXPECT_EQ(p.spectral.mode, SPECTRAL_MODE_AMP_SWEEP);
         }},
        {"--config over defaults file, key by key",
         {{},
          R"({"artifact": {"window_samples": 100}, "level_fidelity": {"min_sustained_run_ms": 5}})",
          R"({"analysis": {"artifact": {"window_samples": 200, "min_severity": 9}}})",
          192000},
         [](const analysis_params &p) {
             // Layering is per key. window_samples 100 from --config beats 200 in the defaults
             // file, while min_severity 9, set only in the defaults file, still comes from there.
             EXPECT_EQ(p.artifact.window_samples, 100u);
             EXPECT_EQ(p.artifact_window_samples_source, source_config);
             EXPECT_EQ(p.artifact.min_severity, 9.0);
             EXPECT_EQ(p.artifact_min_severity_source, source_defaults_file);
             // No file sets the clip run, so at 192000 it is the rate default: 8 × 4 = 32.
             EXPECT_EQ(p.artifact.min_silence_clip_run, 32u);
             EXPECT_EQ(p.artifact_min_silence_clip_run_source, source_rate_default);
             EXPECT_EQ(p.level_fidelity.min_sustained_run_ms, 5.0);
             EXPECT_EQ(p.level_fidelity_min_sustained_run_ms_source, source_config);
         }},
        {"impulse level profile in the defaults file",
         {{}, nullptr, R"({"analysis": {"level_fidelity": {"profile": "impulse"}}})"},
         [](const analysis_params &p) {
             // The impulse profile, applied when the defaults file loads, supplies -30 and 1.94.
             // p99 still reports source_builtin, so values a profile supplies keep the built-in
             // source.
             EXPECT_STREQ(p.level_fidelity_profile, "impulse");
             EXPECT_EQ(p.level_fidelity_profile_source, source_defaults_file);
             EXPECT_EQ(p.level_fidelity.noise_floor_db, -30.0);
             EXPECT_EQ(p.level_fidelity.p99_tolerance_db, 1.94);
             EXPECT_EQ(p.level_fidelity_p99_tolerance_db_source, source_builtin);
         }},
        {"impulse profile with a configured tolerance",
         {{},
          R"({"level_fidelity": {"p99_tolerance_db": 3.5}})",
          R"({"analysis": {"level_fidelity": {"profile": "impulse", "noise_floor_db": -50}}})"},
         [](const analysis_params &p) {
             // A key in the same file (-50) beats the profile's -30, and --config's 3.5 beats the
             // profile's 1.94 with source_config.
             EXPECT_EQ(p.level_fidelity.noise_floor_db, -50.0);
             EXPECT_EQ(p.level_fidelity.p99_tolerance_db, 3.5);
             EXPECT_EQ(p.level_fidelity_p99_tolerance_db_source, source_config);
         }},
        {"--freqsweep alone implies the continuous scan and the edge skip",
         {{"--freqsweep"}},
         [](const analysis_params &p) {
             // Only a sweep profile implies the continuous scan, reported with
             // source_sweep_profile. The edge skip then applies with the 48 kHz built-in 4096
             // samples, and an end frame is added.
             EXPECT_EQ(p.spectral.continuous, 1);
             EXPECT_EQ(p.spectral_continuous_source, source_sweep_profile);
             EXPECT_EQ(p.spectral_edge_skip_applies, 1);
             EXPECT_EQ(p.spectral.edge_skip_samples, 4096);
             EXPECT_EQ(p.spectral.add_end_frame, 1);
             EXPECT_EQ(p.spectral_snapshot_mode, 0);
             EXPECT_EQ(p.spectral.mode, SPECTRAL_MODE_FREQ_SWEEP);
         }},
        {"a sweep profile from a default profile implies it too",
         {{}, nullptr, R"({"analysis": {"general": {"default_profile": "amplitude_sweep"}}})", 96000},
         [](const analysis_params &p) {
             // The default profile amplitude_sweep maps to spectral profile amp_sweep, sourced to
             // the file that named it. At 96000 the edge skip is 4096 × 2 = 8192.
             EXPECT_STREQ(p.spectral_profile, "amp_sweep");
             EXPECT_EQ(p.spectral_profile_source, source_defaults_file);
             EXPECT_EQ(p.spectral_continuous_source, source_sweep_profile);
             EXPECT_EQ(p.spectral.edge_skip_samples, 8192);
         }},
        {"--freqsweep with continuous false in the defaults file",
         {{"--freqsweep"}, nullptr, R"({"analysis": {"spectral_fidelity": {"continuous": false}}})"},
         [](const analysis_params &p) {
             // An explicit continuous false beats the sweep's implication. The edge skip stays
             // resolved (4096) but is not applied, and no end frame is added.
             EXPECT_EQ(p.spectral.continuous, 0);
             EXPECT_EQ(p.spectral_continuous_source, source_defaults_file);
             EXPECT_EQ(p.spectral_edge_skip_applies, 0);
             EXPECT_EQ(p.spectral.edge_skip_samples, 0);
             EXPECT_EQ(p.spectral.add_end_frame, 0);
             EXPECT_EQ(p.spectral_sweep_edge_skip_samples, 4096);
         }},
        {"--freqsweep with --snapshots 3",
         {{"--freqsweep", "--snapshots", "3"}},
         [](const analysis_params &p) {
             // Any snapshot request stops the sweep from implying a continuous scan, so continuous
             // keeps its built-in 0 and source.
             EXPECT_EQ(p.spectral_snapshot_mode, 1);
             EXPECT_EQ(p.spectral.snapshot_count, 3u);
             EXPECT_EQ(p.spectral.snapshot_time_count, 0u);
             EXPECT_EQ(p.spectral_snapshots_source, source_command_line);
             EXPECT_EQ(p.spectral.continuous, 0);
             EXPECT_EQ(p.spectral_continuous_source, source_builtin);
             EXPECT_EQ(p.spectral_edge_skip_applies, 0);
         }},
        {"--snapshots overrides both files; a negative count is 0",
         {{"--snapshots", "-4"},
          R"({"spectral_fidelity": {"snapshots": [{"time_sec": 1.5}]}})",
          R"({"analysis": {"spectral_fidelity": {"snapshots": 7}}})"},
         [](const analysis_params &p) {
             // The flag replaces both files' snapshot settings entirely, including the time list.
             // A negative count is stored as 0 with spectral_snapshots_set 1, which rule 16 later
             // refuses.
             EXPECT_EQ(p.spectral_snapshots_set, 1);
             EXPECT_EQ(p.spectral.snapshot_count, 0u);
             EXPECT_EQ(p.spectral.snapshot_time_count, 0u);
             EXPECT_EQ(p.spectral_snapshots_source, source_command_line);
         }},
        {"snapshot times from --config win over a count in the defaults file",
         {{},
          R"({"spectral_fidelity": {"snapshots": [{"time_sec": 1.5}, {"time_sec": 0.25}]}})",
          R"({"analysis": {"spectral_fidelity": {"snapshots": 7}}})"},
         [](const analysis_params &p) {
             // A --config list of times beats the defaults file's count. The times keep the given
             // order, 1.5 before 0.25, without sorting, and the count stays 0 when times are used.
             EXPECT_EQ(p.spectral_snapshot_mode, 1);
             EXPECT_EQ(p.spectral.snapshot_count, 0u);
             ASSERT_EQ(p.spectral.snapshot_time_count, 2u);
             EXPECT_EQ(p.spectral.snapshot_times[0], 1.5);
             EXPECT_EQ(p.spectral.snapshot_times[1], 0.25);
             EXPECT_EQ(p.spectral_snapshots_source, source_config);
         }},
        {"snapshots true in the defaults file with a sweep profile: no implied scan",
         {{"--ampsweep"}, nullptr, R"({"analysis": {"spectral_fidelity": {"snapshots": true}}})"},
         [](const analysis_params &p) {
             // snapshots true resolves to a count of 5. As with --snapshots, it stops the sweep
             // from implying a continuous scan.
             EXPECT_EQ(p.spectral.snapshot_count, 5u);
             EXPECT_EQ(p.spectral_snapshots_source, source_defaults_file);
             EXPECT_EQ(p.spectral.continuous, 0);
             EXPECT_EQ(p.spectral_continuous_source, source_builtin);
         }},
        {"sweep pair split across the two files",
         {{},
          R"({"spectral_fidelity": {"profile": "freq_sweep", "freq_sweep_start_hz": 20}})",
          R"({"analysis": {"spectral_fidelity": {"freq_sweep_end_hz": 20000, "freq_sweep_shape": "log", "freq_sweep_start_hz": 99}}})"},
         [](const analysis_params &p) {
             // The sweep pair layers per key: start 20 from --config beats 99 in the defaults
             // file, and end 20000 comes from the defaults file. "log" resolves to shape 1, and
             // the cents window takes 50 when unset. Both halves are present, so validation
             // passes.
             ASSERT_EQ(p.spectral.sweep_given, 1);
             EXPECT_EQ(p.spectral.sweep.freq_sweep_shape, 1);
             EXPECT_EQ(p.spectral.sweep.freq_sweep_start_hz, 20.0);
             EXPECT_EQ(p.spectral.sweep.freq_sweep_end_hz, 20000.0);
             EXPECT_EQ(p.spectral.sweep.amp_sweep_test_freq_hz, 0.0);
             EXPECT_EQ(p.spectral.sweep.sweep_search_window_cents, 50.0);
             EXPECT_TRUE(check_analysis_params(p, nullptr, 0));
         }},
        {"amplitude-sweep tracking",
         {{"--ampsweep"},
          nullptr,
          R"({"analysis": {"spectral_fidelity": {"amp_sweep_test_freq_hz": 997, "sweep_search_window_cents": 30, "relative_noise_floor_db": -60}}})"},
         [](const analysis_params &p) {
             // Under amp_sweep the test frequency alone turns on sweep tracking, and the
             // frequency-sweep fields stay 0. The relative floor is allowed here because no bands
             // are set (rule 4).
             ASSERT_EQ(p.spectral.sweep_given, 1);
             EXPECT_EQ(p.spectral.sweep.freq_sweep_shape, 0);
             EXPECT_EQ(p.spectral.sweep.freq_sweep_start_hz, 0.0);
             EXPECT_EQ(p.spectral.sweep.freq_sweep_end_hz, 0.0);
             EXPECT_EQ(p.spectral.sweep.amp_sweep_test_freq_hz, 997.0);
             EXPECT_EQ(p.spectral.sweep.sweep_search_window_cents, 30.0);
             EXPECT_EQ(p.spectral.relative_noise_floor_given, 1);
             EXPECT_EQ(p.spectral.relative_noise_floor_db, -60.0);
             EXPECT_EQ(p.spectral_relative_noise_floor_db_source, source_defaults_file);
             EXPECT_TRUE(check_analysis_params(p, nullptr, 0));
         }},
        {"bands come whole from --config",
         {{},
          R"({"spectral_fidelity": {"bands": [{"upper_freq_hz": 24000, "noise_floor_db": -90, "low_level_signal_threshold_db": -50, "peak_threshold_db": -40, "signal_tolerance_db": 3, "low_level_signal_tolerance_db": 6, "peak_tolerance_db": 0.5}]}})",
          R"({"analysis": {"spectral_fidelity": {"bands": [)"
          R"({"upper_freq_hz": 1000, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1},)"
          R"({"upper_freq_hz": 24000, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1}]}}})"},
         [](const analysis_params &p) {
             // A band list replaces the other file's list whole. --config's one band wins over the
             // defaults file's two, with no merging by index.
             ASSERT_EQ(p.spectral.band_count, 1u);
             EXPECT_EQ(p.spectral_band_count_source, source_config);
             EXPECT_EQ(p.spectral.bands[0].noise_floor_db, -90.0);
             EXPECT_EQ(p.spectral.bands[0].peak_tolerance_db, 0.5);
         }},
        {"bands from the defaults file when --config has none",
         {{},
          R"({"spectral_fidelity": {"peak_tolerance_db": 2}})",
          R"({"analysis": {"spectral_fidelity": {"bands": [)"
          R"({"upper_freq_hz": 1000, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1},)"
          R"({"upper_freq_hz": 24000, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1}]}}})"},
         [](const analysis_params &p) {
             // The band list and the scalar keys layer independently: bands come from the defaults
             // file while peak_tolerance_db comes from --config. The last band reaches 24000, the
             // Nyquist frequency at 48 kHz, so rule 5 passes.
             EXPECT_EQ(p.spectral.band_count, 2u);
             EXPECT_EQ(p.spectral_band_count_source, source_defaults_file);
             EXPECT_EQ(p.spectral.bands[1].upper_freq_hz, 24000.0);
             EXPECT_EQ(p.spectral.peak_tolerance_db, 2.0);
             EXPECT_EQ(p.spectral_peak_tolerance_db_source, source_config);
             EXPECT_TRUE(check_analysis_params(p, nullptr, 0));
         }},
        {"a configured FFT size is not fitted to the overlap",
         {{}, nullptr, R"({"analysis": {"spectral_fidelity": {"fft_size": 32768}}})", 48000, 100},
         [](const analysis_params &p) {
             // Only the default FFT size is fitted to the overlap. A configured 32768 stays even
             // with an overlap of 100 samples.
             EXPECT_EQ(p.spectral.fft_size, 32768u);
             EXPECT_EQ(p.spectral_fft_size_source, source_defaults_file);
         }},
        {"low-level thresholds: section, then general, --config before the defaults file",
         {{},
          R"({"general": {"low_level_signal_threshold_db": -60}})",
          R"({"analysis": {"general": {"low_level_signal_threshold_db": -65}, "time_domain": {"low_level_signal_threshold_db": -55}}})"},
         [](const analysis_params &p) {
             // --config's general -60 beats the defaults file's general -65 for the top level and
             // for spectral. The defaults file's own time_domain key (-55) beats both general
             // values for time_domain.
             EXPECT_EQ(p.low_level_signal_threshold_db, -60.0);
             EXPECT_EQ(p.spectral.low_level_signal_threshold_db, -60.0);
             EXPECT_EQ(p.time_domain.low_level_signal_threshold_db, -55.0);
         }},
        {"low-level threshold from the defaults file's general section",
         {{}, nullptr, R"({"analysis": {"general": {"low_level_signal_threshold_db": -65, "length_mismatch_tolerance_pct": 2.5}}})"},
         [](const analysis_params &p) {
             // With no section key anywhere, the defaults file's general value feeds both
             // sections.
             EXPECT_EQ(p.spectral.low_level_signal_threshold_db, -65.0);
             EXPECT_EQ(p.time_domain.low_level_signal_threshold_db, -65.0);
             EXPECT_EQ(p.length_mismatch_tolerance_pct, 2.5);
         }},
        {"--bitexact with bit_exact disabled in --config",
         {{"--bitexact"}, R"({"bit_exact": {"enabled": false, "gates_overall": false}})"},
         [](const analysis_params &p) {
             // --bitexact decides gating (1, labelled with the flag) but does not enable the
             // check: enabled stays at --config's false.
             EXPECT_EQ(p.bitexact_enabled, 0);
             EXPECT_EQ(p.bitexact_gating, 1);
             EXPECT_STREQ(p.bitexact_gating_label, "--bitexact");
         }},
        {"a file's snapshots 0 or false leave the one mid-file frame",
         {{}, R"({"spectral_fidelity": {"snapshots": 0}})", R"({"analysis": {"spectral_fidelity": {"snapshots": false}}})"},
         [](const analysis_params &p) {
             // A file's 0 or false asks for no snapshots: mode 0, and no continuous scan is
             // implied.
             EXPECT_EQ(p.spectral_snapshot_mode, 0);
             EXPECT_EQ(p.spectral.continuous, 0);
         }},
        {"--no-bitexact skips the check and decides its gating, whatever the files say",
         {{"--no-bitexact"}, R"({"bit_exact": {"gates_overall": true}})"},
         [](const analysis_params &p) {
             // --no-bitexact both disables the check and sets its gating to 0, over --config's
             // gates_overall true.
             EXPECT_EQ(p.bitexact_enabled, 0);
             EXPECT_EQ(p.bitexact_gating, 0);
             EXPECT_STREQ(p.bitexact_gating_label, "--no-bitexact");
         }},
        {"gating and enabled labels from the files",
         {{},
          R"({"bit_exact": {"gates_overall": true}})",
          R"({"analysis": {"bit_exact": {"gates_overall": false}, "bit_accuracy": {"enabled": true, "tolerance_db": 90}}})"},
         [](const analysis_params &p) {
             // --config's true beats the defaults file's false, labelled "--config". bit_accuracy,
             // set only in the defaults file, carries the defaults file's fixed label.
             EXPECT_EQ(p.bitexact_gating, 1);
             EXPECT_STREQ(p.bitexact_gating_label, "--config");
             EXPECT_EQ(p.bit_accuracy_enabled, 1);
             EXPECT_STREQ(p.bit_accuracy_enabled_label, "corvane-defaults.cfg");
             EXPECT_EQ(p.bit_accuracy_tolerance_db, 90.0);
         }},
        {"bit_accuracy default profile in --config; --bitaccuracy label",
         {{"--bitaccuracy"}, R"({"general": {"default_profile": "bit_accuracy"}})"},
         [](const analysis_params &p) {
             // The flag's label replaces the one the bit_accuracy profile in --config would give.
             EXPECT_EQ(p.bit_accuracy_enabled, 1);
             EXPECT_STREQ(p.bit_accuracy_enabled_label, "--bitaccuracy");
         }},
        {"the other flags",
         {{"--deepscan", "--impulse", "--no-distortion", "--levelfidelity-ref-only", "--artifact-ref-only", "--loudness"},
          R"({"time_domain": {"enabled": false}, "distortion": {"enabled": true}, "level_fidelity": {"gates_overall": true}, "loudness": {"gates_overall": false}})"},
         [](const analysis_params &p) {
             // Each flag beats the opposite --config value. --deepscan enables time_domain and
             // --no-distortion disables distortion. The two ref-only flags set their checks'
             // gating to 0. --loudness both enables loudness and sets its gating to 1 over
             // gates_overall false.
             EXPECT_EQ(p.time_domain_enabled, 1);
             EXPECT_EQ(p.impulse_template_enabled, 1);
             EXPECT_EQ(p.distortion_enabled, 0);
             EXPECT_EQ(p.level_fidelity_gating, 0);
             EXPECT_EQ(p.artifact_gating, 0);
             EXPECT_EQ(p.loudness_enabled, 1);
             EXPECT_EQ(p.loudness_gating, 1);
         }},
        {"--no-loudness and --no-bitexact",
         {{"--no-loudness", "--no-bitexact"}, R"({"loudness": {"enabled": true}, "bit_exact": {"enabled": true}})"},
         [](const analysis_params &p) {
             // The "no" flags beat enabled true in --config.
             EXPECT_EQ(p.loudness_enabled, 0);
             EXPECT_EQ(p.bitexact_enabled, 0);
         }},
        {"switches and values from the files",
         {{},
          R"({"time_domain": {"enabled": true, "peak_tolerance_pct": 12}, "loudness": {"true_peak_ceiling_dbtp": -1}})",
          R"({"analysis": {"time_domain": {"enabled": false}, "impulse_template": {"enabled": true, "frame_size": 4096, "ratio": 2}, "distortion": {"enabled": false, "fundamental_notch_bins": 7, "continuous": true, "overlap_fraction": 0.25}, "loudness": {"enabled": false, "integrated_tolerance_lu": 1.5}}})"},
         [](const analysis_params &p) {
             // --config's enabled true beats the defaults file's false. Giving
             // true_peak_ceiling_dbtp is enough to switch the ceiling on. The distortion overlap
             // counts as given because continuous is true in the same file.
             EXPECT_EQ(p.time_domain_enabled, 1);
             EXPECT_EQ(p.time_domain.peak_tolerance_pct, 12.0);
             EXPECT_EQ(p.impulse_template_enabled, 1);
             EXPECT_EQ(p.impulse_template.frame_size, 4096u);
             EXPECT_EQ(p.impulse_template.ratio, 2.0);
             EXPECT_EQ(p.distortion_enabled, 0);
             EXPECT_EQ(p.distortion.fundamental_notch_bins, 7u);
             EXPECT_EQ(p.distortion.continuous, 1);
             EXPECT_EQ(p.distortion_overlap_given, 1);
             EXPECT_EQ(p.distortion.overlap_fraction, 0.25);
             EXPECT_EQ(p.loudness_enabled, 0);
             EXPECT_EQ(p.loudness.integrated_tolerance_lu, 1.5);
             EXPECT_EQ(p.loudness.true_peak_ceiling_enabled, 1);
             EXPECT_EQ(p.loudness.true_peak_ceiling_dbtp, -1.0);
         }},
        {"a --config key wins over the defaults file's profile",
         {{},
          R"({"spectral_fidelity": {"profile": "freq_sweep"}})",
          R"({"analysis": {"general": {"default_profile": "amplitude_sweep"}}})"},
         [](const analysis_params &p) {
             // A key set in --config beats a profile that the defaults file's default_profile
             // implies.
             EXPECT_STREQ(p.spectral_profile, "freq_sweep");
             EXPECT_EQ(p.spectral_profile_source, source_config);
         }},
        {"the bit_exact and frequency_domain profiles change nothing",
         {{},
          R"({"general": {"default_profile": "bit_exact"}})",
          R"({"analysis": {"general": {"default_profile": "frequency_domain"}}})"},
         [](const analysis_params &p) {
             // These two default profiles set neither bit_exact gating nor the spectral profile.
             // Both stay built-in, with the built-in label and source.
             EXPECT_EQ(p.bitexact_gating, 0);
             EXPECT_STREQ(p.bitexact_gating_label, "built-in default");
             EXPECT_STREQ(p.spectral_profile, "freq_domain_multitone");
             EXPECT_EQ(p.spectral_profile_source, source_builtin);
         }},
        {"continuous scan with an overlap fraction and an edge skip from the files",
         {{},
          R"({"spectral_fidelity": {"profile": "amp_sweep", "overlap_fraction": 0.5}})",
          R"({"analysis": {"spectral_fidelity": {"continuous": true, "sweep_edge_skip_samples": 0}}})"},
         [](const analysis_params &p) {
             // continuous true from a file reports that file as its source, not
             // source_sweep_profile. An edge skip of 0 from a file still marks the skip as
             // applied, with an end frame added. So applies follows the continuous sweep scan, not
             // a nonzero count.
             EXPECT_EQ(p.spectral.continuous, 1);
             EXPECT_EQ(p.spectral_continuous_source, source_defaults_file);
             EXPECT_EQ(p.spectral_overlap_given, 1);
             EXPECT_EQ(p.spectral.overlap_fraction, 0.5);
             EXPECT_EQ(p.spectral_overlap_fraction_source, source_config);
             EXPECT_EQ(p.spectral_sweep_edge_skip_samples, 0);
             EXPECT_EQ(p.spectral_sweep_edge_skip_samples_source, source_defaults_file);
             EXPECT_EQ(p.spectral_edge_skip_applies, 1);
             EXPECT_EQ(p.spectral.add_end_frame, 1);
             EXPECT_TRUE(check_analysis_params(p, nullptr, 0));
         }},
    };
    // SCOPED_TRACE tags each failure with the case name. The ASSERT ends the whole test at the
    // first case whose files or flags fail to load.
    for (const layer_case &c : cases) {
        SCOPED_TRACE(c.name);
        analysis_params p;
        ASSERT_TRUE(resolve(c.in, &p));
        c.expect(p);
    }
}

namespace {

// This band reaches 24000 Hz, the Nyquist frequency of the default 48000 rate, so it can close a
// valid band list.
const char BAND_24K[] =
    R"({"upper_freq_hz": 24000, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1})";
// This band stops at 20000 Hz, short of the 24000 Hz Nyquist frequency, which trips rule 5 when it
// comes last.
const char BAND_20K[] =
    R"({"upper_freq_hz": 20000, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1})";

// Gives the --config shape. Defaults-file cases wrap the result again in {"analysis": ...}.
std::string with_bands(const std::string &bands) { return R"({"spectral_fidelity": {"bands": [)" + bands + "]}}"; }

// One validation case. Its name starts with the number of the rule it exercises.
struct rule_case {
    const char *name;
    std::vector<std::string> flags;
    std::string config;    // --config text ("" for none)
    std::string defaults;  // defaults file text ("" for none)
    // The exact text, newline included. Only the first rule that fails is reported.
    const char *message;   // "" when the record is valid
};

}  // namespace

// Only one message comes back per record, so rule order matters. "1 wins over 2 and 6" shows the
// FFT size is checked before the profile and the sweep pair. In the three-band case, bands[2] also
// falls below Nyquist, yet the rise-strictly rule is reported. Overlap values print to four
// decimals, so 0.5000001 is refused while printing as 0.5000.
TEST(AnalyzeParams, ValidationRules) {
    const std::vector<rule_case> cases = {
        {"1 fft_size", {}, R"({"spectral_fidelity": {"fft_size": 3000}})", "",
         "error: --config 'c.json': spectral_fidelity.fft_size 3000 not supported -- must be one of 1024, 2048, 4096, 8192, 16384, "
         "32768 (also used by Distortion, which reads this same field)\n"},
        {"1 wins over 2 and 6", {}, R"({"spectral_fidelity": {"fft_size": 100, "profile": "x", "freq_sweep_end_hz": 1}})", "",
         "error: --config 'c.json': spectral_fidelity.fft_size 100 not supported -- must be one of 1024, 2048, 4096, 8192, 16384, "
         "32768 (also used by Distortion, which reads this same field)\n"},
        {"2 profile", {}, "", R"({"analysis": {"spectral_fidelity": {"profile": "Freq_Sweep"}}})",
         "error: --defaults-cfg 'd.cfg': analysis.spectral_fidelity.profile 'Freq_Sweep' not recognized -- must be one of "
         "\"freq_domain_multitone\", \"freq_sweep\", \"amp_sweep\"\n"},
        {"3 relative floor without amp_sweep", {"--freqsweep"}, R"({"spectral_fidelity": {"relative_noise_floor_db": -40}})", "",
         "error: --config 'c.json': spectral_fidelity.relative_noise_floor_db only applies to profile=\"amp_sweep\" (got "
         "profile=\"freq_sweep\")\n"},
        {"4 relative floor in defaults, bands in --config", {"--ampsweep"}, with_bands(BAND_24K),
         R"({"analysis": {"spectral_fidelity": {"relative_noise_floor_db": -40}}})",
         "error: --config 'c.json': spectral_fidelity.bands and --defaults-cfg 'd.cfg': "
         "analysis.spectral_fidelity.relative_noise_floor_db cannot both be set -- use only one of them\n"},
        {"4 both in the defaults file", {"--ampsweep"}, "",
         R"({"analysis": {"spectral_fidelity": {"relative_noise_floor_db": -40, "bands": [)" + std::string(BAND_24K) +
             "]}}}",
         "error: --defaults-cfg 'd.cfg': analysis.spectral_fidelity.bands and analysis.spectral_fidelity.relative_noise_floor_db cannot "
         "both be set -- use only one of them\n"},
        // Which band, and which of the two rules.
        {"5 bands below Nyquist", {}, with_bands(BAND_20K), "",
         "error: --config 'c.json': spectral_fidelity.bands[0].upper_freq_hz (20000.0 Hz), the last band's, is below the "
         "Nyquist frequency (24000.0 Hz): the last band must reach half the sample rate\n"},
        {"5 the first band that falls, in the defaults file", {}, "",
         "{\"analysis\": " + with_bands(std::string(BAND_20K) + "," + BAND_24K + "," + BAND_20K) + "}",
         "error: --defaults-cfg 'd.cfg': analysis.spectral_fidelity.bands[2].upper_freq_hz (20000.0 Hz) is not above that of bands[1] "
         "(24000.0 Hz): upper_freq_hz must rise strictly from band to band\n"},
        {"5 bands not ascending", {}, with_bands(std::string(BAND_24K) + "," + BAND_24K), "",
         "error: --config 'c.json': spectral_fidelity.bands[1].upper_freq_hz (24000.0 Hz) is not above that of bands[0] "
         "(24000.0 Hz): upper_freq_hz must rise strictly from band to band\n"},
        {"6 half a sweep pair", {"--freqsweep"}, R"({"spectral_fidelity": {"freq_sweep_end_hz": 20000}})", "",
         "error: --config 'c.json': spectral_fidelity.freq_sweep_end_hz is set without freq_sweep_start_hz: both must be set "
         "together, or neither\n"},
        {"7 sweep pair without freq_sweep", {},
         R"({"spectral_fidelity": {"freq_sweep_start_hz": 20, "freq_sweep_end_hz": 20000}})", "",
         "error: --config 'c.json': spectral_fidelity.freq_sweep_start_hz/end_hz/shape only apply to profile=\"freq_sweep\" "
         "(got profile=\"freq_domain_multitone\")\n"},
        {"8 test frequency without amp_sweep", {"--freqsweep"}, R"({"spectral_fidelity": {"amp_sweep_test_freq_hz": 1000}})", "",
         "error: --config 'c.json': spectral_fidelity.amp_sweep_test_freq_hz only applies to profile=\"amp_sweep\" (got "
         "profile=\"freq_sweep\")\n"},
        {"9 cents alone", {"--freqsweep"}, R"({"spectral_fidelity": {"sweep_search_window_cents": 25}})", "",
         "error: --config 'c.json': spectral_fidelity.sweep_search_window_cents only applies once sweep peak windowing is "
         "active (freq_sweep_start_hz/end_hz for profile=\"freq_sweep\", or amp_sweep_test_freq_hz for "
         "profile=\"amp_sweep\")\n"},
        {"9 cents alone in the defaults file", {"--freqsweep"}, "",
         R"({"analysis": {"spectral_fidelity": {"sweep_search_window_cents": 25}}})",
         "error: --defaults-cfg 'd.cfg': analysis.spectral_fidelity.sweep_search_window_cents only applies once sweep peak windowing "
         "is active (freq_sweep_start_hz/end_hz for profile=\"freq_sweep\", or amp_sweep_test_freq_hz for "
         "profile=\"amp_sweep\")\n"},
        {"11 edge skip in the defaults file without a sweep", {}, "",
         R"({"analysis": {"spectral_fidelity": {"sweep_edge_skip_samples": 100}}})",
         "error: --defaults-cfg 'd.cfg': analysis.spectral_fidelity.sweep_edge_skip_samples only applies to profile=\"freq_sweep\" or "
         "\"amp_sweep\" (got profile=\"freq_domain_multitone\")\n"},
        {"12 negative edge skip", {"--ampsweep"}, R"({"spectral_fidelity": {"sweep_edge_skip_samples": -5}})", "",
         "error: --config 'c.json': spectral_fidelity.sweep_edge_skip_samples must be 0 or more, got -5\n"},
        {"13 overlap without the continuous scan", {}, R"({"spectral_fidelity": {"overlap_fraction": 0.25}})", "",
         "error: --config 'c.json': spectral_fidelity.overlap_fraction only applies when spectral_fidelity.continuous is "
         "true\n"},
        {"13 overlap with a sweep but continuous false", {"--freqsweep"},
         R"({"spectral_fidelity": {"overlap_fraction": 0.25, "continuous": false}})", "",
         "error: --config 'c.json': spectral_fidelity.overlap_fraction only applies when spectral_fidelity.continuous is "
         "true\n"},
        {"14 overlap above 0.5", {}, R"({"spectral_fidelity": {"continuous": true, "overlap_fraction": 0.75}})", "",
         "error: --config 'c.json': spectral_fidelity.overlap_fraction must be in [0, 0.5], got 0.7500\n"},
        {"14 overlap below 0 on an implied scan", {"--ampsweep"}, "",
         R"({"analysis": {"spectral_fidelity": {"overlap_fraction": -0.125}}})",
         "error: --defaults-cfg 'd.cfg': analysis.spectral_fidelity.overlap_fraction must be in [0, 0.5], got -0.1250\n"},
        {"15 continuous with snapshots", {"--snapshots", "2"}, R"({"spectral_fidelity": {"continuous": true}})", "",
         "error: --snapshots and --config 'c.json': spectral_fidelity.continuous cannot both be set -- "
         "multi-snapshot and continuous scan are alternate modes\n"},
        // Named by where the count came from: the option, with its value as
        // typed and, below 1, the way to the one mid-file frame (which a
        // file's 0 asks for), or a file's key.
        {"16 --snapshots 0", {"--snapshots", "0"}, "", "",
         "error: --snapshots must resolve to between 1 and 25 snapshots, got 0 -- for the one mid-file frame, give no --snapshots (and no spectral_fidelity.snapshots other than 0 or false)\n"},
        {"16 negative --snapshots", {"--snapshots", "-3"}, R"({"spectral_fidelity": {"snapshots": 3}})", "",
         "error: --snapshots must resolve to between 1 and 25 snapshots, got -3 -- for the one mid-file frame, give no --snapshots (and no spectral_fidelity.snapshots other than 0 or false)\n"},
        {"16 --snapshots 26", {"--snapshots", "26"}, "", "",
         "error: --snapshots must resolve to between 1 and 25 snapshots, got 26\n"},
        {"16 count of 30 in a file", {}, R"({"spectral_fidelity": {"snapshots": 30}})", "",
         "error: --config 'c.json': spectral_fidelity.snapshots must resolve to between 1 and 25 snapshots, got 30\n"},
        {"17 distortion overlap without its scan", {}, "",
         R"({"analysis": {"distortion": {"overlap_fraction": 0.25}}})",
         "error: --defaults-cfg 'd.cfg': analysis.distortion.overlap_fraction only applies when distortion.continuous is true\n"},
        {"18 distortion overlap out of range", {}, R"({"distortion": {"continuous": true, "overlap_fraction": 0.5000001}})", "",
         "error: --config 'c.json': distortion.overlap_fraction must be in [0, 0.5], got 0.5000\n"},
        // Accepted edges.
        {"fft 1024 with a short overlap", {}, R"({"spectral_fidelity": {"fft_size": 1024}})", "", ""},
        {"shape given alone has no effect", {}, R"({"spectral_fidelity": {"freq_sweep_shape": "log"}})", "", ""},
        {"cents with a test frequency under amp_sweep", {"--ampsweep"},
         R"({"spectral_fidelity": {"amp_sweep_test_freq_hz": 1000, "sweep_search_window_cents": 25}})", "", ""},
        {"overlap 0 and 0.5 accepted", {},
         R"({"spectral_fidelity": {"continuous": true, "overlap_fraction": 0}, "distortion": {"continuous": true, "overlap_fraction": 0.5}})", "", ""},
        {"overlap on an implied scan", {"--freqsweep"}, R"({"spectral_fidelity": {"overlap_fraction": 0.5}})", "", ""},
        {"25 snapshots", {"--snapshots", "25"}, "", "", ""},
        {"a file's 0 snapshots: the one mid-file frame", {}, R"({"spectral_fidelity": {"snapshots": 0}})",
         R"({"analysis": {"spectral_fidelity": {"snapshots": false}}})", ""},
        {"a negative edge skip by default cannot arise; 0 from a file is fine", {"--ampsweep"},
         R"({"spectral_fidelity": {"sweep_edge_skip_samples": 0}})", "", ""},
        {"a disabled check's settings are still checked", {"--no-distortion"}, "",
         R"({"analysis": {"distortion": {"enabled": false, "overlap_fraction": 0.1}}})",
         "error: --defaults-cfg 'd.cfg': analysis.distortion.overlap_fraction only applies when distortion.continuous is true\n"},
    };
    // Empty strings become null texts, so "" means no file is loaded at all rather than an empty
    // file.
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup in;
        in.flags = c.flags;
        in.config = c.config.empty() ? nullptr : c.config.c_str();
        in.defaults = c.defaults.empty() ? nullptr : c.defaults.c_str();
        // 500 samples is shorter than every allowed FFT size. The "fft 1024 with a short overlap"
        // case passes, so validation does not compare a configured size with the overlap.
        in.overlap = 500;
        analysis_params p;
        ASSERT_TRUE(resolve(in, &p));
        // The buffer starts as "untouched" so the valid cases, which expect "", prove that success
        // writes an empty string.
        char message[1024] = "untouched";
        const bool ok =
            check_analysis_params(p, message, sizeof message, {"--config 'c.json'", "--defaults-cfg 'd.cfg'"});
        // The verdict must agree with the expected text: true exactly when no message is expected.
        EXPECT_EQ(ok, c.message[0] == '\0');
        // The "-3" case shows the typed flag value in the message, not the 0 it resolved to. The
        // hint about the one mid-file frame appears for counts below 1 but not for 26.
        EXPECT_EQ(std::string(message), std::string(c.message));
    }
}

// validate_analysis_params prints the same message text check_analysis_params returns, on standard
// error.
TEST(AnalyzeParams, ValidationWritesItsMessageToStandardError) {
    setup in;
    in.flags = {"--snapshots", "0"};
    analysis_params p;
    ASSERT_TRUE(resolve(in, &p));
    ::testing::internal::CaptureStderr();
    // false with a message for an invalid record.
    EXPECT_FALSE(validate_analysis_params(p));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: --snapshots must resolve to between 1 and 25 snapshots, got 0 -- for the one mid-file frame, give no --snapshots (and no spectral_fidelity.snapshots other than 0 or false)\n");
    // resolve rewrites p, so the second half checks a record with every default.
    ASSERT_TRUE(resolve(setup{}, &p));
    ::testing::internal::CaptureStderr();
    // A valid record prints nothing at all.
    EXPECT_TRUE(validate_analysis_params(p));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Each row gives the inputs and the expected results of resolve_alignment_params. max_frames
// bounds the lag search in both directions.
TEST(AnalyzeParams, AlignmentParameters) {
    struct row {
        const char *name;
        const char *config;
        const char *defaults;
        uint32_t rate;
        int64_t max_frames;
        double confidence;
        int32_t agreement;
        double silence;
        int64_t max_lag;
    };
    const row rows[] = {
        {"defaults", nullptr, nullptr, 48000, 1000000, 0.9, 2, -70.0, 4800},
        {"defaults at 44.1k", nullptr, nullptr, 44100, 1000000, 0.9, 2, -70.0, 4410},
        {"from the defaults file",
         R"({"general": {"low_level_signal_threshold_db": -50}})",
         R"({"alignment": {"fine_align_confidence_threshold": 0.5, "fine_align_agreement_tolerance_samples": -1, "fine_align_max_search_sec": 0.25}, "analysis": {"general": {"low_level_signal_threshold_db": -40}}})",
         48000, 1000000, 0.5, -1, -50.0, 12000},
        {"silence from the defaults file's analysis", nullptr,
         R"({"analysis": {"general": {"low_level_signal_threshold_db": -40}}})", 48000, 1000000, 0.9, 2, -40.0, 4800},
        {"--config has no alignment section", R"({"alignment": {"fine_align_max_search_sec": 1}})", nullptr, 48000,
         1000000, 0.9, 2, -70.0, 4800},
        {"a huge search time is clamped to the file", nullptr,
         R"({"alignment": {"fine_align_max_search_sec": 1e300}})", 192000, 96000, 0.9, 2, -70.0, 96000},
        {"a negative huge search time likewise", nullptr,
         R"({"alignment": {"fine_align_max_search_sec": -1e300}})", 192000, 96000, 0.9, 2, -70.0, -96000},
        {"a negative search time is kept", nullptr, R"({"alignment": {"fine_align_max_search_sec": -0.5}})", 48000,
         1000000, 0.9, 2, -70.0, -24000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        sources s;
        ASSERT_TRUE(load_sources(r.config, r.defaults, &s));
        alignment_params a;
        // The whole defaults record is passed, not .analysis, because alignment keys sit at the
        // file's top level. The "--config has no alignment section" row shows --config's alignment
        // object has no effect.
        resolve_alignment_params(s.config, s.defaults, r.rate, r.max_frames, &a);
        // The threshold comes only from the defaults file's alignment section (0.5 there),
        // otherwise 0.9.
        EXPECT_EQ(a.confidence_threshold, r.confidence);
        // The source, so that a refusal by the threshold can name the file that set it.
        EXPECT_EQ(a.confidence_threshold_source, r.defaults && strstr(r.defaults, "fine_align_confidence_threshold")
                                                     ? source_defaults_file
                                                     : source_builtin);
        // -1 from the file is passed through unchanged; nothing here clamps the tolerance.
        EXPECT_EQ(a.agreement_tolerance, r.agreement);
        // The silence threshold follows the analysis low-level threshold: --config's general -50
        // beats the defaults file's -40, with -70 when neither sets it.
        EXPECT_EQ(a.silence_threshold_db, r.silence);
        // max_lag is search seconds × rate, clamped to ±max_frames. The defaults give 4800 at
        // 48000 and 4410 at 44100, 0.25 × 48000 gives 12000, and -0.5 × 48000 keeps its sign as
        // -24000. 1e300 at 192000 clamps to 96000.
        EXPECT_EQ(a.max_lag, r.max_lag);
    }
    // Not a number (which the configuration stage refuses anyway) searches nothing.
    defaults_settings d{};
    // The _set flag must be raised for the value to be read at all. The rest of d stays
    // zero-initialized.
    d.alignment.fine_align_max_search_sec_set = 1;
    d.alignment.fine_align_max_search_sec = std::nan("");
    alignment_params a;
    resolve_alignment_params(analysis_settings{}, d, 48000, 1000, &a);
    // NaN gives a lag of 0 rather than either clamp bound.
    EXPECT_EQ(a.max_lag, 0);
}
