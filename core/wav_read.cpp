// WAV reader: RIFF/WAVE with 16/24/32-bit integer PCM or 32/64-bit IEEE
// float, plain or WAVE_FORMAT_EXTENSIBLE.
#include <sys/stat.h>
#include <sys/types.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/wav.h"

#ifdef _WIN32
// 64-bit positions, so files beyond 2 GiB read correctly there too.
#define fseeko _fseeki64
#define ftello _ftelli64
#define fstat _fstat64
#define stat _stat64
typedef long long off_t;
#endif

namespace {

// Per thread: the two inputs of a run may be read at once, each failure
// read back on the thread that read its file.
thread_local char g_error_text[160];
thread_local bool g_out_of_memory = false;

const char GENERIC_ERROR[] = "not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file";

// Samples are converted in blocks of this many bytes, so a read never holds
// the raw payload and the whole sample array at once.
constexpr uint64_t BLOCK_BYTES = 1 << 16;

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Everything a read may hold before it succeeds; released on every path.
struct read_state {
    FILE *file = nullptr;
    unsigned char *kept = nullptr;
    uint64_t kept_size = 0;
    uint64_t kept_capacity = 0;  // bytes allocated at kept
    double *samples = nullptr;
    unsigned char *block = nullptr;

    ~read_state() {
        if (file) fclose(file);
        free(kept);
        free(samples);
        free(block);
    }
};

// A refused heap request: the read fails, and says why.
bool out_of_memory() {
    g_out_of_memory = true;
    return false;
}

bool seek_to(FILE *f, int64_t pos) { return pos >= 0 && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }

// Converts count samples of one layout; returns the index of the first
// non-finite float sample, or -1. One loop per layout keeps the inner loop
// free of format branches.
int64_t convert(const unsigned char *src, uint64_t count, bool is_float, unsigned bits, double *dst) {
    if (is_float && bits == 32) {
        int64_t first_bad = -1;
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t u = le32(src + 4 * i);
            if ((u & 0x7F800000u) == 0x7F800000u && first_bad < 0) first_bad = static_cast<int64_t>(i);
            float f;
            memcpy(&f, &u, 4);
            dst[i] = f;
        }
        return first_bad;
    }
    if (is_float) {
        int64_t first_bad = -1;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t u = static_cast<uint64_t>(le32(src + 8 * i)) | (static_cast<uint64_t>(le32(src + 8 * i + 4)) << 32);
            if ((u & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && first_bad < 0) first_bad = static_cast<int64_t>(i);
            memcpy(dst + i, &u, 8);
        }
        return first_bad;
    }
    if (bits == 16) {
        for (uint64_t i = 0; i < count; ++i) dst[i] = static_cast<int16_t>(le16(src + 2 * i)) / 32767.0;
    } else if (bits == 24) {
        for (uint64_t i = 0; i < count; ++i) {
            const unsigned char *p = src + 3 * i;
            // Place the 24 bits at the top of a 32-bit word and shift back to sign-extend.
            uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                         (static_cast<uint32_t>(p[2]) << 24);
            dst[i] = (static_cast<int32_t>(u) >> 8) / 8388607.0;
        }
    } else {
        for (uint64_t i = 0; i < count; ++i) dst[i] = static_cast<int32_t>(le32(src + 4 * i)) / 2147483647.0;
    }
    return -1;
}

}  // namespace

