// The windowed WAV reader against wav_read as its oracle: the same files
// accepted and refused, the same bits for every stretch, and only the
// stretch looked at for non-finite samples.
#include "core/wav_window.h"
#include "core/wav.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ts;

// Keeps only the low 16 bits of each code, so a negative code such as -1 becomes the
// two's-complement pattern 0xFFFF.
std::string pcm16(std::vector<int> codes) {
    std::string b;
    for (int c : codes) put_u16(b, static_cast<uint32_t>(c) & 0xFFFFu);
    return b;
}

// Opens and reads [first, first + count); the record is closed afterwards.
struct window_read {
    wav_window_file file;
    wav_audio audio;
    bool opened = false, read = false;
    // With whole set, count is ignored and the frame count from the opened header is used instead.
    // The read is tried only after a successful open. Close runs either way, and file.error stays
    // readable afterwards.
    window_read(const std::string &path, uint64_t first, uint64_t count, bool whole = false) {
        opened = wav_window_open(path.c_str(), &file);
        if (opened) read = wav_window_read(&file, first, whole ? file.frames : count, &audio);
        wav_window_close(&file);
    }
    ~window_read() { wav_free(&audio); }
};

// wav_read's verdict and samples for path; every stretch of the window
// reader must match them.
void expect_same_as_wav_read(const std::string &path, std::mt19937 &rng) {
    wav_audio whole;
    wav_error whole_error;
    const bool ok = wav_read(path.c_str(), &whole, &whole_error);
    // These two statuses depend on the samples rather than the header. wav_read may refuse such a
    // file while the window reader still opens it and refuses only when a stretch is read.
    const bool refused_for_samples =
        whole_error.status == wav_status::non_finite || whole_error.status == wav_status::too_large;
    wav_window_file file;
    const bool opened = wav_window_open(path.c_str(), &file);
    if (!ok) {
        // Refused by the header or by its samples: a header refusal must be
        // the window reader's too, with the same text.
        if (!refused_for_samples) {
            EXPECT_FALSE(opened);
        }
        // Whenever the window reader does refuse at open, for either kind of reason, its status
        // and message must equal wav_read's.
        if (!opened) {
            EXPECT_EQ(file.error.status, whole_error.status);
            EXPECT_EQ(ts::reason(file.error), ts::reason(whole_error));
        }
        wav_window_close(&file);
        wav_free(&whole);
        return;
    }
    ASSERT_TRUE(opened) << ts::reason(file.error);
    EXPECT_EQ(file.sample_rate, whole.sample_rate);
    EXPECT_EQ(file.channels, whole.channels);
    EXPECT_EQ(file.format, whole.format);
    EXPECT_EQ(file.extensible, whole.extensible);
    EXPECT_EQ(file.channel_mask, whole.channel_mask);
    ASSERT_EQ(file.frames, whole.frames);
    // Each file gets six stretches. The first always runs from a random start to the last frame;
    // the others take a random length from zero up to what remains. For 5000 frames and first
    // 4998, k 0 reads 2 frames and the others read 0, 1 or 2. With no frames, first and count are
    // both 0, which avoids a remainder by zero.
    for (int k = 0; k < 6; ++k) {
        const uint64_t first = whole.frames ? rng() % whole.frames : 0;
        const uint64_t count = k == 0 ? whole.frames - first : rng() % (whole.frames - first + 1);
        wav_audio part;
        ASSERT_TRUE(wav_window_read(&file, first, count, &part)) << ts::reason(file.error);
        EXPECT_EQ(part.frames, count);
        EXPECT_EQ(part.format, whole.format);
        // memcmp over the eight bytes compares bit patterns, so 0.0 against -0.0, or two different
        // NaNs, fail where == would not.
        for (uint64_t i = 0; i < count * whole.channels; ++i) {
            const double got = part.samples[i], want = whole.samples[first * whole.channels + i];
            ASSERT_EQ(std::memcmp(&got, &want, 8), 0) << i;
        }
        wav_free(&part);
    }
    wav_audio outside;
    // A single frame starting at the frame count lies past the end and must be refused with the
    // outside status.
    EXPECT_FALSE(wav_window_read(&file, whole.frames, 1, &outside));
    EXPECT_EQ(file.error.status, wav_status::outside);
    wav_window_close(&file);
    wav_free(&whole);
}

TEST(WavWindow, EveryFormatMatchesWavRead) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(3 * 5000);
    for (double &v : x) v = u(rng);
    // Guarantees one sample of exactly -1.0, at frame 1, channel 2.
    x[5] = -1.0;
    struct row { const char *name; std::string bytes; };
    // The last row drops the first 36 bytes of a plain 24-bit file: the 12-byte RIFF header and a
    // fmt chunk with a 16-byte payload. It wraps the remaining data chunk with a LIST chunk and an
    // extensible fmt before it and a cue chunk after it.
    const row rows[] = {
        {"16-bit", make_wav(x, 3, 48000, 16)},
        {"24-bit", make_wav(x, 3, 44100, 24)},
        {"32-bit", make_wav(x, 3, 96000, 32)},
        {"float32", make_wav(x, 3, 48000, 32, true)},
        {"float64", make_wav(x, 3, 48000, 64, true)},
        {"extensible 24-bit with chunks around",
         riff(chunk("LIST", "INFOabc") + fmt_extensible(3, 48000, 24, 7, 1) +
              make_wav(x, 3, 48000, 24).substr(12 + 24) + chunk("cue ", "xyz"))},
    };
    temp_dir dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row overwrites the same file. rng is shared, so each row draws different stretches.
        write_file(dir.file("f.wav"), r.bytes);
        expect_same_as_wav_read(dir.file("f.wav"), rng);
    }
}

