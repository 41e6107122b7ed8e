// Windowed WAV reading: the header walk of wav_read, then one seek and one
// bounded read of the frames asked for.
#include "core/wav_window.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "core/file_ops.h"
#include "core/file_pos.h"

namespace {

// wav_read's text for a file it does not accept (a test holds the two equal).
const char kUnsupported[] = "not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file";

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool seek_to(FILE *f, int64_t pos) { return file_seek_to(f, pos); }

void set_error(wav_window_file *w, const char *text) { snprintf(w->error, sizeof w->error, "%s", text); }

bool refuse(wav_window_file *w) {
    wav_window_close(w);
    set_error(w, kUnsupported);
    return false;
}

unsigned bits_of(uint32_t format) { return format & 0xFF; }

// Converts count samples as wav_read does; returns the index of the first
// non-finite float sample, or -1.
int64_t convert(const unsigned char *src, uint64_t count, uint32_t format, double *dst) {
    if (format == WAV_FORMAT_FLOAT32) {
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
    if (format == WAV_FORMAT_FLOAT64) {
        int64_t first_bad = -1;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t u = static_cast<uint64_t>(le32(src + 8 * i)) | (static_cast<uint64_t>(le32(src + 8 * i + 4)) << 32);
            if ((u & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && first_bad < 0) {
                first_bad = static_cast<int64_t>(i);
            }
            memcpy(dst + i, &u, 8);
        }
        return first_bad;
    }
    if (format == 16) {
        for (uint64_t i = 0; i < count; ++i) dst[i] = static_cast<int16_t>(le16(src + 2 * i)) / 32767.0;
    } else if (format == 24) {
        for (uint64_t i = 0; i < count; ++i) {
            const unsigned char *p = src + 3 * i;
            // The 24 bits at the top of a 32-bit word, shifted back to sign-extend.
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

bool wav_window_open(const char *path, wav_window_file *w) {
    *w = wav_window_file();
    const char *reason = nullptr;
    FILE *f = open_input_file(path, &reason);
    if (!f) {
        set_error(w, reason ? reason : kUnsupported);
        return false;
    }
    w->file = f;
    const int64_t file_size = file_size_of(f);
    if (file_size < 0) return refuse(w);

    unsigned char head[12];
    if (fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) {
        return refuse(w);
    }
    bool have_fmt = false, have_data = false, is_float = false;
    uint8_t extensible = 0;
    uint32_t channel_mask = 0, channels = 0, sample_rate = 0;
    unsigned bits = 0;
    int64_t data_pos = 0;
    uint64_t data_size = 0;

    // The chunk walk of wav_read: the last "fmt " and "data" chunks count,
    // and every other chunk must lie inside the file.
    unsigned char hdr[8];
    while (fread(hdr, 1, 8, f) == 8) {
        const int64_t pos = file_position(f);
        if (pos < 0) return refuse(w);
        const uint32_t size = le32(hdr + 4);
        const int64_t padded = static_cast<int64_t>(size) + (size & 1);
        if (memcmp(hdr, "data", 4) == 0) {
            data_pos = pos;
            data_size = size;
            have_data = true;
            if (!seek_to(f, pos + padded)) break;
        } else if (memcmp(hdr, "fmt ", 4) == 0) {
            if (size < 16) return refuse(w);
            unsigned char fmt[40];
            const size_t want = size < 40 ? size : 40;
            if (fread(fmt, 1, want, f) != want) return refuse(w);
            const uint16_t tag = le16(fmt);
            if (tag == 0xFFFE && size >= 26) {
                const uint16_t sub = le16(fmt + 24);
                if (sub != 1 && sub != 3) return refuse(w);
                extensible = 1;
                channel_mask = le32(fmt + 20);
                is_float = sub == 3;
            } else {
                if (tag != 1 && tag != 3) return refuse(w);
                // As in wav_read, a plain "fmt " after an extensible one keeps its mask.
                is_float = tag == 3;
            }
            channels = le16(fmt + 2);
            sample_rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            have_fmt = true;
            if (!seek_to(f, pos + padded)) break;
        } else {
            if (pos + padded > file_size) return refuse(w);
            if (!seek_to(f, pos + padded)) return refuse(w);
        }
    }

    if (!have_fmt || !have_data) return refuse(w);
    if (is_float ? (bits != 32 && bits != 64) : (bits != 16 && bits != 24 && bits != 32)) return refuse(w);
    if (channels == 0 || sample_rate == 0) return refuse(w);
    const uint64_t frame_bytes = static_cast<uint64_t>(bits / 8) * channels;
    if (data_size % frame_bytes != 0) return refuse(w);
    if (data_pos + static_cast<int64_t>(data_size) > file_size) return refuse(w);

    w->sample_rate = sample_rate;
    w->channels = channels;
    w->format = is_float ? (bits == 32 ? WAV_FORMAT_FLOAT32 : WAV_FORMAT_FLOAT64) : bits;
    w->extensible = extensible;
    w->channel_mask = channel_mask;
    w->frames = data_size / frame_bytes;
    w->data_pos = data_pos;
    return true;
}

bool wav_window_read(wav_window_file *w, uint64_t first, uint64_t count, wav_audio *audio) {
    *audio = wav_audio();
    w->error[0] = '\0';
    if (!w->file || first > w->frames || count > w->frames - first) {
        set_error(w, "the frames asked for lie outside the file");
        return false;
    }
    const uint64_t sample_bytes = bits_of(w->format) / 8;
    const uint64_t channels = w->channels;
    const uint64_t total = count * channels;
    // Within the file, so every product fits: the file's size bounds them.
    if (total > SIZE_MAX / sizeof(double) || total > SIZE_MAX / sample_bytes) {
        set_error(w, "out of memory");
        return false;
    }
    double *samples = nullptr;
    if (total > 0) {
        samples = static_cast<double *>(malloc(static_cast<size_t>(total) * sizeof(double)));
        unsigned char *raw = static_cast<unsigned char *>(malloc(static_cast<size_t>(total * sample_bytes)));
        bool ok = samples && raw;
        if (!ok) set_error(w, "out of memory");
        const int64_t pos = w->data_pos + static_cast<int64_t>(first * channels * sample_bytes);
        if (ok && (!seek_to(w->file, pos) ||
                   fread(raw, 1, static_cast<size_t>(total * sample_bytes), w->file) != total * sample_bytes)) {
            set_error(w, kUnsupported);
            ok = false;
        }
        if (ok) {
            const int64_t bad = convert(raw, total, w->format, samples);
            if (bad >= 0) {
                const uint64_t index = first * channels + static_cast<uint64_t>(bad);
                snprintf(w->error, sizeof w->error,
                         "contains NaN or infinite samples, first at frame %" PRIu64 ", channel %" PRIu64,
                         index / channels, index % channels);
                ok = false;
            }
        }
        free(raw);
        if (!ok) {
            free(samples);
            return false;
        }
    }
    audio->sample_rate = w->sample_rate;
    audio->channels = w->channels;
    audio->format = w->format;
    audio->extensible = w->extensible;
    audio->channel_mask = w->channel_mask;
    audio->samples = samples;
    audio->frames = count;
    return true;
}

void wav_window_close(wav_window_file *w) {
    if (w->file) fclose(w->file);
    w->file = nullptr;
}
