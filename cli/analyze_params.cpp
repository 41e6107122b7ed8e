// Layering of the check parameters (flag, --config, defaults file, built-in
// default) and their validation. Every key is resolved through its row of the
// key tables (engine/config_keys.h), which holds its set flag and default.
#include "cli/analyze_params.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "cli/defaults_file.h"
#include "core/console_text.h"
#include "core/fft.h"
#include "core/printf_format.h"
#include "engine/config_keys.h"

namespace {

// Names the section type that config_member gives for a member pointer's type, so each helper
// below takes the two sections, from --config and from the defaults file, as that one struct type.
template <auto Member>
using section_of = typename config_member<decltype(Member)>::section;
// The type of the key's stored value, also through config_member; layered and layered_scaled
// return it or derive their return type from it.
template <auto Member>
using value_of = typename config_member<decltype(Member)>::value;

// Whether either file sets the key.
template <auto Member>
bool given(const section_of<Member> &c, const section_of<Member> &d) {
    // The key's table row, found at compile time; its `set` is a member pointer to the key's set
    // flag in the same section.
    constexpr const auto &key = config_key_of<Member>();
    // True as soon as either section marks the key set, even when it holds the built-in value; a
    // key that neither file mentions gives false. Callers use this to tell a key that was given
    // from one that was defaulted.
    return c.*key.set || d.*key.set;
}

// The value of one key: --config when it sets it, else the defaults file,
// else the key's built-in default (0 for a key without one). The source
// follows the same choice.
template <auto Member>
value_of<Member> layered(const section_of<Member> &c, const section_of<Member> &d, param_source *source = nullptr) {
    constexpr const auto &key = config_key_of<Member>();
    // A rate-scaled key has no usable built-in value without the sample rate, so resolving it here
    // would silently use the unscaled base; this assertion rejects that at compile time.
    static_assert(key.builtin.rule != builtin_rate_scaled, "a rate-scaled default needs the rate: layered_scaled");
    using T = value_of<Member>;
    param_source s = source_builtin;
    // Starts from the row's built-in value converted to the key's type. It is only overwritten
    // when a file sets the key, which is how a key without a default ends up 0.
    T v = static_cast<T>(key.builtin.value);
    // --config is tested before the defaults file, so when both set the key, the --config value
    // and source_config win.
    if (c.*key.set) {
        v = c.*Member;
        s = source_config;
    } else if (d.*key.set) {
        v = d.*Member;
        s = source_defaults_file;
    }
    // The source pointer is optional; callers that only need the value pass nothing.
    if (source) *source = s;
    return v;
}

// A key whose default scales with the sample rate (rate_scaled_default). An
// integer key widens to 64 bits, where every scaled default fits.
template <auto Member>
auto layered_scaled(const section_of<Member> &c, const section_of<Member> &d, uint32_t sample_rate,
                    param_source *source) {
    constexpr const auto &key = config_key_of<Member>();
    static_assert(key.builtin.rule == builtin_rate_scaled, "not a rate-scaled key");
    using T = std::conditional_t<std::is_same<value_of<Member>, int32_t>::value, int64_t, value_of<Member>>;
    if (c.*key.set) {
        *source = source_config;
        return T(c.*Member);
    }
    if (d.*key.set) {
        *source = source_defaults_file;
        return T(d.*Member);
    }
    // Only the built-in path scales: a value from either file is used exactly as written. source
    // is written on every path, so callers must pass a real pointer.
    return T(rate_scaled_default(uint64_t(key.builtin.value), sample_rate, source));
}

// A text key, copied whole from one source.
template <auto Member, size_t N>
void layered_text(const section_of<Member> &c, const section_of<Member> &d, char (&out)[N],
                  param_source *source = nullptr) {
    constexpr const auto &key = config_key_of<Member>();
    // A text key must carry default text in its row, because v below is copied with "%s" even when
    // no file sets the key.
    static_assert(key.builtin.text != nullptr, "a text key resolved with a default needs its default text");
    param_source s = source_builtin;
    const char *v = key.builtin.text;
    if (c.*key.set) {
        v = c.*Member;
        s = source_config;
    } else if (d.*key.set) {
        v = d.*Member;
        s = source_defaults_file;
    }
    if (source) *source = s;
    // snprintf cuts a longer value to N - 1 characters and always terminates the buffer.
    snprintf(out, N, "%s", v);
}

// A switch that a flag can force; no source is recorded.
template <auto Member>
uint8_t switch_value(bool flag, uint8_t flag_value, const section_of<Member> &c, const section_of<Member> &d) {
    // A set flag overrides both files. For example, --no-distortion passes flag_value 0 and forces
    // the check off even when a file enables it.
    if (flag) return flag_value;
    // Any nonzero stored value counts as on and collapses to 1.
    return layered<Member>(c, d) ? 1 : 0;
}

// A switch that a flag can force, with the label of where it came from.
template <auto Member>
uint8_t switch_with_label(bool flag, uint8_t flag_value, const char *flag_label, const section_of<Member> &c,
                          const section_of<Member> &d, const char **label) {
    // The forcing option's own text becomes the label, so the report names the option rather than
    // a file.
    if (flag) {
        *label = flag_label;
        return flag_value;
    }
    param_source s;
    // The source is recorded only so that param_source_label can name where the switch came from.
    const uint8_t v = layered<Member>(c, d, &s);
    *label = param_source_label(s);
    return v ? 1 : 0;
}

// The low-level threshold of a section: the section's own key (--config,
// defaults file), then the general one (--config, defaults file, default).
template <auto Member>
double low_level_threshold(const section_of<Member> &c, const section_of<Member> &d,
                           const analysis_settings &config, const analysis_settings &defaults) {
    param_source s;
    // Resolves the section's own key first and records where it came from.
    const double v = layered<Member>(c, d, &s);
    // If either file set the section's own key, that value wins. Otherwise the general key's full
    // chain applies: for example, a section key in no file plus general
    // low_level_signal_threshold_db set in --config gives the general --config value.
    if (s != source_builtin) return v;
    return layered<&general_settings::low_level_signal_threshold_db>(config.general, defaults.general);
}

// The default size the aligned overlap can hold; any size above the key's
// plain default is this rate's own.
uint64_t default_fft_size(uint32_t sample_rate, int64_t overlap_frames, param_source *source) {
    // This ties the key's built-in value to FFT_DEFAULT_FLOOR, so labelling the floor size
    // source_builtin below stays accurate.
    static_assert(config_key_of<&spectral_fidelity_settings::fft_size>().builtin.value == FFT_DEFAULT_FLOOR,
                  "the key's default is the floor of the default-size rule");
    // The size comes from the sample rate and the aligned overlap length.
    const uint64_t size = fft_default_size(sample_rate, overlap_frames);
    *source = size == FFT_DEFAULT_FLOOR ? source_builtin : source_rate_default;
    return size;
}

// True only for the two sweep profiles; an unrecognized profile maps to -1 and so is not a sweep.
bool is_sweep_profile(const char *profile) {
    const int32_t mode = spectral_profile_mode(profile);
    return mode == SPECTRAL_MODE_FREQ_SWEEP || mode == SPECTRAL_MODE_AMP_SWEEP;
}

// Fills p.spectral and the spectral source and given fields. It reads p.sample_rate and
// p.overlap_frames, so the caller must store them first. The profile is resolved before the
// snapshot and edge-skip steps, which depend on it. continuous is resolved before the snapshot
// step, which may switch it on.
void resolve_spectral(const analyze_options &o, const spectral_fidelity_settings &c,
                      const spectral_fidelity_settings &d, const analysis_settings &config,
                      const analysis_settings &defaults, analysis_params &p) {
    using S = spectral_fidelity_settings;
    // Only a configured size skips the rate-based default; check_analysis_params refuses a
    // configured size that is not allowed.
    if (given<&S::fft_size>(c, d)) {
        // A configured size is used as it is (validated, not fitted).
        p.spectral.fft_size = layered<&S::fft_size>(c, d, &p.spectral_fft_size_source);
    } else {
        p.spectral.fft_size = default_fft_size(p.sample_rate, p.overlap_frames, &p.spectral_fft_size_source);
    }

    // If both sweep flags are set, --ampsweep wins.
    if (o.ampsweep || o.freqsweep) {
        snprintf(p.spectral_profile, sizeof p.spectral_profile, "%s", o.ampsweep ? "amp_sweep" : "freq_sweep");
        p.spectral_profile_source = source_command_line;
    } else {
        layered_text<&S::profile>(c, d, p.spectral_profile, &p.spectral_profile_source);
    }
    // An unrecognized profile leaves mode -1 here; check_analysis_params refuses it later with the
    // profile's source.
    p.spectral.mode = spectral_profile_mode(p.spectral_profile);
    const bool sweep_profile = is_sweep_profile(p.spectral_profile);

    p.spectral.noise_floor_db = layered<&S::noise_floor_db>(c, d);
    // The value is always filled from the chain, so the given flag is kept separately. It is what
    // lets the check refuse a relative floor set for a profile other than amp_sweep.
    p.spectral.relative_noise_floor_given = given<&S::relative_noise_floor_db>(c, d) ? 1 : 0;
    p.spectral.relative_noise_floor_db =
        layered<&S::relative_noise_floor_db>(c, d, &p.spectral_relative_noise_floor_db_source);
    p.spectral.low_level_signal_threshold_db =
        low_level_threshold<&S::low_level_signal_threshold_db>(c, d, config, defaults);
    p.spectral.peak_threshold_db = layered<&S::peak_threshold_db>(c, d);
    p.spectral.signal_tolerance_db = layered<&S::signal_tolerance_db>(c, d);
    p.spectral.low_level_signal_tolerance_db = layered<&S::low_level_signal_tolerance_db>(c, d);
    p.spectral.peak_tolerance_db = layered<&S::peak_tolerance_db>(c, d, &p.spectral_peak_tolerance_db_source);

    // The band list is taken whole from one file, never merged.
    const spectral_fidelity_settings *bands_from = nullptr;
    // A band list is picked by its count, not by a set flag. A non-empty --config list replaces
    // the defaults-file list entirely. With no list, band_count keeps the value that the reset in
    // resolve_analysis_params left.
    if (c.band_count > 0) {
        bands_from = &c;
        p.spectral_band_count_source = source_config;
    } else if (d.band_count > 0) {
        bands_from = &d;
        p.spectral_band_count_source = source_defaults_file;
    }
    if (bands_from) {
        // The count is clamped to config_max_bands, and only that many bands are copied.
        p.spectral.band_count = std::min<uint64_t>(bands_from->band_count, config_max_bands);
        for (uint64_t i = 0; i < p.spectral.band_count; ++i) p.spectral.bands[i] = bands_from->bands[i];
    }

    // This value can still be switched on by the sweep rule below, which then replaces its source.
    p.spectral.continuous = layered<&S::continuous>(c, d, &p.spectral_continuous_source) ? 1 : 0;
    p.spectral_overlap_given = given<&S::overlap_fraction>(c, d) ? 1 : 0;
    p.spectral.overlap_fraction = layered<&S::overlap_fraction>(c, d, &p.spectral_overlap_fraction_source);

    // Snapshots: the flag, then one file's setting (count or list), else none.
    const spectral_fidelity_settings *snap_from = nullptr;
    // The option beats both files. A value of 0 or below stores a count of 0 but still marks
    // snapshots as set, and keeps the typed value so the check can quote it.
    if (o.snapshots_given) {
        p.spectral_snapshots_set = 1;
        p.spectral.snapshot_count = o.snapshots > 0 ? uint64_t(o.snapshots) : 0;
        p.spectral_snapshots_option = o.snapshots;
        p.spectral_snapshots_source = source_command_line;
    } else if (c.snapshot_count_set || c.snapshot_times_set) {
        snap_from = &c;
        p.spectral_snapshots_source = source_config;
    } else if (d.snapshot_count_set || d.snapshot_times_set) {
        snap_from = &d;
        p.spectral_snapshots_source = source_defaults_file;
    } else {
        p.spectral_snapshots_source = source_builtin;
        // A sweep with no frame placement asked for is followed over its
        // whole length.
        if (!given<&S::continuous>(c, d) && sweep_profile) {
            p.spectral.continuous = 1;
            p.spectral_continuous_source = source_sweep_profile;
        }
    }
    if (snap_from) {
        p.spectral_snapshots_set = 1;
        // Within the chosen file, a time list takes precedence over a count. The list is clamped
        // to config_max_snapshot_times before copying.
        if (snap_from->snapshot_times_set) {
            p.spectral.snapshot_time_count = std::min<uint64_t>(snap_from->snapshot_time_count,
                                                                config_max_snapshot_times);
            for (uint64_t i = 0; i < p.spectral.snapshot_time_count; ++i)
                p.spectral.snapshot_times[i] = snap_from->snapshot_times[i];
        } else {
            p.spectral.snapshot_count = snap_from->snapshot_count;
        }
    }
    // Snapshot mode is on exactly when some source asked for snapshots.
    p.spectral_snapshot_mode = p.spectral_snapshots_set;

    // Sweep settings, each key resolved by itself.
    p.freq_sweep_start_hz_given = given<&S::freq_sweep_start_hz>(c, d) ? 1 : 0;
    const double start_hz = layered<&S::freq_sweep_start_hz>(c, d, &p.freq_sweep_start_hz_source);
    p.freq_sweep_end_hz_given = given<&S::freq_sweep_end_hz>(c, d) ? 1 : 0;
    const double end_hz = layered<&S::freq_sweep_end_hz>(c, d, &p.freq_sweep_end_hz_source);
    p.freq_sweep_shape_given = given<&S::freq_sweep_shape>(c, d) ? 1 : 0;
    layered_text<&S::freq_sweep_shape>(c, d, p.freq_sweep_shape, &p.freq_sweep_shape_source);
    p.amp_sweep_test_freq_hz_given = given<&S::amp_sweep_test_freq_hz>(c, d) ? 1 : 0;
    const double test_hz = layered<&S::amp_sweep_test_freq_hz>(c, d, &p.amp_sweep_test_freq_hz_source);
    p.sweep_search_window_cents_given = given<&S::sweep_search_window_cents>(c, d) ? 1 : 0;
    const double cents = layered<&S::sweep_search_window_cents>(c, d, &p.sweep_search_window_cents_source);
    // Start and end together activate frequency-sweep windowing. Any shape text other than "log"
    // becomes 0, the linear shape. An unrecognized shape is refused by the check, which tests the
    // text rather than this number.
    if (p.freq_sweep_start_hz_given && p.freq_sweep_end_hz_given) {
        p.spectral.sweep_given = 1;
        p.spectral.sweep.freq_sweep_shape = strcmp(p.freq_sweep_shape, "log") == 0 ? 1 : 0;
        p.spectral.sweep.freq_sweep_start_hz = start_hz;
        p.spectral.sweep.freq_sweep_end_hz = end_hz;
        p.spectral.sweep.amp_sweep_test_freq_hz = test_hz;
        p.spectral.sweep.sweep_search_window_cents = cents;
    } else if (p.amp_sweep_test_freq_hz_given) {
        p.spectral.sweep_given = 1;
        p.spectral.sweep.freq_sweep_shape = 0;
        p.spectral.sweep.amp_sweep_test_freq_hz = test_hz;
        p.spectral.sweep.sweep_search_window_cents = cents;
    }

    // The edge skip is resolved even when it will not apply, so its source is available to the
    // check, which refuses a file value for a non-sweep profile.
    p.spectral_sweep_edge_skip_samples = layered_scaled<&S::sweep_edge_skip_samples>(
        c, d, p.sample_rate, &p.spectral_sweep_edge_skip_samples_source);
    // The skip applies only to a sweep profile scanned continuously, including continuous scan
    // forced by the sweep rule above. In every other case the skip is 0 and no end frame is added.
    p.spectral_edge_skip_applies = (sweep_profile && p.spectral.continuous) ? 1 : 0;
    p.spectral.edge_skip_samples = p.spectral_edge_skip_applies ? p.spectral_sweep_edge_skip_samples : 0;
    p.spectral.add_end_frame = p.spectral_edge_skip_applies;
}

}  // namespace

