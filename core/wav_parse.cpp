// The chunk walk, the format checks and the sample decoding of the WAV
// readers.
#include "core/wav_parse.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/file_pos.h"
#include "core/wav.h"

namespace {

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Appends one chunk (its header, then padded bytes of payload read from s at
// pos) to keep.
wav_status keep_chunk(const wav_source *s, uint64_t pos, const unsigned char *hdr, int64_t padded,
                      wav_kept_chunks *keep) {
    const uint64_t grown = keep->size + 8 + static_cast<uint64_t>(padded);
    if (grown > keep->capacity) {
        // Doubling: a file of many small chunks must not copy the block once
        // per chunk.
        uint64_t capacity = keep->capacity ? keep->capacity : 256;
        while (capacity < grown) capacity *= 2;
        unsigned char *p = static_cast<unsigned char *>(alloc_block_resize(keep->bytes, capacity, 1));
        if (!p) return wav_status::out_of_memory;
        keep->bytes = p;
        keep->capacity = capacity;
    }
    memcpy(keep->bytes + keep->size, hdr, 8);
    if (padded > 0 && wav_source_read_at(s, pos, keep->bytes + keep->size + 8, static_cast<size_t>(padded)) !=
                          static_cast<size_t>(padded))
        return wav_status::unsupported;
    keep->size = grown;
    return wav_status::ok;
}

// The chunk walk's reads, a block at a time: millions of tiny chunks cost
// a read per block, not a seek and a read each.
struct chunk_reader {
    const wav_source *source;
    unsigned char block[16384];
    uint64_t start = 0;  // source position of block[0]
    size_t length = 0;   // bytes of block that hold the source

    // Up to n (at most 64) bytes at pos into out; the count, short only at
    // the end of the source.
    size_t read(uint64_t pos, unsigned char *out, size_t n) {
        if (pos < start || pos - start + n > length) {
            start = pos;
            length = wav_source_read_at(source, pos, block, sizeof block);
        }
        const uint64_t at = pos - start;
        const size_t have = at >= length ? 0 : length - at < n ? static_cast<size_t>(length - at) : n;
        if (have > 0) memcpy(out, block + at, have);
        return have;
    }
};

}  // namespace

size_t wav_source_read(wav_source *s, void *dst, size_t n) {
    if (s->file) return fread(dst, 1, n, s->file);
    const uint64_t left = s->pos < s->size ? s->size - s->pos : 0;
    const size_t take = n < left ? n : static_cast<size_t>(left);
    if (take > 0) memcpy(dst, s->bytes + s->pos, take);
    s->pos += take;
    return take;
}

bool wav_source_seek(wav_source *s, int64_t pos) {
    if (pos < 0) return false;
    if (s->file) return file_seek_to(s->file, pos);
    s->pos = static_cast<uint64_t>(pos);
    return true;
}

int64_t wav_source_size(wav_source *s) {
    if (s->file) return file_size_of(s->file);
    return s->size <= uint64_t(INT64_MAX) ? static_cast<int64_t>(s->size) : -1;
}

wav_status wav_parse_header(wav_source *f, wav_header *header, wav_kept_chunks *keep) {
    const wav_status refused = wav_status::unsupported;
    // Every size in the file is checked against what the file really holds
    // before anything of that size is allocated or skipped.
    const int64_t file_size = wav_source_size(f);
    if (file_size < 0) return refused;
    chunk_reader reader;
    reader.source = f;

    unsigned char head[12];
    if (reader.read(0, head, 12) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return refused;

    bool have_fmt = false, have_data = false, is_float = false;
    uint8_t extensible = 0;
    uint32_t channel_mask = 0, channels = 0, sample_rate = 0;
    unsigned bits = 0;
    int64_t data_pos = 0;
    uint64_t data_size = 0;
    // Once the format and a whole data chunk are known, what follows cannot
    // take the audio away: a tag appended by a tagger (ID3v1's "TAG" and 125
    // bytes) or a chunk cut short there ends the walk instead of refusing
    // the file.
    const auto audio_whole = [&] {
        return have_fmt && have_data && data_pos + static_cast<int64_t>(data_size) <= file_size;
    };

    // A chunk before the audio that the source ends inside: the file was
    // cut short, and its audio went with it.
    const auto cut_short = [&](const unsigned char *name, uint32_t size, int64_t body) {
        memcpy(header->cut_chunk, name, 4);
        header->cut_chunk[4] = '\0';
        header->data_claimed = size;
        header->data_available = body < file_size ? static_cast<uint64_t>(file_size - body) : 0;
        return wav_status::cut_short;
    };

    unsigned char hdr[8];
    int64_t pos = 12;
    while (reader.read(static_cast<uint64_t>(pos), hdr, 8) == 8) {
        // A chunk is named by four printable characters. Anything else is
        // bytes after the last chunk (zero padding, a truncated copy's
        // garbage): the walk ends there instead of stepping through them 8
        // bytes at a time, and nothing of them is kept.
        bool named = true;
        for (int i = 0; i < 4; ++i) named = named && hdr[i] >= 0x20 && hdr[i] <= 0x7E;
        if (!named) break;
        const int64_t body = pos + 8;
        const uint32_t size = le32(hdr + 4);
        const int64_t padded = static_cast<int64_t>(size) + (size & 1);
        pos = body + padded;
        if (memcmp(hdr, "data", 4) == 0) {
            data_pos = body;
            data_size = size;
            have_data = true;
        } else if (memcmp(hdr, "fmt ", 4) == 0) {
            if (size < 16) return refused;
            unsigned char fmt[40];
            const size_t want = size < 40 ? size : 40;
            if (reader.read(static_cast<uint64_t>(body), fmt, want) != want) {
                if (audio_whole()) break;
                return cut_short(hdr, size, body);
            }
            const uint16_t tag = le16(fmt);
            if (tag == 0xFFFE && size >= 26) {
                const uint16_t sub = le16(fmt + 24);
                if (sub != 1 && sub != 3) return refused;
                extensible = 1;
                channel_mask = le32(fmt + 20);
                is_float = sub == 3;
            } else {
                if (tag != 1 && tag != 3) return refused;
                // A plain "fmt " after an extensible one keeps its mask.
                is_float = tag == 3;
            }
            channels = le16(fmt + 2);
            sample_rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            have_fmt = true;
            if (pos > file_size && !audio_whole()) return cut_short(hdr, size, body);
        } else {
            // A stated size beyond the end of the file fails before anything
            // is grown or skipped, unless the audio is whole already.
            if (pos > file_size) {
                if (audio_whole()) break;
                return cut_short(hdr, size, body);
            }
            // Chunks are kept for a writer up to a bounded total; a bigger one
            // (a huge JUNK or padding chunk) is skipped like any unkept chunk.
            if (keep && keep->size + 8 + static_cast<uint64_t>(padded) <= WAV_KEPT_CHUNKS_MAX) {
                const wav_status kept = keep_chunk(f, static_cast<uint64_t>(body), hdr, padded, keep);
                if (kept != wav_status::ok) return kept;
            }
        }
    }

    if (!have_fmt || !have_data) return refused;
    if (is_float ? (bits != 32 && bits != 64) : (bits != 16 && bits != 24 && bits != 32)) return refused;
    if (channels == 0 || sample_rate == 0) return refused;
    // A recorder that stopped before it wrote the final size leaves a data
    // chunk that claims more than follows (0xFFFFFFFF, or the planned size);
    // that is said before any check of the size's own shape.
    if (data_pos + static_cast<int64_t>(data_size) > file_size) {
        header->data_claimed = data_size;
        header->data_available = static_cast<uint64_t>(file_size - data_pos);
        return wav_status::truncated;
    }
    // A supported format whose data chunk ends inside a frame (a stray byte,
    // a size of 0xFFFFFFFF in a file past 4 GiB): said as such, since the
    // format itself is fine.
    const uint32_t frame_bytes = bits / 8 * channels;
    if (data_size % frame_bytes != 0) {
        header->data_claimed = data_size;
        header->frame_bytes = frame_bytes;
        return wav_status::partial_frame;
    }

    header->sample_rate = sample_rate;
    header->channels = channels;
    header->format = is_float ? (bits == 32 ? WAV_FORMAT_FLOAT32 : WAV_FORMAT_FLOAT64) : bits;
    header->extensible = extensible;
    header->channel_mask = channel_mask;
    header->frames = data_size / frame_bytes;
    header->data_pos = data_pos;
    // Told by the size alone: the audio stays what the data chunk claims.
    if (uint64_t(file_size) > WAV_RIFF_BYTES_MAX) header->oversized_file_bytes = uint64_t(file_size);
    return wav_status::ok;
}

namespace {

// A 32-bit float's bits that are NaN or infinity.
bool float32_refused(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u; }

// NaN and infinity, and magnitudes of 2^448 or more, whose sums of squares
// could overflow: every level and ratio would follow. `upper` is the upper
// 32-bit word of a 64-bit float.
bool float64_refused(uint32_t upper) { return ((upper >> 20) & 0x7FF) >= WAV_FLOAT64_LIMIT_EXPONENT; }

// The 24-bit code at p: the 24 bits at the top of a 32-bit word, shifted
// back to sign-extend.
int32_t le24_code(const unsigned char *p) {
    const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 24);
    return static_cast<int32_t>(u) >> 8;
}

// wav_decode (packed false: doubles) and wav_decode_packed (packed true:
// each sample at its kind's width). One loop per layout keeps the inner
// loops free of format branches.
template <bool packed>
int64_t decode_block(const unsigned char *src, uint64_t count, uint32_t format, void *dst) {
    double *wide = static_cast<double *>(dst);
    if (format == WAV_FORMAT_FLOAT32) {
        int64_t first_bad = -1;
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t u = le32(src + 4 * i);
            if (float32_refused(u) && first_bad < 0) first_bad = static_cast<int64_t>(i);
            float f;
            memcpy(&f, &u, 4);
            if constexpr (packed) static_cast<float *>(dst)[i] = f;
            else wide[i] = f;
        }
        return first_bad;
    }
    if (format == WAV_FORMAT_FLOAT64) {
        int64_t first_bad = -1;
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t upper = le32(src + 8 * i + 4);
            const uint64_t u = static_cast<uint64_t>(le32(src + 8 * i)) | (static_cast<uint64_t>(upper) << 32);
            if (float64_refused(upper) && first_bad < 0) first_bad = static_cast<int64_t>(i);
            memcpy(wide + i, &u, 8);
        }
        return first_bad;
    }
    const double divisor = sample_code_divisor(sample_kind_of_format(format));
    const auto codes = [&](auto code_at) {
        using code_type = decltype(code_at(uint64_t(0)));
        for (uint64_t i = 0; i < count; ++i) {
            const code_type c = code_at(i);
            if constexpr (packed) static_cast<code_type *>(dst)[i] = c;
            else wide[i] = c / divisor;
        }
    };
    if (format == 16)
        codes([&](uint64_t i) { return static_cast<int16_t>(le16(src + 2 * i)); });
    else if (format == 24)
        codes([&](uint64_t i) { return le24_code(src + 3 * i); });
    else
        codes([&](uint64_t i) { return static_cast<int32_t>(le32(src + 4 * i)); });
    return -1;
}

}  // namespace

