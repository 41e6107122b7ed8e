// Waveform envelope chart: the column table, the min/max or dB columns, the
// static SVG and the envelope_chart_data block.
#include "report/envelope_chart.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/alloc.h"
#include "report/page_kit.h"

namespace {

// Frame sums and differences are formed in 128 bits, so adding an offset or subtracting a start
// cannot overflow before to_int64 clamps the result back.
typedef __int128 wide;

// The SVG viewBox is 1000 by 200. The plot box runs from x 58 to 990 (932 wide) and y 10 to 156;
// the margins hold the axis labels.
constexpr double kViewWidth = 1000.0;
constexpr double kViewHeight = 200.0;
constexpr double kLeft = 58.0;
constexpr double kRight = 990.0;
constexpr double kTop = 10.0;
constexpr double kBottom = 156.0;
constexpr double kPlotWidth = kRight - kLeft;
constexpr double kMid = 83.0;       // y of amplitude 0
// kMid ± kHalfHeight gives 10 .. 156, so an amplitude of ±kAmpMax lands exactly on the plot's top
// and bottom edges.
constexpr double kHalfHeight = 73.0;
constexpr double kAmpMax = 1.2;
constexpr double kDbMin = ENVELOPE_FLOOR_DB;
constexpr double kDbMax = 20.0;

bool add(text_buffer *out, const char *text) { return text_buffer_append(out, text); }

int64_t to_int64(wide v) {
    if (v > wide(INT64_MAX)) return INT64_MAX;
    if (v < wide(INT64_MIN)) return INT64_MIN;
    return int64_t(v);
}

// A frame count formed in double precision, cut towards zero; held inside
// the 64-bit range (a span near 2^63 rounds up to 2^63).
wide frames_in(double v) {
    // 2^63 itself lies outside int64, and converting such a double to an integer is undefined.
    // Values at or beyond ±2^63 are therefore pinned before the cast.
    const double limit = std::ldexp(1.0, 63);
    if (v >= limit) return wide(INT64_MAX);
    if (v <= -limit) return wide(INT64_MIN);
    return wide(int64_t(v));
}

// An amplitude held on the axis (+-1.2); NaN at 0.
double amp_on_axis(double v) {
    // For example, 1.5 becomes 1.2 and -3.0 becomes -1.2.
    if (std::isnan(v)) return 0.0;
    return v < -kAmpMax ? -kAmpMax : v > kAmpMax ? kAmpMax : v;
}

// Amplitude 0.6 maps to 83 - 0.5 × 73 = 46.5. Anything above 1.2, and NaN, maps to the top edge at
// 10; anything below -1.2 is held at -1.2, which is the bottom edge at 156.
double amp_y(double v) {
    if (!(v <= kAmpMax)) return kTop;  // above the axis, and NaN
    const double low = v > -kAmpMax ? v : -kAmpMax;
    return kMid - low / kAmpMax * kHalfHeight;
}

// The scale maps -140 dB to kBottom and +20 dB to kTop. For example, -60 dB gives 156 - 80/160 ×
// 146 = 83. Levels above 20 are held at the top.
double db_y(double v) {
    if (!(v >= kDbMin)) return kBottom;  // below the axis, and NaN
    const double top = v < kDbMax ? v : kDbMax;
    return kBottom - (top + 140.0) / 160.0 * (kBottom - kTop);
}

// i is a column's left edge. Passing ENVELOPE_COLUMNS gives kRight, which is why callers use i + 1
// for a column's right edge.
double column_x(int i) { return double(i) / double(ENVELOPE_COLUMNS) * kPlotWidth + kLeft; }

// Fraction of the stretch at which a reference frame lies (0 for an empty
// stretch); wide difference, so no frame overflows.
double frame_fraction(int64_t frame, int64_t s0, int64_t span) {
    // A frame at 1500 in a stretch starting at 1000 with span 2000 gives 0.25. Frames outside the
    // stretch give values below 0 or above 1; the SVG clamps them, while the JSON keeps them raw.
    if (span <= 0) return 0.0;
    return double(wide(frame) - wide(s0)) / double(span);
}

double clamp01(double f) { return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f; }

// v when finite; else the nearer end of lo .. hi, and NaN at `nan_value`.
double finite_in(double v, double lo, double hi, double nan_value) {
    if (std::isnan(v)) return nan_value;
    if (std::isinf(v)) return v < 0 ? lo : hi;
    return v;
}

// Clipped frame range [a, b) of one file, or false when it is empty.
bool clip_to_file(const wav_audio &audio, wide first, wide end, int64_t *a, int64_t *b) {
    // A negative start, such as one produced by a negative offset, is cut to 0, and an end past
    // the file is cut to its length. For example, [-10, 20) on a 15-frame file becomes [0, 15).
    if (first < 0) first = 0;
    if (end > wide(audio.frames)) end = wide(audio.frames);
    if (first >= end) return false;
    *a = int64_t(first);
    *b = int64_t(end);
    return true;
}

// Smallest and largest sample of one channel over [a, b) (not empty). A NaN
// sample carries no value and is passed over; the result is NaN only when
// every sample is.
void scan_min_max(const wav_audio &audio, uint32_t channel, int64_t a, int64_t b, double *lo, double *hi) {
    // Integer samples are compared as raw codes and only the two extremes are widened. Codes
    // cannot be NaN, so the first sample seeds both. For float samples, both start as NaN; !(v >=
    // mn) is true against NaN, so the first non-NaN sample sets both extremes.
    const uint64_t stride = audio.channels;
    double mn = std::nan("");
    double mx = mn;
    with_samples(audio.samples + uint64_t(a) * stride + channel, [&](auto x) {
        if constexpr (decltype(x)::integer) {
            with_stride(stride, [&](auto step) {
                using code_type = decltype(x.code(0));
                code_type least = x.code(0), most = least;
                for (int64_t i = 1; i < b - a; ++i) {
                    const code_type c = x.code(uint64_t(i) * step);
                    least = c < least ? c : least;
                    most = c > most ? c : most;
                }
                mn = x.widen_code(least);
                mx = x.widen_code(most);
            });
        } else {
            for (int64_t i = 0; i < b - a; ++i) {
                const double v = x[uint64_t(i) * stride];
                if (std::isnan(v)) continue;
                if (!(v >= mn)) mn = v;
                if (!(v <= mx)) mx = v;
            }
        }
    });
    *lo = mn;
    *hi = mx;
}

// For example, 0.5 gives about -6.02 dB. Zero, and any level that would fall below kDbMin, is held
// at kDbMin. NaN passes through for the caller to handle.
double level_db(double magnitude) {
    if (std::isnan(magnitude)) return magnitude;
    if (magnitude == 0.0) return kDbMin;
    const double db = 20.0 * std::log10(magnitude);
    return db > kDbMin ? db : kDbMin;
}

// Appends a JSON string's content that is also safe inside a script
// element: escaped as JSON, with '<' as \u003c so no "</script>" can close it.
bool append_json_in_script(text_buffer *out, const char *text) {
    // The runs between the '<' go whole, so their characters stay whole.
    const size_t n = strlen(text);
    heap_array<char> copy = alloc_array<char>(n + 1);
    if (!copy) return false;
    memcpy(copy.get(), text, n + 1);
    for (char *run = copy.get();;) {
        char *lt = strchr(run, '<');
        if (lt) *lt = '\0';
        // Empty runs, such as a leading '<' or two '<' in a row, append nothing between the
        // escapes.
        if (*run && !text_buffer_append_json(out, run)) return false;
        if (!lt) return true;
        if (!add(out, "\\u003c")) return false;
        run = lt + 1;
    }
}

// dB mode draws nine lines from +20 down to -140 dB in 20 dB steps. Amplitude mode draws thirteen
// lines from +1.2 down to -1.2 in 0.2 steps. Labels are right-aligned at x 52 and set 3 units
// lower to sit centred on their line.
bool write_level_grid(text_buffer *out, bool db_mode) {
    char label[64];
    if (db_mode) {
        for (int i = 0; i <= 8; ++i) {
            const double db = 20.0 - 20.0 * i;
            const double y = db_y(db);
            std::snprintf(label, sizeof label, "%.0f", db);
            if (!svg_line(out, kLeft, y, kRight, y, "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.55\"") ||
                !svg_text(out, 52.0, y + 3.0, "font-size=\"9.5\" text-anchor=\"end\" fill=\"var(--muted)\"", label)) {
                return false;
            }
        }
        return true;
    }
    double v = kAmpMax;
    for (int i = 0; i < 13; ++i, v -= 0.2) {
        const double y = amp_y(v);
        std::snprintf(label, sizeof label, "%+.1f", v);
        // Repeated subtraction of 0.2 does not land exactly on 0, so the zero line, drawn
        // brighter, is found by a tolerance.
        const char *tail = std::fabs(v) < 1e-9 ? "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.9\""
                                                : "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.55\"";
        if (!svg_line(out, kLeft, y, kRight, y, tail) ||
            !svg_text(out, 52.0, y + 3.0, "font-size=\"9.5\" text-anchor=\"end\" fill=\"var(--muted)\"", label)) {
            return false;
        }
    }
    return true;
}

// Six ticks across the stretch, labelled with the time from the start of
// the file: minutes and seconds when the stretch ends at a minute or later.
bool write_time_grid(text_buffer *out, int64_t s0, int64_t span, double rate) {
    // The minute format is chosen once, from the stretch's end time, so every label shares one
    // format. Major ticks are 932 / 5 = 186.4 units apart, with three minor lines at their
    // quarters.
    const bool minutes = (double(s0) + double(span)) / rate >= 60.0;
    const double tick_width = kPlotWidth / 5.0;
    for (int i = 0; i <= 5; ++i) {
        const double x = double(i) / 5.0 * kPlotWidth + kLeft;
        const double t = double(s0) / rate + (double(span) / rate) * double(i) / 5.0;
        if (i < 5) {
            for (int q = 1; q <= 3; ++q) {
                const double mx = x + tick_width * double(q) / 4.0;
                if (!svg_line(out, mx, kTop, mx, kBottom,
                              "stroke=\"var(--line-strong)\" stroke-width=\"1\" opacity=\"0.5\"")) {
                    return false;
                }
            }
        }
        if (!svg_line(out, x, kTop, x, kBottom, "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.5\"") ||
            !text_buffer_appendf(out,
                                 "<text x=\"%.2f\" y=\"%.2f\" font-size=\"9.5\" text-anchor=\"middle\" "
                                 "fill=\"var(--muted)\">",
                                 x, 170.0)) {
            return false;
        }
        bool ok;
        if (minutes) {
            // Whole seconds in 64 bits: a long file's minutes overflow an int.
            const double rounded = std::floor(t + 0.5);
            const int64_t whole = rounded < 9.2e18 ? int64_t(rounded) : INT64_MAX;
            ok = text_buffer_appendf(out, "%" PRId64 ":%02" PRId64, whole / 60, whole % 60);
        } else {
            ok = text_buffer_appendf(out, "%.1fs", t);
        }
        if (!ok || !add(out, "</text>\n")) return false;
    }
    return true;
}

bool write_trace(text_buffer *out, const envelope_columns &c, bool db_mode, bool dut) {
    return text_buffer_appendf(out, "<path fill=\"var(%s)\" fill-opacity=\"%.2f\" stroke=\"none\" data-trace=\"%s\" d=\"",
                               dut ? "--dut-trace" : "--ref-trace", dut ? 0.55 : 0.85, dut ? "dut" : "ref") &&
           write_envelope_path(out, c.min.get(), c.max.get(), c.valid.get(), db_mode) && add(out, "\"/>\n");
}

bool write_trace_json(text_buffer *out, const char *key, const envelope_columns &c) {
    return text_buffer_appendf(out, "\"%s\":{", key) &&
           write_envelope_arrays_json(out, c.min.get(), c.max.get(), c.valid.get()) && add(out, "}");
}

// The frames of a whole-file chart of audio, held within int64_t.
int64_t whole_span(const wav_audio &audio) {
    return audio.frames > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(audio.frames);
}

// The key a cache entry is found again by.
void set_key(envelope_cache_entry &e, const wav_audio &audio, uint32_t channel, int64_t s0, int64_t span,
             int64_t offset, bool db_mode) {
    // The key includes the sample pointer and frame count as well as the audio record's address.
    // An audio record reused with other data therefore does not match an old entry.
    e.audio = &audio;
    e.samples = audio.samples;
    e.frames = audio.frames;
    e.channel = channel;
    e.s0 = s0;
    e.span = span;
    e.offset = offset;
    e.db_mode = db_mode;
}

// The columns of one trace: from the cache when it holds them, else
// computed into `own` (and kept in the cache when a slot is free).
const envelope_columns *trace_columns(envelope_cache *cache, envelope_columns *own, const wav_audio &audio,
                                      uint32_t channel, int64_t s0, int64_t span, int64_t offset, bool db_mode) {
    // The lookup is a linear search. On a hit, the cached columns are returned. On a miss with a
    // free slot, a new entry is filled and kept; a failed allocation returns null. With no cache,
    // or a full one, the columns are computed into own, which the caller must already have
    // allocated.
    if (cache) {
        for (int i = 0; i < cache->count; ++i) {
            const envelope_cache_entry &e = cache->entries[i];
            if (e.audio == &audio && e.samples == audio.samples && e.frames == audio.frames && e.channel == channel &&
                e.s0 == s0 && e.span == span && e.offset == offset && e.db_mode == db_mode) {
                return &e.columns;
            }
        }
        if (cache->count < envelope_cache::SLOTS) {
            envelope_cache_entry &e = cache->entries[cache->count];
            if (!envelope_columns_alloc(&e.columns)) return nullptr;
            envelope_columns_fill(audio, channel, s0, span, offset, db_mode, &e.columns);
            set_key(e, audio, channel, s0, span, offset, db_mode);
            ++cache->count;
            return &e.columns;
        }
    }
    envelope_columns_fill(audio, channel, s0, span, offset, db_mode, own);
    return own;
}

// The SVG and the data block of a chart whose columns are known: the
// stretch s0 .. s0 + span of reference frames, one trace or two.
bool draw_chart(text_buffer *out, uint32_t sample_rate, int64_t s0, int64_t span, const envelope_columns &ref_cols,
                const envelope_columns *dut_cols, bool db_mode, const envelope_marker *markers,
                uint64_t marker_count, bool centre_line, int64_t centre_frame, const char *id_suffix,
                const char *title) {
    const bool dut = dut_cols != nullptr;
    char id[64];
    // In dB mode "-energy" is appended to the id, so a channel's linear and dB charts never share
    // an element id.
    std::snprintf(id, sizeof id, "%s%s", id_suffix ? id_suffix : "", db_mode ? "-energy" : "");
    const double rate = double(sample_rate);

    bool ok = text_buffer_appendf(out,
                                  "<svg viewBox=\"0 0 %.0f %.0f\" preserveAspectRatio=\"none\" class=\"cv-envelope\" "
                                  "id=\"cv-envelope-svg%s\" role=\"img\" aria-label=\"",
                                  kViewWidth, kViewHeight, id) &&
              text_buffer_append_html(out, title ? title : "") &&
              text_buffer_appendf(out, "%s\">\n", dut ? ", reference vs. DUT" : "");
    ok = ok && svg_line(out, kLeft, kTop, kLeft, kBottom, "stroke=\"var(--ink-soft)\" stroke-width=\"1.4\"") &&
         svg_line(out, kLeft, kBottom, kRight, kBottom, "stroke=\"var(--ink-soft)\" stroke-width=\"1.4\"");
    ok = ok && write_level_grid(out, db_mode) && write_time_grid(out, s0, span, rate);
    ok = ok && svg_text(out, 524.0, 184.0, "font-size=\"10.5\" text-anchor=\"middle\" fill=\"var(--ink-soft)\"",
                        "Time (s)") &&
         svg_text(out, 14.0, 83.0,
                  "font-size=\"10.5\" text-anchor=\"middle\" fill=\"var(--ink-soft)\" "
                  "transform=\"rotate(-90 14.00 83.00)\"",
                  db_mode ? "Amplitude (dB)" : "Amplitude");
    ok = ok && write_trace(out, ref_cols, db_mode, false);
    if (ok && dut) ok = write_trace(out, *dut_cols, db_mode, true);
    for (uint64_t m = 0; ok && m < marker_count; ++m) {
        const double x = span > 0 ? kLeft + clamp01(frame_fraction(markers[m].frame, s0, span)) * kPlotWidth : kLeft;
        ok = svg_line(out, x, kTop, x, kBottom,
                      "stroke=\"var(--fail)\" stroke-width=\"1\" stroke-dasharray=\"3,2\"") &&
             // Turned a quarter left, the label must end at its anchor and
             // hang right of it to run down into the plot beside its line
             // (anchored at its start it would run up out of the chart).
             text_buffer_appendf(out,
                                 "<text x=\"%.2f\" y=\"%.2f\" font-size=\"9\" fill=\"var(--fail)\" "
                                 "transform=\"rotate(-90 %.2f %.2f)\" text-anchor=\"end\" "
                                 "dominant-baseline=\"hanging\">",
                                 x + 3.0, 12.0, x + 3.0, 12.0) &&
             text_buffer_append_html(out, markers[m].label ? markers[m].label : "") && add(out, "</text>\n");
    }
    // With an empty span, the centre line sits at x 524, the middle of the plot between 58 and
    // 990.
    if (ok && centre_line) {
        const double x = span > 0 ? kLeft + clamp01(frame_fraction(centre_frame, s0, span)) * kPlotWidth : 524.0;
        ok = svg_line(out, x, kTop, x, kBottom,
                      "stroke=\"var(--line)\" stroke-width=\"1.5\" stroke-dasharray=\"4,3\" opacity=\"0.8\"");
    }
    ok = ok && add(out, "</svg>\n");
    // The data block is written only after the SVG is complete, so a failure leaves no half-built
    // data block.
    if (!ok) return false;

    // totalFrames carries the span of the drawn stretch, not the file length. Each marker's "frac"
    // is the unclamped fraction with six decimals.
    ok = text_buffer_appendf(out,
                             "<script type=\"application/json\" id=\"cv-envelope-data%s\">{\"chartLeft\":%.1f,"
                             "\"chartRight\":%.1f,\"chartTop\":%.1f,\"chartBottom\":%.1f,\"sampleRate\":%u,"
                             "\"totalFrames\":%" PRId64 ",\"yScale\":\"%s\",\"dbMin\":%.1f,\"dbMax\":%.1f,",
                             id, kLeft, kRight, kTop, kBottom, sample_rate, span, db_mode ? "db" : "amp", kDbMin,
                             kDbMax) &&
         write_trace_json(out, "ref", ref_cols) && add(out, ",");
    ok = ok && (dut ? write_trace_json(out, "dut", *dut_cols) : add(out, "\"dut\":null"));
    ok = ok && add(out, ",\"markers\":[");
    for (uint64_t m = 0; ok && m < marker_count; ++m) {
        ok = text_buffer_appendf(out, "%s{\"label\":\"", m ? "," : "") &&
             append_json_in_script(out, markers[m].label ? markers[m].label : "") &&
             text_buffer_appendf(out, "\",\"frac\":%.6f}", frame_fraction(markers[m].frame, s0, span));
    }
    return ok && add(out, "]}</script>\n");
}

}  // namespace

