// The cards of the analyze report, in page order, and the conventions they
// share. Every card is a <section class="card"> with its id, a "card-head"
// holding the h3 title (and in some cards a "sub" caption) and, for a card
// with a verdict, its badge, then the "card-body" division.
//
// Each writer appends its whole card to out and returns false as soon as an
// append fails (memory); the page writer then abandons the page. Writers only
// read the page record. A card that is absent for this run (Bit-Exactness
// when neither bit comparison ran, Time Domain and Impulse Template when
// their check did not run) appends nothing and returns true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text_buffer.h"
#include "report/report_page_data.h"

// ---- Shared card conventions ----

// Badge texts: class "pass" with "Pass", "fail" with "Fail"; "info" with
// "Reference Only" (ran, does not gate) or "Skipped" (did not run).
const char *pass_badge_class(bool pass);
const char *pass_badge_text(bool pass);

// The pass flag of a result record, reading a null record as passed (the
// page treats an absent record as a check that did not fail).
template <typename T>
inline bool report_pass(const T *result) {
    return result == nullptr || result->pass != 0;
}

// Appends the card opening:
//   <section class="card" id="ID">\n<div class="card-head">\n
//   <div class="htext"><h3>TITLE</h3>[<span class="sub">SUB</span>]</div>\n
//   [<span class="badge CLASS">TEXT</span>\n]</div>\n<div class="card-body">\n
// id, title and sub are written as they are (fixed words and numbers; sub
// may be null for none). badge_class null writes no badge.
bool write_card_open(text_buffer *out, const char *id, const char *title, const char *sub, const char *badge_class,
                     const char *badge_text);

// Appends "</div>\n</section>\n", closing the card body and the card.
bool write_card_close(text_buffer *out);

// ---- The cards, in page order ----

bool write_alignment_card(text_buffer *out, const report_page_data &page);         // id "alignment", always
bool write_spectral_card(text_buffer *out, const report_page_data &page);          // id "spectral", always
bool write_overview_card(text_buffer *out, const report_page_data &page);          // id "overview", always
bool write_bit_exactness_card(text_buffer *out, const report_page_data &page);     // id "bitexact", when a bit comparison ran
bool write_level_fidelity_card(text_buffer *out, const report_page_data &page);    // id "level", always
bool write_artifact_card(text_buffer *out, const report_page_data &page);          // id "artifact", always
bool write_distortion_card(text_buffer *out, const report_page_data &page);        // id "distortion", always (Skipped when off)
bool write_loudness_card(text_buffer *out, const report_page_data &page);          // id "loudness", always (Skipped when off)
bool write_time_domain_card(text_buffer *out, const report_page_data &page);       // id "timedomain", when it ran
bool write_impulse_template_card(text_buffer *out, const report_page_data &page);  // id "impulsetemplate", when it ran
bool write_configuration_card(text_buffer *out, const report_page_data &page);     // id "configuration", always

// The Spectral Fidelity card's sub caption outside snapshot mode, from
// channel 0 of the scan result, into out (capacity bytes, cut to fit): where
// the check looked ("Checked across the whole file ... (N points)" or
// "Checked at M:SS.S of M:SS.S"). Empty when that channel was frame-gated,
// had too few samples or scanned no frame.
void spectral_card_caption(const report_page_data &page, char *out, size_t capacity);
