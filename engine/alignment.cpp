// Fine alignment by FFT cross-correlation within a lag window.
#include "engine/alignment.h"

#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "core/fft.h"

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

// sum a[i] * b[i + lag], sum a[i]^2 and sum b[i + lag]^2 over the overlap,
// as the normalised correlation; 0 when the overlap carries no energy.
double overlap_correlation(const double *a, uint64_t as, int64_t na, const double *b, uint64_t bs, int64_t nb,
                           int64_t lag) {
    const int64_t start = lag < 0 ? -lag : 0;
    const int64_t end = na < nb - lag ? na : nb - lag;
    if (end <= start) return 0.0;
    double r = 0.0, ea = 0.0, eb = 0.0;
    for (int64_t i = start; i < end; ++i) {
        const double x = a[uint64_t(i) * as];
        const double y = b[uint64_t(i + lag) * bs];
        r += x * y;
        ea += x * x;
        eb += y * y;
    }
    const double norm = std::sqrt(ea * eb);
    if (!(norm > 0.0)) return 0.0;
    return r / norm;
}

bool all_zero(const double *x, uint64_t stride, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (x[uint64_t(i) * stride] != 0.0) return false;
    return true;
}

}  // namespace

bool xcorr_best_lag_strided(const double *a, uint64_t a_stride, uint64_t a_len, const double *b,
                            uint64_t b_stride, uint64_t b_len, int64_t max_lag, uint8_t flip, int64_t *lag,
                            double *correlation) {
    if (lag) *lag = 0;
    if (correlation) *correlation = 0.0;
    if (!lag || !correlation || !a || !b) return true;
    if (a_len == 0 || b_len == 0 || max_lag < 0) return true;
    if (a_len > uint64_t(max_signal_length) || b_len > uint64_t(max_signal_length)) return true;
    const int64_t na = int64_t(a_len), nb = int64_t(b_len);

    // Candidate lags and the frames of a that meet b at one of them.
    const int64_t lag_hi = nb - 1 < max_lag ? nb - 1 : max_lag;
    const int64_t lag_lo = -(na - 1 < max_lag ? na - 1 : max_lag);
    const int64_t w = lag_hi - lag_lo + 1;
    const int64_t span = na < nb - lag_lo ? na : nb - lag_lo;

    // A silent signal makes every candidate exactly 0, so the largest lag
    // wins. The packed transform below would instead leave rounding noise of
    // the other signal in the products, and let that noise pick the lag.
    if (all_zero(a, a_stride, na) || all_zero(b, b_stride, nb)) {
        *lag = lag_hi;
        return true;
    }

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
    const uint64_t half = m / 2;
    heap_array<double> work = alloc_array<double>(2 * m);
    heap_array<double> acc = alloc_array<double>(2 * (half + 1));
    if (!work || !acc) return false;
    std::memset(acc.get(), 0, sizeof(double) * 2 * (half + 1));
    double *z = work.get();
    double *s = acc.get();

    for (int64_t p = 0; p < span; p += block) {
        const int64_t count = span - p < block ? span - p : block;
        for (int64_t j = 0; j < count; ++j) z[2 * j] = a[uint64_t(p + j) * a_stride];
        for (uint64_t j = uint64_t(count); j < m; ++j) z[2 * j] = 0.0;
        const int64_t q0 = p + lag_lo;
        for (uint64_t j = 0; j < m; ++j) {
            const int64_t q = q0 + int64_t(j);
            z[2 * j + 1] = (q >= 0 && q < nb) ? b[uint64_t(q) * b_stride] : 0.0;
        }
        fft(z, m, 0);
        // With Z = A + iB for real a and b: 2A[k] = Z[k] + conj(Z[m-k]) and
        // 2iB[k] = Z[k] - conj(Z[m-k]). Accumulate 4 conj(A[k]) B[k]; the
        // product of real signals is Hermitian, so bins 0 .. m/2 suffice.
        for (uint64_t k = 0; k <= half; ++k) {
            const uint64_t mk = (m - k) & (m - 1);
            const double zr = z[2 * k], zi = z[2 * k + 1];
            const double mr = z[2 * mk], mi = z[2 * mk + 1];
            const double ar = zr + mr, ai = zi - mi;
            const double br = zi + mi, bi = mr - zr;
            s[2 * k] += ar * br + ai * bi;
            s[2 * k + 1] += ar * bi - ai * br;
        }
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
    *correlation = overlap_correlation(a, a_stride, na, b, b_stride, nb, best_lag);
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
const double *channel_start(const wav_audio *audio, uint32_t c) {
    if (c >= audio->channels || audio->channels == 0) return nullptr;
    if (audio->frames == 0) return nullptr;
    if (!audio->samples) return nullptr;
    return audio->samples + c;
}

double channel_rms(const wav_audio *audio, uint32_t c) {
    const double *x = channel_start(audio, c);
    if (!x) return 0.0;
    double sum = 0.0;
    for (uint64_t i = 0; i < audio->frames; ++i) {
        const double v = x[i * audio->channels];
        sum += v * v;
    }
    return std::sqrt(sum / double(audio->frames));
}

bool has_channel(const wav_audio *audio, uint32_t c) {
    return c < audio->channels && (audio->frames == 0 || audio->samples != nullptr);
}

}  // namespace

bool fine_align(alignment_result *result, const wav_audio *ref, const wav_audio *dut, int64_t max_lag,
                double confidence_threshold, int64_t agreement_tolerance, double silence_db) {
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
    for (uint32_t c = 0; c < count; ++c) {
        // A DUT without this channel is measured at lag 0 with correlation 0,
        // as a channel that could not be read.
        if (!has_channel(ref, c) || !has_channel(dut, c)) continue;
        const double *a = channel_start(ref, c);
        const double *b = channel_start(dut, c);
        // Never a correlation of 0 for want of memory: the caller reports it.
        if (a && b &&
            !xcorr_best_lag_strided(a, ref->channels, ref->frames, b, dut->channels, dut->frames, max_lag, 0,
                                    &lag[c], &corr[c])) {
            *result = alignment_result{};
            return false;
        }
        ref_silent[c] = threshold >= channel_rms(ref, c);
        dut_silent[c] = threshold >= channel_rms(dut, c);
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
