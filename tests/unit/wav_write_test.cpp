// The WAV writer: exact header bytes, the clamp and rounding of integer
// codes, read-back through the project's reader and through sox, carried
// chunks, refusals that create nothing, and writes that fail part-way.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/wav.h"
#include "core/wav_write.h"
#include "test_support.h"

using namespace ts;

namespace {

// Reads path with the project's reader on construction and frees the audio on destruction; ok
// records whether the read succeeded.
struct read_back {
    wav_audio audio;
    bool ok = false;
    explicit read_back(const std::string &path) { ok = wav_read(path.c_str(), &audio); }
    ~read_back() { wav_free(&audio); }
};

// Assembles four bytes into one 32-bit value, least significant byte first.
uint32_t u32_at(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
           (uint32_t(uint8_t(b[at + 3])) << 24);
}

// Names in a folder other than "." and "..".
std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    // A folder that cannot be opened yields no names.
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// The data bytes written for the samples at one depth.
std::string written_code_bytes(const std::vector<double> &x, uint32_t bits) {
    temp_dir dir;
    const std::string p = dir.file("codes.wav");
    // The 44 bytes skipped are the plain integer header; float files carry a longer one, so
    // callers pass 16, 24 or 32 bits only. A failed write returns a marker text that no expected
    // hex will match.
    if (!wav_write(p.c_str(), 48000, 1, bits, x.data(), int64_t(x.size()))) return "write failed";
    return read_file(p).substr(44);
}

std::string le_bytes(int64_t code, int width) {
    std::string b;
    // Casting to uint64_t keeps the two's-complement bits, so -2 at width 2 gives FE FF.
    for (int i = 0; i < width; ++i) b.push_back(char((uint64_t(code) >> (8 * i)) & 0xFF));
    return b;
}

}  // namespace

TEST(WavWrite, CanonicalHeaderAndCodes) {
    temp_dir dir;
    const std::string p = dir.file("a.wav");
    const double s[4] = {0.5, -0.5, 1.0, -1.0};
    ASSERT_TRUE(wav_write(p.c_str(), 48000, 2, 16, s, 2));
    std::string want;
    put_tag(want, "RIFF");
    put_u32(want, 44);
    put_tag(want, "WAVE");
    put_tag(want, "fmt ");
    put_u32(want, 16);
    put_u16(want, 1);
    put_u16(want, 2);
    put_u32(want, 48000);
    // Byte rate is 48000 frames times 2 channels times 2 bytes, 192000, and block align is 4. The
    // RIFF size of 44 above is 36 header bytes plus the 8 data bytes.
    put_u32(want, 192000);
    put_u16(want, 4);
    put_u16(want, 16);
    put_tag(want, "data");
    put_u32(want, 8);
    // Samples scale by 32767, not 32768. 0.5 gives 16383.5, which rounds away from zero to 16384,
    // and -1.0 gives -32767.
    for (int c : {16384, -16384, 32767, -32767}) put_u16(want, uint16_t(c));
    EXPECT_EQ(hex(read_file(p)), hex(want));
}

TEST(WavWrite, IntegerCodesClampAfterScaling) {
    // Each sample is scaled by 2^(bits-1) - 1, rounded half away from zero, then clamped. At 16
    // bits, 1.7 gives about 55704 and clamps to 32767, and -32768/32767 scales to exactly -32768
    // and fits. 0.5/32767 rounds to 1 while 0.49/32767 gives 0, and NaN writes 0.
    const struct {
        double x;
        uint32_t bits;
        int64_t code;
    } cases[] = {
        {1.7, 16, 32767},
        {-3.0, 16, -32768},
        {-1.0, 16, -32767},
        {-32768.0 / 32767.0, 16, -32768},
        {0.5 / 32767.0, 16, 1},
        {-0.5 / 32767.0, 16, -1},
        {0.49 / 32767.0, 16, 0},
        {std::nan(""), 16, 0},
        {-8388608.0 / 8388607.0, 24, -8388608},
        {2.0, 24, 8388607},
        {-2147483648.0 / 2147483647.0, 32, -2147483648LL},
        {-1e300, 32, -2147483648LL},
        {1.0, 32, 2147483647},
    };
    // One file per depth holds just that depth's cases, compared as hex so a mismatch shows which
    // bytes differ.
    for (uint32_t bits : {16u, 24u, 32u}) {
        std::vector<double> x;
        std::string want;
        for (const auto &c : cases) {
            if (c.bits != bits) continue;
            x.push_back(c.x);
            want += le_bytes(c.code, int(bits / 8));
        }
        EXPECT_EQ(hex(written_code_bytes(x, bits)), hex(want)) << bits << "-bit";
    }
}

