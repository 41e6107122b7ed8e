// Waveform envelope chart: one channel of a stretch of audio as a filled
// min/max envelope of 4096 columns, reference and optionally DUT on top of
// each other, on a linear amplitude axis (+-1.2) or a dB axis (-140 .. +20),
// with optional event markers and centre line, as an inline SVG of 1000 x 200
// user units followed by its envelope_chart_data block, from which the
// page's zoom script redraws it.
//
// The caller writes the scope around the chart (scope head, the zoom frame
// <div class="zoom-frame" data-zoom-kind="waveform" id="...">, the zoom box
// and the legend); see report/zoom_script.h.
//
// Geometry (user units): plot box x 58 .. 990, y 10 .. 156; column edge i at
// x = i / 4096 * 932 + 58.
//
// Non-finite numbers never reach the SVG or the data block. Linear column
// values are held on the axis (+-1.2, NaN at 0: the chart shows no more, and
// huge float samples would otherwise write 300-digit numbers); in dB mode a
// NaN or infinite level is taken at the nearer end of -140 .. +20 dB (NaN at
// -140), finite ones are kept (they are at least -140 and short).
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/text_buffer.h"
#include "core/wav.h"

constexpr int ENVELOPE_COLUMNS = 4096;

// Level of a zero sample, and the floor of every level, in dB mode (dBFS).
constexpr double ENVELOPE_FLOOR_DB = -140.0;

// One event to mark: a label (plain text; null reads as empty) at a
// reference frame.
struct envelope_marker {
    const char *label = nullptr;
    int64_t frame = 0;  // reference frame
};

// The columns of one trace (linear values held on the +-1.2 axis). Column c covers the frames from
// s0 + floor(c * 2^-12 * span) to s0 + floor((c + 1) * 2^-12 * span) (end
// excluded), plus the trace's offset, clipped to its file; an empty column
// is invalid and holds 0 in min and max.
struct envelope_columns {
    heap_array<double> min;     // ENVELOPE_COLUMNS values: sample value, or dB in dB mode
    heap_array<double> max;     // ENVELOPE_COLUMNS values, as min
    heap_array<uint8_t> valid;  // ENVELOPE_COLUMNS flags, 0 or 1
};

// Columns kept for reuse within one run: the Signal Overview, Time Domain and
// Impulse Template whole-file charts of a channel show the same columns, so
// they are computed once. An entry is found again by the audio record (its
// address, sample storage and length), channel, stretch, offset and mode, so
// a cache must not outlive the audio records it was filled from. The caller
// owns it; its arrays free themselves. When its slots are full, further
// columns are computed per chart as without a cache.
struct envelope_cache_entry {
    const wav_audio *audio = nullptr;
    sample_ptr samples;
    uint64_t frames = 0;
    uint32_t channel = 0;
    int64_t s0 = 0;      // first reference frame of the stretch
    int64_t span = 0;    // frames of the stretch
    int64_t offset = 0;  // frame offset into this file (0 for the reference)
    bool db_mode = false;
    envelope_columns columns;
};
struct envelope_cache {
    static constexpr int SLOTS = 16;
    envelope_cache_entry entries[SLOTS];
    int count = 0;  // slots in use
};

// Fills the cache, in one pass over the file, with the whole-file columns of
// every channel of `audio` in both modes (linear and dB) as
// render_waveform_overview(audio, no DUT, offset 0, channel, mode) would
// compute them, value for value; those charts then take their columns from
// the cache instead of scanning the file once each. Entries already there
// are kept. False (the cache as it was) when the free slots cannot take
// 2 x channels entries or memory runs out.
bool envelope_cache_fill_overviews(envelope_cache *cache, const wav_audio &audio);

// Reserves in the cache the entries of the whole-file linear columns that
// render_waveform_overview(ref, dut, offset, channel, false) asks for, for
// every channel: the reference's trace and the DUT's. Their columns are
// computed afterwards by envelope_cache_fill_entry, one call per reserved
// entry, and those calls may run on several threads at once (each writes
// only its own entry) while nothing reads the cache. The index of the first
// reserved entry goes to *first. Returns the number reserved, or -1 (the
// cache as it was) when its free slots or the heap cannot take them all.
int envelope_cache_reserve_overviews(envelope_cache *cache, const wav_audio &ref, const wav_audio &dut, int64_t offset,
                                     int *first);
void envelope_cache_fill_entry(envelope_cache *cache, int index);

// The whole-file columns of every channel in both modes, as
// envelope_cache_fill_overviews gives them, gathered from the file's frames
// fed in order in blocks of any size: memory that follows the columns, not
// the file. Each channel's arrays are the caller's (allocated with
// envelope_columns_alloc) and must outlive the feeding; a column is written
// once its last frame has been fed, so every column is complete once all
// `frames` frames were fed (at once for a file without frames).
struct envelope_overview_stream {
    static constexpr uint32_t MAX_CHANNELS = envelope_cache::SLOTS / 2;
    uint32_t channels = 0;
    int64_t span = 0;        // frames of the file
    int64_t fed = 0;         // frames fed so far
    int column = 0;          // the column being gathered; ENVELOPE_COLUMNS when all are done
    int64_t column_end = 0;  // its end frame (excluded)
    // Per channel, the smallest and largest sample and magnitude of the
    // column so far (NaN while it has none).
    double mn[MAX_CHANNELS], mx[MAX_CHANNELS], small[MAX_CHANNELS], large[MAX_CHANNELS];
    envelope_columns *linear[MAX_CHANNELS];  // the caller's, per channel
    envelope_columns *db[MAX_CHANNELS];
};

