// The WAV reader against files written by sox, hand-built edge cases,
// truncations and header corruptions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/alloc.h"
#include "core/wav.h"
#include "core/wav_copy.h"
#include "core/wav_parse.h"
#include "core/wav_window.h"
#include "test_support.h"

using namespace ts;

namespace {

// Reads a file and keeps the record for inspection; frees it on scope exit.
// One read of a file, from its path; the same bytes read from memory must
// give the same record, samples and status.
struct read_result {
    wav_audio audio;
    wav_error error;
    bool ok = false;
    explicit read_result(const std::string &path, bool from_memory_too = true) {
        ok = wav_read(path.c_str(), &audio, &error);
        if (!from_memory_too || error.status == wav_status::cannot_open || error.status == wav_status::not_regular)
            return;
        const std::string bytes = read_file(path);
        wav_audio from_memory;
        wav_error memory_error;
        EXPECT_EQ(wav_read_memory(bytes.data(), bytes.size(), &from_memory, &memory_error), ok);
        EXPECT_EQ(memory_error.status, error.status);
        EXPECT_EQ(memory_error.sample, error.sample);
        EXPECT_EQ(from_memory.frames, audio.frames);
        EXPECT_EQ(from_memory.format, audio.format);
        EXPECT_EQ(from_memory.other_chunks_size, audio.other_chunks_size);
        if (ok && audio.frames > 0) {
            EXPECT_EQ(from_memory.samples.kind, audio.samples.kind);
            EXPECT_EQ(memcmp(from_memory.samples.base, audio.samples.base,
                             audio.frames * audio.channels * sample_kind_bytes(audio.samples.kind)),
                      0);
        }
        wav_free(&from_memory);
    }
    ~read_result() { wav_free(&audio); }
    std::string reason() const { return ts::reason(error); }
    double at(uint64_t frame, uint32_t ch) const { return audio.samples[frame * audio.channels + ch]; }
};

bool record_is_zero(const wav_audio &a) {
    return a.sample_rate == 0 && a.channels == 0 && a.format == 0 && a.extensible == 0 && a.channel_mask == 0 &&
           a.samples == nullptr && a.frames == 0 && a.other_chunks == nullptr && a.other_chunks_size == 0 &&
           a.oversized_file_bytes == 0;
}

std::string pcm16(std::initializer_list<int> codes) {
    std::string d;
    for (int c : codes) put_u16(d, static_cast<uint16_t>(c));
    return d;
}

}  // namespace