// For example, with span 8192, column 3 covers s0 + 6 to s0 + 8. The end of one column is computed
// exactly like the start of the next, so the columns tile the stretch with no gap or overlap.
void envelope_column_frames(int64_t s0, int64_t span, int column, int64_t *first, int64_t *end) {
    // c * 2^-12 * span in double precision, cut towards zero: the arithmetic
    // the column table has always had, exact up to 2^53 frames.
    const double step = std::ldexp(1.0, -12);
    *first = to_int64(wide(s0) + frames_in(double(column) * step * double(span)));
    *end = to_int64(wide(s0) + frames_in(double(column + 1) * step * double(span)));
}

// Allocation is all or nothing: if any array fails, all three are released, leaving the columns
// empty.
bool envelope_columns_alloc(envelope_columns *columns) {
    columns->min = alloc_array<double>(ENVELOPE_COLUMNS);
    columns->max = alloc_array<double>(ENVELOPE_COLUMNS);
    columns->valid = alloc_array<uint8_t>(ENVELOPE_COLUMNS);
    if (columns->min && columns->max && columns->valid) return true;
    columns->min.reset();
    columns->max.reset();
    columns->valid.reset();
    return false;
}

// Each column's frames are shifted by offset into this file's frames (offset is 0 for the
// reference) and then clipped. A column wholly outside the file is invalid and stores 0, 0. For
// example, with offset -100, column [0, 8) reads [-100, -92), which is empty. A zero span makes
// every column invalid.
void envelope_columns_fill(const wav_audio &audio, uint32_t channel, int64_t s0, int64_t span, int64_t offset,
                           bool db_mode, envelope_columns *columns) {
    for (int c = 0; c < ENVELOPE_COLUMNS; ++c) {
        int64_t first = 0;
        int64_t end = 0;
        double lo = 0.0;
        double hi = 0.0;
        bool valid = false;
        if (span > 0) {
            envelope_column_frames(s0, span, c, &first, &end);
            const wide shifted_first = wide(first) + wide(offset);
            const wide shifted_end = wide(end) + wide(offset);
            int64_t a = 0;
            int64_t b = 0;
            if (clip_to_file(audio, shifted_first, shifted_end, &a, &b)) {
                valid = db_mode ? channel_db_range(audio, channel, a, b, &lo, &hi)
                                : channel_min_max(audio, channel, a, b, &lo, &hi);
            }
        }
        if (valid) {
            if (db_mode) {
                // A dB range of NaN, which happens when every sample was NaN, falls to the floor.
                // Infinities are pinned to the nearer end of kDbMin .. kDbMax.
                lo = finite_in(lo, kDbMin, kDbMax, kDbMin);
                hi = finite_in(hi, kDbMin, kDbMax, kDbMin);
            } else {
                // The axis shows +-1.2 and no more; held there, a float
                // file's 1e300 samples cost six characters a column rather
                // than three hundred.
                lo = amp_on_axis(lo);
                hi = amp_on_axis(hi);
            }
        } else {
            lo = 0.0;
            hi = 0.0;
        }
        columns->min.get()[c] = lo;
        columns->max.get()[c] = hi;
        columns->valid.get()[c] = valid ? 1 : 0;
    }
}

