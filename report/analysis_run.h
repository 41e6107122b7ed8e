// One analyze run, decided once: the two inputs, the resolved parameters,
// the alignment, the length-mismatch test, every check's record and the
// verdict. The analyze command fills it in that order and decides the
// verdict from it once (decide_run_verdict); the page, the results JSON and
// the console line read this record and nothing else of the run.
//
// A check that did not run holds a zeroed record whose pass flag is 1. The
// record points at the decoded audio (owned by the command) and owns
// nothing else.
#pragma once

#include <cstdint>

#include "core/wav.h"
#include "engine/alignment.h"
#include "engine/analysis_params.h"
#include "engine/bit_compare.h"
#include "report/gating.h"

struct analysis_run {
    const char *ref_path = nullptr;  // --ref as typed
    const char *dut_path = nullptr;  // --dut as typed
    const wav_audio *ref = nullptr;  // decoded reference (null only in a hand-made record: no charts)
    const wav_audio *dut = nullptr;  // decoded DUT

    analysis_params params;
    alignment_result alignment;

    // How much of the reference lies outside the aligned overlap.
    uint8_t length_mismatch_failed = 0;                 // 1: more than length_mismatch_tolerance_pct
    double length_mismatch_ref_uncovered_pct = 0.0;     // percent of the reference
    int64_t length_mismatch_ref_uncovered_samples = 0;  // reference frames

    // The checks, in their fixed order. Spectral fidelity fills `spectral`
    // or, in snapshot mode (params.spectral_snapshot_mode), `snapshots`.
    bit_compare_result bitexact;
    bit_compare_result bit_accuracy;
    time_domain_result time_domain;
    impulse_template_result impulse_template;
    level_fidelity_result level_fidelity;
    artifact_result artifact;
    spectral_result spectral;
    spectral_snapshot_result snapshots;
    distortion_result distortion;
    loudness_result loudness;

    gating_verdict verdict;  // decide_run_verdict's
};

// The spectral check's pass flag, whichever form ran.
uint8_t run_spectral_pass(const analysis_run &run);

// The eighteen gating flags of the run: whether each check ran, gates and
// passed.
gating_flags run_gating_flags(const analysis_run &run);

// Decides run->verdict from run_gating_flags(*run). Called once, after the
// checks; every output reads the verdict it leaves.
void decide_run_verdict(analysis_run *run);
