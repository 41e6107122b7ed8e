// The sync tone: its lengths and synthesis against the closed forms, the
// block-wise correlation against a plainly written direct one, and the
// search on generated captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fft.h"
#include "engine/sync_tone.h"
#include "test_support.h"

namespace {

// Builds the default sync pattern at a given rate, sized by sync_tone_length and filled by
// sync_tone_generate. A rate that gives length 0 yields an empty vector.
std::vector<double> pattern_at(double rate) {
    sync_tone tone;
    sync_tone_defaults(&tone);
    std::vector<double> p(size_t(sync_tone_length(&tone, rate)));
    sync_tone_generate(&tone, rate, p.data());
    return p;
}

using ts::noise;

// The correlation and PSR written out as the definition reads.
struct direct_report {
    // These defaults are the "no valid lag" result. xcorr_psr is expected to write the same values
    // further down: lag 0, PSR 0, peak -1.
    uint64_t lag = 0;
    double psr = 0.0;
    double peak = -1.0;
};

// Reference correlation: |sum x[l+j]·t[j]| at each of the v = n-m+1 lags. The peak is the first
// maximum. PSR is the peak over the mean of the lags outside an exclusion zone around it.
direct_report direct_xcorr(const std::vector<double> &x, const std::vector<double> &t) {
    direct_report r;
    const size_t n = x.size(), m = t.size();
    // With an empty template or a capture shorter than it, there is no lag, and the default record
    // comes back.
    if (m == 0 || n < m) return r;
    const size_t v = n - m + 1;
    std::vector<double> c(v);
    for (size_t l = 0; l < v; ++l) {
        double s = 0.0;
        for (size_t j = 0; j < m; ++j) s += x[l + j] * t[j];
        c[l] = std::fabs(s);
    }
    size_t p = 0;
    // The strict comparison keeps the earliest lag when two lags tie.
    for (size_t l = 1; l < v; ++l)
        if (c[l] > c[p]) p = l;
    // The zone's half-width is v/4, at least 1 and at most m. For n=40, m=7: v=34 and v/4=8,
    // clamped to 7. A peak at lag 3 then excludes lags 0..10 and averages the other 23.
    size_t w = v / 4;
    if (w == 0) w = 1;
    if (w > m) w = m;
    const size_t lo = w >= p ? 0 : p - w;
    double sum = 0.0;
    size_t count = 0;
    for (size_t l = 0; l < v; ++l) {
        if (l >= lo && l <= p + w) continue;
        sum += c[l];
        ++count;
    }
    r.lag = p;
    r.peak = c[p];
    // If every lag falls inside the zone (n == m gives v=1, w=1), or the outside values sum to
    // zero, the PSR is 0 rather than a division by zero.
    r.psr = count > 0 && sum > 0.0 ? c[p] / (sum / double(count)) : 0.0;
    return r;
}

TEST(SyncTone, LengthsFollowTheRate) {
    const struct {
        uint32_t rate;
        int64_t length;
    } cases[] = {{22050, 16541}, {44100, 33075}, {48000, 36000}, {96000, 72000}, {192000, 144000}, {3, 0}, {0, 0}};
    // Very low or zero rates give no pattern at all.
    for (const auto &c : cases) EXPECT_EQ(sync_length_for_rate(c.rate), c.length) << c.rate << " Hz";
    sync_tone tone;
    sync_tone_defaults(&tone);
    EXPECT_EQ(sync_tone_length(&tone, std::nan("")), 0);
    EXPECT_EQ(sync_tone_length(&tone, -48000.0), 0);
    // One chirp at 48 kHz is 7200 frames. Four chirps at a stride of 9600 end at 3·9600 + 7200 =
    // 36000, which matches the default length.
    tone.chirp_count = 1;
    EXPECT_EQ(sync_tone_length(&tone, 48000.0), 7200);
}

TEST(SyncTone, PatternHasItsSilencesAndLevel) {
    const std::vector<double> p = pattern_at(48000.0);
    ASSERT_EQ(p.size(), 36000u);
    // The first chirp fills frames 0..7199, starting and ending at zero. The 2400 frames up to the
    // next chirp's start at 9600 are silent.
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[7199], 0.0);
    for (size_t i = 7200; i < 9600; ++i) ASSERT_EQ(p[i], 0.0) << i;
    double most = 0.0;
    for (double v : p) most = std::fmax(most, std::fabs(v));
    // The peak level sits just under 0.1.
    EXPECT_LE(most, 0.1);
    EXPECT_GT(most, 0.099);
}