// sox writes each accepted format; the record must show the header sox really
// wrote and sample values that follow exactly from the 16-bit codes fed in.
TEST(WavReadSox, EveryFormatSoxWrites) {
    ASSERT_TRUE(have_program("sox")) << "sox is needed (apt-get install sox)";
    temp_dir dir;
    const std::vector<int> codes = {16384, -16384, -32768, 32767, 1, -1};
    std::string raw;
    for (int c : codes) put_u16(raw, static_cast<uint16_t>(c));
    write_file(dir.file("in.raw"), raw);

    struct sox_case {
        const char *name;
        const char *args;  // output encoding and file type
        int channels;
        uint32_t format;
        uint8_t extensible;
        uint32_t mask;
        uint64_t kept;  // bytes of other chunks (sox adds a 4-byte "fact" chunk)
        double scale;   // value = code * scale
    };
    const double c24 = 256.0 / 8388607.0, c32 = 65536.0 / 2147483647.0, cf = 1.0 / 32768.0;
    const sox_case cases[] = {
        {"int16 plain", "-b 16 -t wav", 2, 16, 0, 0, 0, 1.0 / 32767.0},
        {"int16 extensible (3 channels)", "-b 16 -t wav", 3, 16, 1, 0, 12, 1.0 / 32767.0},
        {"int24 extensible", "-b 24 -t wav", 2, 24, 1, 3, 12, c24},
        {"int24 plain", "-b 24 -t wavpcm", 2, 24, 0, 0, 0, c24},
        {"int32 extensible", "-b 32 -t wav", 2, 32, 1, 3, 12, c32},
        {"int32 plain", "-b 32 -t wavpcm", 2, 32, 0, 0, 0, c32},
        {"float32", "-e floating-point -b 32 -t wav", 2, WAV_FORMAT_FLOAT32, 0, 0, 12, cf},
        {"float64", "-e floating-point -b 64 -t wav", 2, WAV_FORMAT_FLOAT64, 0, 0, 12, cf},
    };
    for (const sox_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("out.wav");
        ASSERT_EQ(shell("sox -t raw -e signed -b 16 -r 48000 -c " + std::to_string(c.channels) + " '" +
                        dir.file("in.raw") + "' " + c.args + " '" + out + "'"),
                  0);
        read_result r(out);
        ASSERT_TRUE(r.ok) << r.reason();
        EXPECT_EQ(r.audio.sample_rate, 48000u);
        EXPECT_EQ(r.audio.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(r.audio.format, c.format);
        EXPECT_EQ(r.audio.extensible, c.extensible);
        EXPECT_EQ(r.audio.channel_mask, c.mask);
        EXPECT_EQ(r.audio.other_chunks_size, c.kept);
        if (c.kept) {
            EXPECT_EQ(0, memcmp(r.audio.other_chunks, "fact", 4));
        }
        ASSERT_EQ(r.audio.frames * r.audio.channels, codes.size());
        for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(r.audio.samples[i], codes[i] * c.scale) << "sample " << i;
    }
}

// Hand-built files for the rules of the chunk walk and the formats.
TEST(WavRead, EdgeCases) {
    const std::string fmt16s = fmt_chunk(1, 2, 48000, 16), fmt16m = fmt_chunk(1, 1, 48000, 16);
    std::string list_past_end;
    put_tag(list_past_end, "LIST");
    put_u32(list_past_end, 0xFFFFFFF0u);
    std::string data_past_end;
    put_tag(data_past_end, "data");
    put_u32(data_past_end, 4000);
    data_past_end += pcm16({1, 2});
    std::string fmt18;  // an extensible tag with no room for the sub-format
    {
        std::string p;
        put_u16(p, 0xFFFE);
        put_u16(p, 1);
        put_u32(p, 48000);
        put_u32(p, 96000);
        put_u16(p, 2);
        put_u16(p, 16);
        put_u16(p, 0);
        fmt18 = chunk("fmt ", p);
    }
    std::string short_fmt = chunk("fmt ", std::string(14, '\0'));
    // Its 16 bytes of fields and 24 more, of the 48 it claims.
    std::string fmt_claiming_48 = fmt16m.substr(0, 4);
    put_u32(fmt_claiming_48, 48);
    fmt_claiming_48 += fmt16m.substr(8) + std::string(24, '\0');
    std::string f64;
    {
        double v[2] = {0.25, -1e134};  // just below the 64-bit limit of 2^448
        f64.append(reinterpret_cast<const char *>(v), 16);
    }

    struct edge_case {
        const char *name;
        std::string bytes;
        bool ok;
        uint32_t format, channels;
        uint64_t frames, kept;
        std::vector<double> values;
        std::string reason = "not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file";
    };
    // What a recorder that stopped before writing the final sizes leaves.
    std::string data_all_ones;
    put_tag(data_all_ones, "data");
    put_u32(data_all_ones, 0xFFFFFFFFu);
    data_all_ones += pcm16({1, 2, 3});
    const std::vector<edge_case> cases = {
        {"canonical 16-bit stereo", riff(fmt16s + chunk("data", pcm16({16384, -16384}))), true, 16, 2, 1, 0,
         {16384 / 32767.0, -16384 / 32767.0}},
        {"most negative 16-bit code", riff(fmt16m + chunk("data", pcm16({-32768}))), true, 16, 1, 1, 0, {-32768 / 32767.0}},
        {"most negative 24-bit code", riff(fmt_chunk(1, 1, 48000, 24) + chunk("data", std::string("\x00\x00\x80", 3))),
         true, 24, 1, 1, 0, {-8388608 / 8388607.0}},
        {"LIST before fmt, odd cue after data",
         riff(chunk("LIST", "abcd") + fmt16m + chunk("data", pcm16({7})) + chunk("cue ", "xyz")), true, 16, 1, 1,
         8 + 4 + 8 + 4, {7 / 32767.0}},
        {"second data chunk wins", riff(fmt16m + chunk("data", pcm16({1})) + chunk("data", pcm16({2, 3}))), true, 16, 1,
         2, 0, {2 / 32767.0, 3 / 32767.0}},
        {"extensible float64", riff(fmt_extensible(1, 44100, 64, 4, 3) + chunk("data", f64)), true,
         WAV_FORMAT_FLOAT64, 1, 2, 0, {0.25, -1e134}},
        {"zero-length data", riff(fmt16s + chunk("data", "")), true, 16, 2, 0, 0, {}},
        {"three stray bytes at the end", riff(fmt16m + chunk("data", pcm16({5}))) + "abc", true, 16, 1, 1, 0,
         {5 / 32767.0}},
        {"extensible fmt of 18 bytes", riff(fmt18 + chunk("data", pcm16({1}))), false, 0, 0, 0, 0, {}},
        {"fmt shorter than 16 bytes", riff(short_fmt + chunk("data", pcm16({1}))), false, 0, 0, 0, 0, {}},
        {"float tag with 16 bits", riff(fmt_chunk(3, 1, 48000, 16) + chunk("data", pcm16({1}))), false, 0, 0, 0, 0, {}},
        {"8-bit PCM", riff(fmt_chunk(1, 1, 48000, 8) + chunk("data", "ab")), false, 0, 0, 0, 0, {}},
        {"64-bit integer PCM", riff(fmt_chunk(1, 1, 48000, 64) + chunk("data", std::string(8, '\0'))), false, 0, 0, 0, 0, {}},
        {"unknown format tag", riff(fmt_chunk(2, 1, 48000, 16) + chunk("data", pcm16({1}))), false, 0, 0, 0, 0, {}},
        {"extensible with sub-format 2", riff(fmt_extensible(1, 48000, 16, 4, 2) + chunk("data", pcm16({1}))), false, 0,
         0, 0, 0, {}},
        // A supported format whose data chunk ends inside a frame: the
        // reason is the chunk's size, not the format.
        {"16-bit mono data of 7 bytes", riff(fmt16m + chunk("data", "1234567", false)), false, 0, 0, 0, 0, {},
         "data chunk holds 7 bytes, not a whole number of 2-byte frames"},
        {"16-bit mono data of 2001 bytes", riff(fmt16m + chunk("data", std::string(2001, '\x11'))), false, 0, 0, 0,
         0, {}, "data chunk holds 2001 bytes, not a whole number of 2-byte frames"},
        {"24-bit stereo data of 8 bytes", riff(fmt_chunk(1, 2, 48000, 24) + chunk("data", std::string(8, '\0'))),
         false, 0, 0, 0, 0, {}, "data chunk holds 8 bytes, not a whole number of 6-byte frames"},
        {"extensible float64 stereo data of 24 bytes",
         riff(fmt_extensible(2, 48000, 64, 3, 3) + chunk("data", std::string(24, '\0'))), false, 0, 0, 0, 0, {},
         "data chunk holds 24 bytes, not a whole number of 16-byte frames"},
        {"8-bit PCM with an odd data chunk: the format is what is refused",
         riff(fmt_chunk(1, 2, 48000, 8) + chunk("data", "abc")), false, 0, 0, 0, 0, {}},
        {"data past the end of the file", riff(fmt16m + data_past_end), false, 0, 0, 0, 0, {},
         "data chunk claims 4000 bytes but only 4 follow"},
        {"data size 0xFFFFFFFF, an odd count of bytes", riff(fmt16s + data_all_ones), false, 0, 0, 0, 0, {},
         "data chunk claims 4294967295 bytes but only 6 follow"},
        // A chunk before the audio that the file ends inside: the file was cut short.
        {"LIST claiming 4 GiB", riff(list_past_end), false, 0, 0, 0, 0, {},
         "file cut short: the 'LIST' chunk claims 4294967280 bytes but only 0 follow"},
        {"LIST claiming 4 GiB after fmt", riff(fmt16m + list_past_end + chunk("data", pcm16({1}))), false, 0, 0, 0, 0,
         {}, "file cut short: the 'LIST' chunk claims 4294967280 bytes but only 10 follow"},
        {"fmt cut within its fields", riff(fmt16m.substr(0, 8 + 10)), false, 0, 0, 0, 0, {},
         "file cut short: the 'fmt ' chunk claims 16 bytes but only 10 follow"},
        {"fmt whose size runs past the end", riff(fmt_claiming_48), false, 0, 0, 0, 0, {},
         "file cut short: the 'fmt ' chunk claims 48 bytes but only 40 follow"},
        {"data before an fmt whose size runs past the end", riff(chunk("data", pcm16({4})) + fmt_claiming_48),
         true, 16, 1, 1, 0, {4 / 32767.0}},
        {"no data chunk", riff(fmt16m), false, 0, 0, 0, 0, {}},
        {"no fmt chunk", riff(chunk("data", pcm16({1}))), false, 0, 0, 0, 0, {}},
        {"zero channels", riff(fmt_chunk(1, 0, 48000, 16) + chunk("data", "")), false, 0, 0, 0, 0, {}},
        {"zero sample rate", riff(fmt_chunk(1, 1, 0, 16) + chunk("data", pcm16({1}))), false, 0, 0, 0, 0, {}},
        {"big-endian RIFX", "RIFX" + riff(fmt16m + chunk("data", pcm16({1}))).substr(4), false, 0, 0, 0, 0, {}},
        {"not RIFF at all (MP3 frame)", std::string("\xFF\xFB\x90\x64\x00\x00\x00\x00\x00\x00\x00\x00", 12), false, 0, 0,
         0, 0, {}},
        {"empty file", "", false, 0, 0, 0, 0, {}},
    };
    temp_dir dir;
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("f.wav"), c.bytes);
        read_result r(dir.file("f.wav"));
        ASSERT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(record_is_zero(r.audio));
            EXPECT_EQ(r.error.status, c.reason.compare(0, 17, "data chunk claims") == 0 ? wav_status::truncated
                                      : c.reason.compare(0, 16, "data chunk holds") == 0 ? wav_status::partial_frame
                                      : c.reason.compare(0, 14, "file cut short") == 0   ? wav_status::cut_short
                                                                                          : wav_status::unsupported);
            EXPECT_EQ(r.reason(), c.reason);
            continue;
        }
        EXPECT_EQ(r.audio.format, c.format);
        EXPECT_EQ(r.audio.channels, c.channels);
        EXPECT_EQ(r.audio.frames, c.frames);
        EXPECT_EQ(r.audio.other_chunks_size, c.kept);
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(r.audio.samples[i], c.values[i]);
    }
}

