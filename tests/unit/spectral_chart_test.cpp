// Spectral snapshot chart: the chart spectrum and its peak correction against
// the Hann window's closed forms, frame placement, axis ticks, the data
// block's members, peaks, and hostile inputs; every chart is also parsed by
// Python's XML and JSON parsers (strict: no NaN, no Infinity).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "report/spectral_chart.h"
#include "chart_parse.h"
#include "test_support.h"

namespace {

// Pi to double precision, used by the Hann window's closed-form responses below.
const double kPi = 3.14159265358979323846;

using ts::mem_audio;
using ts::count;
using ts::data_block;
using ts::json_numbers;
using ts::label_texts_at_y;
using ts::labels;
using ts::sine;
using ts::svg_label;

// Deterministic noise, different at every frame (so a spectrum tells where
// its frame starts).
std::vector<double> noise(uint64_t frames, uint32_t seed) {
    // Zero frames gives an empty vector; each seed gives its own sequence, so the reference (seed
    // 7) and the DUT (seed 11) never share a spectrum.
    std::vector<double> x(frames);
    uint32_t s = seed;
    for (uint64_t i = 0; i < frames; ++i) {
        // A 32-bit linear congruential step: unsigned arithmetic wraps modulo 2^32, so the
        // sequence is the same on every platform and every run.
        s = s * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 lie in [0, 1), then map to [-1, 1): for example s >> 8 = 2^23
        // gives 0.5, which becomes 0.0.
        x[i] = (double(s >> 8) / double(1u << 24)) * 2.0 - 1.0;
    }
    return x;
}

using chart_text = ts::page_text;

// The optional arguments of one chart; defaults draw a plain log chart.
struct chart_args {
    // Null draws the reference alone; the data block's dut member is then null, and so is
    // failMarker even when a fail frequency is given.
    const wav_audio *dut = nullptr;
    // Passed straight through: the DUT frame read is the reference frame start plus this offset.
    int64_t offset = 0;
    // Frame length; the chart refuses 0, 1 and any value that is not a power of two.
    uint64_t n = 1024;
    double noise_floor = -90.0;
    // Null leaves tierNonPeakDb null; NaN counts as not given.
    const double *low_level = nullptr;
    // Null leaves tierPeakDb null; +inf is drawn at the top of the range, 20 dB.
    const double *peak_threshold = nullptr;
    uint32_t scale = SPECTRAL_SCALE_LOG;
    // Null centres the frame in the overlap; a given start is clamped into it.
    const int64_t *frame_start = nullptr;
    // Appended to the SVG and data element ids, after "-linear" on the linear scale.
    const char *suffix = nullptr;
    uint32_t channel = 0;
    // Output: receives the corrected peak level of the reference frame, and stays untouched when
    // only the note is written.
    double *ref_peak = nullptr;
    double *dut_peak = nullptr;
    const double *fail_freq = nullptr;
    const double *fail_diff = nullptr;
    // Up to 64 of these are drawn, taken in the order given and then sorted by frequency.
    const double *peak_freqs = nullptr;
    const double *peak_levels = nullptr;
    uint64_t peak_count = 0;
};

// Forwards the fields by position, so their order here must follow render_spectral_chart's
// parameter list.
bool render(text_buffer *out, const wav_audio &ref, const chart_args &c) {
    return render_spectral_chart(out, ref, c.dut, c.offset, c.n, c.noise_floor, c.low_level, c.peak_threshold,
                                 c.scale, c.frame_start, c.suffix, c.channel, c.ref_peak, c.dut_peak, c.fail_freq,
                                 c.fail_diff, c.peak_freqs, c.peak_levels, c.peak_count);
}

// EXPECT rather than ASSERT, so a failed render still hands back whatever text was appended.
std::string render_str(const wav_audio &ref, const chart_args &c) {
    chart_text t;
    EXPECT_TRUE(render(&t.b, ref, c));
    return t.str();
}

// The data block's members in order; python_check's verdict is "ok " followed by this list, so
// adding a member means extending it here.
const char *kSpectralKeys =
    "chartLeft,chartRight,chartTop,chartBottom,binHz,nyquistHz,freqMinHz,dbMin,dbMax,freqScale,tierNoiseFloorDb,"
    "tierNonPeakDb,tierPeakDb,ref,dut,markers,failMarker,peaks";

using ts::python_check;

}  // namespace

