// The plot page, the plot JSON and the plot's FFT-size rule: the page's
// frame, cards and per-channel ids, the signal row's labels, the too-short
// note, the footer's tester row, the one-piece write that never leaves a
// partial page, the JSON members with path escaping for any legal path, and
// the FFT-size table.
#include "report/plot_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli/plot.h"
#include "report/page_kit.h"
#include "report/plot_json.h"
#include "report/spectral_chart.h"
#include "test_support.h"

namespace {

// A fixed timestamp keeps the pages byte-comparable, and the footer test below looks for it
// verbatim.
const char *const TIMESTAMP = "2024-01-02 03:04:05 UTC";

// A tone of `frames` frames in every channel (the right one at half level).
std::vector<double> tone(uint64_t frames, uint32_t channels, uint32_t rate) {
    // Every channel gets a 1 kHz sine, channel 0 at 0.5 and every other channel at 0.25.
    std::vector<double> x(frames * channels);
    for (uint64_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            x[i * channels + c] = (c ? 0.25 : 0.5) * std::sin(2.0 * M_PI * 1000.0 * double(i) / double(rate));
    return x;
}

plot_page_data data_for(const wav_audio &audio, const char *path = "takes/take 1.wav") {
    // The defaults are an FFT size of 1024 and a floor of -100 dB. The default path contains a
    // space, and no tester fields are set.
    plot_page_data d;
    d.input_path = path;
    d.audio = &audio;
    d.fft_size = 1024;
    d.noise_floor_db = -100.0;
    d.version = "0.7.1-beta";
    return d;
}

std::string build(const plot_page_data &d) {
    ts::page_text t;
    EXPECT_TRUE(build_plot_page(&t.b, d, TIMESTAMP));
    return t.str();
}

// The search resumes one character after each match, so overlapping matches are counted too.
size_t count(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// This is the exact opening markup of a card, with its id, title and "Single File" badge, used
// below to find each card in turn.
std::string card_open(const char *id, const char *title) {
    return std::string("<section class=\"card\" id=\"") + id + "\">\n<div class=\"card-head\">\n<div class=\"htext\"><h3>" +
           title + "</h3></div>\n<span class=\"badge info\">Single File</span>\n</div>\n<div class=\"card-body\">\n";
}

}  // namespace

TEST(PlotPage, CardsAndIdsPerChannel) {
    struct layout_case {
        const char *name;
        uint32_t channels;
        std::vector<std::string> suffixes;
    };
    // Mono ids take no suffix. Stereo repeats every id per channel with -ch0 and -ch1.
    const layout_case cases[] = {{"mono", 1, {""}}, {"stereo", 2, {"-ch0", "-ch1"}}};
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.name);
        ts::mem_audio a(48000, c.channels, tone(4800, c.channels, 48000), 24);
        const std::string page = build(data_for(a.audio));
        EXPECT_NE(page.find("<nav class=\"nav-tabs\">\n<a href=\"#spectral\">Spectrum</a>\n"
                            "<a href=\"#spectral-linear\">Frequency (Linear)</a>\n"
                            "<a href=\"#overview\">Signal Overview</a>\n<a href=\"#energy\">Time Energy</a>\n</nav>\n"
                            "<section class=\"card\" id=\"spectral\">"),
                  std::string::npos);
        // The four cards in order, each closed before the next opens.
        size_t at = 0;
        const char *cards[][2] = {{"spectral", "Spectrum"},
                                  {"spectral-linear", "Frequency (Linear)"},
                                  {"overview", "Signal Overview"},
                                  {"energy", "Time Energy"}};
        for (const auto &card : cards) {
            // Each card's opening is searched for after the previous card's closing, which proves
            // the order and that each card closes before the next opens.
            const size_t open = page.find(card_open(card[0], card[1]), at);
            ASSERT_NE(open, std::string::npos) << card[0];
            at = page.find("</div>\n</section>\n", open);
            ASSERT_NE(at, std::string::npos);
        }
        EXPECT_EQ(count(page, "<section class=\"card\""), 4u);
        // Only the stereo page heads each of its four cards with Left and Right Channel.
        EXPECT_EQ(count(page, "Left Channel</h4>"), c.channels == 2 ? 4u : 0u);
        EXPECT_EQ(count(page, "Right Channel</h4>"), c.channels == 2 ? 4u : 0u);
        // Each channel has two plain scopes and two overview scopes, and each of the four ends
        // with the one Signal legend entry.
        EXPECT_EQ(count(page, "<div class=\"scope\">\n"), 2 * c.suffixes.size());
        EXPECT_EQ(count(page, "<div class=\"scope overview\">\n"), 2 * c.suffixes.size());
        EXPECT_EQ(count(page, ">Signal</span>\n</div>\n</div>\n"), 4 * c.suffixes.size());
        for (const std::string &s : c.suffixes) {
            for (const std::string &id :
                 {"cv-spectral-frame" + s, "cv-spectral-linear-frame" + s, "cv-envelope-frame" + s, "cv-energy-frame" + s,
                  "cv-spectral-svg" + s, "cv-spectral-data" + s, "cv-spectral-data-linear" + s,
                  "cv-envelope-data" + s, "cv-envelope-data" + s + "-energy"}) {
                EXPECT_EQ(count(page, "id=\"" + id + "\""), 1u) << id;
            }
            // The energy frame is zoomable as a waveform, and the linear spectrum frame as a
            // spectrum.
            EXPECT_EQ(count(page, "data-zoom-target=\"cv-energy-frame" + s + "\""), 1u);
            EXPECT_NE(page.find("<div class=\"zoom-frame\" data-zoom-kind=\"waveform\" id=\"cv-energy-frame" + s),
                      std::string::npos);
            EXPECT_NE(page.find("<div class=\"zoom-frame\" data-zoom-kind=\"spectral\" id=\"cv-spectral-linear-frame" + s),
                      std::string::npos);
        }
        // Nothing judges the file, and with one signal there is no trace to
        // toggle (the style sheet and scripts name both, so only the markup
        // between them counts).
        const size_t from = page.find("</head>");
        // The slice is cut at </head> and </footer>, so the style sheet and scripts, which name
        // these classes too, are excluded.
        const std::string body = page.substr(from, page.find("</footer>") - from);
        EXPECT_EQ(body.find("Overall Verdict"), std::string::npos);
        EXPECT_EQ(body.find("trace-toggle"), std::string::npos);
        EXPECT_EQ(body.find("data-fail"), std::string::npos);
        EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
    }
}

