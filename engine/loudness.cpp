// Loudness measurement and comparison (see loudness.h).
//
// The measurement streams: each channel passes once through the true-peak
// filter and the K-weighting in chunks, and every squared K-weighted sample is
// added at once to the running sum of each block that covers it. A block's sum
// thus sees its own samples in time order starting from zero, exactly as a sum
// over a stored array would, so the figures are bit-identical to the array
// form while only the per-block sums are kept.
#include "engine/loudness.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "engine/overlap.h"
#include "core/side_by_side.h"
#include "core/work_pool.h"
#include "core/wide_kernel.h"

namespace {

constexpr double kSilenceDb = -200.0;        // level of a figure without material
constexpr double kBlockOffsetDb = 0.691;     // subtracted from 10 log10 of the block power
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kIntegratedGateLu = 10.0;   // relative gate below the mean, integrated loudness
constexpr double kRangeGateLu = 20.0;        // relative gate below the mean, loudness range
constexpr double kMomentarySec = 0.4;
constexpr double kMomentaryOverlap = 0.75;
constexpr double kShortTermSec = 3.0;
constexpr double kShortTermOverlap = 0.97;
constexpr double kRangeSilenceSec = 1.5;     // silence appended before the range series
constexpr double kSlack = 1e-5;              // relative widening of every tolerance

constexpr int kTapsPerPhase = 12;
constexpr int kPhases = 4;
constexpr int kHistory = kTapsPerPhase - 1;  // earlier samples the true-peak filter reads
constexpr int64_t kChunk = 4096;             // frames per streaming step

struct block_span {
    int64_t a;  // first frame
    int64_t b;  // one past the last frame
};

// The kept blocks of block_sec seconds with the given overlap over n frames,
// in time order. Both a and b grow with the block index, so blocks past the
// end form a tail and the blocks covering any frame are a contiguous run.
// False when the span array cannot be obtained.
bool make_spans(double block_sec, double overlap, double fs, int64_t n, heap_array<block_span> &spans,
                int64_t &count) {
    count = 0;
    spans.reset();
    double duration = static_cast<double>(n) / fs;
    double step = 1.0 - overlap;
    // Written so that NaN settings give no block rather than a wild count.
    if (!(fs > 0.0) || !(block_sec > 0.0) || !(block_sec <= duration) || !(step > 0.0)) return true;
    double ratio = (duration - block_sec) / (block_sec * step);
    if (!(ratio < 1e15)) return false;  // more blocks than any heap holds
    int64_t blocks = static_cast<int64_t>(std::llround(ratio)) + 1;
    if (blocks < 1) blocks = 1;
    spans = alloc_array<block_span>(static_cast<uint64_t>(blocks));
    if (!spans) return false;
    for (int64_t j = 0; j < blocks; ++j) {
        double js = static_cast<double>(j) * step;
        double a = std::floor(js * block_sec * fs);
        double b = std::floor((js + 1.0) * block_sec * fs);
        if (b > static_cast<double>(n) || a >= b) continue;
        spans[static_cast<size_t>(count++)] = block_span{static_cast<int64_t>(a), static_cast<int64_t>(b)};
    }
    return true;
}

double block_level(const double *mean_squares, uint32_t channel_count) {
    double sum = 0.0;
    for (uint32_t c = 0; c < channel_count; ++c) sum += mean_squares[c];
    return sum > 0.0 ? 10.0 * std::log10(sum) - kBlockOffsetDb : kSilenceDb;
}

double peak_db(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak) : kSilenceDb; }

void set_silence(loudness_measurement *m) {
    m->integrated_lufs = kSilenceDb;
    m->lra_lu = 0.0;
    m->true_peak_dbtp = kSilenceDb;
    m->sample_peak_dbfs = kSilenceDb;
    m->max_momentary_lufs = kSilenceDb;
    m->max_short_term_lufs = kSilenceDb;
}

// One block series summed while streaming: per channel a running sum per block
// and the run [lo, hi) of blocks that cover the current frame.
struct block_series {
    heap_array<block_span> spans;
    int64_t count = 0;
    heap_array<double> sums;  // count per channel, channel after channel
    int64_t lo[2] = {0, 0};
    int64_t hi[2] = {0, 0};
};

