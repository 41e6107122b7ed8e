// Diagnosis of failed alignments on generated audio, and the failure text
// byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/wav.h"
#include "engine/alignment.h"
#include "engine/alignment_diagnose.h"
#include "test_support.h"

namespace {

using ts::delayed;
using ts::make_audio;
using ts::noise;
using ts::pink;

// x with frames [from, to) replaced by y's.
std::vector<double> spliced(std::vector<double> x, const std::vector<double> &y, size_t from, size_t to) {
    // Precondition: from <= to and both x and y are at least `to` frames long; y is read at the
    // same frame numbers, so the spliced-in frames keep the positions they had in y and the result
    // stays as long as x.
    for (size_t i = from; i < to; ++i) x[i] = y[i];
    return x;
}

// Flipping every sign is exact in floating point, so the flipped copy correlates with the source
// at exactly -1, which EveryReasonFromGeneratedAudio checks to within 1e-12.
std::vector<double> negated(std::vector<double> x) {
    for (double &v : x) v = -v;
    return x;
}

// What one align_and_diagnose call gives: the alignment result, the diagnosis built from it, and
// the failure text built from both.
struct run {
    alignment_result alignment;
    alignment_diagnosis diagnosis;
    std::string message;
};

// The three calls must run in this order: alignment_diagnose reads the finished alignment result,
// and alignment_failure_message reads both records. The two heap mem_audio objects live until
// return, so the wav_audio records the calls point into stay valid throughout. The 2 passed to the
// message is the channel-agreement tolerance it words as "the 2 allowed".
run align_and_diagnose(const std::vector<std::vector<double>> &ref_chans,
                       const std::vector<std::vector<double>> &dut_chans, uint32_t rate, int64_t max_lag,
                       double threshold = 0.9) {
    // make_audio returns unique_ptrs because mem_audio can be neither copied nor moved; its record
    // points into its own sample vector.
    auto ref = make_audio(ref_chans, rate), dut = make_audio(dut_chans, rate);
    run r;
    fine_align(&r.alignment, &ref->audio, &dut->audio, max_lag, threshold, 2, -70.0);
    alignment_diagnose(&r.diagnosis, &ref->audio, &dut->audio, &r.alignment, max_lag, threshold);
    // The text is cut to the buffer's capacity, terminator included, as CutAtItsCapacity shows, so
    // a longer message would come back shortened rather than overrun.
    char text[1400];
    alignment_failure_message(text, sizeof text, &r.alignment, &r.diagnosis, rate, threshold, max_lag, 2);
    r.message = text;
    return r;
}

// x plus y scaled by k over frames [from, to).
std::vector<double> plus(std::vector<double> x, const std::vector<double> &y, double k, size_t from, size_t to) {
    // Same index preconditions as spliced. Worked number: x and y are independent noises of equal
    // level, so with k = 0.62 the correlation of x with the sum is 1 / sqrt(1 + 0.62^2) = 1 /
    // 1.1766, about 0.85, the figure the rows below rely on.
    for (size_t i = from; i < to; ++i) x[i] += k * y[i];
    return x;
}

}  // namespace