namespace {

// Writes the finished column of every channel: its extremes held on the axes,
// or an invalid column.
void finish_column(envelope_overview_stream *s, bool valid) {
    // Linear extremes are held on the amplitude axis. The dB values come from the smallest and
    // largest magnitudes, so a column of only NaN samples reads kDbMin. Both arrays get the same
    // valid flag.
    const size_t k = size_t(s->column);
    for (uint32_t ch = 0; ch < s->channels; ++ch) {
        envelope_columns &l = *s->linear[ch];
        envelope_columns &d = *s->db[ch];
        l.min[k] = valid ? amp_on_axis(s->mn[ch]) : 0.0;
        l.max[k] = valid ? amp_on_axis(s->mx[ch]) : 0.0;
        d.min[k] = valid ? finite_in(level_db(s->small[ch]), kDbMin, kDbMax, kDbMin) : 0.0;
        d.max[k] = valid ? finite_in(level_db(s->large[ch]), kDbMin, kDbMax, kDbMin) : 0.0;
        l.valid[k] = d.valid[k] = valid ? 1 : 0;
    }
}

// Moves on to the next column that holds frames, finishing every empty one
// on the way (a file shorter than the column count has some).
void next_column(envelope_overview_stream *s) {
    // The accumulators are reset to NaN so the first non-NaN sample seeds them. A column that
    // receives no frames, which happens when the span is shorter than the column count, is
    // finished as invalid, and the loop continues to the next column that has frames. The stream
    // always starts at frame 0, so column_end is an absolute frame.
    const double nan = std::nan("");
    while (++s->column < ENVELOPE_COLUMNS) {
        int64_t first = 0;
        int64_t end = 0;
        if (s->span > 0) envelope_column_frames(0, s->span, s->column, &first, &end);
        for (uint32_t ch = 0; ch < s->channels; ++ch) s->mn[ch] = s->mx[ch] = s->small[ch] = s->large[ch] = nan;
        if (first < end) {
            s->column_end = end;
            return;
        }
        finish_column(s, false);
    }
}

// The smallest and largest sample and magnitude of n frames of C channels,
// met in frame order with NaN passed over exactly as channel_min_max and
// channel_db_range meet them. C is the channel count, or 0 for one known
// only at run time (`channels`); the fixed counts keep the extremes in
// registers.
template <uint32_t C, class X>
void gather(envelope_overview_stream *s, X x, int64_t n, uint32_t channels) {
    // The running extremes are copied into locals, updated, and copied back. x + count steps one
    // interleaved frame, and comparisons against a NaN seed take the first real value.
    const uint32_t count = C ? C : channels;
    double mn[envelope_overview_stream::MAX_CHANNELS], mx[envelope_overview_stream::MAX_CHANNELS];
    double small[envelope_overview_stream::MAX_CHANNELS], large[envelope_overview_stream::MAX_CHANNELS];
    for (uint32_t ch = 0; ch < count; ++ch) {
        mn[ch] = s->mn[ch];
        mx[ch] = s->mx[ch];
        small[ch] = s->small[ch];
        large[ch] = s->large[ch];
    }
    for (int64_t i = 0; i < n; ++i, x = x + count) {
        for (uint32_t ch = 0; ch < count; ++ch) {
            const double v = x[ch];
            if (std::isnan(v)) continue;
            if (!(v >= mn[ch])) mn[ch] = v;
            if (!(v <= mx[ch])) mx[ch] = v;
            const double m = std::fabs(v);
            if (!(m >= small[ch])) small[ch] = m;
            if (!(m <= large[ch])) large[ch] = m;
        }
    }
    for (uint32_t ch = 0; ch < count; ++ch) {
        s->mn[ch] = mn[ch];
        s->mx[ch] = mx[ch];
        s->small[ch] = small[ch];
        s->large[ch] = large[ch];
    }
}

}  // namespace