TEST(WavRead, KeptChunksAreByteExactWithPads) {
    temp_dir dir;
    const std::string list = chunk("LIST", "abcd"), cue = chunk("cue ", "xyz");  // cue gets a pad byte
    write_file(dir.file("f.wav"), riff(list + fmt_chunk(1, 1, 8000, 16) + chunk("data", pcm16({1})) + cue));
    read_result r(dir.file("f.wav"));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.audio.other_chunks_size, list.size() + cue.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.audio.other_chunks), r.audio.other_chunks_size), list + cue);
    EXPECT_EQ(r.audio.extensible, 0);
}

// A heap that refuses any one request of a read (the kept chunks, the
// samples, the conversion block) fails the read as out of memory, not as a
// bad file, with the record zeroed; a bad file is never out of memory.
TEST(WavRead, RefusedMemoryIsToldApartFromABadFile) {
    temp_dir dir;
    const std::string list = chunk("LIST", "abcd"), cue = chunk("cue ", "xyz");
    write_file(dir.file("f.wav"), riff(list + fmt_chunk(1, 2, 8000, 16) + chunk("data", pcm16({1, 2, 3, 4})) + cue));
    write_file(dir.file("bad.wav"), riff(fmt_chunk(1, 2, 8000, 16)));  // no "data" chunk
    uint64_t before = alloc_requests();
    {
        read_result r(dir.file("f.wav"), false);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.error.status, wav_status::ok);
    }
    const uint64_t requests = alloc_requests() - before;
    EXPECT_EQ(requests, 3u);  // the kept chunks (one block), the samples, the conversion block
    for (uint64_t k = 1; k <= requests; ++k) {
        alloc_refuse_nth(k);
        read_result r(dir.file("f.wav"), false);
        EXPECT_FALSE(r.ok) << k;
        EXPECT_EQ(r.error.status, wav_status::out_of_memory) << k;
        EXPECT_TRUE(record_is_zero(r.audio)) << k;
    }
    alloc_refuse_nth(0);
    read_result bad(dir.file("bad.wav"));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.status, wav_status::unsupported);
    read_result good(dir.file("f.wav"));
    EXPECT_TRUE(good.ok);
}