// Matches the profile text exactly and case-sensitively; any other text gives -1.
int32_t spectral_profile_mode(const char *profile) {
    if (strcmp(profile, "freq_domain_multitone") == 0) return SPECTRAL_MODE_MULTITONE;
    if (strcmp(profile, "freq_sweep") == 0) return SPECTRAL_MODE_FREQ_SWEEP;
    if (strcmp(profile, "amp_sweep") == 0) return SPECTRAL_MODE_AMP_SWEEP;
    return -1;
}

// At or below 48000 Hz the base is returned unchanged, never scaled down; above it, the base grows
// in proportion to the rate. For example, a base of 100 at 88200 Hz gives 100 * 88200 / 48000 =
// 183.75, which rounds to 184.
uint64_t rate_scaled_default(uint64_t base, uint32_t sample_rate, param_source *source) {
    if (sample_rate <= 48000) {
        *source = source_builtin;
        return base;
    }
    *source = source_rate_default;
    // Adding 0.5 before the conversion truncates toward zero, which rounds halves up for these
    // non-negative values.
    return uint64_t(double(sample_rate) * double(base) / 48000.0 + 0.5);
}

// Produces every check's parameters from the option flags, the --config sections and the
// defaults-file sections. Each key follows the flag, then --config, then defaults file, then
// built-in order. Spectral settings are resolved before distortion, which copies their FFT size.
void resolve_analysis_params(const analyze_options &o, const analysis_settings &config,
                             const analysis_settings &defaults, uint32_t sample_rate, int64_t overlap_frames,
                             analysis_params *params) {
    *params = analysis_params{};
    analysis_params &p = *params;
    // These two are stored before anything else because resolve_spectral reads them from p.
    p.sample_rate = sample_rate;
    p.overlap_frames = overlap_frames;

    using G = general_settings;
    const G &cg = config.general, &dg = defaults.general;
    p.length_mismatch_tolerance_pct = layered<&G::length_mismatch_tolerance_pct>(cg, dg);
    p.low_level_signal_threshold_db = layered<&G::low_level_signal_threshold_db>(cg, dg);

    using L = level_fidelity_settings;
    const L &cl = config.level_fidelity, &dl = defaults.level_fidelity;
    layered_text<&L::profile>(cl, dl, p.level_fidelity_profile, &p.level_fidelity_profile_source);
    // The "impulse" profile has defaults of its own for the two thresholds.
    const bool impulse = strcmp(p.level_fidelity_profile, "impulse") == 0;
    param_source noise_source;
    p.level_fidelity.noise_floor_db = layered<&L::noise_floor_db>(cl, dl, &noise_source);
    // The impulse value replaces only a built-in default. A noise floor from either file is kept
    // even for the impulse profile.
    if (impulse && noise_source == source_builtin)
        p.level_fidelity.noise_floor_db = level_fidelity_impulse_noise_floor_db;
    p.level_fidelity.p99_tolerance_db =
        layered<&L::p99_tolerance_db>(cl, dl, &p.level_fidelity_p99_tolerance_db_source);
    if (impulse && p.level_fidelity_p99_tolerance_db_source == source_builtin)
        p.level_fidelity.p99_tolerance_db = level_fidelity_impulse_p99_tolerance_db;
    p.level_fidelity.min_sustained_run_ms =
        layered<&L::min_sustained_run_ms>(cl, dl, &p.level_fidelity_min_sustained_run_ms_source);
    // --levelfidelity-ref-only style forcing: the flag turns gating off whatever the files say.
    p.level_fidelity_gating = switch_value<&L::gates_overall>(o.levelfidelity_ref_only, 0, cl, dl);

    using A = artifact_settings;
    const A &ca = config.artifact, &da = defaults.artifact;
    p.artifact.window_samples =
        layered_scaled<&A::window_samples>(ca, da, sample_rate, &p.artifact_window_samples_source);
    p.artifact.k = layered<&A::k>(ca, da);
    p.artifact.min_run = layered<&A::min_run>(ca, da);
    p.artifact.noise_floor_db = layered<&A::noise_floor_db>(ca, da);
    // The artifact flag likewise forces gating off; the files decide it otherwise.
    p.artifact_gating = switch_value<&A::gates_overall>(o.artifact_ref_only, 0, ca, da);
    p.artifact.min_severity = layered<&A::min_severity>(ca, da, &p.artifact_min_severity_source);
    p.artifact.min_silence_clip_run =
        layered_scaled<&A::min_silence_clip_run>(ca, da, sample_rate, &p.artifact_min_silence_clip_run_source);
    p.artifact.min_global_severity =
        layered<&A::min_global_severity>(ca, da, &p.artifact_min_global_severity_source);

    resolve_spectral(o, config.spectral_fidelity, defaults.spectral_fidelity, config, defaults, p);

    using D = distortion_settings;
    const D &cd = config.distortion, &dd = defaults.distortion;
    // Distortion has no FFT size key of its own; it must be read after resolve_spectral has set
    // the spectral size.
    p.distortion.fft_size = p.spectral.fft_size;  // one frame size for both checks
    // The no-distortion flag forces the check off; otherwise the files' enabled key decides.
    p.distortion_enabled = switch_value<&D::enabled>(o.no_distortion, 0, cd, dd);
    p.distortion.noise_floor_db = layered<&D::noise_floor_db>(cd, dd);
    p.distortion.fundamental_notch_bins = layered<&D::fundamental_notch_bins>(cd, dd);
    p.distortion.tolerance_ratio = layered<&D::tolerance_ratio>(cd, dd);
    p.distortion.continuous = layered<&D::continuous>(cd, dd) ? 1 : 0;
    p.distortion_overlap_given = given<&D::overlap_fraction>(cd, dd) ? 1 : 0;
    p.distortion.overlap_fraction = layered<&D::overlap_fraction>(cd, dd, &p.distortion_overlap_fraction_source);

    // --bitexact decides the gating only: with `enabled` false in a file the
    // check still does not run.
    using E = bit_exact_settings;
    const E &cb = config.bit_exact, &db = defaults.bit_exact;
    // The no-bitexact flag forces enabled to 0. Without it, only the files decide whether the
    // check runs.
    p.bitexact_enabled = switch_value<&E::enabled>(o.no_bitexact, 0, cb, db);
    // A skipped check gates nothing; the card names the option that skipped it.
    if (o.no_bitexact) {
        p.bitexact_gating = 0;
        p.bitexact_gating_label = "--no-bitexact";
    } else {
        p.bitexact_gating =
            switch_with_label<&E::gates_overall>(o.bitexact, 1, "--bitexact", cb, db, &p.bitexact_gating_label);
    }
    p.bitexact_bit_deviation_db = layered<&E::bit_deviation_db>(cb, db);

    using B = bit_accuracy_settings;
    const B &cc = config.bit_accuracy, &dc = defaults.bit_accuracy;
    // --bitaccuracy forces the check on and labels it; otherwise the label names the file or
    // default that decided it.
    p.bit_accuracy_enabled =
        switch_with_label<&B::enabled>(o.bitaccuracy, 1, "--bitaccuracy", cc, dc, &p.bit_accuracy_enabled_label);
    p.bit_accuracy_tolerance_db = layered<&B::tolerance_db>(cc, dc);

    using T = time_domain_settings;
    const T &ct = config.time_domain, &dt = defaults.time_domain;
    // The deepscan flag forces the time-domain check on; it cannot force the check off.
    p.time_domain_enabled = switch_value<&T::enabled>(o.deepscan, 1, ct, dt);
    p.time_domain.noise_floor_db = layered<&T::noise_floor_db>(ct, dt);
    p.time_domain.peak_threshold_db = layered<&T::peak_threshold_db>(ct, dt);
    p.time_domain.peak_tolerance_pct = layered<&T::peak_tolerance_pct>(ct, dt);
    p.time_domain.low_level_signal_threshold_db =
        low_level_threshold<&T::low_level_signal_threshold_db>(ct, dt, config, defaults);
    p.time_domain.low_level_signal_tolerance_pct = layered<&T::low_level_signal_tolerance_pct>(ct, dt);
    p.time_domain.signal_tolerance_pct = layered<&T::signal_tolerance_pct>(ct, dt);

    using I = impulse_template_settings;
    const I &ci = config.impulse_template, &di = defaults.impulse_template;
    // The impulse flag forces the template check on, in the same way as deepscan.
    p.impulse_template_enabled = switch_value<&I::enabled>(o.impulse, 1, ci, di);
    p.impulse_template.peak_threshold_db = layered<&I::peak_threshold_db>(ci, di);
    p.impulse_template.ratio = layered<&I::ratio>(ci, di);
    p.impulse_template.noise_floor_db = layered<&I::noise_floor_db>(ci, di);
    p.impulse_template.frame_size = layered<&I::frame_size>(ci, di);

    using U = loudness_settings;
    const U &cu = config.loudness, &du = defaults.loudness;
    // One flag forces loudness off and another forces its gating on, so the enabled state and
    // gating are decided independently.
    p.loudness_enabled = switch_value<&U::enabled>(o.no_loudness, 0, cu, du);
    p.loudness_gating = switch_value<&U::gates_overall>(o.loudness, 1, cu, du);
    p.loudness.integrated_tolerance_lu = layered<&U::integrated_tolerance_lu>(cu, du);
    p.loudness.true_peak_tolerance_db = layered<&U::true_peak_tolerance_db>(cu, du);
    // The true-peak ceiling is active only when a file gives the key; without it the built-in
    // value is still stored but not enabled.
    p.loudness.true_peak_ceiling_enabled = given<&U::true_peak_ceiling_dbtp>(cu, du) ? 1 : 0;
    p.loudness.true_peak_ceiling_dbtp = layered<&U::true_peak_ceiling_dbtp>(cu, du);
}

