// The records a hand-filled analyze page points at, and the card writer
// checks that several card tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "report/report_page_data.h"
#include "test_support.h"

namespace ts {

// Every check's result record, each passed and otherwise zeroed, and a page
// that points at all of them; nothing else on the page is set. The page
// points into the object, so it is neither copied nor moved.
struct page_records {
    alignment_result alignment{};
    bit_compare_result bitexact{}, bit_accuracy{};
    level_fidelity_result level{};
    artifact_result artifact{};
    spectral_result spectral{};
    distortion_result distortion{};
    time_domain_result time_domain{};
    impulse_template_result impulse{};
    loudness_result loudness{};
    report_page_data page{};

    page_records() {
        bitexact.pass = bit_accuracy.pass = level.pass = artifact.pass = spectral.pass = 1;
        distortion.pass = time_domain.pass = impulse.pass = loudness.pass = 1;
        page.alignment = &alignment;
        page.bitexact = &bitexact;
        page.bit_accuracy = &bit_accuracy;
        page.level_fidelity = &level;
        page.artifact = &artifact;
        page.spectral = &spectral;
        page.distortion = &distortion;
        page.time_domain = &time_domain;
        page.impulse_template = &impulse;
        page.loudness = &loudness;
    }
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

// Every growth the card needs, refused in turn: the writer reports false
// each time, and succeeds with the same text once the heap suffices (within
// max_growths growths).
inline void expect_fails_cleanly(card_writer write, const report_page_data &page, int max_growths) {
    const std::string full = card(write, page);
    for (int allowed = 0; allowed < max_growths; ++allowed) {
        page_text t;
        bool ok;
        {
            heap_limit limit(allowed);
            ok = write(&t.b, page);
        }
        if (ok) {
            EXPECT_EQ(t.str(), full);
            return;
        }
    }
    ADD_FAILURE() << "the card never fitted in " << max_growths << " growths";
}

}  // namespace ts
