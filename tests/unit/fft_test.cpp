// FFT: closed forms, a direct DFT, and bit-for-bit agreement with the plain
// textbook order of operations that every caller's results depend on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/fft.h"

namespace {

// Index i with its `bits` low bits reversed.
uint64_t reverse_bits(uint64_t i, unsigned bits) {
    // Each round shifts i's lowest bit into j, so i's bit 0 ends up as j's top bit; for example, i
    // = 1 with bits = 3 gives j = 4.
    uint64_t j = 0;
    for (unsigned b = 0; b < bits; ++b) {
        j = (j << 1) | (i & 1);
        i >>= 1;
    }
    return j;
}

// The transform written plainly: bit reversal, then per stage one sin/cos,
// and per block a twiddle restarted at (1, 0) and advanced by recurrence.
void plain_fft(double *d, uint64_t n, bool inverse) {
    if (n < 2) return;
    // bits becomes the smallest count, at least 1, with 2^bits >= n; for n = 8 that is 3, which is
    // log2 n when n is a power of two.
    unsigned bits = 1;
    while ((uint64_t(1) << bits) < n) ++bits;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t j = reverse_bits(i, bits);
        // The pair is swapped only on the visit where i < j, so each pair moves once; swapping on
        // both visits would put it back.
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
    // Stage m merges pairs of length-m/2 transforms into length-m ones, with m running 2, 4, ...,
    // n.
    for (uint64_t m = 2; m <= n; m <<= 1) {
        // The sign of the angle picks forward or inverse, and c and s are computed once per stage,
        // so every block in the stage uses the same pair.
        const double angle = (inverse ? 6.283185307179586 : -6.283185307179586) / double(m);
        const double c = std::cos(angle), s = std::sin(angle);
        for (uint64_t st = 0; st < n; st += m) {
            // The twiddle restarts at (1, 0) in each block and is advanced by multiplying by (c,
            // s); SameBitsAsThePlainOrderOfOperations needs fft to round in exactly this sequence.
            double wr = 1.0, wi = 0.0;
            for (uint64_t j = 0; j < m / 2; ++j) {
                double *u = d + 2 * (st + j);
                double *v = d + 2 * (st + j + m / 2);
                // (tr, ti) is the complex product v·w, and the butterfly then sets u to u + t and
                // v to u - t.
                const double tr = v[0] * wr - v[1] * wi;
                const double ti = v[1] * wr + v[0] * wi;
                const double ur = u[0], ui = u[1];
                u[0] = ur + tr;
                u[1] = ui + ti;
                v[0] = ur - tr;
                v[1] = ui - ti;
                const double nr = wr * c - wi * s;
                const double ni = wr * s + wi * c;
                wr = nr;
                wi = ni;
            }
        }
    }
    // The 1/n scaling comes after all stages and only for the inverse, so a forward then inverse
    // pass returns the input up to rounding.
    if (inverse)
        for (uint64_t k = 0; k < 2 * n; ++k) d[k] /= double(n);
}

std::vector<double> random_complex(uint64_t n, unsigned seed) {
    // A fixed seed gives the same interleaved re/im values on every run, so any failure repeats.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> d(2 * n);
    for (double &x : d) x = u(rng);
    return d;
}

}  // namespace

TEST(NextPow2, Table) {
    struct row {
        uint64_t n, want;
    };
    // n = 0 maps to 1, while 2^63 + 1 maps to 0, which is how next_pow2 reports that no 64-bit
    // result exists.
    const row rows[] = {{0, 1},       {1, 1},       {2, 2},       {3, 4},
                        {8, 8},       {9, 16},      {1024, 1024}, {1025, 2048},
                        {uint64_t(1) << 63, uint64_t(1) << 63},
                        // No power of two above this fits in 64 bits.
                        {(uint64_t(1) << 63) + 1, 0}};
    for (const row &r : rows) EXPECT_EQ(next_pow2(r.n), r.want) << "n = " << r.n;
}

