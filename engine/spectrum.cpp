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
const double *frame_samples(const wav_audio &audio, uint32_t channel, int64_t start) {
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
    const double *x = frame_samples(audio, channel, start_frame);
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

void spectrum_transform(spectrum_workspace *ws, const double *x, uint64_t stride) {
    const uint64_t n = ws->n;
    double *buf = ws->buffer.get();
    const double *w = ws->window.get();
    for (uint64_t i = 0; i < n; ++i) {
        buf[2 * i] = x[i * stride] * w[i];
        buf[2 * i + 1] = 0.0;
    }
    fft(buf, n, 0);
}

void spectrum_transform_pair(spectrum_workspace *ws, const double *xa, uint64_t stride_a, const double *xb,
                             uint64_t stride_b) {
    const uint64_t n = ws->n;
    double *buf = ws->buffer.get();
    const double *w = ws->window.get();
    for (uint64_t i = 0; i < n; ++i) {
        buf[2 * i] = xa[i * stride_a] * w[i];
        buf[2 * i + 1] = xb[i * stride_b] * w[i];
    }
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
    const double *xa = frame_samples(audio_a, channel, start_a);
    const double *xb = frame_samples(audio_b, channel, start_b);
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