// Adds sq[i] (the squared K-weighted sample of frame first + i, i < n) to the
// sum of every block of channel c that covers it, in frame order.
WIDE_KERNEL void accumulate(block_series &s, uint32_t c, const double *sq, int64_t first, int64_t n) {
    const block_span *spans = s.spans.get();
    double *sums = s.sums.get() + static_cast<int64_t>(c) * s.count;
    int64_t lo = s.lo[c];
    int64_t hi = s.hi[c];
    int64_t i = first;
    int64_t end = first + n;
    while (i < end) {
        while (hi < s.count && spans[hi].a <= i) ++hi;
        while (lo < hi && spans[lo].b <= i) ++lo;
        // The run stays the same until the next block starts or the first one ends.
        int64_t next = end;
        if (hi < s.count && spans[hi].a < next) next = spans[hi].a;
        if (lo < hi && spans[lo].b < next) next = spans[lo].b;
        double *run = sums + lo;
        int64_t width = hi - lo;
        // Four samples per pass over the run: each sum still takes them one
        // by one in frame order, with a quarter of the loads and stores.
        for (; i + 4 <= next; i += 4) {
            const double *v = sq + (i - first);
            const double v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
            for (int64_t k = 0; k < width; ++k) {
                double sum = run[k];
                sum += v0;
                sum += v1;
                sum += v2;
                sum += v3;
                run[k] = sum;
            }
        }
        for (; i < next; ++i) {
            const double v = sq[i - first];
            for (int64_t k = 0; k < width; ++k) run[k] += v;
        }
    }
    s.lo[c] = lo;
    s.hi[c] = hi;
}

// One K-weighted sample; the array form and the stream both go through here.
inline double k_step(const loudness_k_filter &f, loudness_k_state &st, double x) {
    double y1 = f.b0 * x + st.s1;
    st.s1 = f.b1 * x - f.a1 * y1 + st.s2;
    st.s2 = f.b2 * x - f.a2 * y1;
    double y = y1 + st.t1;
    st.t1 = -2.0 * y1 - f.hp_a1 * y + st.t2;
    st.t2 = y1 - f.hp_a2 * y;
    return y;
}

// Squares of the K-weighted samples x[0..n) of one channel into sq.
void k_weight_squares(const loudness_k_filter &f, loudness_k_state *st, const double *x, double *sq, int64_t n) {
    loudness_k_state s0 = *st;
    for (int64_t i = 0; i < n; ++i) {
        double y = k_step(f, s0, x[i]);
        sq[i] = y * y;
    }
    *st = s0;
}

// Largest sample magnitude for which every partial sum of the true-peak
// filter stays finite (each phase's taps add up to less than 1.9 in
// magnitude); larger samples cannot be measured.
constexpr double kMaxSample = 9e307;

// One phase of the oversampled signal for n outputs, as magnitudes: stored
// into mag when First, else raising mag where larger. x[0..n) are the new
// samples with kHistory earlier ones before them (zero before the first frame,
// which leaves each magnitude as if those terms were left out). The taps are
// summed in tap order.
// Inlined, so that it is built for each copy of true_peak_chunk.
template <bool First>
__attribute__((always_inline)) inline void true_peak_phase(const double *taps, int p, const double *x, int64_t n,
                                                           double *mag) {
    const double h0 = taps[p], h1 = taps[4 + p], h2 = taps[8 + p], h3 = taps[12 + p], h4 = taps[16 + p],
                 h5 = taps[20 + p], h6 = taps[24 + p], h7 = taps[28 + p], h8 = taps[32 + p], h9 = taps[36 + p],
                 h10 = taps[40 + p], h11 = taps[44 + p];
    for (int64_t i = 0; i < n; ++i) {
        double y = 0.0;
        y += h0 * x[i];
        y += h1 * x[i - 1];
        y += h2 * x[i - 2];
        y += h3 * x[i - 3];
        y += h4 * x[i - 4];
        y += h5 * x[i - 5];
        y += h6 * x[i - 6];
        y += h7 * x[i - 7];
        y += h8 * x[i - 8];
        y += h9 * x[i - 9];
        y += h10 * x[i - 10];
        y += h11 * x[i - 11];
        const double a = std::fabs(y);
        if (First)
            mag[i] = a;
        else
            mag[i] = a > mag[i] ? a : mag[i];
    }
}

