// Spectral snapshot chart: chart spectrum, frame placement, peak correction,
// the static SVG and the spectral_chart_data block.
#include "report/spectral_chart.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/spectrum.h"
#include "report/page_kit.h"

namespace {

// The view box is 1000 x 320 and the plot box spans x 58 .. 990 and y 12 .. 276, so the plot is
// 932 wide and 264 high. The page's zoom script gets these edges from the data block and uses them
// to redraw the chart.
constexpr double kViewWidth = 1000.0;
constexpr double kViewHeight = 320.0;
constexpr double kLeft = 58.0;
constexpr double kRight = 990.0;
constexpr double kTop = 12.0;
constexpr double kBottom = 276.0;
constexpr double kPlotWidth = kRight - kLeft;
constexpr double kPlotHeight = kBottom - kTop;
// The level axis runs from -140 to +20 dB, a span of 160 dB. level_y below uses these same numbers
// as literals (140 and 160), so a change here must also be made there.
constexpr double kDbMin = -140.0;
constexpr double kDbMax = 20.0;
constexpr double kFreqMin = 20.0;
// A fail difference cannot be shown beyond the chart's whole level span.
constexpr double kDiffLimit = kDbMax - kDbMin;


// Room for any "%.0f", "%+.1f" or "%.2f" of a finite double (at most 309
// digits, sign and decimals) with the longest label text around it.
constexpr size_t kLabelBytes = 400;

// v when finite; else the nearer end of lo .. hi, and NaN at `nan_value`.
double finite_in(double v, double lo, double hi, double nan_value) {
    // NaN is checked before infinity. isinf is false for NaN, so NaN would otherwise pass through
    // as a finite value.
    if (std::isnan(v)) return nan_value;
    if (std::isinf(v)) return v < 0 ? lo : hi;
    return v;
}

double level_y(double v) {
    // The negated comparison also sends NaN to the bottom edge. A comparison with NaN is false, so
    // the test is true for it. For example, -60 dB gives 276 - 80 / 160 * 264 = 144, and +20 dB or
    // more gives 12.
    if (!(v >= kDbMin)) return kBottom;  // below the range, and NaN
    const double top = v < kDbMax ? v : kDbMax;
    return kBottom - (top + 140.0) / 160.0 * kPlotHeight;
}

// n & (n - 1) clears the lowest set bit. The result is zero only when a single bit is set, and the
// n >= 2 test rules out 1 and 0.
bool is_pow2_at_least_2(uint64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

bool add(text_buffer *out, const char *text) { return text_buffer_append(out, text); }

// "%.0fk" from 1000 Hz up, else "%.0f" (the axis ticks).
void tick_label(char *buf, size_t size, double f) {
    // For example, 2000 Hz gives "2k" and 500 Hz gives "500".
    if (f >= 1000.0) {
        std::snprintf(buf, size, "%.0fk", f / 1000.0);
    } else {
        std::snprintf(buf, size, "%.0f", f);
    }
}

// The frame inside the overlap of the two files, or false when the overlap
// is shorter than n. Wide arithmetic: offsets and starts may be anything.
bool place_frame(const wav_audio &ref, const wav_audio *dut, int64_t offset, uint64_t n, const int64_t *frame_start,
                 int64_t *ref_start, int64_t *dut_start) {
    // 128-bit arithmetic lets -offset and frames - offset be computed without overflow, even for
    // INT64_MIN or for frame counts near the 64-bit limit.
    typedef __int128 wide;
    wide lo = 0;
    wide hi = wide(ref.frames);
    if (dut) {
        // The reference frames that fall inside the DUT are lo .. dut->frames - offset. For
        // example, with 1000 reference frames, 900 DUT frames and offset 50, that gives lo 0 and
        // hi 850. With offset -50 it gives lo 50 and hi 950.
        lo = offset < 0 ? -wide(offset) : 0;
        const wide dut_end = wide(dut->frames) - wide(offset);
        if (dut_end < hi) hi = dut_end;
    }
    const wide available = hi > lo ? hi - lo : 0;
    const wide size = wide(n);
    if (size > available) return false;
    wide s;
    if (frame_start) {
        s = *frame_start > lo ? wide(*frame_start) : lo;
    } else {
        // Without a wanted start, the frame is centred in the overlap. For example, lo 0, hi 850
        // and n 256 give s = 425 - 128 = 297, and a DUT start of 347 at offset 50.
        s = lo + available / 2 - size / 2;
        if (s < lo) s = lo;
    }
    // A wanted start past the end is pulled back so the frame ends at hi. Because size <=
    // available was checked above, s stays at or above lo.
    if (s + size > hi) s = hi - size;
    *ref_start = int64_t(s);
    *dut_start = dut ? int64_t(s + wide(offset)) : 0;
    return true;
}

// The chart id: "-linear" on the linear scale, then the suffix, at most 63
// characters.
void chart_id(char *buf, size_t size, uint32_t scale, const char *suffix) {
    // snprintf cuts a long suffix to fit the 64-byte buffer, so the same id is used for both the
    // SVG and the data element.
    std::snprintf(buf, size, "%s%s", scale == SPECTRAL_SCALE_LINEAR ? "-linear" : "", suffix ? suffix : "");
}

// An optional threshold. given is false when the pointer is null or the value is NaN. db then
// stays 0 and is only formatted into a label that is never drawn.
struct tier {
    bool given = false;
    double db = 0.0;
};

tier optional_tier(const double *value) {
    tier t;
    if (value && !std::isnan(*value)) {
        t.given = true;
        // An infinite threshold is clamped to -140 or +20, so it is still drawn, at the plot edge.
        t.db = finite_in(*value, kDbMin, kDbMax, kDbMin);
    }
    return t;
}

bool write_grid(text_buffer *out, double nyquist, uint32_t scale) {
    char label[kLabelBytes];
    const bool log = scale != SPECTRAL_SCALE_LINEAR;
    // Minor level lines.
    for (double db = 10.0; db >= -130.0; db -= 20.0) {
        const double y = level_y(db);
        if (!svg_line(out, kLeft, y, kRight, y, "stroke=\"var(--line-strong)\" stroke-width=\"1\" opacity=\"0.6\"")) {
            return false;
        }
    }
    // Minor frequency lines of the logarithmic scale.
    if (log) {
        // The minor multipliers skip 1, 2 and 5, which are drawn as labelled majors below. The
        // 64-line cap limits the output.
        static const double minor_m[] = {3, 4, 6, 7, 8, 9};
        int drawn = 0;
        for (int e = 1; e <= 5 && drawn < 64; ++e) {
            for (double m : minor_m) {
                const double f = m * std::pow(10.0, e);
                if (f < kFreqMin || f > nyquist || drawn >= 64) continue;
                const double x = freq_to_x(f, nyquist, scale);
                if (!svg_line(out, x, kTop, x, kBottom,
                              "stroke=\"var(--line-strong)\" stroke-width=\"1\" opacity=\"0.55\"")) {
                    return false;
                }
                ++drawn;
            }
        }
    }
    // Axes.
    if (!svg_line(out, kLeft, kTop, kLeft, kBottom, "stroke=\"var(--ink-soft)\" stroke-width=\"1.4\"") ||
        !svg_line(out, kLeft, kBottom, kRight, kBottom, "stroke=\"var(--ink-soft)\" stroke-width=\"1.4\"")) {
        return false;
    }
    // Major level lines with their labels.
    for (double db = 20.0; db >= -140.0; db -= 20.0) {
        const double y = level_y(db);
        std::snprintf(label, sizeof label, "%.0f", db);
        if (!svg_line(out, kLeft, y, kRight, y, "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.55\"") ||
            !svg_text(out, 52.0, y + 3.0, "font-size=\"9.5\" text-anchor=\"end\" fill=\"var(--muted)\"", label)) {
            return false;
        }
    }
    // Frequency ticks.
    double ticks[16];
    int tick_count = 0;
    if (log) {
        static const double major_m[] = {1, 2, 5};
        for (int e = 1; e <= 5; ++e) {
            for (double m : major_m) {
                const double f = m * std::pow(10.0, e);
                // Candidates are 1, 2 and 5 times 10 .. 100000. Those below 20 Hz or above the
                // nyquist are dropped. For example, a nyquist of 24000 keeps 20, 50, 100, ...,
                // 20000 (9 ticks).
                if (f >= kFreqMin && f <= nyquist && tick_count < 16) ticks[tick_count++] = f;
            }
        }
    } else if (nyquist > 0.0) {
        // A linear axis aims for about five ticks. For example, a nyquist of 22050 gives the next
        // figure up, 50000, then 10000 after dividing by 5 and rounding. The ticks are then 0, 10k
        // and 20k.
        const double step0 = nice_axis_step(nyquist, false) / 5.0;
        double step;
        double limit;
        if (step0 <= 0.0) {
            step = 1.0;
            limit = nyquist + 1e-9;
        } else {
            step = nice_axis_step(step0, true);
            // The small tolerance keeps a tick that lands on the nyquist despite rounding in k *
            // step.
            limit = nyquist + 1e-9 * step;
        }
        if (step > 0.0 && limit >= 0.0) {
            // The tick_count < 16 test stops the loop before the fixed array of 16 ticks
            // overflows.
            for (int k = 0; tick_count < 16; ++k) {
                const double f = k * step;
                if (f > limit) break;
                ticks[tick_count++] = f;
            }
        }
    }
    for (int i = 0; i < tick_count; ++i) {
        const double x = freq_to_x(ticks[i], nyquist, scale);
        tick_label(label, sizeof label, ticks[i]);
        if (!svg_line(out, x, kTop, x, kBottom, "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.55\"") ||
            !svg_text(out, x, 290.0, "font-size=\"9.5\" text-anchor=\"middle\" fill=\"var(--muted)\"", label)) {
            return false;
        }
    }
    // The top of a logarithmic axis, when no tick is near it.
    if (log && tick_count > 0 && freq_to_x(ticks[tick_count - 1], nyquist, scale) < kRight - 40.0) {
        std::snprintf(label, sizeof label, "%.1fk", nyquist / 1000.0);
        if (!svg_line(out, kRight, kTop, kRight, kBottom,
                      "stroke=\"var(--ink-soft)\" stroke-width=\"1\" opacity=\"0.55\"") ||
            !svg_text(out, kRight, 290.0, "font-size=\"9.5\" text-anchor=\"end\" fill=\"var(--muted)\"", label)) {
            return false;
        }
    }
    // Axis titles.
    return svg_text(out, 524.0, 304.0, "font-size=\"10.5\" text-anchor=\"middle\" fill=\"var(--ink-soft)\"",
                    "Frequency (Hz)") &&
           svg_text(out, 14.0, 144.0,
                    "font-size=\"10.5\" text-anchor=\"middle\" fill=\"var(--ink-soft)\" "
                    "transform=\"rotate(-90 14.00 144.00)\"",
                    "Amplitude (dB)");
}

// A band of the accent colour between two levels, across the plot. The
// upper edge is whichever level lies higher, so thresholds given in the
// wrong order never make a negative height.
bool write_band(text_buffer *out, double from_db, double to_db) {
    // Because level_y clamps, a level outside -140 .. +20 only reaches the plot edge.
    const double y0 = level_y(from_db);
    const double y1 = level_y(to_db);
    const double top = y0 < y1 ? y0 : y1;
    const double height = y0 < y1 ? y1 - y0 : y0 - y1;
    return text_buffer_appendf(out,
                               "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"var(--accent)\" "
                               "opacity=\"0.05\"/>\n",
                               kLeft, top, kPlotWidth, height);
}

bool write_fail_marker(text_buffer *out, const double *ref_levels, const double *dut_levels, uint64_t bins,
                       double bin_hz, double nyquist, uint32_t scale, double freq, double diff) {
    // The marker sits on the bin nearest the fail frequency. Negative or NaN quotients use bin 0,
    // and anything at or past the last bin uses bins - 1. bins is at least 1 because n >= 2.
    const double q = freq / bin_hz;
    uint64_t k = 0;
    if (q >= double(bins - 1)) {
        k = bins - 1;
    } else if (q > 0.0) {
        k = uint64_t(std::llround(q));
    }
    // The marker rides on whichever trace is higher at that bin, 10 units above it. The downward
    // triangle spans fy + 11 .. fy + 20, and the label box sits above it from fy - 22 to fy - 6.
    const double level = ref_levels[k] > dut_levels[k] ? ref_levels[k] : dut_levels[k];
    const double fx = freq_to_x(freq, nyquist, scale);
    const double fy = level_y(level) - 10.0;
    char label[kLabelBytes];
    std::snprintf(label, sizeof label, "Fail %+.1fdB", diff);
    // The box width is estimated at 5.6 units per character plus 12 of padding. For example, "Fail
    // +3.5dB" has 11 characters and gives 73.6.
    const double w = 5.6 * double(std::strlen(label)) + 12.0;
    return text_buffer_appendf(out,
                               "<path d=\"M%.2f,%.2f l-5,-9 l10,0 Z\" fill=\"var(--fail)\" stroke=\"var(--fail-line)\" "
                               "stroke-width=\"1\"/>\n",
                               fx, fy + 20.0) &&
           text_buffer_appendf(out,
                               "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"16\" rx=\"4\" "
                               "fill=\"var(--fail-soft)\" stroke=\"var(--fail-line)\" stroke-width=\"1\"/>\n",
                               fx - w / 2.0, fy - 22.0, w) &&
           svg_text(out, fx, fy - 10.5,
                    "font-size=\"10\" font-weight=\"700\" text-anchor=\"middle\" fill=\"var(--fail)\"", label);
}

// One labelled peak; j is its position in ascending frequency.
bool write_peak(text_buffer *out, double freq, double level, uint64_t j, double nyquist, uint32_t scale) {
    const double px = freq_to_x(freq, nyquist, scale);
    const double py = level_y(level);
    // Odd-numbered peaks in frequency order get a 40-unit leader and even ones a 20-unit leader.
    // This staggers the labels of neighbouring peaks. The data block's "tier" field carries the
    // same j % 2.
    double end = py - (j % 2 == 1 ? 40.0 : 20.0);
    double level_label_y = end - 3.0;
    double freq_label_y = level_label_y - 11.0;
    // The frequency label may not rise above y 20, so the leader and both labels move down
    // together. For example, py 30 with j 0 gives a frequency label at -4, and all three shift
    // down by 24.
    if (freq_label_y < 20.0) {
        const double down = 20.0 - freq_label_y;
        end += down;
        level_label_y += down;
        freq_label_y += down;
    }
    if (!text_buffer_appendf(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.6\" fill=\"var(--accent)\"/>\n", px, py) ||
        !svg_line(out, px, py - 8.0, px, end, "stroke=\"var(--accent)\" stroke-width=\"1\" opacity=\"0.7\"")) {
        return false;
    }
    // Labels go straight into the page: any finite value fits.
    const bool freq_ok =
        text_buffer_appendf(out,
                            "<text x=\"%.2f\" y=\"%.2f\" font-size=\"9.5\" font-weight=\"700\" text-anchor=\"middle\" "
                            "fill=\"var(--ink)\">",
                            px, freq_label_y) &&
        (freq >= 1000.0 ? text_buffer_appendf(out, "%.2fk", freq / 1000.0) : text_buffer_appendf(out, "%.0f", freq)) &&
        add(out, "</text>\n");
    return freq_ok &&
           text_buffer_appendf(out,
                               "<text x=\"%.2f\" y=\"%.2f\" font-size=\"8.5\" text-anchor=\"middle\" "
                               "fill=\"var(--muted)\">%.1fdB</text>\n",
                               px, level_label_y, level);
}

// prefix is "" for the first marker and "," for the rest, which keeps the JSON array well formed.
// The label text is escaped by text_buffer_append_json.
bool write_marker_json(text_buffer *out, const char *prefix, double db, const char *text) {
    return text_buffer_appendf(out, "%s{\"db\":%.2f,\"text\":\"", prefix, db) && text_buffer_append_json(out, text) &&
           add(out, "\",\"color\":\"--gate\",\"dash\":\"4,3\",\"align\":\"left\"}");
}

}  // namespace

bool hann_magnitude_spectrum_db(const wav_audio &audio, uint32_t channel, int64_t first_frame, uint64_t n,
                                double *levels) {
    // This wrapper adds the chart's empty level for zero-amplitude bins and leaves the last
    // argument null.
    return hann_padded_spectrum(audio.samples, audio.frames, audio.channels, channel, first_frame, n,
                                SPECTRAL_CHART_EMPTY_DB, levels, nullptr);
}

double corrected_peak_level_db(const double *levels, uint64_t count) {
    if (count == 0) return SPECTRAL_CHART_EMPTY_DB;
    if (count < 2) return levels[0];
    // The strict > keeps the first of equal maxima.
    uint64_t k = 0;
    for (uint64_t i = 1; i < count; ++i) {
        if (levels[i] > levels[k]) k = i;
    }
    // The fit needs both neighbours, so a maximum at the last bin is returned as it is. So is one
    // at bins 0 or 1.
    if (k < 2 || k == count - 1) return levels[k];
    hann_peak_fit fit;
    if (!hann_fit_peak(std::pow(10.0, levels[k - 1] / 20.0), std::pow(10.0, levels[k] / 20.0),
                       std::pow(10.0, levels[k + 1] / 20.0), &fit)) {
        // Levels beyond the range of the linear scale (some thousands of dB
        // either way): the same ratio, taken relative to the largest bin.
        if (!hann_fit_peak(std::pow(10.0, (levels[k - 1] - levels[k]) / 20.0), 1.0,
                           std::pow(10.0, (levels[k + 1] - levels[k]) / 20.0), &fit)) {
            return levels[k];
        }
    }
    // Subtracting 20 log10 of the fitted gain turns the window's gain at the true peak into a
    // level correction.
    return levels[k] - 20.0 * std::log10(fit.gain);
}

void argsort_ascending(const double *values, uint64_t count, uint64_t *order) {
    for (uint64_t i = 0; i < count; ++i) order[i] = i;
    for (uint64_t i = 1; i < count; ++i) {
        const uint64_t moving = order[i];
        uint64_t j = i;
        // The strict > moves only larger values past the current one, so equal values keep their
        // input order.
        while (j > 0 && values[order[j - 1]] > values[moving]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = moving;
    }
}

double nice_axis_step(double span, bool rounded) {
    if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
    // The span is split into a mantissa f in 1 .. 10 and a power of ten. For example, 24000 gives
    // a power of 10000 and f 2.4. That becomes 5 (50000) unrounded and 2 (20000) rounded.
    const double e = std::floor(std::log10(span));
    const double power = std::pow(10.0, e);
    const double f = span / power;
    double figure;
    if (rounded) {
        figure = f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0;
    } else {
        figure = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    }
    return figure * power;
}

double freq_to_x(double freq_hz, double nyquist_hz, uint32_t freq_scale) {
    if (!(nyquist_hz > 0.0) || !std::isfinite(nyquist_hz)) return kLeft;
    // A non-finite frequency is first clamped to 0 .. nyquist, with NaN at 0. The linear branch
    // also clamps finite values, while the logarithmic branch only raises values below 20 Hz.
    const double f = finite_in(freq_hz, 0.0, nyquist_hz, 0.0);
    if (freq_scale == SPECTRAL_SCALE_LINEAR) {
        const double c = f < 0.0 ? 0.0 : f > nyquist_hz ? nyquist_hz : f;
        return kLeft + c / nyquist_hz * kPlotWidth;
    }
    // For example, with a nyquist of 24000 there are log10(1200) = 3.08 decades. 1 kHz then lands
    // at 58 + 1.70 / 3.08 * 932, about 572.
    const double decades = std::log10(nyquist_hz) - std::log10(kFreqMin);
    if (!(decades > 0.0)) return kLeft;
    const double c = f > kFreqMin ? f : kFreqMin;
    return kLeft + (std::log10(c) - std::log10(kFreqMin)) / decades * kPlotWidth;
}

bool write_double_array_json(text_buffer *out, const char *key, const double *values, uint64_t count) {
    if (!text_buffer_appendf(out, "\"%s\":[", key)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        // finite_in leaves finite values alone, so a finite level below -140 is written as it is.
        // Only NaN and infinities are replaced.
        if (!text_buffer_appendf(out, "%s%.2f", i ? "," : "", finite_in(values[i], kDbMin, kDbMax, kDbMin))) {
            return false;
        }
    }
    return add(out, "]");
}

bool write_threshold_marker(text_buffer *out, double level_db, const char *label) {
    const double y = level_y(level_db);
    // The label sits 3 units above its line. A level below the plot, or NaN, puts the line on the
    // bottom edge and the label at 273.
    const double label_y = level_db < kDbMin ? 273.0 : y - 3.0;
    return svg_line(out, kLeft, y, kRight, y, "stroke=\"var(--gate)\" stroke-width=\"1\" stroke-dasharray=\"4,3\"") &&
           svg_text(out, 64.0, label_y, "font-size=\"10\" text-anchor=\"start\" fill=\"var(--gate)\"", label);
}

bool write_spectrum_polyline(text_buffer *out, const double *levels, uint64_t bins, double bin_hz, double nyquist_hz,
                             const char *colour_property, uint32_t freq_scale) {
    if (!text_buffer_appendf(out, "<polyline fill=\"none\" stroke=\"var(%s)\" stroke-width=\"1.5\" points=\"",
                             colour_property)) {
        return false;
    }
    const bool log = freq_scale != SPECTRAL_SCALE_LINEAR;
    for (uint64_t k = 0; k < bins; ++k) {
        const double f = double(k) * bin_hz;
        // On the logarithmic scale, bin 0 and any bin below 20 Hz are left out. For example, at 48
        // kHz with n 4096, bin_hz is 11.72, so bins 0 and 1 are skipped and the trace starts at
        // 23.4 Hz.
        if (log && f < kFreqMin) continue;
        if (!text_buffer_appendf(out, "%.2f,%.2f ", freq_to_x(f, nyquist_hz, freq_scale), level_y(levels[k]))) {
            return false;
        }
    }
    return add(out, "\"/>\n");
}

bool render_spectral_chart(text_buffer *out, const wav_audio &ref, const wav_audio *dut, int64_t offset,
                           uint64_t fft_size, double noise_floor_db, const double *low_level_threshold_db,
                           const double *peak_threshold_db, uint32_t freq_scale, const int64_t *frame_start,
                           const char *id_suffix, uint32_t channel, double *ref_peak_out, double *dut_peak_out,
                           const double *fail_freq_hz, const double *fail_diff_db, const double *peak_freqs_hz,
                           const double *peak_levels_db, uint64_t peak_count) {
    const uint64_t n = fft_size;
    // Every check here comes before the first append, so a rejected call leaves out unchanged.
    if (!is_pow2_at_least_2(n) || ref.sample_rate == 0 || channel >= ref.channels ||
        (dut && channel >= dut->channels)) {
        return false;
    }

    int64_t ref_start = 0;
    int64_t dut_start = 0;
    if (!place_frame(ref, dut, offset, n, frame_start, &ref_start, &dut_start)) {
        // The note counts as success and returns true. The peak outputs are left untouched.
        return add(out,
                   "<p class=\"cv-chart-note\">Not enough overlapping samples to render a spectral snapshot.</p>\n");
    }

    // Only bins 0 .. n/2 - 1 are kept, so the nyquist bin itself is not drawn.
    const uint64_t bins = n / 2;
    heap_array<double> ref_levels = alloc_array<double>(bins);
    heap_array<double> dut_levels = dut ? alloc_array<double>(bins) : nullptr;
    if (!ref_levels || (dut && !dut_levels)) return false;
    if (!hann_magnitude_spectrum_db(ref, channel, ref_start, n, ref_levels.get())) return false;
    if (dut && !hann_magnitude_spectrum_db(*dut, channel, dut_start, n, dut_levels.get())) return false;

    // The peak levels are handed back before any drawing, so a later append failure still leaves
    // them set.
    if (ref_peak_out) *ref_peak_out = corrected_peak_level_db(ref_levels.get(), bins);
    if (dut && dut_peak_out) *dut_peak_out = corrected_peak_level_db(dut_levels.get(), bins);

    const double rate = double(ref.sample_rate);
    const double nyquist = rate * 0.5;
    const double bin_hz = rate / double(n);
    const bool linear = freq_scale == SPECTRAL_SCALE_LINEAR;
    // Any value other than linear is normalised to the logarithmic scale. chart_id and freq_to_x
    // then see one of the two constants.
    const uint32_t scale = linear ? SPECTRAL_SCALE_LINEAR : SPECTRAL_SCALE_LOG;

    const double noise_floor = finite_in(noise_floor_db, kDbMin, kDbMax, kDbMin);
    const tier low_level = optional_tier(low_level_threshold_db);
    const tier peak_tier = optional_tier(peak_threshold_db);

    char noise_label[kLabelBytes];
    char low_label[kLabelBytes];
    char peak_label[kLabelBytes];
    std::snprintf(noise_label, sizeof noise_label, "noise floor %.0fdB", noise_floor);
    std::snprintf(low_label, sizeof low_label, "low-level signal threshold %.0fdB", low_level.db);
    std::snprintf(peak_label, sizeof peak_label, "peak threshold %.0fdB", peak_tier.db);

    // A fail marker needs a DUT because write_fail_marker reads the DUT levels. Either input
    // pointer being null also disables it.
    const bool has_fail = dut && fail_freq_hz && fail_diff_db;
    const double fail_freq = has_fail ? finite_in(*fail_freq_hz, 0.0, nyquist, 0.0) : 0.0;
    const double fail_diff = has_fail ? finite_in(*fail_diff_db, -kDiffLimit, kDiffLimit, 0.0) : 0.0;

    // The peaks drawn: the first 64 given, in ascending frequency.
    const uint64_t drawn_peaks = (peak_freqs_hz && peak_levels_db)
                                     ? (peak_count < SPECTRAL_CHART_MAX_PEAKS ? peak_count : SPECTRAL_CHART_MAX_PEAKS)
                                     : 0;
    double peak_freq[SPECTRAL_CHART_MAX_PEAKS];
    double peak_level[SPECTRAL_CHART_MAX_PEAKS];
    uint64_t peak_order[SPECTRAL_CHART_MAX_PEAKS];
    for (uint64_t i = 0; i < drawn_peaks; ++i) {
        peak_freq[i] = finite_in(peak_freqs_hz[i], 0.0, nyquist, 0.0);
        peak_level[i] = finite_in(peak_levels_db[i], kDbMin, kDbMax, kDbMin);
    }
    // Peaks are ordered by clamped frequency, so the j % 2 staggering alternates from left to
    // right. Equal frequencies keep their given order.
    argsort_ascending(peak_freq, drawn_peaks, peak_order);

    char id[64];
    chart_id(id, sizeof id, scale, id_suffix);

    // The static drawing.
    bool ok = text_buffer_appendf(out,
                                  "<svg viewBox=\"0 0 %.0f %.0f\" preserveAspectRatio=\"none\" class=\"cv-spectral-chart\" "
                                  "id=\"cv-spectral-svg%s\" role=\"img\" aria-label=\"Spectral snapshot%s\">\n",
                                  kViewWidth, kViewHeight, id, dut ? ", reference vs. DUT" : "") &&
              write_grid(out, nyquist, scale) && write_band(out, noise_floor, kDbMin);
    // The peak band runs from the peak threshold down to the low-level threshold, or to the noise
    // floor when there is none. write_band accepts the edges in either order.
    if (ok && peak_tier.given) {
        ok = write_band(out, peak_tier.db, low_level.given ? low_level.db : noise_floor);
    }
    ok = ok && write_threshold_marker(out, noise_floor, noise_label);
    if (ok && low_level.given) ok = write_threshold_marker(out, low_level.db, low_label);
    if (ok && peak_tier.given) ok = write_threshold_marker(out, peak_tier.db, peak_label);
    // The reference trace is written before the DUT trace, so the DUT is painted on top. The fail
    // marker and peak labels come after both so they stay visible.
    ok = ok && write_spectrum_polyline(out, ref_levels.get(), bins, bin_hz, nyquist, "--ref-trace", scale);
    if (ok && dut) ok = write_spectrum_polyline(out, dut_levels.get(), bins, bin_hz, nyquist, "--dut-trace", scale);
    if (ok && has_fail) {
        ok = write_fail_marker(out, ref_levels.get(), dut_levels.get(), bins, bin_hz, nyquist, scale, fail_freq,
                               fail_diff);
    }
    for (uint64_t j = 0; ok && j < drawn_peaks; ++j) {
        ok = write_peak(out, peak_freq[peak_order[j]], peak_level[peak_order[j]], j, nyquist, scale);
    }
    ok = ok && add(out, "</svg>\n");
    // A failed drawing stops before the data block, so the zoom script finds no data for a partial
    // chart.
    if (!ok) return false;

    // The chart data, one line of JSON.
    ok = text_buffer_appendf(out,
                             "<script type=\"application/json\" id=\"cv-spectral-data%s\">{\"chartLeft\":%.1f,"
                             "\"chartRight\":%.1f,\"chartTop\":%.1f,\"chartBottom\":%.1f,\"binHz\":%.6f,"
                             "\"nyquistHz\":%.3f,\"freqMinHz\":%.1f,\"dbMin\":%.1f,\"dbMax\":%.1f,"
                             "\"freqScale\":\"%s\",\"tierNoiseFloorDb\":%.2f,",
                             id, kLeft, kRight, kTop, kBottom, bin_hz, nyquist, kFreqMin, kDbMin, kDbMax,
                             linear ? "linear" : "log", noise_floor);
    // An optional threshold that was not given is written as JSON null rather than a number.
    ok = ok && (low_level.given ? text_buffer_appendf(out, "\"tierNonPeakDb\":%.2f,", low_level.db)
                                : add(out, "\"tierNonPeakDb\":null,"));
    ok = ok && (peak_tier.given ? text_buffer_appendf(out, "\"tierPeakDb\":%.2f,", peak_tier.db)
                                : add(out, "\"tierPeakDb\":null,"));
    ok = ok && write_double_array_json(out, "ref", ref_levels.get(), bins) && add(out, ",");
    ok = ok && (dut ? write_double_array_json(out, "dut", dut_levels.get(), bins) : add(out, "\"dut\":null"));
    ok = ok && add(out, ",\"markers\":[") && write_marker_json(out, "", noise_floor, noise_label);
    if (ok && low_level.given) ok = write_marker_json(out, ",", low_level.db, low_label);
    if (ok && peak_tier.given) ok = write_marker_json(out, ",", peak_tier.db, peak_label);
    ok = ok && add(out, "],\"failMarker\":");
    ok = ok && (has_fail ? text_buffer_appendf(out, "{\"freqHz\":%.3f,\"diffDb\":%.2f}", fail_freq, fail_diff)
                         : add(out, "null"));
    ok = ok && add(out, ",\"peaks\":[");
    for (uint64_t j = 0; ok && j < drawn_peaks; ++j) {
        // The "tier" of each peak is its j % 2, matching the long or short leader drawn for it in
        // write_peak.
        ok = text_buffer_appendf(out, "%s{\"freqHz\":%.3f,\"levelDb\":%.2f,\"tier\":%d}", j ? "," : "",
                                 peak_freq[peak_order[j]], peak_level[peak_order[j]], int(j % 2));
    }
    return ok && add(out, "]}</script>\n");
}