TEST(SpectralChart, SpectrumAndPeakCorrectionAgainstHannClosedForms) {
    // 1024-point frames at 48 kHz: bin 64 lies at 3000 Hz.
    const double rate = 48000.0;
    const uint64_t n = 1024;
    // 48000 / 1024 = 46.875 Hz per bin, so bin 64 sits at 3000 Hz.
    const double bin_hz = rate / double(n);
    struct spectrum_case {
        const char *name;
        double freq;
        double amplitude;
        double largest_bin_db;  // expected, from the Hann window's response
        double corrected_db;
        double tolerance;
    };
    // An amplitude of 1e-9 is 20 log10(1e-9) = -180 dB, below the chart's -140 dB floor; the
    // spectrum keeps it as it is.
    const spectrum_case cases[] = {
        {"unit sine on a bin centre", 64 * bin_hz, 1.0, 0.0, 0.0, 0.02},
        // Half a bin off the largest bin reads 20 log10(8 / (3 pi)) = -1.4236 dB.
        {"unit sine half a bin off", 64.5 * bin_hz, 1.0, 20.0 * std::log10(8.0 / (3.0 * kPi)), 0.0, 0.03},
        {"tiny sine on a bin centre", 64 * bin_hz, 1e-9, -180.0, -180.0, 0.02},
    };
    std::vector<std::string> charts;
    for (const spectrum_case &c : cases) {
        mem_audio audio(48000, 1, sine(n, c.freq, rate, c.amplitude));
        // A real frame of n samples gives n / 2 = 512 levels.
        std::vector<double> levels(n / 2);
        ASSERT_TRUE(hann_magnitude_spectrum_db(audio.audio, 0, 0, n, levels.data())) << c.name;
        double largest = levels[0];
        for (double v : levels) largest = std::max(largest, v);
        EXPECT_NEAR(largest, c.largest_bin_db, c.tolerance) << c.name;
        // The correction restores the tone's own level: 0 dB for a unit sine both on and between
        // bins.
        EXPECT_NEAR(corrected_peak_level_db(levels.data(), n / 2), c.corrected_db, c.tolerance) << c.name;

        // The chart hands back the same corrected level.
        double ref_peak = 99.0;
        chart_args args;
        args.ref_peak = &ref_peak;
        std::string chart = render_str(audio.audio, args);
        EXPECT_NEAR(ref_peak, c.corrected_db, c.tolerance) << c.name;
        charts.push_back(chart);
    }
    // One interpreter checks every chart; each verdict must list the same members.
    for (const std::string &verdict : python_check(charts)) EXPECT_EQ(verdict, std::string("ok ") + kSpectralKeys);
}

TEST(SpectralChart, SilenceAndTinyLevels) {
    mem_audio silence(48000, 1, std::vector<double>(1024, 0.0));
    double ref_peak = 0.0;
    chart_args args;
    args.ref_peak = &ref_peak;
    std::string chart = render_str(silence.audio, args);
    std::vector<double> ref = json_numbers(data_block(chart), "ref");
    // Silence still fills all 512 bins, each clamped to the -140 dB floor.
    ASSERT_EQ(ref.size(), 512u);
    for (double v : ref) ASSERT_EQ(v, -140.0);
    EXPECT_NE(chart.find("\"ref\":[-140.00,-140.00,"), std::string::npos);
    // The corrected peak of an all-floor frame is the floor itself.
    EXPECT_EQ(ref_peak, -140.0);

    // A level below -140 is carried as it is and drawn on the bottom edge.
    mem_audio tiny(48000, 1, sine(1024, 64 * 48000.0 / 1024, 48000.0, 1e-9));
    chart = render_str(tiny.audio, args);
    ref = json_numbers(data_block(chart), "ref");
    ASSERT_EQ(ref.size(), 512u);
    // Unlike silence, a finite level below -140 dB is carried into the data block unclamped.
    EXPECT_NEAR(ref[64], -180.0, 0.02);
    const double x64 = freq_to_x(64 * 48000.0 / 1024, 24000.0, SPECTRAL_SCALE_LOG);
    char point[64];
    // y 276 is chartBottom, where every level at or below -140 dB is drawn; the points list
    // separates points with spaces.
    std::snprintf(point, sizeof point, "%.2f,276.00 ", x64);
    EXPECT_NE(chart.find(point), std::string::npos);
}

