// The results JSON. Each result record's members are listed once, in a table
// of {key suffix, JSON form, field}, and written under a key prefix
// ("levelfidelity_channel_0_", "spectral_channel_1_snapshot_7_", ...), so
// the key of a member is its record field's name and the order of the
// document is the order of the tables.
#include "cli/results_json.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/json_writer.h"

namespace {

// How a member is printed.
enum member_form : uint8_t {
    // Passes the field through field_integer and narrows it to int32_t, so this form suits the
    // flags and small counts in the tables; any field type, including a double, can be named with
    // it.
    form_int,      // "%d"
    // Writes the field as read by field_integer, so a uint8_t, uint32_t or alignment_state field
    // is widened and an int64_t one is written as it is.
    form_long,     // signed 64-bit
    // Read through field_double, so an integer field named with this form is written as a double
    // too.
    form_double,   // "%.6f" (null when not finite)
    // field_integer of the field compared with zero, so any nonzero value, not only 1, gives
    // "PASS".
    form_verdict,  // "PASS" for a pass flag of 1, else "FAIL"
    form_state,    // the alignment state's name
};

// How the field is stored in its record.
enum field_type : uint8_t { type_u8, type_u32, type_u64, type_i64, type_f64, type_state };

// Maps a field's C++ type to the tag field_integer and field_double switch on, at compile time
// through decltype in the macros; the static_assert turns a table entry for a field of any other
// type, such as an int32_t, into a build error instead of a read of the wrong width.
template <typename T>
constexpr field_type type_of() {
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, uint32_t>::value ||
                      std::is_same<T, uint64_t>::value || std::is_same<T, int64_t>::value ||
                      std::is_same<T, double>::value || std::is_same<T, alignment_state>::value,
                  "a results member needs a field of a known type");
    // The chain ends in type_state without testing for it, which is correct only because the
    // static_assert above has already narrowed T to the six listed types.
    return std::is_same<T, uint8_t>::value    ? type_u8
           : std::is_same<T, uint32_t>::value ? type_u32
           : std::is_same<T, uint64_t>::value ? type_u64
           : std::is_same<T, int64_t>::value  ? type_i64
           : std::is_same<T, double>::value   ? type_f64
                                              : type_state;
}

// One row of a table: where a member's bytes sit in its record, how wide they are and how they
// print, so put_members can write any record from its raw bytes without knowing its struct.
struct member_spec {
    // The key is prefix plus this suffix, e.g. "levelfidelity_channel_0_" with "median_db" gives
    // "levelfidelity_channel_0_median_db"; MEMBER and IF_MEMBER take it from the field's own name,
    // NAMED from its first argument.
    const char *suffix;  // key after the prefix
    member_form form;
    // Decides the width field_integer copies; it must agree with the real field, which the macros
    // guarantee by taking it from decltype.
    field_type type;
    // Taken with offsetof, so the record types must be ones offsetof accepts.
    size_t offset;       // of the field in its record
    // Tested in put_members against the per-record condition passed in by the caller; the
    // unconditional members are written whatever that condition is.
    bool conditional;    // written only when the block's condition holds
};

