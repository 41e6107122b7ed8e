// The waveform scopes of the Time Domain and Impulse Template cards (the card
// writers themselves are declared with the other cards in report/cards.h).
#pragma once

#include <cstdint>

#include "core/text_buffer.h"
#include "engine/impulse_template.h"
#include "engine/time_domain.h"
#include "report/report_page_data.h"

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
