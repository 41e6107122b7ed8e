// Copying a stretch of a WAV file as raw bytes, against the decode-and-write
// path as its oracle: wav_read the input, wav_write the same stretch, and
// the two files must be identical byte for byte in every format, the
// extreme codes and odd float values included. Non-finite samples, a copy
// onto the input's own path, and failures that leave nothing behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/wav.h"
#include "core/wav_copy.h"
#include "core/wav_window.h"
#include "core/wav_write.h"
#include "test_support.h"

using namespace ts;

namespace {

// Names in a folder other than "." and "..".
std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// An integer data chunk of random bytes (so every code can turn up) with the
// most negative and the largest code forced in.
std::string random_codes(std::mt19937 &rng, size_t samples, int width) {
    std::string b(samples * size_t(width), '\0');
    for (char &c : b) c = static_cast<char>(rng() & 0xFF);
    for (int i = 0; i < width; ++i) {
        b[size_t(i)] = i + 1 == width ? '\x80' : '\0';                     // most negative
        b[size_t(width + i)] = i + 1 == width ? '\x7F' : '\xFF';           // largest
    }
    return b;
}

// What the decode-and-write path gives for frames [first, first + count).
std::string written_by_wav_write(const std::string &input, uint64_t first, uint64_t count, const std::string &path) {
    wav_audio a;
    if (!wav_read(input.c_str(), &a)) return "read failed";
    const std::vector<double> samples = ts::decoded(a);
    const bool ok = wav_write(path.c_str(), a.sample_rate, a.channels, a.format, samples.data() + first * a.channels,
                              int64_t(count));
    wav_free(&a);
    return ok ? read_file(path) : "write failed";
}

TEST(WavCopy, SameBytesAsDecodingAndWritingInEveryFormat) {
    std::mt19937 rng(3);
    const size_t frames = 70000;  // several copy blocks at 3 channels of 32 bits
    std::vector<double> x(3 * frames);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (double &v : x) v = u(rng);
    // Float values a conversion could disturb: signed zero, the smallest
    // subnormals, the largest values each width holds (a 64-bit file up to
    // just below 2^448, the readers' limit), values beyond full scale.
    const double odd[] = {-0.0, 5e-324, -1.4e-45, 3.4028234663852886e38, -std::nextafter(std::ldexp(1.0, 448), 0.0), 7.5};
    std::vector<double> x32 = x, x64 = x;
    for (size_t i = 0; i < 6; ++i) {
        x64[i] = odd[i];
        x32[i] = i == 1 || i == 4 ? 0.0 : odd[i];  // the two that a 32-bit float cannot hold
    }
    struct row {
        const char *name;
        std::string bytes;
    };
    const auto int_file = [&](int bits, bool extensible) {
        const std::string data = chunk("data", random_codes(rng, 3 * frames, bits / 8));
        const std::string fmt = extensible ? fmt_extensible(3, 48000, uint16_t(bits), 7, 1)
                                           : fmt_chunk(1, 3, 48000, uint16_t(bits));
        return riff(chunk("LIST", "INFOabc") + fmt + data + chunk("cue ", "xyz"));
    };
    const row rows[] = {
        {"16-bit", int_file(16, false)},
        {"24-bit extensible with chunks", int_file(24, true)},
        {"32-bit", int_file(32, false)},
        {"float32", make_wav(x32, 3, 48000, 32, true)},
        {"float64", make_wav(x64, 3, 96000, 64, true)},
        {"float32 extensible with chunks",
         riff(chunk("LIST", "INFOabc") + fmt_extensible(3, 48000, 32, 7, 3) +
              make_wav(x32, 3, 48000, 32, true).substr(12 + 24) + chunk("cue ", "xyz"))},
    };
    const struct {
        uint64_t first, count;
    } stretches[] = {{0, frames}, {0, 0}, {1, 3}, {12345, 43210}, {frames - 1, 1}};
    temp_dir dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir.file("in.wav");
        write_file(in, r.bytes);
        for (const auto &s : stretches) {
            SCOPED_TRACE(s.first);
            const std::string expected = written_by_wav_write(in, s.first, s.count, dir.file("expected.wav"));
            wav_window_file w;
            ASSERT_TRUE(wav_window_open(in.c_str(), &w)) << ts::reason(w.error);
            ASSERT_EQ(wav_copy_frames(&w, s.first, s.count, dir.file("copy.wav").c_str()), wav_copy_status::ok)
                << ts::reason(w.error);
            EXPECT_EQ(w.source.file, nullptr);  // closed before the output was put in place
            ASSERT_TRUE(read_file(dir.file("copy.wav")) == expected);
        }
    }
}

