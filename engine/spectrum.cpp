// Hann-windowed level spectra on the radix-2 FFT.
#include "engine/spectrum.h"

#include <cmath>
#include <cstdint>

#include "core/alloc.h"
#include "core/fft.h"

namespace {

// 2*pi as the transform uses it, so window and transform agree on the constant.
constexpr double kTwoPi = 6.283185307179586;

double level_db(double re, double im, uint64_t n) {
    const double amplitude = std::hypot(re, im) * 4.0 / double(n);
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : SPECTRUM_FLOOR_DB;
}

// Level of the amplitude hypot(re, im) * 2 / n, from the power. A power
// that underflows to 0 with energy left (below about -3000 dB) takes the
// exact route, so only a bin without energy reads the floor.
inline double power_level_db(double re, double im, double db_per_neper, double scale_db, uint64_t n) {
    const double power = re * re + im * im;
    if (power > 0.0 && power <= 1.7976931348623157e308) return db_per_neper * std::log(power) + scale_db;
    const double amplitude = std::hypot(re, im) * 2.0 / double(n);
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : SPECTRUM_FLOOR_DB;
}

// Sample of `channel` at frame `start`; the next frame's is audio.channels further on.
sample_ptr frame_samples(const wav_audio &audio, uint32_t channel, int64_t start) {
    return audio.samples + uint64_t(start) * audio.channels + channel;
}

}  // namespace

double hann_window_weight(uint64_t i, uint64_t n) {
    return 0.5 * (1.0 - std::cos(kTwoPi * double(i + 1) / double(n - 1)));
}

bool hann_spectrum_db(const wav_audio &audio, uint32_t channel, int64_t start_frame, uint64_t n,
                      double *levels) {
    const uint64_t bins = n / 2;
    heap_array<double> buffer = n <= UINT64_MAX / 2 ? alloc_array<double>(2 * n) : nullptr;
    if (!buffer) {
        for (uint64_t k = 0; k < bins; ++k) levels[k] = SPECTRUM_FLOOR_DB;
        return false;
    }
    const sample_ptr x = frame_samples(audio, channel, start_frame);
    const uint64_t stride = audio.channels;
    for (uint64_t i = 0; i < n; ++i) {
        buffer[2 * i] = x[i * stride] * hann_window_weight(i, n);
        buffer[2 * i + 1] = 0.0;
    }
    fft(buffer.get(), n, 0);
    for (uint64_t k = 0; k < bins; ++k) levels[k] = level_db(buffer[2 * k], buffer[2 * k + 1], n);
    return true;
}

bool spectrum_workspace_init(spectrum_workspace *ws, uint64_t n) {
    ws->n = 0;
    ws->window.reset();
    ws->buffer.reset();
    if (n < 2 || n > UINT64_MAX / 2) return false;
    ws->window = alloc_array<double>(n);
    ws->buffer = alloc_array<double>(2 * n);
    if (!ws->window || !ws->buffer) {
        ws->window.reset();
        ws->buffer.reset();
        return false;
    }
    for (uint64_t i = 0; i < n; ++i) ws->window[i] = hann_window_weight(i, n);
    ws->n = n;
    return true;
}

void spectrum_transform(spectrum_workspace *ws, sample_ptr x, uint64_t stride) {
    const uint64_t n = ws->n;
    double *buf = ws->buffer.get();
    const double *w = ws->window.get();
    with_samples(x, [&](auto xs) {
        for (uint64_t i = 0; i < n; ++i) {
            buf[2 * i] = xs[i * stride] * w[i];
            buf[2 * i + 1] = 0.0;
        }
    });
    fft(buf, n, 0);
}

void spectrum_transform_pair(spectrum_workspace *ws, sample_ptr xa, uint64_t stride_a, sample_ptr xb,
                             uint64_t stride_b) {
    const uint64_t n = ws->n;
    double *buf = ws->buffer.get();
    const double *w = ws->window.get();
    with_samples(xa, [&](auto as) {
        with_samples(xb, [&](auto bs) {
            for (uint64_t i = 0; i < n; ++i) {
                buf[2 * i] = as[i * stride_a] * w[i];
                buf[2 * i + 1] = bs[i * stride_b] * w[i];
            }
        });
    });
    fft(buf, n, 0);
}

void hann_spectrum_db_ws(spectrum_workspace *ws, const wav_audio &audio, uint32_t channel,
                         int64_t start_frame, double *levels) {
    const uint64_t n = ws->n;
    const double *buf = ws->buffer.get();
    spectrum_transform(ws, frame_samples(audio, channel, start_frame), audio.channels);
    for (uint64_t k = 0; k < n / 2; ++k) levels[k] = level_db(buf[2 * k], buf[2 * k + 1], n);
}

