// Fine alignment by FFT cross-correlation within a lag window.
#include "engine/alignment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "core/fft.h"
#include "core/side_by_side.h"
#include "core/work_pool.h"

namespace {

// Lengths beyond this cannot be real audio and would overflow the signed
// lag arithmetic below.
constexpr int64_t max_signal_length = INT64_C(1) << 60;

// Transform size and block length for a window of w lags over `span`
// frames of signal a. A block of `block` frames needs a transform of at
// least block + w - 1 points. Doubling the size makes each transform dearer
// but cuts the number of blocks; the size taken is the cheapest power of two
// by that count, no bigger than one transform over the whole signal.
void choose_block(int64_t w, int64_t span, uint64_t *size, int64_t *block) {
    const uint64_t whole = next_pow2(uint64_t(span + w - 1));
    uint64_t m = next_pow2(uint64_t(w) + 1);
    if (m > whole) m = whole;
    double best_cost = -1.0;
    uint64_t best = m;
    for (;; m <<= 1) {
        const int64_t b = int64_t(m) - w + 1;
        const int64_t blocks = (span + b - 1) / b;
        const double cost = double(blocks) * double(m) * (std::log2(double(m)) + 2.0);
        if (best_cost >= 0.0 && cost >= best_cost) break;
        best_cost = cost;
        best = m;
        if (m >= whole) break;
    }
    *size = best;
    *block = int64_t(best) - w + 1;
}

// A signal as the searches read it: every sample times an exact power of
// two, less the mean of the scaled samples. The scale brings the largest
// magnitude near 1, so float files peaking near 1e200 (or 1e-200) neither
// overflow nor underflow in the products; being a power of two it changes
// no correlation. The mean goes, so that a DC offset (a common converter
// fault) neither pulls the search towards the lag of the largest overlap
// nor eats into the confidence.
template <class X>
struct basic_view {
    X x{};
    uint64_t stride = 1;
    int64_t n = 0;
    double scale = 1.0;
    double mean = 0.0;
    double at(int64_t i) const { return x[uint64_t(i) * stride] * scale - mean; }
    double scaled(int64_t i) const { return x[uint64_t(i) * stride] * scale; }
    // f(the same view over the typed cursor of the samples' kind), so that a
    // loop asks the kind once.
    template <class F>
    decltype(auto) typed(F &&f) const {
        return with_samples(x, [&](auto t) { return f(basic_view<decltype(t)>{t, stride, n, scale, mean}); });
    }
};
using signal_view = basic_view<sample_ptr>;

// f(typed a, typed b).
template <class F>
decltype(auto) with_views(const signal_view &a, const signal_view &b, F &&f) {
    return a.typed([&](const auto &ta) { return b.typed([&](const auto &tb) { return f(ta, tb); }); });
}

// 2^-e for the exponent e of the largest magnitude among x[0..n) (that
// magnitude times it lies in [0.5, 1)); 1 for a silent signal. The exponent
// is held where 2^-e stays a finite, nonzero double.
double power_of_two_scale(sample_ptr x, uint64_t stride, int64_t n) {
    double peak = 0.0;
    // The samples are finite (the reader refuses others), so a plain compare
    // gives what fmax gives, without a call per sample.
    with_samples(x, [&](auto xs) {
        with_stride(stride, [&](auto step) {
            if constexpr (decltype(xs)::integer) {
                // The codes' own extremes, in their own width, then the larger
                // magnitude (the most negative code has no positive twin).
                using code_type = decltype(xs.code(0));
                code_type least = 0, most = 0;
                for (int64_t i = 0; i < n; ++i) {
                    const code_type c = xs.code(uint64_t(i) * step);
                    least = c < least ? c : least;
                    most = c > most ? c : most;
                }
                peak = xs.widen_code(std::max(-int64_t(least), int64_t(most)));
            } else {
                for (int64_t i = 0; i < n; ++i) {
                    const double v = std::fabs(xs[uint64_t(i) * step]);
                    peak = v > peak ? v : peak;
                }
            }
        });
    });
    if (!(peak > 0.0) || !std::isfinite(peak)) return 1.0;
    int e = 0;
    std::frexp(peak, &e);
    if (e < -1000) e = -1000;
    return std::ldexp(1.0, -e);
}

signal_view make_view(sample_ptr x, uint64_t stride, int64_t n) {
    signal_view v;
    v.x = x;
    v.stride = stride;
    v.n = n;
    v.scale = power_of_two_scale(x, stride, n);
    double sum = 0.0;
    v.typed([&](const auto &t) {
        for (int64_t i = 0; i < n; ++i) sum += t.scaled(i);
    });
    v.mean = n > 0 ? sum / double(n) : 0.0;
    return v;
}

// Pearson correlation of a[i] and b[i + lag] over the overlap: each
// stretch's own mean removed, then sum of products over the root of the
// product of the energies; 0 when the overlap is empty or carries no
// energy, never a non-finite value.
template <class A, class B>
double overlap_correlation_typed(const A &a, const B &b, int64_t lag) {
    const int64_t start = lag < 0 ? -lag : 0;
    const int64_t end = a.n < b.n - lag ? a.n : b.n - lag;
    if (end <= start) return 0.0;
    // Five sums, each formed in frame order on its own thread: the same
    // values as one loop forming all of them.
    double sa = 0.0, sb = 0.0;
    run_side_by_side(
        [&] {
            for (int64_t i = start; i < end; ++i) sa += a.scaled(i);
        },
        [&] {
            for (int64_t i = start; i < end; ++i) sb += b.scaled(i + lag);
        });
    const double count = double(end - start);
    const double ma = sa / count, mb = sb / count;
    double r = 0.0, ea = 0.0, eb = 0.0;
    run_tasks(3, 3, [&](size_t which) {
        double sum = 0.0;
        if (which == 0) {
            for (int64_t i = start; i < end; ++i) sum += (a.scaled(i) - ma) * (b.scaled(i + lag) - mb);
            r = sum;
        } else if (which == 1) {
            for (int64_t i = start; i < end; ++i) {
                const double x = a.scaled(i) - ma;
                sum += x * x;
            }
            ea = sum;
        } else {
            for (int64_t i = start; i < end; ++i) {
                const double y = b.scaled(i + lag) - mb;
                sum += y * y;
            }
            eb = sum;
        }
    });
    const double norm = std::sqrt(ea * eb);
    if (!(norm > 0.0) || !std::isfinite(norm)) return 0.0;
    const double c = r / norm;
    return std::isfinite(c) ? c : 0.0;
}

double overlap_correlation(const signal_view &a, const signal_view &b, int64_t lag) {
    return with_views(a, b, [&](const auto &ta, const auto &tb) { return overlap_correlation_typed(ta, tb, lag); });
}

// True when every sample equals the first: nothing is left once the mean
// is removed.
bool constant(sample_ptr x, uint64_t stride, int64_t n) {
    return with_samples(x, [&](auto xs) {
        for (int64_t i = 1; i < n; ++i)
            if (xs[uint64_t(i) * stride] != xs[0]) return false;
        return true;
    });
}

// What both searches start from: the lengths, the window of candidate lags,
// and the two signals seen with their means removed.
struct lag_search {
    int64_t na = 0, nb = 0;  // frames of a and of b
    int64_t lag_hi = 0;      // largest candidate lag: max_lag, or nb - 1 when b is shorter
    int64_t lag_lo = 0;      // smallest: -max_lag, or -(na - 1) when a is shorter
    signal_view va, vb;      // set by remove_means
};

// Clears *lag and *correlation, then fills the lengths and the window.
// False when there is nothing to search: a null argument, an empty signal,
// a negative window, or a length no audio has.
bool open_search(sample_ptr a, uint64_t a_len, sample_ptr b, uint64_t b_len, int64_t max_lag, int64_t *lag,
                 double *correlation, lag_search *s) {
    if (lag) *lag = 0;
    if (correlation) *correlation = 0.0;
    if (!lag || !correlation || !a || !b) return false;
    if (a_len == 0 || b_len == 0 || max_lag < 0) return false;
    if (a_len > uint64_t(max_signal_length) || b_len > uint64_t(max_signal_length)) return false;
    s->na = int64_t(a_len);
    s->nb = int64_t(b_len);
    s->lag_hi = s->nb - 1 < max_lag ? s->nb - 1 : max_lag;
    s->lag_lo = -(s->na - 1 < max_lag ? s->na - 1 : max_lag);
    return true;
}

// A constant signal (silence, or DC alone) has nothing left once its mean
// is removed, so every candidate is exactly 0 and the largest lag wins:
// false, with *lag set to it. A transform would instead leave rounding
// noise of the other signal in the products, and let that noise pick the
// lag. Otherwise sets both views and returns true.
bool remove_means(sample_ptr a, uint64_t a_stride, sample_ptr b, uint64_t b_stride, lag_search *s,
                  int64_t *lag) {
    if (constant(a, a_stride, s->na) || constant(b, b_stride, s->nb)) {
        *lag = s->lag_hi;
        return false;
    }
    // The two views are independent: one each side by side.
    run_side_by_side([&] { s->va = make_view(a, a_stride, s->na); }, [&] { s->vb = make_view(b, b_stride, s->nb); });
    return true;
}

}  // namespace

