#include "engine/distortion.h"

#include <algorithm>
#include <cmath>

#include "core/alloc.h"
#include "engine/overlap.h"
#include "engine/spectrum.h"
#include "engine/stats.h"

namespace {

// Amplitudes at or above this are scaled before squaring: B squares of 2^500
// would overflow, B squares of values up to 1 cannot.
const double kScaleAbove = std::ldexp(1.0, 500);

bool finite_all(const double *v, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// hypot(re, im) x 4 / n over bins 0 .. n/2 - 1 of one windowed frame.
void amplitude_spectrum(spectrum_workspace *ws, sample_ptr x, uint64_t stride, double *amp) {
    const uint64_t n = ws->n;
    const double *buf = ws->buffer.get();
    spectrum_transform(ws, x, stride);
    for (uint64_t k = 0; k < n / 2; ++k) amp[k] = std::hypot(buf[2 * k], buf[2 * k + 1]) * 4.0 / double(n);
}

// Amplitude spectra of the reference and the DUT frame. Two frames share one
// complex transform, the reference in the real part and the DUT in the
// imaginary part, separated afterwards. The separation leaves rounding
// residue of one frame in the other's spectrum, so where exact values
// decide (identical frames read a ratio of exactly 0, a silent reference is
// gated even under a floor of -inf dB) the frames take plain transforms.
void amplitude_spectra(spectrum_workspace *ws, sample_ptr xr, uint64_t sr, sample_ptr xd, uint64_t sd,
                       double *ref_amp, double *dut_amp) {
    const uint64_t n = ws->n;
    bool same = true, ref_silent = true, dut_silent = true;
    for (uint64_t i = 0; i < n; ++i) {
        const double r = xr[i * sr], d = xd[i * sd];
        same = same && r == d;
        ref_silent = ref_silent && r == 0.0;
        dut_silent = dut_silent && d == 0.0;
        if (!same && !ref_silent && !dut_silent) break;
    }
    if (same || ref_silent || dut_silent) {
        if (ref_silent)
            std::fill(ref_amp, ref_amp + n / 2, 0.0);
        else
            amplitude_spectrum(ws, xr, sr, ref_amp);
        if (same)
            std::copy(ref_amp, ref_amp + n / 2, dut_amp);
        else if (dut_silent)
            std::fill(dut_amp, dut_amp + n / 2, 0.0);
        else
            amplitude_spectrum(ws, xd, sd, dut_amp);
        return;
    }
    spectrum_transform_pair(ws, xr, sr, xd, sd);
    // The halving of the unpacked spectra goes into the scale (exact).
    const double *buf = ws->buffer.get();
    for (uint64_t k = 0; k < n / 2; ++k) {
        const packed_bin p = unpack_pair_bin(buf, n, k);
        ref_amp[k] = std::hypot(p.ar, p.ai) * 2.0 / double(n);
        dut_amp[k] = std::hypot(p.br, p.bi) * 2.0 / double(n);
    }
}

bool power_of_two(uint64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

}  // namespace

distortion_frame distortion_measure_frame(const double *ref_amp, const double *dut_amp, uint64_t bins,
                                          uint64_t notch_bins, double floor_amp) {
    distortion_frame f;
    if (!finite_all(ref_amp, bins) || !finite_all(dut_amp, bins)) {
        // The gate cannot be trusted on such a spectrum; the frame fails rather
        // than being skipped.
        f.not_finite = 1;
        f.ratio = DISTORTION_RATIO_CAP;
        return f;
    }
    uint64_t k0 = 0;
    double top = ref_amp[0];
    double biggest = std::max(ref_amp[0], dut_amp[0]);
    for (uint64_t k = 1; k < bins; ++k) {
        if (ref_amp[k] > top) {
            top = ref_amp[k];
            k0 = k;
        }
        biggest = std::max(biggest, dut_amp[k]);
    }
    biggest = std::max(biggest, top);
    if (!(top > floor_amp)) {
        f.gated = 1;
        return f;
    }
    f.fundamental_bin = k0;
    const uint64_t lo = notch_bins < k0 ? k0 - notch_bins : 0;
    const uint64_t hi = notch_bins >= bins - 1 - k0 ? bins - 1 : k0 + notch_bins;

    // Scaling both spectra by the same power of two changes no ratio and keeps
    // the squares of float samples far beyond full scale finite.
    double scale = 1.0;
    if (biggest >= kScaleAbove) {
        int e = 0;
        std::frexp(biggest, &e);
        scale = std::ldexp(1.0, -e);
    }
    double pf = 0.0, pr = 0.0;
    for (uint64_t b = 0; b < bins; ++b) {
        const double d = dut_amp[b] * scale;
        if (b >= lo && b <= hi) {
            pf += d * d;
        } else {
            const double r = ref_amp[b] * scale;
            const double excess = d * d - r * r;
            if (excess > 0.0) pr += excess;
        }
    }
    double ratio = std::sqrt(pr / std::max(pf, 1e-300));
    if (!(ratio <= DISTORTION_RATIO_CAP)) ratio = DISTORTION_RATIO_CAP;  // a tiny notch power under a large excess
    f.ratio = ratio;
    return f;
}

bool distortion_analyze(distortion_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                        const distortion_params &params) {
    const uint64_t fft_size = params.fft_size;
    if (result == nullptr) return true;
    *result = distortion_result();
    result->pass = 1;
    if (ref == nullptr || dut == nullptr) return true;
    result->channel_count = ref->channels;
    const uint32_t analysed = ref->channels < 2 ? ref->channels : 2;
    if (analysed == 0) return true;

    const frame_overlap ov = compute_overlap(ref->frames, dut->frames, offset);
    const int64_t len = ov.length;
    if (fft_size > static_cast<uint64_t>(len)) {
        for (uint32_t c = 0; c < analysed; ++c) {
            result->channels[c].insufficient_samples = 1;
            result->channels[c].pass = 1;
        }
        return true;
    }
    if (!power_of_two(fft_size)) {
        result->pass = 0;  // every channel stays failed with figures 0
        return true;
    }
    const int64_t n = static_cast<int64_t>(fft_size);

    // Frame starts: one centred frame, or a scan from the overlap's start.
    int64_t first = ov.s0, hop = n, count = 1;
    if (params.continuous) {
        const double h = double(n) * (1.0 - params.overlap_fraction);
        if (std::isnan(h))
            hop = n;
        else if (h < 1.0)
            hop = 1;
        else if (h >= double(len))
            hop = len;
        else
            hop = std::llround(h);
        count = (len - n) / hop + 1;
    } else {
        first = std::max(ov.s0 + len / 2 - n / 2, ov.s0);
        if (first + n > ov.end) first = ov.end - n;
    }

    const uint64_t bins = fft_size / 2;
    spectrum_workspace ws;
    heap_array<double> ref_amp = alloc_array<double>(bins);
    heap_array<double> dut_amp = alloc_array<double>(bins);
    heap_array<double> ratios = alloc_array<double>(static_cast<uint64_t>(count));
    if (!ref_amp || !dut_amp || !ratios || !spectrum_workspace_init(&ws, fft_size)) {
        // Unmeasured is not passed: every channel stays failed with figures 0.
        result->pass = 0;
        return false;
    }

    const double floor_amp = std::pow(10.0, params.noise_floor_db / 20.0);
    const uint64_t rs = ref->channels, ds = dut->channels;
    for (uint32_t c = 0; c < analysed; ++c) {
        distortion_channel *ch = &result->channels[c];
        if (c >= dut->channels || ref->samples == nullptr || dut->samples == nullptr) {
            result->pass = 0;  // the DUT lacks this channel: nothing was measured
            continue;
        }
        size_t measured = 0;
        bool not_finite = false;
        double worst = -1.0;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t start = first + j * hop;
            amplitude_spectra(&ws, ref->samples + static_cast<uint64_t>(start) * rs + c, rs,
                              dut->samples + static_cast<uint64_t>(start + offset) * ds + c, ds, ref_amp.get(),
                              dut_amp.get());
            const distortion_frame f =
                distortion_measure_frame(ref_amp.get(), dut_amp.get(), bins, params.fundamental_notch_bins, floor_amp);
            ++ch->frames_scanned;
            if (f.gated) {
                ++ch->frames_gated;
                continue;
            }
            if (f.not_finite) not_finite = true;
            ratios[measured++] = f.ratio;
            if (f.ratio > worst) {
                worst = f.ratio;
                ch->worst_frame_start = start;
                ch->fundamental_freq_hz = double(f.fundamental_bin) * double(ref->sample_rate) / double(n);
                ch->thdn_ratio = f.ratio;
                ch->thdn_db = f.ratio > 0.0 ? 20.0 * std::log10(f.ratio) : -200.0;
            }
        }
        ch->frame_gated = ch->frames_scanned > 0 && ch->frames_gated == ch->frames_scanned ? 1 : 0;
        if (measured == 0) {
            ch->worst_frame_start = first;  // the first frame's start; everything else 0
            ch->pass = 1;
            continue;
        }
        std::sort(ratios.get(), ratios.get() + measured);
        ch->p50_thdn_ratio = quantile_sorted(ratios.get(), measured, 0.50);
        ch->p95_thdn_ratio = quantile_sorted(ratios.get(), measured, 0.95);
        ch->pass = !not_finite && params.tolerance_ratio >= ch->thdn_ratio ? 1 : 0;
        if (!ch->pass) result->pass = 0;
    }
    return true;
}