// Frequency from zero crossings over [a, b): crossings found by linear
// interpolation, half a period between neighbours.
double crossing_frequency(const std::vector<double> &x, size_t a, size_t b, double rate) {
    // A crossing is counted where the sign test changes, with exact zeros counted as non-negative.
    // Its time is interpolated between the two samples.
    std::vector<double> times;
    for (size_t i = a; i + 1 < b; ++i) {
        if ((x[i] < 0.0) != (x[i + 1] < 0.0)) times.push_back(double(i) + x[i] / (x[i] - x[i + 1]));
    }
    // Neighbouring crossings are half a period apart, so the frequency is (count-1) / (2·elapsed
    // seconds). At 1000 Hz and 48 kHz, 11 crossings span 240 frames (0.005 s), giving 10 / 0.01 =
    // 1000.
    if (times.size() < 3) return 0.0;
    return double(times.size() - 1) / (2.0 * (times.back() - times.front()) / rate);
}

TEST(SyncTone, ChirpsSweepBetweenTheirFrequencies) {
    const double rate = 48000.0;
    const std::vector<double> p = pattern_at(rate);
    const double pairs[4][2] = {{1100, 7800}, {900, 7000}, {1300, 8200}, {1000, 7500}};
    const size_t n = 7200, h = 3600, stride = 9600;
    for (size_t k = 0; k < 4; ++k) {
        const double lo = pairs[k][0], hi = pairs[k][1];
        // Mean instantaneous frequency over a stretch, from the linear sweep.
        auto mean_freq = [&](size_t a, size_t b) {
            // The model sweeps down from hi to lo over the first h frames, then back up to hi over
            // the rest.
            double s = 0.0;
            for (size_t i = a; i < b; ++i)
                s += i < h ? hi + (double(i) / double(h)) * (lo - hi)
                           : lo + (double(i - h) / double(n - h)) * (hi - lo);
            return s / double(b - a);
        };
        const size_t start = k * stride;
        // After the 3 ms fade-in, and around the turn in the middle.
        EXPECT_NEAR(crossing_frequency(p, start + 150, start + 450, rate), mean_freq(150, 450), 0.02 * hi) << k;
        // Around the turn, the tolerance is 3% of the low frequency instead of 2% of the high one.
        EXPECT_NEAR(crossing_frequency(p, start + h - 500, start + h + 500, rate), mean_freq(h - 500, h + 500),
                    0.03 * lo)
            << k;
    }
}