bool envelope_overview_begin(envelope_overview_stream *s, uint32_t channels, int64_t frames,
                             envelope_columns *const *linear, envelope_columns *const *db) {
    // Zero channels, more than MAX_CHANNELS, or a negative frame count is refused. Starting at
    // column -1 lets next_column move to the first column that holds frames, finishing any empty
    // ones before it.
    if (channels == 0 || channels > envelope_overview_stream::MAX_CHANNELS || frames < 0) return false;
    *s = envelope_overview_stream();
    s->channels = channels;
    s->span = frames;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        s->linear[ch] = linear[ch];
        s->db[ch] = db[ch];
    }
    s->column = -1;
    next_column(s);
    return true;
}

// Each pass takes at most the frames left in the current column, so a column finishes exactly at
// its boundary even when a block spans several columns. Blocks must arrive in frame order. Fewer
// than count frames are taken only once every column has finished.
int64_t envelope_overview_feed(envelope_overview_stream *s, sample_ptr samples, int64_t count) {
    int64_t taken = 0;
    while (taken < count && s->column < ENVELOPE_COLUMNS) {
        const int64_t n = count - taken < s->column_end - s->fed ? count - taken : s->column_end - s->fed;
        with_samples(samples + uint64_t(taken) * s->channels, [&](auto x) {
            if (s->channels == 1) {
                // One and two channels compile with a fixed count; any other count uses the
                // run-time loop.
                gather<1>(s, x, n, 1);
            } else if (s->channels == 2) {
                gather<2>(s, x, n, 2);
            } else {
                gather<0>(s, x, n, s->channels);
            }
        });
        s->fed += n;
        taken += n;
        if (s->fed == s->column_end) {
            finish_column(s, true);
            next_column(s);
        }
    }
    return taken;
}

