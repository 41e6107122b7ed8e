// The sync tone: synthesis and the block-wise correlation search.
#include "engine/sync_tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "core/fft.h"

namespace {

// The similarity threshold is the caller's; these are the pattern's.
const sync_freq_pair BUILT_IN_PAIRS[4] = {{1100.0, 7800.0}, {900.0, 7000.0}, {1300.0, 8200.0}, {1000.0, 7500.0}};

// Seconds to a count of samples at rate, rounded half away from zero. The
// caller has checked that rate is a positive finite number; a product that
// is not a positive finite number below 2^53 gives 0 (no pattern at all), so
// llround never sees a value it cannot represent.
int64_t seconds_to_samples(double seconds, double rate) {
    const double x = seconds * rate;
    if (!(x > 0.0) || x >= 9007199254740992.0) return 0;
    return static_cast<int64_t>(std::llround(x));
}

// The lengths of one pattern at one rate; all 0 when there is no pattern.
struct tone_geometry {
    int64_t chirp = 0;  // n, samples of one chirp
    int64_t gap = 0;    // g, samples between two chirps
    int64_t fade = 0;   // f, samples of each linear fade
    int64_t total = 0;  // L, samples of the whole pattern
};

tone_geometry geometry(const sync_tone *tone, double rate) {
    tone_geometry g;
    if (!tone || !std::isfinite(rate) || !(rate > 0.0)) return g;
    if (tone->chirp_count < 1 || tone->chirp_count > sync_max_chirps) return g;
    g.chirp = seconds_to_samples(tone->chirp_sec, rate);
    g.gap = seconds_to_samples(tone->gap_sec, rate);
    const int64_t three_ms = seconds_to_samples(0.003, rate);
    g.fade = g.chirp / 2 < three_ms ? g.chirp / 2 : three_ms;
    const int64_t count = tone->chirp_count;
    g.total = count * g.chirp + (count - 1) * g.gap;
    return g;
}

// Chirp k of the tone alone, fades included: the template of the per-chirp
// repetition check.
sync_tone single_chirp(const sync_tone &tone, int k) {
    sync_tone one = tone;
    one.freq_pairs[0] = tone.freq_pairs[k];
    one.chirp_count = 1;
    return one;
}

// Peak and sidelobe bookkeeping of one correlation, fed its |c(L)| in lag
// order. The sidelobe sum of the final peak p is the plain left-to-right sum
// of |c| over the lags outside [p - w, p + w]: the part below the zone is the
// running sum as it stood at lag p - w - 1 (kept in a ring of the last w + 1
// running sums), the part above it is added as those lags arrive. So no array
// of all V values is ever needed, and the sum is bit for bit that of the
// direct form.
struct psr_tracker {
    uint64_t lags = 0;   // V, valid lags
    uint64_t half = 0;   // w, exclusion half-width
    heap_array<double> ring;  // running sum after lag L at L % (w + 1)
    double running = 0.0;
    double peak = -1.0;
    uint64_t peak_lag = 0;
    double outside = 0.0;  // sidelobe sum of the current peak so far
    double floor = 0.0;    // the smallest mean sidelobe the ratio is taken against

    bool init(uint64_t v, uint64_t m) {
        lags = v;
        half = v / 4;
        if (half == 0) half = 1;
        if (half > m) half = m;
        ring = alloc_array<double>(half + 1);
        return ring != nullptr;
    }

    void add(uint64_t lag, double a) {
        double *slot = &ring[lag % (half + 1)];
        if (a > peak) {
            peak = a;
            peak_lag = lag;
            // The slot still holds the running sum after lag - w - 1.
            outside = lag > half ? *slot : 0.0;
        } else if (lag > peak_lag + half) {
            outside += a;
        }
        running += a;
        *slot = running;
    }