// A member named after its field; IF_ marks the conditional ones.
#define MEMBER(record, field, form) \
    member_spec { #field, form, type_of<decltype(record::field)>(), offsetof(record, field), false }
// Same as MEMBER but sets conditional, so the member is dropped when its block's condition is
// false, e.g. worst_sample while has_worst is 0.
#define IF_MEMBER(record, field, form) \
    member_spec { #field, form, type_of<decltype(record::field)>(), offsetof(record, field), true }
// For a key that differs from the field's name: spectral_snapshot's pass field appears under the
// suffix "verdict".
#define NAMED(name, record, field, form) \
    member_spec { name, form, type_of<decltype(record::field)>(), offsetof(record, field), false }

// ---- The tables, one per record, in document order ----

const member_spec alignment_channel_members[] = {
    MEMBER(channel_alignment, confidence, form_double), MEMBER(channel_alignment, offset, form_long),
    MEMBER(channel_alignment, state, form_state),       MEMBER(channel_alignment, ref_silent, form_int),
    MEMBER(channel_alignment, dut_silent, form_int),
};

// Condition: the comparison failed.
const member_spec bitexact_members[] = {
    MEMBER(bit_compare_result, samples_compared, form_long),
    MEMBER(bit_compare_result, samples_differing, form_long),
    MEMBER(bit_compare_result, max_error_db, form_double),
    IF_MEMBER(bit_compare_result, first_diff_frame, form_long),
    IF_MEMBER(bit_compare_result, first_diff_channel, form_int),
    IF_MEMBER(bit_compare_result, first_diff_ref_value, form_double),
    IF_MEMBER(bit_compare_result, first_diff_dut_value, form_double),
    IF_MEMBER(bit_compare_result, worst_diff_frame, form_long),
    IF_MEMBER(bit_compare_result, worst_diff_channel, form_int),
    IF_MEMBER(bit_compare_result, worst_diff_ref_value, form_double),
    IF_MEMBER(bit_compare_result, worst_diff_dut_value, form_double),
};

// Condition: the comparison failed.
const member_spec bit_accuracy_members[] = {
    IF_MEMBER(bit_compare_result, worst_diff_frame, form_long),
    IF_MEMBER(bit_compare_result, worst_diff_channel, form_int),
    IF_MEMBER(bit_compare_result, worst_diff_ref_value, form_double),
    IF_MEMBER(bit_compare_result, worst_diff_dut_value, form_double),
};

// Condition: has_worst.
const member_spec level_channel_members[] = {
    MEMBER(level_fidelity_channel, samples_included, form_long),
    MEMBER(level_fidelity_channel, samples_excluded, form_long),
    MEMBER(level_fidelity_channel, median_db, form_double),
    MEMBER(level_fidelity_channel, mad_db, form_double),
    MEMBER(level_fidelity_channel, p99_abs_db, form_double),
    MEMBER(level_fidelity_channel, longest_sustained_run_ms, form_double),
    IF_MEMBER(level_fidelity_channel, worst_sample, form_long),
    IF_MEMBER(level_fidelity_channel, worst_diff_db, form_double),
    IF_MEMBER(level_fidelity_channel, worst_ref_amp, form_double),
    IF_MEMBER(level_fidelity_channel, worst_dut_amp, form_double),
};

// Condition: event_count above 0.
const member_spec artifact_channel_members[] = {
    MEMBER(artifact_channel, samples_checked, form_long),
    MEMBER(artifact_channel, samples_excluded, form_long),
    MEMBER(artifact_channel, samples_flagged, form_long),
    MEMBER(artifact_channel, event_count, form_long),
    MEMBER(artifact_channel, counted_event_count, form_long),
    MEMBER(artifact_channel, minor_event_count, form_long),
    IF_MEMBER(artifact_channel, worst_event_start_frame, form_long),
    IF_MEMBER(artifact_channel, worst_event_length, form_long),
    IF_MEMBER(artifact_channel, worst_event_deviation_ratio, form_double),
    IF_MEMBER(artifact_channel, worst_event_severity, form_double),
    IF_MEMBER(artifact_channel, worst_event_global_severity, form_double),
    IF_MEMBER(artifact_channel, worst_event_counted, form_int),
};

// Condition: bins_compared above 0.
const member_spec spectral_channel_members[] = {
    MEMBER(spectral_channel, frame_gated, form_int),
    MEMBER(spectral_channel, insufficient_samples, form_int),
    MEMBER(spectral_channel, frames_scanned, form_long),
    MEMBER(spectral_channel, edge_skipped_samples, form_long),
    MEMBER(spectral_channel, frames_gated, form_long),
    MEMBER(spectral_channel, bins_compared, form_long),
    MEMBER(spectral_channel, bins_excluded, form_long),
    MEMBER(spectral_channel, bins_failed, form_long),
    IF_MEMBER(spectral_channel, p50_ratio, form_double),
    IF_MEMBER(spectral_channel, p95_ratio, form_double),
    IF_MEMBER(spectral_channel, p99_ratio, form_double),
    IF_MEMBER(spectral_channel, worst_bin_freq_hz, form_double),
    IF_MEMBER(spectral_channel, worst_bin_ratio, form_double),
    IF_MEMBER(spectral_channel, worst_bin_diff_db, form_double),
    IF_MEMBER(spectral_channel, worst_bin_is_peak, form_int),
};

// Condition: bins_compared above 0. A snapshot carries no frames-scanned or
// edge-skip figure.
const member_spec spectral_snapshot_members[] = {
    MEMBER(spectral_snapshot, time_sec, form_double),
    NAMED("verdict", spectral_snapshot, pass, form_verdict),
    MEMBER(spectral_snapshot, frame_gated, form_int),
    MEMBER(spectral_snapshot, bins_compared, form_long),
    MEMBER(spectral_snapshot, bins_excluded, form_long),
    MEMBER(spectral_snapshot, bins_failed, form_long),
    IF_MEMBER(spectral_snapshot, p50_ratio, form_double),
    IF_MEMBER(spectral_snapshot, p95_ratio, form_double),
    IF_MEMBER(spectral_snapshot, p99_ratio, form_double),
    IF_MEMBER(spectral_snapshot, worst_bin_freq_hz, form_double),
    IF_MEMBER(spectral_snapshot, worst_bin_ratio, form_double),
    IF_MEMBER(spectral_snapshot, worst_bin_diff_db, form_double),
    IF_MEMBER(spectral_snapshot, worst_bin_is_peak, form_int),
};

// Condition: neither frame_gated nor insufficient_samples.
const member_spec distortion_channel_members[] = {
    MEMBER(distortion_channel, frame_gated, form_int),
    MEMBER(distortion_channel, insufficient_samples, form_int),
    MEMBER(distortion_channel, frames_scanned, form_long),
    MEMBER(distortion_channel, frames_gated, form_long),
    IF_MEMBER(distortion_channel, fundamental_freq_hz, form_double),
    IF_MEMBER(distortion_channel, thdn_ratio, form_double),
    IF_MEMBER(distortion_channel, thdn_db, form_double),
    IF_MEMBER(distortion_channel, worst_frame_start, form_long),
    IF_MEMBER(distortion_channel, p50_thdn_ratio, form_double),
    IF_MEMBER(distortion_channel, p95_thdn_ratio, form_double),
};

// Condition: has_worst.
const member_spec time_domain_channel_members[] = {
    MEMBER(time_domain_channel, samples_included, form_long),
    MEMBER(time_domain_channel, samples_excluded, form_long),
    MEMBER(time_domain_channel, total_fails, form_long),
    MEMBER(time_domain_channel, fails_low_level_signal_tier, form_long),
    MEMBER(time_domain_channel, fails_signal_tier, form_long),
    MEMBER(time_domain_channel, fails_peak_tier, form_long),
    IF_MEMBER(time_domain_channel, worst_sample, form_long),
    IF_MEMBER(time_domain_channel, worst_diff_pct, form_double),
    IF_MEMBER(time_domain_channel, worst_ref_amp, form_double),
    IF_MEMBER(time_domain_channel, worst_dut_amp, form_double),
    IF_MEMBER(time_domain_channel, worst_tolerance_pct, form_double),
};

// Condition: has_worst.
const member_spec impulse_template_channel_members[] = {
    MEMBER(impulse_template_channel, total_fails, form_long),
    IF_MEMBER(impulse_template_channel, worst_sample, form_long),
    IF_MEMBER(impulse_template_channel, worst_diff, form_double),
    IF_MEMBER(impulse_template_channel, worst_ref_amp, form_double),
    IF_MEMBER(impulse_template_channel, worst_dut_amp, form_double),
};

#undef MEMBER
#undef IF_MEMBER
#undef NAMED

// ---- Writing ----

// The document under construction. Once a member is refused, nothing more
// is written and the build fails.
struct json_doc {
    // Caller's storage; json_write_* calls fill it from position up to capacity.
    char *buffer;
    size_t capacity;
    // Advanced by each json_write_* call through the pointer passed to it.
    size_t position;
    // Sticky: once false, every put_* function returns without writing, so later members cannot
    // land after a refused one.
    bool ok;
};

// A null value is written as the empty string, so a missing path or failure list still yields its
// key.
void put_string(json_doc &doc, const char *key, const char *value) {
    if (doc.ok) doc.ok = json_write_string(doc.buffer, doc.capacity, &doc.position, key, value ? value : "", 1);
}
// Like put_string, skipped once the document has failed; each later put_* follows the same
// pattern.
void put_int(json_doc &doc, const char *key, int32_t value) {
    if (doc.ok) doc.ok = json_write_int(doc.buffer, doc.capacity, &doc.position, key, value, 1);
}
void put_long(json_doc &doc, const char *key, int64_t value) {
    if (doc.ok) doc.ok = json_write_long(doc.buffer, doc.capacity, &doc.position, key, value, 1);
}
void put_double(json_doc &doc, const char *key, double value) {
    if (doc.ok) doc.ok = json_write_double(doc.buffer, doc.capacity, &doc.position, key, value, 1);
}
// Also used for the run-level verdicts, which take the test of their pass field against zero from
// the caller.
const char *verdict_text(bool pass) { return pass ? "PASS" : "FAIL"; }
void put_verdict(json_doc &doc, const char *key, bool pass) { put_string(doc, key, verdict_text(pass)); }

// Reads one field of a record as a 64-bit integer or a double.
int64_t field_integer(const unsigned char *record, const member_spec &m) {
    // Byte pointer to the field; the copies below go through memcpy so the read makes no
    // assumption about the alignment of a byte address.
    const unsigned char *at = record + m.offset;
    switch (m.type) {
        // A uint8_t field is read as its single byte and widened.
        case type_u8: return *at;
        case type_u32: { uint32_t v; memcpy(&v, at, sizeof v); return v; }
        case type_u64: { uint64_t v; memcpy(&v, at, sizeof v); return static_cast<int64_t>(v); }
        case type_i64: { int64_t v; memcpy(&v, at, sizeof v); return v; }
        // The enum is copied at its own size and returned as its integer value, which form_state
        // turns back into alignment_state for alignment_state_name.
        case type_state: { alignment_state v; memcpy(&v, at, sizeof v); return v; }
        // Doubles are not read here; a double field reaching this function yields 0 through the
        // return below, which is what form_int or form_long would write for one.
        case type_f64: break;
    }
    return 0;
}

// Integer fields go through field_integer and are converted, so form_double on a uint32_t field
// prints it as a double; only type_f64 copies the eight bytes directly.
double field_double(const unsigned char *record, const member_spec &m) {
    if (m.type != type_f64) return static_cast<double>(field_integer(record, m));
    double v;
    memcpy(&v, record + m.offset, sizeof v);
    return v;
}

// Writes the members of one record under prefix, the conditional ones only
// when condition holds.
template <typename Record, size_t N>
void put_members(json_doc &doc, const char *prefix, const member_spec (&table)[N], const Record &record,
                 bool condition) {
    // Viewed as bytes so each member's offset can be added to the record's address.
    const unsigned char *base = reinterpret_cast<const unsigned char *>(&record);
    // Keys longer than 95 characters are cut by snprintf; the longest prefixes, e.g.
    // "spectral_channel_1_snapshot_7_", plus the longest suffixes stay within it.
    char key[96];
    for (const member_spec &m : table) {
        // One condition covers the whole record: e.g. with bins_compared 0 the seven ratio and
        // worst-bin members of a spectral channel are left out, while the eight counts are still
        // written.
        if (m.conditional && !condition) continue;
        snprintf(key, sizeof key, "%s%s", prefix, m.suffix);
        switch (m.form) {
            // The value is narrowed to 32 bits before json_write_int sees it.
            case form_int: put_int(doc, key, static_cast<int32_t>(field_integer(base, m))); break;
            case form_long: put_long(doc, key, field_integer(base, m)); break;
            case form_double: put_double(doc, key, field_double(base, m)); break;
            case form_verdict: put_verdict(doc, key, field_integer(base, m) != 0); break;
            case form_state:
                put_string(doc, key, alignment_state_name(static_cast<alignment_state>(field_integer(base, m))));
                break;
        }
    }
}

// The per-channel blocks of one check: channel 0 always, channel 1 when the
// result covers two channels.
template <typename Channel, size_t N, typename Condition>
void put_channels(json_doc &doc, const char *check, const member_spec (&table)[N], const Channel (&channels)[2],
                  uint64_t channel_count, Condition condition) {
    // Prefixes here are at most the longest check name, "impulse_template", plus "_channel_1_".
    char prefix[64];
    // One or two passes: a channel_count of 0 or 1 writes channel 0 only, 2 or more writes
    // channels 0 and 1, never more, since the arrays hold two entries.
    for (unsigned c = 0; c < (channel_count >= 2 ? 2u : 1u); ++c) {
        // E.g. check "artifact" and c 1 give the prefix "artifact_channel_1_".
        snprintf(prefix, sizeof prefix, "%s_channel_%u_", check, c);
        // The condition is evaluated per channel, so channel 0 may carry its conditional members
        // while channel 1 omits them.
        put_members(doc, prefix, table, channels[c], condition(channels[c]));
    }
}

// The format with the float flag cleared is what the results report as the bit depth.
uint32_t bit_depth(uint32_t format) { return format & ~WAV_FORMAT_FLOAT; }
// Decided by the float flag alone; a format of 0 reports "integer".
const char *sample_format(uint32_t format) { return (format & WAV_FORMAT_FLOAT) ? "float" : "integer"; }

// Writes the run-level keys that open every document, in fixed order.
void put_run(json_doc &doc, const analysis_run &in) {
    // A null ref or dut is read from this zero-initialised value, so its rate, channels, depth and
    // frame count are written as 0 and its sample format as "integer".
    static const wav_audio no_audio{};
    const gating_verdict &verdict = in.verdict;
    const wav_audio &ref = in.ref ? *in.ref : no_audio;
    const wav_audio &dut = in.dut ? *in.dut : no_audio;
    put_int(doc, "corvane_phase", 2);
    put_string(doc, "status", "analyzed");
    put_verdict(doc, "overall_verdict", verdict.overall_pass != 0);
    put_int(doc, "gating_failure_count", static_cast<int32_t>(verdict.failure_count));
    put_string(doc, "gating_failures", verdict.failure_ids);
    put_string(doc, "ref_file", in.ref_path);
    put_string(doc, "dut_file", in.dut_path);
    // Only the reference's rate is written; there is no separate key for the DUT's.
    put_int(doc, "sample_rate", static_cast<int32_t>(ref.sample_rate));
    put_int(doc, "ref_channels", static_cast<int32_t>(ref.channels));
    put_int(doc, "dut_channels", static_cast<int32_t>(dut.channels));
    put_int(doc, "ref_bit_depth", static_cast<int32_t>(bit_depth(ref.format)));
    put_int(doc, "dut_bit_depth", static_cast<int32_t>(bit_depth(dut.format)));
    put_string(doc, "ref_sample_format", sample_format(ref.format));
    put_string(doc, "dut_sample_format", sample_format(dut.format));
    put_long(doc, "ref_frame_count", static_cast<int64_t>(ref.frames));
    put_long(doc, "dut_frame_count", static_cast<int64_t>(dut.frames));
}

// Alignment members are all written unconditionally (condition true); channel 1 appears only when
// channels_considered is exactly 2.
void put_alignment(json_doc &doc, const analysis_run &in) {
    const alignment_result &a = in.alignment;
    put_long(doc, "align_file_offset", a.file_offset);
    put_long(doc, "align_disagreement_samples", a.disagreement_samples);
    put_members(doc, "align_channel_0_", alignment_channel_members, a.channels[0], true);
    if (a.channels_considered == 2) put_members(doc, "align_channel_1_", alignment_channel_members, a.channels[1], true);
}

void put_length_mismatch(json_doc &doc, const analysis_run &in) {
    // The stored flag records failure, so it is negated: a run with length_mismatch_failed 0 gets
    // "PASS".
    put_verdict(doc, "length_mismatch_verdict", !in.length_mismatch_failed);
    put_double(doc, "length_mismatch_ref_uncovered_pct", in.length_mismatch_ref_uncovered_pct);
    put_long(doc, "length_mismatch_ref_uncovered_samples", in.length_mismatch_ref_uncovered_samples);
}

// Either the whole-file per-channel blocks or, in snapshot mode, one block per channel and
// snapshot; both start with spectral_verdict.
void put_spectral(json_doc &doc, const analysis_run &in) {
    if (!in.params.spectral_snapshot_mode) {
        const spectral_result &r = in.spectral;
        put_verdict(doc, "spectral_verdict", r.pass != 0);
        put_channels(doc, "spectral", spectral_channel_members, r.channels, r.channel_count,
                     [](const spectral_channel &c) { return c.bins_compared > 0; });
        return;
    }
    const spectral_snapshot_result &r = in.snapshots;
    put_verdict(doc, "spectral_verdict", r.pass != 0);
    put_int(doc, "spectral_insufficient_samples", r.insufficient_samples);
    put_long(doc, "spectral_snapshot_count", static_cast<int64_t>(r.snapshot_count));
    // Clamped to the two entry rows; unlike put_channels, a channel_count of 0 writes no snapshot
    // blocks at all.
    const unsigned channels = r.channel_count < 2 ? static_cast<unsigned>(r.channel_count) : 2u;
    // Never reads past SPECTRAL_MAX_SNAPSHOTS entries per channel even if the count is larger,
    // while spectral_snapshot_count above still reports the unclamped count.
    const uint64_t count = r.snapshot_count < SPECTRAL_MAX_SNAPSHOTS ? r.snapshot_count : SPECTRAL_MAX_SNAPSHOTS;
    char prefix[96];
    for (unsigned c = 0; c < channels; ++c) {
        for (uint64_t s = 0; s < count; ++s) {
            // Channel-major order: with 2 channels and 3 snapshots, the keys run channel 0
            // snapshots 0, 1, 2, then channel 1 snapshots 0, 1, 2.
            const spectral_snapshot &snap = r.entries[c][s];
            snprintf(prefix, sizeof prefix, "spectral_channel_%u_snapshot_%" PRIu64 "_", c, s);
            put_members(doc, prefix, spectral_snapshot_members, snap, snap.bins_compared > 0);
        }
    }
}

// Writes the verdict and then three doubles per measure, 18 in all, from a local table so the key
// order stays reference, DUT, difference.
void put_loudness(json_doc &doc, const loudness_result &r) {
    // Reference, DUT and difference of each measure, in this order.
    struct measure {
        const char *ref_key, *dut_key, *delta_key;
        double ref, dut, delta;
    };
    const measure measures[] = {
        {"loudness_ref_integrated_lufs", "loudness_dut_integrated_lufs", "loudness_delta_integrated_lu",
         r.ref.integrated_lufs, r.dut.integrated_lufs, r.delta_integrated_lu},
        {"loudness_ref_lra_lu", "loudness_dut_lra_lu", "loudness_delta_lra_lu", r.ref.lra_lu, r.dut.lra_lu,
         r.delta_lra_lu},
        {"loudness_ref_true_peak_dbtp", "loudness_dut_true_peak_dbtp", "loudness_delta_true_peak_db",
         r.ref.true_peak_dbtp, r.dut.true_peak_dbtp, r.delta_true_peak_db},
        {"loudness_ref_sample_peak_dbfs", "loudness_dut_sample_peak_dbfs", "loudness_delta_sample_peak_db",
         r.ref.sample_peak_dbfs, r.dut.sample_peak_dbfs, r.delta_sample_peak_db},
        {"loudness_ref_max_momentary_lufs", "loudness_dut_max_momentary_lufs", "loudness_delta_max_momentary_lu",
         r.ref.max_momentary_lufs, r.dut.max_momentary_lufs, r.delta_max_momentary_lu},
        {"loudness_ref_max_short_term_lufs", "loudness_dut_max_short_term_lufs", "loudness_delta_max_short_term_lu",
         r.ref.max_short_term_lufs, r.dut.max_short_term_lufs, r.delta_max_short_term_lu},
    };
    put_verdict(doc, "loudness_verdict", r.pass != 0);
    for (const measure &m : measures) {
        put_double(doc, m.ref_key, m.ref);
        put_double(doc, m.dut_key, m.dut);
        put_double(doc, m.delta_key, m.delta);
    }
}

}  // namespace

// Returns false with *length left at 0 when any member or the closing is refused; on success
// *length is the document's size after json_end_object.
bool build_results_json(const analysis_run &in, char *buffer, size_t capacity, size_t *length) {
    const analysis_params &p = in.params;
    if (length) *length = 0;
    // A null buffer is refused before any write; a null length is allowed and simply not reported.
    if (!buffer) return false;
    // ok starts as the result of opening the object, so a buffer too small for the opening makes
    // every later put_* a no-op.
    json_doc doc{buffer, capacity, 0, json_begin_object(buffer, capacity, &doc.position)};
    put_run(doc, in);
    put_alignment(doc, in);
    put_length_mismatch(doc, in);

    // Bit-exact and bit-accuracy blocks appear only when enabled; their worst- and
    // first-difference members only when the comparison failed.
    if (p.bitexact_enabled) {
        const bit_compare_result &r = in.bitexact;
        put_verdict(doc, "bitexact_verdict", r.pass != 0);
        put_members(doc, "bitexact_", bitexact_members, r, r.pass == 0);
    }
    if (p.bit_accuracy_enabled) {
        const bit_compare_result &r = in.bit_accuracy;
        put_verdict(doc, "bit_accuracy_verdict", r.pass != 0);
        put_double(doc, "bit_accuracy_tolerance_db", p.bit_accuracy_tolerance_db);
        put_members(doc, "bit_accuracy_", bit_accuracy_members, r, r.pass == 0);
    }

    // Level fidelity, artifact and spectral blocks have no enable flag here and are written for
    // every run.
    const level_fidelity_result &level = in.level_fidelity;
    put_verdict(doc, "levelfidelity_verdict", level.pass != 0);
    put_channels(doc, "levelfidelity", level_channel_members, level.channels, level.channel_count,
                 [](const level_fidelity_channel &c) { return c.has_worst != 0; });

    const artifact_result &artifact = in.artifact;
    put_verdict(doc, "artifact_verdict", artifact.pass != 0);
    // The artifact parameters used for the run are written alongside the results, between the
    // verdict and the channel blocks.
    put_long(doc, "artifact_window_samples", static_cast<int64_t>(p.artifact.window_samples));
    put_double(doc, "artifact_min_severity", p.artifact.min_severity);
    put_long(doc, "artifact_min_silence_clip_run", static_cast<int64_t>(p.artifact.min_silence_clip_run));
    put_double(doc, "artifact_min_global_severity", p.artifact.min_global_severity);
    put_channels(doc, "artifact", artifact_channel_members, artifact.channels, artifact.channel_count,
                 [](const artifact_channel &c) { return c.event_count > 0; });

    put_spectral(doc, in);

    // Distortion members beyond the gating counts appear only for a channel that was neither
    // frame-gated nor short of samples.
    if (p.distortion_enabled) {
        const distortion_result &r = in.distortion;
        put_verdict(doc, "distortion_verdict", r.pass != 0);
        put_channels(doc, "distortion", distortion_channel_members, r.channels, r.channel_count,
                     [](const distortion_channel &c) { return !c.frame_gated && !c.insufficient_samples; });
    }
    if (p.loudness_enabled) put_loudness(doc, in.loudness);
    if (p.time_domain_enabled) {
        const time_domain_result &r = in.time_domain;
        put_verdict(doc, "time_domain_verdict", r.pass != 0);
        put_channels(doc, "time_domain", time_domain_channel_members, r.channels, r.channel_count,
                     [](const time_domain_channel &c) { return c.has_worst != 0; });
    }
    if (p.impulse_template_enabled) {
        const impulse_template_result &r = in.impulse_template;
        put_verdict(doc, "impulse_template_verdict", r.pass != 0);
        put_channels(doc, "impulse_template", impulse_template_channel_members, r.channels, r.channel_count,
                     [](const impulse_template_channel &c) { return c.has_worst != 0; });
    }
    // Any refused write, anywhere above, fails the whole document here, before the trailing comma
    // is touched.
    if (!doc.ok) return false;

    // Every member was written with its comma; the last one must not keep it.
    if (doc.position >= 2 && buffer[doc.position - 2] == ',') {
        buffer[doc.position - 2] = '\n';
        buffer[--doc.position] = '\0';
    }
    // Closes the object after the comma removal, so the closing bracket follows the last member
    // directly.
    if (!json_end_object(buffer, capacity, &doc.position)) return false;
    if (length) *length = doc.position;
    return true;
}
