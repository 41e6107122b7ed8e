// Waveform envelope chart: the column table (also past 2^31 frames), the
// columns of telling file lengths, time labels of whole-file and detail
// charts, markers and centre line, the data block, columns shared through
// the cache, and hostile inputs; every chart is also parsed by Python's XML
// and JSON parsers (strict: no NaN, no Infinity).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "report/envelope_chart.h"
#include "chart_parse.h"
#include "test_support.h"

namespace {

const double kPi = 3.14159265358979323846;

using ts::mem_audio;
using ts::count;
using ts::data_block;
using ts::json_numbers;
using ts::label_texts_at_y;
using ts::labels;
using ts::sine;
using ts::svg_label;

using chart_text = ts::page_text;

// The optional arguments of one chart; defaults draw the whole reference, linear.
struct chart_args {
    // Left null, the chart draws the reference alone; the aria-label then has no "reference vs.
    // DUT" ending and the data block writes "dut":null.
    const wav_audio *dut = nullptr;
    int64_t offset = 0;
    uint32_t channel = 0;
    bool db = false;
    const envelope_marker *markers = nullptr;
    uint64_t marker_count = 0;
    bool centre_line = false;
    // Read only when centre_line is set; it is a frame number, placed on the axis in the same way
    // as the markers.
    int64_t centre = 0;
    // The stretch drawn runs from first up to end, with end not included; the defaults cover the
    // whole file. A stretch that lies wholly past the file, such as 200000 to 300000 in a
    // 48000-frame file, draws nothing valid and writes totalFrames 0.
    int64_t first = 0;
    int64_t end = INT64_MAX;
    // Appended to the element ids, so the defaults give "cv-envelope-svg-ch0" and
    // "cv-envelope-data-ch0"; in dB mode "-energy" follows it.
    const char *suffix = "-ch0";
    // Becomes the aria-label, with ", reference vs. DUT" added when a DUT is given.
    const char *title = "Full-file waveform overview";
};

// Passes the fields in the order render_envelope_chart takes them. A null cache makes the chart
// compute its own columns; a cache lets charts over the same channel, mode and stretch share them.
bool render(text_buffer *out, const wav_audio &ref, const chart_args &c, envelope_cache *cache = nullptr) {
    return render_envelope_chart(out, ref, c.dut, c.offset, c.channel, c.db, c.markers, c.marker_count,
                                 c.centre_line, c.centre, c.first, c.end, c.suffix, c.title, cache);
}

// A refused chart is recorded as a test failure, but whatever text was written is still returned,
// so the checks that follow run on it.
std::string render_str(const wav_audio &ref, const chart_args &c) {
    chart_text t;
    EXPECT_TRUE(render(&t.b, ref, c));
    return t.str();
}

// Columns of one trace as the data block carries them.
struct trace_data {
    // valid holds each column's 0 or 1 read back as a number; min and max are 0 for an empty
    // column.
    std::vector<double> min, max, valid;
};
// When the data block has no such object (e.g. "dut":null), the three vectors stay empty, so a
// later size assertion fails instead of an index running off the end.
trace_data trace(const std::string &chart, const char *which) {
    const std::string data = data_block(chart);
    // The quote before the name and the brace after it match only the trace's own key, never the
    // same word inside a label.
    size_t at = data.find(std::string("\"") + which + "\":{");
    trace_data t;
    if (at == std::string::npos) return t;
    // Each array is searched from the trace's key onward, so "min" is the first one after "ref" or
    // "dut".
    t.min = json_numbers(data, "min", at);
    t.max = json_numbers(data, "max", at);
    t.valid = json_numbers(data, "valid", at);
    return t;
}

using ts::python_check;

// Every chart's verdict from python_check must be "ok " followed by this list. The data block
// header checked in GridMarkersAndScales has the same keys in the same order.
const char *kEnvelopeKeys = "chartLeft,chartRight,chartTop,chartBottom,sampleRate,totalFrames,yScale,dbMin,dbMax,ref,dut,markers";

}  // namespace

