/*
 * Medians and quantiles of double arrays, by full sort or by nth_element selection, plus the
 * queries of a streamed rank tally. A rank_bracket is set up by rank_bracket_init and filled by
 * the header's add functions. It is then read through rank_bracket_value or rank_bracket_median.
 * bracket_from_sorted_sample picks its ends from a sorted sample.
 */
#include "engine/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double median_sorted(const double *values, size_t n) {
    if (n == 0) return 0.0;
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double median(double *values, size_t n) {
    if (n == 0) return 0.0;
    std::sort(values, values + n);
    return median_sorted(values, n);
}

// The position rounds half away from zero: n = 5, q = 0.375 gives pos 1.5, so index 2.
size_t quantile_index(size_t n, double q) {
    if (n == 0) return 0;
    const double pos = q * static_cast<double>(n - 1);
    if (!(pos > 0.0)) return 0;  // also catches a NaN q
    if (pos >= static_cast<double>(n - 1)) return n - 1;
    const long long k = std::llround(pos);
    return static_cast<size_t>(k) > n - 1 ? n - 1 : static_cast<size_t>(k);
}

double quantile_sorted(const double *values, size_t n, double q) {
    if (n == 0) return 0.0;
    return values[quantile_index(n, q)];
}

double median_select(double *values, size_t n) {
    if (n == 0) return 0.0;
    double *mid = values + n / 2;
    std::nth_element(values, mid, values + n);
    if (n % 2 == 1) return *mid;
    // The lower middle value is the largest of the part below mid.
    const double lower = *std::max_element(values, mid);
    return (lower + *mid) / 2.0;
}

double quantile_select(double *values, size_t n, double q) {
    if (n == 0) return 0.0;
    double *at = values + quantile_index(n, q);
    std::nth_element(values, at, values + n);
    return *at;
}

// Partitions on distance from center with a comparator, so no array of distances is built; the
// lower middle is found as in median_select.
double median_abs_deviation_select(double *values, size_t n, double center) {
    if (n == 0) return 0.0;
    auto key = [center](double v) { return std::fabs(v - center); };
    auto less = [&key](double a, double b) { return key(a) < key(b); };
    double *mid = values + n / 2;
    std::nth_element(values, mid, values + n, less);
    if (n % 2 == 1) return key(*mid);
    const double lower = key(*std::max_element(values, mid, less));
    return (lower + key(*mid)) / 2.0;
}

double abs_quantile_select(double *values, size_t n, double q) {
    if (n == 0) return 0.0;
    double *at = values + quantile_index(n, q);
    std::nth_element(values, at, values + n, [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    return std::fabs(*at);
}

bool rank_bracket_init(rank_bracket &b, double lo, double hi, size_t cap) {
    b = rank_bracket{};
    b.lo = lo;
    b.hi = hi;
    b.cap = cap;
    b.inner = alloc_array<double>(static_cast<uint64_t>(cap) + 1);
    return b.inner != nullptr;
}

// Ranks run from the smallest value: `below` values under lo, then eq_lo copies of lo, the inner
// values, then eq_hi copies of hi. With below 10, eq_lo 2 and count 5, rank 11 gives lo and rank
// 13 gives inner rank 1.
bool rank_bracket_value(rank_bracket &b, size_t rank, double &out) {
    if (b.overflow || rank < b.below) return false;
    size_t r = rank - b.below;
    if (r < b.eq_lo) {
        out = b.lo;
        return true;
    }
    r -= b.eq_lo;
    if (r < b.count) {
        std::nth_element(b.inner.get(), b.inner.get() + r, b.inner.get() + b.count);
        out = b.inner[r];
        return true;
    }
    r -= b.count;
    if (r < b.eq_hi) {
        out = b.hi;
        return true;
    }
    return false;
}

bool rank_bracket_median(rank_bracket &b, size_t total, double &out) {
    if (total == 0) return false;
    double a = 0.0, c = 0.0;
    // The middle ranks are (total - 1) / 2 and total / 2: total 6 gives ranks 2 and 3, total 5
    // gives rank 2 alone.
    if (!rank_bracket_value(b, (total - 1) / 2, a)) return false;
    if (total % 2 == 1) {
        out = a;
        return true;
    }
    if (!rank_bracket_value(b, total / 2, c)) return false;
    out = (a + c) / 2.0;
    return true;
}

void bracket_from_sorted_sample(const double *sorted, size_t s, double p_lo, double p_hi, double &lo, double &hi) {
    const double n = static_cast<double>(s);
    const double p_mid = (p_lo + p_hi) / 2.0;
    // For s = 65536 and p = 0.5, spread = 4 * 128 + 16 = 528, so the sample indices are 32239 and
    // 33296.
    const double spread = 4.0 * std::sqrt(n * std::max(p_mid * (1.0 - p_mid), 1.0 / n)) + 16.0;
    const double i_lo = std::floor(p_lo * (n - 1.0) - spread), i_hi = std::ceil(p_hi * (n - 1.0) + spread);
    lo = i_lo < 0.0 ? -std::numeric_limits<double>::infinity() : sorted[static_cast<size_t>(i_lo)];
    hi = i_hi >= n ? std::numeric_limits<double>::infinity() : sorted[static_cast<size_t>(i_hi)];
}