bool xcorr_best_lag_strided(sample_ptr a, uint64_t a_stride, uint64_t a_len, sample_ptr b,
                            uint64_t b_stride, uint64_t b_len, int64_t max_lag, uint8_t flip, int64_t *lag,
                            double *correlation, unsigned workers) {
    lag_search search;
    if (!open_search(a, a_len, b, b_len, max_lag, lag, correlation, &search)) return true;
    const int64_t na = search.na, nb = search.nb, lag_hi = search.lag_hi, lag_lo = search.lag_lo;

    // The window's width and the frames of a that meet b at one of its lags.
    const int64_t w = lag_hi - lag_lo + 1;
    const int64_t span = na < nb - lag_lo ? na : nb - lag_lo;

    if (!remove_means(a, a_stride, b, b_stride, &search, lag)) return true;
    const signal_view &va = search.va, &vb = search.vb;

    uint64_t m = 0;
    int64_t block = 0;
    choose_block(w, span, &m, &block);
    if (m == 0 || m > (uint64_t(1) << 56)) return false;  // a transform no heap holds

    // Overlap-save: block p of a (frames p .. p + block - 1, zero-padded to m)
    // is correlated circularly with b from frame p + lag_lo on; the first w
    // outputs hold that block's share of r(lag_lo .. lag_hi) without
    // wrap-around. The shares add up in the frequency domain, so one inverse
    // transform serves all blocks. The block of a and the stretch of b ride
    // in one complex transform as its real and imaginary parts.
    // Several blocks are transformed at once, one per worker; their shares
    // are then added bin by bin in block order, each worker taking a range
    // of bins, so every sum is formed in the order of one worker.
    const uint64_t half = m / 2;
    const int64_t blocks = (span + block - 1) / block;
    const uint64_t lanes = workers > 1 ? (uint64_t(workers) < uint64_t(blocks) ? workers : uint64_t(blocks)) : 1;
    heap_array<double> work = alloc_array<double>(2 * m * lanes);
    heap_array<double> acc = alloc_array<double>(2 * (half + 1));
    if (!work || !acc) return false;
    std::memset(acc.get(), 0, sizeof(double) * 2 * (half + 1));
    double *z = work.get();
    double *s = acc.get();

    const auto transform = [&](int64_t p, double *zb) {
        const int64_t count = span - p < block ? span - p : block;
        with_views(va, vb, [&](const auto &ta, const auto &tb) {
            for (int64_t j = 0; j < count; ++j) zb[2 * j] = ta.at(p + j);
            for (uint64_t j = uint64_t(count); j < m; ++j) zb[2 * j] = 0.0;
            const int64_t q0 = p + lag_lo;
            for (uint64_t j = 0; j < m; ++j) {
                const int64_t q = q0 + int64_t(j);
                zb[2 * j + 1] = (q >= 0 && q < nb) ? tb.at(q) : 0.0;
            }
        });
        fft(zb, m, 0);
    };
    // With Z = A + iB for real a and b: 2A[k] = Z[k] + conj(Z[m-k]) and
    // 2iB[k] = Z[k] - conj(Z[m-k]). Accumulate 4 conj(A[k]) B[k]; the
    // product of real signals is Hermitian, so bins 0 .. m/2 suffice.
    const auto accumulate = [&](const double *zb, uint64_t k_begin, uint64_t k_end) {
        for (uint64_t k = k_begin; k < k_end; ++k) {
            const uint64_t mk = (m - k) & (m - 1);
            const double zr = zb[2 * k], zi = zb[2 * k + 1];
            const double mr = zb[2 * mk], mi = zb[2 * mk + 1];
            const double ar = zr + mr, ai = zi - mi;
            const double br = zi + mi, bi = mr - zr;
            s[2 * k] += ar * br + ai * bi;
            s[2 * k + 1] += ar * bi - ai * br;
        }
    };
    for (int64_t first = 0; first < blocks; first += int64_t(lanes)) {
        const uint64_t group = uint64_t(blocks - first) < lanes ? uint64_t(blocks - first) : lanes;
        if (group == 1) {
            transform(first * block, z);
            accumulate(z, 0, half + 1);
            continue;
        }
        run_tasks(group, unsigned(group), [&](size_t g) { transform((first + int64_t(g)) * block, z + 2 * m * g); });
        run_tasks(group, unsigned(group), [&](size_t t) {
            const uint64_t k_begin = (half + 1) * t / group, k_end = (half + 1) * (t + 1) / group;
            for (uint64_t g = 0; g < group; ++g) accumulate(z + 2 * m * g, k_begin, k_end);
        });
    }

    for (uint64_t k = 0; k <= half; ++k) {
        z[2 * k] = s[2 * k];
        z[2 * k + 1] = s[2 * k + 1];
    }
    for (uint64_t k = 1; k < half; ++k) {
        z[2 * (m - k)] = s[2 * k];
        z[2 * (m - k) + 1] = -s[2 * k + 1];
    }
    acc.reset();
    fft(z, m, 1);

    // From the largest lag down; only a strictly greater value replaces the
    // best, so among equal values the largest lag wins.
    int64_t best_lag = lag_hi;
    double best = 0.0;
    bool have = false;
    for (int64_t l = lag_hi; l >= lag_lo; --l) {
        const double r = 0.25 * z[2 * uint64_t(l - lag_lo)];
        const double v = flip ? -r : r;
        if (!have || v > best) {
            best = v;
            best_lag = l;
            have = true;
        }
    }
    work.reset();

    *lag = best_lag;
    *correlation = overlap_correlation(va, vb, best_lag);
    return true;
}

