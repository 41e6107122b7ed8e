// WAV reader: RIFF/WAVE with 16/24/32-bit integer PCM or 32/64-bit IEEE
// float, plain or WAVE_FORMAT_EXTENSIBLE (the rules in core/wav_parse).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/wav.h"
#include "core/wav_parse.h"

namespace {

// Per thread: the two inputs of a run may be read at once, each failure
// read back on the thread that read its file.
thread_local char g_error_text[160];
thread_local bool g_out_of_memory = false;

// Everything a read may hold before it succeeds; released on every path.
struct read_state {
    FILE *file = nullptr;
    wav_kept_chunks kept;
    double *samples = nullptr;

    ~read_state() {
        if (file) fclose(file);
        free(kept.bytes);
        free(samples);
    }
};

// A refused heap request: the read fails, and says why.
bool out_of_memory() {
    g_out_of_memory = true;
    return false;
}

}  // namespace

bool wav_read(const char *path, wav_audio *audio) {
    g_error_text[0] = '\0';
    g_out_of_memory = false;
    if (!path || !audio) return false;
    *audio = wav_audio();

    read_state st;
    // Only a regular file: a FIFO or pipe would hang the open or the size
    // checks.
    const char *reason = nullptr;
    st.file = open_input_file(path, &reason);
    if (!st.file) return false;
    FILE *f = st.file;
    wav_header h;
    const wav_parse_status parsed = wav_parse_header(f, &h, &st.kept);
    if (parsed == wav_parse_status::out_of_memory) return out_of_memory();
    if (parsed != wav_parse_status::ok) return false;

    const uint64_t total = h.frames * h.channels;
    if (total > 0) {
        // The sample array of a long file is large and written once from
        // start to end: the large-block request saves most of its page faults.
        st.samples = static_cast<double *>(alloc_block_large(total, sizeof(double)));
        if (!st.samples) return out_of_memory();
        const wav_parse_status read = wav_read_samples(f, h, 0, total, st.samples, g_error_text, sizeof g_error_text);
        if (read == wav_parse_status::out_of_memory) return out_of_memory();
        if (read != wav_parse_status::ok) return false;
    }

    audio->sample_rate = h.sample_rate;
    audio->channels = h.channels;
    audio->format = h.format;
    audio->extensible = h.extensible;
    audio->channel_mask = h.channel_mask;
    audio->samples = st.samples;
    audio->frames = h.frames;
    audio->other_chunks = st.kept.bytes;
    audio->other_chunks_size = st.kept.size;
    st.samples = nullptr;
    st.kept.bytes = nullptr;
    return true;
}

void wav_free(wav_audio *audio) {
    if (!audio) return;
    free(audio->samples);
    free(audio->other_chunks);
    *audio = wav_audio();
}

const char *wav_error_message() { return g_error_text[0] ? g_error_text : wav_unsupported_text; }

bool wav_out_of_memory() { return g_out_of_memory; }

const char *wav_last_error() { return g_error_text[0] ? g_error_text : nullptr; }