bool wav_read(const char *path, wav_audio *audio) {
    g_error_text[0] = '\0';
    g_out_of_memory = false;
    if (!path || !audio) return false;
    *audio = wav_audio();

    read_state st;
    // Only a regular file: a FIFO or pipe would hang the open or the size
    // checks below.
    const char *reason = nullptr;
    st.file = open_input_file(path, &reason);
    if (!st.file) return false;
    FILE *f = st.file;
    // Every size in the file is checked against what the file really holds
    // before anything of that size is allocated.
    struct stat info;
    if (fstat(fileno(f), &info) != 0) return false;
    const int64_t file_size = static_cast<int64_t>(info.st_size);

    unsigned char head[12];
    if (fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return false;

    bool have_fmt = false, have_data = false, is_float = false;
    uint8_t extensible = 0;
    uint32_t channel_mask = 0, channels = 0, sample_rate = 0;
    unsigned bits = 0;
    int64_t data_pos = 0;
    uint64_t data_size = 0;

    unsigned char hdr[8];
    while (fread(hdr, 1, 8, f) == 8) {
        const int64_t pos = static_cast<int64_t>(ftello(f));
        if (pos < 0) return false;
        const uint32_t size = le32(hdr + 4);
        const int64_t padded = static_cast<int64_t>(size) + (size & 1);
        if (memcmp(hdr, "data", 4) == 0) {
            data_pos = pos;
            data_size = size;
            have_data = true;
            if (!seek_to(f, pos + padded)) break;
        } else if (memcmp(hdr, "fmt ", 4) == 0) {
            if (size < 16) return false;
            unsigned char fmt[40];
            size_t want = size < 40 ? size : 40;
            if (fread(fmt, 1, want, f) != want) return false;
            uint16_t tag = le16(fmt);
            if (tag == 0xFFFE && size >= 26) {
                uint16_t sub = le16(fmt + 24);
                if (sub != 1 && sub != 3) return false;
                extensible = 1;
                channel_mask = le32(fmt + 20);
                is_float = sub == 3;
            } else {
                if (tag != 1 && tag != 3) return false;
                is_float = tag == 3;
            }
            channels = le16(fmt + 2);
            sample_rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            have_fmt = true;
            if (!seek_to(f, pos + padded)) break;
        } else {
            // Kept byte for byte; a stated size beyond the end of the file fails
            // before the block is grown.
            if (pos + padded > file_size) return false;
            uint64_t grown = st.kept_size + 8 + static_cast<uint64_t>(padded);
            if (grown > st.kept_capacity) {
                // Doubling: a file of many small chunks must not copy the
                // block once per chunk.
                uint64_t capacity = st.kept_capacity ? st.kept_capacity : 256;
                while (capacity < grown) capacity *= 2;
                unsigned char *p = static_cast<unsigned char *>(alloc_block_resize(st.kept, capacity, 1));
                if (!p) return out_of_memory();
                st.kept = p;
                st.kept_capacity = capacity;
            }
            memcpy(st.kept + st.kept_size, hdr, 8);
            if (padded > 0 && fread(st.kept + st.kept_size + 8, 1, static_cast<size_t>(padded), f) != static_cast<size_t>(padded))
                return false;
            st.kept_size = grown;
        }
    }

    if (!have_fmt || !have_data) return false;
    if (is_float ? (bits != 32 && bits != 64) : (bits != 16 && bits != 24 && bits != 32)) return false;
    if (channels == 0 || sample_rate == 0) return false;
    const uint64_t frame_bytes = static_cast<uint64_t>(bits / 8) * channels;
    if (data_size % frame_bytes != 0) return false;
    const uint64_t frames = data_size / frame_bytes;
    if (data_pos + static_cast<int64_t>(data_size) > file_size) return false;
    if (!seek_to(f, data_pos)) return false;

    const uint64_t total = frames * channels;
    const uint64_t sample_bytes = bits / 8;
    if (total > 0) {
        // The sample array of a long file is large and written once from
        // start to end: the large-block request saves most of its page faults.
        st.samples = static_cast<double *>(alloc_block_large(total, sizeof(double)));
        if (!st.samples) return out_of_memory();
        const uint64_t block_samples = BLOCK_BYTES / sample_bytes;
        st.block = static_cast<unsigned char *>(alloc_block(block_samples, sample_bytes));
        if (!st.block) return out_of_memory();
        for (uint64_t done = 0; done < total;) {
            uint64_t n = total - done < block_samples ? total - done : block_samples;
            if (fread(st.block, 1, static_cast<size_t>(n * sample_bytes), f) != n * sample_bytes) return false;
            int64_t bad = convert(st.block, n, is_float, bits, st.samples + done);
            if (bad >= 0) {
                uint64_t index = done + static_cast<uint64_t>(bad);
                snprintf(g_error_text, sizeof g_error_text,
                         "contains NaN or infinite samples, first at frame %" PRIu64 ", channel %" PRIu64,
                         index / channels, index % channels);
                return false;
            }
            done += n;
        }
    }

    audio->sample_rate = sample_rate;
    audio->channels = channels;
    audio->format = is_float ? (bits == 32 ? WAV_FORMAT_FLOAT32 : WAV_FORMAT_FLOAT64) : bits;
    audio->extensible = extensible;
    audio->channel_mask = channel_mask;
    audio->samples = st.samples;
    audio->frames = frames;
    audio->other_chunks = st.kept;
    audio->other_chunks_size = st.kept_size;
    st.samples = nullptr;
    st.kept = nullptr;
    return true;
}

void wav_free(wav_audio *audio) {
    if (!audio) return;
    free(audio->samples);
    free(audio->other_chunks);
    *audio = wav_audio();
}

const char *wav_error_message() { return g_error_text[0] ? g_error_text : GENERIC_ERROR; }

bool wav_out_of_memory() { return g_out_of_memory; }

const char *wav_last_error() { return g_error_text[0] ? g_error_text : nullptr; }