// One scope exactly: head without trace toggle, frame, chart, legend.
TEST(PlotPage, ScopeShape) {
    ts::mem_audio a(44100, 2, tone(2048, 2, 44100), 16);
    const plot_page_data d = data_for(a.audio);
    ts::page_text scope, head, chart;
    // The expected text is assembled from a head without trace toggle and a chart rendered on its
    // own with the same arguments. The scope must be exactly that head, the zoom frame around the
    // chart, a zoom box, and the single Signal legend.
    ASSERT_TRUE(write_plot_linear_spectrum_scope(&scope.b, d, 1, "-ch1"));
    ASSERT_TRUE(
        write_scope_head(&head.b, "Magnitude spectrum, linear frequency", "cv-spectral-linear-frame-ch1", false));
    // With no second signal passed, the chart's data leaves both tier levels and dut null, as the
    // next two checks show.
    ASSERT_TRUE(render_spectral_chart(&chart.b, a.audio, nullptr, 0, 1024, -100.0, nullptr, nullptr,
                                      SPECTRAL_SCALE_LINEAR, nullptr, "-ch1", 1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, 0));
    EXPECT_EQ(scope.str(), "<div class=\"scope\">\n" + head.str() +
                               "<div class=\"zoom-frame\" data-zoom-kind=\"spectral\" "
                               "id=\"cv-spectral-linear-frame-ch1\">\n" +
                               chart.str() +
                               "<div class=\"zoom-box\" hidden></div>\n</div>\n<div class=\"legend-row\">\n"
                               "<span><span class=\"sw\" style=\"background:var(--ref)\"></span>Signal</span>\n"
                               "</div>\n</div>\n");
    EXPECT_NE(chart.str().find("\"tierNonPeakDb\":null,\"tierPeakDb\":null,"), std::string::npos);
    EXPECT_NE(chart.str().find("\"dut\":null"), std::string::npos);
    // A missing channel is refused, not drawn.
    ts::page_text bad;
    // A stereo file has channels 0 and 1, so channel 2 is refused.
    EXPECT_FALSE(write_plot_energy_scope(&bad.b, d, 2, "-ch2"));
}

