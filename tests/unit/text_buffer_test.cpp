// The growable text buffer: growth steps, appends and the three escapings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/text_buffer.h"
#include "test_support.h"

namespace {

std::string text_of(const text_buffer &b) { return b.data ? std::string(b.data, b.length) : std::string(); }

// Every buffer that has storage keeps its terminator and fits in its capacity.
void expect_valid(const text_buffer &b) {
    if (!b.data) {
        EXPECT_EQ(b.length, 0u);
        EXPECT_EQ(b.capacity, 0u);
        return;
    }
    EXPECT_LT(b.length, b.capacity);
    EXPECT_EQ(b.data[b.length], '\0');
    EXPECT_EQ(strlen(b.data), b.length);
}

// A heap that refuses once a given number of growths has been granted, and
// counts what it was asked for.
int g_grants_left = -1;  // -1: never refuse
int g_calls = 0;
void *counting_realloc(void *block, size_t size) {
    ++g_calls;
    if (g_grants_left == 0) return nullptr;
    if (g_grants_left > 0) --g_grants_left;
    return realloc(block, size);
}
struct heap_guard {
    void *(*saved)(void *, size_t) = text_buffer_realloc;  // the counted default comes back
    heap_guard(int grants) {
        g_grants_left = grants;
        g_calls = 0;
        text_buffer_realloc = counting_realloc;
    }
    ~heap_guard() { text_buffer_realloc = saved; }
};

}  // namespace

// Appends that end on, just before and just past the growth boundaries keep
// every byte and the terminator, with room to spare.
TEST(TextBuffer, GrowthKeepsEveryByte) {
    const std::vector<std::vector<size_t>> cases = {{3},   {255}, {256}, {300}, {511}, {512},
                                                     {600}, {2000}, {255, 1}, {10, 600}, {300, 300, 300, 300}};
    for (const std::vector<size_t> &appends : cases) {
        SCOPED_TRACE(appends.size() == 1 ? std::to_string(appends[0]) : std::to_string(appends.size()) + " appends");
        text_buffer b;
        text_buffer_init(&b);
        std::string expected;
        for (size_t i = 0; i < appends.size(); ++i) {
            const std::string piece(appends[i], static_cast<char>('a' + i));
            ASSERT_TRUE(appends[i] == 1 && i > 0 ? text_buffer_append_char(&b, piece[0])
                                                 : text_buffer_append(&b, piece.c_str()));
            expected += piece;
        }
        EXPECT_GT(b.capacity, b.length);
        EXPECT_EQ(text_of(b), expected);
        expect_valid(b);
        text_buffer_free(&b);
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.length, 0u);
        EXPECT_EQ(b.capacity, 0u);
    }
}

TEST(TextBuffer, EmptyAppendsAndFormatting) {
    text_buffer b;
    text_buffer_init(&b);
    // Escaping appends of nothing allocate nothing.
    EXPECT_TRUE(text_buffer_append_html(&b, ""));
    EXPECT_TRUE(text_buffer_append_html_path(&b, ""));
    EXPECT_TRUE(text_buffer_append_json(&b, ""));
    EXPECT_EQ(b.data, nullptr);
    // A plain empty append does: an empty, terminated text.
    EXPECT_TRUE(text_buffer_append(&b, ""));
    ASSERT_NE(b.data, nullptr);
    EXPECT_GT(b.capacity, 0u);
    EXPECT_EQ(b.length, 0u);
    EXPECT_STREQ(b.data, "");
    text_buffer_free(&b);

    text_buffer_init(&b);
    EXPECT_TRUE(text_buffer_appendf(&b, "%s", ""));
    EXPECT_STREQ(b.data, "");
    EXPECT_TRUE(text_buffer_appendf(&b, "%d apples", -42));
    EXPECT_TRUE(text_buffer_appendf(&b, " and %.2f %s", 0.125, "pears"));
    EXPECT_EQ(text_of(b), "-42 apples and 0.12 pears");
    // A formatted text that crosses the capacity grows like any other append.
    const std::string long_word(700, 'w');
    EXPECT_TRUE(text_buffer_appendf(&b, "<%s>", long_word.c_str()));
    EXPECT_EQ(text_of(b), "-42 apples and 0.12 pears<" + long_word + ">");
    EXPECT_GT(b.capacity, b.length);
    expect_valid(b);
    text_buffer_free(&b);
    text_buffer_free(&b);  // a second free is harmless
}

