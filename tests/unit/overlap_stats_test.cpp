// The shared overlap rule and the order statistics every check relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "engine/overlap.h"
#include "engine/stats.h"

// Each row gives the reference and DUT lengths, a signed offset and the expected overlap; from the
// rows, a positive offset pulls the end in (100 and 100 at +10 end at 90), while a negative one
// moves the start forward (-10 with a DUT of 20 gives frames 10 to 30).
TEST(Overlap, SignedOffsetsAndEmptyRanges) {
    struct row {
        const char *name;
        uint64_t ref, dut;
        int64_t offset;
        int64_t s0, end, length;
    };
    // Paired with a DUT of UINT64_MAX in the last row, so the largest offset and the largest
    // length meet and must still give an empty overlap.
    const int64_t max64 = std::numeric_limits<int64_t>::max();
    const row rows[] = {
        {"same length, no offset", 100, 100, 0, 0, 100, 100},
        {"DUT starts later", 100, 100, 10, 0, 90, 90},
        {"DUT longer than needed", 100, 200, 10, 0, 100, 100},
        {"negative offset", 100, 100, -10, 10, 100, 90},
        {"negative offset, short DUT", 100, 20, -10, 10, 30, 20},
        {"offset past the DUT", 100, 50, 50, 0, 0, 0},
        {"offset far past the DUT", 100, 50, 80, 0, 0, 0},
        {"negative offset past the reference", 100, 100, -100, 100, 100, 0},
        {"empty reference", 0, 100, 0, 0, 0, 0},
        {"empty DUT", 100, 0, 0, 0, 0, 0},
        {"empty DUT, negative offset", 100, 0, -5, 5, 5, 0},
        {"huge DUT, negative offset", 10, UINT64_MAX, -3, 3, 10, 7},
        {"huge reference", UINT64_MAX, 10, 0, 0, 10, 10},
        {"most negative offset", 10, 10, std::numeric_limits<int64_t>::min(), 0, 0, 0},
        {"largest offset", 10, UINT64_MAX, max64, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const frame_overlap o = compute_overlap(r.ref, r.dut, r.offset);
        EXPECT_EQ(o.length, r.length);
        // This identity is checked on every row, empty ones included.
        EXPECT_EQ(o.end - o.s0, o.length);
        // Positions are compared only for non-empty overlaps; an empty one may sit anywhere, as
        // the empty DUT at offset -5 shows.
        if (r.length > 0) {
            EXPECT_EQ(o.s0, r.s0);
            EXPECT_EQ(o.end, r.end);
        }
    }
}

TEST(Stats, MedianAndQuantileRules) {
    const double odd[] = {1, 2, 7};
    const double even[] = {1, 2, 7, 10};
    EXPECT_EQ(median_sorted(odd, 3), 2.0);
    // An even count averages the two middle values: (2 + 7) / 2 = 4.5.
    EXPECT_EQ(median_sorted(even, 4), 4.5);
    // A count of 1 reads only the first element, whatever follows it.
    EXPECT_EQ(median_sorted(odd, 1), 1.0);
    double unsorted[] = {7, -1, 3, 3, 0};
    // median sorts its input in place first, so {7, -1, 3, 3, 0} becomes {-1, 0, 3, 3, 7}, which
    // the next two checks rely on.
    EXPECT_EQ(median(unsorted, 5), 3.0);
    EXPECT_EQ(unsorted[0], -1.0);  // sorted in place
    EXPECT_EQ(unsorted[4], 7.0);

    struct row {
        const char *name;
        size_t n;
        double q;
        size_t index;
    };
    // The expected indices fit q·(n−1) rounded half away from zero and capped at n−1, e.g. 101
    // elements at 0.99 give 99, and 4 elements at 0.5 give 1.5, rounded to 2; no elements give 0.
    const row rows[] = {
        {"one element", 1, 0.99, 0},          {"two elements: llround(0.99) = 1", 2, 0.99, 1},
        {"101 elements", 101, 0.99, 99},      {"half rounds away from zero", 4, 0.5, 2},
        {"q = 1 is the last element", 10, 1.0, 9}, {"q above 1 is capped", 10, 1.5, 9},
        {"q = 0", 10, 0.0, 0},                {"no elements", 0, 0.99, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(quantile_index(r.n, r.q), r.index);
    }
}

// Selection must give exactly what sorting gives, ties and zeros included.
TEST(Stats, SelectionMatchesSortingOracle) {
    // A fixed seed makes every failure repeat with the same data.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> small(-4, 4);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Covers every size from 1 to 20, then every 17th size up to 241.
    for (size_t n = 1; n <= 257; n += (n < 20 ? 1 : 17)) {
        // Kind 0 gives heavy ties, kind 1 mixes exact zeros with normal reals, and kind 2 gives
        // values near 1e-9.
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<double> v(n);
            for (double &x : v) {
                if (kind == 0) x = small(rng);            // many ties
                else if (kind == 1) x = (rng() % 3 == 0) ? 0.0 : gauss(rng);  // zeros among reals
                else x = gauss(rng) * 1e-9;
            }
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
            const double want_median = median_sorted(sorted.data(), n);
            // w is refilled from v before each call so every selection starts from the same
            // unsorted order, whatever an earlier call left in it.
            std::vector<double> w = v;
            EXPECT_EQ(median_select(w.data(), n), want_median) << "n=" << n;
            for (double q : {0.0, 0.5, 0.9, 0.99, 1.0}) {
                w = v;
                // Equality is exact: selection must pick the very element the sorted oracle picks.
                EXPECT_EQ(quantile_select(w.data(), n, q), quantile_sorted(sorted.data(), n, q)) << "n=" << n;
            }
            w = v;
            EXPECT_EQ(median(w.data(), n), want_median);
        }
    }
}

// Streamed selection on more values than it keeps: exact on noise, on heavy
// ties and on constant data, and a sample that misrepresents the data is
// reported as a miss rather than answered wrongly.
TEST(Stats, StreamedSelectionMatchesSorting) {
    // Puts the count above STREAM_ALL_BELOW so the streamed path works from a sample rather than
    // keeping everything.
    const size_t n = STREAM_ALL_BELOW + 40001;
    std::mt19937_64 rng(5);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> few(0, 6);
    struct data_case {
        const char *name;
        std::vector<double> v;
    };
    std::vector<data_case> cases(3);
    cases[0].name = "noise";
    cases[1].name = "seven distinct values";
    cases[2].name = "constant";
    for (size_t i = 0; i < n; ++i) {
        cases[0].v.push_back(gauss(rng));
        cases[1].v.push_back(few(rng) * 0.25);
        cases[2].v.push_back(-3.0);
    }
    for (data_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> sorted = c.v;
        std::sort(sorted.begin(), sorted.end());
        const double *v = c.v.data();
        // The streamed functions see the data only through this index-to-value callback.
        auto key = [v](size_t i) { return v[i]; };
        double got = 0.0;
        ASSERT_EQ(median_streamed(n, key, got), STREAM_FOUND);
        EXPECT_EQ(got, median_sorted(sorted.data(), n));
        for (double q : {0.01, 0.5, 0.99, 1.0}) {
            ASSERT_EQ(quantile_streamed(n, key, q, got), STREAM_FOUND);
            EXPECT_EQ(got, quantile_sorted(sorted.data(), n, q)) << q;
        }
        // Even count: the two middle values.
        ASSERT_EQ(median_streamed(n - 1, key, got), STREAM_FOUND);
        // Drops the last value to match the n − 1 passed to median_streamed above.
        std::vector<double> even(c.v.begin(), c.v.end() - 1);
        EXPECT_EQ(got, median(even.data(), even.size()));
    }

    // Every sampled position holds 0, every other one 1: the bracket drawn
    // from the sample cannot hold the median.
    std::vector<double> skewed(n, 1.0);
    // Zeroes exactly the positions the sampler reads, so the sample holds only 0 while the other
    // values are 1; a correct run must report STREAM_MISSED rather than a value.
    for (size_t j = 0; j < STREAM_SAMPLE_SIZE; ++j) skewed[stream_sample_position(j, n)] = 0.0;
    const double *sv = skewed.data();
    double got = 0.0;
    EXPECT_EQ(median_streamed(n, [sv](size_t i) { return sv[i]; }, got), STREAM_MISSED);
}

// The branch-free tally must leave every count, the kept values and the
// overflow flag as the branchy one does: values on both ends, between them,
// outside, a bracket of one point, infinite ends, and an inner array that
// fills up.
TEST(Stats, BranchFreeTallyMatchesBranchyTally) {
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        double lo, hi;
        size_t cap;
    };
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> pick(0, 6);
    // The last bracket keeps at most 5 inner values, so its inner array fills up and the overflow
    // flag must agree too.
    for (const row r : {row{-1.0, 1.0, 1000}, row{0.5, 0.5, 1000}, row{-inf, 0.0, 1000}, row{0.0, inf, 1000},
                        row{-1.0, 1.0, 5}}) {
        SCOPED_TRACE(r.lo);
        rank_bracket a, b;
        ASSERT_TRUE(rank_bracket_init(a, r.lo, r.hi, r.cap));
        ASSERT_TRUE(rank_bracket_init(b, r.lo, r.hi, r.cap));
        for (int i = 0; i < 400; ++i) {
            const int p = pick(rng);
            // p picks lo, hi, −3, 3, or 0.25·(p−5), which gives −0.25, 0 and 0.25 for p = 4, 5, 6.
            const double v = p == 0 ? r.lo : p == 1 ? r.hi : p == 2 ? -3.0 : p == 3 ? 3.0 : 0.25 * (p - 5);
            // Infinite bracket ends are skipped as values, so only finite values are tallied.
            if (!std::isfinite(v)) continue;
            rank_bracket_add(a, v);
            rank_bracket_add_unpredictable(b, v);
        }
        EXPECT_EQ(a.below, b.below);
        EXPECT_EQ(a.eq_lo, b.eq_lo);
        EXPECT_EQ(a.eq_hi, b.eq_hi);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.overflow, b.overflow);
        // Kept values must match in the same order, up to the shared count.
        EXPECT_TRUE(std::equal(a.inner.get(), a.inner.get() + a.count, b.inner.get()));
    }
}