TEST(SyncTone, CorrelationMatchesTheDirectSum) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const struct {
        size_t n, m;
        const char *name;
    } cases[] = {{1, 1, "one lag"},   {5, 5, "equal lengths"}, {40, 7, "short"},      {300, 1, "one-sample template"},
                 {257, 64, "odd"},    {1000, 333, "long template"}, {20000, 300, "many blocks"}};
    for (const auto &c : cases) {
        std::vector<double> x(c.n), t(c.m);
        for (double &v : x) v = u(rng);
        for (double &v : t) v = u(rng);
        const direct_report want = direct_xcorr(x, t);
        // The outputs start at values the call must overwrite, so a path that skips writing them
        // fails.
        uint64_t lag = 99;
        double psr = -1.0, peak = -2.0;
        xcorr_psr(x.data(), x.size(), t.data(), t.size(), &lag, &psr, &peak);
        EXPECT_EQ(lag, want.lag) << c.name;
        // Peak and PSR are compared to a relative tolerance of 1e-9, since the block-wise sums
        // round differently from the direct ones. The lag must match exactly.
        EXPECT_NEAR(peak, want.peak, 1e-9 * (1.0 + want.peak)) << c.name;
        EXPECT_NEAR(psr, want.psr, 1e-9 * (1.0 + want.psr)) << c.name;
    }
    // No valid lag.
    const double one[3] = {1, 2, 3};
    uint64_t lag = 5;
    double psr = 5, peak = 5;
    // A capture of 2 frames against a 3-frame template has no lag, and the outputs are reset to
    // the defaults.
    xcorr_psr(one, 2, one, 3, &lag, &psr, &peak);
    EXPECT_EQ(lag, 0u);
    EXPECT_EQ(psr, 0.0);
    EXPECT_EQ(peak, -1.0);
    // The peak pointer is passed as null here, and the PSR is still written.
    xcorr_psr(one, 3, one, 0, &lag, &psr, nullptr);
    EXPECT_EQ(psr, 0.0);
}

// A stereo capture at 48 kHz: low noise with the pattern added on `channel`
// at `at`, all of it times sign. With both, the two channels are the same.
std::unique_ptr<ts::mem_audio> capture(size_t frames, size_t at, int channel, double sign, bool both = false) {
    // Each channel gets its own noise seed. With both, the right channel copies the left, so the
    // two are identical.
    std::vector<double> left = noise(frames, 1, 0.01), right = both ? left : noise(frames, 2, 0.01);
    const std::vector<double> p = pattern_at(48000.0);
    // A pattern that runs past the end of the capture is cut off there.
    for (size_t i = 0; i < p.size() && at + i < frames; ++i) {
        if (channel == 0 || both) left[at + i] += p[i];
        if (channel == 1 || both) right[at + i] += p[i];
    }
    // The sign multiplies the noise as well, so an inverted capture is the exact negation of the
    // upright one.
    for (size_t i = 0; i < frames; ++i) {
        left[i] *= sign;
        right[i] *= sign;
    }
    return std::make_unique<ts::mem_audio>(48000, 2, ts::interleave({left, right}));
}

TEST(SyncFind, FindsThePatternWithItsRepetitions) {
    const auto a = capture(96000, 1000, 1, 1.0);
    // The last two arguments are the PSR and similarity thresholds that a candidate must reach to
    // count as found.
    const sync_match m = sync_find(&a->audio, 0, 96000, 6.0, 0.12);
    EXPECT_EQ(m.found, 1);
    EXPECT_EQ(m.sample_offset, 1000);
    EXPECT_EQ(m.channel, 1);
    EXPECT_GT(m.similarity, 0.9);
    EXPECT_LE(m.similarity, 1.0);
    EXPECT_GT(m.psr, 6.0);
    ASSERT_EQ(m.rep_count, 4);
    for (int k = 0; k < 4; ++k) EXPECT_GT(m.rep_psr[k], 6.0) << k;
    // Slots past rep_count stay zero.
    for (int k = 4; k < 8; ++k) EXPECT_EQ(m.rep_psr[k], 0.0) << k;

    // Inverted polarity: the same place and strength.
    const auto inv = capture(96000, 1000, 1, -1.0);
    const sync_match mi = sync_find(&inv->audio, 0, 96000, 6.0, 0.12);
    EXPECT_EQ(mi.found, 1);
    EXPECT_EQ(mi.sample_offset, 1000);
    EXPECT_EQ(mi.channel, 1);
    // Exact equality is expected: negating every sample leaves the magnitudes the search compares
    // unchanged.
    EXPECT_EQ(mi.psr, m.psr);
    EXPECT_EQ(mi.similarity, m.similarity);

    // A search that starts later reports file frames, not span frames.
    const sync_match later = sync_find(&a->audio, 500, 60000, 6.0, 0.12);
    // The span 500..60500 still holds the whole pattern at 1000..37000.
    EXPECT_EQ(later.found, 1);
    EXPECT_EQ(later.sample_offset, 1000);

    // Equal strength on both channels: channel 0.
    const auto both = capture(96000, 1000, 0, 1.0, true);
    const sync_match mb = sync_find(&both->audio, 0, 96000, 6.0, 0.12);
    EXPECT_EQ(mb.found, 1);
    // When both channels are equally strong, the lower channel wins.
    EXPECT_EQ(mb.channel, 0);
}