// This reserves ref/dut pairs for each channel, keyed exactly as render_waveform_overview looks
// them up: the whole reference span, linear, with the DUT at offset. The columns are left
// unfilled, and because the key already matches, each entry must be filled with
// envelope_cache_fill_entry before any chart is drawn from it. first receives the start index even
// when the call fails.
int envelope_cache_reserve_overviews(envelope_cache *cache, const wav_audio &ref, const wav_audio &dut, int64_t offset,
                                     int *first) {
    const uint32_t channels = ref.channels;
    *first = cache->count;
    if (channels > envelope_cache::SLOTS / 2 || dut.channels < channels ||
        cache->count + int(2 * channels) > envelope_cache::SLOTS)
        return -1;
    // The keys render_envelope_chart looks the traces up by.
    const int64_t span = whole_span(ref);
    int reserved = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        for (const wav_audio *audio : {&ref, &dut}) {
            envelope_cache_entry &e = cache->entries[cache->count + reserved];
            if (!envelope_columns_alloc(&e.columns)) {
                // On an allocation failure, every slot touched so far, including the failing one,
                // is reset. The count is left unchanged, so nothing stays half-reserved.
                for (int i = 0; i <= reserved; ++i) cache->entries[cache->count + i] = envelope_cache_entry();
                return -1;
            }
            set_key(e, *audio, c, 0, span, audio == &ref ? 0 : offset, false);
            ++reserved;
        }
    }
    cache->count += reserved;
    return reserved;
}