    double psr() const {
        const uint64_t lo = peak_lag > half ? peak_lag - half : 0;
        const uint64_t hi = peak_lag + half < lags - 1 ? peak_lag + half : lags - 1;
        const uint64_t count = lags - (hi - lo + 1);
        if (count == 0) return 0.0;
        const double mean = std::max(outside / double(count), floor);
        if (!(mean > 0.0)) return 0.0;
        return peak / mean;
    }
};

// One template's spectrum, made once and used for every block of every
// channel: the transform size K, the template's conjugated spectrum, and one
// work array of K complex values.
struct correlator {
    static constexpr uint64_t max_template = uint64_t(1) << 40;
    uint64_t m = 0;      // template samples
    uint64_t size = 0;   // K
    uint64_t step = 0;   // valid lags per block, K - m + 1
    heap_array<double> spectrum;
    heap_array<double> work;

    // n: the longest signal this correlator will see. False when m is 0, n
    // is below m, or the memory cannot be had (the only failure once the
    // caller has checked 1 <= m <= n and m <= 2^40).
    bool init(const double *t, uint64_t m_, uint64_t n) {
        m = m_;
        if (m == 0 || n < m || m > max_template) return false;
        // A block twice the template or more keeps the share of each
        // transform that overlaps the previous block at half or less; a
        // short signal needs no more than one transform of its own length.
        uint64_t k = next_pow2(2 * m);
        if (k < 4096) k = 4096;
        const uint64_t whole = next_pow2(n + m - 1);
        if (whole < k) k = whole;
        size = k;
        step = k - m + 1;
        spectrum = alloc_array<double>(2 * k);
        if (!spectrum) return false;
        work = alloc_array<double>(2 * k);
        if (!work) return false;
        double *s = spectrum.get();
        for (uint64_t i = 0; i < k; ++i) {
            s[2 * i] = i < m ? t[i] : 0.0;
            s[2 * i + 1] = 0.0;
        }
        fft(s, k, 0);
        for (uint64_t i = 0; i < k; ++i) s[2 * i + 1] = -s[2 * i + 1];
        return true;
    }

    // Correlates one real signal of n samples, read every stride values,
    // with the template and feeds |c(L)| lag by lag to the tracker. Two
    // consecutive blocks ride in one complex transform as its real and
    // imaginary parts (the template is real, so their correlations come out
    // as the real and imaginary parts). Each channel goes through on its own,
    // so two identical channels give identical figures to the last bit.
    void run(sample_ptr x, uint64_t stride, uint64_t n, psr_tracker *track) {
        const uint64_t v = n - m + 1;
        double *z = work.get();
        const double *s = spectrum.get();
        for (uint64_t b = 0; b < v; b += 2 * step) {
            const uint64_t b2 = b + step;
            for (uint64_t i = 0; i < size; ++i) {
                z[2 * i] = b + i < n ? x[(b + i) * stride] : 0.0;
                z[2 * i + 1] = b2 + i < n ? x[(b2 + i) * stride] : 0.0;
            }
            fft(z, size, 0);
            for (uint64_t i = 0; i < size; ++i) {
                const double zr = z[2 * i], zi = z[2 * i + 1];
                const double sr = s[2 * i], si = s[2 * i + 1];
                z[2 * i] = zr * sr - zi * si;
                z[2 * i + 1] = zr * si + zi * sr;
            }
            fft(z, size, 1);
            const uint64_t first = v - b < step ? v - b : step;
            for (uint64_t j = 0; j < first; ++j) track->add(b + j, std::fabs(z[2 * j]));
            if (b2 >= v) break;
            const uint64_t second = v - b2 < step ? v - b2 : step;
            for (uint64_t j = 0; j < second; ++j) track->add(b2 + j, std::fabs(z[2 * j + 1]));
        }
    }
};

// Sum of squares of n values read every stride values.
double energy(sample_ptr x, uint64_t stride, uint64_t n) {
    double e = 0.0;
    for (uint64_t i = 0; i < n; ++i) e += x[i * stride] * x[i * stride];
    return e;
}

// One correlation of a strided signal with a template: lag, PSR and peak as
// xcorr_psr reports them.
struct xcorr_report {
    uint64_t lag = 0;
    double psr = 0.0;
    double peak = -1.0;
    bool out_of_memory = false;  // the heap refused: lag 0, psr 0, peak 0
};

xcorr_report correlate_one(sample_ptr x, uint64_t stride, uint64_t n, const double *t, uint64_t m,
                           double floor = 0.0) {
    xcorr_report r;
    if (m == 0 || n < m || !x || !t) return r;
    r.peak = 0.0;
    correlator c;
    psr_tracker track;
    if (!c.init(t, m, n) || !track.init(n - m + 1, m)) {
        r.out_of_memory = m <= correlator::max_template;
        return r;
    }
    track.floor = floor;
    c.run(x, stride, n, &track);
    r.lag = track.peak_lag;
    r.psr = track.psr();
    r.peak = track.peak;
    return r;
}

}  // namespace