// Raises *peak to the largest magnitude of the four phases of n outputs
// (samples at most kMaxSample in magnitude).
WIDE_KERNEL void true_peak_chunk(const double *taps, const double *x, int64_t n, double *mag, double *peak) {
    true_peak_phase<true>(taps, 0, x, n, mag);
    for (int p = 1; p < kPhases; ++p) true_peak_phase<false>(taps, p, x, n, mag);
    // Eight independent maxima rather than one long chain.
    double top[8];
    for (double &t : top) t = *peak;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) top[j] = mag[i + j] > top[j] ? mag[i + j] : top[j];
    for (; i < n; ++i) top[0] = mag[i] > top[0] ? mag[i] : top[0];
    for (double t : top)
        if (t > *peak) *peak = t;
}

// Pieces each channel's true peak is found in, side by side: a maximum,
// the same in any order. Set by the channel count alone, so a run asks the
// heap for the same blocks whatever the number of workers.
constexpr int64_t kTruePeakPieces = 8;

// Each channel's true peak over frames start .. start + frames of audio
// into true_peak[c] (samples before start read as zero, as in the stream).
// False when memory runs out.
bool true_peaks(const double *taps, const wav_audio *audio, uint32_t channels, int64_t start, int64_t frames,
                double *true_peak) {
    const int64_t pieces = kTruePeakPieces * channels;
    const int64_t span = kHistory + 2 * kChunk;  // history, new samples, magnitudes
    heap_array<double> work = alloc_array<double>(static_cast<uint64_t>(pieces * span));
    if (!work) return false;
    double peaks[2 * kTruePeakPieces] = {};
    const int64_t stride = audio->channels;
    // Half the workers: the other checks' long chains need the cores more.
    run_tasks(size_t(pieces), helper_share(), [&](size_t t) {
        const uint32_t c = uint32_t(int64_t(t) / kTruePeakPieces);
        const int64_t p = int64_t(t) % kTruePeakPieces;
        const int64_t f0 = frames * p / kTruePeakPieces, f1 = frames * (p + 1) / kTruePeakPieces;
        double *xs = work.get() + int64_t(t) * span;
        double *x = xs + kHistory;
        double *mag = x + kChunk;
        double peak = 0.0;
        with_samples(audio->samples + start * stride + c, [&](auto src) {
            for (int64_t h = 0; h < kHistory; ++h) {
                const int64_t f = f0 - kHistory + h;
                xs[h] = f >= 0 ? src[f * stride] : 0.0;
            }
            for (int64_t pos = f0; pos < f1; pos += kChunk) {
                const int64_t n = std::min(kChunk, f1 - pos);
                for (int64_t i = 0; i < n; ++i) x[i] = src[(pos + i) * stride];
                true_peak_chunk(taps, x, n, mag, &peak);
                std::memmove(xs, xs + n, kHistory * sizeof(double));
            }
        });
        peaks[t] = peak;
    });
    for (uint32_t c = 0; c < channels; ++c) {
        double peak = 0.0;
        for (int64_t p = 0; p < kTruePeakPieces; ++p) peak = std::max(peak, peaks[c * kTruePeakPieces + p]);
        true_peak[c] = peak;
    }
    return true;
}

// Mean square of channel c in block k.
double block_mean_square(const block_series &s, uint32_t c, int64_t k) {
    const block_span &span = s.spans.get()[k];
    return s.sums.get()[static_cast<int64_t>(c) * s.count + k] / static_cast<double>(span.b - span.a);
}