// 200,000 empty chunks (1.6 MB): the kept block grows by doubling, a few
// requests up to its cap, instead of growing (and copying) once per chunk,
// which would take 131,072 requests.
TEST(WavRead, ManySmallChunksGrowTheKeptBlockFewTimes) {
    temp_dir dir;
    std::string chunks;
    const std::string empty = chunk("junk", "");
    chunks.reserve(200000 * empty.size());
    for (int i = 0; i < 200000; ++i) chunks += empty;
    write_file(dir.file("f.wav"), riff(fmt_chunk(1, 1, 8000, 16) + chunks + chunk("data", pcm16({7}))));
    const uint64_t before = alloc_requests();
    {
        read_result once(dir.file("f.wav"), false);
        ASSERT_TRUE(once.ok);
    }
    EXPECT_LE(alloc_requests() - before, 32u);
    read_result r(dir.file("f.wav"));
    ASSERT_TRUE(r.ok);
    // Whole chunks are carried up to the cap; the rest are skipped, the data still read.
    ASSERT_EQ(r.audio.other_chunks_size, WAV_KEPT_CHUNKS_MAX);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.audio.other_chunks), r.audio.other_chunks_size),
              chunks.substr(0, WAV_KEPT_CHUNKS_MAX));
    EXPECT_EQ(r.audio.frames, 1u);
}