namespace {
// Level of the Hann window's response x bins off a tone of amplitude 1.
double hann_db(double x) {
    // |sinc(x) / (1 - x^2)|; it is 0/0 at x = 0 and x = ±1, so the cases only sample quarter and
    // half offsets. At x = 0.5: (2/pi) / 0.75 = 8 / (3 pi).
    return 20.0 * std::log10(std::fabs(std::sin(kPi * x) / (kPi * x) / (1.0 - x * x)));
}
}  // namespace

TEST(SpectralChart, CorrectedPeakEdges) {
    struct peak_case {
        const char *name;
        std::vector<double> levels;
        double expected;
    };
    // A largest value on either edge has only one neighbour and comes back uncorrected; with equal
    // neighbours on both sides the correction is zero.
    const peak_case cases[] = {
        {"no values", {}, -140.0},
        {"one value", {-7.5}, -7.5},
        {"largest at index 0", {-3.0, -6.0, -9.0, -20.0}, -3.0},
        {"largest at index 1", {-6.0, -3.0, -6.0, -20.0}, -3.0},
        {"largest at the last index", {-20.0, -9.0, -6.0, -3.0}, -3.0},
        // Hann's response H(x) = sinc(x) / (1 - x^2) sampled a quarter and half
        // a bin off: the correction lands exactly on the tone's 0 dB.
        {"a quarter bin off", {-60.0, hann_db(1.25), hann_db(0.25), hann_db(0.75), -60.0}, 0.0},
        {"half a bin off, first of equal maxima", {-60.0, hann_db(1.5), hann_db(0.5), hann_db(0.5), hann_db(1.5)}, 0.0},
    };
    for (const peak_case &c : cases) {
        EXPECT_NEAR(corrected_peak_level_db(c.levels.data(), c.levels.size()), c.expected, 1e-9) << c.name;
    }
    // Levels far beyond the linear scale's range keep a finite correction.
    const double huge[] = {-200.0, 6990.0, 6999.0, 7000.0, 6999.0, 6990.0};
    const double v = corrected_peak_level_db(huge, 6);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 7000.0);
    EXPECT_LE(v, 7001.5);
}

