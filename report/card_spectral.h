// The body of the Spectral Fidelity card, one channel at a time: the
// multi-snapshot widget (roll-up line, one tab and one chart panel per
// snapshot, and the widget's tab script) and the panel of the single frame or
// continuous scan (six tiles over one chart). write_spectral_card (cards.h)
// writes the card's frame and calls one of the two per analysed channel.
//
// Element ids, for a channel suffix x ("-ch0"/"-ch1" in a stereo run, "" in
// a mono run) and snapshot index i from 0:
//   widget                       cv-snap-widget<x>
//   zoom frame of snapshot i     cv-spectral-frame-snap<i><x>
//   chart of snapshot i          cv-spectral-svg-snap<i><x>, cv-spectral-data-snap<i><x>
//   zoom frame of the panel      cv-spectral-frame<x>
//   chart of the panel           cv-spectral-svg<x>, cv-spectral-data<x>
//
// Both only read the page record and what it points at; ref_audio, dut_audio
// and alignment must be set (and spectral for the panel). Both return false
// as soon as an append or a chart fails (or, against those rules, a record
// they need is missing, or channel is above 1); the page writer then abandons
// the page.
#pragma once

#include <cstdint>

#include "core/text_buffer.h"
#include "report/report_page_data.h"

// The snapshot widget of channel `channel` (0 or 1) with element-id suffix
// `suffix` (null: none), from the page's snapshot tables. The active tab and
// the one visible panel are the first failed snapshot's, else snapshot 0's.
bool write_spectral_snapshots(text_buffer *out, const report_page_data &page, uint32_t channel, const char *suffix);

// The single-frame or continuous-scan panel of channel `channel` of
// page.spectral: a note alone for a frame-gated or too-short channel,
// otherwise the tile row and the chart of the worst frame (a failed channel)
// or of the frame centred in the overlap (a passed one).
bool write_spectral_frame_panel(text_buffer *out, const report_page_data &page, uint32_t channel,
                                const char *suffix);
