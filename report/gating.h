// The overall verdict of an analyze run: which checks fail the run, given
// whether each ran, gates and passed.
#pragma once

#include <cstdint>

// What the run knows about each check, each 0 or 1 (any non-zero reads as 1).
// A check that did not run has its passed flag at 1. Level fidelity and
// artifact detection always run; spectral fidelity always runs and gates;
// distortion, time domain and impulse template gate whenever they run; bit
// accuracy never gates and has no flag.
struct gating_flags {
    uint8_t length_mismatch_failed = 0;    // 0
    uint8_t bitexact_enabled = 0;          // 1
    uint8_t bitexact_gates = 0;            // 2
    uint8_t bitexact_passed = 0;           // 3
    uint8_t levelfidelity_gates = 0;       // 4
    uint8_t levelfidelity_passed = 0;      // 5
    uint8_t artifact_gates = 0;            // 6
    uint8_t artifact_passed = 0;           // 7
    uint8_t spectral_passed = 0;           // 8
    uint8_t distortion_enabled = 0;        // 9
    uint8_t distortion_passed = 0;         // 10
    uint8_t loudness_enabled = 0;          // 11
    uint8_t loudness_gates = 0;            // 12
    uint8_t loudness_passed = 0;           // 13
    uint8_t time_domain_enabled = 0;       // 14
    uint8_t time_domain_passed = 0;        // 15
    uint8_t impulse_template_enabled = 0;  // 16
    uint8_t impulse_template_passed = 0;   // 17
};
// Eighteen one-byte flags and nothing else: the offsets above are the layout.
static_assert(sizeof(gating_flags) == 18, "gating_flags holds exactly the eighteen flags");

// The checks in the order failures are listed and `failed` is indexed.
enum gating_check {
    GATING_LENGTH_MISMATCH = 0,
    GATING_BITEXACT,
    GATING_LEVELFIDELITY,
    GATING_ARTIFACT,
    GATING_SPECTRAL,
    GATING_DISTORTION,
    GATING_LOUDNESS,
    GATING_TIME_DOMAIN,
    GATING_IMPULSE_TEMPLATE,
    GATING_CHECK_COUNT
};

constexpr unsigned GATING_IDS_SIZE = 192;
constexpr unsigned GATING_NAMES_SIZE = 320;

struct gating_verdict {
    uint8_t overall_pass = 0;                   // 1 when failure_count is 0
    uint32_t failure_count = 0;                 // checks that fail the run
    char failure_ids[GATING_IDS_SIZE] = {};     // their ids joined with ",", NUL-terminated
    char failure_names[GATING_NAMES_SIZE] = {}; // their display names joined with ", "
    uint8_t failed[GATING_CHECK_COUNT] = {};    // 1 per check (gating_check order) that fails the run
};

// Id ("levelfidelity") and display name ("Level Fidelity") of a check;
// empty strings for an index out of range. The strings are static.
const char *gating_check_id(unsigned check);
const char *gating_check_name(unsigned check);

// Builds the whole verdict from the flags and copies it to *out in one piece.
// Null arguments are ignored.
void collect_gating_failures(gating_verdict *out, const gating_flags *flags);

// Appends one failing check to a verdict: the id after "," and the name after
// ", " (no separator before the first), each cut at its field and kept
// NUL-terminated, and counts it even when a text was cut. Used by
// collect_gating_failures.
void add_gating_failure(gating_verdict *verdict, const char *id, const char *display_name);