// envelope_column_frames splits a stretch of frames into ENVELOPE_COLUMNS contiguous columns. The
// call for column 4095 further down shows there are 4096 of them. Worked sizes: 1000000 / 4096 =
// 244.14, so columns hold 244 or 245 frames; 8000 / 4096 = 1.95 gives 1 or 2; 3e9 / 4096 =
// 732421.9; 2^40 / 2^12 = 2^28 exactly.
TEST(EnvelopeChart, ColumnTable) {
    struct table_case {
        const char *name;
        int64_t s0;
        int64_t span;
        // Bounds on end - first over all columns of a case. They show the frames are spread
        // evenly, with no column more than one frame longer than another.
        int64_t smallest;  // frames of the narrowest and widest column
        int64_t largest;
    };
    const table_case cases[] = {
        {"a million frames", 0, 1000000, 244, 245},
        {"2048 frames: every other column empty", 0, 2048, 0, 1},
        {"a window from frame 236000", 236000, 8000, 1, 2},
        {"three billion frames (past 2^31)", 0, 3000000000LL, 732421, 732422},
        {"2^40 frames from frame 2^33", int64_t(1) << 33, int64_t(1) << 40, int64_t(1) << 28, int64_t(1) << 28},
    };
    // The largest span rounds to 2^63 in double precision: the last column
    // still ends inside the 64-bit range.
    int64_t last_first = 0;
    int64_t last_end = 0;
    // With span INT64_MAX taken as 2^63, each column is 2^63 / 4096 = 2^51 frames wide. The last
    // column therefore starts at 4095 * 2^51, and its end is held at INT64_MAX instead of
    // overflowing.
    envelope_column_frames(0, INT64_MAX, ENVELOPE_COLUMNS - 1, &last_first, &last_end);
    EXPECT_EQ(last_end, INT64_MAX);
    EXPECT_EQ(last_first, int64_t(4095) << 51);
    for (const table_case &c : cases) {
        // Seeding previous_end with s0 makes the first column start at the stretch's start.
        int64_t previous_end = c.s0;
        int64_t smallest = INT64_MAX;
        int64_t largest = 0;
        for (int col = 0; col < ENVELOPE_COLUMNS; ++col) {
            int64_t first = 0;
            int64_t end = 0;
            envelope_column_frames(c.s0, c.span, col, &first, &end);
            // Each column starts exactly where the one before it ended, so frames are never
            // skipped or counted twice.
            ASSERT_EQ(first, previous_end) << c.name << " column " << col;
            smallest = std::min(smallest, end - first);
            largest = std::max(largest, end - first);
            // Half a frame per column: odd columns hold one frame and even columns none. The chart
            // tests below rely on exactly this alternation.
            if (c.span == 2048) {
                ASSERT_EQ(end - first, col % 2) << c.name << " column " << col;
            }
            previous_end = end;
        }
        // All the columns together cover the stretch exactly, s0 up to s0 + span.
        EXPECT_EQ(previous_end, c.s0 + c.span) << c.name;
        EXPECT_EQ(smallest, c.smallest) << c.name;
        EXPECT_EQ(largest, c.largest) << c.name;
    }
}

TEST(EnvelopeChart, ColumnsOfTellingLengths) {
    // A million frames: every column holds 244 or 245 of them, all valid.
    mem_audio million(48000, 1, sine(1000000, 1000.0, 48000.0, 0.5));
    // 2048 frames: only the odd columns hold a frame, each drawn on its own.
    mem_audio short_file(48000, 1, sine(2048, 1000.0, 48000.0, 0.5));
    // A DUT half as long as its reference stops half way.
    mem_audio ref(48000, 2, sine(96000, 1000.0, 48000.0, 0.5));
    mem_audio dut(48000, 2, sine(48000, 1000.0, 48000.0, 0.25));

    // At 48 samples per cycle, 244 frames take in about five cycles of the 1000 Hz tone. Every
    // column therefore reaches within 1e-3 of the peaks at ±0.5.
    std::string big = render_str(million.audio, chart_args());
    trace_data t = trace(big, "ref");
    ASSERT_EQ(t.valid.size(), size_t(ENVELOPE_COLUMNS));
    for (size_t c = 0; c < size_t(ENVELOPE_COLUMNS); ++c) {
        ASSERT_EQ(t.valid[c], 1.0) << c;
        ASSERT_NEAR(t.max[c], 0.5, 1e-3) << c;
        ASSERT_NEAR(t.min[c], -0.5, 1e-3) << c;
    }
    EXPECT_NE(data_block(big).find("\"sampleRate\":48000,\"totalFrames\":1000000,\"yScale\":\"amp\","),
              std::string::npos);

    std::string sparse = render_str(short_file.audio, chart_args());
    t = trace(sparse, "ref");
    ASSERT_EQ(t.valid.size(), size_t(ENVELOPE_COLUMNS));
    for (size_t c = 0; c < size_t(ENVELOPE_COLUMNS); ++c) {
        // The alternation from ColumnTable shows up as valid flags.
        ASSERT_EQ(t.valid[c], double(c % 2)) << c;
        if (c % 2 == 0) {
            // Empty columns are written as zeros, not NaN, so the strict JSON parse in
            // python_check still accepts them.
            ASSERT_TRUE(t.min[c] == 0.0 && t.max[c] == 0.0) << c;
        }
    }
    // Numbers in the column arrays are printed with four decimals.
    EXPECT_NE(data_block(sparse).find("\"min\":[0.0000,0.0000,0.0000,"), std::string::npos);
    // The empty even columns break the outline, so each of the 2048 filled columns is closed on
    // its own.
    EXPECT_EQ(count(sparse, "Z "), 2048u);
    // A single column is a closed band: top edge, then back along its bottom.
    EXPECT_NE(sparse.find("d=\"M58.23,83.00 L58.46,83.00 L58.23,83.00 Z M58.68,"), std::string::npos);

    chart_args both;
    both.dut = &dut.audio;
    // Channel 1 of both stereo files is drawn, not the default channel 0.
    both.channel = 1;
    std::string pair = render_str(ref.audio, both);
    trace_data r = trace(pair, "ref");
    trace_data d = trace(pair, "dut");
    ASSERT_EQ(d.valid.size(), size_t(ENVELOPE_COLUMNS));
    for (size_t c = 0; c < size_t(ENVELOPE_COLUMNS); ++c) {
        ASSERT_EQ(r.valid[c], 1.0) << c;
        // The DUT is half as long, so only the first half of the columns, 0 to 2047, are valid.
        ASSERT_EQ(d.valid[c], c < 2048 ? 1.0 : 0.0) << c;
    }
    EXPECT_NE(pair.find("aria-label=\"Full-file waveform overview, reference vs. DUT\""), std::string::npos);
    // One run each: one closed outline per trace.
    EXPECT_EQ(count(pair, "Z "), 2u);
    // With a DUT, its trace gets a path of its own alongside the reference's.
    EXPECT_NE(pair.find("data-trace=\"dut\""), std::string::npos);
}