int64_t wav_decode(const unsigned char *src, uint64_t count, uint32_t format, double *dst) {
    return decode_block<false>(src, count, format, dst);
}

int64_t wav_decode_packed(const unsigned char *src, uint64_t count, uint32_t format, void *dst) {
    return decode_block<true>(src, count, format, dst);
}

int64_t wav_find_non_finite(const unsigned char *src, uint64_t count, uint32_t format) {
    if (format == WAV_FORMAT_FLOAT32) {
        for (uint64_t i = 0; i < count; ++i)
            if (float32_refused(le32(src + 4 * i))) return static_cast<int64_t>(i);
    } else if (format == WAV_FORMAT_FLOAT64) {
        // The exponent lies in the upper word.
        for (uint64_t i = 0; i < count; ++i)
            if (float64_refused(le32(src + 8 * i + 4))) return static_cast<int64_t>(i);
    }
    return -1;
}

bool wav_sample_is_finite(const unsigned char *src, uint64_t index, uint32_t format) {
    if (format == WAV_FORMAT_FLOAT32) return !float32_refused(le32(src + 4 * index));
    if (format == WAV_FORMAT_FLOAT64) return ((le32(src + 8 * index + 4) >> 20) & 0x7FF) != 0x7FF;
    return true;
}

wav_status wav_non_finite(wav_error *error, uint64_t index, uint32_t channels, bool finite) {
    error->status = finite ? wav_status::too_large : wav_status::non_finite;
    error->sample = index;
    error->channels = channels;
    return error->status;
}

