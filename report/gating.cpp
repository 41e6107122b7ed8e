/*
 * Turns the run's gating flags into a verdict. Each check gets a failed bit from its own rule, and
 * the failing checks are then walked in gating_check order while their ids and names are appended
 * to two bounded fields. Both tables below are indexed by that enum and must follow its order.
 */
#include "report/gating.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const CHECK_IDS[GATING_CHECK_COUNT] = {
    "length_mismatch", "bitexact", "levelfidelity", "artifact",         "spectral",
    "distortion",      "loudness", "time_domain",   "impulse_template",
};

const char *const CHECK_NAMES[GATING_CHECK_COUNT] = {
    "Length Mismatch", "Bit-Exactness", "Level Fidelity", "Artifact Detection", "Spectral Fidelity",
    "Distortion",      "Loudness",      "Time Domain",    "Impulse Template",
};

// Bounded append: whatever does not fit is cut, the text stays terminated.
void append_joined(char *field, size_t size, const char *separator, const char *text) {
    const size_t n = strnlen(field, size);
    // When n + 1 >= size, no byte is left beyond the terminator and nothing is written. Otherwise
    // snprintf cuts whatever does not fit and still terminates the field.
    if (n + 1 >= size) return;
    snprintf(field + n, size - n, "%s%s", n > 0 ? separator : "", text ? text : "");
}

}  // namespace

const char *gating_check_id(unsigned check) { return check < GATING_CHECK_COUNT ? CHECK_IDS[check] : ""; }

const char *gating_check_name(unsigned check) { return check < GATING_CHECK_COUNT ? CHECK_NAMES[check] : ""; }

void add_gating_failure(gating_verdict *verdict, const char *id, const char *display_name) {
    if (!verdict) return;
    append_joined(verdict->failure_ids, sizeof verdict->failure_ids, ",", id);
    append_joined(verdict->failure_names, sizeof verdict->failure_names, ", ", display_name);
    verdict->failure_count += 1;
}

void collect_gating_failures(gating_verdict *out, const gating_flags *flags) {
    if (!out || !flags) return;
    const gating_flags &f = *flags;
    gating_verdict v;
    v.failed[GATING_LENGTH_MISMATCH] = f.length_mismatch_failed != 0;
    // Bit-exactness fails the run only when it ran, gates and did not pass. A zero in either of
    // the first two flags leaves it out, whatever the passed flag says.
    v.failed[GATING_BITEXACT] = f.bitexact_enabled && f.bitexact_gates && !f.bitexact_passed;
    v.failed[GATING_LEVELFIDELITY] = f.levelfidelity_gates && !f.levelfidelity_passed;
    v.failed[GATING_ARTIFACT] = f.artifact_gates && !f.artifact_passed;
    // Spectral fidelity has no enabled or gates flag, so a zero spectral_passed alone is enough to
    // fail the run.
    v.failed[GATING_SPECTRAL] = !f.spectral_passed;
    v.failed[GATING_DISTORTION] = f.distortion_enabled && !f.distortion_passed;
    v.failed[GATING_LOUDNESS] = f.loudness_enabled && f.loudness_gates && !f.loudness_passed;
    v.failed[GATING_TIME_DOMAIN] = f.time_domain_enabled && !f.time_domain_passed;
    v.failed[GATING_IMPULSE_TEMPLATE] = f.impulse_template_enabled && !f.impulse_template_passed;
    for (unsigned c = 0; c < GATING_CHECK_COUNT; ++c)
        if (v.failed[c]) add_gating_failure(&v, CHECK_IDS[c], CHECK_NAMES[c]);
    v.overall_pass = v.failure_count == 0;
    *out = v;
}