TEST(WavCopy, NonFiniteSamplesAreRefusedAsWavReadRefusesThem) {
    std::vector<double> x(2 * 100, 0.25);
    temp_dir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    const struct {
        int bits;
        double bad;
    } rows[] = {{32, std::numeric_limits<double>::infinity()},
                {64, std::numeric_limits<double>::infinity()},
                {64, -std::ldexp(1.0, 448)}};
    for (const auto &row : rows) {
        const int bits = row.bits;
        SCOPED_TRACE(row.bad);
        SCOPED_TRACE(bits);
        x[2 * 60 + 1] = row.bad;
        write_file(in, make_wav(x, 2, 48000, uint16_t(bits), true));
        wav_audio a;
        wav_error read_error;
        ASSERT_FALSE(wav_read(in.c_str(), &a, &read_error));
        const std::string refusal = ts::reason(read_error);
        wav_window_file w;
        ASSERT_TRUE(wav_window_open(in.c_str(), &w));
        EXPECT_EQ(wav_scan_finite(&w), wav_copy_status::read_failed);
        EXPECT_EQ(ts::reason(w.error), refusal);
        // A stretch before the bad sample copies; one across it does not.
        EXPECT_EQ(wav_copy_frames(&w, 0, 60, out.c_str()), wav_copy_status::ok);
        ASSERT_TRUE(wav_window_open(in.c_str(), &w));
        EXPECT_EQ(wav_copy_frames(&w, 50, 20, dir.file("across.wav").c_str()), wav_copy_status::read_failed);
        EXPECT_EQ(ts::reason(w.error), refusal);
        wav_window_close(&w);
    }
    // Integer files hold no such samples: nothing to scan.
    write_file(in, make_wav(x, 2, 48000, 16));
    wav_window_file w;
    ASSERT_TRUE(wav_window_open(in.c_str(), &w));
    EXPECT_EQ(wav_scan_finite(&w), wav_copy_status::ok);
    wav_window_close(&w);
    EXPECT_EQ(entries(dir.path).size(), 2u) << "a refused copy left a file";
}

TEST(WavCopy, OntoItsOwnInputAndFailuresThatLeaveNothing) {
    std::vector<double> x(2 * 1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01 * double(i));
    temp_dir dir;
    const std::string in = dir.file("in.wav");
    const std::string original = make_wav(x, 2, 44100, 24);
    write_file(in, original);
    const std::string expected = written_by_wav_write(in, 100, 500, dir.file("expected.wav"));

    struct row {
        const char *name;
        uint64_t first, count;
        std::string out;
        bool refuse_memory;
        wav_copy_status status;
    };
    const row rows[] = {
        {"past the end", 900, 101, dir.file("o.wav"), false, wav_copy_status::read_failed},
        {"a folder", 0, 10, dir.path, false, wav_copy_status::write_failed},
        {"missing folder", 0, 10, dir.file("no/o.wav"), false, wav_copy_status::write_failed},
        {"no memory", 0, 10, dir.file("o.wav"), true, wav_copy_status::out_of_memory},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wav_window_file w;
        ASSERT_TRUE(wav_window_open(in.c_str(), &w));
        if (r.refuse_memory) alloc_refuse_nth(1);
        EXPECT_EQ(wav_copy_frames(&w, r.first, r.count, r.out.c_str()), r.status);
        alloc_refuse_nth(0);
        wav_window_close(&w);
        EXPECT_EQ(entries(dir.path).size(), 2u);
    }
    EXPECT_TRUE(read_file(in) == original);

    wav_window_file w;
    ASSERT_TRUE(wav_window_open(in.c_str(), &w));
    EXPECT_EQ(wav_copy_frames(&w, 100, 500, in.c_str()), wav_copy_status::ok);
    EXPECT_TRUE(read_file(in) == expected);
    EXPECT_EQ(entries(dir.path).size(), 2u);
}

}  // namespace