// The columns are computed from the key stored at reservation, so each entry depends only on its
// own key and audio.
void envelope_cache_fill_entry(envelope_cache *cache, int index) {
    envelope_cache_entry &e = cache->entries[index];
    envelope_columns_fill(*e.audio, e.channel, e.s0, e.span, e.offset, e.db_mode, &e.columns);
}

// One pass over the file fills both the linear and dB columns of every channel. Each channel's
// entries are a linear entry followed by a dB entry. They are keyed with offset 0, so they match
// charts that draw this audio unshifted, such as the reference.
bool envelope_cache_fill_overviews(envelope_cache *cache, const wav_audio &audio) {
    const uint32_t channels = audio.channels;
    if (!cache || channels == 0 || channels > envelope_cache::SLOTS / 2 ||
        cache->count + int(2 * channels) > envelope_cache::SLOTS) {
        return false;
    }
    // The stretch render_waveform_overview draws: the whole file.
    const int64_t span = whole_span(audio);
    envelope_cache_entry *linear[envelope_cache::SLOTS / 2];
    envelope_cache_entry *db[envelope_cache::SLOTS / 2];
    envelope_columns *linear_columns[envelope_cache::SLOTS / 2];
    envelope_columns *db_columns[envelope_cache::SLOTS / 2];
    for (uint32_t ch = 0; ch < channels; ++ch) {
        linear[ch] = &cache->entries[cache->count + int(2 * ch)];
        db[ch] = &cache->entries[cache->count + int(2 * ch) + 1];
        linear_columns[ch] = &linear[ch]->columns;
        db_columns[ch] = &db[ch]->columns;
        // If either allocation fails, every channel's columns allocated so far are released before
        // returning false.
        if (!envelope_columns_alloc(&linear[ch]->columns) || !envelope_columns_alloc(&db[ch]->columns)) {
            for (uint32_t k = 0; k <= ch; ++k) {
                linear[k]->columns = envelope_columns();
                db[k]->columns = envelope_columns();
            }
            return false;
        }
    }
    // The whole file as one block.
    envelope_overview_stream stream;
    envelope_overview_begin(&stream, channels, span, linear_columns, db_columns);
    envelope_overview_feed(&stream, audio.samples, span);
    for (uint32_t ch = 0; ch < channels; ++ch) {
        set_key(*linear[ch], audio, ch, 0, span, 0, false);
        set_key(*db[ch], audio, ch, 0, span, 0, true);
    }
    cache->count += int(2 * channels);
    return true;
}