TEST(SpectralChart, AxisHelpers) {
    struct step_case {
        double span;
        bool rounded;
        double expected;
    };
    // Unrounded, the step is the smallest 1, 2 or 5 times a power of ten not below the span (22050
    // gives 50000; 2.01 gives 5). Rounded, 1.4 gives 1 and 1.5 gives 2. A span of zero or below
    // gives 1.
    const step_case steps[] = {
        {22050.0, false, 50000.0}, {10000.0, true, 10000.0}, {24000.0, false, 50000.0}, {4800.0, true, 5000.0},
        {1.4, true, 1.0},          {1.5, true, 2.0},         {2.0, false, 2.0},         {2.01, false, 5.0},
        {0.0, true, 1.0},          {-5.0, false, 1.0},
    };
    for (const step_case &s : steps) {
        EXPECT_DOUBLE_EQ(nice_axis_step(s.span, s.rounded), s.expected) << s.span << " " << s.rounded;
    }

    struct x_case {
        const char *name;
        double f, nyquist;
        uint32_t scale;
        double expected;
    };
    // The plot runs from x 58 to 990, 932 units wide. On the log scale 20 Hz maps to 58 and the
    // nyquist to 990, so 200 Hz of a 20 kHz nyquist lands a third of the way along. Linear x is
    // clamped to both edges.
    const x_case xs[] = {
        {"log 20 Hz", 20.0, 24000.0, SPECTRAL_SCALE_LOG, 58.0},
        {"log below 20 Hz", 5.0, 24000.0, SPECTRAL_SCALE_LOG, 58.0},
        {"log nyquist", 24000.0, 24000.0, SPECTRAL_SCALE_LOG, 990.0},
        {"log one decade of three", 200.0, 20000.0, SPECTRAL_SCALE_LOG, 58.0 + 932.0 / 3.0},
        {"linear half", 12000.0, 24000.0, SPECTRAL_SCALE_LINEAR, 524.0},
        {"linear above nyquist", 30000.0, 24000.0, SPECTRAL_SCALE_LINEAR, 990.0},
        {"linear negative", -5.0, 24000.0, SPECTRAL_SCALE_LINEAR, 58.0},
        {"log nyquist under 20 Hz", 10.0, 15.0, SPECTRAL_SCALE_LOG, 58.0},
        {"no nyquist", 10.0, 0.0, SPECTRAL_SCALE_LINEAR, 58.0},
        {"infinite frequency", std::numeric_limits<double>::infinity(), 24000.0, SPECTRAL_SCALE_LOG, 990.0},
        {"NaN frequency", std::nan(""), 24000.0, SPECTRAL_SCALE_LOG, 58.0},
    };
    for (const x_case &c : xs) EXPECT_NEAR(freq_to_x(c.f, c.nyquist, c.scale), c.expected, 1e-9) << c.name;
    // The log scale does not clamp a finite frequency above the nyquist, unlike the linear one;
    // only infinity is pinned to the right edge.
    EXPECT_GT(freq_to_x(30000.0, 24000.0, SPECTRAL_SCALE_LOG), 990.0);

    const double values[] = {5.0, 1.0, 5.0, -2.0, 1.0};
    uint64_t order[5];
    // Equal values keep their input order: the two 1.0s give 1 then 4, and the two 5.0s give 0
    // then 2.
    argsort_ascending(values, 5, order);
    const uint64_t expected[] = {3, 1, 4, 0, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(order[i], expected[i]);
}

TEST(SpectralChart, FramePlacement) {
    // Noise differs at every frame, so the data block's spectra match the
    // directly computed spectrum only at the right start.
    const uint64_t n = 1024;
    // Lies before the overlap, which starts at reference frame 1000 when the offset is -1000.
    const int64_t before_overlap = 200;
    const int64_t late = 1000000;
    struct place_case {
        const char *name;
        uint64_t ref_frames;
        uint64_t dut_frames;  // 0: no DUT
        int64_t offset;
        const int64_t *frame_start;
        int64_t expected_start;  // -1: the note instead of a chart
    };
    // The DUT frame is the reference frame plus the offset. With offset -1000 the overlap is
    // reference frames 1000 to 10000; its centre is 1000 + 4500, less half of N. With offset 3000
    // it is 0 to 7000. A late start is pulled back to 10000 - 1024.
    const place_case cases[] = {
        {"centred without a DUT", 10000, 0, 0, nullptr, 5000 - 512},
        {"offset -1000 moves the overlap", 10000, 10000, -1000, nullptr, 1000 + 4500 - 512},
        {"positive offset shortens the end", 10000, 10000, 3000, nullptr, 3500 - 512},
        {"start before the overlap moves up", 10000, 10000, -1000, &before_overlap, 1000},
        {"start past the end is pulled back", 10000, 10000, -1000, &late, 10000 - 1024},
        {"overlap of exactly N", 1024, 0, 0, nullptr, 0},
        {"overlap one frame short", 1023, 0, 0, nullptr, -1},
        {"DUT ends before the overlap starts", 5000, 100, 200, nullptr, -1},
    };
    for (const place_case &c : cases) {
        mem_audio ref(48000, 1, noise(c.ref_frames, 7));
        // A DUT of at least one frame is built even when none is used.
        mem_audio dut(48000, 1, noise(c.dut_frames ? c.dut_frames : 1, 11));
        chart_args args;
        args.dut = c.dut_frames ? &dut.audio : nullptr;
        args.offset = c.offset;
        args.frame_start = c.frame_start;
        double ref_peak = 123.0;
        double dut_peak = 123.0;
        args.ref_peak = &ref_peak;
        args.dut_peak = &dut_peak;
        // Linear, so the traces keep every bin.
        args.scale = SPECTRAL_SCALE_LINEAR;
        chart_text t;
        ASSERT_TRUE(render(&t.b, ref.audio, args)) << c.name;
        const std::string chart = t.str();
        if (c.expected_start < 0) {
            EXPECT_EQ(chart, "<p class=\"cv-chart-note\">Not enough overlapping samples to render a spectral "
                             "snapshot.</p>\n")
                << c.name;
            EXPECT_EQ(ref_peak, 123.0) << c.name;
            EXPECT_EQ(dut_peak, 123.0) << c.name;
            continue;
        }
        std::vector<double> expected(n / 2);
        // Recomputed straight from the reference at the start the case expects, on channel 0.
        ASSERT_TRUE(hann_magnitude_spectrum_db(ref.audio, 0, c.expected_start, n, expected.data()));
        std::vector<double> ref_data = json_numbers(data_block(chart), "ref");
        ASSERT_EQ(ref_data.size(), n / 2) << c.name;
        // The data block prints two decimals; 0.0051 allows the 0.005 of that rounding.
        for (uint64_t k = 0; k < n / 2; ++k) ASSERT_NEAR(ref_data[k], expected[k], 0.0051) << c.name << " bin " << k;
        // Compared exactly: the out-parameter comes from the unrounded levels, not from the
        // printed ones.
        EXPECT_DOUBLE_EQ(ref_peak, corrected_peak_level_db(expected.data(), n / 2)) << c.name;
        if (c.dut_frames) {
            // The DUT frame starts at the same reference start shifted by the offset.
            ASSERT_TRUE(hann_magnitude_spectrum_db(dut.audio, 0, c.expected_start + c.offset, n, expected.data()));
            std::vector<double> dut_data = json_numbers(data_block(chart), "dut");
            ASSERT_EQ(dut_data.size(), n / 2) << c.name;
            for (uint64_t k = 0; k < n / 2; ++k) ASSERT_NEAR(dut_data[k], expected[k], 0.0051) << c.name;
            EXPECT_DOUBLE_EQ(dut_peak, corrected_peak_level_db(expected.data(), n / 2)) << c.name;
        } else {
            EXPECT_EQ(dut_peak, 123.0) << c.name;
        }
    }
}

TEST(SpectralChart, TicksAndScales) {
    // 44.1 kHz: a 22050 Hz nyquist on the linear scale gives 0, 10k, 20k.
    mem_audio audio(44100, 2, noise(2 * 4096, 3));
    chart_args args;
    args.scale = SPECTRAL_SCALE_LINEAR;
    args.channel = 1;
    args.suffix = "-ch1";
    std::string linear = render_str(audio.audio, args);
    // The x-axis tick labels sit at y 290.
    EXPECT_EQ(label_texts_at_y(linear, 290.0), (std::vector<std::string>{"0", "10k", "20k"}));
    EXPECT_EQ(count(linear, "stroke=\"var(--line-strong)\" stroke-width=\"1\" opacity=\"0.55\""), 0u);
    // On the linear scale the ids carry "-linear" before the suffix; on the log scale, as further
    // down, they carry the suffix alone.
    EXPECT_NE(linear.find("id=\"cv-spectral-svg-linear-ch1\""), std::string::npos);
    EXPECT_NE(linear.find("<script type=\"application/json\" id=\"cv-spectral-data-linear-ch1\">"), std::string::npos);
    EXPECT_NE(linear.find("\"freqScale\":\"linear\""), std::string::npos);
    // Linear traces keep the bins below 20 Hz: one point per bin.
    size_t points = linear.find("points=\"");
    // Each point is written as "x,y", so counting commas counts points: 512, one for each bin.
    EXPECT_EQ(count(linear.substr(points, linear.find('"', points + 8) - points), ","), 512u);

    args.scale = SPECTRAL_SCALE_LOG;
    std::string log = render_str(audio.audio, args);
    EXPECT_EQ(label_texts_at_y(log, 290.0),
              (std::vector<std::string>{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}));
    // Minor lines 3, 4, 6, 7, 8, 9 times 10, 100 and 1000 Hz; 30 kHz lies past the nyquist.
    EXPECT_EQ(count(log, "stroke=\"var(--line-strong)\" stroke-width=\"1\" opacity=\"0.55\""), 18u);
    EXPECT_NE(log.find("id=\"cv-spectral-svg-ch1\""), std::string::npos);
    EXPECT_EQ(python_check(log), std::string("ok ") + kSpectralKeys);

    // The 20k tick lies within 40 units of the right edge there: no end tick.
    // At 32 kHz the last tick (10k) lies further left, and the nyquist gets one.
    mem_audio narrow(32000, 1, noise(4096, 5));
    std::vector<std::string> ticks = label_texts_at_y(render_str(narrow.audio, chart_args()), 290.0);
    ASSERT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks[8], "10k");
    // The nyquist, 16000 Hz, gets its own end tick.
    EXPECT_EQ(ticks[9], "16.0k");
    EXPECT_EQ(label_texts_at_y(linear, 144.0), std::vector<std::string>{"Amplitude (dB)"});
}