size_t wav_source_read_at(const wav_source *s, uint64_t pos, void *dst, size_t n) {
    if (s->file) return pos > uint64_t(INT64_MAX) ? 0 : file_read_at(s->file, int64_t(pos), dst, n);
    const uint64_t left = pos < s->size ? s->size - pos : 0;
    const size_t take = n < left ? n : static_cast<size_t>(left);
    if (take > 0) memcpy(dst, s->bytes + pos, take);
    return take;
}

wav_status wav_read_samples_with(const wav_source *f, const wav_header &header, uint64_t first, uint64_t count,
                                 void *dst, bool packed, unsigned char *block, wav_error *error) {
    const size_t dst_bytes = packed ? sample_kind_bytes(sample_kind_of_format(header.format)) : sizeof(double);
    const uint64_t sample_bytes = wav_sample_bytes(header.format);
    const uint64_t block_samples = WAV_READ_BLOCK_BYTES / sample_bytes;
    uint64_t at = uint64_t(header.data_pos) + first * sample_bytes;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = count - done < block_samples ? count - done : block_samples;
        const size_t bytes = static_cast<size_t>(n * sample_bytes);
        if (wav_source_read_at(f, at, block, bytes) != bytes) return wav_status::unsupported;
        void *out = static_cast<unsigned char *>(dst) + done * dst_bytes;
        const int64_t bad = packed ? wav_decode_packed(block, n, header.format, out)
                                   : wav_decode(block, n, header.format, static_cast<double *>(out));
        if (bad >= 0)
            return wav_non_finite(error, first + done + static_cast<uint64_t>(bad), header.channels,
                                  wav_sample_is_finite(block, static_cast<uint64_t>(bad), header.format));
        done += n;
        at += bytes;
    }
    return wav_status::ok;
}