TEST(WavWrite, SizesOfSmallFiles) {
    temp_dir dir;
    const double three[3] = {0.1, 0.2, 0.3};
    // For 24-bit mono, 3 frames give 9 data bytes; with the 44-byte header and one pad byte the
    // file is 54 bytes, and RIFF is 54 - 8 = 46. Float files add an 18-byte fmt payload and a
    // 12-byte fact chunk, so empty float32 is 58. 0x120 and 0x140 carry their bit count in the low
    // byte.
    const struct {
        const char *name;
        uint32_t channels, format;
        int64_t frames;
        size_t file_size;
        uint32_t riff, data;
    } cases[] = {
        {"24-bit odd: the pad byte follows, counted by RIFF", 1, 24, 3, 54, 46, 9},
        {"16-bit empty", 2, 16, 0, 44, 36, 0},
        {"float32 empty", 1, 0x120, 0, 58, 50, 0},
        {"float32 one", 1, 0x120, 1, 62, 54, 4},
        {"float64 three", 1, 0x140, 3, 82, 74, 24},
    };
    for (const auto &c : cases) {
        const std::string p = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(wav_write(p.c_str(), 48000, c.channels, c.format, three, c.frames)) << c.name;
        const std::string b = read_file(p);
        ASSERT_EQ(b.size(), c.file_size) << c.name;
        EXPECT_EQ(u32_at(b, 4), c.riff) << c.name;
        const size_t pad = c.data & 1;
        // The data size field sits 4 bytes before the data bytes, which end just before any pad
        // byte.
        EXPECT_EQ(u32_at(b, b.size() - pad - c.data - 4), c.data) << c.name;
        if (pad) {
            EXPECT_EQ(b.back(), '\0') << c.name;
        }
        if (c.format & 0x100) {
            // A float file has an fmt payload of 18, format tag 3 and a zero extension size, then
            // a fact chunk whose frame count sits at offset 46.
            EXPECT_EQ(u32_at(b, 16), 18u) << c.name;
            EXPECT_EQ(b[20], 3) << c.name;
            EXPECT_EQ(b.substr(36, 2), std::string(2, '\0')) << c.name;  // cbSize
            EXPECT_EQ(b.substr(38, 4), "fact") << c.name;
            EXPECT_EQ(u32_at(b, 46), uint32_t(c.frames)) << c.name;
        }
    }
}