loudness_status measure_stream(loudness_measurement *m, const wav_audio *audio, uint32_t channels, int64_t start,
                               int64_t frames, double fs) {
    // Block layouts. The short-term series uses the same block boundaries as
    // the range series (which only runs longer, over the appended silence),
    // so its blocks are the first ones of the range series and share its sums.
    block_series momentary, range;
    heap_array<block_span> short_spans;
    int64_t short_count = 0;
    int64_t silence = static_cast<int64_t>(std::llround(kRangeSilenceSec * fs));
    if (frames > INT64_MAX - silence) return LOUDNESS_OUT_OF_MEMORY;
    if (!make_spans(kMomentarySec, kMomentaryOverlap, fs, frames, momentary.spans, momentary.count) ||
        !make_spans(kShortTermSec, kShortTermOverlap, fs, frames + silence, range.spans, range.count) ||
        !make_spans(kShortTermSec, kShortTermOverlap, fs, frames, short_spans, short_count))
        return LOUDNESS_OUT_OF_MEMORY;
    momentary.sums = alloc_array_zeroed<double>(static_cast<uint64_t>(momentary.count) * channels);
    range.sums = alloc_array_zeroed<double>(static_cast<uint64_t>(range.count) * channels);
    if (!momentary.sums || !range.sums) return LOUDNESS_OUT_OF_MEMORY;

    // Per channel: raw samples behind kHistory earlier ones, the squared
    // K-weighted samples.
    const int64_t xlen = kHistory + kChunk;
    heap_array<double> work = alloc_array_zeroed<double>(static_cast<uint64_t>(channels * (xlen + kChunk)));
    if (!work) return LOUDNESS_OUT_OF_MEMORY;
    double *xs[2] = {work.get(), work.get() + xlen};
    double *x[2] = {xs[0] + kHistory, xs[1] + kHistory};
    double *sq[2] = {work.get() + channels * xlen, work.get() + channels * xlen + kChunk};

    loudness_k_filter filter;
    loudness_k_design(fs, &filter);
    loudness_k_state state[2];
    double taps[kPhases * kTapsPerPhase];
    loudness_true_peak_taps(taps);
    double sample_peak[2] = {0.0, 0.0};
    double true_peak[2] = {0.0, 0.0};

    // Each channel streams through on its own: its filter memory, its peaks
    // and its rows of block sums are its alone, so the two channels run side
    // by side and every figure is summed as in one pass. False when a sample
    // is too large to be measured.
    const int64_t stride = audio->channels;
    const auto stream_channel = [&](uint32_t c) {
        double *xc = x[c];
        for (int64_t pos = 0; pos < frames; pos += kChunk) {
            const int64_t n = std::min(kChunk, frames - pos);
            double peak = sample_peak[c];
            double check = 0.0;  // v * 0 stays 0 only for finite v
            with_samples(audio->samples + (start + pos) * stride, [&](auto src) {
                for (int64_t i = 0; i < n; ++i) {
                    xc[i] = src[i * stride + c];
                    const double a = std::fabs(xc[i]);
                    peak = a > peak ? a : peak;
                    check += a * 0.0;
                }
            });
            sample_peak[c] = peak;
            if (!(check == 0.0 && peak <= kMaxSample)) return false;
            k_weight_squares(filter, &state[c], xc, sq[c], n);
            accumulate(momentary, c, sq[c], pos, n);
            // The appended silence would add zeros to the range sums, which
            // leaves them unchanged: it only lengthens the series by its blocks.
            accumulate(range, c, sq[c], pos, n);
            // Keep the last kHistory samples in front of the next chunk.
            std::memmove(xs[c], xs[c] + n, kHistory * sizeof(double));
        }
        return true;
    };
    bool in_range[2] = {true, true};
    if (channels == 2)
        run_side_by_side([&] { in_range[0] = stream_channel(0); }, [&] { in_range[1] = stream_channel(1); });
    else
        in_range[0] = stream_channel(0);
    if (!in_range[0] || !in_range[1]) return LOUDNESS_OUT_OF_RANGE;
    // Only samples the stream found in range reach the true-peak filter.
    if (!true_peaks(taps, audio, channels, start, frames, true_peak)) return LOUDNESS_OUT_OF_MEMORY;

    // Momentary series: levels and per-channel powers, then the gates.
    heap_array<double> levels = alloc_array<double>(static_cast<uint64_t>(std::max(momentary.count, range.count)));
    heap_array<double> powers = alloc_array<double>(static_cast<uint64_t>(momentary.count) * channels);
    if (!levels || !powers) return LOUDNESS_OUT_OF_MEMORY;
    double max_momentary = kSilenceDb;
    for (int64_t k = 0; k < momentary.count; ++k) {
        double *row = powers.get() + k * channels;
        for (uint32_t c = 0; c < channels; ++c) {
            row[c] = block_mean_square(momentary, c, k);
            if (!(row[c] <= DBL_MAX)) return LOUDNESS_OUT_OF_RANGE;
        }
        levels.get()[k] = block_level(row, channels);
        if (!(levels.get()[k] <= DBL_MAX)) return LOUDNESS_OUT_OF_RANGE;
        if (k == 0 || levels.get()[k] > max_momentary) max_momentary = levels.get()[k];
    }
    double integrated = kSilenceDb;
    if (momentary.count > 0 &&
        !loudness_gate_integrated(levels.get(), powers.get(), momentary.count, channels, &integrated))
        return LOUDNESS_OUT_OF_RANGE;

    // Range series; its first short_count blocks are the short-term series.
    double max_short_term = kSilenceDb;
    for (int64_t k = 0; k < range.count; ++k) {
        double ms[2];
        for (uint32_t c = 0; c < channels; ++c) {
            ms[c] = block_mean_square(range, c, k);
            if (!(ms[c] <= DBL_MAX)) return LOUDNESS_OUT_OF_RANGE;
        }
        levels.get()[k] = block_level(ms, channels);
        if (!(levels.get()[k] <= DBL_MAX)) return LOUDNESS_OUT_OF_RANGE;
        if (k < short_count && (k == 0 || levels.get()[k] > max_short_term)) max_short_term = levels.get()[k];
    }
    double lra = 0.0;
    loudness_status st = loudness_gate_range(levels.get(), range.count, &lra);
    if (st != LOUDNESS_MEASURED) return st;

    // The largest of the channels' figures (a tiny signal may read below -200).
    // The interpolation filter does not pass the samples through exactly, so
    // a channel's true peak is never taken below its largest sample.
    double tp_db = peak_db(std::max(true_peak[0], sample_peak[0]));
    double sp_db = peak_db(sample_peak[0]);
    for (uint32_t c = 1; c < channels; ++c) {
        tp_db = std::max(tp_db, peak_db(std::max(true_peak[c], sample_peak[c])));
        sp_db = std::max(sp_db, peak_db(sample_peak[c]));
    }

    m->integrated_lufs = integrated;
    m->lra_lu = lra;
    m->true_peak_dbtp = tp_db;
    m->sample_peak_dbfs = sp_db;
    m->max_momentary_lufs = max_momentary;
    m->max_short_term_lufs = max_short_term;
    return LOUDNESS_MEASURED;
}

}  // namespace