namespace {

// Formats a rule's message into the caller's buffer (when there is one) and
// reports the failure.
bool fail(char *message, size_t capacity, const char *format, ...) PRINTF_FORMAT(3, 4);
// Always returns false, so each check can return its call directly. The text is written only into
// a real buffer with room, and vsnprintf cuts it to capacity - 1 characters.
bool fail(char *message, size_t capacity, const char *format, ...) {
    if (message && capacity > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, capacity, format, args);
        va_end(args);
    }
    return false;
}

// Inside [0, 0.5], both ends included; a value that is not a number is not.
bool overlap_in_range(double fraction) { return fraction >= 0.0 && fraction <= 0.5; }

}  // namespace

namespace {

// A key as a refusal names it: "<file>: <key>" when a file gave it (the
// defaults file's keys stand in its `analysis` object), else the key alone.
struct key_place {
    // Holds the formatted name, sized for two path-length strings; snprintf truncates anything
    // longer.
    char text[2 * defaults_path_capacity];
    key_place(param_source source, const char *key, const config_file_names &files) {
        // --config keys are prefixed with the config file name. Defaults-file keys get the
        // defaults file name plus "analysis.". Every other source (built-in, command line, rate
        // default, sweep profile) gives the bare key.
        if (source == source_config)
            snprintf(text, sizeof text, "%s: %s", files.config, key);
        else if (source == source_defaults_file)
            snprintf(text, sizeof text, "%s: analysis.%s", files.defaults, key);
        else
            snprintf(text, sizeof text, "%s", key);
    }
    // A second key of the same refusal: its file named only when it is not
    // the first key's.
    key_place(param_source source, const char *key, const config_file_names &files, param_source first)
        : key_place(source == first ? source_builtin : source, key, files) {
        // When both keys come from the same source, delegating with source_builtin gives the bare
        // key. A defaults-file key still gets "analysis." because it lives inside that object. For
        // example: "<defaults>: analysis.spectral_fidelity.bands" followed by
        // "analysis.spectral_fidelity.relative_noise_floor_db".
        if (source == first && source == source_defaults_file) snprintf(text, sizeof text, "analysis.%s", key);
    }
    // The pointer stays valid only while this key_place lives. Temporaries built inside a fail
    // call last until that call returns.
    const char *operator*() const { return text; }
};

}  // namespace