TEST(WavWindow, AcceptsAndRefusesWhatWavReadDoes) {
    // Hand-made edge cases, every truncation and random corruptions of a
    // file with chunks around its data.
    const std::string fmt16m = fmt_chunk(1, 1, 48000, 16);
    // A LIST header whose size runs far past the end of the file, with no payload after it.
    std::string list_past_end;
    put_tag(list_past_end, "LIST");
    put_u32(list_past_end, 0xFFFFFFF0u);
    std::vector<std::string> files = {
        riff(fmt16m + chunk("data", pcm16({1})) + chunk("data", pcm16({2, 3}))),
        riff(fmt_extensible(1, 48000, 16, 4, 1) + fmt16m + chunk("data", pcm16({1, 2}))),
        riff(fmt16m + chunk("data", "")),
        riff(fmt16m + chunk("data", pcm16({5}))) + "abc",
        riff(fmt16m + chunk("data", "1234567", false)),
        riff(fmt16m + list_past_end + chunk("data", pcm16({1}))),
        riff(fmt_chunk(1, 1, 0, 16) + chunk("data", pcm16({1}))),
        riff(fmt_chunk(1, 1, 48000, 8) + chunk("data", "ab")),
        riff(chunk("data", pcm16({1}))),
        "",
    };
    // Two channels of 24-bit samples make 6 bytes per frame, so the 30 data bytes hold 5 frames.
    const std::string good = riff(chunk("LIST", "INFOabc") + fmt_extensible(2, 48000, 24, 3, 1) +
                                  chunk("data", std::string(6 * 5, '\x11')) + chunk("cue ", "12345678"));
    // Tries every prefix, from the empty file to the whole one, so each place a file can be cut
    // short is covered.
    for (size_t n = 0; n <= good.size(); ++n) files.push_back(good.substr(0, n));
    std::mt19937 rng(12345);
    for (int k = 0; k < 300; ++k) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // One to four bytes, at offsets below 90, get random values; a drawn value may equal the
        // old byte.
        for (int j = 0; j < flips; ++j) bad[rng() % 90] = static_cast<char>(rng() & 0xFF);
        files.push_back(bad);
    }
    temp_dir dir;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        write_file(dir.file("f.wav"), files[i]);
        expect_same_as_wav_read(dir.file("f.wav"), rng);
    }
}

TEST(WavWindow, NonFiniteSamplesCountOnlyInsideTheStretch) {
    std::vector<double> x(2 * 100, 0.25);
    // Index 2 * 60 + 1 puts the NaN at frame 60, channel 1.
    x[2 * 60 + 1] = std::numeric_limits<double>::quiet_NaN();
    temp_dir dir;
    for (bool f64 : {false, true}) {
        SCOPED_TRACE(f64 ? "float64" : "float32");
        write_file(dir.file("f.wav"), make_wav(x, 2, 48000, f64 ? 64 : 32, true));
        // Frames 0 to 59 end just before the NaN and frames 61 to 99 start just after it, so both
        // reads must succeed. Frames 50 to 69 cover it, so that read must fail, name frame 60 of
        // the file rather than its place in the stretch, and leave no samples.
        window_read before(dir.file("f.wav"), 0, 60);
        EXPECT_TRUE(before.read);
        window_read after(dir.file("f.wav"), 61, 39);
        EXPECT_TRUE(after.read);
        window_read across(dir.file("f.wav"), 50, 20);
        EXPECT_FALSE(across.read);
        EXPECT_EQ(ts::reason(across.file.error), "contains NaN or infinite samples, first at frame 60, channel 1");
        EXPECT_EQ(across.audio.samples, nullptr);
    }
}

TEST(WavWindow, RefusesWhatIsNotARegularFile) {
    temp_dir dir;
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct row { const char *name; std::string path; const char *error; };
    // Opening the FIFO must not wait for a writer, or this test would hang.
    const row rows[] = {
        {"FIFO (never waited on)", fifo, "not a regular file"},
        {"folder", dir.path, "not a regular file"},
        {"missing", dir.file("missing.wav"), "file not found"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wav_window_file file;
        EXPECT_FALSE(wav_window_open(r.path.c_str(), &file));
        EXPECT_EQ(ts::reason(file.error), r.error);
        // Each refusal leaves the source with no open file handle.
        EXPECT_EQ(file.source.file, nullptr);
    }
}

}  // namespace