TEST(TextBuffer, Escapings) {
    enum kind { HTML, PATH, JSON };
    struct escape_case {
        const char *name;
        kind how;
        std::string in, out;
    };
    const std::vector<escape_case> cases = {
        {"html reserved characters", HTML, "<'>&\"x", "&lt;&#39;&gt;&amp;&quot;x"},
        {"html keeps slashes and UTF-8", HTML, "a/b\\c \xc3\xa9\x7f", "a/b\\c \xc3\xa9\x7f"},
        {"path, Windows style", PATH, "C:\\dir/file.wav", "C:\\<wbr>dir/<wbr>file.wav"},
        {"path escapes too", PATH, "/a&b/<c>", "/<wbr>a&amp;b/<wbr>&lt;c&gt;"},
        {"path separators in a row", PATH, "//", "/<wbr>/<wbr>"},
        {"json quote and backslash", JSON, "say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
        {"json named controls", JSON, "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"json other controls", JSON, "\x07\x0c\x08\x1b\x01\x1f", "\\u0007\\u000c\\u0008\\u001b\\u0001\\u001f"},
        {"json passes UTF-8, DEL, slash and html", JSON, "\xc3\xa9\x7f/<&>'", "\xc3\xa9\x7f/<&>'"},
        // Bytes that are not UTF-8: one U+FFFD per ill-formed part.
        {"html, stray bytes", HTML, "\xff\xfe.wav", "\xef\xbf\xbd\xef\xbf\xbd.wav"},
        {"path, a cut character before a separator", PATH, "a\xe2\x82/b", "a\xef\xbf\xbd/<wbr>b"},
        {"json, overlong and surrogate forms", JSON, "\xc0\xaf\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"json, past U+10FFFF and a lead byte before an escape", JSON, "\xf4\x90\x80\x80\xc3\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\\""},
        {"json, four-byte character kept", JSON, "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
    };
    for (const escape_case &c : cases) {
        SCOPED_TRACE(c.name);
        text_buffer b;
        text_buffer_init(&b);
        ASSERT_TRUE(text_buffer_append(&b, "["));
        bool ok = c.how == HTML ? text_buffer_append_html(&b, c.in.c_str())
                  : c.how == PATH ? text_buffer_append_html_path(&b, c.in.c_str())
                                  : text_buffer_append_json(&b, c.in.c_str());
        EXPECT_TRUE(ok);
        EXPECT_EQ(text_of(b), "[" + c.out);
        expect_valid(b);
        text_buffer_free(&b);
    }
}

// Python's json module, which nobody here wrote, reads every byte 1..127 and
// multi-byte UTF-8 back from the JSON escaping.
TEST(TextBuffer, JsonEscapingReadsBackInPython) {
    CORVANE_NEED_PROGRAM("python3");
    std::string all;
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    all += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5";  // e-acute, euro sign, a musical note
    text_buffer b;
    text_buffer_init(&b);
    ASSERT_TRUE(text_buffer_append(&b, "{\"v\": \""));
    ASSERT_TRUE(text_buffer_append_json(&b, all.c_str()));
    ASSERT_TRUE(text_buffer_append(&b, "\"}"));
    ts::temp_dir dir;
    ts::write_file(dir.file("doc.json"), text_of(b));
    ts::write_file(dir.file("want.bin"), all);
    ts::write_file(dir.file("check.py"),
                   "import json, sys\n"
                   "doc = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                   "want = open(sys.argv[2], 'rb').read().decode('utf-8')\n"
                   "assert json.loads(doc)['v'] == want\n");
    EXPECT_EQ(ts::shell("python3 " + dir.file("check.py") + " " + dir.file("doc.json") + " " + dir.file("want.bin")), 0);
    text_buffer_free(&b);
}

// Random bytes, mostly not UTF-8: each escaping reads back in Python as
// Python's own "replace" decoding of the same bytes (html.unescape for the
// two HTML forms, json.loads for the JSON form).
TEST(TextBuffer, ReplacementMatchesPython) {
    CORVANE_NEED_PROGRAM("python3");
    std::mt19937 rng(11);
    const char plain[] = "a/<\"&";
    std::string raw_lines, html_lines, path_lines, json_lines;
    for (int n = 0; n < 400; ++n) {
        std::string raw;
        const int length = static_cast<int>(rng() % 16);
        for (int i = 0; i < length; ++i)
            raw += rng() % 4 == 0 ? plain[rng() % 5] : static_cast<char>(0x80 + rng() % 128);
        ts::page_text html, path, json;
        ASSERT_TRUE(text_buffer_append_html(&html.b, raw.c_str()) || raw.empty());
        ASSERT_TRUE(text_buffer_append_html_path(&path.b, raw.c_str()) || raw.empty());
        ASSERT_TRUE(text_buffer_append_json(&json.b, raw.c_str()) || raw.empty());
        raw_lines += ts::hex(raw) + "\n";
        html_lines += html.str() + "\n";
        path_lines += path.str() + "\n";
        json_lines += json.str() + "\n";
    }
    ts::temp_dir dir;
    ts::write_file(dir.file("raw"), raw_lines);
    ts::write_file(dir.file("html"), html_lines);
    ts::write_file(dir.file("path"), path_lines);
    ts::write_file(dir.file("json"), json_lines);
    ts::write_file(dir.file("check.py"),
                   "import html, json, sys\n"
                   "d = sys.argv[1]\n"
                   "lines = lambda name: open(d + '/' + name, 'rb').read().decode('utf-8').split('\\n')\n"
                   "for raw, h, p, j in zip(lines('raw'), lines('html'), lines('path'), lines('json')):\n"
                   "    want = bytes.fromhex(raw).decode('utf-8', 'replace')\n"
                   "    assert html.unescape(h) == want, (raw, h)\n"
                   "    assert html.unescape(p.replace('<wbr>', '')) == want, (raw, p)\n"
                   "    assert json.loads('\"' + j + '\"') == want, (raw, j)\n");
    EXPECT_EQ(ts::shell("python3 " + dir.file("check.py") + " " + dir.path), 0);
}

TEST(TextBuffer, RefusedGrowth) {
    // A primitive append that cannot grow leaves the buffer exactly as it was.
    text_buffer b;
    text_buffer_init(&b);
    {
        heap_guard heap(0);
        EXPECT_FALSE(text_buffer_append(&b, "x"));
        EXPECT_FALSE(text_buffer_appendf(&b, "%d", 7));
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.capacity, 0u);
    }
    ASSERT_TRUE(text_buffer_append(&b, "p"));
    // Filled up to the last byte before the next growth.
    const std::string full(b.capacity - 1, 'p');
    ASSERT_TRUE(text_buffer_append(&b, full.c_str() + 1));
    const char *storage = b.data;
    const size_t capacity = b.capacity;
    {
        heap_guard heap(0);
        EXPECT_FALSE(text_buffer_append(&b, "q"));
        EXPECT_FALSE(text_buffer_append_char(&b, 'q'));
        EXPECT_FALSE(text_buffer_appendf(&b, "%s", "q"));
        EXPECT_EQ(b.data, storage);
        EXPECT_EQ(b.capacity, capacity);
        EXPECT_EQ(text_of(b), full);
    }
    text_buffer_free(&b);

    // An escaping append keeps the pieces that fitted before the heap refused.
    struct partial_case {
        const char *name;
        int kind;  // 0 html, 1 path, 2 json
        std::string in, kept;
    };
    const std::vector<partial_case> cases = {
        {"html", 0, "ab&cd", "ab"},             // two bytes short, the five of "&amp;" do not fit
        {"path", 1, "abc/d", "abc/"},           // the "<wbr>" after the slash is refused
        {"json", 2, "a\x01zzzzz", "a"},         // the six-character \u escape is refused
    };
    for (const partial_case &c : cases) {
        SCOPED_TRACE(c.name);
        text_buffer_init(&b);
        ASSERT_TRUE(text_buffer_append(&b, "p"));
        // Six bytes of room left in the first block.
        const std::string base(b.capacity - 6, 'p');
        ASSERT_TRUE(text_buffer_append(&b, base.c_str() + 1));
        const size_t first_block = b.capacity;
        heap_guard heap(0);
        const bool ok = c.kind == 0 ? text_buffer_append_html(&b, c.in.c_str())
                        : c.kind == 1 ? text_buffer_append_html_path(&b, c.in.c_str())
                                      : text_buffer_append_json(&b, c.in.c_str());
        EXPECT_FALSE(ok);
        EXPECT_EQ(text_of(b), base + c.kept);
        EXPECT_EQ(b.capacity, first_block);
        expect_valid(b);
        text_buffer_free(&b);
    }
}

// Doubling keeps a long build linear: a megabyte appended one character at a
// time reallocates only a dozen times.
TEST(TextBuffer, GrowthIsGeometric) {
    heap_guard heap(-1);
    text_buffer b;
    text_buffer_init(&b);
    for (int i = 0; i < (1 << 20); ++i) ASSERT_TRUE(text_buffer_append_char(&b, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(b.length, size_t{1} << 20);
    EXPECT_LE(b.capacity, size_t{1} << 22);  // never more than a few times what it holds
    EXPECT_LE(g_calls, 24);                  // logarithmic in the length, not linear
    expect_valid(b);
    text_buffer_free(&b);
}