// What noise gives, whatever its colour, length or changes of level, keeps
// clear of a faint tone; a tone far under noise still stands out as one.
TEST(SyncFind, TheBestCandidateAgainstWhatNoiseGives) {
    // Five seconds at 48 kHz.
    const size_t n = 5 * 48000;
    const std::vector<double> p = pattern_at(48000.0);
    const auto with_tone = [&](std::vector<double> x, double scale) {
        for (size_t i = 0; i < p.size(); ++i) x[20000 + i] += scale * p[i];
        return x;
    };
    // White noise kept only between lo and hi Hz.
    const auto band = [&](unsigned seed, double lo, double hi) {
        // 2^18 = 262144 frames, at least n, so the transform covers every sample that is kept.
        const size_t k = size_t(1) << 18;
        const std::vector<double> w = noise(k, seed, 1.0);
        std::vector<double> z(2 * k, 0.0);
        // The real noise goes into the even slots of an interleaved complex buffer, with zero
        // imaginary parts.
        for (size_t i = 0; i < k; ++i) z[2 * i] = w[i];
        fft(z.data(), k, 0);
        for (size_t i = 0; i < k; ++i) {
            // Bins above k/2 are mirrored, so each negative frequency is zeroed together with its
            // positive twin. Bin 10000, for example, is about 1831 Hz.
            const double f = double(i <= k / 2 ? i : k - i) * 48000.0 / double(k);
            if (f < lo || f > hi) z[2 * i] = z[2 * i + 1] = 0.0;
        }
        fft(z.data(), k, 1);
        std::vector<double> x(n);
        double peak = 0.0;
        // Only the first n samples are kept. Scaling them to a peak of 0.5 makes the level
        // independent of how the inverse transform normalises.
        for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i] = z[2 * i]));
        for (double &v : x) v *= 0.5 / peak;
        return x;
    };
    std::vector<double> quiet_then_loud = noise(n, 7, 0.001);
    // The second half is 300 times louder, about 49.5 dB.
    for (size_t i = n / 2; i < n; ++i) quiet_then_loud[i] *= 300.0;
    struct row {
        const char *name;
        std::vector<double> x;
        sync_likeness want;
    };
    const std::vector<row> rows = {
        {"the tone over light noise", with_tone(noise(n, 1, 0.01), 1.0), sync_likeness::tone},
        {"the tone 20 dB under noise", with_tone(noise(n, 1, 0.1), 0.15), sync_likeness::faint},
        {"white noise", noise(n, 2, 0.3), sync_likeness::noise},
        {"30 s of white noise", noise(30 * 48000, 3, 0.3), sync_likeness::noise},
        {"noise in the tone's band", band(5, 900.0, 8200.0), sync_likeness::noise},
        {"noise in a narrow part of it", band(6, 2000.0, 2500.0), sync_likeness::noise},
        {"quiet noise, then loud", quiet_then_loud, sync_likeness::noise},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const auto a = std::make_unique<ts::mem_audio>(48000, 1, r.x);
        // The thresholds are too high to pass, so found stays 0. The classification then reads the
        // best candidate, which a miss still carries (see the next test).
        const sync_match m = sync_find(&a->audio, 0, int64_t(r.x.size()), 1e9, 1.0);
        EXPECT_EQ(int(sync_match_likeness(&m)), int(r.want)) << "PSR " << m.psr << ", similarity " << m.similarity;
    }
}