TEST(PlotPage, HeadSignalRowAndFooter) {
    struct format_case {
        uint32_t format;
        uint32_t channels;
        const char *meta;
    };
    // 16, 24 and 32 are integer depths, and the two float formats carry their own labels. Any
    // other code, such as 0x108, reads "unknown".
    const format_case cases[] = {
        {16, 1, "22050 Hz &middot; 16-bit &middot; Mono &middot; 1.00s"},
        {24, 2, "22050 Hz &middot; 24-bit &middot; Stereo &middot; 1.00s"},
        {32, 1, "22050 Hz &middot; 32-bit &middot; Mono &middot; 1.00s"},
        {WAV_FORMAT_FLOAT32, 2, "22050 Hz &middot; 32-bit float &middot; Stereo &middot; 1.00s"},
        {WAV_FORMAT_FLOAT64, 1, "22050 Hz &middot; 64-bit float &middot; Mono &middot; 1.00s"},
        {0x108, 1, "22050 Hz &middot; unknown &middot; Mono &middot; 1.00s"},
    };
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.meta);
        ts::mem_audio a(22050, c.channels, tone(22050, c.channels, 22050), c.format);
        // The title keeps the text after the last slash and drops only ".wav", so ".take" stays.
        // The file name line escapes quotes, & and angle brackets and adds <wbr> after both
        // backslash and slash.
        const std::string page = build(data_for(a.audio, "C:\\rec/\"a&b\" <1>.take.wav"));
        EXPECT_NE(page.find("<title>&quot;a&amp;b&quot; &lt;1&gt;.take -- Corvane Plot</title>\n"), std::string::npos);
        EXPECT_NE(page.find("<div class=\"signal-row\">\n<div class=\"signal-id single\">\n<span class=\"tag\">Signal"
                            "</span>\n<span class=\"fname\">C:\\<wbr>rec/<wbr>&quot;a&amp;b&quot; &lt;1&gt;.take.wav"
                            "</span>\n</div>\n<div class=\"signal-meta\">" +
                                std::string(c.meta) + "</div>\n</div>\n"),
                  std::string::npos);
    }
    ts::mem_audio a(48000, 1, tone(12345, 1, 48000), 16);
    plot_page_data d = data_for(a.audio);
    std::string page = build(d);
    // 12345 frames at 48000 Hz are 0.257 s, shown as 0.26s.
    EXPECT_NE(page.find("48000 Hz &middot; 16-bit &middot; Mono &middot; 0.26s</div>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"name\">Corvane Plot</span>\n</div>\n<div class=\"right\">\n"
                        "<div class=\"meta\"><b>v0.7.1-beta</b></div>\n<button type=\"button\" class=\"theme-toggle\""),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"glyph\"><svg viewBox=\"0 0 24 24\""), std::string::npos);
    const std::string top =
        "<footer>\n<div class=\"footer-row-top\">\n<span><b>Corvane</b> v0.7.1-beta</span>\n"
        "<span>plot generated 2024-01-02 03:04:05 UTC</span>\n</div>\n";
    // No tester names: the footer ends after its top row.
    EXPECT_NE(page.find(top + "</footer>\n</div>\n<script>"), std::string::npos);
    // Only a product.
    d.testers.product = "Box <2>";
    page = build(d);
    EXPECT_NE(page.find(top + "<div class=\"footer-row-tester\">Product <b>Box &lt;2&gt;</b></div>\n</footer>\n"),
              std::string::npos);
    d.testers.engineer = "Ann";
    d.testers.company_name = "Acme & Co";
    // With an engineer and a company, the row starts "Tested by", the product moves last in lower
    // case, and the parts are joined by &middot;.
    EXPECT_NE(build(d).find("<div class=\"footer-row-tester\">Tested by <b>Ann</b> &middot; <b>Acme &amp; Co</b> "
                            "&middot; product <b>Box &lt;2&gt;</b></div>\n"),
              std::string::npos);
    // The theme script, then the zoom script, close the page.
    const size_t theme = page.find("<script>\n", page.find("</footer>"));
    ASSERT_NE(theme, std::string::npos);
    EXPECT_NE(page.find("<script>\n", theme + 1), std::string::npos);
}

TEST(PlotPage, FileShorterThanTheFrameShowsTheNote) {
    // 8191 frames is one short of the 8192 FFT size. Both spectrum cards show the note for each of
    // the two channels, four notes in all.
    ts::mem_audio a(96000, 2, tone(8191, 2, 96000), WAV_FORMAT_FLOAT32);
    plot_page_data d = data_for(a.audio);
    d.fft_size = 8192;
    const std::string page = build(d);
    const std::string note = "<p class=\"cv-chart-note\">Not enough overlapping samples to render a spectral "
                             "snapshot.</p>\n";
    EXPECT_EQ(count(page, note), 4u);
    // Nothing to zoom: no frame, no zoom controls, no legend around the note.
    EXPECT_NE(page.find("<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n<div class=\"scope\">\n"
                        "<div class=\"scope-head\"><span class=\"title\">Magnitude spectrum, linear frequency</span>\n"
                        "</div>\n" +
                        note + "</div>\n</div>\n</section>\n"),
              std::string::npos);
    // No spectral frame, chart or data id is written at all, while the four envelope and energy
    // zoom frames remain.
    EXPECT_EQ(page.find("cv-spectral"), std::string::npos);
    EXPECT_EQ(count(page, "class=\"zoom-frame\""), 4u);
    // The envelope charts are all there.
    EXPECT_EQ(count(page, "<script type=\"application/json\" id=\"cv-envelope-data"), 4u);
    // One frame more than the note needs: the chart.
    ts::mem_audio b(96000, 1, tone(8192, 1, 96000), 16);
    d = data_for(b.audio);
    d.fft_size = 8192;
    EXPECT_EQ(count(build(d), note), 0u);
}

