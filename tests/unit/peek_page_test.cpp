// corvpeek's page: its markup, charts drawn from the decoded stretch equal to
// charts drawn from the whole file, and a write that either lands whole or
// leaves the old file.
#include "peek/query_page.h"
#include "report/brand.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

// A file held in memory: channel c carries a tone of (c + 1) * 1 kHz, except
// the channels listed as silent.
std::vector<double> file_samples(uint64_t frames, uint32_t channels, uint32_t rate, std::vector<uint32_t> silent = {}) {
    // Samples are interleaved frame by frame. Channel c gets a 0.5 sine at (c + 1) kHz unless c is
    // listed in silent; silent channels stay at zero.
    std::vector<double> x(frames * channels, 0.0);
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            bool quiet = false;
            for (uint32_t s : silent) quiet = quiet || s == c;
            if (!quiet) x[i * channels + c] = 0.5 * std::sin(2.0 * kPi * 1000.0 * (c + 1) * double(i) / rate);
        }
    }
    return x;
}

// The query of every channel (at most 8) at `at` on the audio, as the run
// would fill it.
query_result query(const wav_audio &audio, int64_t at, size_t n, const char *path) {
    query_result r;
    // Separation 0.0 selects the default, and the floor is -80 dB. The channel numbers stored in
    // results are 0-based, which the page's ids such as channel-0 reflect.
    init_query_window(audio.sample_rate, at, n, 0.0, -80.0, &r.params);
    r.input_file = path;
    r.sample_rate = audio.sample_rate;
    r.channels = audio.channels;
    r.query_time_s = double(at) / audio.sample_rate;
    // Channels past QUERY_MAX_CHANNELS get no entry, and result_count counts only the entries
    // filled.
    for (uint32_t c = 0; c < audio.channels && c < QUERY_MAX_CHANNELS; ++c) {
        channel_peaks &e = r.results[r.result_count++];
        e.channel = c;
        // first_frame is 0 because this audio is the whole file, and at most five peaks are kept
        // per channel.
        e.peak_count = size_t(find_spectral_peaks(audio.samples, audio.frames, audio.channels, c, 0, r.params, 5,
                                                  e.top_peaks, QUERY_MAX_PEAKS));
    }
    return r;
}

std::string page_of(const query_page_data &d) {
    ts::page_text out;
    // A fixed timestamp makes the page text depend only on its data, so two pages can be compared
    // byte for byte.
    EXPECT_TRUE(build_query_page(&out.b, d, "2026-01-02 03:04:05 UTC"));
    return out.str();
}

query_page_data whole_file_page(const wav_audio &audio, const query_result &r) {
    query_page_data d;
    d.input_file = r.input_file;
    d.audio = &audio;
    // A first frame of 0 and file_frames equal to the audio's frames mean the audio holds the
    // whole file. DecodedStretchDrawsWhatTheWholeFileDraws overrides both.
    d.audio_first_frame = 0;
    d.file_frames = audio.frames;
    d.result = &r;
    d.version = "0.7.1-beta";
    return d;
}

