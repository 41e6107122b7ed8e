// The records a hand-filled analyze page points at, and the card writer
// checks that several card tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "report/report_page_data.h"
#include "test_support.h"

namespace ts {

// A run whose every check passed, with every record otherwise zeroed and
// its verdict decided (PASS), and a page that points at it; nothing else on
// the page is set. Tests change the run's records and parameters, then call
// decide() when the verdict matters to them. The page points into the
// object, so it is neither copied nor moved.
struct page_records {
    analysis_run run{};
    report_page_data page{};
    // Short names for the run's parts.
    analysis_params &params = run.params;
    alignment_result &alignment = run.alignment;
    bit_compare_result &bitexact = run.bitexact, &bit_accuracy = run.bit_accuracy;
    level_fidelity_result &level = run.level_fidelity;
    artifact_result &artifact = run.artifact;
    spectral_result &spectral = run.spectral;
    spectral_snapshot_result &snapshots = run.snapshots;
    distortion_result &distortion = run.distortion;
    time_domain_result &time_domain = run.time_domain;
    impulse_template_result &impulse = run.impulse_template;
    loudness_result &loudness = run.loudness;

    page_records() {
        run.bitexact.pass = run.bit_accuracy.pass = run.level_fidelity.pass = run.artifact.pass = 1;
        run.spectral.pass = run.snapshots.pass = run.distortion.pass = run.time_domain.pass = 1;
        run.impulse_template.pass = run.loudness.pass = 1;
        decide();
        page.run = &run;
    }
    void decide() { decide_run_verdict(&run); }
    page_records(const page_records &) = delete;
    page_records &operator=(const page_records &) = delete;
};

// A card writer of report/cards.h.
using card_writer = bool (*)(text_buffer *, const report_page_data &);

// The card's whole text; a failed write is a test failure.
inline std::string card(card_writer write, const report_page_data &page) {
    page_text t;
    EXPECT_TRUE(write(&t.b, page));
    return t.str();
}

}  // namespace ts
