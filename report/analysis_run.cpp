// The verdict of a run, from its records.
#include "report/analysis_run.h"

uint8_t run_spectral_pass(const analysis_run &run) {
    // Snapshot mode reads the snapshot record's flag, and any other run reads the whole-file
    // spectral flag; the two are never combined.
    return run.params.spectral_snapshot_mode ? run.snapshots.pass : run.spectral.pass;
}

gating_flags run_gating_flags(const analysis_run &run) {
    const analysis_params &p = run.params;
    gating_flags f;
    // Every field is reduced to 0 or 1, so any nonzero switch or pass value counts as 1.
    f.length_mismatch_failed = run.length_mismatch_failed ? 1 : 0;
    f.bitexact_enabled = p.bitexact_enabled ? 1 : 0;
    f.bitexact_gates = p.bitexact_gating ? 1 : 0;
    f.bitexact_passed = run.bitexact.pass ? 1 : 0;
    f.levelfidelity_gates = p.level_fidelity_gating ? 1 : 0;
    f.levelfidelity_passed = run.level_fidelity.pass ? 1 : 0;
    f.artifact_gates = p.artifact_gating ? 1 : 0;
    f.artifact_passed = run.artifact.pass ? 1 : 0;
    // Spectral contributes only a passed flag; no enabled or gates flag is set for it here.
    f.spectral_passed = run_spectral_pass(run) ? 1 : 0;
    f.distortion_enabled = p.distortion_enabled ? 1 : 0;
    f.distortion_passed = run.distortion.pass ? 1 : 0;
    f.loudness_enabled = p.loudness_enabled ? 1 : 0;
    f.loudness_gates = p.loudness_gating ? 1 : 0;
    f.loudness_passed = run.loudness.pass ? 1 : 0;
    f.time_domain_enabled = p.time_domain_enabled ? 1 : 0;
    f.time_domain_passed = run.time_domain.pass ? 1 : 0;
    f.impulse_template_enabled = p.impulse_template_enabled ? 1 : 0;
    f.impulse_template_passed = run.impulse_template.pass ? 1 : 0;
    return f;
}

void decide_run_verdict(analysis_run *run) {
    // The verdict reflects the records as they stand at this call, so it has to come after every
    // check has written its record.
    const gating_flags flags = run_gating_flags(*run);
    collect_gating_failures(&run->verdict, &flags);
}