TEST(EnvelopeChart, TimeLabelsAndCentreLine) {
    mem_audio at48k(48000, 1, sine(96000, 440.0, 48000.0, 0.5));
    mem_audio long8k(8000, 1, sine(600000, 440.0, 8000.0, 0.5));  // 75 s
    mem_audio three_s(8000, 1, sine(24000, 440.0, 8000.0, 0.5));
    struct time_case {
        const char *name;
        const wav_audio *audio;
        bool detail;
        int64_t centre;
        std::vector<std::string> expected;
        // totalFrames as the data block writes it. For detail charts it is the stretch left after
        // clipping at the file's edges.
        int64_t total_frames;
    };
    const time_case cases[] = {
        {"detail around frame 100 at 48 kHz", &at48k.audio, true, 100, {"0.0s", "0.1s", "0.2s", "0.3s", "0.4s", "0.5s"},
         24100},
        {"detail around 30 s", &long8k.audio, true, 240000, {"29.5s", "29.7s", "29.9s", "30.1s", "30.3s", "30.5s"},
         8000},
        {"whole file ending at 75 s", &long8k.audio, false, 0, {"0:00", "0:15", "0:30", "0:45", "1:00", "1:15"},
         600000},
        {"whole file of 3 s", &three_s.audio, false, 0, {"0.0s", "0.6s", "1.2s", "1.8s", "2.4s", "3.0s"}, 24000},
    };
    for (const time_case &c : cases) {
        chart_text t;
        if (c.detail) {
            // A window of 1.0 takes 24000 frames on each side of the centre at 48 kHz, and 4000 at
            // 8 kHz. Around frame 100 the left side is cut at 0, leaving 100 + 24000 = 24100
            // frames. Around 240000 at 8 kHz the stretch is 8000 frames, 29.5 s to 30.5 s.
            ASSERT_TRUE(render_waveform_detail(&t.b, *c.audio, nullptr, 0, 0, c.centre, 1.0, "-detail-ch0"));
        } else {
            ASSERT_TRUE(render_waveform_overview(&t.b, *c.audio, nullptr, 0, 0, false, nullptr, 0, "-ch0"));
        }
        const std::string chart = t.str();
        // The time labels sit at y 170, below the plot's bottom edge at 156. The 75 s file gets
        // minutes:seconds labels, the 3 s file tenths of a second.
        EXPECT_EQ(label_texts_at_y(chart, 170.0), c.expected) << c.name;
        EXPECT_NE(data_block(chart).find("\"totalFrames\":" + std::to_string(c.total_frames) + ","), std::string::npos)
            << c.name;
        EXPECT_NE(chart.find(c.detail ? "aria-label=\"Detail view around worst point\""
                                      : "aria-label=\"Full-file waveform overview\""),
                  std::string::npos)
            << c.name;
        // Five gaps between six ticks, three minor lines in each.
        EXPECT_EQ(count(chart, "stroke=\"var(--line-strong)\" stroke-width=\"1\" opacity=\"0.5\""), 15u) << c.name;
        // The dashed centre line is drawn only in detail charts.
        EXPECT_EQ(count(chart, "stroke=\"var(--line)\" stroke-width=\"1.5\" stroke-dasharray=\"4,3\""),
                  c.detail ? 1u : 0u)
            << c.name;
    }
    // The centre line sits 100 frames from the left edge of a 24100-frame stretch.
    chart_text t;
    ASSERT_TRUE(render_waveform_detail(&t.b, at48k.audio, nullptr, 0, 0, 100, 1.0, "-detail-ch0"));
    // x = 58 + (990 - 58) * 100 / 24100 = 58 + 3.867 = 61.87.
    EXPECT_NE(t.str().find("<line x1=\"61.87\" y1=\"10.00\" x2=\"61.87\" y2=\"156.00\" stroke=\"var(--line)\" "
                           "stroke-width=\"1.5\" stroke-dasharray=\"4,3\" opacity=\"0.8\"/>"),
              std::string::npos);
    EXPECT_NE(t.str().find("id=\"cv-envelope-svg-detail-ch0\""), std::string::npos);
}