// Data that holds neither the gathered figures nor the audio builds no page
// and writes nothing.
TEST(PlotPage, NothingToDrawWritesNothing) {
    ts::temp_dir dir;
    ts::mem_audio a(48000, 2, tone(9600, 2, 48000), 24);
    plot_page_data none = data_for(a.audio);
    // Without the audio, nothing is built, the write reports write_failed, and no file is created.
    none.audio = nullptr;
    EXPECT_EQ(write_plot_page(dir.file("none.html").c_str(), none), page_write_status::write_failed);
    EXPECT_FALSE(ts::file_exists(dir.file("none.html")));
}

TEST(PlotJson, Members) {
    struct json_case {
        const char *name;
        uint32_t rate, channels, format;
        uint64_t frames;
        const char *path;
        std::string text;
    };
    const std::vector<json_case> cases = {
        {"16-bit stereo, 10 s", 48000, 2, 16, 480000, "takes/a.wav",
         "{\n    \"status\": \"plotted\",\n    \"input_file\": \"takes/a.wav\",\n    \"sample_rate\": 48000,\n"
         "    \"channels\": 2,\n    \"bit_depth\": 16,\n    \"sample_format\": \"integer\",\n"
         "    \"frame_count\": 480000,\n    \"duration_seconds\": 10.000000\n}\n"},
        {"64-bit float mono", 44100, 1, WAV_FORMAT_FLOAT64, 1000, "x.wav",
         "{\n    \"status\": \"plotted\",\n    \"input_file\": \"x.wav\",\n    \"sample_rate\": 44100,\n"
         "    \"channels\": 1,\n    \"bit_depth\": 64,\n    \"sample_format\": \"float\",\n"
         "    \"frame_count\": 1000,\n    \"duration_seconds\": 0.022676\n}\n"},
        // Quotes, backslashes and control bytes escaped; bytes that are not
        // UTF-8 (a lone 0xFF, a cut sequence, an overlong slash, a
        // surrogate) become U+FFFD as Python's "replace" decoding gives them;
        // valid UTF-8 stays.
        {"hostile path", 22050, 2, WAV_FORMAT_FLOAT32, 0, "a\"b\\c\t\x01\xff\xe2\x82/\xc0\xaf\xed\xa0\x80 \xc3\xa9\xf0\x9f\x8e\xb5.wav",
         "{\n    \"status\": \"plotted\",\n    \"input_file\": \"a\\\"b\\\\c\\t\\u0001\xef\xbf\xbd\xef\xbf\xbd/"
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xc3\xa9\xf0\x9f\x8e\xb5.wav\",\n"
         "    \"sample_rate\": 22050,\n    \"channels\": 2,\n    \"bit_depth\": 32,\n    \"sample_format\": \"float\",\n"
         "    \"frame_count\": 0,\n    \"duration_seconds\": 0.000000\n}\n"},
    };
    for (const json_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the header fields are set and no samples, which is all the JSON document reads.
        wav_audio a{};
        a.sample_rate = c.rate;
        a.channels = c.channels;
        a.format = c.format;
        a.frames = c.frames;
        const plot_page_data d = data_for(a, c.path);
        std::vector<char> buffer(PLOT_JSON_CAPACITY);
        ASSERT_TRUE(build_plot_json(buffer.data(), buffer.size(), d));
        // Reading the buffer as a C string relies on build_plot_json ending the text with a
        // terminator.
        EXPECT_EQ(std::string(buffer.data()), c.text);

        ts::temp_dir dir;
        const std::string path = dir.file("take.json");
        // The file write produces the same text as the in-memory build.
        ASSERT_TRUE(write_plot_json(path.c_str(), d));
        EXPECT_EQ(ts::read_file(path), c.text);
    }
}