void sync_tone_defaults(sync_tone *tone) {
    if (!tone) return;
    std::memset(tone, 0, sizeof *tone);
    for (int k = 0; k < 4; ++k) tone->freq_pairs[k] = BUILT_IN_PAIRS[k];
    tone->chirp_sec = 0.15;
    tone->chirp_count = 4;
    tone->gap_sec = 0.05;
    tone->level_db = -20.0;
}

int64_t sync_tone_length(const sync_tone *tone, double rate) { return geometry(tone, rate).total; }

int64_t sync_length_for_rate(uint32_t rate) {
    sync_tone tone;
    sync_tone_defaults(&tone);
    return sync_tone_length(&tone, double(rate));
}

void sync_tone_generate(const sync_tone *tone, double rate, double *out) {
    const tone_geometry g = geometry(tone, rate);
    if (g.total <= 0 || !out) return;
    const double amplitude = std::pow(10.0, tone->level_db / 20.0);
    const int64_t n = g.chirp, f = g.fade, h = g.chirp / 2;
    int64_t p = 0;
    for (int k = 0; k < tone->chirp_count; ++k) {
        if (n > 0) {
            const double lo = tone->freq_pairs[k].low_hz, hi = tone->freq_pairs[k].high_hz;
            double phase = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                const double freq = i < h ? hi + (double(i) / double(h)) * (lo - hi)
                                          : lo + (double(i - h) / double(n - h)) * (hi - lo);
                // Advanced before the sample is taken: the first sample's
                // phase is one step in, not 0.
                phase = phase + (freq * 6.283185307179586) / rate;
                double envelope = 1.0;
                if (f > 0) {
                    if (i < f)
                        envelope = double(i) / double(f);
                    else if (i >= n - f)
                        envelope = double(n - 1 - i) / double(f);
                }
                out[p + i] = std::sin(phase) * amplitude * envelope;
            }
            p += n;
        }
        if (k + 1 < tone->chirp_count && g.gap > 0) {
            for (int64_t i = 0; i < g.gap; ++i) out[p + i] = 0.0;
            p += g.gap;
        }
    }
}

void xcorr_psr(const double *x, uint64_t n, const double *t, uint64_t m, uint64_t *lag, double *psr,
               double *peak) {
    const xcorr_report r = correlate_one(x, 1, n, t, m);
    if (lag) *lag = r.lag;
    if (psr) *psr = r.psr;
    if (peak) *peak = r.peak;
}

sync_likeness sync_match_likeness(const sync_match *match) {
    if (match->psr >= sync_default_psr_threshold && match->similarity >= sync_similarity_threshold)
        return sync_likeness::tone;
    // Twice and half: clear of what noise reaches by both measures, the PSR
    // (which a span of quiet noise and loud programme inflates) and the
    // similarity (which the tone's own band of noise raises to about 0.05).
    if (match->psr >= 2.0 * sync_default_psr_threshold && match->similarity >= 0.5 * sync_similarity_threshold)
        return sync_likeness::faint;
    return sync_likeness::noise;
}

void sync_find_reach(uint32_t rate, int64_t frames, int64_t start, int64_t length, int64_t *first,
                     int64_t *count) {
    *first = 0;
    *count = 0;
    if (frames <= 0 || start < 0 || length < 0 || start >= frames) return;
    sync_tone tone;
    sync_tone_defaults(&tone);
    const int64_t half = geometry(&tone, double(rate)).chirp / 2;
    const int64_t span = length < frames - start ? length : frames - start;
    const int64_t lo = start > half ? start - half : 0;
    const int64_t hi = frames - (start + span) > half ? start + span + half : frames;
    *first = lo;
    *count = hi - lo;
}