void hann_spectrum_db_pair(spectrum_workspace *ws, const wav_audio &audio_a, int64_t start_a,
                           const wav_audio &audio_b, int64_t start_b, uint32_t channel,
                           double *levels_a, double *levels_b) {
    const uint64_t n = ws->n;
    const sample_ptr xa = frame_samples(audio_a, channel, start_a);
    const sample_ptr xb = frame_samples(audio_b, channel, start_b);
    const uint64_t sa = audio_a.channels, sb = audio_b.channels;
    // Identical frames (a bit-exact DUT) take one transform of their own, so
    // their spectra are equal to the last bit and compare at exactly 0.
    uint64_t same = 0;
    while (same < n && xa[same * sa] == xb[same * sb]) ++same;
    if (same == n) {
        hann_spectrum_db_ws(ws, audio_a, channel, start_a, levels_a);
        for (uint64_t k = 0; k < n / 2; ++k) levels_b[k] = levels_a[k];
        return;
    }
    spectrum_transform_pair(ws, xa, sa, xb, sb);
    // Levels straight from the power, 10 log10(|2A|^2) + 20 log10(2/n), with
    // the natural logarithm: the same levels up to the last bits at a
    // fraction of the cost of hypot and log10 per bin.
    const double *buf = ws->buffer.get();
    const double db_per_neper = 10.0 / std::log(10.0);
    const double scale_db = 20.0 * std::log10(2.0 / double(n));
    for (uint64_t k = 0; k < n / 2; ++k) {
        const packed_bin p = unpack_pair_bin(buf, n, k);
        levels_a[k] = power_level_db(p.ar, p.ai, db_per_neper, scale_db, n);
        levels_b[k] = power_level_db(p.br, p.bi, db_per_neper, scale_db, n);
    }
}

namespace {

// Samples above 2^900 are scaled down by 2^-200 before the transform, so
// that no sum of up to 2^63 of them overflows; the levels get the 2^200 back
// in dB. Audio of ordinary size never takes this road.
const double kHugeSample = std::ldexp(1.0, 900);
const double kHugeScale = std::ldexp(1.0, -200);
const double kHugeScaleDb = 200.0 * 20.0 * std::log10(2.0);

constexpr double kPi = 3.14159265358979323846;

}  // namespace

bool hann_padded_spectrum(sample_ptr samples, uint64_t frames, uint32_t channels, uint32_t channel,
                          int64_t window_start, uint64_t n, double empty_db, double *levels, double *amplitudes) {
    heap_array<double> work = n <= UINT64_MAX / 2 ? alloc_array<double>(2 * n) : nullptr;
    if (!work) return false;
    // The window positions that lie inside the audio: [first, last).
    const __int128 start = window_start;
    const __int128 in_from = start < 0 ? -start : 0;
    const __int128 in_to_file = __int128(frames) - start;
    const __int128 in_to = in_to_file < __int128(n) ? in_to_file : __int128(n);
    const uint64_t first = in_from < __int128(n) ? uint64_t(in_from) : n;
    const uint64_t last = in_to > __int128(first) ? uint64_t(in_to) : first;
    const uint64_t stride = channels;
    auto sample = [&](uint64_t i) { return samples[uint64_t(start + __int128(i)) * stride + channel]; };
    double largest = 0.0;
    for (uint64_t i = first; i < last; ++i) {
        const double a = std::fabs(sample(i));
        if (a > largest) largest = a;
    }
    const bool huge = largest > kHugeSample;
    for (uint64_t i = 0; i < n; ++i) {
        double x = 0.0;
        if (i >= first && i < last) x = huge ? sample(i) * kHugeScale : sample(i);
        work[2 * i] = x * hann_window_weight(i, n);
        work[2 * i + 1] = 0.0;
    }
    fft(work.get(), n, 0);
    // 4/n is a power of two, so the amplitude has the bits of |X| * 4 / n.
    const double scale = 4.0 / double(n);
    for (uint64_t k = 0; k < n / 2; ++k) {
        const double a = std::hypot(work[2 * k], work[2 * k + 1]) * scale;
        if (amplitudes) amplitudes[k] = a;
        levels[k] = a > 0.0 ? 20.0 * std::log10(a) + (huge ? kHugeScaleDb : 0.0) : empty_db;
    }
    return true;
}

bool hann_fit_peak(double a, double b, double c, hann_peak_fit *fit) {
    const double delta = ((c - a) + (c - a)) / ((b + b) + a + c);
    if (!std::isfinite(delta)) return false;
    if (delta > 0.5) {
        fit->offset = 0.5;
        fit->gain = 0.8488263631567752;  // the formula at half a bin: (2/pi) / 0.75
        return true;
    }
    const double d = delta < -0.5 ? -0.5 : delta;
    fit->offset = d;
    if (std::fabs(d) < 1e-12) {
        fit->gain = 1.0 / std::fabs(1.0 - d * d);
    } else {
        fit->gain = std::fabs(std::sin(kPi * d) / (kPi * d)) / std::fabs(1.0 - d * d);
    }
    return true;
}
