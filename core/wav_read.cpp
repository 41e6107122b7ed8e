// WAV reader: RIFF/WAVE with 16/24/32-bit integer PCM or 32/64-bit IEEE
// float, plain or WAVE_FORMAT_EXTENSIBLE (the rules in core/wav_parse).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/wav.h"
#include "core/wav_parse.h"
#include "core/work_pool.h"

namespace {

// Everything a read may hold before it succeeds; released on every path.
struct read_state {
    FILE *file = nullptr;
    wav_kept_chunks kept;
    void *samples = nullptr;

    ~read_state() {
        if (file) fclose(file);
        free(kept.bytes);
        free(samples);
    }
};

// A file is cut into at most PIECES_MAX stretches of at least
// FRAMES_PER_PIECE_MIN frames; the cut depends on the file alone, so a run
// asks the heap for the same blocks whatever the number of workers.
constexpr uint64_t FRAMES_PER_PIECE_MIN = 1 << 14;
constexpr uint64_t PIECES_MAX = 64;

// Decodes the total samples of the data chunk into samples, in stretches of
// whole frames on up to `workers` threads, each through its own block. The
// first stretch (in file order) that failed gives the outcome, so the error
// is the one a read from start to end meets first.
wav_status decode_all(const wav_source *source, const wav_header &h, uint64_t total, void *samples,
                      unsigned workers, wav_error *error) {
    const size_t sample_bytes = sample_kind_bytes(sample_kind_of_format(h.format));
    const uint64_t frames = total / h.channels;
    uint64_t pieces = frames / FRAMES_PER_PIECE_MIN;
    if (pieces > PIECES_MAX) pieces = PIECES_MAX;
    if (pieces <= 1) return wav_read_samples(source, h, 0, total, samples, true, error);
    heap_array<unsigned char> blocks = alloc_array<unsigned char>(pieces * WAV_READ_BLOCK_BYTES);
    heap_array<wav_error> errors = alloc_array<wav_error>(pieces);
    if (!blocks || !errors) return wav_status::out_of_memory;
    run_tasks(size_t(pieces), workers, [&](size_t i) {
        const uint64_t first = frames * i / pieces, end = frames * (i + 1) / pieces;
        wav_error &e = errors.get()[i];
        e = wav_error{};
        e.status = wav_read_samples_with(source, h, first * h.channels, (end - first) * h.channels,
                                         static_cast<unsigned char *>(samples) + first * h.channels * sample_bytes,
                                         true, blocks.get() + i * WAV_READ_BLOCK_BYTES, &e);
    });
    for (uint64_t i = 0; i < pieces; ++i) {
        if (errors.get()[i].status != wav_status::ok) {
            *error = errors.get()[i];
            return error->status;
        }
    }
    return wav_status::ok;
}

// Decodes the whole source into audio. The outcome goes to *error.
bool read_source(wav_source *source, read_state &st, wav_audio *audio, wav_error *error, unsigned workers) {
    wav_header h;
    wav_header_error(h, wav_parse_header(source, &h, &st.kept), error);
    if (error->status != wav_status::ok) return false;
    const uint64_t total = h.frames * h.channels;
    if (total > 0) {
        // The sample array of a long file is large and written once from
        // start to end: the large-block request saves most of its page faults.
        st.samples = alloc_block_large(total, sample_kind_bytes(sample_kind_of_format(h.format)));
        if (!st.samples) {
            error->status = wav_status::out_of_memory;
            return false;
        }
        error->status = decode_all(source, h, total, st.samples, workers, error);
        if (error->status != wav_status::ok) return false;
    }
    static_cast<wav_format &>(*audio) = h;
    audio->samples = sample_ptr(st.samples, sample_kind_of_format(h.format));
    audio->other_chunks = st.kept.bytes;
    audio->other_chunks_size = st.kept.size;
    st.samples = nullptr;
    st.kept.bytes = nullptr;
    return true;
}

}  // namespace

bool wav_read(const char *path, wav_audio *audio, wav_error *error, unsigned workers) {
    wav_error ignored;
    wav_error &e = error ? *error : ignored;
    e = wav_error{};
    if (!path || !audio) {
        e.status = wav_status::unsupported;
        return false;
    }
    *audio = wav_audio();
    read_state st;
    // Only a regular file: a FIFO or pipe would hang the open or the size
    // checks.
    input_refusal why;
    st.file = open_input_file(path, &why);
    if (!st.file) {
        // The system out of memory for the open itself is the heap's refusal,
        // not a fault of the file.
        e.status = why.not_regular            ? wav_status::not_regular
                   : why.system_error == ENOMEM ? wav_status::out_of_memory
                                                : wav_status::cannot_open;
        e.system_error = why.system_error;
        return false;
    }
    wav_source source;
    source.file = st.file;
    return read_source(&source, st, audio, &e, workers);
}

bool wav_read_memory(const void *bytes, size_t size, wav_audio *audio, wav_error *error, unsigned workers) {
    wav_error ignored;
    wav_error &e = error ? *error : ignored;
    e = wav_error{};
    if (!audio || (!bytes && size > 0)) {
        e.status = wav_status::unsupported;
        return false;
    }
    *audio = wav_audio();
    read_state st;
    wav_source source;
    source.bytes = static_cast<const unsigned char *>(bytes);
    source.size = size;
    return read_source(&source, st, audio, &e, workers);
}

void wav_free(wav_audio *audio) {
    if (!audio) return;
    free(const_cast<void *>(audio->samples.base));
    free(audio->other_chunks);
    *audio = wav_audio();
}