// Any path the system allows fits, escaped to the worst case; one byte more
// is refused, and a refused document writes nothing.
TEST(PlotJson, LongestPaths) {
    wav_audio a{};
    a.sample_rate = 48000;
    a.channels = 1;
    a.format = 16;
    std::vector<char> buffer(PLOT_JSON_CAPACITY);
    const std::string controls(JSON_PATH_MAX_BYTES, '\x01');
    // A path of JSON_PATH_MAX_BYTES control bytes, each escaped to six characters, still fits
    // PLOT_JSON_CAPACITY.
    ASSERT_TRUE(build_plot_json(buffer.data(), buffer.size(), data_for(a, controls.c_str())));
    EXPECT_EQ(count(buffer.data(), "\\u0001"), JSON_PATH_MAX_BYTES);
    const std::string plain(JSON_PATH_MAX_BYTES, 'a');
    EXPECT_TRUE(build_plot_json(buffer.data(), buffer.size(), data_for(a, plain.c_str())));
    // One byte past JSON_PATH_MAX_BYTES is refused even when nothing needs escaping, so the limit
    // is on the path's length and not on the escaped size.
    const std::string longer(JSON_PATH_MAX_BYTES + 1, 'a');
    EXPECT_FALSE(build_plot_json(buffer.data(), buffer.size(), data_for(a, longer.c_str())));

    ts::temp_dir dir;
    const std::string path = dir.file("take.json");
    ts::write_file(path, "keep");
    // A too-long path, missing audio, or a directory as the target each fail. The existing file
    // keeps its old contents in every case.
    EXPECT_FALSE(write_plot_json(path.c_str(), data_for(a, longer.c_str())));
    EXPECT_EQ(ts::read_file(path), "keep");
    plot_page_data none = data_for(a);
    none.audio = nullptr;
    EXPECT_FALSE(write_plot_json(path.c_str(), none));
    EXPECT_FALSE(write_plot_json(dir.path.c_str(), data_for(a)));
    EXPECT_EQ(ts::read_file(path), "keep");
}

TEST(PlotFftSize, Table) {
    struct fft_case {
        const char *name;
        bool configured_set;
        uint64_t configured;
        uint32_t rate;
        int64_t frames;
        uint64_t size;        // 0: refused
        const char *message;  // the refusal's line
    };
    // Without a configured size, the size goes by rate: up to 48000 Hz gives 8192, and above that
    // 16384, then 32768 at 192 kHz. A file shorter than that size halves it, for example 96 kHz
    // with 12000 frames drops from 16384 to 8192, but never below 8192. A configured size is kept
    // whatever the length if it is one of the six listed powers of two, and refused otherwise.
    const fft_case cases[] = {
        {"44.1 kHz, 10 s", false, 0, 44100, 441000, 8192, ""},
        {"96 kHz, 12000 frames: halved once", false, 0, 96000, 12000, 8192, ""},
        {"192 kHz, 20000 frames: halved once", false, 0, 192000, 20000, 16384, ""},
        {"192 kHz, long", false, 0, 192000, 1920000, 32768, ""},
        {"192 kHz, exactly 32768 frames", false, 0, 192000, 32768, 32768, ""},
        {"48 kHz is the top of the first step", false, 0, 48000, 100000, 8192, ""},
        {"48001 Hz starts at 16384", false, 0, 48001, 100000, 16384, ""},
        {"never below 8192, however short", false, 0, 192000, 100, 8192, ""},
        {"configured size kept for a short file", true, 32768, 44100, 100, 32768, ""},
        {"configured 1024", true, 1024, 192000, 1000000, 1024, ""},
        {"configured 3000 refused", true, 3000, 44100, 441000, 0,
         "error: spectral_fidelity.fft_size 3000 not supported -- must be one of 1024, 2048, 4096, 8192, 16384, "
         "32768\n"},
        {"configured 0 refused", true, 0, 44100, 441000, 0,
         "error: spectral_fidelity.fft_size 0 not supported -- must be one of 1024, 2048, 4096, 8192, 16384, "
         "32768\n"},
        {"configured 65536 refused", true, 65536, 44100, 441000, 0,
         "error: spectral_fidelity.fft_size 65536 not supported -- must be one of 1024, 2048, 4096, 8192, 16384, "
         "32768\n"},
    };
    for (const fft_case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t size = 0;
        // The message starts as "x" to show that a success clears it to an empty string.
        char message[256] = "x";
        const bool ok = resolve_plot_fft_size(c.configured_set, c.configured, c.rate, c.frames, &size, message,
                                              sizeof message);
        EXPECT_EQ(ok, c.size != 0);
        if (ok) {
            // size is checked only on success. On refusal only the message is compared.
            EXPECT_EQ(size, c.size);
        }
        EXPECT_STREQ(message, c.message);
    }
}