TEST(SyncFind, MissesKeepTheBestCandidate) {
    const auto a = capture(96000, 1000, 1, 1.0);
    const sync_match hit = sync_find(&a->audio, 0, 96000, 6.0, 0.12);
    const struct {
        double psr_threshold, similarity_threshold;
        const char *name;
    } misses[] = {{1e9, 0.12, "PSR"}, {6.0, 1.5, "similarity"}};
    for (const auto &c : misses) {
        const sync_match m = sync_find(&a->audio, 0, 96000, c.psr_threshold, c.similarity_threshold);
        EXPECT_EQ(m.found, 0) << c.name;
        // A miss clears found, rep_count and every rep_psr, but keeps the offset, channel, PSR and
        // similarity of the best candidate.
        EXPECT_EQ(m.rep_count, 0) << c.name;
        for (double r : m.rep_psr) EXPECT_EQ(r, 0.0) << c.name;
        EXPECT_EQ(m.sample_offset, hit.sample_offset) << c.name;
        EXPECT_EQ(m.channel, hit.channel) << c.name;
        EXPECT_EQ(m.psr, hit.psr) << c.name;
        EXPECT_EQ(m.similarity, hit.similarity) << c.name;
    }
}

TEST(SyncFind, SpansThatCannotHoldThePattern) {
    const auto a = capture(96000, 1000, 1, 1.0);
    const struct {
        int64_t start, length;
        const char *name;
    } zeroed[] = {{0, 0, "empty"},          {0, 35999, "one frame short"}, {96000, 50000, "start at the end"},
                  {70000, 50000, "clipped by the end"}, {-1, 50000, "negative start"}, {0, -5, "negative length"}};
    // An empty or negative span, or one that is shorter than 36000 frames after clipping to the
    // file, returns an all-zero record. For example, 70000 + 50000 leaves only 26000 frames.
    for (const auto &c : zeroed) {
        const sync_match m = sync_find(&a->audio, c.start, c.length, 0.0, 0.0);
        EXPECT_EQ(m.found, 0) << c.name;
        EXPECT_EQ(m.sample_offset, 0) << c.name;
        EXPECT_EQ(m.channel, 0) << c.name;
        EXPECT_EQ(m.psr, 0.0) << c.name;
        EXPECT_EQ(m.similarity, 0.0) << c.name;
    }
    // Exactly the pattern's length: one lag, nothing outside the zone, PSR 0.
    const sync_match one = sync_find(&a->audio, 1000, 36000, 6.0, 0.12);
    EXPECT_EQ(one.found, 0);
    EXPECT_EQ(one.psr, 0.0);
    EXPECT_EQ(one.sample_offset, 1000);
    EXPECT_EQ(sync_find(nullptr, 0, 100, 0.0, 0.0).psr, 0.0);
}

TEST(SyncFind, ChirpZeroWindowStartsAtTheFileStart) {
    // The pattern starts 100 frames in, closer to the file's start than half a chirp.
    const auto a = capture(60000, 100, 0, 1.0);
    const sync_match m = sync_find(&a->audio, 0, 60000, 6.0, 0.12);
    EXPECT_EQ(m.found, 1);
    EXPECT_EQ(m.sample_offset, 100);
    EXPECT_GT(m.rep_psr[0], 6.0);
}