TEST(SpectralChart, DataBlockTiersFailMarkerAndPeaks) {
    // Amplitudes 0.5 and 0.25 differ by 20 log10(2) = 6.02 dB, the difference given as the fail
    // marker.
    mem_audio ref(48000, 1, sine(8192, 1000.0, 48000.0, 0.5));
    mem_audio dut(48000, 1, sine(8192, 1000.0, 48000.0, 0.25));
    const double low = -60.0;
    const double peak = -30.0;
    const double fail_freq = 1000.0;
    const double fail_diff = -6.02;
    std::vector<double> freqs, levels;
    for (int i = 0; i < 70; ++i) {
        // Only the first 64 given are kept: 20000 Hz down to 4250 Hz, at -20 dB down to -83 dB.
        freqs.push_back(20000.0 - 250.0 * i);  // descending: the chart sorts them
        levels.push_back(-20.0 - i);
    }
    chart_args args;
    args.dut = &dut.audio;
    args.low_level = &low;
    args.peak_threshold = &peak;
    args.fail_freq = &fail_freq;
    args.fail_diff = &fail_diff;
    args.peak_freqs = freqs.data();
    args.peak_levels = levels.data();
    args.peak_count = 70;
    args.suffix = "-ch0";
    std::string chart = render_str(ref.audio, args);
    EXPECT_EQ(python_check(chart), std::string("ok ") + kSpectralKeys);
    const std::string data = data_block(chart);
    // rfind at position 0 tests that the block starts with this text; binHz is 48000 / 1024.
    EXPECT_EQ(data.rfind("{\"chartLeft\":58.0,\"chartRight\":990.0,\"chartTop\":12.0,\"chartBottom\":276.0,"
                         "\"binHz\":46.875000,\"nyquistHz\":24000.000,\"freqMinHz\":20.0,\"dbMin\":-140.0,"
                         "\"dbMax\":20.0,\"freqScale\":\"log\",\"tierNoiseFloorDb\":-90.00,\"tierNonPeakDb\":-60.00,"
                         "\"tierPeakDb\":-30.00,\"ref\":[",
                         0),
              0u);
    // The tier alternates 0, 1 along the ascending order (the first two here and the 64th, tier
    // 1), whatever the peak's level is.
    EXPECT_NE(data.find("],\"markers\":[{\"db\":-90.00,\"text\":\"noise floor -90dB\",\"color\":\"--gate\","
                        "\"dash\":\"4,3\",\"align\":\"left\"},{\"db\":-60.00,\"text\":\"low-level signal threshold "
                        "-60dB\",\"color\":\"--gate\",\"dash\":\"4,3\",\"align\":\"left\"},{\"db\":-30.00,\"text\":"
                        "\"peak threshold -30dB\",\"color\":\"--gate\",\"dash\":\"4,3\",\"align\":\"left\"}],"
                        "\"failMarker\":{\"freqHz\":1000.000,\"diffDb\":-6.02},\"peaks\":[{\"freqHz\":4250.000,"
                        "\"levelDb\":-83.00,\"tier\":0},{\"freqHz\":4500.000,\"levelDb\":-82.00,\"tier\":1},"),
              std::string::npos);
    // 70 peaks are cut to the first 64 given, drawn in ascending frequency.
    EXPECT_EQ(count(data, "\"freqHz\":") - 1, 64u);
    // One circle for each peak kept.
    EXPECT_EQ(count(chart, "<circle "), 64u);
    EXPECT_NE(data.find("{\"freqHz\":20000.000,\"levelDb\":-20.00,\"tier\":1}]}"), std::string::npos);
    EXPECT_NE(chart.find("aria-label=\"Spectral snapshot, reference vs. DUT\""), std::string::npos);
    EXPECT_NE(chart.find(">Fail -6.0dB</text>"), std::string::npos);
    // Tier bands: the noise floor's down to the bottom, and the peak band
    // from -30 dB down to the low-level threshold.
    EXPECT_NE(chart.find("<rect x=\"58.00\" y=\"193.50\" width=\"932.00\" height=\"82.50\" fill=\"var(--accent)\" "
                         "opacity=\"0.05\"/>"),
              std::string::npos);
    EXPECT_NE(chart.find("<rect x=\"58.00\" y=\"94.50\" width=\"932.00\" height=\"49.50\" fill=\"var(--accent)\" "
                         "opacity=\"0.05\"/>"),
              std::string::npos);
    // One dashed gate line for each of the three markers.
    EXPECT_EQ(count(chart, "stroke=\"var(--gate)\" stroke-width=\"1\" stroke-dasharray=\"4,3\""), 3u);
    // One trace each for the reference and the DUT.
    EXPECT_EQ(count(chart, "<polyline "), 2u);
    EXPECT_EQ(count(chart, "data-trace"), 0u);

    // Peak labels never rise above y 20: a 0 dB peak at odd position moves down.
    const double high_freqs[] = {100.0, 200.0};
    const double high_levels[] = {0.0, 0.0};
    // No DUT here; only the peaks matter.
    chart_args high;
    high.peak_freqs = high_freqs;
    high.peak_levels = high_levels;
    high.peak_count = 2;
    std::string tall = render_str(ref.audio, high);
    // y(0) = 45. Even: leader end 25, labels at 22 and 11, moved down to 31 and
    // 20; odd: end 5, labels at 2 and -9, moved down to the same.
    EXPECT_EQ(label_texts_at_y(tall, 20.0), (std::vector<std::string>{"100", "200"}));
    EXPECT_EQ(label_texts_at_y(tall, 31.0), (std::vector<std::string>{"0.0dB", "0.0dB"}));

    // Without a DUT: dut, failMarker and the optional tiers are null.
    chart_args single;
    single.fail_freq = &fail_freq;
    single.fail_diff = &fail_diff;
    std::string one = render_str(ref.audio, single);
    const std::string one_data = data_block(one);
    EXPECT_NE(one_data.find("\"tierNonPeakDb\":null,\"tierPeakDb\":null,"), std::string::npos);
    EXPECT_NE(one_data.find("\"dut\":null,\"markers\":[{\"db\":-90.00,"), std::string::npos);
    EXPECT_NE(one_data.find("\"failMarker\":null,\"peaks\":[]}"), std::string::npos);
    EXPECT_NE(one.find("aria-label=\"Spectral snapshot\">"), std::string::npos);
    EXPECT_EQ(count(one, "<path "), 0u);
}

