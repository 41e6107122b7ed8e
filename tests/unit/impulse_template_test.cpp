// Impulse template: the linear-time envelope against a direct computation,
// and the check's verdicts at frame edges, bursts, file ends and clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "engine/impulse_template.h"
#include "test_support.h"

namespace {

using ts::idx;
using ts::mem_audio;

// The envelope exactly as the rules read, burst by burst, stretch by stretch:
// the oracle for the linear-time version.
std::vector<double> direct_envelope(const std::vector<double> &r, int64_t g, double p, double floor, double ratio) {
    const int64_t n = static_cast<int64_t>(r.size());
    std::vector<double> m(r.size(), floor);
    if (g >= 1) {
        for (int64_t k = 0; k < std::min(g, n); ++k) m[idx(k)] = p;
        for (int64_t k = n - std::min(g, n); k < n; ++k) m[idx(k)] = p;
    }
    for (int64_t k = 0; k < n; ++k) m[idx(k)] = std::max(m[idx(k)], ratio * r[idx(k)]);
    for (int64_t k = 0; k < n; ++k) {
        if (!(r[idx(k)] > p)) continue;
        const int64_t s = k;
        while (k + 1 < n && r[idx(k + 1)] > p) ++k;
        const int64_t e = k;
        double top = 0.0;
        for (int64_t j = s; j <= e; ++j) top = std::max(top, r[idx(j)]);
        const double a = std::min(1.0, ratio * top);
        for (int64_t j = std::max<int64_t>(s - 2, 0); j <= std::min(e + 2, n - 1); ++j)
            m[idx(j)] = std::max(m[idx(j)], a);
        double gm = 0.0;
        if (s >= 2)
            for (int64_t j = std::max<int64_t>(s - 2 - g, 0); j <= s - 2; ++j) gm = std::max(gm, r[idx(j)]);
        if (e + 2 <= n - 1)
            for (int64_t j = e + 2; j <= std::min(e + 2 + g, n - 1); ++j) gm = std::max(gm, r[idx(j)]);
        const double b = std::min(1.0, ratio * gm);
        for (int64_t j = std::max<int64_t>(s - 2 - g, 0); j <= s - 3; ++j) m[idx(j)] = std::max(m[idx(j)], b);
        for (int64_t j = e + 3; j <= std::min(e + 2 + g, n - 1); ++j) m[idx(j)] = std::max(m[idx(j)], b);
    }
    return m;
}

std::vector<double> fast_envelope(const std::vector<double> &r, int64_t g, double p, double floor, double ratio) {
    const int64_t n = static_cast<int64_t>(r.size());
    impulse_envelope_scratch scratch;
    EXPECT_TRUE(impulse_envelope_scratch_init(&scratch, n));
    std::vector<double> m(r.size(), -1.0);
    impulse_envelope_build(r.data(), n, g, p, floor, ratio, m.data(), &scratch);
    return m;
}

// The check's built-in settings.
impulse_template_params it_settings() {
    impulse_template_params p;
    p.peak_threshold_db = -10.0;
    p.ratio = 1.25;
    p.noise_floor_db = -30.0;
    p.frame_size = 8192;
    return p;
}

impulse_template_result run(const mem_audio &ref, const mem_audio &dut, int64_t offset,
                            const impulse_template_params &s) {
    impulse_template_result r;
    EXPECT_TRUE(impulse_template_analyze(&r, &ref.audio, &dut.audio, offset, s));
    return r;
}

}  // namespace