TEST(EnvelopeChart, GridMarkersAndScales) {
    mem_audio audio(48000, 1, sine(48000, 440.0, 48000.0, 0.5));
    // 12000 / 48000 = 0.25. The other two markers lie before the file's start and far past its
    // end.
    const envelope_marker markers[] = {{"Bit-Exact", 12000}, {"Early", -500}, {"Late", 1000000000000LL}};
    chart_args args;
    args.markers = markers;
    args.marker_count = 3;
    std::string chart = render_str(audio.audio, args);

    std::vector<std::string> grid;
    for (const svg_label &l : labels(chart)) {
        // Amplitude grid labels sit at x 52, just left of the plot's left edge at 58.
        if (l.x == 52.0) grid.push_back(l.text);
    }
    EXPECT_EQ(grid, (std::vector<std::string>{"+1.2", "+1.0", "+0.8", "+0.6", "+0.4", "+0.2", "+0.0", "-0.2", "-0.4",
                                              "-0.6", "-0.8", "-1.0", "-1.2"}));
    // Only one element has opacity 0.9: the zero line at y 83, halfway between 10 and 156.
    EXPECT_EQ(count(chart, "opacity=\"0.9\""), 1u);
    EXPECT_NE(chart.find("<line x1=\"58.00\" y1=\"83.00\" x2=\"990.00\" y2=\"83.00\" stroke=\"var(--ink-soft)\" "
                         "stroke-width=\"1\" opacity=\"0.9\"/>"),
              std::string::npos);
    // Markers: at a quarter, held at the left edge, held at the right edge;
    // the data block keeps the fractions unclamped.
    EXPECT_NE(chart.find("<line x1=\"291.00\" y1=\"10.00\" x2=\"291.00\" y2=\"156.00\" stroke=\"var(--fail)\" "
                         "stroke-width=\"1\" stroke-dasharray=\"3,2\"/>\n<text x=\"294.00\" y=\"12.00\" font-size=\"9\" "
                         "fill=\"var(--fail)\" transform=\"rotate(-90 294.00 12.00)\" text-anchor=\"end\" "
                         "dominant-baseline=\"hanging\">Bit-Exact"
                         "</text>"),
              std::string::npos);
    // The early marker is held at the left edge instead of being drawn off the plot.
    EXPECT_NE(chart.find("<line x1=\"58.00\" y1=\"10.00\" x2=\"58.00\" y2=\"156.00\" stroke=\"var(--fail)\""),
              std::string::npos);
    EXPECT_NE(chart.find("<line x1=\"990.00\" y1=\"10.00\" x2=\"990.00\" y2=\"156.00\" stroke=\"var(--fail)\""),
              std::string::npos);
    const std::string data = data_block(chart);
    // -500 / 48000 = -0.010417 and 1e12 / 48000 = 20833333.333333. The fractions are written with
    // six decimals.
    EXPECT_NE(data.find(",\"markers\":[{\"label\":\"Bit-Exact\",\"frac\":0.250000},{\"label\":\"Early\",\"frac\":"
                        "-0.010417},{\"label\":\"Late\",\"frac\":20833333.333333}]}"),
              std::string::npos);
    // rfind from position 0 can only match at the start, so this checks that the data block begins
    // with exactly this header.
    EXPECT_EQ(data.rfind("{\"chartLeft\":58.0,\"chartRight\":990.0,\"chartTop\":10.0,\"chartBottom\":156.0,"
                         "\"sampleRate\":48000,\"totalFrames\":48000,\"yScale\":\"amp\",\"dbMin\":-140.0,\"dbMax\":20.0,"
                         "\"ref\":{\"min\":[",
                         0),
              0u);
    EXPECT_NE(data.find("]},\"dut\":null,\"markers\":["), std::string::npos);
    EXPECT_NE(chart.find("<script type=\"application/json\" id=\"cv-envelope-data-ch0\">"), std::string::npos);

    // dB mode: a silent file reads -140 in every column; the ids end in -energy.
    mem_audio silent(48000, 1, std::vector<double>(9000, 0.0));
    chart_args db;
    db.db = true;
    // In dB mode a silent file sits at dbMin, -140, in every column instead of giving minus
    // infinity.
    std::string energy = render_str(silent.audio, db);
    trace_data t = trace(energy, "ref");
    ASSERT_EQ(t.min.size(), size_t(ENVELOPE_COLUMNS));
    for (size_t c = 0; c < size_t(ENVELOPE_COLUMNS); ++c) {
        ASSERT_EQ(t.min[c], -140.0) << c;
        ASSERT_EQ(t.max[c], -140.0) << c;
    }
    EXPECT_NE(energy.find("id=\"cv-envelope-svg-ch0-energy\""), std::string::npos);
    EXPECT_NE(energy.find("id=\"cv-envelope-data-ch0-energy\""), std::string::npos);
    EXPECT_NE(energy.find("\"yScale\":\"db\""), std::string::npos);
    // At y 83, the vertical middle, the only label is the axis title.
    EXPECT_EQ(label_texts_at_y(energy, 83.0), std::vector<std::string>{"Amplitude (dB)"});
    grid.clear();
    for (const svg_label &l : labels(energy)) {
        if (l.x == 52.0) grid.push_back(l.text);
    }
    // dB grid labels run from dbMax 20 down to dbMin -140 in steps of 20.
    EXPECT_EQ(grid, (std::vector<std::string>{"20", "0", "-20", "-40", "-60", "-80", "-100", "-120", "-140"}));
    // A full-scale sample reads 0 dB, half scale -6.02 dB.
    mem_audio steps(48000, 1, std::vector<double>{1.0, -0.5, 0.0, 0.25});
    double lo = 0.0;
    double hi = 0.0;
    // The range 0 to 2 covers frames 0 and 1 only. 1.0 reads 0 dB and 0.5 reads 20 * log10(0.5) =
    // -6.0206; the zero at frame 2 would have pulled lo lower.
    ASSERT_TRUE(channel_db_range(steps.audio, 0, 0, 2, &lo, &hi));
    EXPECT_NEAR(lo, -6.0206, 1e-4);
    EXPECT_EQ(hi, 0.0);
    // A range starting before frame 0 is clipped to the file: frames 0 to 2 give -0.5 and 1.0.
    ASSERT_TRUE(channel_min_max(steps.audio, 0, -10, 3, &lo, &hi));
    EXPECT_EQ(lo, -0.5);
    EXPECT_EQ(hi, 1.0);
    // A range wholly past the file's 4 frames has no samples, and the call reports false.
    EXPECT_FALSE(channel_min_max(steps.audio, 0, 4, 9, &lo, &hi));

    // An empty stretch: nothing valid, the markers at the left edge, the
    // centre line in the middle, totalFrames 0.
    chart_args empty;
    empty.first = 200000;
    empty.end = 300000;
    empty.markers = markers;
    empty.marker_count = 1;
    empty.centre_line = true;
    empty.centre = 250000;
    std::string none = render_str(audio.audio, empty);
    EXPECT_NE(none.find("data-trace=\"ref\" d=\"\"/>"), std::string::npos);
    EXPECT_NE(none.find("\"totalFrames\":0,"), std::string::npos);
    EXPECT_NE(none.find("{\"label\":\"Bit-Exact\",\"frac\":0.000000}"), std::string::npos);
    // The centre line for 250000 in the 200000 to 300000 stretch is halfway: 58 + 932 * 0.5 = 524.
    EXPECT_NE(none.find("<line x1=\"524.00\" y1=\"10.00\" x2=\"524.00\" y2=\"156.00\" stroke=\"var(--line)\""),
              std::string::npos);

    // Ids are cut at 63 characters.
    const std::string long_suffix(70, 'x');
    chart_args cut;
    cut.suffix = long_suffix.c_str();
    cut.db = true;
    std::string cut_chart = render_str(audio.audio, cut);
    // The 70-character suffix is cut to 63. The expected id ends right after the last x, so the
    // "-energy" ending of dB mode does not appear.
    EXPECT_NE(cut_chart.find("id=\"cv-envelope-svg" + std::string(63, 'x') + "\""), std::string::npos);

    const std::vector<std::string> verdicts = python_check({chart, energy, none, cut_chart});
    for (const std::string &v : verdicts) EXPECT_EQ(v, std::string("ok ") + kEnvelopeKeys);
}