// Checks the rules in a fixed order and stops at the first that fails, writing one
// newline-terminated message. Keys are named with the file they came from, so the message points
// at the line the user must edit. It returns true, with an empty message, when every rule passes.
bool check_analysis_params(const analysis_params &p, char *message, size_t capacity, const config_file_names &files) {
    // Clearing first means a passing check leaves an empty string rather than an earlier message.
    if (message && capacity > 0) message[0] = '\0';
    const char *profile = p.spectral_profile;
    const bool amp = strcmp(profile, "amp_sweep") == 0;
    const bool freq = strcmp(profile, "freq_sweep") == 0;
    const uint64_t fft = p.spectral.fft_size;
    // Shorthand that names a single key; a second key in the same message uses the four-argument
    // key_place instead.
    const auto at = [&](param_source source, const char *key) { return key_place(source, key, files); };

    // The FFT size is tested first, because distortion reuses it and later rules assume a usable
    // frame size.
    if (!fft_size_allowed(fft))
        return fail(message, capacity,
                    "error: %s %" PRIu64
                    " not supported -- must be one of %s (also used by Distortion, which reads this same field)\n",
                    *at(p.spectral_fft_size_source, "spectral_fidelity.fft_size"), fft, FFT_SIZES_TEXT);
    // The profile is compared as text here; resolve_spectral stored -1 in the mode for an unknown
    // profile.
    if (spectral_profile_mode(profile) < 0)
        return fail(message, capacity,
                    "error: %s '%s' not recognized -- must be one of \"freq_domain_multitone\", \"freq_sweep\", "
                    "\"amp_sweep\"\n",
                    *at(p.spectral_profile_source, "spectral_fidelity.profile"), console_text_utf8(profile));
    // A relative noise floor given in either file is refused unless the profile is amp_sweep.
    if (p.spectral.relative_noise_floor_given && !amp)
        return fail(message, capacity, "error: %s only applies to profile=\"amp_sweep\" (got profile=\"%s\")\n",
                    *at(p.spectral_relative_noise_floor_db_source, "spectral_fidelity.relative_noise_floor_db"),
                    console_text_utf8(profile));
    // Bands and a relative floor exclude each other. The second key drops its file name when both
    // came from the same file.
    if (p.spectral.relative_noise_floor_given && p.spectral.band_count > 0)
        return fail(message, capacity, "error: %s and %s cannot both be set -- use only one of them\n",
                    *at(p.spectral_band_count_source, "spectral_fidelity.bands"),
                    *key_place(p.spectral_relative_noise_floor_db_source, "spectral_fidelity.relative_noise_floor_db",
                               files, p.spectral_band_count_source));
    if (p.spectral.band_count > 0) {
        // Each band holds the frequencies above the one before it, up to its
        // own edge: the edges rise, and the last reaches half the rate.
        const key_place bands = at(p.spectral_band_count_source, "spectral_fidelity.bands");
        // band_count is at least 1 here, so last cannot wrap around.
        const uint64_t last = p.spectral.band_count - 1;
        for (uint64_t i = 1; i <= last; ++i) {
            const double edge = p.spectral.bands[i].upper_freq_hz, below = p.spectral.bands[i - 1].upper_freq_hz;
            // Written as a negation so a NaN edge also fails. For example, edges 1000 then 1000
            // are refused because the rise must be strict.
            if (!(edge > below))
                return fail(message, capacity,
                            "error: %s[%" PRIu64 "].upper_freq_hz (%.1f Hz) is not above that of bands[%" PRIu64
                            "] (%.1f Hz): upper_freq_hz must rise strictly from band to band\n",
                            *bands, i, edge, i - 1, below);
        }
        const double nyquist = double(p.sample_rate) / 2.0;
        // At 48000 Hz the Nyquist frequency is 24000: a last edge of 20000 is refused, while 24000
        // or more passes.
        if (p.spectral.bands[last].upper_freq_hz < nyquist)
            return fail(message, capacity,
                        "error: %s[%" PRIu64 "].upper_freq_hz (%.1f Hz), the last band's, is below the Nyquist "
                        "frequency (%.1f Hz): the last band must reach half the sample rate\n",
                        *bands, last, p.spectral.bands[last].upper_freq_hz, nyquist);
    }
    // Exactly one of the pair was given; the message names the one that was set and asks for the
    // other.
    if (p.freq_sweep_start_hz_given != p.freq_sweep_end_hz_given) {
        const bool start = p.freq_sweep_start_hz_given;
        return fail(message, capacity, "error: %s is set without %s: both must be set together, or neither\n",
                    *at(start ? p.freq_sweep_start_hz_source : p.freq_sweep_end_hz_source,
                        start ? "spectral_fidelity.freq_sweep_start_hz" : "spectral_fidelity.freq_sweep_end_hz"),
                    start ? "freq_sweep_end_hz" : "freq_sweep_start_hz");
    }
    const bool sweep_freqs = p.freq_sweep_start_hz_given && p.freq_sweep_end_hz_given;
    if (sweep_freqs && !freq)
        return fail(message, capacity,
                    "error: %s/end_hz/shape only apply to profile=\"freq_sweep\" (got profile=\"%s\")\n",
                    *at(p.freq_sweep_start_hz_source, "spectral_fidelity.freq_sweep_start_hz"),
                    console_text_utf8(profile));
    if (p.amp_sweep_test_freq_hz_given && !amp)
        return fail(message, capacity, "error: %s only applies to profile=\"amp_sweep\" (got profile=\"%s\")\n",
                    *at(p.amp_sweep_test_freq_hz_source, "spectral_fidelity.amp_sweep_test_freq_hz"),
                    console_text_utf8(profile));
    // A search window is refused unless windowing is active, through start and end or through the
    // amp-sweep test frequency.
    if (p.sweep_search_window_cents_given && !sweep_freqs && !p.amp_sweep_test_freq_hz_given)
        return fail(message, capacity,
                    "error: %s only applies once sweep peak windowing is active (freq_sweep_start_hz/end_hz for "
                    "profile=\"freq_sweep\", or amp_sweep_test_freq_hz for profile=\"amp_sweep\")\n",
                    *at(p.sweep_search_window_cents_source, "spectral_fidelity.sweep_search_window_cents"));
    // The shape is tested only when start and end activate the frequency sweep; otherwise its
    // value is never used.
    if (sweep_freqs && strcmp(p.freq_sweep_shape, "linear") != 0 && strcmp(p.freq_sweep_shape, "log") != 0)
        return fail(message, capacity, "error: %s '%s' not recognized -- must be \"linear\" or \"log\"\n",
                    *at(p.freq_sweep_shape_source, "spectral_fidelity.freq_sweep_shape"),
                    console_text_utf8(p.freq_sweep_shape));
    // Only a value from a file is refused. A built-in or rate-scaled default is never an error,
    // even for a non-sweep profile.
    const bool edge_from_file = p.spectral_sweep_edge_skip_samples_source == source_config ||
                                p.spectral_sweep_edge_skip_samples_source == source_defaults_file;
    const key_place edge = at(p.spectral_sweep_edge_skip_samples_source, "spectral_fidelity.sweep_edge_skip_samples");
    if (edge_from_file && !amp && !freq)
        return fail(message, capacity,
                    "error: %s only applies to profile=\"freq_sweep\" or \"amp_sweep\" (got profile=\"%s\")\n",
                    *edge, console_text_utf8(profile));
    // A negative value is accepted from the files but refused here with the exact number.
    if (edge_from_file && p.spectral_sweep_edge_skip_samples < 0)
        return fail(message, capacity, "error: %s must be 0 or more, got %" PRId64 "\n", *edge,
                    p.spectral_sweep_edge_skip_samples);
    const key_place overlap = at(p.spectral_overlap_fraction_source, "spectral_fidelity.overlap_fraction");
    // An overlap given while continuous scan is off is refused.
    if (p.spectral_overlap_given && !p.spectral.continuous)
        return fail(message, capacity, "error: %s only applies when spectral_fidelity.continuous is true\n",
                    *overlap);
    // Whenever continuous scan is on, the range is checked, so the resolved value is tested even
    // when it came from the default.
    if (p.spectral.continuous && !overlap_in_range(p.spectral.overlap_fraction))
        return fail(message, capacity, "error: %s must be in [0, 0.5], got %.4f\n", *overlap,
                    p.spectral.overlap_fraction);
    // Named as the user gave it: the option, or the key of a file.
    const bool snapshots_flag = p.spectral_snapshots_source == source_command_line;
    // The option is named as typed; passing source_builtin gives the bare text with no file
    // prefix.
    const key_place snapshots = snapshots_flag ? key_place(source_builtin, "--snapshots", files)
                                               : at(p.spectral_snapshots_source, "spectral_fidelity.snapshots");
    // Snapshots and continuous scan exclude each other. The continuous key drops its file name
    // when it shares the snapshots' source.
    if (p.spectral.continuous && p.spectral_snapshots_set)
        return fail(message, capacity,
                    "error: %s and %s cannot both be set -- multi-snapshot and continuous scan are alternate "
                    "modes\n",
                    *snapshots,
                    *key_place(p.spectral_continuous_source, "spectral_fidelity.continuous", files,
                               p.spectral_snapshots_source));
    if (!p.spectral.continuous && p.spectral_snapshots_set) {
        // A time list counts by its length; otherwise the stored count is used.
        const uint64_t n = p.spectral.snapshot_time_count > 0 ? p.spectral.snapshot_time_count
                                                               : p.spectral.snapshot_count;
        // The option is named with its value as typed, and below 1 with the
        // way to the one mid-file frame: a file takes 0 for that, the option
        // does not.
        if (p.spectral_snapshots_source == source_command_line &&
            (p.spectral_snapshots_option < 1 || p.spectral_snapshots_option > int64_t(config_max_snapshot_times)))
            return fail(message, capacity, "error: --snapshots must resolve to between 1 and %d snapshots, got %" PRId64
                        "%s\n", int(config_max_snapshot_times), p.spectral_snapshots_option,
                        p.spectral_snapshots_option < 1 ? " -- for the one mid-file frame, give no --snapshots (and "
                                                          "no spectral_fidelity.snapshots other than 0 or false)"
                                                        : "");
        // Any source ends up here: a resolved count of 0 or above config_max_snapshot_times is
        // refused.
        if (n < 1 || n > config_max_snapshot_times)
            return fail(message, capacity,
                        "error: %s must resolve to between 1 and %d snapshots, got %" PRIu64 "\n",
                        *snapshots, int(config_max_snapshot_times), n);
    }
    const key_place distortion_overlap = at(p.distortion_overlap_fraction_source, "distortion.overlap_fraction");
    // Unlike the spectral overlap, the distortion range is checked only when a file gave the key,
    // so a default is never tested.
    if (p.distortion_overlap_given && !p.distortion.continuous)
        return fail(message, capacity, "error: %s only applies when distortion.continuous is true\n",
                    *distortion_overlap);
    if (p.distortion_overlap_given && !overlap_in_range(p.distortion.overlap_fraction))
        return fail(message, capacity, "error: %s must be in [0, 0.5], got %.4f\n", *distortion_overlap,
                    p.distortion.overlap_fraction);
    return true;
}

