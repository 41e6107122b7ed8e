// Windowed WAV reading: the header walk of wav_read, then one seek and a
// bounded read of the frames asked for (the rules in core/wav_parse).
#include "core/wav_window.h"

#include <cerrno>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"

namespace {

bool fail(wav_window_file *w, wav_status status) {
    w->error.status = status;
    return false;
}

// Reads the header of the record's source; the record is closed on failure.
bool open_header(wav_window_file *w) {
    wav_header h;
    const wav_status parsed = wav_parse_header(&w->source, &h, nullptr);
    if (parsed != wav_status::ok) {
        wav_window_close(w);
        wav_header_error(h, parsed, &w->error);
        return false;
    }
    static_cast<wav_format &>(*w) = h;
    w->data_pos = h.data_pos;
    return true;
}

}  // namespace

bool wav_window_open(const char *path, wav_window_file *w) {
    *w = wav_window_file();
    input_refusal why;
    FILE *f = open_input_file(path, &why);
    if (!f) {
        w->error.system_error = why.system_error;
        // No memory for the open itself is the heap's refusal, not the file's fault.
        return fail(w, why.not_regular            ? wav_status::not_regular
                       : why.system_error == ENOMEM ? wav_status::out_of_memory
                                                    : wav_status::cannot_open);
    }
    w->source.file = f;
    return open_header(w);
}

bool wav_window_open_memory(const void *bytes, size_t size, wav_window_file *w) {
    *w = wav_window_file();
    w->source.bytes = static_cast<const unsigned char *>(bytes);
    w->source.size = bytes ? size : 0;
    return open_header(w);
}

bool wav_window_read(wav_window_file *w, uint64_t first, uint64_t count, wav_audio *audio) {
    *audio = wav_audio();
    w->error = wav_error{};
    const bool open = w->source.file || w->source.bytes;
    if (!open || first > w->frames || count > w->frames - first) return fail(w, wav_status::outside);
    const uint64_t channels = w->channels;
    const uint64_t total = count * channels;  // within the file, so the product fits
    heap_array<double> samples;
    if (total > 0) {
        // A window can be long and is written once from start to end: the
        // large-block request saves most of the page faults of its first touch.
        samples = alloc_array_large<double>(total);
        if (!samples) return fail(w, wav_status::out_of_memory);
        wav_header h;
        static_cast<wav_format &>(h) = *w;
        h.data_pos = w->data_pos;
        const wav_status read =
            wav_read_samples(&w->source, h, first * channels, total, samples.get(), false, &w->error);
        if (read != wav_status::ok) return fail(w, read);
    }
    static_cast<wav_format &>(*audio) = *w;
    audio->samples = samples.release();
    audio->frames = count;
    return true;
}

void wav_window_close(wav_window_file *w) {
    if (w->source.file) fclose(w->source.file);
    w->source = wav_source();
}