// Every 16-bit code, and random 24- and 32-bit codes, survive a read and a
// write byte for byte.
TEST(WavWrite, ReadThenWriteKeepsEveryCode) {
    temp_dir dir;
    std::mt19937_64 rng(3);
    for (uint32_t bits : {16u, 24u, 32u}) {
        const int width = int(bits / 8);
        std::string data;
        // lo and hi span the full signed range of the depth, e.g. -8388608 to 8388607 at 24 bits.
        const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
        if (bits == 16) {
            // At 16 bits all 65536 codes go in. Wider depths use the extremes, their neighbours,
            // -1, 0, 1 and 100000 random codes.
            for (int64_t c = lo; c <= hi; ++c) data += le_bytes(c, width);
        } else {
            std::uniform_int_distribution<int64_t> pick(lo, hi);
            for (int64_t c : {lo, lo + 1, int64_t(-1), int64_t(0), int64_t(1), hi - 1, hi}) data += le_bytes(c, width);
            for (int i = 0; i < 100000; ++i) data += le_bytes(pick(rng), width);
        }
        const std::string in = dir.file("in" + std::to_string(bits) + ".wav");
        write_file(in, riff(fmt_chunk(1, 1, 48000, uint16_t(bits)) + chunk("data", data)));
        read_back r(in);
        ASSERT_TRUE(r.ok);
        const std::string out = dir.file("out" + std::to_string(bits) + ".wav");
        // Writing back at the same depth must reproduce every code, so each value the reader gives
        // must round back to its original integer.
        ASSERT_TRUE(wav_write(out.c_str(), 48000, 1, bits, ts::decoded(r.audio).data(), int64_t(r.audio.frames)));
        const std::string b = read_file(out);
        // At 24 bits the 100007 codes take 300021 bytes, an odd count, so one pad byte follows.
        ASSERT_EQ(b.size(), 44 + data.size() + (data.size() & 1));  // and the pad byte after odd data
        EXPECT_TRUE(b.compare(44, data.size(), data) == 0) << bits << "-bit codes changed";
    }
}

// The project's reader and sox read back what was written, in every format.
TEST(WavWrite, ReadsBackWithTheReaderAndSox) {
    // The test depends on sox and soxi being present.
    CORVANE_NEED_PROGRAM("sox");
    CORVANE_NEED_PROGRAM("soxi");
    temp_dir dir;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const uint32_t channels = 2, rate = 44100;
    const int64_t frames = 1001;
    std::vector<double> s(size_t(frames) * channels);
    for (double &v : s) v = u(rng);
    const struct {
        uint32_t format;
        bool extensible;
        const char *encoding;
        const char *bits;
    } cases[] = {
        {16, false, "Signed Integer PCM", "16"},       {24, false, "Signed Integer PCM", "24"},
        {32, false, "Signed Integer PCM", "32"},       {0x120, false, "Floating Point PCM", "32"},
        {0x140, false, "Floating Point PCM", "64"},    {24, true, "Signed Integer PCM", "24"},
        {0x120, true, "Floating Point PCM", "32"},
    };
    for (const auto &c : cases) {
        const std::string name = std::to_string(c.format) + (c.extensible ? "x" : "");
        const std::string p = dir.file(name + ".wav");
        const bool ok = c.extensible ? wav_write_extensible(p.c_str(), rate, channels, c.format, 3, s.data(), frames)
                                     : wav_write(p.c_str(), rate, channels, c.format, s.data(), frames);
        ASSERT_TRUE(ok) << name;
        read_back r(p);
        ASSERT_TRUE(r.ok) << name;
        EXPECT_EQ(r.audio.sample_rate, rate);
        EXPECT_EQ(r.audio.channels, channels);
        EXPECT_EQ(r.audio.format, c.format) << name;
        EXPECT_EQ(r.audio.extensible, c.extensible ? 1 : 0) << name;
        EXPECT_EQ(r.audio.channel_mask, c.extensible ? 3u : 0u) << name;
        // A float file's own "fact" chunk is the one other chunk.
        EXPECT_EQ(r.audio.other_chunks_size, (c.format & 0x100) ? 12u : 0u) << name;
        ASSERT_EQ(r.audio.frames, uint64_t(frames)) << name;
        const uint32_t bits = c.format & 0xFF;
        // The allowed error is half an integer step for integer files, e.g. 0.5/32767 at 16 bits.
        // It is 1e-7 for float32 values within [-1, 1], and zero for float64, which must come back
        // exactly. The factor 1.0001 adds a little slack.
        const double step = (c.format & 0x100) ? (bits == 32 ? 1e-7 : 0.0) : 0.5 / double((1u << (bits - 1)) - 1);
        for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(r.audio.samples[i], s[i], step * 1.0001) << name << " " << i;

        // soxi reports rate, channels, samples per channel, bits and encoding, one per flag. Each
        // answer goes to its own side file, and stderr is discarded.
        const std::string info = "{ soxi -r '" + p + "' > '" + p + ".r'; soxi -c '" + p + "' > '" + p + ".c'; soxi -s '" +
                                 p + "' > '" + p + ".s'; soxi -b '" + p + "' > '" + p + ".b'; soxi -e '" + p +
                                 "' > '" + p + ".e'; } 2>/dev/null";
        ASSERT_EQ(shell(info), 0) << name;
        EXPECT_EQ(read_file(p + ".r"), "44100\n") << name;
        EXPECT_EQ(read_file(p + ".c"), "2\n") << name;
        EXPECT_EQ(read_file(p + ".s"), "1001\n") << name;
        EXPECT_EQ(read_file(p + ".b"), std::string(c.bits) + "\n") << name;
        EXPECT_EQ(read_file(p + ".e"), std::string(c.encoding) + "\n") << name;
        // sox hands integer sample bytes through unchanged; float goes
        // through its 32-bit integer samples, so it is compared by value.
        const std::string b = read_file(p);
        if (c.format & 0x100) {
            ASSERT_EQ(shell("sox '" + p + "' -t f64 '" + p + ".raw' 2>/dev/null"), 0) << name;
            const std::string raw = read_file(p + ".raw");
            ASSERT_EQ(raw.size(), s.size() * 8) << name;
            for (size_t i = 0; i < s.size(); ++i) {
                double v;
                memcpy(&v, raw.data() + 8 * i, 8);
                ASSERT_NEAR(v, r.audio.samples[i], 1e-9) << name << " " << i;
            }
        } else {
            ASSERT_EQ(shell("sox '" + p + "' -t raw -e signed-integer -b " + c.bits + " '" + p + ".raw'"), 0) << name;
            // The data bytes are the file's last bytes, as no chunk or pad follows them here: 1001
            // frames of 2 channels at 24 bits is 6006 bytes, an even count.
            EXPECT_TRUE(read_file(p + ".raw") == b.substr(b.size() - s.size() * bits / 8)) << name;
        }
    }
}