size_t count(const std::string &text, const std::string &piece) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches are counted too.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(QueryPage, StereoPageMarkup) {
    // Channel 1 is silent, which gives one card with one peak and one card with none, so both
    // badge forms and the no-peaks paragraph appear.
    ts::mem_audio a(48000, 2, file_samples(48000, 2, 48000, {1}), 24);
    const query_result r = query(a.audio, 24000, 4096, "in/a&b/take.01.wav");
    ASSERT_EQ(r.results[0].peak_count, 1u);
    ASSERT_EQ(r.results[1].peak_count, 0u);
    const std::string page = page_of(whole_file_page(a.audio, r));

    EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"en\">\n<head>\n", 0), 0u);
    // The title uses the name after the last slash with ".wav" dropped, keeping ".01". The file
    // name line escapes & and adds <wbr> after each slash.
    EXPECT_NE(page.find("<title>take.01 -- corvpeek</title>\n"), std::string::npos);
    EXPECT_NE(page.find(std::string("<span class=\"glyph\">") + peek_glyph_svg + "</span>\n<span class=\"name\">corvpeek"
                                                                                "</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"fname\">in/<wbr>a&amp;b/<wbr>take.01.wav</span>"), std::string::npos);
    // 48000 frames at 48000 Hz shows as 1.00s. The query at 24000 shows as 0.500s, with the sample
    // number grouped as 24,000.
    EXPECT_NE(page.find("<div class=\"signal-meta\">48000 Hz &middot; 24-bit &middot; Stereo &middot; 1.00s &middot; "
                        "queried at 0.500s (sample 24,000)</div>"),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"k\">Window</div>\n<div class=\"v\">4096<small> samples</small></div>\n"
                        "<div class=\"kpi-note neutral\">85.3ms</div>"),
              std::string::npos);
    // The page shows the resolution with two decimals, 11.71875 as 11.72, and the 46.875 Hz
    // default separation as 46.9.
    EXPECT_NE(page.find("<div class=\"v\">11.72<small> Hz/bin</small></div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"v\">-80.0<small> dB</small></div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"k\">Peaks Found</div>\n<div class=\"v\">1</div>\n"
                        "<div class=\"kpi-note neutral\">min separation 46.9 Hz</div>"),
              std::string::npos);
    for (const char *piece : {"<section class=\"card\" id=\"channel-0\">", "<section class=\"card\" id=\"channel-1\">",
                              "<span class=\"badge info\">1 peak</span>", "<span class=\"badge info\">0 peaks</span>",
                              "id=\"cp-spectral-frame-0\"", "id=\"cp-spectral-frame-1\"",
                              "data-zoom-target=\"cp-spectral-frame-1\"", "id=\"cv-spectral-data-ch0\"",
                              "id=\"cv-spectral-data-ch1\"", "<tr><td>1</td><td>1000.0 Hz</td><td>-6.0 dB</td></tr>",
                              "<p class=\"desc\">No peaks above the noise floor in this window.</p>",
                              "<span><b>corvpeek</b> v0.7.1-beta</span>\n<span>report generated 2026-01-02 03:04:05 "
                              "UTC</span>"}) {
        EXPECT_EQ(count(page, piece), 1u) << piece;
    }
    // Peak markers only in the chart that has peaks; both charts parse.
    const size_t ch1 = page.find("id=\"channel-1\"");
    // r="2.6" marks a peak on a chart. The page is split where channel 1's card begins, so channel
    // 0's single peak is counted alone.
    EXPECT_EQ(count(page.substr(0, ch1), "r=\"2.6\""), 1u);
    EXPECT_EQ(count(page.substr(ch1), "r=\"2.6\""), 0u);
    const size_t s0 = page.find("<svg viewBox=\"0 0 1000 320\"");
    // The slice runs from the first chart's svg through the end of the next closing script tag,
    // whose "</script>\n" is 10 characters.
    const size_t e0 = page.find("</script>\n", s0) + 10;
    EXPECT_EQ(ts::python_check(page.substr(s0, e0 - s0)).rfind("ok ", 0), 0u);
    // The scripts close the page.
    const size_t theme = page.find("<script>", page.find("</footer>"));
    EXPECT_NE(theme, std::string::npos);
    // "</body>\n</html>\n" is exactly the last 16 characters.
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
}

TEST(QueryPage, FourChannelsAreMonoWithFourCards) {
    ts::mem_audio a(44100, 4, file_samples(10000, 4, 44100), 16);
    const query_result r = query(a.audio, 5000, 1024, "four.wav");
    const std::string page = page_of(whole_file_page(a.audio, r));
    // Four channels are labelled Mono, since only two channels read as Stereo. 10000 / 44100 =
    // 0.227 s, shown as 0.23s, and each tone gives one peak, four in all.
    EXPECT_NE(page.find("44100 Hz &middot; 16-bit &middot; Mono &middot; 0.23s"), std::string::npos);
    EXPECT_EQ(count(page, "<section class=\"card\" id=\"channel-"), 4u);
    EXPECT_NE(page.find("<div class=\"k\">Peaks Found</div>\n<div class=\"v\">4</div>"), std::string::npos);
}

TEST(QueryPage, DecodedStretchDrawsWhatTheWholeFileDraws) {
    // The run decodes only query_frames_needed; the page must not change.
    struct row { const char *name; uint64_t frames; int64_t at; };
    // The rows put the query at both ends of the file, where the window runs past it, and one file
    // is shorter than the window (3000 < 4096 frames).
    const row rows[] = {
        {"start", 20000, 0}, {"near start", 20000, 1000}, {"middle", 20000, 9000},
        {"near end", 20000, 19500}, {"last frame", 20000, 19999}, {"shorter than the window", 3000, 1500},
    };
    const size_t n = 4096;
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        ts::mem_audio whole(48000, 2, file_samples(c.frames, 2, 48000), 32);
        const query_result r = query(whole.audio, c.at, n, "f.wav");
        int64_t first = -1;
        uint64_t frames = 0;
        // The stretch must lie inside the file and be no longer than the window, which the three
        // assertions check before it is cut out.
        query_frames_needed(r.params, c.frames, &first, &frames);
        ASSERT_GE(first, 0);
        ASSERT_LE(first + int64_t(frames), int64_t(c.frames));
        EXPECT_LE(frames, n);
        // Each frame holds two samples, so frame positions are doubled to index the interleaved
        // vector.
        std::vector<double> part(whole.samples.begin() + first * 2, whole.samples.begin() + (first + int64_t(frames)) * 2);
        ts::mem_audio stretch(48000, 2, part, 32);
        query_page_data d = whole_file_page(stretch.audio, r);
        d.audio_first_frame = first;
        // The page is told where the stretch starts and how long the whole file is, so its
        // duration line and charts match the whole-file page.
        d.file_frames = c.frames;
        EXPECT_EQ(page_of(d), page_of(whole_file_page(whole.audio, r)));
    }
}

}  // namespace