TEST(EnvelopeChart, HostileValuesStayFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    std::vector<double> wild(20000);
    // A cycle of seven values: NaN, both infinities, a huge value, the most negative double, an
    // ordinary sample and zero.
    const double pattern[] = {nan, inf, -inf, 1e300, -DBL_MAX, 0.5, 0.0};
    for (size_t i = 0; i < wild.size(); ++i) wild[i] = pattern[i % 7];
    mem_audio ref(48000, 1, wild);
    // The DUT is the reference reversed, so its columns meet the same values in a different order.
    mem_audio dut(48000, 1, std::vector<double>(wild.rbegin(), wild.rend()));
    // One label needs escaping in both SVG and JSON, one is null and one is empty. The positions
    // are the extremes of int64_t.
    const envelope_marker markers[] = {{"say \"hi\" </script><b>", INT64_MIN}, {nullptr, INT64_MAX}, {"", 0}};

    std::vector<std::string> charts;
    for (bool db : {false, true}) {
        // Offsets at both ends of int64_t, where shifting the DUT by the offset would overflow.
        for (int64_t offset : {int64_t(0), INT64_MIN, INT64_MAX, int64_t(-7)}) {
            chart_args args;
            args.dut = &dut.audio;
            args.offset = offset;
            args.db = db;
            args.markers = markers;
            args.marker_count = 3;
            args.centre_line = true;
            args.centre = INT64_MIN;
            args.first = INT64_MIN;
            args.end = INT64_MAX;
            charts.push_back(render_str(ref.audio, args));
        }
    }
    struct detail_case {
        int64_t centre;
        double window;
    };
    // Centres at the extremes, and windows that are huge, NaN, negative, infinite and minus
    // infinite; every one must still render.
    const detail_case details[] = {{INT64_MAX, 1e300}, {INT64_MIN, nan}, {100, -1.0}, {100, inf}, {5000, -inf}};
    for (const detail_case &d : details) {
        chart_text t;
        ASSERT_TRUE(render_waveform_detail(&t.b, ref.audio, &dut.audio, 3, 0, d.centre, d.window, "-d"));
        charts.push_back(t.str());
    }
    for (const std::string &v : python_check(charts)) EXPECT_EQ(v, std::string("ok ") + kEnvelopeKeys);

    // Samples beyond the axis, infinite or huge, sit at its ends; NaN ones
    // are passed over. The page stays small.
    trace_data t = trace(charts[0], "ref");
    ASSERT_EQ(t.max.size(), size_t(ENVELOPE_COLUMNS));
    // 20000 / 4096 puts frames 0 to 4 (NaN, inf, -inf, 1e300, -DBL_MAX) in column 0. They are held
    // at the axis ends, ±1.2.
    EXPECT_EQ(t.max[0], 1.2);
    EXPECT_EQ(t.min[0], -1.2);
    // The page must stay under 400000 bytes for 4096 columns, even with these values.
    EXPECT_LT(charts[0].size(), 400000u);
    // With 4 frames over 4096 columns, frames land in columns 1023, 2047, 3071 and 4095. 1e300 and
    // -1.25 are held at ±1.2; 0.25 is left as it is.
    mem_audio overs(48000, 1, std::vector<double>{1e300, 1.5, -1.25, 0.25});
    chart_args whole;
    t = trace(render_str(overs.audio, whole), "ref");
    ASSERT_EQ(t.max.size(), size_t(ENVELOPE_COLUMNS));
    EXPECT_EQ(t.max[1023], 1.2);   // frame 0
    EXPECT_EQ(t.min[3071], -1.2);  // frame 2
    EXPECT_EQ(t.max[4095], 0.25);  // frame 3
    // The marker label is escaped for the SVG and, so that it cannot close
    // the script element, for the data block.
    EXPECT_NE(charts[0].find(">say &quot;hi&quot; &lt;/script&gt;&lt;b&gt;</text>"), std::string::npos);
    EXPECT_NE(charts[0].find("{\"label\":\"say \\\"hi\\\" \\u003c/script>\\u003cb>\",\"frac\":"), std::string::npos);
}