namespace {

// Windows of fewer lags than this are searched exactly; wider ones by probes.
constexpr uint64_t wide_exact_limit = uint64_t(1) << 18;
// Probe length cap: long enough to tell noise or music apart at one lag.
constexpr int64_t probe_cap = int64_t(1) << 16;
// Best positions kept per probe (the best of each block, then these many),
// so that a signal repeating itself cannot hide the true lag behind a copy.
constexpr size_t kept_per_probe = 4;

struct probe_hit {
    double rho = -2.0;  // normalised correlation of the probe there
    int64_t lag = 0;
};

// Keeps the best `kept_per_probe` hits, the better first; a later hit
// replaces one only when strictly better.
void keep_hit(probe_hit *best, probe_hit h) {
    for (size_t k = 0; k < kept_per_probe; ++k) {
        if (h.rho > best[k].rho) {
            for (size_t j = kept_per_probe - 1; j > k; --j) best[j] = best[j - 1];
            best[k] = h;
            return;
        }
    }
}

// Correlates the probe a[p0 .. p0 + P) with every stretch of b that starts
// at q in [q_lo, q_hi] (each lying wholly in b), normalised by the probe's
// and that stretch's energies (means removed), and keeps the best block
// peaks as lags q - p0 in best. z and spectrum hold 2m doubles each, m a power
// of two of at least 2P. A silent probe finds nothing.
template <class VA, class VB>
void search_probe(const VA &a, const VB &b, int64_t p0, int64_t P, int64_t q_lo, int64_t q_hi,
                  uint64_t m, double *z, double *spectrum, probe_hit *best) {
    double psum = 0.0;
    for (int64_t i = 0; i < P; ++i) psum += a.at(p0 + i);
    const double pmean = psum / double(P);
    double pe = 0.0;
    for (uint64_t j = 0; j < m; ++j) {
        const double v = int64_t(j) < P ? a.at(p0 + int64_t(j)) - pmean : 0.0;
        spectrum[2 * j] = v;
        spectrum[2 * j + 1] = 0.0;
        pe += v * v;
    }
    if (!(pe > 0.0)) return;
    fft(spectrum, m, 0);
    const int64_t B = int64_t(m) - P + 1;  // positions per block without wrap-around
    for (int64_t q0 = q_lo; q0 <= q_hi; q0 += 2 * B) {
        // Two blocks of b in one transform, as its real and imaginary parts.
        for (uint64_t j = 0; j < m; ++j) {
            const int64_t q = q0 + int64_t(j), r = q + B;
            z[2 * j] = q < b.n ? b.at(q) : 0.0;
            z[2 * j + 1] = r < b.n ? b.at(r) : 0.0;
        }
        fft(z, m, 0);
        for (uint64_t k = 0; k < m; ++k) {
            const double zr = z[2 * k], zi = z[2 * k + 1];
            const double sr = spectrum[2 * k], si = -spectrum[2 * k + 1];
            z[2 * k] = zr * sr - zi * si;
            z[2 * k + 1] = zr * si + zi * sr;
        }
        fft(z, m, 1);
        for (int half = 0; half < 2; ++half) {
            const int64_t start = q0 + half * B;
            if (start > q_hi) break;
            const int64_t stop = std::min(q_hi, start + B - 1);
            // Energy of the stretch under the probe, slid along the block.
            double sy = 0.0, syy = 0.0;
            for (int64_t i = 0; i < P; ++i) {
                const double y = b.at(start + i);
                sy += y;
                syy += y * y;
            }
            probe_hit block_best;
            for (int64_t q = start; q <= stop; ++q) {
                if (q > start) {
                    const double out = b.at(q - 1), in = b.at(q + P - 1);
                    sy += in - out;
                    syy += in * in - out * out;
                }
                const double e = syy - sy * sy / double(P);
                const double r = z[2 * uint64_t(q - start) + uint64_t(half)];
                const double rho = e > 0.0 ? r / std::sqrt(pe * e) : 0.0;
                if (std::isfinite(rho) && rho > block_best.rho) {
                    block_best.rho = rho;
                    block_best.lag = q - p0;
                }
            }
            if (block_best.rho > -2.0) keep_hit(best, block_best);
        }
    }
}

// sum a[i] * b[i + lag] over the overlap, both read with their means removed.
template <class A, class B>
double overlap_product(const A &a, const B &b, int64_t lag) {
    const int64_t start = lag < 0 ? -lag : 0;
    const int64_t end = a.n < b.n - lag ? a.n : b.n - lag;
    double r = 0.0;
    for (int64_t i = start; i < end; ++i) r += a.at(i) * b.at(i + lag);
    return r;
}

}  // namespace

