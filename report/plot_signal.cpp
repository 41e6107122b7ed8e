// The plot's one pass over a file: blocks read in order, each fed to the
// envelope columns and copied where it meets the spectrum frame.
#include "report/plot_signal.h"

#include <cstring>

namespace {

// One decoded block, freed on every path.
struct block_audio {
    wav_audio audio;
    ~block_audio() { wav_free(&audio); }
};

// Reads the whole file in blocks of block_frames frames and hands each to
// take(first frame, decoded block). False as soon as a read fails, with
// w->error saying why.
template <class Take>
bool read_blocks(wav_window_file *w, uint64_t block_frames, Take take) {
    if (block_frames == 0) block_frames = PLOT_BLOCK_FRAMES;
    for (uint64_t first = 0; first < w->frames;) {
        const uint64_t n = w->frames - first < block_frames ? w->frames - first : block_frames;
        block_audio block;
        if (!wav_window_read(w, first, n, &block.audio)) return false;
        take(first, block.audio);
        first += n;
    }
    return true;
}

bool is_pow2_at_least_2(uint64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

}  // namespace

bool plot_signal_gather(wav_window_file *w, uint64_t fft_size, uint64_t block_frames, plot_signal *s) {
    *s = plot_signal();
    w->error = wav_error{};
    const uint32_t channels = w->channels;
    const bool open = w->source.file || w->source.bytes;
    if (!open || channels == 0 || channels > PLOT_MAX_CHANNELS || !is_pow2_at_least_2(fft_size)) return false;
    s->sample_rate = w->sample_rate;
    s->channels = channels;
    s->format = w->format;
    s->frames = w->frames;
    s->fft_size = fft_size;

    // Every array is obtained before anything is read.
    envelope_columns *linear[PLOT_MAX_CHANNELS];
    envelope_columns *db[PLOT_MAX_CHANNELS];
    bool have_memory = true;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        have_memory = have_memory && envelope_columns_alloc(&s->linear[ch]) && envelope_columns_alloc(&s->db[ch]);
        linear[ch] = &s->linear[ch];
        db[ch] = &s->db[ch];
    }
    // The frame the spectrum charts place in a file of this length: centred,
    // cut towards the start.
    const bool has_frame = s->frames >= fft_size;
    const uint64_t frame_first = has_frame ? s->frames / 2 - fft_size / 2 : 0;
    if (have_memory && has_frame) {
        s->spectrum_frame = alloc_array<double>(fft_size * channels);
        have_memory = s->spectrum_frame != nullptr;
    }
    if (!have_memory) {
        *s = plot_signal();
        w->error.status = wav_status::out_of_memory;
        return false;
    }

    // A header's frame count fits a signed 64-bit count many times over.
    envelope_overview_stream stream;
    envelope_overview_begin(&stream, channels, static_cast<int64_t>(s->frames), linear, db);
    double *frame = s->spectrum_frame.get();
    const bool read = read_blocks(w, block_frames, [&](uint64_t first, const wav_audio &block) {
        envelope_overview_feed(&stream, block.samples, static_cast<int64_t>(block.frames));
        if (!frame) return;
        // The part of the block that lies in the spectrum frame.
        const uint64_t end = first + block.frames;
        const uint64_t from = first > frame_first ? first : frame_first;
        const uint64_t to = end < frame_first + fft_size ? end : frame_first + fft_size;
        if (from < to) {
            const sample_ptr src = block.samples + (from - first) * channels;
            double *dst = frame + (from - frame_first) * channels;
            for (uint64_t k = 0; k < (to - from) * channels; ++k) dst[k] = src[k];
        }
    });
    if (!read) {
        *s = plot_signal();
        return false;
    }
    return true;
}

bool plot_samples_readable(wav_window_file *w) {
    w->error = wav_error{};
    return read_blocks(w, PLOT_BLOCK_FRAMES, [](uint64_t, const wav_audio &) {});
}

wav_audio plot_spectrum_frame_audio(const plot_signal &s) {
    wav_audio a;
    a.sample_rate = s.sample_rate;
    a.channels = s.channels;
    a.format = s.format;
    if (s.spectrum_frame) {
        a.samples = s.spectrum_frame.get();
        a.frames = s.fft_size;
    }
    return a;
}