wav_status wav_read_samples(const wav_source *f, const wav_header &header, uint64_t first, uint64_t count, void *dst,
                            bool packed, wav_error *error) {
    if (count == 0) return wav_status::ok;
    heap_array<unsigned char> block = alloc_array<unsigned char>(WAV_READ_BLOCK_BYTES);
    if (!block) return wav_status::out_of_memory;
    return wav_read_samples_with(f, header, first, count, dst, packed, block.get(), error);
}

void wav_header_error(const wav_header &h, wav_status status, wav_error *error) {
    error->status = status;
    if (status != wav_status::truncated && status != wav_status::cut_short && status != wav_status::partial_frame)
        return;
    error->claimed = h.data_claimed;
    error->available = h.data_available;
    error->frame_bytes = h.frame_bytes;
    memcpy(error->chunk, h.cut_chunk, sizeof error->chunk);
}

void wav_error_text(const wav_error &e, char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    switch (e.status) {
        case wav_status::ok: snprintf(out, capacity, "%s", ""); return;
        case wav_status::cannot_open:
            if (e.system_error == ENOENT || e.system_error == ENOTDIR)
                snprintf(out, capacity, "%s", "file not found");
            else
                snprintf(out, capacity, "cannot open: %s", strerror(e.system_error));
            return;
        case wav_status::truncated:
            snprintf(out, capacity, "data chunk claims %" PRIu64 " bytes but only %" PRIu64 " follow", e.claimed,
                     e.available);
            return;
        case wav_status::cut_short:
            snprintf(out, capacity,
                     "file cut short: the '%s' chunk claims %" PRIu64 " bytes but only %" PRIu64 " follow",
                     e.chunk, e.claimed, e.available);
            return;
        case wav_status::partial_frame:
            snprintf(out, capacity, "data chunk holds %" PRIu64 " bytes, not a whole number of %" PRIu32 "-byte frames",
                     e.claimed, e.frame_bytes);
            return;
        case wav_status::not_regular: snprintf(out, capacity, "%s", "not a regular file"); return;
        case wav_status::unsupported:
            snprintf(out, capacity, "%s", "not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file");
            return;
        case wav_status::non_finite: {
            const uint64_t channels = e.channels ? e.channels : 1;
            snprintf(out, capacity, "contains NaN or infinite samples, first at frame %" PRIu64 ", channel %" PRIu64,
                     e.sample / channels, e.sample % channels);
            return;
        }
        case wav_status::too_large: {
            const uint64_t channels = e.channels ? e.channels : 1;
            snprintf(out, capacity,
                     "contains samples too large to measure (magnitude 2^448 or more), first at frame %" PRIu64
                     ", channel %" PRIu64,
                     e.sample / channels, e.sample % channels);
            return;
        }
        case wav_status::out_of_memory: snprintf(out, capacity, "%s", "out of memory"); return;
        case wav_status::outside: snprintf(out, capacity, "%s", "the frames asked for lie outside the file"); return;
    }
    snprintf(out, capacity, "%s", "");
}