TEST(EnvelopeChart, CacheSharesColumnsAcrossCharts) {
    mem_audio ref(48000, 2, sine(2 * 50000, 440.0, 48000.0, 0.5));
    mem_audio dut(48000, 2, sine(2 * 50000, 440.0, 48000.0, 0.4));
    const envelope_marker markers[] = {{"Time Domain", 25000}};
    auto whole = [&](envelope_cache *cache, const char *suffix, bool with_markers) {
        chart_text t;
        // Offset 12 and channel 1, linear scale; suffix and markers vary between calls.
        EXPECT_TRUE(render_waveform_overview(&t.b, ref.audio, &dut.audio, 12, 1, false,
                                             with_markers ? markers : nullptr, with_markers ? 1 : 0, suffix, cache));
        return t.str();
    };
    // Rendered with no cache: the baseline the cached chart must equal, character for character.
    const std::string uncached = whole(nullptr, "-overview-ch1", true);
    auto cache = std::make_unique<envelope_cache>();
    const std::string overview = whole(cache.get(), "-overview-ch1", true);
    EXPECT_EQ(overview, uncached);
    // One entry for the reference's columns and one for the DUT's.
    EXPECT_EQ(cache->count, 2);

    // The audio changes behind the cache's back: the cached charts still
    // show the columns computed first, which proves they were not recomputed.
    for (double &v : ref.samples) v *= 0.5;
    // The suffix differs and there are no markers, but channel, mode and stretch are the same. The
    // entries are found, and the count stays at 2.
    const std::string time_domain = whole(cache.get(), "-td-ch1", false);
    const std::string impulse = whole(cache.get(), "-it-ch1", false);
    EXPECT_EQ(cache->count, 2);
    EXPECT_EQ(trace(time_domain, "ref").max, trace(overview, "ref").max);
    EXPECT_EQ(trace(impulse, "dut").min, trace(overview, "dut").min);
    // Without the cache the halved samples are read, so the columns differ. This shows the cached
    // charts really skipped the samples.
    EXPECT_NE(trace(whole(nullptr, "-td-ch1", false), "ref").max, trace(overview, "ref").max);

    // Another channel, mode or stretch gets entries of its own.
    chart_text t;
    // Channel 0 in dB mode adds two entries, for the reference and the DUT.
    ASSERT_TRUE(render_waveform_overview(&t.b, ref.audio, &dut.audio, 12, 0, true, nullptr, 0, "-e", cache.get()));
    EXPECT_EQ(cache->count, 4);
    // Past the last slot the columns are computed per chart.
    for (int i = 0; i < 20; ++i) {
        chart_text more;
        ASSERT_TRUE(render_waveform_detail(&more.b, ref.audio, nullptr, 0, 0, 1000 * (i + 1), 0.01, "-x"));
        chart_args args;
        args.first = i;
        args.end = 40000;
        ASSERT_TRUE(render(&more.b, ref.audio, args, cache.get()));
    }
    // The twenty new stretches fill the cache; the count stops at SLOTS and rendering still
    // succeeds after that.
    EXPECT_EQ(cache->count, envelope_cache::SLOTS);
}