// A search over only the frames sync_find_reach names gives the match of a
// search over the whole file, bit for bit, its offset counted from the
// piece: near the file's start and end (the reach is clipped there) and in
// its middle, with the tone at the edges of the span so the per-chirp
// windows reach past it.
TEST(SyncFind, ItsReachHoldsEverythingItLooksAt) {
    const size_t frames = 120000;
    const struct {
        size_t at;
        int64_t start, length;
        const char *name;
    } cases[] = {
        {0, 0, 50000, "tone at the file's start"},
        {1000, 1000, 36000, "span exactly the tone"},
        {20000, 2000, 54000, "tone at the span's end"},
        {84000, 70000, 60000, "span clipped by the file's end"},
        {84000, 84000, 36000, "tone at the file's end"},
        {30000, 60000, 40000, "tone outside the span"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = capture(frames, c.at, 1, 1.0);
        int64_t first = -1, count = -1;
        sync_find_reach(48000, int64_t(frames), c.start, c.length, &first, &count);
        const int64_t half = 3600;  // half a chirp at 48 kHz
        // The reach extends the span by half a chirp on each side, clipped to the file. For a
        // start of 70000 and a length of 60000 in 120000 frames: first = 66400, and the end is
        // 120000 either way.
        EXPECT_EQ(first, c.start > half ? c.start - half : 0);
        const int64_t end = c.start + std::min<int64_t>(c.length, int64_t(frames) - c.start);
        EXPECT_EQ(first + count, std::min<int64_t>(end + half, int64_t(frames)));
        // Samples are interleaved, so frame f begins at index 2·f.
        const std::vector<double> part(a->samples.begin() + 2 * first, a->samples.begin() + 2 * (first + count));
        const ts::mem_audio piece(48000, 2, part);
        const sync_match whole = sync_find(&a->audio, c.start, c.length, 0.0, 0.0);
        // In the piece, the span's start is counted from first.
        const sync_match m = sync_find(&piece.audio, c.start - first, c.length, 0.0, 0.0);
        // With zero thresholds, a candidate is found even when the tone lies outside the span.
        EXPECT_EQ(whole.found, 1);
        EXPECT_EQ(m.found, whole.found);
        EXPECT_EQ(m.sample_offset + first, whole.sample_offset);
        EXPECT_EQ(m.channel, whole.channel);
        EXPECT_EQ(m.psr, whole.psr);
        EXPECT_EQ(m.similarity, whole.similarity);
        for (int k = 0; k < sync_max_chirps; ++k) EXPECT_EQ(m.rep_psr[k], whole.rep_psr[k]) << k;
    }
    int64_t first = -1, count = -1;
    sync_find_reach(48000, 1000, 1000, 10, &first, &count);
    // A span starting at the file's end gets an empty reach ending at 0.
    EXPECT_EQ(first + count, 0);
}

// Every heap request of a search, refused in turn, gives the flagged zeroed
// record: never a weak candidate that reads as "no tone here".
TEST(SyncFind, RefusedMemoryIsFlagged) {
    const auto a = capture(96000, 1000, 1, 1.0);
    // The number of heap requests made by one successful search sets how many refusal rounds
    // follow.
    const uint64_t before = alloc_requests();
    const sync_match hit = sync_find(&a->audio, 0, 96000, 6.0, 0.12);
    const uint64_t requests = alloc_requests() - before;
    ASSERT_EQ(hit.found, 1);
    EXPECT_EQ(hit.out_of_memory, 0);
    // More than four requests guarantees that refusals land at several points in the search.
    ASSERT_GT(requests, 4u);
    for (uint64_t k = 1; k <= requests; ++k) {
        // k counts from 1. The refusal is cleared with 0 straight after the search, before the
        // expectations run.
        alloc_refuse_nth(k);
        const sync_match m = sync_find(&a->audio, 0, 96000, 6.0, 0.12);
        alloc_refuse_nth(0);
        // Every refused request must set out_of_memory and clear found, PSR and rep_count.
        EXPECT_EQ(m.out_of_memory, 1) << k;
        EXPECT_EQ(m.found, 0) << k;
        EXPECT_EQ(m.psr, 0.0) << k;
        EXPECT_EQ(m.rep_count, 0) << k;
    }
}

}  // namespace
