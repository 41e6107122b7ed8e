// Windowed WAV reading: the header walk of wav_read, then one seek and a
// bounded read of the frames asked for (the rules in core/wav_parse).
#include "core/wav_window.h"

#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/wav_parse.h"

namespace {

void set_error(wav_window_file *w, const char *text) { snprintf(w->error, sizeof w->error, "%s", text); }

bool refused_memory(wav_window_file *w) {
    set_error(w, "out of memory");
    w->out_of_memory = true;
    return false;
}

bool refuse(wav_window_file *w) {
    wav_window_close(w);
    set_error(w, wav_unsupported_text);
    return false;
}

}  // namespace

bool wav_window_open(const char *path, wav_window_file *w) {
    *w = wav_window_file();
    const char *reason = nullptr;
    FILE *f = open_input_file(path, &reason);
    if (!f) {
        set_error(w, reason ? reason : wav_unsupported_text);
        return false;
    }
    w->file = f;
    wav_header h;
    if (wav_parse_header(f, &h, nullptr) != wav_parse_status::ok) return refuse(w);
    w->sample_rate = h.sample_rate;
    w->channels = h.channels;
    w->format = h.format;
    w->extensible = h.extensible;
    w->channel_mask = h.channel_mask;
    w->frames = h.frames;
    w->data_pos = h.data_pos;
    return true;
}

bool wav_window_read(wav_window_file *w, uint64_t first, uint64_t count, wav_audio *audio) {
    *audio = wav_audio();
    w->error[0] = '\0';
    w->out_of_memory = false;
    if (!w->file || first > w->frames || count > w->frames - first) {
        set_error(w, "the frames asked for lie outside the file");
        return false;
    }
    const uint64_t channels = w->channels;
    const uint64_t total = count * channels;  // within the file, so the product fits
    heap_array<double> samples;
    if (total > 0) {
        // A window can be long and is written once from start to end: the
        // large-block request saves most of the page faults of its first touch.
        samples = alloc_array_large<double>(total);
        if (!samples) return refused_memory(w);
        wav_header h;
        h.channels = w->channels;
        h.format = w->format;
        h.data_pos = w->data_pos;
        switch (wav_read_samples(w->file, h, first * channels, total, samples.get(), w->error, sizeof w->error)) {
            case wav_parse_status::ok: break;
            case wav_parse_status::out_of_memory: return refused_memory(w);
            case wav_parse_status::non_finite: return false;
            default: set_error(w, wav_unsupported_text); return false;
        }
    }
    audio->sample_rate = w->sample_rate;
    audio->channels = w->channels;
    audio->format = w->format;
    audio->extensible = w->extensible;
    audio->channel_mask = w->channel_mask;
    audio->samples = samples.release();
    audio->frames = count;
    return true;
}

void wav_window_close(wav_window_file *w) {
    if (w->file) fclose(w->file);
    w->file = nullptr;
}