// Starts gathering the columns of a file of `frames` frames and `channels`
// channels into linear[ch] and db[ch] (arrays of `channels` pointers to
// allocated columns). False (nothing started) when channels is 0 or above
// MAX_CHANNELS, or frames is negative.
bool envelope_overview_begin(envelope_overview_stream *s, uint32_t channels, int64_t frames,
                             envelope_columns *const *linear, envelope_columns *const *db);

// Feeds the next `count` frames (interleaved samples of the stream's
// channel count); frames past the file's end are not taken. Returns how
// many frames were taken.
int64_t envelope_overview_feed(envelope_overview_stream *s, sample_ptr samples, int64_t count);

// Appends the whole-file chart (as render_waveform_overview with one signal
// and no markers draws it) from columns already computed: those of
// envelope_overview_begin/feed, or of envelope_columns_fill over 0 .. frames.
//   sample_rate, frames  the file's
//   columns              the trace, in the mode db_mode
// False when an append failed or sample_rate is 0 (nothing appended then).
bool render_overview_from_columns(text_buffer *out, uint32_t sample_rate, int64_t frames,
                                  const envelope_columns &columns, bool db_mode, const char *id_suffix);

// Appends the chart.
//   ref, dut       the reference (or the only signal; its sample rate and
//                  frame count define the chart) and the DUT (null: one
//                  signal); read, never kept. The channel must exist in both.
//   offset         DUT frame = reference frame + offset
//   db_mode        true: levels in dB; false: linear amplitude
//   markers, marker_count
//                  events to mark (null or 0: none), in the given order
//   centre_line, centre_frame
//                  a dashed line at that reference frame when asked
//   first_frame, end_frame
//                  the stretch [first, end) of reference frames, clipped to
//                  the file; an empty stretch draws empty traces
//   id_suffix      appended to the element ids (null: nothing); "-energy"
//                  follows it in dB mode
//   title          the chart's accessible name (plain text)
//   cache          optional; columns already computed for the same trace and
//                  stretch are taken from it, new ones are kept in it
// Returns true when everything was appended; false when memory could not be
// obtained or an append failed (what was appended stays, with no data block
// after a failed SVG), or when the sample rate is 0 or the channel does not
// exist in a file (nothing appended then).
bool render_envelope_chart(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                           uint32_t channel, bool db_mode, const envelope_marker *markers, uint64_t marker_count,
                           bool centre_line, int64_t centre_frame, int64_t first_frame, int64_t end_frame,
                           const char *id_suffix, const char *title, envelope_cache *cache = nullptr);

// The chart over the whole reference, no centre line, titled
// "Full-file waveform overview".
bool render_waveform_overview(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                              uint32_t channel, bool db_mode, const envelope_marker *markers, uint64_t marker_count,
                              const char *id_suffix, envelope_cache *cache = nullptr);

// The linear chart of window_seconds around centre_frame (half = sample rate
// * 0.5 * window frames, cut towards zero, each side), no markers, the centre
// line at centre_frame, titled "Detail view around worst point".
bool render_waveform_detail(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                            uint32_t channel, int64_t centre_frame, double window_seconds, const char *id_suffix);

// Smallest and largest sample of `channel` over the frames [first, end)
// clipped to the audio; NaN samples are passed over (both outputs are NaN
// when every sample is). False (outputs untouched) when that range is empty
// or the channel does not exist.
bool channel_min_max(const wav_audio &audio, uint32_t channel, int64_t first, int64_t end, double *out_min,
                     double *out_max);

// As channel_min_max in dB: the smallest and largest of the samples' levels
// 20 log10 |x| (-140 for a zero sample), each raised to at least -140.
bool channel_db_range(const wav_audio &audio, uint32_t channel, int64_t first, int64_t end, double *out_min,
                      double *out_max);

// Frames [*first, *end) of column `column` (0 .. 4095) of a stretch of `span`
// frames starting at s0 (before any clipping to a file).
void envelope_column_frames(int64_t s0, int64_t span, int column, int64_t *first, int64_t *end);

// Obtains the three arrays of `columns`; false (all released) when the heap
// refuses.
bool envelope_columns_alloc(envelope_columns *columns);

// Fills `columns` (allocated) for the trace of `channel` of `audio` over the
// stretch s0 .. s0 + span of reference frames shifted by `offset` into the file.
void envelope_columns_fill(const wav_audio &audio, uint32_t channel, int64_t s0, int64_t span, int64_t offset,
                           bool db_mode, envelope_columns *columns);

// Appends the path data of one trace: one closed outline per maximal run of
// valid columns, along the tops and back along the bottoms (nothing when no
// column is valid).
bool write_envelope_path(text_buffer *out, const double *min, const double *max, const uint8_t *valid, bool db_mode);

// Appends "min":[...],"max":[...],"valid":[...] of the 4096 columns, values
// "%.4f" and flags "%d" (the object braces are the caller's). Non-finite
// values are written as 0.
bool write_envelope_arrays_json(text_buffer *out, const double *min, const double *max, const uint8_t *valid);