bool xcorr_wide_lag_strided(sample_ptr a, uint64_t a_stride, uint64_t a_len, sample_ptr b,
                            uint64_t b_stride, uint64_t b_len, int64_t max_lag, int64_t *lag, double *correlation) {
    lag_search search;
    if (!open_search(a, a_len, b, b_len, max_lag, lag, correlation, &search)) return true;
    const int64_t na = search.na, nb = search.nb, lag_hi = search.lag_hi, lag_lo = search.lag_lo;
    if (next_pow2(uint64_t(lag_hi - lag_lo + 2)) <= wide_exact_limit) {
        return xcorr_best_lag_strided(a, a_stride, a_len, b, b_stride, b_len, max_lag, 0, lag, correlation);
    }
    if (!remove_means(a, a_stride, b, b_stride, &search, lag)) return true;
    const signal_view &va = search.va, &vb = search.vb;

    // Probes of a at a quarter, half and three quarters of the shorter
    // signal; each is looked for at every lag of the window that keeps it
    // wholly inside b.
    const int64_t n = na < nb ? na : nb;
    const int64_t P = n / 4 < probe_cap ? n / 4 : probe_cap;
    if (P < 1) return true;
    const uint64_t m = next_pow2(uint64_t(4 * P));
    heap_array<double> work = alloc_array<double>(2 * m);
    heap_array<double> spectrum = alloc_array<double>(2 * m);
    if (!work || !spectrum) return false;
    probe_hit hits[3][kept_per_probe];
    for (int k = 0; k < 3; ++k) {
        const int64_t p0 = (k + 1) * n / 4 - P / 2;
        const int64_t q_lo = std::max<int64_t>(0, p0 + lag_lo);
        const int64_t q_hi = std::min<int64_t>(nb - P, p0 + lag_hi);
        if (q_lo <= q_hi)
            with_views(va, vb, [&](const auto &ta, const auto &tb) {
                search_probe(ta, tb, p0, P, q_lo, q_hi, m, work.get(), spectrum.get(), hits[k]);
            });
    }
    work.reset();
    spectrum.reset();

    // Among the probes' lags, the one with the greatest sum of products
    // over the whole overlap, as the exact search would pick; the larger
    // lag wins a tie.
    int64_t best_lag = 0;
    double best = 0.0;
    bool have = false;
    for (const auto &row : hits)
        for (const probe_hit &h : row) {
            if (h.rho <= -2.0) continue;
            const double r = with_views(
                va, vb, [&](const auto &ta, const auto &tb) { return overlap_product(ta, tb, h.lag); });
            if (!have || r > best || (r == best && h.lag > best_lag)) {
                best = r;
                best_lag = h.lag;
                have = true;
            }
        }
    if (!have) return true;
    *lag = best_lag;
    *correlation = overlap_correlation(va, vb, best_lag);
    return true;
}

