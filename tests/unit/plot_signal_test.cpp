// The plot's one pass over a file in blocks, held to the whole-file path as
// its oracle: for every file of the table and every block size, the page and
// the JSON built from the gathered signal equal, byte for byte, those built
// from the file decoded whole. Also what the pass refuses.
#include "report/plot_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "report/plot_json.h"
#include "report/plot_page.h"
#include "test_support.h"

namespace {

const char *const TIMESTAMP = "2024-01-02 03:04:05 UTC";

// Noise with runs of zeros, repeated values (ties in every column) and, for
// float files, values far beyond full scale and far below it.
std::vector<double> material(uint64_t frames, uint32_t channels, bool wide_range, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.9, 0.9);
    std::vector<double> x(frames * channels);
    for (uint64_t i = 0; i < x.size(); ++i) {
        const uint64_t frame = i / channels;
        if (frame % 997 < 40) {
            x[i] = 0.0;
        } else if (frame % 501 < 30) {
            x[i] = 0.5;
        } else {
            x[i] = u(rng);
        }
        if (wide_range && frame % 1013 == 5) x[i] = frame % 2 ? 3.0e5 : -1.0e-30;
    }
    return x;
}

struct page_and_json {
    std::string page, json;
};

page_and_json render(const plot_page_data &d) {
    page_and_json r;
    ts::page_text t;
    EXPECT_TRUE(build_plot_page(&t.b, d, TIMESTAMP));
    r.page = t.str();
    std::vector<char> buffer(PLOT_JSON_CAPACITY);
    EXPECT_TRUE(build_plot_json(buffer.data(), buffer.size(), d));
    r.json = buffer.data();
    return r;
}

plot_page_data page_data(uint64_t fft_size) {
    plot_page_data d;
    d.input_path = "takes/take.wav";
    d.fft_size = fft_size;
    d.noise_floor_db = -90.0;
    d.version = "0.7.1-beta";
    return d;
}

struct wav_file {
    wav_audio audio;
    ~wav_file() { wav_free(&audio); }
};

struct window_file {
    wav_window_file w;
    ~window_file() { wav_window_close(&w); }
};

}  // namespace

TEST(PlotSignal, PageAndJsonEqualTheWholeFilePath) {
    struct file_case {
        const char *name;
        uint32_t channels;
        uint16_t bits;
        bool is_float;
        uint32_t rate;
        uint64_t frames;
        uint64_t fft_size;
    };
    const file_case cases[] = {
        {"16-bit mono, 3 columns' worth and a bit", 1, 16, false, 44100, 3 * 4096 + 17, 1024},
        {"24-bit stereo, odd length", 2, 24, false, 48000, 100003, 8192},
        {"32-bit integer mono, a whole number of blocks", 1, 32, false, 96000, 4 * PLOT_BLOCK_FRAMES, 16384},
        {"32-bit float stereo, huge and tiny samples", 2, 32, true, 48000, 50001, 4096},
        {"64-bit float mono, huge and tiny samples", 1, 64, true, 192000, 65537, 32768},
        {"fewer frames than columns", 2, 16, false, 22050, 1500, 1024},
        {"shorter than the FFT size", 2, 24, false, 48000, 8191, 8192},
        {"exactly the FFT size", 1, 24, false, 48000, 8192, 8192},
        {"one frame", 1, 16, false, 44100, 1, 8192},
        {"no frames", 2, 16, false, 44100, 0, 8192},
    };
    ts::temp_dir dir;
    uint32_t seed = 1;
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("take.wav");
        ts::write_file(path, ts::make_wav(material(c.frames, c.channels, c.is_float, seed++), uint16_t(c.channels),
                                          c.rate, c.bits, c.is_float));
        wav_file whole;
        ASSERT_TRUE(wav_read(path.c_str(), &whole.audio));
        plot_page_data oracle = page_data(c.fft_size);
        oracle.audio = &whole.audio;
        const page_and_json expected = render(oracle);
        // Blocks of one frame, of a size that is no divisor of the file's
        // length or of a column's width, and the program's own size.
        for (uint64_t block : {uint64_t(1), uint64_t(4093), uint64_t(0)}) {
            if (block == 1 && c.frames > 20000) continue;  // one read per frame: the short files suffice
            SCOPED_TRACE(block);
            window_file f;
            ASSERT_TRUE(wav_window_open(path.c_str(), &f.w));
            plot_signal signal;
            ASSERT_TRUE(plot_signal_gather(&f.w, c.fft_size, block, &signal)) << ts::reason(f.w.error);
            plot_page_data gathered = page_data(c.fft_size);
            gathered.signal = &signal;
            const page_and_json got = render(gathered);
            EXPECT_TRUE(got.page == expected.page) << "pages differ";
            EXPECT_EQ(got.json, expected.json);
        }
    }
}

TEST(PlotSignal, Refusals) {
    ts::temp_dir dir;
    const std::string path = dir.file("take.wav");
    std::vector<double> x = material(20000, 2, true, 7);
    x[2 * 15000 + 1] = NAN;
    ts::write_file(path, ts::make_wav(x, 2, 48000, 32, true));
    window_file f;
    ASSERT_TRUE(wav_window_open(path.c_str(), &f.w));
    // A NaN in the file is met, wherever the blocks cut it, with the whole
    // read's message; nothing gathered stays.
    wav_file whole;
    wav_error whole_error;
    ASSERT_FALSE(wav_read(path.c_str(), &whole.audio, &whole_error));
    for (uint64_t block : {uint64_t(0), uint64_t(777)}) {
        plot_signal signal;
        EXPECT_FALSE(plot_signal_gather(&f.w, 1024, block, &signal));
        EXPECT_EQ(f.w.error.status, wav_status::non_finite);
        EXPECT_EQ(ts::reason(f.w.error), ts::reason(whole_error));
        EXPECT_EQ(signal.channels, 0u);
        EXPECT_FALSE(signal.spectrum_frame);
    }
    EXPECT_FALSE(plot_samples_readable(&f.w));
    EXPECT_EQ(ts::reason(f.w.error), ts::reason(whole_error));
    // A frame length the charts cannot take, and more channels than the
    // page draws.
    plot_signal signal;
    EXPECT_FALSE(plot_signal_gather(&f.w, 1000, 0, &signal));
    EXPECT_EQ(f.w.error.status, wav_status::ok);
    const std::string three = dir.file("three.wav");
    ts::write_file(three, ts::make_wav(std::vector<double>(300, 0.1), 3, 48000, 16));
    window_file g;
    ASSERT_TRUE(wav_window_open(three.c_str(), &g.w));
    EXPECT_FALSE(plot_signal_gather(&g.w, 1024, 0, &signal));
    EXPECT_TRUE(plot_samples_readable(&g.w));
}