// Runs the checks into a buffer sized for several path-length strings. On failure it writes the
// newline-terminated message to stderr unchanged and returns false.
bool validate_analysis_params(const analysis_params &params, const config_file_names &files) {
    static char message[4 * defaults_path_capacity];
    if (check_analysis_params(params, message, sizeof message, files)) return true;
    fputs(message, stderr);
    return false;
}

// Alignment keys are looked up with an empty section in the --config place, so each value comes
// from the defaults file or its built-in default. The silence threshold follows the general key's
// full chain. The search time in seconds becomes a lag in frames.
void resolve_alignment_params(const analysis_settings &config, const defaults_settings &defaults,
                              uint32_t sample_rate, int64_t max_frames, alignment_params *params) {
    *params = alignment_params{};
    // The alignment section comes from the defaults file alone.
    using N = alignment_settings;
    // `none` is value-initialized. The defaults file's alignment section sits in the defaults-file
    // place of each layered call.
    const N none{}, &a = defaults.alignment;
    params->confidence_threshold =
        layered<&N::fine_align_confidence_threshold>(none, a, &params->confidence_threshold_source);
    params->agreement_tolerance = layered<&N::fine_align_agreement_tolerance_samples>(none, a);
    params->silence_threshold_db =
        layered<&general_settings::low_level_signal_threshold_db>(config.general, defaults.analysis.general);
    params->max_search_sec = layered<&N::fine_align_max_search_sec>(none, a);
    // No lag beyond the longer file can matter; clamping first keeps a huge
    // search time from overflowing the rounding.
    const double limit = double(std::max<int64_t>(max_frames, 0));
    const double lag = double(sample_rate) * params->max_search_sec;
    // NaN is tested first because std::min and std::max would pass it through unchanged. The clamp
    // to [-limit, limit] runs before llround, so an infinite or huge value cannot overflow. For
    // example, 48000 Hz and 2.5 s give 120000, which becomes 100000 when max_frames is 100000.
    params->max_lag = std::isnan(lag) ? 0 : int64_t(std::llround(std::min(std::max(lag, -limit), limit)));
}