bool xcorr_best_lag(const double *a, uint64_t a_len, const double *b, uint64_t b_len, int64_t max_lag,
                    uint8_t flip, int64_t *lag, double *correlation) {
    return xcorr_best_lag_strided(a, 1, a_len, b, 1, b_len, max_lag, flip, lag, correlation);
}

double *extract_channel(const wav_audio *audio, uint32_t channel) {
    if (!audio || channel >= audio->channels) return nullptr;
    if (audio->frames > 0 && !audio->samples) return nullptr;
    // An empty channel is a valid block of its own, not mistaken for a
    // failed allocation.
    double *out = static_cast<double *>(alloc_block(audio->frames, sizeof(double)));
    if (!out) return nullptr;
    for (uint64_t i = 0; i < audio->frames; ++i) out[i] = audio->samples[i * audio->channels + channel];
    return out;
}

const char *alignment_state_name(alignment_state state) {
    switch (int32_t(state)) {
    case 1: return "silent_borrowed";
    case 2: return "silent_zero";
    default: return "measured";
    }
}

namespace {

// Channel c of audio as a strided signal, or null when the file lacks it.
sample_ptr channel_start(const wav_audio *audio, uint32_t c) {
    if (c >= audio->channels || audio->channels == 0) return nullptr;
    if (audio->frames == 0) return nullptr;
    if (!audio->samples) return nullptr;
    return audio->samples + c;
}

// Summed at a power-of-two scale, so huge or tiny float samples give their
// true RMS rather than infinity or 0.
double channel_rms(const wav_audio *audio, uint32_t c) {
    sample_ptr x = channel_start(audio, c);
    if (!x) return 0.0;
    const double scale = power_of_two_scale(x, audio->channels, int64_t(audio->frames));
    double sum = 0.0;
    with_samples(x, [&](auto xs) {
        for (uint64_t i = 0; i < audio->frames; ++i) {
            const double v = xs[i * audio->channels] * scale;
            sum += v * v;
        }
    });
    return std::sqrt(sum / double(audio->frames)) / scale;
}

bool has_channel(const wav_audio *audio, uint32_t c) {
    return c < audio->channels && (audio->frames == 0 || audio->samples != nullptr);
}

}  // namespace