// Each row makes a DUT variant of one noise signal and expects the diagnosis of the failed
// alignment to give a particular reason, and for most reasons also the stretch figures and lags.
TEST(AlignmentDiagnose, EveryReasonFromGeneratedAudio) {
    // 4 s at 8 kHz: stretches of one second, the tail starting 3 s in.
    const uint32_t rate = 8000;
    // n = 32000 frames. The stretches are rate = 8000 frames (1 s) long, the last starting at 3 *
    // rate = 24000, which is the segment_distance expected below; n / 2 = 16000 is the two-second
    // split the half-replaced rows use.
    const size_t n = 4 * rate;
    // Different seeds give unrelated noise, so `other` spliced or mixed into x differs from it
    // wherever it lands.
    const std::vector<double> x = noise(n, 1), other = noise(n, 2);
    struct row {
        const char *name;
        std::vector<double> dut;
        alignment_failure_reason reason;
        // Whether the first and last stretch reach 0.5 correlation at lag 0; the loop checks the
        // diagnosis against these.
        bool head_lines_up, tail_lines_up;  // at lag 0
        // Same default as align_and_diagnose; rows with 1.0 or 0.86 override it.
        double threshold = 0.9;
    };
    // "the same against a threshold just above it" uses 0.86 because the mix correlates at about
    // 0.85. Rows with threshold 1 show that a threshold no file can reach is reported as THRESHOLD
    // unless the DUT is unrelated or inverted, which keep their own reasons.
    const std::vector<row> rows = {
        {"unrelated", other, ALIGN_FAIL_UNEXPLAINED, false, false},
        {"inverted", negated(x), ALIGN_FAIL_INVERTED, false, false},
        {"second half replaced", spliced(x, other, n / 2, n), ALIGN_FAIL_HEAD_ONLY, true, false},
        {"first half replaced", spliced(x, other, 0, n / 2), ALIGN_FAIL_TAIL_ONLY, false, true},
        {"middle replaced", spliced(x, other, rate, 3 * rate), ALIGN_FAIL_MIDDLE, true, true},
        // Files that line up are refused by the threshold alone, not by a
        // splice, when the ends show nothing in between that differs, or
        // when the threshold is 1, which only a perfect match reaches.
        {"a faint hiss, threshold 1", plus(x, other, 1e-4, 0, n), ALIGN_FAIL_THRESHOLD, true, true, 1.0},
        {"noise throughout (correlation about 0.85)", plus(x, other, 0.62, 0, n), ALIGN_FAIL_THRESHOLD, true, true},
        {"the same against a threshold just above it", plus(x, other, 0.62, 0, n), ALIGN_FAIL_THRESHOLD, true, true,
         0.86},
        {"middle replaced, threshold 1", spliced(x, other, rate, 3 * rate), ALIGN_FAIL_THRESHOLD, true, true, 1.0},
        // Ends that reach the threshold show that the middle does not.
        {"noise in the middle only", plus(x, other, 1.5, rate, 3 * rate), ALIGN_FAIL_MIDDLE, true, true},
        // Ends short of it too, but the middle far worse than they are.
        {"noise throughout, far more in the middle", plus(plus(x, other, 0.62, 0, n), other, 2.0, rate, 3 * rate),
         ALIGN_FAIL_MIDDLE, true, true},
        {"unrelated, threshold 1", other, ALIGN_FAIL_UNEXPLAINED, false, false, 1.0},
        {"inverted, threshold 1", negated(x), ALIGN_FAIL_INVERTED, false, false, 1.0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // max_lag 800 frames is 0.1 s at 8 kHz.
        const run got = align_and_diagnose({x}, {r.dut}, rate, 800, r.threshold);
        // Every row must fail alignment; the diagnosis is only meaningful for a failed run.
        ASSERT_EQ(got.alignment.ok, 0);
        // Mono input, so channel 0 holds the whole diagnosis.
        const channel_diagnosis &d = got.diagnosis.channels[0];
        EXPECT_EQ(d.reason, r.reason) << got.message;
        // Inversion is settled before any stretch is measured, so segment_length stays 0 and the
        // rest of the checks do not apply.
        if (r.reason == ALIGN_FAIL_INVERTED) {
            EXPECT_NEAR(d.inverted_correlation, -1.0, 1e-12);
            EXPECT_EQ(d.segment_length, 0);  // stopped at the first finding
            continue;
        }
        // A threshold of 1 is reported without measuring stretches. The unrelated and inverted
        // rows with threshold 1 are not caught here because their reason differs.
        if (r.reason == ALIGN_FAIL_THRESHOLD && r.threshold >= 1.0) {
            EXPECT_EQ(d.segment_length, 0);  // likewise
            continue;
        }
        // One-second stretches, the last starting 3 s after the first, as worked out at the top of
        // the test.
        EXPECT_EQ(d.segment_length, int64_t(rate));
        EXPECT_EQ(d.segment_distance, int64_t(3 * rate));
        // 0.5 is this test's cutoff for "lines up"; it is looser than any threshold the rows use.
        EXPECT_EQ(d.head_correlation >= 0.5, r.head_lines_up);
        EXPECT_EQ(d.tail_correlation >= 0.5, r.tail_lines_up);
        if (r.head_lines_up) {
            EXPECT_EQ(d.head_lag, 0);
        }
        if (r.tail_lines_up) {
            EXPECT_EQ(d.tail_lag, 0);
        }
        // The wider search comes before the stretches; where part of the
        // file lines up, it finds that part's lag, inside the window.
        EXPECT_NE(d.wide_correlation, 0.0);
        // Only the unrelated rows lack a lag to find, so every other row must find lag 0.
        if (r.reason != ALIGN_FAIL_UNEXPLAINED) {
            EXPECT_EQ(d.wide_lag, 0);
        }
    }
}

// 12000 frames at 48 kHz is 0.250 s against a window of 4800 frames, 0.100 s, so fine_align cannot
// reach the lag but the wider search can.
TEST(AlignmentDiagnose, LagOutsideTheWindow) {
    // 10 s at 48 kHz, the DUT 0.25 s late, a window of 0.1 s.
    const std::vector<double> x = noise(480000, 3);
    // A positive delay makes the DUT late, which the diagnosis reports as a positive wide_lag.
    const run got = align_and_diagnose({x}, {delayed(x, 12000)}, 48000, 4800);
    const channel_diagnosis &d = got.diagnosis.channels[0];
    EXPECT_EQ(d.reason, ALIGN_FAIL_OUT_OF_WINDOW);
    EXPECT_EQ(d.wide_lag, 12000);
    EXPECT_GT(d.wide_correlation, 0.99);
    EXPECT_EQ(got.message,
              "alignment failed -- the DUT matches the reference but 0.250 s (12000 samples) late, outside the "
              "+-0.100 s search window. Set alignment.fine_align_max_search_sec to at least 0.4 (the lag plus a "
              "margin) in corvane-defaults.cfg, or trim both files so they start together.");
}

namespace {

// Music-like: a quarter-second note at a time from a scale, with
// harmonics and a decay, so that stretches resemble each other at many lags.
std::vector<double> music(size_t n, uint32_t rate, unsigned seed) {
    // Seeded, so the same seed always yields the same notes.
    std::mt19937_64 rng(seed);
    const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    std::vector<double> v(n, 0.0);
    // One note starts every quarter second (12000 frames at 48 kHz), but each rings for two notes'
    // length, so consecutive notes overlap and repeated pitches make stretches resemble each other
    // at many lags.
    const size_t note = rate / 4;
    for (size_t start = 0; start < n; start += note) {
        // Picks one of the scale's 8 entries.
        const double f = scale[rng() % 8];
        for (size_t i = start; i < n && i < start + 2 * note; ++i) {
            const double t = double(i - start) / rate;
            // The decay falls to e^-2, about 0.135, by the end of a note's half second.
            const double env = std::exp(-4.0 * t);
            // Four harmonics at 0.08 / h peak at 0.08 * (1 + 1/2 + 1/3 + 1/4), about 0.167 per
            // note; two overlapping notes stay under 0.34, well inside [-1, 1].
            for (int h = 1; h <= 4; ++h) v[i] += 0.08 / h * env * std::sin(2 * M_PI * f * h * t);
        }
    }
    return v;
}

}  // namespace

// A lag just past the window that lines up the whole files is reported as
// such, before the stretches can take it for a splice or drift (pink noise
// one frame past the window used to read as "both line up ... a stretch in
// between differs"). Ten-second files take the probe search, four-second
// ones the exact one.
TEST(AlignmentDiagnose, LagJustOutsideTheWindow) {
    // 4800 frames is 0.1 s at 48 kHz.
    const uint32_t rate = 48000;
    const int64_t window = 4800;
    struct row {
        const char *name;
        std::vector<double> ref;
        int64_t lag;  // DUT late when positive
    };
    // 480000 frames for the ten-second signals and 192000 for the four-second one; each has its
    // own seed.
    const std::vector<double> p10 = pink(10 * rate, 41), m10 = music(10 * rate, rate, 42), p4 = pink(4 * rate, 43);
    // window + 1 = 4801 is one frame past the window; window * 5 / 4 = 6000; negative lags make
    // the DUT early.
    const std::vector<row> rows = {
        {"pink, window + 1", p10, window + 1},       {"pink, 1.25 x window", p10, window * 5 / 4},
        {"music, 1.25 x window", m10, window * 5 / 4},
        {"music, early by 1.25 x window", m10, -window * 5 / 4},
        {"pink, 4 s, window + 1", p4, window + 1},   {"pink, 4 s, early by window + 1", p4, -(window + 1)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // delayed with a negative lag advances the signal, so the DUT is early.
        const std::vector<double> dut = delayed(r.ref, r.lag);
        const run got = align_and_diagnose({r.ref}, {dut}, rate, window);
        ASSERT_EQ(got.alignment.ok, 0);
        const channel_diagnosis &d = got.diagnosis.channels[0];
        EXPECT_EQ(d.reason, ALIGN_FAIL_OUT_OF_WINDOW);
        EXPECT_EQ(d.wide_lag, r.lag);
        EXPECT_GT(d.wide_correlation, 0.99);
        // The out-of-window finding settles the reason before the stretches, so segment_length
        // stays 0.
        EXPECT_EQ(d.segment_length, 0);  // the stretches were not needed
    }
    // 4801 frames is 0.10002 s, printed with three decimals as 0.100 s, the same figure as the
    // window even though the lag lies past it; the sample count tells them apart.
    const run got = align_and_diagnose({p10}, {delayed(p10, window + 1)}, rate, window);
    EXPECT_EQ(got.message,
              "alignment failed -- the DUT matches the reference but 0.100 s (4801 samples) late, outside the "
              "+-0.100 s search window. Set alignment.fine_align_max_search_sec to at least 0.3 (the lag plus a "
              "margin) in corvane-defaults.cfg, or trim both files so they start together.");
    // -6000 frames is 0.125 s early; the suggested setting is 0.3 here as for 4801 frames late.
    const run early = align_and_diagnose({m10}, {delayed(m10, -6000)}, rate, window);
    EXPECT_EQ(early.message,
              "alignment failed -- the DUT matches the reference but 0.125 s (6000 samples) early, outside the "
              "+-0.100 s search window. Set alignment.fine_align_max_search_sec to at least 0.3 (the lag plus a "
              "margin) in corvane-defaults.cfg, or trim both files so they start together.");
}

TEST(AlignmentDiagnose, Drift) {
    // 10 s at 48 kHz; the DUT loses 480 frames halfway and gains 480 new
    // ones at the end, so it lines up at +0 at the start and -480 at the end.
    const size_t n = 480000;
    // 480000 frames is 10 s at 48 kHz. The 480 fresh tail frames make up for the 480 skipped, so
    // the DUT stays as long as x.
    const std::vector<double> x = noise(n, 4), tail = noise(480, 5);
    // The first half is x unchanged, so the head lines up at lag 0.
    std::vector<double> dut(x.begin(), x.begin() + n / 2);
    // From halfway on, DUT frame i holds x[i + 480], so the last stretch lines up 480 frames
    // earlier, the tail_lag of -480.
    dut.insert(dut.end(), x.begin() + n / 2 + 480, x.end());
    dut.insert(dut.end(), tail.begin(), tail.end());
    const run got = align_and_diagnose({x}, {dut}, 48000, 4800);
    const channel_diagnosis &d = got.diagnosis.channels[0];
    EXPECT_EQ(d.reason, ALIGN_FAIL_DRIFT);
    EXPECT_EQ(d.head_lag, 0);
    EXPECT_EQ(d.tail_lag, -480);
    // The stretches start 9.0 s apart (432000 frames: a 10 s file less a 1 s stretch), and 480 /
    // 432000 is 0.001111, hence "about 1111 ppm".
    EXPECT_EQ(got.message,
              "alignment failed -- the start of the files lines up (offset +0 samples) but the end lines up 480 "
              "samples earlier (offset -480, 9.0 s further on). That fits samples skipped or repeated in between, "
              "or a clock-speed difference of about 1111 ppm. One fixed offset cannot line up the whole file, so no "
              "comparison was made.");
}

// Too short for stretches, so segment_length stays 0 whatever the reason.
TEST(AlignmentDiagnose, ShortFilesSkipTheStretches) {
    // Half a second at 8 kHz: a quarter of it is under a quarter second.
    const uint32_t rate = 8000;
    // 4000 frames is 0.5 s at 8 kHz; a quarter of it, 1000 frames, is 0.125 s, under the quarter
    // second the stretches need.
    const std::vector<double> x = noise(4000, 6);
    // A lag of 1000 frames against a 100-frame window is found only by the wider search.
    const run late = align_and_diagnose({x}, {delayed(x, 1000)}, rate, 100);
    EXPECT_EQ(late.diagnosis.channels[0].reason, ALIGN_FAIL_OUT_OF_WINDOW);
    EXPECT_EQ(late.diagnosis.channels[0].segment_length, 0);
    EXPECT_EQ(late.diagnosis.channels[0].wide_lag, 1000);
    const run unrelated = align_and_diagnose({x}, {noise(4000, 7)}, rate, 100);
    EXPECT_EQ(unrelated.diagnosis.channels[0].reason, ALIGN_FAIL_UNEXPLAINED);
    EXPECT_EQ(unrelated.diagnosis.channels[0].segment_length, 0);
    // A window already as wide as half the file: no wider search either.
    const run wide = align_and_diagnose({x}, {noise(4000, 7)}, rate, 2000);
    EXPECT_EQ(wide.diagnosis.channels[0].reason, ALIGN_FAIL_UNEXPLAINED);
    EXPECT_EQ(wide.diagnosis.channels[0].wide_correlation, 0.0);
}

TEST(AlignmentDiagnose, StereoExaminesOnlyFailedMeasuredChannels) {
    const uint32_t rate = 8000;
    const size_t n = 4 * rate;
    const std::vector<double> l = noise(n, 8), r = noise(n, 9), zero(n, 0.0);
    // Both channels inverted: one sentence for both.
    const run both = align_and_diagnose({l, r}, {negated(l), negated(r)}, rate, 800);
    EXPECT_EQ(both.diagnosis.channels[0].reason, ALIGN_FAIL_INVERTED);
    EXPECT_EQ(both.diagnosis.channels[1].reason, ALIGN_FAIL_INVERTED);
    // rfind with position 0 returns 0 only when the message starts with the text, so this is a
    // starts-with check.
    EXPECT_EQ(both.message.rfind("alignment failed -- both channels: the DUT is polarity-inverted: it matches the "
                                 "reference with the sign flipped (correlation -1.0000)",
                                 0),
              0u)
        << both.message;
    // Left loses its second half, right is silent in the DUT: the silent
    // channel is not examined, and the text says why it could not help.
    const run left = align_and_diagnose({l, r}, {spliced(l, r, n / 2, n), zero}, rate, 800);
    EXPECT_EQ(left.alignment.channels[1].state, ALIGN_SILENT_ZERO);
    EXPECT_EQ(left.diagnosis.channels[0].reason, ALIGN_FAIL_HEAD_ONLY);
    EXPECT_EQ(left.diagnosis.channels[1].reason, ALIGN_FAIL_UNEXPLAINED);
    // The silent channel is not examined: its diagnosis keeps reason UNEXPLAINED and
    // inverted_correlation 0.0.
    EXPECT_EQ(left.diagnosis.channels[1].inverted_correlation, 0.0);
    EXPECT_EQ(left.message.rfind("alignment failed -- left channel: the first 1.0 s lines up (offset +0 samples)", 0),
              0u)
        << left.message;
    const std::string silent =
        " The right channel is silent in the reference or the DUT, so it offered no offset to go by.";
    // Comparing the last silent.size() characters is an ends-with check: the silent-channel
    // sentence closes the message.
    EXPECT_EQ(left.message.substr(left.message.size() - silent.size()), silent);
}

// --- The text, from hand-made records ---------------------------------------

namespace {

// Only the reason is set; every other field keeps its default, which the messages print as offsets
// of +0.
channel_diagnosis diag(alignment_failure_reason reason) {
    channel_diagnosis d;
    d.reason = reason;
    return d;
}

// A measured channel that did not align; the message prints its confidence as the correlation.
channel_alignment failed(double confidence) {
    channel_alignment c;
    c.ok = 0;
    c.confidence = confidence;
    c.state = ALIGN_MEASURED;
    return c;
}

// A silent channel gets confidence 0.0, any other 0.99, above the 0.9 threshold message() passes,
// so an aligned channel is never mistaken for a failed one.
channel_alignment aligned(int64_t offset, alignment_state state = ALIGN_MEASURED) {
    channel_alignment c;
    c.ok = 1;
    c.offset = offset;
    c.confidence = state == ALIGN_SILENT_ZERO ? 0.0 : 0.99;
    c.state = state;
    return c;
}

// The buffer is filled with '#' so that any character the function leaves unwritten shows up in
// the result. Capacity counts the terminator. The fixed arguments are 48 kHz, threshold 0.9, a
// 4800-frame (0.1 s) window and an agreement tolerance of 2; with defaults_file null the texts
// name corvane-defaults.cfg.
std::string message(const alignment_result &a, const alignment_diagnosis &d, size_t capacity = 1400,
                    const char *defaults_file = nullptr) {
    std::vector<char> text(capacity + 1, '#');
    alignment_failure_message(text.data(), capacity, &a, &d, 48000, 0.9, 4800, 2, defaults_file);
    return std::string(text.data());
}

// Every message starts with this prefix, 20 characters long, as CutAtItsCapacity relies on.
const std::string P = "alignment failed -- ";
const std::string S1 =
    "the DUT is polarity-inverted: it matches the reference with the sign flipped (correlation -0.9900), so no "
    "offset lines it up. Invert it and run again.";
// Matches d4(): 48000 frames at 48 kHz is "1.0 s", head_lag 12 prints as "+12", and
// tail_correlation 0.1234 prints with two decimals as 0.12.
const std::string S4 =
    "the first 1.0 s lines up (offset +12 samples) but the last 1.0 s does not (correlation 0.12). Something "
    "changes partway through: for example a splice, a long dropout, a slip larger than the search window, or a "
    "different or truncated ending.";
// Matches d5(): tail_lag -7, and head_correlation 0.056 rounds to 0.06.
const std::string S5 =
    "the last 1.0 s lines up (offset -7 samples) but the first 1.0 s does not (correlation 0.06). The beginning "
    "differs, or the content changes partway through.";
const std::string SILENT_R =
    " The right channel is silent in the reference or the DUT, so it offered no offset to go by.";
const std::string SILENT_L =
    " The left channel is silent in the reference or the DUT, so it offered no offset to go by.";

// -0.99 prints with four decimals as -0.9900, as in S1.
channel_diagnosis d1() {
    channel_diagnosis d = diag(ALIGN_FAIL_INVERTED);
    d.inverted_correlation = -0.99;
    return d;
}
// The 0.97 correlation is not printed; only the lag and the window appear in the sentence.
channel_diagnosis d2(int64_t lag) {
    channel_diagnosis d = diag(ALIGN_FAIL_OUT_OF_WINDOW);
    d.wide_lag = lag;
    d.wide_correlation = 0.97;
    return d;
}
// Stretches of 48000 frames (1 s) starting 432000 frames (9 s) apart. For d3(-5, 95) the end lines
// up 100 frames later, and 100 / 432000 gives about 231 ppm.
channel_diagnosis d3(int64_t head, int64_t tail) {
    channel_diagnosis d = diag(ALIGN_FAIL_DRIFT);
    d.segment_length = 48000;
    d.segment_distance = 432000;
    d.head_lag = head;
    d.tail_lag = tail;
    return d;
}
channel_diagnosis d4() {
    channel_diagnosis d = diag(ALIGN_FAIL_HEAD_ONLY);
    d.segment_length = 48000;
    d.head_lag = 12;
    d.tail_correlation = 0.1234;
    return d;
}
channel_diagnosis d5() {
    channel_diagnosis d = diag(ALIGN_FAIL_TAIL_ONLY);
    d.segment_length = 48000;
    d.tail_lag = -7;
    d.head_correlation = 0.056;
    return d;
}

}  // namespace

TEST(AlignmentFailureMessage, MonoSentences) {
    // 24000 frames is 0.5 s at 48 kHz; head_lag left at its default prints as +0.
    channel_diagnosis d6 = diag(ALIGN_FAIL_MIDDLE);
    d6.segment_length = 24000;
    struct row {
        const char *name;
        channel_diagnosis d;
        double confidence;
        std::string want;
    };
    // Correlations usually print with four decimals (two in the middle sentence), but a figure
    // that would round to the threshold gets more: 0.89999 needs five, so the threshold prints as
    // 0.90000 too. Reason 9 is outside the enum and is worded as no match.
    const std::vector<row> rows = {
        {"no match", diag(ALIGN_FAIL_UNEXPLAINED), 0.25,
         "no consistent match (correlation 0.2500, needs 0.9000) in the whole file, its first and last stretch, or a "
         "wider search. The files may not contain the same audio, or the DUT is too heavily changed to line up. "
         "Check that you gave the right pair."},
        {"unknown reason words as no match", diag(alignment_failure_reason(9)), -0.5,
         "no consistent match (correlation -0.5000, needs 0.9000) in the whole file, its first and last stretch, or "
         "a wider search. The files may not contain the same audio, or the DUT is too heavily changed to line up. "
         "Check that you gave the right pair."},
        {"inverted", d1(), 0.1, S1},
        {"early by 0.3 s", d2(-14400), 0.1,
         "the DUT matches the reference but 0.300 s (14400 samples) early, outside the +-0.100 s search window. Set "
         "alignment.fine_align_max_search_sec to at least 0.4 (the lag plus a margin) in corvane-defaults.cfg, or "
         "trim both files so they start together."},
        {"late by 1 s", d2(48000), 0.1,
         "the DUT matches the reference but 1.000 s (48000 samples) late, outside the +-0.100 s search window. Set "
         "alignment.fine_align_max_search_sec to at least 1.1 (the lag plus a margin) in corvane-defaults.cfg, or "
         "trim both files so they start together."},
        {"drift later", d3(-5, 95), 0.1,
         "the start of the files lines up (offset -5 samples) but the end lines up 100 samples later (offset +95, "
         "9.0 s further on). That fits samples skipped or repeated in between, or a clock-speed difference of about "
         "231 ppm. One fixed offset cannot line up the whole file, so no comparison was made."},
        {"head only", d4(), 0.1, S4},
        {"tail only", d5(), 0.1, S5},
        {"middle", d6, 0.4321,
         "the first and the last 0.5 s both line up (offset +0 samples) but the files as a whole do not "
         "(correlation 0.43, needs 0.90): a stretch in between differs, for example a splice, a long dropout or "
         "inserted audio."},
        // A figure that misses its threshold never prints equal to it.
        {"middle, just below the threshold", d6, 0.8996,
         "the first and the last 0.5 s both line up (offset +0 samples) but the files as a whole do not "
         "(correlation 0.8996, needs 0.9000): a stretch in between differs, for example a splice, a long dropout or "
         "inserted audio."},
        {"no match, just below the threshold", diag(ALIGN_FAIL_UNEXPLAINED), 0.89999,
         "no consistent match (correlation 0.89999, needs 0.90000) in the whole file, its first and last stretch, "
         "or a wider search. The files may not contain the same audio, or the DUT is too heavily changed to line "
         "up. Check that you gave the right pair."},
    };
    // Each row is a one-channel failed result with that row's confidence and diagnosis.
    for (const row &r : rows) {
        alignment_result a;
        a.channels_considered = 1;
        a.channels[0] = failed(r.confidence);
        alignment_diagnosis d;
        d.channels[0] = r.d;
        EXPECT_EQ(message(a, d), P + r.want) << r.name;
    }
}

// The threshold alone refused files that line up: the sentence says so, with
// the key and the file that set it (none for the built-in one).
TEST(AlignmentFailureMessage, ThresholdAlone) {
    // A THRESHOLD diagnosis with stretch figures gives the long sentence comparing the ends with
    // the whole; with segment_length 0, as from diag alone, it gives the short "only a perfect
    // match" sentence.
    channel_diagnosis ends = diag(ALIGN_FAIL_THRESHOLD);
    ends.segment_length = 48000;
    ends.head_lag = 3;
    ends.head_correlation = 0.8512;
    ends.tail_correlation = 0.8431;
    struct row {
        const char *name;
        channel_diagnosis d;
        double confidence, threshold;
        const char *threshold_from;
        std::string want;
    };
    // A null threshold_from leaves out the parenthesis naming the key and file. Precision grows
    // until no figure prints equal to the threshold: 0.999999996 against 1 needs nine decimals,
    // and 0.85125 needs five, so every figure in that row prints with five.
    const std::vector<row> rows = {
        {"a threshold of 1 from a named file", diag(ALIGN_FAIL_THRESHOLD), 0.999999996, 1.0,
         "--defaults-cfg 'fa.cfg'",
         "the DUT lines up (correlation 0.999999996), but only a perfect match reaches the threshold of 1.000000000 "
         "(alignment.fine_align_confidence_threshold in --defaults-cfg 'fa.cfg'). Lower the threshold to compare "
         "these files."},
        {"a threshold of 1 from the file beside the executable", diag(ALIGN_FAIL_THRESHOLD), 0.7, 1.0,
         "corvane-defaults.cfg",
         "the DUT lines up (correlation 0.7000), but only a perfect match reaches the threshold of 1.0000 "
         "(alignment.fine_align_confidence_threshold in corvane-defaults.cfg). Lower the threshold to compare these "
         "files."},
        {"ends as short as the whole, the built-in threshold", ends, 0.8497, 0.9, nullptr,
         "the DUT lines up (offset +3 samples) about as well over the whole file (correlation 0.8497) as over its "
         "first and last 1.0 s (0.8512 and 0.8431), all short of the threshold of 0.9000: it differs from the "
         "reference throughout, not in one stretch. Lower the threshold if that much difference is expected; "
         "otherwise check the capture."},
        {"every figure shown apart from the threshold", ends, 0.8497, 0.85125, "--defaults-cfg 'my.cfg'",
         "the DUT lines up (offset +3 samples) about as well over the whole file (correlation 0.84970) as over its "
         "first and last 1.0 s (0.85120 and 0.84310), all short of the threshold of 0.85125 "
         "(alignment.fine_align_confidence_threshold in --defaults-cfg 'my.cfg'): it differs from the reference "
         "throughout, not in one stretch. Lower the threshold if that much difference is expected; otherwise check "
         "the capture."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        alignment_result a;
        a.channels_considered = 1;
        a.channels[0] = failed(r.confidence);
        alignment_diagnosis d;
        d.channels[0] = r.d;
        char text[1400];
        // threshold_from comes last, after a null defaults_file.
        alignment_failure_message(text, sizeof text, &a, &d, 48000, r.threshold, 4800, 2, nullptr, r.threshold_from);
        EXPECT_EQ(std::string(text), P + r.want);
    }
}

TEST(AlignmentFailureMessage, StereoForms) {
    struct row {
        const char *name;
        channel_alignment c0, c1;
        channel_diagnosis d0, d1;
        std::string want;
        // Null means the sentences name corvane-defaults.cfg.
        const char *defaults_file = nullptr;  // the words naming the file the run read
    };
    const std::string s2_left =
        "the DUT matches the reference but 0.300 s (14400 samples) late, outside the +-0.100 s search window. Set "
        "alignment.fine_align_max_search_sec to at least 0.4 (the lag plus a margin) in corvane-defaults.cfg, or "
        "trim both files so they start together.";
    const std::string s2_right =
        "the DUT matches the reference but 0.250 s (12000 samples) late, outside the +-0.100 s search window. Set "
        "alignment.fine_align_max_search_sec to at least 0.4 (the lag plus a margin) in corvane-defaults.cfg, or "
        "trim both files so they start together.";
    const std::string s3 =
        "the start of the files lines up (offset +0 samples) but the end lines up 480 samples earlier (offset -480, "
        "9.0 s further on). That fits samples skipped or repeated in between, or a clock-speed difference of about "
        "1111 ppm. One fixed offset cannot line up the whole file, so no comparison was made.";
    // Channels with the same diagnosis share one "both channels:" sentence; different ones each
    // get a "left channel:" or "right channel:" sentence. The inverted pair merges even though
    // only the left has its correlation set, and prints the left's; drift tails of -480 and -479
    // do not merge. An aligned channel gets no sentence; a silent one adds SILENT_L or SILENT_R.
    // Two aligned channels 4 frames apart exceed the tolerance of 2.
    const std::vector<row> rows = {
        {"channels disagree", aligned(100), aligned(104), diag(ALIGN_FAIL_UNEXPLAINED), diag(ALIGN_FAIL_UNEXPLAINED),
         "the channels disagree by 4 samples (left lines up at +100, right at +104), more than the 2 allowed. If the "
         "DUT really delays one channel, raise alignment.fine_align_agreement_tolerance_samples in "
         "corvane-defaults.cfg; otherwise check the capture."},
        {"channels disagree, the defaults file named", aligned(100), aligned(104), diag(ALIGN_FAIL_UNEXPLAINED),
         diag(ALIGN_FAIL_UNEXPLAINED),
         "the channels disagree by 4 samples (left lines up at +100, right at +104), more than the 2 allowed. If the "
         "DUT really delays one channel, raise alignment.fine_align_agreement_tolerance_samples in 'my.cfg'; "
         "otherwise check the capture.",
         "'my.cfg'"},
        {"both unexplained", failed(0.1), failed(0.2), diag(ALIGN_FAIL_UNEXPLAINED), diag(ALIGN_FAIL_UNEXPLAINED),
         "no consistent match (correlation 0.1000 on the left channel, 0.2000 on the right, needs 0.9000) in the "
         "whole file, its first and last stretch, or a wider search. The files may not contain the same audio, or "
         "the DUT is too heavily changed to line up. Check that you gave the right pair."},
        {"both unexplained, one just below the threshold", failed(0.1), failed(0.899996),
         diag(ALIGN_FAIL_UNEXPLAINED), diag(ALIGN_FAIL_UNEXPLAINED),
         "no consistent match (correlation 0.100000 on the left channel, 0.899996 on the right, needs 0.900000) in "
         "the whole file, its first and last stretch, or a wider search. The files may not contain the same audio, "
         "or the DUT is too heavily changed to line up. Check that you gave the right pair."},
        {"both inverted", failed(0.1), failed(0.2), d1(), diag(ALIGN_FAIL_INVERTED), "both channels: " + S1},
        {"both drift alike", failed(0.5), failed(0.5), d3(0, -480), d3(0, -480), "both channels: " + s3},
        {"drift at different tails", failed(0.5), failed(0.5), d3(0, -480), d3(0, -479),
         "left channel: " + s3 + " right channel: " +
             "the start of the files lines up (offset +0 samples) but the end lines up 479 samples earlier (offset "
             "-479, 9.0 s further on). That fits samples skipped or repeated in between, or a clock-speed difference "
             "of about 1109 ppm. One fixed offset cannot line up the whole file, so no comparison was made."},
        {"out of window at different lags", failed(0.1), failed(0.1), d2(14400), d2(12000),
         "left channel: " + s2_left + " right channel: " + s2_right},
        {"out of window, the file beside the executable named", failed(0.1), failed(0.1), d2(14400), d2(14400),
         "both channels: the DUT matches the reference but 0.300 s (14400 samples) late, outside the +-0.100 s "
         "search window. Set alignment.fine_align_max_search_sec to at least 0.4 (the lag plus a margin) in "
         "corvane-defaults.cfg beside the executable, or trim both files so they start together.",
         "corvane-defaults.cfg beside the executable"},
        {"head only and tail only", failed(0.6), failed(0.6), d4(), d5(),
         "left channel: " + S4 + " right channel: " + S5},
        {"left failed, right silent", failed(0.6), aligned(0, ALIGN_SILENT_ZERO), d4(), diag(ALIGN_FAIL_UNEXPLAINED),
         "left channel: " + S4 + SILENT_R},
        {"right failed, left silent", aligned(0, ALIGN_SILENT_ZERO), failed(0.6), diag(ALIGN_FAIL_UNEXPLAINED), d5(),
         "right channel: " + S5 + SILENT_L},
        {"right failed, left aligned", aligned(3), failed(0.6), diag(ALIGN_FAIL_UNEXPLAINED), d5(),
         "right channel: " + S5},
    };
    for (const row &r : rows) {
        alignment_result a;
        a.channels_considered = 2;
        a.channels[0] = r.c0;
        a.channels[1] = r.c1;
        // The file offset is taken from the left channel, and the disagreement is the gap between
        // the two offsets, for example |100 - 104| = 4.
        a.file_offset = r.c0.offset;
        a.disagreement_samples = std::llabs(r.c0.offset - r.c1.offset);
        alignment_diagnosis d;
        d.channels[0] = r.d0;
        d.channels[1] = r.d1;
        EXPECT_EQ(message(a, d, 1400, r.defaults_file), P + r.want) << r.name;
    }
}

// Capacity counts the terminator: 10 keeps 9 characters, "alignment"; 1 keeps none; 21 keeps
// exactly the 20-character prefix.
TEST(AlignmentFailureMessage, CutAtItsCapacity) {
    alignment_result a;
    a.channels_considered = 1;
    a.channels[0] = failed(0.1);
    alignment_diagnosis d;
    EXPECT_EQ(message(a, d, 10), "alignment");
    EXPECT_EQ(message(a, d, 1), "");
    EXPECT_EQ(message(a, d, 21), "alignment failed -- ");
    char untouched[4] = {'x', 'y', 'z', '\0'};
    // With capacity 0 nothing is written, not even a terminator, so the buffer keeps "xyz".
    alignment_failure_message(untouched, 0, &a, &d, 48000, 0.9, 4800, 2);
    EXPECT_STREQ(untouched, "xyz");
}

TEST(MessageBufferAppendf, CutsAndThenDrops) {
    // Seven bytes hold six characters and the terminator.
    char data[7];
    message_buffer b;
    b.data = data;
    b.capacity = sizeof data;
    b.length = 0;
    // The buffer must start as an empty string to match length 0, since appends write after
    // length.
    data[0] = '\0';
    // An empty append leaves length at 0.
    message_buffer_appendf(&b, "%s", "");
    EXPECT_EQ(b.length, 0u);
    message_buffer_appendf(&b, "ab%d", 7);
    EXPECT_STREQ(data, "ab7");
    EXPECT_EQ(b.length, 3u);
    // Only three of the six characters fit, so "cdefgh" is cut to "cde" and length stops at 6.
    message_buffer_appendf(&b, "%s", "cdefgh");
    EXPECT_STREQ(data, "ab7cde");
    EXPECT_EQ(b.length, 6u);
    // Once full, further appends are dropped and leave both the text and the length as they were.
    message_buffer_appendf(&b, "%s", "z");
    EXPECT_STREQ(data, "ab7cde");
    EXPECT_EQ(b.length, 6u);
}