TEST(WavWrite, CarriedChunks) {
    temp_dir dir;
    const std::string list = chunk("LIST", "INFOabc");  // odd payload, padded
    const std::string fact = chunk("fact", std::string(4, '\x07'));
    // A cue chunk whose header claims 255 bytes but holds only 2, cut short at the end of the
    // block.
    const std::string cut = std::string("cue ") + std::string("\xff\x00\x00\x00", 4) + "xy";
    const std::string block = list + fact + chunk("junk", "12") + cut;
    const double s[3] = {0.25, -0.25, 0.5};
    const struct {
        const char *name;
        uint32_t format;
        size_t data_bytes;
        bool pad;
    } cases[] = {{"float32", 0x120, 12, false}, {"24-bit odd", 24, 9, true}, {"16-bit", 16, 6, false}};
    for (const auto &c : cases) {
        const std::string p = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(wav_write_with_chunks(p.c_str(), 48000, 1, c.format, s, 3,
                                          reinterpret_cast<const unsigned char *>(block.data()), block.size()))
            << c.name;
        const std::string b = read_file(p);
        // Only LIST and junk are expected after the data; the carried fact chunk and the cut cue
        // chunk are not written.
        const std::string kept = list + chunk("junk", "12");
        EXPECT_EQ(u32_at(b, 4), b.size() - 8) << c.name;
        EXPECT_EQ(b.substr(b.size() - kept.size()), kept) << c.name;
        // The data tag lies before the kept chunks, the data bytes, any pad byte and its own
        // 8-byte header; rfind takes its last occurrence.
        EXPECT_EQ(b.size() - kept.size() - c.data_bytes - (c.pad ? 1 : 0) - 8, b.rfind("data")) << c.name;
        read_back r(p);
        ASSERT_TRUE(r.ok) << c.name;
        // For float32, the reader's other chunks start with the writer's own fact chunk counting 3
        // frames, then the kept ones.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.audio.other_chunks), r.audio.other_chunks_size),
                  (c.format == 0x120 ? chunk("fact", std::string("\x03\x00\x00\x00", 4)) : std::string()) + kept)
            << c.name;
        EXPECT_EQ(r.audio.frames, 3u) << c.name;
    }
}