// What follows a whole data chunk cannot take the audio away: a tag (ID3v1's
// "TAG" and 125 bytes) or a chunk that the file cuts short ends the walk and
// the audio reads; the same chunk before the audio still refuses the file,
// and so does a later data chunk that claims more than follows.
TEST(WavRead, WholeAudioFollowedByATagOrACutChunkReads) {
    temp_dir dir;
    const std::string fmt = fmt_chunk(1, 1, 8000, 16), data = chunk("data", pcm16({7, -7}));
    std::string cut_list;
    put_tag(cut_list, "LIST");
    put_u32(cut_list, 1000);
    cut_list += "INFO";
    const std::string id3 = "TAG" + std::string("Take one").append(122, ' ');
    struct row {
        const char *name;
        std::string bytes;
        bool ok;
    } rows[] = {
        {"an ID3v1 tag after the data", riff(fmt + data) + id3, true},
        {"a chunk cut short after the data", riff(fmt + data) + cut_list, true},
        {"a cut format chunk after the data", riff(fmt + data) + "fmt " + std::string("\x10\0\0\0\1\0", 6), true},
        {"a chunk cut short before the data", riff(fmt) + cut_list + data, false},
        {"a tag before the format", riff("") + id3 + fmt + data, false},
        {"a second data chunk cut short", riff(fmt + data) + "data" + std::string("\x10\0\0\0\1\0", 6), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        write_file(dir.file("f.wav"), r.bytes);
        read_result got(dir.file("f.wav"));
        ASSERT_EQ(got.ok, r.ok) << got.reason();
        if (!r.ok) continue;
        ASSERT_EQ(got.audio.frames, 2u);
        EXPECT_EQ(got.at(1, 0), -7 / 32767.0);
    }
}

TEST(WavRead, ExtensibleKeepsMask) {
    temp_dir dir;
    write_file(dir.file("f.wav"), riff(fmt_extensible(2, 96000, 24, 0x3, 1) + chunk("data", std::string(6, '\0'))));
    read_result r(dir.file("f.wav"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.audio.extensible, 1);
    EXPECT_EQ(r.audio.channel_mask, 3u);
    EXPECT_EQ(r.audio.sample_rate, 96000u);
}

TEST(WavRead, NonFiniteFloatNamesFirstSampleAndClearsOnNextRead) {
    temp_dir dir;
    std::vector<double> x = {0, 0, 0.5, 0.5, 0.1, INFINITY, NAN, 0};  // sample 5: frame 2, channel 1
    write_file(dir.file("bad.wav"), make_wav(x, 2, 48000, 32, true));
    {
        read_result r(dir.file("bad.wav"));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(record_is_zero(r.audio));
        EXPECT_EQ(r.error.status, wav_status::non_finite);
        EXPECT_EQ(r.reason(), "contains NaN or infinite samples, first at frame 2, channel 1");
    }
    x[5] = -INFINITY;
    x[6] = 0;
    write_file(dir.file("bad64.wav"), make_wav(x, 2, 48000, 64, true));
    {
        read_result r(dir.file("bad64.wav"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason(), "contains NaN or infinite samples, first at frame 2, channel 1");
    }
    // Finite 64-bit samples from 2^448 up: sums of their squares could
    // overflow, so they are refused by name; just below the limit reads.
    const struct {
        double value;
        bool ok;
    } limits[] = {{std::ldexp(1.0, 448), false},
                  {-1.7976931348623157e308, false},
                  {1e155, false},
                  {-std::nextafter(std::ldexp(1.0, 448), 0.0), true},
                  {1e134, true}};
    for (const auto &l : limits) {
        SCOPED_TRACE(l.value);
        x[5] = l.value;
        write_file(dir.file("big64.wav"), make_wav(x, 2, 48000, 64, true));
        read_result r(dir.file("big64.wav"));
        ASSERT_EQ(r.ok, l.ok);
        if (l.ok) {
            EXPECT_EQ(r.audio.samples[5], l.value);
            continue;
        }
        EXPECT_EQ(r.error.status, wav_status::too_large);
        EXPECT_EQ(r.reason(),
                  "contains samples too large to measure (magnitude 2^448 or more), first at frame 2, channel 1");
    }
    {
        read_result r(dir.file("missing.wav"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.status, wav_status::cannot_open);
        EXPECT_EQ(r.reason(), "file not found");
    }
    {
        read_result r(dir.path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason(), "not a regular file");
    }
    EXPECT_FALSE(wav_read(nullptr, nullptr));
    wav_free(nullptr);
}

// Data larger than one conversion block crosses block boundaries intact.
TEST(WavRead, LongFileConvertsAcrossBlocks) {
    temp_dir dir;
    std::vector<double> x(3 * 70001);
    for (size_t i = 0; i < x.size(); ++i) x[i] = ((static_cast<int>(i * 7919) % 65535) - 32767) / 32767.0;
    write_file(dir.file("long.wav"), make_wav(x, 3, 22050, 24));
    read_result r(dir.file("long.wav"));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.audio.frames, 70001u);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(r.audio.samples[i], std::round(x[i] * 8388607.0) / 8388607.0) << i;
}

namespace {

// Writes head at the start of a sparse file of size bytes and each of the
// pieces at its offset; the holes read as zeros and cost no disk.
void write_sparse(const std::string &path, const std::string &head, uint64_t size,
                  const std::vector<std::pair<uint64_t, std::string>> &pieces) {
    write_file(path, head);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto &p : pieces)
        ASSERT_EQ(pwrite(fd, p.second.data(), p.second.size(), static_cast<off_t>(p.first)),
                  static_cast<ssize_t>(p.second.size()));
    close(fd);
}

// Frames first .. first + count - 1 of a file through the window reader, and
// through a block copy into a file of their own read back whole.
std::vector<double> window_frames(const std::string &path, uint64_t first, uint64_t count) {
    wav_window_file w{};
    std::vector<double> out;
    if (!wav_window_open(path.c_str(), &w)) {
        ADD_FAILURE() << "window open: " << ts::reason(w.error);
        return out;
    }
    wav_audio a;
    if (wav_window_read(&w, first, count, &a))
        for (uint64_t i = 0; i < count * a.channels; ++i) out.push_back(a.samples[i]);
    else
        ADD_FAILURE() << "window read: " << ts::reason(w.error);
    wav_free(&a);
    wav_window_close(&w);
    return out;
}

std::vector<double> copied_frames(const std::string &path, uint64_t first, uint64_t count, const std::string &to) {
    wav_window_file w{};
    std::vector<double> out;
    if (!wav_window_open(path.c_str(), &w) || wav_copy_frames(&w, first, count, to.c_str()) != wav_copy_status::ok) {
        ADD_FAILURE() << "copy of frame " << first << ": " << ts::reason(w.error);
        wav_window_close(&w);
        return out;
    }
    read_result r(to);
    if (r.ok)
        for (uint64_t i = 0; i < r.audio.frames * r.audio.channels; ++i) out.push_back(r.audio.samples[i]);
    return out;
}

}  // namespace

// Samples that lie beyond 2 GiB and beyond 4 GiB in the file (sparse holes,
// so the files cost no disk and no memory), read through every reader that
// seeks by file position: the whole-file reader, the window reader and the
// block copy. A position cut to 32 bits, or to a signed 32-bit offset, reads
// the zeros of a hole instead.
TEST(WavRead, PositionsBeyondTwoAndFourGiB) {
    temp_dir dir;
    const uint32_t hole = 0x90000000u;  // 2.25 GiB, even
    const std::vector<double> planted = {123 / 32767.0, -5 / 32767.0};
    {
        // Two data chunks that are holes, then the one that counts (the last
        // "data" chunk is read): its two frames start past 4.5 GiB.
        std::string head = riff(fmt_chunk(1, 1, 48000, 16));
        put_tag(head, "data");
        put_u32(head, hole);
        const uint64_t second = head.size() + uint64_t{hole};
        std::string middle;
        put_tag(middle, "data");
        put_u32(middle, hole);
        const uint64_t third = second + 8 + hole;
        const std::string tail = chunk("data", pcm16({123, -5}));
        const std::string path = dir.file("beyond4.wav");
        write_sparse(path, head, third + tail.size(), {{second, middle}, {third, tail}});
        read_result r(path, false);
        ASSERT_TRUE(r.ok) << r.reason();
        ASSERT_EQ(r.audio.frames, 2u);
        EXPECT_EQ(r.at(0, 0), planted[0]);
        EXPECT_EQ(r.at(1, 0), planted[1]);
        EXPECT_EQ(window_frames(path, 0, 2), planted);
        EXPECT_EQ(copied_frames(path, 0, 2, dir.file("copy4.wav")), planted);
    }
    {
        // One 3.75 GiB data chunk from 1 GiB on, far too long to read whole:
        // frames whose bytes lie just past 2 GiB, just past 4 GiB and at the
        // very end of the file.
        std::string head = riff(fmt_chunk(1, 1, 48000, 16));
        const uint32_t junk = 0x40000000u;
        put_tag(head, "JUNK");
        put_u32(head, junk);
        const uint64_t data_header = head.size() + uint64_t{junk};
        const uint32_t data_bytes = 0xF0000000u;
        const uint64_t data_pos = data_header + 8;
        std::string data_tag;
        put_tag(data_tag, "data");
        put_u32(data_tag, data_bytes);
        const uint64_t frames = data_bytes / 2;
        const uint64_t past2 = ((uint64_t{1} << 31) - data_pos) / 2 + 1;
        const uint64_t past4 = ((uint64_t{1} << 32) - data_pos) / 2 + 1;
        ASSERT_GT(data_pos + 2 * past2, uint64_t{1} << 31);
        ASSERT_GT(data_pos + 2 * past4, uint64_t{1} << 32);
        const std::string path = dir.file("long.wav");
        write_sparse(path, head, data_pos + data_bytes,
                     {{data_header, data_tag},
                      {data_pos + 2 * past2, pcm16({123, -5})},
                      {data_pos + 2 * past4, pcm16({123, -5})},
                      {data_pos + 2 * (frames - 2), pcm16({123, -5})}});
        for (const uint64_t first : {past2, past4, frames - 2}) {
            SCOPED_TRACE(first);
            EXPECT_EQ(window_frames(path, first, 2), planted);
            EXPECT_EQ(copied_frames(path, first, 2, dir.file("copy.wav")), planted);
        }
        // The frame before each planted pair is a hole's zero.
        EXPECT_EQ(window_frames(path, past4 - 1, 1), std::vector<double>{0.0});
    }
}

// A file is larger than any RIFF file can be past 8 + 0xFFFFFFFF bytes
// (sparse zeros after the audio here): it still reads as its data chunk
// says, and both readers say its size, which zeros or tags after the audio
// of a file within that bound never set.
TEST(WavRead, AFileLargerThanAnyRiffFileIsToldBySize) {
    temp_dir dir;
    const std::string bytes = riff(fmt_chunk(1, 1, 8000, 16) + chunk("data", pcm16({7, -7})));
    const uint64_t riff_max = 4294967303u;
    const struct row {
        const char *name;
        uint64_t size;
        uint64_t told;
    } rows[] = {
        {"the audio alone", bytes.size(), 0},
        {"zeros up to the largest RIFF file", riff_max, 0},
        {"one byte more", riff_max + 1, riff_max + 1},
        {"5 GiB", uint64_t{5} << 30, uint64_t{5} << 30},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file("f.wav");
        write_sparse(path, bytes, r.size, {});
        read_result got(path, false);
        ASSERT_TRUE(got.ok) << got.reason();
        EXPECT_EQ(got.audio.frames, 2u);
        EXPECT_EQ(got.at(1, 0), -7 / 32767.0);
        EXPECT_EQ(got.audio.oversized_file_bytes, r.told);
        wav_window_file w{};
        ASSERT_TRUE(wav_window_open(path.c_str(), &w)) << ts::reason(w.error);
        EXPECT_EQ(w.frames, 2u);
        EXPECT_EQ(w.oversized_file_bytes, r.told);
        wav_window_close(&w);
    }
}

// A recorder that ran on past 4 GiB may leave 0xFFFFFFFF as its data
// chunk's size (sparse 5 GiB files here): an odd count, so a file of 16-bit
// or 32-bit samples is refused by both readers for a data chunk that ends
// inside a frame, while a 24-bit mono file's frames fit it exactly and it is
// read (its header only: 4 GiB of audio is not decoded here).
TEST(WavRead, ADataChunkOf0xFFFFFFFFPast4GiBIsReadOnlyAsWholeFrames) {
    temp_dir dir;
    const struct row {
        const char *name;
        std::string fmt;
        const char *reason;  // "" when the file is read
    } rows[] = {
        {"16-bit stereo", fmt_chunk(1, 2, 48000, 16),
         "data chunk holds 4294967295 bytes, not a whole number of 4-byte frames"},
        {"float32 mono", fmt_chunk(3, 1, 48000, 32),
         "data chunk holds 4294967295 bytes, not a whole number of 4-byte frames"},
        {"24-bit mono", fmt_chunk(1, 1, 48000, 24), ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string head = riff(r.fmt);
        put_tag(head, "data");
        put_u32(head, 0xFFFFFFFFu);
        const std::string path = dir.file("f.wav");
        write_sparse(path, head, uint64_t{5} << 30, {});
        wav_window_file w{};
        const bool opened = wav_window_open(path.c_str(), &w);
        EXPECT_EQ(ts::reason(w.error), r.reason);
        if (*r.reason) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(w.error.status, wav_status::partial_frame);
            read_result whole(path, false);
            EXPECT_FALSE(whole.ok);
            EXPECT_EQ(whole.error.status, wav_status::partial_frame);
            EXPECT_EQ(whole.reason(), r.reason);
            EXPECT_TRUE(record_is_zero(whole.audio));
        } else {
            ASSERT_TRUE(opened);
            EXPECT_EQ(w.frames, 0xFFFFFFFFu / 3);
            EXPECT_EQ(w.oversized_file_bytes, uint64_t{5} << 30);
        }
        wav_window_close(&w);
    }
}

// Every truncation and a few hundred header corruptions of a small valid file
// either fail with a zeroed record or read a consistent one.
TEST(WavRead, TruncationsAndCorruptionsFailCleanly) {
    temp_dir dir;
    const std::string good = riff(chunk("LIST", "INFOabc") + fmt_extensible(2, 48000, 24, 3, 1) +
                                  chunk("data", std::string(6 * 5, '\x11')) + chunk("cue ", "12345678"));
    auto check = [&](const std::string &bytes) {
        write_file(dir.file("f.wav"), bytes);
        read_result r(dir.file("f.wav"));
        if (!r.ok) {
            EXPECT_TRUE(record_is_zero(r.audio));
            return;
        }
        EXPECT_GE(r.audio.channels, 1u);
        EXPECT_GT(r.audio.sample_rate, 0u);
        if (r.audio.frames) {
            ASSERT_NE(r.audio.samples, nullptr);
            double sum = 0;  // touch every sample so ASan sees any overrun
            for (uint64_t i = 0; i < r.audio.frames * r.audio.channels; ++i) sum += r.audio.samples[i];
            (void)sum;
        }
        EXPECT_LE(r.audio.other_chunks_size, bytes.size());
    };
    for (size_t n = 0; n < good.size(); ++n) check(good.substr(0, n));
    std::mt19937 rng(12345);
    for (int k = 0; k < 400; ++k) {
        std::string bad = good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int j = 0; j < flips; ++j) bad[rng() % 90] = static_cast<char>(rng() & 0xFF);
        check(bad);
    }
}

// Long files decoded in stretches on several threads: the same record,
// samples and error as one thread reading start to end, the first bad sample
// in file order named even when a later stretch holds another.
TEST(WavRead, ManyWorkersReadAsOne) {
    temp_dir dir;
    const size_t frames = 700000;
    std::vector<double> stereo(2 * frames), mono(frames);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> level(-0.9, 0.9);
    for (double &v : stereo) v = level(rng);
    for (double &v : mono) v = level(rng);
    std::vector<double> two_bad = stereo, huge = mono;
    two_bad[2 * 650000 + 1] = NAN;      // in a late stretch
    two_bad[2 * 300001] = INFINITY;     // the first in file order
    huge[123457] = std::ldexp(1.0, 460);
    struct row {
        const char *name;
        std::string bytes;
    };
    const row rows[] = {
        {"16-bit stereo", make_wav(stereo, 2, 48000, 16)},
        {"24-bit mono", make_wav(mono, 1, 96000, 24)},
        {"32-bit integer stereo", make_wav(stereo, 2, 48000, 32)},
        {"float32 stereo with NaN and infinity", make_wav(two_bad, 2, 48000, 32, true)},
        {"float64 mono with a sample too large", make_wav(huge, 1, 48000, 64, true)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file("long.wav");
        write_file(path, r.bytes);
        wav_audio one, many;
        wav_error one_error, many_error;
        const bool one_ok = wav_read(path.c_str(), &one, &one_error, 1);
        EXPECT_EQ(wav_read(path.c_str(), &many, &many_error, 8), one_ok);
        EXPECT_EQ(many_error.status, one_error.status);
        EXPECT_EQ(many_error.sample, one_error.sample);
        EXPECT_EQ(ts::reason(many_error), ts::reason(one_error));
        EXPECT_EQ(many.frames, one.frames);
        if (one_ok) {
            ASSERT_GT(one.frames, 0u);
            EXPECT_EQ(many.samples.kind, one.samples.kind);
            EXPECT_EQ(memcmp(many.samples.base, one.samples.base,
                             one.frames * one.channels * sample_kind_bytes(one.samples.kind)),
                      0);
        }
        wav_free(&one);
        wav_free(&many);
    }
    // The names the rows expect.
    write_file(dir.file("bad.wav"), rows[3].bytes);
    read_result bad(dir.file("bad.wav"), false);
    EXPECT_EQ(bad.reason(), "contains NaN or infinite samples, first at frame 300001, channel 0");
}

// The reader keeps samples at the file's own precision and widens them on
// read: every code of 16- and 24-bit files, the edges and a spread of 32-bit
// codes and float bit patterns widen to the very double the decoder gives,
// through the kind-checking cursor and the typed one alike.
TEST(WavRead, HeldAtSourcePrecisionReadsAsTheDecodedDouble) {
    std::mt19937_64 rng(7);
    struct row {
        uint32_t format;
        sample_kind kind;
    };
    const row rows[] = {{16, sample_kind::i16},
                        {24, sample_kind::i24},
                        {32, sample_kind::i32},
                        {WAV_FORMAT_FLOAT32, sample_kind::f32},
                        {WAV_FORMAT_FLOAT64, sample_kind::f64}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        EXPECT_EQ(sample_kind_of_format(r.format), r.kind);
        std::vector<unsigned char> bytes;
        const auto put = [&](uint64_t v, int n) {
            for (int b = 0; b < n; ++b) bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
        };
        if (r.format == 16) {
            for (uint32_t code = 0; code < (1u << 16); ++code) put(code, 2);
        } else if (r.format == 24) {
            for (uint32_t code = 0; code < (1u << 24); ++code) put(code, 3);
        } else if (r.format == 32) {
            for (uint64_t code : {0x80000000ull, 0x80000001ull, 0x7FFFFFFFull, 0ull, 1ull, 0xFFFFFFFFull}) put(code, 4);
            for (int i = 0; i < (1 << 20); ++i) put(rng() & 0xFFFFFFFFu, 4);
        } else if (r.format == WAV_FORMAT_FLOAT32) {
            // Zeroes of both signs, the smallest subnormal, the largest finite.
            for (uint64_t bits : {0x00000000ull, 0x80000000ull, 0x00000001ull, 0x7F7FFFFFull, 0xFF7FFFFFull})
                put(bits, 4);
            for (int i = 0; i < (1 << 20); ++i) {
                const uint32_t bits = static_cast<uint32_t>(rng());
                if ((bits & 0x7F800000u) != 0x7F800000u) put(bits, 4);
            }
        } else {
            for (int i = 0; i < (1 << 16); ++i) {
                double v = std::ldexp(static_cast<double>(rng() >> 11), int(rng() % 600) - 330);
                if (i % 2) v = -v;
                uint64_t bits;
                std::memcpy(&bits, &v, 8);
                put(bits, 8);
            }
        }
        const uint64_t width = r.format == 16 ? 2 : r.format == 24 ? 3 : r.format == WAV_FORMAT_FLOAT64 ? 8 : 4;
        const uint64_t n = bytes.size() / width;
        std::vector<double> want(n);
        std::vector<unsigned char> packed(n * sample_kind_bytes(r.kind));
        ASSERT_EQ(wav_decode(bytes.data(), n, r.format, want.data()), -1);
        ASSERT_EQ(wav_decode_packed(bytes.data(), n, r.format, packed.data()), -1);
        const sample_ptr held(packed.data(), r.kind);
        uint64_t differing = 0;
        with_samples(held, [&](auto typed) {
            for (uint64_t i = 0; i < n; ++i) {
                const double a = held[i], b = typed[i];
                differing += std::memcmp(&a, &want[i], 8) != 0 || std::memcmp(&b, &want[i], 8) != 0;
            }
        });
        EXPECT_EQ(differing, 0u);
        // A cursor moved along reads what indexing from the start reads.
        EXPECT_EQ((held + n / 2)[1], held[n / 2 + 1]);

        // A file of the format is held in its kind.
        const std::vector<unsigned char> head(bytes.begin(), bytes.begin() + std::ptrdiff_t(width * 8));
        const bool is_float = r.format & WAV_FORMAT_FLOAT;
        const uint16_t bits = uint16_t(is_float ? (r.format == WAV_FORMAT_FLOAT32 ? 32 : 64) : r.format);
        const std::string file = ts::riff(ts::fmt_chunk(is_float ? 3 : 1, 1, 48000, bits) +
                                          ts::chunk("data", std::string(head.begin(), head.end())));
        wav_audio audio;
        ASSERT_TRUE(wav_read_memory(file.data(), file.size(), &audio));
        EXPECT_EQ(audio.samples.kind, r.kind);
        ASSERT_EQ(audio.frames, 8u);
        for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(audio.samples[i], want[i]);
        wav_free(&audio);
    }
}
