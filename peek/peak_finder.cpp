// Peak finder: window, spectrum, candidates, floor gate, greedy selection.
#include "peek/peak_finder.h"

#include <algorithm>
#include <cmath>

#include "core/alloc.h"
#include "engine/spectrum.h"

uint64_t query_window_padding(int64_t window_start, size_t window_samples, uint64_t frames) {
    const int64_t n = static_cast<int64_t>(window_samples);
    const int64_t end = window_start + n;
    const int64_t file_end = frames > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(frames);
    const int64_t before = window_start < 0 ? std::min<int64_t>(-window_start, n) : 0;
    const int64_t after = end > file_end ? std::min<int64_t>(end - std::max(file_end, window_start), n - before) : 0;
    return static_cast<uint64_t>(before + after);
}

void init_query_window(uint32_t sample_rate, int64_t query_sample, size_t window_samples, double min_separation_hz,
                       double noise_floor_db, query_params *params) {
    const size_t n = window_samples;
    params->query_sample = query_sample;
    params->window_start = query_sample - static_cast<int64_t>(n / 2);
    params->window_samples = n;
    params->window_duration_ms = (static_cast<double>(n) * 1000.0) / sample_rate;
    params->resolution_hz = static_cast<double>(sample_rate) / static_cast<double>(n);
    params->min_separation_hz = min_separation_hz > 0.0 ? min_separation_hz : 4.0 * params->resolution_hz;
    params->noise_floor_db = noise_floor_db;
}

int compare_peaks_by_level(const spectral_peak &a, const spectral_peak &b) {
    if (a.level_db > b.level_db) return -1;
    if (b.level_db > a.level_db) return 1;
    return 0;
}

int64_t find_spectral_peaks(sample_ptr samples, uint64_t frame_count, uint32_t channel_count, uint32_t channel,
                            int64_t first_frame, const query_params &params, size_t top, spectral_peak *out,
                            size_t capacity) {
    const size_t n = params.window_samples;
    const size_t m = n / 2;
    const double r = params.resolution_hz;

    heap_array<double> levels = alloc_array<double>(m);
    heap_array<double> amplitudes = alloc_array<double>(m);
    if (!levels || !amplitudes) return -1;
    // -200 dB for a bin without energy: below anything a sample can make, so
    // silence has no local maximum at all.
    if (!hann_padded_spectrum(samples, frame_count, channel_count, channel, params.window_start - first_frame, n,
                              SPECTRUM_FLOOR_DB, levels.get(), amplitudes.get())) {
        return -1;
    }
    heap_array<spectral_peak> candidates = alloc_array<spectral_peak>(m);
    if (!candidates) return -1;
    if (m < 3) return 0;

    size_t count = 0;
    for (size_t k = 1; k + 1 < m; ++k) {
        const double db = levels[k];
        // Strictly above both neighbours: a plateau has no peak.
        if (!(levels[k - 1] < db && levels[k + 1] < db)) continue;
        hann_peak_fit fit;
        // Bin 1 has no usable neighbour below it (bin 0 holds the DC), so it
        // stays where it is.
        if (k > 1 && !hann_fit_peak(amplitudes[k - 1], amplitudes[k], amplitudes[k + 1], &fit)) fit = hann_peak_fit();
        spectral_peak p;
        p.level_db = db - 20.0 * std::log10(fit.gain);
        p.frequency_hz = (static_cast<double>(k) + fit.offset) * r;
        if (params.noise_floor_db > p.level_db) continue;
        candidates[count++] = p;
    }
    levels.reset();
    amplitudes.reset();

    // Descending level; equal levels lower frequency first. No two
    // candidates share a frequency (two strict maxima are never neighbours),
    // so the order is total.
    std::sort(candidates.get(), candidates.get() + count, [](const spectral_peak &a, const spectral_peak &b) {
        const int c = compare_peaks_by_level(a, b);
        return c < 0 || (c == 0 && a.frequency_hz < b.frequency_hz);
    });

    const size_t limit = top < capacity ? top : capacity;
    if (limit == 0 || count == 0) return 0;
    size_t taken = 0;
    out[taken++] = candidates[0];
    for (size_t i = 1; i < count && taken < limit; ++i) {
        bool clear = true;
        for (size_t j = 0; j < taken && clear; ++j) {
            clear = std::fabs(candidates[i].frequency_hz - out[j].frequency_hz) > params.min_separation_hz;
        }
        if (clear) out[taken++] = candidates[i];
    }
    return static_cast<int64_t>(taken);
}