TEST(SpectralChart, HostileValuesStayFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // Float samples near the largest double, and a huge DC step.
    std::vector<double> loud(2048);
    // Neighbouring samples differ by about twice DBL_MAX, so a naive sum or difference would
    // overflow to infinity.
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 3 == 0) ? DBL_MAX : (i % 3 == 1 ? -DBL_MAX : 1e300);
    mem_audio huge(48000, 1, loud);
    // Amplitude 1e-300 is about -6000 dB, far below the floor.
    mem_audio quiet(48000, 1, sine(2048, 440.0, 48000.0, 1e-300));
    // A nyquist of 15 Hz lies below the log axis's 20 Hz start.
    mem_audio slow(30, 1, noise(2048, 9));  // a nyquist below 20 Hz: no log axis

    const double low_inf = -inf;
    const double peak_nan = nan;
    const double big = 1e300;
    const double fail_freq = inf;
    const double fail_diff = nan;
    const double peak_freqs[] = {nan, inf, -inf, 1e300, 500.0};
    const double peak_levels[] = {inf, nan, -inf, 1e300, -1e300};
    struct hostile_case {
        const char *name;
        const wav_audio *ref;
        const wav_audio *dut;
        double noise_floor;
        const double *low;
        const double *peak;
        uint32_t scale;
    };
    // Each case pairs a hostile signal with infinite, NaN or 1e300 thresholds, and every case
    // carries the same infinite or NaN fail marker and peaks.
    const hostile_case cases[] = {
        {"huge samples", &huge.audio, &quiet.audio, -inf, &low_inf, &peak_nan, SPECTRAL_SCALE_LOG},
        {"huge samples linear", &quiet.audio, &huge.audio, nan, &big, &low_inf, SPECTRAL_SCALE_LINEAR},
        {"configured 1e300 tiers", &quiet.audio, nullptr, big, &big, &big, SPECTRAL_SCALE_LOG},
        {"rate of 30 Hz", &slow.audio, &slow.audio, inf, nullptr, nullptr, SPECTRAL_SCALE_LOG},
    };
    std::vector<std::string> charts;
    for (const hostile_case &c : cases) {
        double ref_peak = 0.0;
        double dut_peak = 0.0;
        chart_args args;
        args.dut = c.dut;
        args.noise_floor = c.noise_floor;
        args.low_level = c.low;
        args.peak_threshold = c.peak;
        args.scale = c.scale;
        args.ref_peak = &ref_peak;
        args.dut_peak = &dut_peak;
        args.fail_freq = &fail_freq;
        args.fail_diff = &fail_diff;
        args.peak_freqs = peak_freqs;
        args.peak_levels = peak_levels;
        args.peak_count = 5;
        charts.push_back(render_str(*c.ref, args));
        // The peak out-parameters must stay finite even for these inputs.
        EXPECT_TRUE(std::isfinite(ref_peak)) << c.name;
        if (c.dut) {
            EXPECT_TRUE(std::isfinite(dut_peak)) << c.name;
        }
    }

    // The strict parser refuses NaN and Infinity, so any of them leaking into a data block fails
    // here.
    for (const std::string &verdict : python_check(charts)) EXPECT_EQ(verdict, std::string("ok ") + kSpectralKeys);

    // A NaN tier counts as not given; infinite ones sit at the ends of the range.
    chart_args args;
    args.noise_floor = -inf;
    args.low_level = &peak_nan;
    args.peak_threshold = &fail_freq;  // +inf
    std::string chart = render_str(quiet.audio, args);
    EXPECT_NE(data_block(chart).find("\"tierNoiseFloorDb\":-140.00,\"tierNonPeakDb\":null,\"tierPeakDb\":20.00,"),
              std::string::npos);
    EXPECT_NE(chart.find(">noise floor -140dB</text>"), std::string::npos);

    // Samples near the largest double still give true levels (some 6000 dB).
    std::vector<double> levels(1024);
    // A 2048-sample frame gives 1024 levels.
    ASSERT_TRUE(hann_magnitude_spectrum_db(huge.audio, 0, 0, 2048, levels.data()));
    for (double v : levels) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(levels[0], 5000.0);
}