// A zero rate is refused because the time grid divides by it. A negative frame count draws as an
// empty span.
bool render_overview_from_columns(text_buffer *out, uint32_t sample_rate, int64_t frames,
                                  const envelope_columns &columns, bool db_mode, const char *id_suffix) {
    if (sample_rate == 0) return false;
    return draw_chart(out, sample_rate, 0, frames > 0 ? frames : 0, columns, nullptr, db_mode, nullptr, 0, false, 0,
                      id_suffix, "Full-file waveform overview");
}

bool channel_min_max(const wav_audio &audio, uint32_t channel, int64_t first, int64_t end, double *out_min,
                     double *out_max) {
    int64_t a = 0;
    int64_t b = 0;
    // When the channel is absent or the clipped range is empty, false is returned and the outputs
    // are left untouched.
    if (channel >= audio.channels || !clip_to_file(audio, first, end, &a, &b)) return false;
    scan_min_max(audio, channel, a, b, out_min, out_max);
    return true;
}

bool channel_db_range(const wav_audio &audio, uint32_t channel, int64_t first, int64_t end, double *out_min,
                      double *out_max) {
    int64_t a = 0;
    int64_t b = 0;
    if (channel >= audio.channels || !clip_to_file(audio, first, end, &a, &b)) return false;
    // The level rises with the magnitude, so the extreme levels are those of
    // the smallest and largest magnitudes (NaN samples passed over).
    const uint64_t stride = audio.channels;
    double small = std::nan("");
    double large = small;
    with_samples(audio.samples + uint64_t(a) * stride + channel, [&](auto x) {
        if constexpr (decltype(x)::integer) {
            // For integer samples, least starts at INT64_MAX and most at 0, so the first magnitude
            // replaces least. The range is never empty here.
            int64_t least = INT64_MAX, most = 0;
            for (int64_t i = 0; i < b - a; ++i) {
                const int64_t c = x.code(uint64_t(i) * stride);
                const int64_t m = c < 0 ? -c : c;
                least = m < least ? m : least;
                most = m > most ? m : most;
            }
            small = x.widen_code(least);
            large = x.widen_code(most);
        } else {
            for (int64_t i = 0; i < b - a; ++i) {
                const double m = std::fabs(x[uint64_t(i) * stride]);
                if (std::isnan(m)) continue;
                if (!(m >= small)) small = m;
                if (!(m <= large)) large = m;
            }
        }
    });
    *out_min = level_db(small);
    *out_max = level_db(large);
    return true;
}

// Each run of consecutive valid columns becomes one closed shape. The top runs left to right with
// each column's max held flat across its width; the bottom returns right to left through each
// column's left edge at its min. For columns 2..3 the path is M x2,max2 L x3,max2 L x4,max3 L
// x3,min3 L x2,min2 Z. Invalid columns leave gaps.
bool write_envelope_path(text_buffer *out, const double *min, const double *max, const uint8_t *valid, bool db_mode) {
    auto y = [db_mode](double v) { return db_mode ? db_y(v) : amp_y(v); };
    int c = 0;
    while (c < ENVELOPE_COLUMNS) {
        if (!valid[c]) {
            ++c;
            continue;
        }
        const int a = c;
        while (c + 1 < ENVELOPE_COLUMNS && valid[c + 1]) ++c;
        const int b = c;
        if (!text_buffer_appendf(out, "M%.2f,%.2f L%.2f,%.2f ", column_x(a), y(max[a]), column_x(a + 1), y(max[a]))) {
            return false;
        }
        for (int i = a + 1; i <= b; ++i) {
            if (!text_buffer_appendf(out, "L%.2f,%.2f ", column_x(i + 1), y(max[i]))) return false;
        }
        for (int i = b; i >= a; --i) {
            if (!text_buffer_appendf(out, "L%.2f,%.2f ", column_x(i), y(min[i]))) return false;
        }
        if (!add(out, "Z ")) return false;
        ++c;
    }
    return true;
}