sync_match sync_find(const wav_audio *audio, int64_t start, int64_t length, double psr_threshold,
                     double similarity_threshold) {
    sync_match match;
    std::memset(&match, 0, sizeof match);
    if (!audio || !audio->samples || audio->channels == 0 || start < 0 || length < 0) return match;
    if (audio->frames > uint64_t(INT64_MAX)) return match;
    const int64_t frames = int64_t(audio->frames);
    if (start >= frames) return match;
    const int64_t span = length < frames - start ? length : frames - start;

    sync_tone tone;
    sync_tone_defaults(&tone);
    const double rate = double(audio->sample_rate);
    const tone_geometry g = geometry(&tone, rate);
    if (g.total <= 0 || span < g.total) return match;
    const uint64_t m = uint64_t(g.total), n = uint64_t(span);
    sync_match refused;  // what the heap's refusal gives: zeroed, flagged
    std::memset(&refused, 0, sizeof refused);
    refused.out_of_memory = 1;

    heap_array<double> pattern = alloc_array<double>(m);
    if (!pattern) return refused;
    sync_tone_generate(&tone, rate, pattern.get());
    const double pattern_energy = energy(pattern.get(), 1, m);
    // Digital silence around a tone leaves sidelobes of nothing and a ratio
    // of 10^14; no sidelobe is taken as weaker than a signal of one
    // quantisation step of the file gives with the template.
    const double step = wav_quantisation_step(audio->format);

    // One spectrum of the pattern serves every channel.
    correlator corr;
    if (!corr.init(pattern.get(), m, n)) return refused;
    const uint64_t channels = audio->channels;
    const sample_ptr first = audio->samples + uint64_t(start) * channels;
    for (uint64_t c = 0; c < channels; ++c) {
        psr_tracker track;
        if (!track.init(n - m + 1, m)) return refused;
        track.floor = step * std::sqrt(pattern_energy);
        corr.run(first + c, channels, n, &track);
        const double psr = track.psr();
        if (c > 0 && !(psr > match.psr)) continue;
        match.channel = int32_t(c);
        match.psr = psr;
        match.sample_offset = start + int64_t(track.peak_lag);
        match.similarity = 0.0;
        const double segment_energy = energy(first + track.peak_lag * channels + c, channels, m);
        if (segment_energy > 0.0 && pattern_energy > 0.0) {
            const double sim = track.peak / std::sqrt(segment_energy * pattern_energy);
            match.similarity = sim > 0.0 ? sim : 0.0;
        }
    }
    corr = correlator();
    pattern.reset();

    if (!(match.psr >= psr_threshold && match.similarity >= similarity_threshold)) return match;
    match.found = 1;
    match.rep_count = tone.chirp_count;

    // Each chirp on its own, from half a chirp before its expected start to
    // half a chirp after its end: a tone that only correlates as a whole
    // shows here as weak single chirps.
    const int64_t chirp = g.chirp, half = g.chirp / 2;
    heap_array<double> one = alloc_array<double>(uint64_t(chirp));
    if (!one) return refused;
    const sample_ptr channel = audio->samples + match.channel;
    for (int k = 0; k < tone.chirp_count; ++k) {
        const int64_t expected = match.sample_offset + k * (chirp + g.gap);
        const int64_t lo = expected - half > 0 ? expected - half : 0;
        const int64_t hi = expected + chirp + half < frames ? expected + chirp + half : frames;
        if (hi - lo < chirp) continue;
        const sync_tone single = single_chirp(tone, k);
        sync_tone_generate(&single, rate, one.get());
        const xcorr_report r = correlate_one(channel + uint64_t(lo) * channels, channels, uint64_t(hi - lo), one.get(),
                                             uint64_t(chirp), step * std::sqrt(energy(one.get(), 1, uint64_t(chirp))));
        if (r.out_of_memory) return refused;
        match.rep_psr[k] = r.psr;
    }
    return match;
}
