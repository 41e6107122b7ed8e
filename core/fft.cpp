// Iterative radix-2 decimation-in-time FFT.
#include "core/fft.h"

#include <cmath>

uint64_t next_pow2(uint64_t n) {
    if (n < 2) return 1;
    if (n > (uint64_t(1) << 63)) return 0;
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void fft(double *data, uint64_t n, uint8_t inverse) {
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
    // stage, a chunk at a time, gives each butterfly the very same twiddle
    // bits while the recurrence (a chain of dependent multiplies) runs m/2
    // steps per stage instead of n/2.
    const double two_pi = 6.283185307179586;
    constexpr uint64_t chunk = 64;
    double tw[2 * chunk];
    for (uint64_t m = 2; m <= n; m <<= 1) {
        const double angle = (inverse ? two_pi : -two_pi) / double(m);
        const double wc = std::cos(angle);
        const double ws = std::sin(angle);
        const uint64_t half = m / 2;
        double wr = 1.0, wi = 0.0;
        for (uint64_t j0 = 0; j0 < half; j0 += chunk) {
            const uint64_t count = half - j0 < chunk ? half - j0 : chunk;
            for (uint64_t k = 0; k < count; ++k) {
                tw[2 * k] = wr;
                tw[2 * k + 1] = wi;
                const double nwr = wr * wc - wi * ws;
                const double nwi = wr * ws + wi * wc;
                wr = nwr;
                wi = nwi;
            }
            if (count < 8) {
                // Short stages: one twiddle across all blocks keeps the
                // inner loop long.
                for (uint64_t k = 0; k < count; ++k) {
                    const double cr = tw[2 * k], ci = tw[2 * k + 1];
                    for (uint64_t s = 0; s < n; s += m) {
                        double *lo = data + 2 * (s + k);
                        double *hi = lo + 2 * half;
                        const double vr = hi[0], vi = hi[1];
                        const double tr = vr * cr - vi * ci;
                        const double ti = vi * cr + vr * ci;
                        const double ur = lo[0], ui = lo[1];
                        lo[0] = ur + tr;
                        lo[1] = ui + ti;
                        hi[0] = ur - tr;
                        hi[1] = ui - ti;
                    }
                }
                continue;
            }
            for (uint64_t s = 0; s < n; s += m) {
                double *lo = data + 2 * (s + j0);
                double *hi = lo + 2 * half;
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