// Random content with dense and sparse bursts, bursts at both ends, guards
// shorter than, equal to and longer than the frame: the same envelope, bit
// for bit.
TEST(ImpulseEnvelope, MatchesDirectComputation) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double p = 0.3;
    int compared = 0;
    for (int64_t n : {1, 2, 3, 4, 5, 7, 16, 61, 300}) {
        for (int64_t g : {0, 1, 2, 3, 10, 59, 60, 61, 1000}) {
            for (double density : {0.02, 0.3, 0.9}) {
                for (double ratio : {0.5, 1.25, 3.0}) {
                    std::vector<double> r(idx(n));
                    for (double &v : r) v = u(rng) < density ? p + u(rng) * 0.8 : u(rng) * p;
                    if (n > 2 && density < 0.5) r[0] = r[idx(n - 1)] = 0.9;  // bursts at both ends
                    SCOPED_TRACE(testing::Message() << "n " << n << " g " << g << " density " << density);
                    const std::vector<double> want = direct_envelope(r, g, p, 0.01, ratio);
                    const std::vector<double> got = fast_envelope(r, g, p, 0.01, ratio);
                    ASSERT_EQ(got, want);
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 9 * 9 * 3 * 3);
}

// The rules on a hand-made frame: edges, the widened burst, its guard
// stretches, the cap at 1 and what stays at the floor.
TEST(ImpulseEnvelope, BurstWideningAndGuards) {
    const int64_t n = 400, g = 20;
    const double p = 0.3, floor = 0.01, ratio = 1.25;
    std::vector<double> r(n, 0.0);
    for (int64_t k = 100; k <= 110; ++k) r[idx(k)] = 0.5;
    r[105] = 0.9;                  // burst peak: 1.25 * 0.9 > 1, capped
    r[85] = 0.2;                   // inside the guard stretch before: 78 .. 98
    r[125] = 0.1;                  // inside the guard stretch after: 112 .. 132
    r[140] = 0.25;                 // beyond both stretches
    const std::vector<double> m = fast_envelope(r, g, p, floor, ratio);
    for (int64_t k = 0; k < g; ++k) EXPECT_EQ(m[idx(k)], p) << k;
    for (int64_t k = n - g; k < n; ++k) EXPECT_EQ(m[idx(k)], p) << k;
    // min(1, 1.25 * 0.9), or the scaled reference where that is larger.
    for (int64_t k = 98; k <= 112; ++k) EXPECT_EQ(m[idx(k)], std::max(1.0, 1.25 * r[idx(k)])) << k;
    const double b = 1.25 * 0.2;  // the stretches' largest value, scaled
    for (int64_t k = 78; k <= 97; ++k) EXPECT_EQ(m[idx(k)], b) << k;
    for (int64_t k = 113; k <= 132; ++k) EXPECT_EQ(m[idx(k)], b) << k;
    EXPECT_EQ(m[77], floor);
    EXPECT_EQ(m[133], floor);
    EXPECT_EQ(m[140], 1.25 * 0.25);  // the scaled reference alone, no burst rule
    // The edge value and the scaled reference may exceed 1; the burst rules never do.
    std::vector<double> loud(50, 0.0);
    loud[25] = 0.95;
    const std::vector<double> ml = fast_envelope(loud, 5, 0.3, 0.01, 2.0);
    EXPECT_EQ(ml[25], 1.9);
    EXPECT_EQ(ml[23], 1.0);
    EXPECT_EQ(fast_envelope(loud, 5, 1.5, 0.01, 2.0)[0], 1.5);
}

// Whole-check verdicts, one small file per case. Defaults: peak -10 dB
// (0.316), ratio 1.25, floor -30 dB (0.0316), 48 kHz so the guard is 240.
TEST(ImpulseTemplate, Verdicts) {
    const double p = std::pow(10.0, -10.0 / 20.0), floor = std::pow(10.0, -30.0 / 20.0);
    const int64_t g = 240;
    const size_t len = 3000;
    std::vector<double> tone(len);
    for (size_t i = 0; i < len; ++i) tone[i] = 0.6 * std::sin(0.01 * double(i));

    struct verdict_case {
        const char *name;
        std::vector<double> ref, dut;
        uint64_t frame_size;
        uint64_t fails;
        int64_t worst;  // when fails > 0
    };
    std::vector<verdict_case> cases;
    auto silent = [&] { return std::vector<double>(len, 0.0); };
    auto with = [&](std::vector<double> v, size_t i, double x) {
        v[i] = x;
        return v;
    };
    cases.push_back({"identical files", tone, tone, 8192, 0, 0});
    std::vector<double> scaled(tone);
    for (double &v : scaled) v *= 1.25;
    cases.push_back({"DUT scaled by exactly the ratio", tone, scaled, 8192, 0, 0});
    // Below the peak threshold throughout: the envelope is the scaled reference.
    std::vector<double> quiet(tone), over(tone);
    for (size_t i = 0; i < len; ++i) {
        quiet[i] = tone[i] / 2.4;
        over[i] = quiet[i] * 1.25;
    }
    over[1500] = std::nextafter(over[1500], 2.0 * over[1500]);
    cases.push_back({"one sample just above the scaled reference", quiet, over, 8192, 1, 1500});
    cases.push_back({"click in silence at the floor passes", silent(), with(silent(), 1000, floor), 8192, 0, 0});
    cases.push_back({"click in silence above the floor fails", silent(), with(silent(), 1000, floor * 1.001), 8192, 1,
                     1000});
    cases.push_back({"frame start allows the peak level", silent(), with(silent(), g - 1, p), 8192, 0, 0});
    cases.push_back({"just past the frame start's guard", silent(), with(silent(), g, p), 8192, 1, g});
    cases.push_back({"file end allows the peak level", silent(), with(silent(), len - g, -p), 8192, 0, 0});
    // Frames of 1000: frame edges inside the overlap at 999/1000 and 1999/2000.
    cases.push_back({"inner frame end", silent(), with(silent(), 1999 - g + 1, p), 1000, 0, 0});
    cases.push_back({"inner frame start", silent(), with(silent(), 2000 + g - 1, -p), 1000, 0, 0});
    cases.push_back({"inner frame start above the peak level", silent(), with(silent(), 2000, p * 1.01), 1000, 1,
                     2000});
    cases.push_back({"in between the inner edges", silent(), with(silent(), 1500, p), 1000, 1, 1500});
    // Bursts at the file's first and last samples, the DUT at the widened level.
    std::vector<double> ends = silent();
    ends[0] = ends[1] = ends[len - 1] = ends[len - 2] = 0.5;
    std::vector<double> ends_dut = silent();
    ends_dut[3] = ends_dut[len - 4] = 0.625;
    cases.push_back({"bursts at both file ends", ends, ends_dut, 8192, 0, 0});
    ends_dut[4] = 0.625;  // beyond the widening; the empty guard stretch allows nothing extra
    cases.push_back({"beyond a burst at the file start", ends, ends_dut, 8192, 1, 4});
    cases.push_back({"frames of one sample", tone, scaled, 1, 0, 0});
    cases.push_back({"frame size larger than anything", quiet, over, UINT64_MAX, 1, 1500});
    // Frames of one sample are all edge: the peak level is allowed everywhere.
    cases.push_back({"frame size 0 counts as 1", quiet, with(quiet, 1500, p), 0, 0, 0});
    cases.push_back({"frame size 0, above the peak level", quiet, with(quiet, 1500, 0.5), 0, 1, 1500});

    for (const verdict_case &c : cases) {
        SCOPED_TRACE(c.name);
        mem_audio ref(48000, 1, c.ref), dut(48000, 1, c.dut);
        impulse_template_params s = it_settings();
        s.frame_size = c.frame_size;
        const impulse_template_result r = run(ref, dut, 0, s);
        const impulse_template_channel &ch = r.channels[0];
        EXPECT_EQ(ch.total_fails, c.fails);
        EXPECT_EQ(ch.pass, c.fails == 0 ? 1 : 0);
        EXPECT_EQ(r.pass, ch.pass);
        EXPECT_EQ(ch.has_worst, c.fails > 0 ? 1 : 0);
        if (c.fails > 0) {
            EXPECT_EQ(ch.worst_sample, c.worst);
            EXPECT_GT(ch.worst_diff, 0.0);
            EXPECT_EQ(ch.worst_dut_amp, std::fabs(c.dut[idx(c.worst)]));
            EXPECT_EQ(ch.worst_ref_amp, std::fabs(c.ref[idx(c.worst)]));
        } else {
            EXPECT_EQ(ch.worst_diff, 0.0);
            EXPECT_EQ(ch.worst_sample, 0);
        }
    }
}

// Offsets, the worst excess (first of equal ones), stereo channels apart,
// and the envelope built per frame of the overlap, not of the file.
TEST(ImpulseTemplate, OffsetsAndWorst) {
    const size_t len = 2000;
    std::vector<double> ref(2 * len, 0.0);
    for (int64_t offset : {-300, 0, 250}) {
        SCOPED_TRACE(offset);
        const size_t dut_len = len + 100;
        std::vector<double> dut(2 * dut_len, 0.0);
        auto put = [&](int64_t ref_frame, int ch, double v) { dut[idx(2 * (ref_frame + offset) + ch)] = v; };
        const int64_t s0 = offset < 0 ? -offset : 0;
        put(s0 + 700, 0, 0.2);
        put(s0 + 900, 0, 0.25);
        put(s0 + 1100, 0, 0.25);  // equal excess, later: not the worst
        put(s0 + 800, 1, -0.1);
        mem_audio r(48000, 2, ref), d(48000, 2, dut);
        const impulse_template_result res = run(r, d, offset, it_settings());
        EXPECT_EQ(res.channel_count, 2u);
        EXPECT_EQ(res.channels[0].total_fails, 3u);
        EXPECT_EQ(res.channels[0].worst_sample, s0 + 900);
        EXPECT_DOUBLE_EQ(res.channels[0].worst_diff, 0.25 - std::pow(10.0, -30.0 / 20.0));
        EXPECT_EQ(res.channels[1].total_fails, 1u);
        EXPECT_EQ(res.channels[1].worst_sample, s0 + 800);
        EXPECT_EQ(res.channels[1].worst_dut_amp, 0.1);
        EXPECT_EQ(res.pass, 0);
    }
}

TEST(ImpulseTemplate, EmptyOverlapHostileValuesAndMono) {
    mem_audio ref(48000, 1, std::vector<double>(10, 0.9)), dut(48000, 1, std::vector<double>(10, 1.0));
    for (int64_t offset : std::vector<int64_t>{10, -10, INT64_MIN, INT64_MAX}) {
        const impulse_template_result r = run(ref, dut, offset, it_settings());
        EXPECT_EQ(r.pass, 1);
        EXPECT_EQ(r.channels[0].pass, 1);
        EXPECT_EQ(r.channels[0].total_fails, 0u);
        EXPECT_EQ(r.channels[1].pass, 0);  // mono: the second channel stays zero
    }
    // A floor of -inf dB and float samples near the largest double: finite
    // figures and clear failures. At 100 Hz the guard is 0 samples, so no
    // frame-edge allowance hides anything.
    mem_audio big_ref(100, 1, {0.0, 1e300, 0.0, 0.0, 0.0}), big_dut(100, 1, {1e-300, 1.7e308, 0.0, 1e200, 1e-300});
    impulse_template_params s = it_settings();
    s.noise_floor_db = -INFINITY;
    const impulse_template_result r = run(big_ref, big_dut, 0, s);
    const impulse_template_channel &ch = r.channels[0];
    EXPECT_EQ(r.pass, 0);
    EXPECT_EQ(ch.total_fails, 3u);  // samples 1 and 3, and 4: nothing is allowed above a zero reference there
    EXPECT_EQ(ch.worst_sample, 1);
    EXPECT_TRUE(std::isfinite(ch.worst_diff));
    EXPECT_EQ(ch.worst_ref_amp, 1e300);
    EXPECT_EQ(ch.worst_dut_amp, 1.7e308);
}
