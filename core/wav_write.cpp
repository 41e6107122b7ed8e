// WAV writer: headers, sample conversion and the staged write.
#include "core/wav_write.h"

#include <cmath>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/types.h>
#endif

#include "core/file_ops.h"
#include "core/file_pos.h"
#include "core/wav.h"

namespace {

constexpr uint64_t RIFF_LIMIT = 0xFFFFFFFFu;  // the largest value of a 32-bit size field

// A streamed file hands this many bytes at a time to the disk's writeback.
constexpr uint64_t STREAM_SYNC_BYTES = uint64_t(16) << 20;

// Samples are converted this many at a time into one byte block and handed
// to the stream with one write.
constexpr int64_t BLOCK_SAMPLES = 8192;

const unsigned char PCM_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const unsigned char FLOAT_GUID[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A header assembled byte by byte, little-endian.
struct header_bytes {
    unsigned char bytes[80];
    size_t size = 0;
    void tag(const char *four) {
        memcpy(bytes + size, four, 4);
        size += 4;
    }
    void u16(uint32_t v) {
        bytes[size++] = static_cast<unsigned char>(v & 0xFF);
        bytes[size++] = static_cast<unsigned char>((v >> 8) & 0xFF);
    }
    void u32(uint64_t v) {
        for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
    void raw(const unsigned char *p, size_t n) {
        memcpy(bytes + size, p, n);
        size += n;
    }
};

// The sizes of one file's sample data, checked against what a header holds.
struct data_layout {
    uint32_t format = 0;      // the format code
    uint32_t bits = 0;        // 16, 24, 32 or 64
    bool is_float = false;
    uint64_t count = 0;       // samples, frames x channels
    uint64_t data_bytes = 0;  // bytes of the data chunk's payload
    uint32_t byte_rate = 0;
    uint32_t block_align = 0;
};

bool plan_layout(uint32_t rate, uint32_t channels, uint32_t format, int64_t frames, data_layout *out) {
    if (rate == 0 || channels == 0 || frames < 0) return false;
    data_layout d;
    d.format = format;
    switch (format) {
        case 16: case 24: case 32: d.bits = format; break;
        case 0x120: d.bits = 32; d.is_float = true; break;
        case 0x140: d.bits = 64; d.is_float = true; break;
        default: return false;
    }
    const uint64_t bps = d.bits / 8;
    if (channels > 0xFFFFu / bps) return false;  // block align is a 16-bit field
    d.block_align = static_cast<uint32_t>(channels * bps);
    const uint64_t byte_rate = uint64_t(rate) * d.block_align;
    if (byte_rate > RIFF_LIMIT) return false;
    d.byte_rate = static_cast<uint32_t>(byte_rate);
    const uint64_t f = static_cast<uint64_t>(frames);
    if (f > RIFF_LIMIT / d.block_align) return false;  // the data alone overflows its size field
    d.count = f * channels;
    d.data_bytes = f * d.block_align;
    *out = d;
    return true;
}

// plan_layout for a writer that is handed all its samples at once.
bool plan_samples(uint32_t rate, uint32_t channels, uint32_t format, const double *samples, int64_t frames,
                  data_layout *out) {
    return plan_layout(rate, channels, format, frames, out) && (out->count == 0 || samples);
}

// The chunks of a block that go into the output: each kept chunk as stored
// (header, payload, pad). Calls keep(offset, length) for each, in order, and
// returns their total length. A chunk whose stated size runs past the block
// ends the walk: neither it nor what follows can be framed.
template <typename F>
uint64_t walk_chunks(const unsigned char *block, uint64_t size, F keep) {
    uint64_t total = 0;
    if (!block) return 0;
    uint64_t pos = 0;
    while (size - pos >= 8) {
        const unsigned char *id = block + pos;
        const uint64_t stated = le32(id + 4);
        const uint64_t span = 8 + stated + (stated & 1);
        if (span > size - pos) break;
        const bool own = memcmp(id, "fact", 4) == 0 || memcmp(id, "fmt ", 4) == 0 || memcmp(id, "data", 4) == 0;
        if (!own) {
            keep(pos, span);
            total += span;
        }
        pos += span;
    }
    return total;
}

uint64_t carried_size(const unsigned char *block, uint64_t size) {
    return walk_chunks(block, size, [](uint64_t, uint64_t) {});
}

bool write_carried(FILE *file, const unsigned char *block, uint64_t size) {
    bool ok = true;
    walk_chunks(block, size, [&](uint64_t offset, uint64_t length) {
        if (ok && fwrite(block + offset, 1, size_t(length), file) != size_t(length)) ok = false;
    });
    return ok;
}

// x scaled to a bits-bit code: rounded half away from zero, then clamped to
// the integer range. Clamping the scaled value (not x) keeps the most
// negative code, which the reader maps slightly below -1.0. Every code of
// the three depths fits an int32_t.
inline int32_t to_code(double x, double scale, double lo, double hi) {
    double v = x * scale;
    v = v == v ? v : 0.0;  // the reader never yields a NaN; a caller's array might
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    // Truncation is exact here and so is the remainder v - t (|v| < 2^31),
    // so this is llround without the library call or a branch.
    const int32_t t = static_cast<int32_t>(v);
    const double rest = v - double(t);
    return t + int32_t(rest >= 0.5) - int32_t(rest <= -0.5);
}

// One block of codes, little-endian, width bytes each; returns the bytes written.
template <int width>
size_t encode_block(const double *x, int64_t n, double scale, double lo, double hi, unsigned char *out) {
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t u = static_cast<uint32_t>(to_code(x[i], scale, lo, hi));
        unsigned char *p = out + i * width;
        p[0] = static_cast<unsigned char>(u & 0xFF);
        p[1] = static_cast<unsigned char>((u >> 8) & 0xFF);
        if (width > 2) p[2] = static_cast<unsigned char>((u >> 16) & 0xFF);
        if (width > 3) p[3] = static_cast<unsigned char>((u >> 24) & 0xFF);
    }
    return static_cast<size_t>(n) * width;
}

// Encodes n (at most BLOCK_SAMPLES) samples in the format's bytes into
// out; the byte count, or 0 for n > 0 when a float sample would not be finite
// at the written width (the reader would refuse the file).
size_t encode_samples(uint32_t format, const double *x, int64_t n, unsigned char *out) {
    if (format & WAV_FORMAT_FLOAT) {
        unsigned char *p = out;
        for (int64_t i = 0; i < n; ++i) {
            if (format == WAV_FORMAT_FLOAT32) {
                const float f = static_cast<float>(x[i]);
                if (!std::isfinite(f)) return 0;
                uint32_t u;
                memcpy(&u, &f, 4);
                for (int b = 0; b < 4; ++b) *p++ = static_cast<unsigned char>((u >> (8 * b)) & 0xFF);
            } else {
                if (!std::isfinite(x[i])) return 0;
                uint64_t u;
                memcpy(&u, &x[i], 8);
                for (int b = 0; b < 8; ++b) *p++ = static_cast<unsigned char>((u >> (8 * b)) & 0xFF);
            }
        }
        return static_cast<size_t>(p - out);
    }
    const double scale = format == 16 ? 32767.0 : format == 24 ? 8388607.0 : 2147483647.0;
    const double hi = scale, lo = -scale - 1.0;
    return format == 16   ? encode_block<2>(x, n, scale, lo, hi, out)
           : format == 24 ? encode_block<3>(x, n, scale, lo, hi, out)
                          : encode_block<4>(x, n, scale, lo, hi, out);
}

// count samples in the format's bytes, a block at a time, each block handed
// to put(bytes, n). False on a sample encode_samples refuses or when put
// fails.
template <class Put>
bool put_samples(uint32_t format, const double *samples, uint64_t count, Put put) {
    unsigned char block[BLOCK_SAMPLES * 8];
    for (uint64_t done = 0; done < count;) {
        const int64_t n = count - done < uint64_t(BLOCK_SAMPLES) ? int64_t(count - done) : BLOCK_SAMPLES;
        const size_t bytes = encode_samples(format, samples + done, n, block);
        if (bytes == 0 || !put(block, bytes)) return false;
        done += uint64_t(n);
    }
    return true;
}

// The staged write every path writer ends in: header, samples, an optional
// pad byte, the carried chunks; the destination is replaced only when all of
// it reached the disk.
bool write_file(const char *path, const header_bytes &header, const data_layout &d, const double *samples,
                bool pad, const unsigned char *extra, uint64_t extra_size) {
    staged_file s;
    if (!staged_file_open(&s, path)) return false;
    bool ok = fwrite(header.bytes, 1, header.size, s.file) == header.size;
    if (ok) {
        ok = put_samples(d.format, samples, d.count,
                         [&](const unsigned char *bytes, size_t n) { return fwrite(bytes, 1, n, s.file) == n; });
    }
    if (ok && pad) ok = fputc(0, s.file) != EOF;
    if (ok) ok = write_carried(s.file, extra, extra_size);
    return staged_file_commit(&s, ok);
}

// The "fmt " chunk's common fields after its tag: channels, rate, byte rate,
// block align, bits.
void fmt_fields(header_bytes &h, uint32_t channels, uint32_t rate, const data_layout &d) {
    h.u16(channels);
    h.u32(rate);
    h.u32(d.byte_rate);
    h.u16(d.block_align);
    h.u16(d.bits);
}

// "RIFF" size "WAVE" and the whole "fmt " chunk: plain (tag, and for an
// 18-byte chunk a zero extension size) or extensible (valid bits, channel
// mask and the sub-format GUID).
void riff_and_fmt(header_bytes &h, uint64_t riff_size, uint64_t fmt_size, uint32_t tag, uint32_t channels,
                  uint32_t rate, const data_layout &d, bool extensible, uint32_t mask, const unsigned char *guid) {
    h.tag("RIFF");
    h.u32(riff_size);
    h.tag("WAVE");
    h.tag("fmt ");
    h.u32(fmt_size);
    h.u16(extensible ? 0xFFFE : tag);
    fmt_fields(h, channels, rate, d);
    if (extensible) {
        h.u16(22);
        h.u16(d.bits);
        h.u32(mask);
        h.raw(guid, 16);
    } else if (fmt_size == 18) {
        h.u16(0);
    }
}

// The header of an integer PCM file: the plain 16-byte "fmt " (44 bytes in
// all) or the 40-byte extensible one (68 bytes), for data followed by a pad
// byte when pad is set and carried bytes of further chunks. False when the
// sizes overflow the RIFF size field.
bool pcm_header(header_bytes &h, uint32_t rate, uint32_t channels, const data_layout &d, bool extensible,
                uint32_t mask, bool pad, uint64_t carried) {
    const uint64_t fmt_size = extensible ? 40 : 16;
    const uint64_t riff = 4 + (8 + fmt_size) + 8 + d.data_bytes + (pad ? 1 : 0);
    if (riff > RIFF_LIMIT || carried > RIFF_LIMIT - riff) return false;
    riff_and_fmt(h, riff + carried, fmt_size, 1, channels, rate, d, extensible, mask, PCM_GUID);
    h.tag("data");
    h.u32(d.data_bytes);
    return true;
}

// The header of a float file: 58 bytes plain, 80 extensible, with its
// "fact" chunk, for data followed by carried bytes of further chunks. False
// when the sizes overflow the RIFF size field.
bool float_header(header_bytes &h, uint32_t rate, uint32_t channels, const data_layout &d, int64_t frames,
                  bool extensible, uint32_t mask, uint64_t carried) {
    const uint64_t fmt_size = extensible ? 40 : 18;
    const uint64_t riff = 4 + (8 + fmt_size) + 12 + 8 + d.data_bytes;
    if (riff > RIFF_LIMIT || carried > RIFF_LIMIT - riff) return false;
    riff_and_fmt(h, riff + carried, fmt_size, 3, channels, rate, d, extensible, mask, FLOAT_GUID);
    h.tag("fact");
    h.u32(4);
    h.u32(static_cast<uint64_t>(frames));
    h.tag("data");
    h.u32(d.data_bytes);
    return true;
}

// Integer PCM, plain or extensible, followed by the carried chunks.
bool write_pcm_file(const char *path, uint32_t rate, uint32_t channels, const data_layout &d, const double *samples,
                    bool extensible, uint32_t mask, const unsigned char *extra, uint64_t extra_size) {
    const uint64_t carried = carried_size(extra, extra_size);
    const bool pad = (d.data_bytes & 1) != 0;
    header_bytes h;
    if (!pcm_header(h, rate, channels, d, extensible, mask, pad, carried)) return false;
    return write_file(path, h, d, samples, pad, extra, extra_size);
}

}  // namespace


bool wav_write_float(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                     uint8_t extensible, uint32_t channel_mask, const double *samples, int64_t frames,
                     const unsigned char *extra, uint64_t extra_size) {
    if (!path || (format != 0x120 && format != 0x140)) return false;
    data_layout d;
    if (!plan_samples(sample_rate, channels, format, samples, frames, &d)) return false;
    header_bytes h;
    if (!float_header(h, sample_rate, channels, d, frames, extensible != 0, channel_mask,
                      carried_size(extra, extra_size)))
        return false;
    return write_file(path, h, d, samples, false, extra, extra_size);
}

bool wav_write_with_chunks(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                           const double *samples, int64_t frames, const unsigned char *chunks,
                           uint64_t chunks_size) {
    if (!path) return false;
    if (format == 0x120 || format == 0x140)
        return wav_write_float(path, sample_rate, channels, format, 0, 0, samples, frames, chunks, chunks_size);
    data_layout d;
    if (!plan_samples(sample_rate, channels, format, samples, frames, &d)) return false;
    return write_pcm_file(path, sample_rate, channels, d, samples, false, 0, chunks, chunks_size);
}

bool wav_write(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format, const double *samples,
               int64_t frames) {
    return wav_write_with_chunks(path, sample_rate, channels, format, samples, frames, nullptr, 0);
}

bool wav_write_extensible(const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                          uint32_t channel_mask, const double *samples, int64_t frames) {
    if (!path) return false;
    if (format == 0x120 || format == 0x140)
        return wav_write_float(path, sample_rate, channels, format, 1, channel_mask, samples, frames, nullptr, 0);
    data_layout d;
    if (!plan_samples(sample_rate, channels, format, samples, frames, &d)) return false;
    return write_pcm_file(path, sample_rate, channels, d, samples, true, channel_mask, nullptr, 0);
}

bool wav_stream_open(wav_stream *s, const char *path, uint32_t sample_rate, uint32_t channels, uint32_t format,
                     int64_t frames) {
    *s = wav_stream();
    data_layout d;
    if (!path || !plan_layout(sample_rate, channels, format, frames, &d)) return false;
    header_bytes h;
    const bool pad = (d.data_bytes & 1) != 0;
    if (!(d.is_float ? float_header(h, sample_rate, channels, d, frames, false, 0, 0)
                     : pcm_header(h, sample_rate, channels, d, false, 0, pad, 0)))
        return false;
    if (!staged_file_open(&s->staged, path)) return false;
    if (fwrite(h.bytes, 1, h.size, s->staged.file) != h.size) {
        staged_file_abort(&s->staged);
        return false;
    }
    s->bytes_left = d.data_bytes;
    s->format = format;
    s->pad = pad;
    return true;
}

bool wav_stream_write(wav_stream *s, const void *bytes, size_t n) {
    if (!s->staged.file || n > s->bytes_left) return false;
    if (fwrite(bytes, 1, n, s->staged.file) != n) return false;
    s->bytes_left -= n;
    s->unsynced += n;
#if defined(__linux__)
    // Start writing what has piled up to the disk now, while the copy goes
    // on, rather than all of it at the closing sync (which still waits for
    // every byte). A hint: a failure here changes nothing.
    if (s->unsynced >= STREAM_SYNC_BYTES) {
        if (fflush(s->staged.file) != 0) return false;
        const int64_t end = file_position(s->staged.file);
        if (end > 0) sync_file_range(fileno(s->staged.file), 0, static_cast<off_t>(end), SYNC_FILE_RANGE_WRITE);
        s->unsynced = 0;
    }
#endif
    return true;
}

bool wav_stream_write_samples(wav_stream *s, const double *samples, int64_t count) {
    if (count < 0 || (count > 0 && !samples)) return false;
    return put_samples(s->format, samples, uint64_t(count),
                       [&](const unsigned char *bytes, size_t n) { return wav_stream_write(s, bytes, n); });
}

bool wav_stream_commit(wav_stream *s, output_set *set) {
    bool complete = s->staged.file && s->bytes_left == 0;
    if (complete && s->pad) complete = fputc(0, s->staged.file) != EOF;
    return staged_file_done(&s->staged, complete, set);
}

void wav_stream_abort(wav_stream *s) { staged_file_abort(&s->staged); }