TEST(Fft, SizesBelowTwoOrNotPowersOfTwoLeaveTheDataAlone) {
    // 0 and 1 are below two, and 3 and 6 are not powers of two; the 12-double buffer holds 6
    // complex values, so any write to it would show.
    for (uint64_t n : {0u, 1u, 3u, 6u})
        for (uint8_t inv : {uint8_t{0}, uint8_t{1}}) {
            double d[12] = {0.25, -3.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            const std::vector<double> before(d, d + 12);
            fft(d, n, inv);
            EXPECT_EQ(std::vector<double>(d, d + 12), before) << "n = " << n;
        }
}

TEST(Fft, ImpulseAndAllOnes) {
    const uint64_t n = 16;
    std::vector<double> d(2 * n, 0.0);
    // A unit impulse at index 0 has a spectrum of all ones; transforming that back must return the
    // impulse, which checks the 1/n scaling.
    d[0] = 1.0;
    fft(d.data(), n, 0);
    for (uint64_t k = 0; k < n; ++k) {
        EXPECT_NEAR(d[2 * k], 1.0, 1e-15) << k;
        EXPECT_NEAR(d[2 * k + 1], 0.0, 1e-15) << k;
    }
    fft(d.data(), n, 1);
    for (uint64_t k = 0; k < n; ++k) {
        EXPECT_NEAR(d[2 * k], k == 0 ? 1.0 : 0.0, 1e-15) << k;
        EXPECT_NEAR(d[2 * k + 1], 0.0, 1e-15) << k;
    }
}

TEST(Fft, ComplexExponentialLandsInOneBin) {
    const uint64_t n = 16;
    std::vector<double> d(2 * n);
    // This complex exponential completes 3 turns over 16 samples, so its terms add to 16 in bin 3
    // and cancel in every other bin.
    for (uint64_t t = 0; t < n; ++t) {
        d[2 * t] = std::cos(2 * M_PI * 3 * double(t) / 16);
        d[2 * t + 1] = std::sin(2 * M_PI * 3 * double(t) / 16);
    }
    fft(d.data(), n, 0);
    for (uint64_t k = 0; k < n; ++k) {
        EXPECT_NEAR(d[2 * k], k == 3 ? 16.0 : 0.0, 1e-12) << k;
        EXPECT_NEAR(d[2 * k + 1], 0.0, 1e-12) << k;
    }
}

TEST(Fft, BitReversalOfEight) {
    // The oracle's reordering: 1<->4 and 3<->6 swap, 0, 2, 5 and 7 stay.
    const uint64_t want[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(reverse_bits(i, 3), want[i]);
    // In the transform itself: an impulse at index i must come out as
    // e^(-2 pi i k i / 8); one element put in the wrong place by the
    // reordering turns up as the wrong phase.
    for (uint64_t i = 0; i < 8; ++i) {
        std::vector<double> d(16, 0.0);
        d[2 * i] = 1.0;
        fft(d.data(), 8, 0);
        for (uint64_t k = 0; k < 8; ++k) {
            // Reducing k*i modulo 8 keeps the angle within one turn; for example, i = 3 and k = 5
            // give 15 % 8 = 7.
            const double a = 2 * M_PI * double((k * i) % 8) / 8;
            EXPECT_NEAR(d[2 * k], std::cos(a), 1e-15) << i << "," << k;
            EXPECT_NEAR(d[2 * k + 1], -std::sin(a), 1e-15) << i << "," << k;
        }
    }
}

TEST(Fft, MatchesDirectDftAndRoundTrips) {
    for (uint64_t n : {2u, 4u, 8u, 32u, 256u, 1024u}) {
        // Seeding with n gives each size its own fixed input.
        const std::vector<double> x = random_complex(n, unsigned(n));
        std::vector<double> d = x;
        fft(d.data(), n, 0);
        double worst = 0.0;
        for (uint64_t k = 0; k < n; ++k) {
            long double re = 0, im = 0;
            for (uint64_t t = 0; t < n; ++t) {
                // Reducing k*t modulo n and summing in long double keeps the reference's own error
                // well under the 1e-12·n bound.
                const long double a = -2.0L * 3.14159265358979323846264338327950288L * (long double)((k * t) % n) / n;
                re += x[2 * t] * cosl(a) - x[2 * t + 1] * sinl(a);
                im += x[2 * t] * sinl(a) + x[2 * t + 1] * cosl(a);
            }
            worst = std::fmax(worst, std::fabs(double(re) - d[2 * k]));
            worst = std::fmax(worst, std::fabs(double(im) - d[2 * k + 1]));
        }
        EXPECT_LT(worst, 1e-12 * double(n)) << "n = " << n;
        fft(d.data(), n, 1);
        // The twiddle recurrence drifts by about one rounding per step.
        for (uint64_t i = 0; i < 2 * n; ++i)
            ASSERT_NEAR(d[i], x[i], 1e-15 * double(n)) << "n = " << n << " i = " << i;
    }
}

TEST(Fft, SameBitsAsThePlainOrderOfOperations) {
    for (unsigned lg = 1; lg <= 20; ++lg) {
        // n runs from 2 to 2^20, and memcmp demands identical bits, so even a one-ulp difference
        // or 0.0 against -0.0 fails.
        const uint64_t n = uint64_t(1) << lg;
        for (uint8_t inv : {uint8_t{0}, uint8_t{1}}) {
            std::vector<double> d = random_complex(n, 1000 + lg);
            std::vector<double> want = d;
            fft(d.data(), n, inv);
            plain_fft(want.data(), n, inv != 0);
            ASSERT_EQ(0, std::memcmp(d.data(), want.data(), d.size() * sizeof(double)))
                << "n = " << n << " inverse = " << int(inv);
        }
    }
}
