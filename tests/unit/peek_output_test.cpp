// corvpeek's text, CSV and JSON output, byte for byte.
#include "peek/query_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Two channels: channel 1 with two peaks, channel 3 with none.
query_result sample_result() {
    query_result r;
    r.input_file = "dir/take.wav";
    r.sample_rate = 48000;
    r.channels = 4;
    r.query_time_s = 20.8333333;
    // A separation of 0.0 selects the default of four bins, 4 * 48000 / 4096 = 46.875 Hz, and the
    // resolution is 48000 / 4096 = 11.71875 Hz. Both numbers appear in the JSON expected below.
    init_query_window(48000, 1000000, 4096, 0.0, -80.0, &r.params);
    // channels says 4, but result_count is 2, so each output lists only these two entries: channel
    // 1 with its peaks and channel 3 with none.
    r.results[0].channel = 1;
    r.results[0].peak_count = 2;
    // The values carry more digits than the outputs show. The text rounds them to one decimal and
    // CSV and JSON to four, so each format's rounding shows up in the expected strings.
    r.results[0].top_peaks[0] = {1000.04, -6.0212};
    r.results[0].top_peaks[1] = {3000.5, -20.049};
    r.results[1].channel = 3;
    r.result_count = 2;
    return r;
}

template <typename F>
std::string captured(F print) {
    // open_memstream allocates the buffer itself. text and size are only final after fclose, so
    // the string is copied after the close and the buffer is then freed.
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    print(f);
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

std::string json_of(const query_result &r) {
    // The buffer is QUERY_JSON_CAPACITY bytes. EXPECT_TRUE records a failure but goes on, and
    // length then stays 0, which gives an empty string.
    std::vector<char> buffer(QUERY_JSON_CAPACITY);
    size_t length = 0;
    EXPECT_TRUE(format_query_json(r, buffer.data(), buffer.size(), &length));
    return std::string(buffer.data(), length);
}

TEST(QueryOutput, GroupedSampleNumbers) {
    struct row { int64_t v; const char *want; };
    // The int64 minimum is included because its magnitude cannot be negated within int64. Its 26
    // characters and terminator fit in the 48-byte buffer.
    const row rows[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1000000, "1,000,000"}, {-1234567, "-1,234,567"},
                        {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const row &r : rows) {
        char out[48];
        group_sample_number(r.v, out, sizeof out);
        EXPECT_STREQ(out, r.want);
    }
}

// Only results[1]'s peak_count is set to zero here, and this expected text is built on that. The
// copy named one keeps a single entry with a single peak, to check the singular wording.
TEST(QueryOutput, TextReport) {
    query_result r = sample_result();
    r.results[1].peak_count = 0;
    query_result one = sample_result();
    one.result_count = 1;
    one.results[0].peak_count = 1;
    // The window line is traced like this: 4096 * 1000 / 48000 = 85.33 ms, shown as 85.3ms. The
    // dominant peak is top_peaks[0], and it is repeated as rank 1.
    EXPECT_EQ(captured([&](FILE *f) { print_query_text(r, f); }),
              "\n"
              "query time     20.833s (sample 1,000,000 @ 48000Hz)\n"
              "window         4096 samples (85.3ms, resolution 11.7Hz/bin)\n"
              "\n"
              "channel 1:\n"
              "  dominant peak  1000.0 Hz  @  -6.0 dB\n"
              "\n"
              "  top 2 peaks:\n"
              "    1.  1000.0 Hz    -6.0 dB\n"
              "    2.  3000.5 Hz    -20.0 dB\n"
              "\n"
              "channel 3:\n"
              "  no peaks above the noise floor in this window\n"
              "\n");
    const std::string single = captured([&](FILE *f) { print_query_text(one, f); });
    // With one peak the heading reads "top 1 peak", singular.
    EXPECT_NE(single.find("  top 1 peak:\n    1.  1000.0 Hz    -6.0 dB\n\n"), std::string::npos) << single;
}

TEST(QueryOutput, Csv) {
    query_result r = sample_result();
    // The header line always comes first, then one row per peak with its rank. A channel with no
    // peaks adds no row.
    EXPECT_EQ(captured([&](FILE *f) { print_query_csv(r, f); }),
              "channel,rank,frequency_hz,level_db\n"
              "1,1,1000.0400,-6.0212\n"
              "1,2,3000.5000,-20.0490\n");
    r.results[0].peak_count = 0;
    // With no peaks in any entry, only the header is left.
    EXPECT_EQ(captured([&](FILE *f) { print_query_csv(r, f); }), "channel,rank,frequency_hz,level_db\n");
}

TEST(QueryOutput, JsonDocument) {
    // query_time_s is printed with six decimals, 20.8333333 becoming 20.833333. A channel without
    // peaks still gets a null dominant_peak and an empty top_peaks array.
    EXPECT_EQ(json_of(sample_result()),
              "{\n"
              "    \"input_file\": \"dir/take.wav\",\n"
              "    \"sample_rate\": 48000,\n"
              "    \"channels\": 4,\n"
              "    \"query_time_s\": 20.833333,\n"
              "    \"query_sample\": 1000000,\n"
              "    \"window_samples\": 4096,\n"
              "    \"window_duration_ms\": 85.333333,\n"
              "    \"resolution_hz\": 11.718750,\n"
              "    \"min_separation_hz\": 46.875000,\n"
              "    \"noise_floor_db\": -80.000000,\n"
              "    \"results\": [\n"
              "        {\n"
              "            \"channel\": 1,\n"
              "            \"dominant_peak\": { \"frequency_hz\": 1000.0400, \"level_db\": -6.0212 },\n"
              "            \"top_peaks\": [\n"
              "                { \"rank\": 1, \"frequency_hz\": 1000.0400, \"level_db\": -6.0212 },\n"
              "                { \"rank\": 2, \"frequency_hz\": 3000.5000, \"level_db\": -20.0490 }\n"
              "            ]\n"
              "        },\n"
              "        {\n"
              "            \"channel\": 3,\n"
              "            \"dominant_peak\": null,\n"
              "            \"top_peaks\": [\n"
              "            ]\n"
              "        }\n"
              "    ]\n"
              "}\n");
}

TEST(QueryOutput, JsonInputFileEscapedAndFitsAnyPath) {
    struct row { const char *name; std::string path; std::string want; };
    const row rows[] = {
        {"quotes and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"control bytes", std::string("t\x01\x1f\t\n\r", 6), "t\\u0001\\u001f\\t\\n\\r"},
        {"UTF-8 kept", "caf\xc3\xa9/\xe2\x82\xac", "caf\xc3\xa9/\xe2\x82\xac"},
        {"bytes that are not UTF-8", "a\xff" "b\xc3(\xed\xa0\x80", "a\\ufffdb\\ufffd(\\ufffd\\ufffd\\ufffd"},
    };
    for (const row &c : rows) {
        query_result r = sample_result();
        // The pointer stays valid because c, and the string it owns, lives in rows for the whole
        // loop.
        r.input_file = c.path.c_str();
        const std::string doc = json_of(r);
        EXPECT_NE(doc.find("    \"input_file\": \"" + c.want + "\",\n"), std::string::npos) << c.name << "\n" << doc;
    }
    // The longest path the system opens, every byte escaped, beside 8
    // channels of 64 peaks with long numbers.
    const std::string worst(4095, '\x01');
    query_result r = sample_result();
    r.input_file = worst.c_str();
    r.params.noise_floor_db = -1e300;
    r.result_count = QUERY_MAX_CHANNELS;
    for (size_t c = 0; c < QUERY_MAX_CHANNELS; ++c) {
        r.results[c].channel = 4000000000u;
        r.results[c].peak_count = QUERY_MAX_PEAKS;
        for (spectral_peak &p : r.results[c].top_peaks) p = {2147483647.12345, -6543.21};
    }
    const std::string doc = json_of(r);
    // Ending on the closing bracket and brace shows the document came out whole and was not cut
    // short.
    EXPECT_EQ(doc.substr(doc.size() - 8), "    ]\n}\n");
    // A buffer that is too small refuses the whole document.
    std::vector<char> small(doc.size());
    // A buffer exactly as long as the document is refused, so the formatter needs room beyond the
    // text itself. On refusal length keeps its old value.
    size_t length = 12345;
    EXPECT_FALSE(format_query_json(r, small.data(), small.size(), &length));
    EXPECT_EQ(length, 12345u);
}

}  // namespace