void loudness_k_design(double sample_rate, loudness_k_filter *f) {
    // High-frequency shelf (+4 dB above about 1.7 kHz).
    double k = std::tan(5284.078578647624 / sample_rate);
    double q = 0.7071752369554193;
    double vh = 1.5848647011302448;
    double vb = 1.258720930232585;
    double a0 = 1.0 + k / q + k * k;
    f->b0 = (vh + vb * k / q + k * k) / a0;
    f->b1 = 2.0 * (k * k - vh) / a0;
    f->b2 = (vh - vb * k / q + k * k) / a0;
    f->a1 = 2.0 * (k * k - 1.0) / a0;
    f->a2 = (1.0 - k / q + k * k) / a0;
    // High-pass near 38 Hz; its numerator 1, -2, 1 is left undivided.
    k = std::tan(119.80611514566837 / sample_rate);
    q = 0.5003270373253953;
    a0 = 1.0 + k / q + k * k;
    f->hp_a1 = 2.0 * (k * k - 1.0) / a0;
    f->hp_a2 = (1.0 - k / q + k * k) / a0;
}

void loudness_k_weight(const loudness_k_filter *f, loudness_k_state *st, const double *in, double *out,
                       int64_t n) {
    loudness_k_state s = *st;
    for (int64_t i = 0; i < n; ++i) out[i] = k_step(*f, s, in[i]);
    *st = s;
}

void loudness_true_peak_taps(double taps[48]) {
    const double pi = 3.14159265358979323846;
    double sum = 0.0;
    for (int i = 0; i < 48; ++i) {
        double t = i - 23.5;
        taps[i] = std::sin((pi / 4.0) * t) / (pi * t) * (0.54 - 0.46 * std::cos(2.0 * pi * i / 47.0));
        sum += taps[i];
    }
    double scale = 4.0 / sum;
    for (int i = 0; i < 48; ++i) taps[i] *= scale;
}