// The one-pass fill gives, bit for bit, the columns each chart computes on
// its own, for files with NaN, signed zeros, huge and tiny values, and
// lengths below, at and above the column count; the charts then read no
// sample.
TEST(EnvelopeChart, OnePassFillMatchesEachChart) {
    std::vector<double> hostile;
    const double specials[] = {std::nan(""), -0.0, 0.0, 1e300, -1e300, 5e-324, -1.0, 1.2000001, DBL_MAX, -DBL_MAX};
    // Every 13th sample cycles through the special values; the rest follow a sine.
    for (int i = 0; i < 30000; ++i) hostile.push_back(i % 13 == 0 ? specials[(i / 13) % 10] : std::sin(i * 0.37));
    struct fill_case {
        const char *name;
        uint32_t channels;
        std::vector<double> samples;
    };
    const fill_case cases[] = {
        {"stereo, hostile values", 2, hostile},
        {"mono, 1 frame", 1, {0.25}},
        {"stereo, 2048 frames: every other column empty", 2, sine(2 * 2048, 100.0, 48000.0, 0.9)},
        {"mono, all NaN", 1, std::vector<double>(5000, std::nan(""))},
        {"mono, empty", 1, {}},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.name);
        mem_audio a(48000, c.channels, c.samples);
        auto cache = std::make_unique<envelope_cache>();
        ASSERT_TRUE(envelope_cache_fill_overviews(cache.get(), a.audio));
        // Two entries per channel, linear and dB.
        EXPECT_EQ(cache->count, int(2 * c.channels));
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            for (bool db : {false, true}) {
                SCOPED_TRACE(db ? "dB" : "linear");
                envelope_columns own;
                ASSERT_TRUE(envelope_columns_alloc(&own));
                envelope_columns_fill(a.audio, ch, 0, int64_t(a.audio.frames), 0, db, &own);
                // Entries are laid out per channel as linear, then dB.
                const envelope_columns &filled = cache->entries[2 * ch + (db ? 1 : 0)].columns;
                // memcmp compares bits, so -0.0 against 0.0, or a NaN's bits, count as differences
                // where == would not.
                EXPECT_EQ(std::memcmp(own.min.get(), filled.min.get(), sizeof(double) * ENVELOPE_COLUMNS), 0);
                EXPECT_EQ(std::memcmp(own.max.get(), filled.max.get(), sizeof(double) * ENVELOPE_COLUMNS), 0);
                EXPECT_EQ(std::memcmp(own.valid.get(), filled.valid.get(), ENVELOPE_COLUMNS), 0);

                chart_text plain, cached;
                ASSERT_TRUE(render_waveform_overview(&plain.b, a.audio, nullptr, 0, ch, db, nullptr, 0, "-p"));
                const int before = cache->count;
                ASSERT_TRUE(render_waveform_overview(&cached.b, a.audio, nullptr, 0, ch, db, nullptr, 0, "-p",
                                                     cache.get()));
                EXPECT_EQ(cached.str(), plain.str());
                // The cached render found its entry instead of adding one.
                EXPECT_EQ(cache->count, before);  // found, not computed again
            }
        }
    }
    // No room for every channel's two entries: nothing is filled.
    mem_audio a(48000, 2, sine(2 * 1000, 440.0, 48000.0, 0.5));
    auto full = std::make_unique<envelope_cache>();
    // Three free slots are too few for the four entries of a stereo file.
    full->count = envelope_cache::SLOTS - 3;
    EXPECT_FALSE(envelope_cache_fill_overviews(full.get(), a.audio));
    // The fill is all or nothing: no entry is added when the whole set does not fit.
    EXPECT_EQ(full->count, envelope_cache::SLOTS - 3);
    EXPECT_FALSE(envelope_cache_fill_overviews(nullptr, a.audio));
}

