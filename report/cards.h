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

#include "core/printf_format.h"
#include "core/text_buffer.h"
#include "engine/alignment.h"
#include "engine/impulse_template.h"
#include "engine/time_domain.h"
#include "report/envelope_chart.h"
#include "report/report_page_data.h"

// ---- Shared card conventions ----

// Badge texts: class "pass" with "Pass", "fail" with "Fail"; "info" with
// "Reference Only" (ran, does not gate) or "Skipped" (did not run).
const char *pass_badge_class(bool pass);
const char *pass_badge_text(bool pass);

// Snapshots a page shows: those taken, at most REPORT_MAX_SNAPSHOTS; and
// the channels they cover (at most 2).
inline uint64_t report_snapshots_shown(const spectral_snapshot_result &r) {
    return r.snapshot_count < REPORT_MAX_SNAPSHOTS ? r.snapshot_count : REPORT_MAX_SNAPSHOTS;
}
inline uint64_t report_snapshot_channels(const spectral_snapshot_result &r) {
    return r.channel_count < 2 ? r.channel_count : 2;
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

// Room for "%.6f" of any finite double (at most 309 integer digits) and a
// unit or a few words around it.
constexpr size_t kCardNumberRoom = 336;

// The format (one double conversion) applied to v into out, returning out,
// or the static text "&mdash;" when v is NaN or infinite, so that no such
// word reaches the page. The buffer holds any finite value whole.
// The one argument after format must be a double (the attribute checks it).
const char *card_number_text(char (&out)[kCardNumberRoom], const char *format, ...)
    PRINTF_FORMAT(2, 3);

// Appends v with format (one double conversion), a huge finite value in
// full. A value that is not finite never reaches the page as "inf" or "nan":
// NaN is "&mdash;", -infinity "-&infin;", +infinity "+&infin;" when format
// asks for a sign ('+' flag), else "&infin;". False only when an append
// failed.
bool append_card_number(text_buffer *out, const char *format, ...) PRINTF_FORMAT(2, 3);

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

// ---- Pieces the cards are built from ----

// The alignment gauge: the coloured bands, the pointer at the confidence's
// place (a non-finite confidence reads as Poor, pointer at 0.0), the figure
// and its band word, then caption and extra (either may be null).
bool write_alignment_gauge(text_buffer *out, double confidence, const char *caption, const char *extra);

// The sentence that explains a silent channel (label "Left", "Right" or the
// mono form): which side was silent, and whether the other channel's offset
// was borrowed. Appends nothing when neither side was silent.
bool write_silent_channel_caption(text_buffer *out, const char *label, uint8_t ref_silent, uint8_t dut_silent,
                                  alignment_state state, const channel_alignment *other, uint8_t borrow_allowed);

// One First/Worst Diff tile of the bit comparison: frame and time, the two
// values and their difference; failing marks the figure.
bool write_diff_tile(text_buffer *out, const char *title, double sample_rate, uint64_t frame, double ref_value,
                     double dut_value, bool failing);

// The head of a per-channel comparison table ("Value" for one channel,
// "L" and "R" for two).
bool write_compare_table_head(text_buffer *out, const char *title, uint64_t channels);

// One channel's whole-file chart block: the scope head titled "Full signal"
// with the reference/DUT toggle, the zoom frame "cv-envelope-frame" + suffix
// holding the linear envelope chart of reference and DUT (chart ids end in
// "-overview" + suffix) with the given markers, then the zoom box and the
// legend. suffix is "-ch0", "-ch1" or "" (null reads as ""). Returns false as
// soon as an append fails. A page without its reference audio gets no chart
// (nothing appended, true).
bool write_overview_scope(text_buffer *out, const report_page_data &page, uint32_t channel,
                          const envelope_marker *markers, uint64_t marker_count, const char *suffix);

// The Spectral Fidelity card body of one channel. The snapshot widget of channel `channel` (0 or 1) with element-id suffix
// `suffix` (null: none), from the page's snapshot tables. The active tab and
// the one visible panel are the first failed snapshot's, else snapshot 0's.
bool write_spectral_snapshots(text_buffer *out, const report_page_data &page, uint32_t channel, const char *suffix);

// The single-frame or continuous-scan panel of channel `channel` of
// page.spectral: a note alone for a frame-gated or too-short channel,
// otherwise the tile row and the chart of the worst frame (a failed channel)
// or of the frame centred in the overlap (a passed one).
bool write_spectral_frame_panel(text_buffer *out, const report_page_data &page, uint32_t channel,
                                const char *suffix);

// The scopes of one channel of a card: when the channel is below the result's
// channel_count and recorded a worst sample, first the detail chart of one
// second around it (zoom frame "cv-<card>-zoom-frame" + suffix, chart ids
// ending in "-<card>-zoom" + suffix), then always the whole-file chart (zoom
// frame "cv-<card>-frame" + suffix, chart ids ending in "-<card>" + suffix),
// <card> being "timedomain" or "impulsetemplate". Both draw the reference and
// the DUT at the alignment's file offset, each in its scope with head, zoom
// box and legend. suffix is "-ch0", "-ch1" or "" (null reads as ""). A page
// without its reference audio, or whose audio lacks the channel, gets no
// chart (nothing appended, true). Returns false as soon as an append fails.
bool write_time_domain_scope(text_buffer *out, const report_page_data &page, const time_domain_result &result,
                             uint32_t channel, const char *suffix);
bool write_impulse_template_scope(text_buffer *out, const report_page_data &page,
                                  const impulse_template_result &result, uint32_t channel, const char *suffix);