bool loudness_blocks(const double *const *signals, uint32_t channel_count, int64_t frame_count, double sample_rate,
                     double block_sec, double overlap, double **levels, double **powers, int64_t *count) {
    if (levels) *levels = nullptr;
    if (powers) *powers = nullptr;
    if (count) *count = 0;
    if (!levels || !count) return false;
    heap_array<block_span> spans;
    int64_t kept = 0;
    if (!make_spans(block_sec, overlap, sample_rate, frame_count, spans, kept)) return false;
    if (kept == 0) return true;
    heap_array<double> lv = alloc_array<double>(static_cast<uint64_t>(kept));
    heap_array<double> ms = alloc_array<double>(channel_count);
    if (!lv || !ms) return false;
    heap_array<double> pw;
    if (powers) {
        pw = alloc_array<double>(static_cast<uint64_t>(kept) * channel_count);
        if (!pw) return false;
    }
    for (int64_t k = 0; k < kept; ++k) {
        const block_span &s = spans[static_cast<size_t>(k)];
        for (uint32_t c = 0; c < channel_count; ++c) {
            double sum = 0.0;
            for (int64_t i = s.a; i < s.b; ++i) sum += signals[c][i] * signals[c][i];
            ms[c] = sum / static_cast<double>(s.b - s.a);
            if (powers) pw[static_cast<size_t>(k) * channel_count + c] = ms[c];
        }
        lv[static_cast<size_t>(k)] = block_level(ms.get(), channel_count);
    }
    *levels = lv.release();
    if (powers) *powers = pw.release();
    *count = kept;
    return true;
}