TEST(EnvelopeChart, RefusedArguments) {
    mem_audio mono(48000, 1, sine(4800, 440.0, 48000.0, 0.5));
    mem_audio stereo(48000, 2, sine(9600, 440.0, 48000.0, 0.5));
    mem_audio no_rate(0, 1, sine(4800, 440.0, 48000.0, 0.5));
    struct refused_case {
        const char *name;
        const wav_audio *ref;
        const wav_audio *dut;
        uint32_t channel;
    };
    const refused_case cases[] = {
        {"sample rate 0", &no_rate.audio, nullptr, 0},
        {"channel missing in the reference", &mono.audio, nullptr, 1},
        {"channel missing in the DUT", &stereo.audio, &mono.audio, 1},
    };
    for (const refused_case &c : cases) {
        chart_args args;
        args.dut = c.dut;
        args.channel = c.channel;
        chart_text t;
        EXPECT_FALSE(render(&t.b, *c.ref, args)) << c.name;
        // A refused chart writes nothing to the buffer.
        EXPECT_EQ(t.b.length, 0u) << c.name;
    }
}

// Columns of samples held at a file's own precision are those of their
// doubles, bit for bit: extremes found on integer codes widen to the
// extremes of the samples, the most negative code and zero among them.
TEST(EnvelopeChart, PackedSamplesGiveTheDoublesExtremes) {
    std::vector<double> values(3 * 5000);
    // i*i % 100003 scatters the phase, so the extremes fall at irregular frames.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.9 * std::sin(0.001 * double(i * i % 100003));
    values[300] = -2.0;  // the most negative code
    values[301] = 0.0;
    values[7000] = 1e-9;  // rounds to code 0 in every integer kind
    // One-frame ranges, a long range and one starting before frame 0, which is clipped to the
    // file.
    const int64_t ranges[][2] = {{0, 5000}, {100, 101}, {2333, 2334}, {2300, 4999}, {-50, 20}};
    for (sample_kind kind : {sample_kind::i16, sample_kind::i24, sample_kind::i32, sample_kind::f32}) {
        SCOPED_TRACE(int(kind));
        const ts::packed_samples p = ts::pack(kind, values);
        // plain reads the same samples as doubles in the file's format; packed is the same view
        // with its pointer swapped for the packed data.
        const wav_audio plain = ts::audio_view(48000, 3, p.doubles, ts::format_of_kind(kind));
        wav_audio packed = plain;
        packed.samples = p.ptr();
        for (uint32_t c = 0; c < 3; ++c) {
            for (const auto &r : ranges) {
                double a[2], b[2];
                ASSERT_TRUE(channel_min_max(packed, c, r[0], r[1], &a[0], &a[1]));
                ASSERT_TRUE(channel_min_max(plain, c, r[0], r[1], &b[0], &b[1]));
                // Packed and double paths must agree bit for bit on both extremes, for every
                // channel and range.
                EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c << " " << r[0];
                ASSERT_TRUE(channel_db_range(packed, c, r[0], r[1], &a[0], &a[1]));
                ASSERT_TRUE(channel_db_range(plain, c, r[0], r[1], &b[0], &b[1]));
                EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c << " " << r[0];
            }
        }
    }
}