bool fine_align(alignment_result *result, const wav_audio *ref, const wav_audio *dut, int64_t max_lag,
                double confidence_threshold, int64_t agreement_tolerance, double silence_db, unsigned workers) {
    if (!result) return true;
    *result = alignment_result{};
    if (!ref || !dut) return true;
    result->channels_considered = ref->channels;
    const double threshold = std::pow(10.0, silence_db / 20.0);
    const uint32_t count = ref->channels < 2 ? ref->channels : 2;

    int64_t lag[2] = {0, 0};
    double corr[2] = {0.0, 0.0};
    bool ref_silent[2] = {false, false};
    bool dut_silent[2] = {false, false};
    bool measured[2] = {true, true};
    // The channels are searched side by side, each into its own slots, and
    // share the workers; the silence tests of each channel of each file are
    // pieces of their own beside the searches.
    const unsigned lanes = count > 1 ? workers / count : workers;
    run_tasks(3 * size_t(count), workers, [&](size_t i) {
        const uint32_t c = static_cast<uint32_t>(i % count);
        // A DUT without this channel is measured at lag 0 with correlation 0,
        // as a channel that could not be read.
        if (!has_channel(ref, c) || !has_channel(dut, c)) return;
        if (i >= count) {
            if (i < 2 * size_t(count))
                ref_silent[c] = threshold >= channel_rms(ref, c);
            else
                dut_silent[c] = threshold >= channel_rms(dut, c);
            return;
        }
        sample_ptr a = channel_start(ref, c);
        sample_ptr b = channel_start(dut, c);
        if (a && b &&
            !xcorr_best_lag_strided(a, ref->channels, ref->frames, b, dut->channels, dut->frames, max_lag, 0,
                                    &lag[c], &corr[c], lanes))
            measured[c] = false;
    });
    // Never a correlation of 0 for want of memory: the caller reports it.
    if (!measured[0] || !measured[1]) {
        *result = alignment_result{};
        return false;
    }

    for (uint32_t c = 0; c < count; ++c) {
        channel_alignment &ch = result->channels[c];
        ch.ref_silent = ref_silent[c];
        ch.dut_silent = dut_silent[c];
        if (!ref_silent[c] && !dut_silent[c]) {
            ch.state = ALIGN_MEASURED;
            ch.offset = lag[c];
            ch.confidence = corr[c];
            ch.ok = corr[c] >= confidence_threshold;
            continue;
        }
        // Borrowing reads the other channel's measurement, not its decision.
        const uint32_t o = 1 - c;
        if (ref->channels == 2 && !ref_silent[o] && !dut_silent[o] && corr[o] >= confidence_threshold) {
            ch.state = ALIGN_SILENT_BORROWED;
            ch.offset = lag[o];
            ch.confidence = corr[o];
        } else {
            ch.state = ALIGN_SILENT_ZERO;
            ch.offset = 0;
            ch.confidence = 0.0;
        }
        ch.ok = 1;
    }

    if (count == 0) {
        result->file_offset = 0;
        result->ok = 0;
    } else if (count == 1) {
        result->file_offset = result->channels[0].offset;
        result->disagreement_samples = 0;
        result->ok = result->channels[0].ok;
    } else {
        result->file_offset = result->channels[0].offset;
        const int64_t d = result->channels[0].offset - result->channels[1].offset;
        result->disagreement_samples = d < 0 ? -d : d;
        result->ok = result->channels[0].ok && result->channels[1].ok &&
                     result->disagreement_samples <= agreement_tolerance;
    }
    return true;
}