// The output is "min":[..],"max":[..],"valid":[..] with four decimals. A non-finite value is
// written as 0.
bool write_envelope_arrays_json(text_buffer *out, const double *min, const double *max, const uint8_t *valid) {
    const double *arrays[2] = {min, max};
    const char *names[2] = {"min", "max"};
    for (int k = 0; k < 2; ++k) {
        if (!text_buffer_appendf(out, k ? "],\"%s\":[" : "\"%s\":[", names[k])) return false;
        for (int c = 0; c < ENVELOPE_COLUMNS; ++c) {
            const double v = std::isfinite(arrays[k][c]) ? arrays[k][c] : 0.0;
            if (!text_buffer_appendf(out, "%s%.4f", c ? "," : "", v)) return false;
        }
    }
    if (!text_buffer_appendf(out, "],\"%s\":[", "valid")) return false;
    for (int c = 0; c < ENVELOPE_COLUMNS; ++c) {
        if (!text_buffer_appendf(out, "%s%d", c ? "," : "", valid[c] ? 1 : 0)) return false;
    }
    return add(out, "]");
}

bool render_envelope_chart(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                           uint32_t channel, bool db_mode, const envelope_marker *markers, uint64_t marker_count,
                           bool centre_line, int64_t centre_frame, int64_t first_frame, int64_t end_frame,
                           const char *id_suffix, const char *title, envelope_cache *cache) {
    // This refuses a zero rate or a channel missing from either file. A null markers pointer
    // forces the count to 0.
    if (ref.sample_rate == 0 || channel >= ref.channels || (dut && channel >= dut->channels)) return false;
    if (!markers) marker_count = 0;

    // Every buffer is obtained before anything is computed.
    envelope_columns ref_own;
    envelope_columns dut_own;
    // Every buffer is allocated before any column is computed. Without a cache, own buffers are
    // used. With a cache too full to take every new entry, own buffers are allocated as well,
    // because trace_columns falls back to them.
    if (!cache && (!envelope_columns_alloc(&ref_own) || (dut && !envelope_columns_alloc(&dut_own)))) return false;
    if (cache && cache->count + (dut ? 2 : 1) > envelope_cache::SLOTS &&
        (!envelope_columns_alloc(&ref_own) || (dut && !envelope_columns_alloc(&dut_own)))) {
        return false;
    }

    // The stretch is clamped to the reference file. A negative start becomes 0, an end past the
    // file becomes its length, and an end before the start gives span 0, which draws a chart with
    // every column invalid.
    const int64_t s0 = first_frame > 0 ? first_frame : 0;
    const int64_t file_end = whole_span(ref);
    const int64_t e0 = end_frame < file_end ? end_frame : file_end;
    const int64_t span = e0 > s0 ? e0 - s0 : 0;

    // The reference is read unshifted, while the DUT columns read its frames at the alignment
    // offset.
    const envelope_columns *ref_cols = trace_columns(cache, &ref_own, ref, channel, s0, span, 0, db_mode);
    const envelope_columns *dut_cols =
        dut ? trace_columns(cache, &dut_own, *dut, channel, s0, span, offset, db_mode) : nullptr;
    if (!ref_cols || (dut && !dut_cols)) return false;

    return draw_chart(out, ref.sample_rate, s0, span, *ref_cols, dut_cols, db_mode, markers, marker_count, centre_line,
                      centre_frame, id_suffix, title);
}

bool render_waveform_overview(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                              uint32_t channel, bool db_mode, const envelope_marker *markers, uint64_t marker_count,
                              const char *id_suffix, envelope_cache *cache) {
    return render_envelope_chart(out, ref, dut, offset, channel, db_mode, markers, marker_count, false, 0, 0,
                                 whole_span(ref), id_suffix, "Full-file waveform overview", cache);
}

bool render_waveform_detail(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                            uint32_t channel, int64_t centre_frame, double window_seconds, const char *id_suffix) {
    // Half the window in frames, cut towards zero; a window that is not a
    // number gives none, and one beyond any file is held at 2^62 frames.
    const double half_frames = double(ref.sample_rate) * 0.5 * window_seconds;
    const double limit = std::ldexp(1.0, 62);
    int64_t half = 0;
    if (half_frames >= limit) {
        half = int64_t(limit);
    } else if (half_frames <= -limit) {
        half = -int64_t(limit);
    } else if (!std::isnan(half_frames)) {
        half = int64_t(half_frames);
    }
    const int64_t first = to_int64(wide(centre_frame) - half);
    const int64_t end = to_int64(wide(centre_frame) + half);
    return render_envelope_chart(out, ref, dut, offset, channel, false, nullptr, 0, true, centre_frame, first, end,
                                 id_suffix, "Detail view around worst point");
}
