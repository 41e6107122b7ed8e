// Iterative radix-2 decimation-in-time FFT.
#include "core/fft.h"
#include "core/wide_kernel.h"

#include <cmath>

uint64_t next_pow2(uint64_t n) {
    if (n < 2) return 1;
    if (n > (uint64_t(1) << 63)) return 0;
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

namespace {

// Points of the stages done block by block: 2048 complex values (32 KiB)
// stay in the first-level cache.
constexpr uint64_t LOCAL = 2048;

// The twiddles of stage m in order, from (1, 0) by the recurrence: every
// value is the same wherever the walk is cut into pieces.
struct twiddle_walk {
    double wc, ws;
    double wr = 1.0, wi = 0.0;
    twiddle_walk(uint64_t m, uint8_t inverse) {
        const double two_pi = 6.283185307179586;
        const double angle = (inverse ? two_pi : -two_pi) / double(m);
        wc = std::cos(angle);
        ws = std::sin(angle);
    }
    void step() {
        const double nwr = wr * wc - wi * ws;
        const double nwi = wr * ws + wi * wc;
        wr = nwr;
        wi = nwi;
    }
    // Steps over the next count values.
    void skip(uint64_t count) {
        for (uint64_t k = 0; k < count; ++k) step();
    }
    // The next count values into out (re, im pairs).
    void next(uint64_t count, double *out) {
        for (uint64_t k = 0; k < count; ++k) {
            out[2 * k] = wr;
            out[2 * k + 1] = wi;
            step();
        }
    }
};

// The butterflies k = 0 .. count - 1 of one block of a stage: lo at d,
// hi half points on, twiddle k from tw.
inline void butterflies(double *d, uint64_t half, const double *tw, uint64_t count) {
    double *lo = d;
    double *hi = d + 2 * half;
    for (uint64_t k = 0; k < count; ++k) {
        const double vr = hi[2 * k], vi = hi[2 * k + 1];
        const double cr = tw[2 * k], ci = tw[2 * k + 1];
        const double tr = vr * cr - vi * ci;
        const double ti = vi * cr + vr * ci;
        const double ur = lo[2 * k], ui = lo[2 * k + 1];
        lo[2 * k] = ur + tr;
        lo[2 * k + 1] = ui + ti;
        hi[2 * k] = ur - tr;
        hi[2 * k + 1] = ui - ti;
    }
}

}  // namespace

WIDE_KERNEL void fft(double *data, uint64_t n, uint8_t inverse) {
    if (n < 2 || data == nullptr) return;
    // Any other length would send the reordering past the end of the array.
    if ((n & (n - 1)) != 0) return;

    // Bit reversal, j kept as the mirror of i by a reversed-carry increment.
    uint64_t j = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (i < j) {
            double re = data[2 * i], im = data[2 * i + 1];
            data[2 * i] = data[2 * j];
            data[2 * i + 1] = data[2 * j + 1];
            data[2 * j] = re;
            data[2 * j + 1] = im;
        }
        uint64_t bit = n >> 1;
        while (bit != 0 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }

    // Every block of a stage restarts the twiddle recurrence at (1, 0) and so
    // walks the same sequence of values. Computing that sequence once per
    // stage gives each butterfly the very same twiddle bits while the
    // recurrence (a chain of dependent multiplies) runs m/2 steps per stage
    // instead of n/2.
    //
    // The stages up to LOCAL points touch only their own LOCAL-point block,
    // so each block goes through all of them while it sits in the cache, and
    // only the larger stages sweep the whole array. Every butterfly still
    // meets the same inputs and twiddle: the result is the same, bit for bit,
    // as stage after stage over the whole array.
    const uint64_t local = n < LOCAL ? n : LOCAL;
    double table[2 * LOCAL];  // the twiddles of stage m from entry m/2 - 1 on
    for (uint64_t m = 2; m <= local; m <<= 1) twiddle_walk(m, inverse).next(m / 2, table + 2 * (m / 2 - 1));
    for (uint64_t base = 0; base < n; base += local) {
        for (uint64_t m = 2; m <= local; m <<= 1) {
            const uint64_t half = m / 2;
            const double *tw = table + 2 * (half - 1);
            for (uint64_t s = base; s < base + local; s += m) butterflies(data + 2 * s, half, tw, half);
        }
    }
    // The larger stages two at a time: butterfly k of stage m in two
    // neighbouring blocks, then the two of stage 2m that take their outputs,
    // touch the same four points, so one sweep does both stages.
    constexpr uint64_t chunk = 64;
    double tw[2 * chunk], lower[2 * chunk], upper[2 * chunk];
    uint64_t m = 2 * local;
    for (; 2 * m <= n; m <<= 2) {
        const uint64_t half = m / 2;
        twiddle_walk walk(m, inverse), first(2 * m, inverse), second(2 * m, inverse);
        second.skip(half);
        for (uint64_t j0 = 0; j0 < half; j0 += chunk) {
            const uint64_t count = half - j0 < chunk ? half - j0 : chunk;
            walk.next(count, tw);
            first.next(count, lower);
            second.next(count, upper);
            for (uint64_t s = 0; s < n; s += 2 * m) {
                double *a = data + 2 * (s + j0);
                butterflies(a, half, tw, count);
                butterflies(a + 2 * m, half, tw, count);
                butterflies(a, m, lower, count);
                butterflies(a + 2 * half, m, upper, count);
            }
        }
    }
    if (m <= n) {
        const uint64_t half = m / 2;
        twiddle_walk walk(m, inverse);
        for (uint64_t j0 = 0; j0 < half; j0 += chunk) {
            const uint64_t count = half - j0 < chunk ? half - j0 : chunk;
            walk.next(count, tw);
            for (uint64_t s = 0; s < n; s += m) butterflies(data + 2 * (s + j0), half, tw, count);
        }
    }

    if (inverse) {
        const double dn = double(n);
        for (uint64_t k = 0; k < 2 * n; ++k) data[k] /= dn;
    }
}

const char FFT_SIZES_TEXT[] = "1024, 2048, 4096, 8192, 16384, 32768";

bool fft_size_allowed(uint64_t n) {
    return n == 1024 || n == 2048 || n == 4096 || n == 8192 || n == 16384 || n == 32768;
}

uint64_t fft_default_size(uint32_t sample_rate, int64_t frames) {
    uint64_t n = sample_rate <= 48000 ? FFT_DEFAULT_FLOOR : sample_rate <= 96000 ? 16384 : 32768;
    while (n > FFT_DEFAULT_FLOOR && static_cast<int64_t>(n) > frames) n /= 2;
    return n;
}