TEST(WavWrite, RefusalsCreateNothing) {
    temp_dir dir;
    const double s[4] = {0, 0, 0, 0};
    const double inf_sample[1] = {HUGE_VAL};
    const double too_big_for_float[1] = {1e300};
    // Each case breaks one limit. 40000 channels at 2 bytes need a block align of 80000, above
    // 65535, and 4000000000 frames per second at 4 bytes per frame overflow the 32-bit byte rate.
    // 2^30 frames of 2 channels at 4 bytes make 8 GiB of data.
    const struct {
        const char *name;
        uint32_t rate, channels, format;
        const double *samples;
        int64_t frames;
    } cases[] = {
        {"format 8", 48000, 1, 8, s, 1},
        {"format 0x118", 48000, 1, 0x118, s, 1},
        {"rate 0", 0, 1, 16, s, 1},
        {"no channels", 48000, 0, 16, s, 1},
        {"block align beyond 16 bits", 48000, 40000, 16, s, 0},
        {"byte rate beyond 32 bits", 4000000000u, 2, 16, s, 0},
        {"data beyond 4 GiB", 48000, 2, 32, s, int64_t(1) << 30},
        {"negative frames", 48000, 1, 16, s, -1},
        {"null samples", 48000, 1, 16, nullptr, 1},
        {"infinite float", 48000, 1, 0x140, inf_sample, 1},
        {"beyond float32", 48000, 1, 0x120, too_big_for_float, 1},
    };
    for (const auto &c : cases) {
        const std::string p = dir.file("x.wav");
        EXPECT_FALSE(wav_write(p.c_str(), c.rate, c.channels, c.format, c.samples, c.frames)) << c.name;
        // The folder must stay empty, with neither x.wav nor any other file left behind.
        EXPECT_TRUE(entries(dir.path).empty()) << c.name;
    }
    EXPECT_FALSE(wav_write(nullptr, 48000, 1, 16, s, 1));
    // One frame more than the RIFF size field holds with the header.
    EXPECT_FALSE(wav_write(dir.file("x.wav").c_str(), 48000, 1, 16, s, (int64_t(0xFFFFFFFF) - 36) / 2 + 1));
    EXPECT_TRUE(entries(dir.path).empty());
}

TEST(WavWrite, DevicesAreNeverWritten) {
    const double s[2] = {0.5, 0.5};
    // /dev/full fails writes and /dev/null accepts them; the writer must refuse both.
    EXPECT_FALSE(wav_write("/dev/full", 48000, 1, 16, s, 2));
    EXPECT_FALSE(wav_write("/dev/null", 48000, 1, 16, s, 2));
}

TEST(WavWrite, FullDiskLeavesNothingAndKeepsTheOldFile) {
    // A 64 KiB tmpfs cannot hold 100000 16-bit samples, which take 200000 bytes. The test depends
    // on that filesystem being available.
    tiny_tmpfs fs(64 * 1024);
    CORVANE_NEED_TMPFS(fs);
    std::vector<double> s(100000, 0.25);
    const std::string p = fs.file("big.wav");
    EXPECT_FALSE(wav_write(p.c_str(), 48000, 1, 16, s.data(), int64_t(s.size())));
    EXPECT_TRUE(entries(fs.dir.path).empty());
    // An existing file stays as it was when its replacement does not fit.
    const double small[2] = {0.5, -0.5};
    ASSERT_TRUE(wav_write(p.c_str(), 48000, 1, 16, small, 2));
    const std::string before = read_file(p);
    // 800000 bytes of float64 do not fit either. The small file must remain byte for byte, with no
    // other file beside it.
    EXPECT_FALSE(wav_write(p.c_str(), 48000, 1, 0x140, s.data(), int64_t(s.size())));
    EXPECT_EQ(read_file(p), before);
    EXPECT_EQ(entries(fs.dir.path), std::vector<std::string>{"big.wav"});
}