double percentile(const double *v, int64_t n, double p) {
    if (n < 1) return 0.0;
    if (n == 1) return v[0];
    double pos = p / 100.0 * static_cast<double>(n - 1);
    if (!(pos > 0.0)) pos = 0.0;  // also for a NaN p
    if (pos > static_cast<double>(n - 1)) pos = static_cast<double>(n - 1);
    int64_t lo = static_cast<int64_t>(std::floor(pos));
    int64_t hi = static_cast<int64_t>(std::ceil(pos));
    if (lo == hi) return v[lo];
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

bool loudness_gate_integrated(const double *levels, const double *powers, int64_t count, uint32_t channel_count,
                              double *integrated_lufs) {
    *integrated_lufs = kSilenceDb;
    // Absolute gate: blocks at or above -70 set the relative gate.
    int64_t passed = 0;
    for (int64_t k = 0; k < count; ++k)
        if (levels[k] >= kAbsoluteGateLufs) ++passed;
    if (passed == 0) return true;
    double mean_power = 0.0;
    for (uint32_t c = 0; c < channel_count; ++c) {
        double sum = 0.0;
        for (int64_t k = 0; k < count; ++k)
            if (levels[k] >= kAbsoluteGateLufs) sum += powers[k * channel_count + c];
        mean_power += sum / static_cast<double>(passed);
    }
    if (!(mean_power <= DBL_MAX)) return false;
    double gate = mean_power > 0.0 ? 10.0 * std::log10(mean_power) - kBlockOffsetDb - kIntegratedGateLu : kSilenceDb;

    // Both gates, strictly: a block of exactly -70 counts above but not here.
    int64_t kept = 0;
    for (int64_t k = 0; k < count; ++k)
        if (levels[k] > kAbsoluteGateLufs && levels[k] > gate) ++kept;
    if (kept == 0) return true;
    double power = 0.0;
    for (uint32_t c = 0; c < channel_count; ++c) {
        double sum = 0.0;
        for (int64_t k = 0; k < count; ++k)
            if (levels[k] > kAbsoluteGateLufs && levels[k] > gate) sum += powers[k * channel_count + c];
        power += sum / static_cast<double>(kept);
    }
    if (!(power <= DBL_MAX)) return false;
    if (power > 0.0) *integrated_lufs = 10.0 * std::log10(power) - kBlockOffsetDb;
    return true;
}

loudness_status loudness_gate_range(const double *levels, int64_t count, double *lra_lu) {
    *lra_lu = 0.0;
    heap_array<double> kept_block = alloc_array<double>(static_cast<uint64_t>(count));
    if (!kept_block) return LOUDNESS_OUT_OF_MEMORY;
    double *kept = kept_block.get();
    int64_t n = 0;
    for (int64_t k = 0; k < count; ++k)
        if (levels[k] >= kAbsoluteGateLufs) kept[n++] = levels[k];
    if (n == 0) return LOUDNESS_MEASURED;
    double sum = 0.0;
    for (int64_t k = 0; k < n; ++k) sum += std::pow(10.0, kept[k] / 10.0);
    if (!(sum <= DBL_MAX)) return LOUDNESS_OUT_OF_RANGE;
    double gate = 10.0 * std::log10(sum / static_cast<double>(n)) - kRangeGateLu;
    int64_t m = 0;
    for (int64_t k = 0; k < n; ++k)
        if (kept[k] >= gate) kept[m++] = kept[k];
    if (m == 0) return LOUDNESS_MEASURED;
    std::sort(kept, kept + m);
    *lra_lu = percentile(kept, m, 95.0) - percentile(kept, m, 10.0);
    return LOUDNESS_MEASURED;
}

loudness_status loudness_measure(loudness_measurement *measurement, const wav_audio *audio, uint32_t channel_count,
                                 int64_t start_frame, int64_t frame_count, double sample_rate) {
    if (!measurement) return LOUDNESS_MEASURED;
    set_silence(measurement);
    if (!audio || !audio->samples) return LOUDNESS_MEASURED;
    uint32_t channels = std::min<uint32_t>(std::min<uint32_t>(channel_count, 2), audio->channels);
    int64_t held = audio->frames > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(audio->frames);
    if (start_frame < 0 || start_frame > held) return LOUDNESS_MEASURED;
    int64_t frames = std::min(frame_count, held - start_frame);
    if (channels == 0 || frames <= 0 || !(sample_rate > 0.0)) return LOUDNESS_MEASURED;
    loudness_status st = measure_stream(measurement, audio, channels, start_frame, frames, sample_rate);
    if (st != LOUDNESS_MEASURED) set_silence(measurement);
    return st;
}

bool loudness_analyze(loudness_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                      const loudness_params &params) {
    const double integrated_tolerance_lu = params.integrated_tolerance_lu;
    const double true_peak_tolerance_db = params.true_peak_tolerance_db;
    const double true_peak_ceiling_dbtp = params.true_peak_ceiling_dbtp;
    if (!result) return false;
    *result = loudness_result{};
    if (!ref || !dut) {
        set_silence(&result->ref);
        set_silence(&result->dut);
        return false;
    }
    frame_overlap ov = compute_overlap(ref->frames, dut->frames, offset);
    uint32_t channels = std::min<uint32_t>(ref->channels, 2);
    double fs = static_cast<double>(ref->sample_rate);
    // The two files are measured side by side, each into its own record.
    loudness_status st = LOUDNESS_MEASURED, st_dut = LOUDNESS_MEASURED;
    run_side_by_side([&] { st = loudness_measure(&result->ref, ref, channels, ov.s0, ov.length, fs); },
                     [&] { st_dut = loudness_measure(&result->dut, dut, channels, ov.s0 + offset, ov.length, fs); });
    // Out of memory ends the run, and the DUT then reads as not measured.
    if (st == LOUDNESS_OUT_OF_MEMORY || st_dut == LOUDNESS_OUT_OF_MEMORY) {
        set_silence(&result->dut);
        st = LOUDNESS_OUT_OF_MEMORY;
    } else if (st == LOUDNESS_MEASURED) {
        st = st_dut;
    }

    loudness_result &r = *result;
    r.delta_integrated_lu = r.dut.integrated_lufs - r.ref.integrated_lufs;
    r.delta_true_peak_db = r.dut.true_peak_dbtp - r.ref.true_peak_dbtp;
    r.delta_lra_lu = r.dut.lra_lu - r.ref.lra_lu;
    r.delta_max_momentary_lu = r.dut.max_momentary_lufs - r.ref.max_momentary_lufs;
    r.delta_max_short_term_lu = r.dut.max_short_term_lufs - r.ref.max_short_term_lufs;
    r.delta_sample_peak_db = r.dut.sample_peak_dbfs - r.ref.sample_peak_dbfs;

    // Each test is written as what must hold, so that NaN fails it.
    bool pass;
    if (!(r.delta_true_peak_db <= true_peak_tolerance_db + kSlack * std::fabs(true_peak_tolerance_db)))
        pass = false;
    else if (params.true_peak_ceiling_enabled != 0 &&
             !(r.dut.true_peak_dbtp <= true_peak_ceiling_dbtp + kSlack * std::fabs(true_peak_ceiling_dbtp)))
        pass = false;
    else
        pass = std::fabs(r.delta_integrated_lu) <= integrated_tolerance_lu + kSlack * std::fabs(integrated_tolerance_lu);
    r.status = st;
    r.pass = (pass && st == LOUDNESS_MEASURED) ? 1 : 0;
    return st != LOUDNESS_OUT_OF_MEMORY;
}