TEST(SpectralChart, RefusedArgumentsAppendNothing) {
    mem_audio stereo(48000, 2, noise(2 * 2048, 1));
    mem_audio mono(48000, 1, noise(2048, 2));
    mem_audio no_rate(0, 1, noise(2048, 3));
    struct refused_case {
        const char *name;
        const wav_audio *ref;
        const wav_audio *dut;
        uint64_t n;
        uint32_t channel;
    };
    // N must be a power of two of at least 2, the channel must exist in both signals, and a sample
    // rate of 0 is refused.
    const refused_case cases[] = {
        {"N not a power of two", &mono.audio, nullptr, 1000, 0},
        {"N of 0", &mono.audio, nullptr, 0, 0},
        {"N of 1", &mono.audio, nullptr, 1, 0},
        {"channel missing in the reference", &mono.audio, nullptr, 1024, 1},
        {"channel missing in the DUT", &stereo.audio, &mono.audio, 1024, 1},
        {"sample rate 0", &no_rate.audio, nullptr, 1024, 0},
    };
    for (const refused_case &c : cases) {
        chart_args args;
        args.dut = c.dut;
        args.n = c.n;
        args.channel = c.channel;
        chart_text t;
        EXPECT_FALSE(render(&t.b, *c.ref, args)) << c.name;
        // Nothing is appended on refusal, so the buffer holds only what the caller had written
        // before.
        EXPECT_EQ(t.b.length, 0u) << c.name;
    }
}
