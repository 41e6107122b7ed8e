// The level-fidelity quotient table against the comparisons written out
// plainly, for quotients on, beside and between the cuts, inside and
// outside the bucketed range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/quotient_table.h"

namespace {

unsigned direct_answer(const quotient_cuts &c, double q) {
    const bool normal = q >= DBL_MIN && q <= DBL_MAX;
    const bool small = q > c.run_small_lo && q < c.run_small_hi;
    const bool large = q < c.run_large_lo || q > c.run_large_hi;
    const bool mb = q < c.med_below, ma = q > c.med_above;
    const bool pb = q > c.p_in_lo && q < c.p_in_hi, pa = q > c.p_out_hi || q < c.p_out_lo;
    const bool db = q > c.d_in_lo && q < c.d_in_hi, da = q < c.d_out_lo || q > c.d_out_hi;
    if (!(normal && (small || large) && (mb || ma) && (pb || pa) && (db || da))) return 0;
    return quotient_table::SETTLED | (large ? quotient_table::LARGE : 0u) | (mb ? quotient_table::MED_BELOW : 0u) |
           (pb ? quotient_table::P_BELOW : 0u) | (db ? quotient_table::DEV_BELOW : 0u);
}

std::vector<double> cut_values(const quotient_cuts &c) {
    return {DBL_MIN,     DBL_MAX,     c.run_small_lo, c.run_small_hi, c.run_large_lo, c.run_large_hi,
            c.med_below, c.med_above, c.p_in_lo,      c.p_in_hi,      c.p_out_lo,     c.p_out_hi,
            c.d_in_lo,   c.d_in_hi,   c.d_out_lo,     c.d_out_hi};
}

// Cuts laid out as the walk lays them out around a gain of g: narrow
// brackets near the median, the 99th percentile further out, the run
// limit beyond, each bound a hair either side; some cuts may coincide or
// be 0 / +inf, as q_bound gives for thresholds out of range.
quotient_cuts realistic_cuts(std::mt19937_64 &rng, double g) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto at = [g](double db) { return g * std::pow(10.0, db / 20.0); };
    const double w = 1e-4 + 0.01 * u(rng), spread = 0.001 + 0.2 * u(rng);
    quotient_cuts c;
    c.med_below = at(-w) * (1 - 1e-9);
    c.med_above = at(w) * (1 + 1e-9);
    c.d_out_lo = at(-spread - 2 * w);
    c.d_in_lo = at(-spread + 2 * w);
    c.d_in_hi = at(spread - 2 * w);
    c.d_out_hi = at(spread + 2 * w);
    const double p = 20.0 * std::log10(g) + 3.0 * spread;
    c.p_in_lo = std::pow(10.0, -(p - w) / 20.0);
    c.p_in_hi = std::pow(10.0, (p - w) / 20.0);
    c.p_out_lo = std::pow(10.0, -(p + w) / 20.0);
    c.p_out_hi = std::pow(10.0, (p + w) / 20.0);
    const double R = u(rng) < 0.5 ? 1.02 : 0.0;
    c.run_small_lo = std::pow(10.0, -R / 20.0) * (1 + 1e-9);
    c.run_small_hi = std::pow(10.0, R / 20.0) * (1 - 1e-9);
    c.run_large_lo = std::pow(10.0, -R / 20.0) * (1 - 1e-9);
    c.run_large_hi = std::pow(10.0, R / 20.0) * (1 + 1e-9);
    if (u(rng) < 0.2) c.p_in_lo = c.p_out_lo = 0.0, c.p_out_hi = std::numeric_limits<double>::infinity();
    if (u(rng) < 0.2) c.d_in_hi = c.med_above;  // two cuts on one point
    return c;
}

TEST(QuotientTable, AgreesWithDirectComparisons) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double gains[] = {1.0, 0.977, 1.5, 0.25, 4.0};
    auto table = std::make_unique<quotient_table>();
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const double g = gains[trial % 5];
        const quotient_cuts c = realistic_cuts(rng, g);
        // Bucketed ranges: around the median (cuts inside), tiny, none, one
        // near the largest double, one about the smallest normal, the
        // whole normal range.
        double q_lo = g * 0.9, q_hi = g * 1.1;
        switch (trial % 7) {
            case 1: q_lo = q_hi = g; break;
            case 2: q_lo = 1.0, q_hi = 0.5; break;  // empty: no buckets
            case 3: q_lo = 1e300, q_hi = DBL_MAX * 0.999; break;
            case 4: q_lo = DBL_MIN / 4, q_hi = DBL_MIN * 4; break;
            case 5: q_lo = g * 0.999, q_hi = g * 1.001; break;
            case 6: q_lo = DBL_MIN, q_hi = std::nextafter(DBL_MAX, 0.0); break;  // the last bucket runs past DBL_MAX
        }
        table->build(c, q_lo, q_hi);
        std::vector<double> qs;
        const std::vector<double> cuts = cut_values(c);
        for (double cut : cuts) {
            if (!(cut > 0.0) || cut == std::numeric_limits<double>::infinity()) continue;
            double below = cut, above = cut;
            qs.push_back(cut);
            for (int k = 0; k < 4; ++k) {
                below = std::nextafter(below, 0.0);
                above = std::nextafter(above, std::numeric_limits<double>::infinity());
                qs.push_back(below);
                qs.push_back(above);
            }
            qs.push_back(cut * (1 - 1e-12));
            qs.push_back(cut * (1 + 1e-12));
        }
        for (int k = 0; k < 3000; ++k) qs.push_back(g * std::pow(10.0, (u(rng) - 0.5) * (k % 3 == 0 ? 2.0 : 0.02)));
        for (int k = 0; k < 200; ++k) qs.push_back(q_lo + (q_hi - q_lo) * u(rng));
        qs.push_back(std::numeric_limits<double>::infinity());
        qs.push_back(DBL_MAX);
        qs.push_back(DBL_MIN / 2);
        qs.push_back(std::numeric_limits<double>::denorm_min());
        for (double q : qs) {
            if (!(q > 0.0)) continue;
            bool on_cut = false;
            for (double cut : cuts) on_cut = on_cut || q == cut;
            const unsigned want = on_cut ? 0u : direct_answer(c, q);
            ASSERT_EQ(table->lookup(q), want) << "q = " << q;
        }
    }
}

}  // namespace
