// The flat JSON writer: line formats, capacities, refusals, string escaping,
// and documents that Python's json module reads back exactly.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "test_support.h"

namespace {

// One member as the oracle should read it back.
struct member {
    // The oracle splits each .want line at its first two spaces, so a key recorded here must
    // contain no space.
    char kind;  // 's' string, 'i' integer, 'd' double
    std::string key;
    // Strings reach the oracle hex-encoded, so any byte, including spaces and newlines, survives
    // the line-based .want format.
    std::string text;  // string: the raw bytes; integer: decimal
    // Used only for 'd' members: its bit pattern is passed on exactly, so NaN signs and -0.0 reach
    // the oracle unchanged.
    double number = 0;
};

// A document builder that keeps what each member should read back as.
struct doc {
    // Filled with '~' rather than zero, so a terminator can only come from the writer itself.
    std::vector<char> buffer;
    // The writer's running offset, advanced through the pointer by each successful call.
    size_t position = 0;
    // Appended only after a write succeeds, so a refused write leaves the expectations untouched.
    std::vector<member> members;
    explicit doc(size_t capacity) : buffer(capacity, '\x7e') { EXPECT_TRUE(json_begin_object(buffer.data(), capacity, &position)); }
    size_t cap() const { return buffer.size(); }
    // A comma flag of 1 puts ',' after the value and 0 leaves it off; DocumentShape shows "a": 1,
    // followed by a last line "b": 0.250000 with no comma.
    bool str(const std::string &key, const std::string &v, uint8_t comma = 1) {
        const bool ok = json_write_string(buffer.data(), cap(), &position, key.c_str(), v.c_str(), comma);
        if (ok) members.push_back({'s', key, v});
        return ok;
    }
    bool i32(const std::string &key, int32_t v, uint8_t comma = 1) {
        const bool ok = json_write_int(buffer.data(), cap(), &position, key.c_str(), v, comma);
        // The decimal text serves twice in the oracle: as the expected integer and as the exact
        // raw text of the line.
        if (ok) members.push_back({'i', key, std::to_string(v)});
        return ok;
    }
    bool i64(const std::string &key, int64_t v, uint8_t comma = 1) {
        const bool ok = json_write_long(buffer.data(), cap(), &position, key.c_str(), v, comma);
        if (ok) members.push_back({'i', key, std::to_string(v)});
        return ok;
    }
    bool dbl(const std::string &key, double v, uint8_t comma = 1) {
        const bool ok = json_write_double(buffer.data(), cap(), &position, key.c_str(), v, comma);
        // The double is kept as a value, not as text, because the oracle rebuilds '%.6f' from its
        // exact bits.
        if (ok) members.push_back({'d', key, "", v});
        return ok;
    }
    bool end() { return json_end_object(buffer.data(), cap(), &position); }
    // Ends at position, not at the first NUL, so the text is exactly what the writer reports
    // having written.
    std::string text() const { return std::string(buffer.data(), position); }
};

using ts::hex;

// Python reads each document strictly (UTF-8, no NaN/Infinity constants),
// finds the members in order with the expected values, and every double is
// printed exactly as its own '%.6f' % x, or null when it is not finite.
const char ORACLE[] = R"PY(
import json, math, struct, sys

def refuse(name):
    raise ValueError('non-standard constant ' + name)

for base in sys.argv[1:]:
    text = open(base + '.json', 'rb').read().decode('utf-8')
    got = json.loads(text, parse_constant=refuse, object_pairs_hook=list)
    lines = text.split('\n')
    assert lines[0] == '{' and lines[-2] == '}' and lines[-1] == '', base
    want = [l.split(' ', 2) for l in open(base + '.want').read().splitlines()]
    assert len(got) == len(want) == len(lines) - 3, base
    for (key, value), (kind, wkey, wvalue), line in zip(got, want, lines[1:-2]):
        assert key == wkey, (base, key, wkey)
        raw = line.split(': ', 1)[1]
        raw = raw[:-1] if raw.endswith(',') else raw
        if kind == 's':
            # Python's own replacement is the oracle for bytes that are not UTF-8.
            assert value == bytes.fromhex(wvalue).decode('utf-8', 'replace'), (base, key, value)
        elif kind == 'i':
            assert type(value) is int and value == int(wvalue) and raw == wvalue, (base, key, raw)
        else:
            x = struct.unpack('>d', bytes.fromhex(wvalue))[0]
            if math.isfinite(x):
                assert raw == '%.6f' % x, (base, key, raw, '%.6f' % x)
                assert value == float('%.6f' % x), (base, key)
            else:
                assert value is None and raw == 'null', (base, key, raw)
print('ok', len(sys.argv) - 1)
)PY";

// Runs the oracle over finished documents; true when Python accepted all.
bool python_accepts(const std::vector<const doc *> &docs) {
    ts::temp_dir dir;
    ts::write_file(dir.file("oracle.py"), ORACLE);
    std::string args;
    for (size_t n = 0; n < docs.size(); ++n) {
        const std::string base = dir.file("doc" + std::to_string(n));
        ts::write_file(base + ".json", docs[n]->text());
        std::string want;
        for (const member &m : docs[n]->members) {
            // Integers go as their decimal text; strings go as hex of the raw bytes; doubles are
            // overwritten below.
            std::string value = m.kind == 's' ? hex(m.text) : m.text;
            if (m.kind == 'd') {
                uint64_t bits;
                memcpy(&bits, &m.number, 8);
                char b[17];
                // Prints the most significant digit first, matching the oracle's
                // struct.unpack('>d'); 0.25 becomes 3fd0000000000000.
                snprintf(b, sizeof b, "%016" PRIx64, bits);
                value = b;
            }
            want += std::string(1, m.kind) + " " + m.key + " " + value + "\n";
        }
        ts::write_file(base + ".want", want);
        args += " " + base;
    }
    // One Python run checks every document; any failed assertion or parse error gives a nonzero
    // exit status, and stdout is discarded.
    return ts::shell("python3 " + dir.file("oracle.py") + args + " >/dev/null") == 0;
}

}  // namespace

// Fixes the exact layout: "{" on its own line, four-space indented members with ": ", a comma only
// when asked for, and "}" with a final newline.
TEST(JsonWriter, DocumentShape) {
    doc d(256);
    ASSERT_TRUE(d.i32("a", 1, 1));
    ASSERT_TRUE(d.dbl("b", 0.25, 0));
    ASSERT_TRUE(d.end());
    EXPECT_EQ(d.text(), "{\n    \"a\": 1,\n    \"b\": 0.250000\n}\n");
    // The writer keeps a NUL at position, so the C-string length equals the reported position.
    EXPECT_EQ(d.position, strlen(d.buffer.data()));

    doc e(256);
    ASSERT_TRUE(e.str("s", "v", 1));
    ASSERT_TRUE(e.i64("l", -1, 1));
    ASSERT_TRUE(e.i64("big", 5000000000LL, 1));
    // The most negative values of both widths must print in full, even though their magnitudes do
    // not fit in the same signed type.
    ASSERT_TRUE(e.i64("min", std::numeric_limits<int64_t>::min(), 1));
    ASSERT_TRUE(e.i32("imin", std::numeric_limits<int32_t>::min(), 1));
    ASSERT_TRUE(e.dbl("half", 0.5, 1));
    ASSERT_TRUE(e.dbl("sentinel", -999.0, 0));
    ASSERT_TRUE(e.end());
    EXPECT_EQ(e.text(),
              "{\n    \"s\": \"v\",\n    \"l\": -1,\n    \"big\": 5000000000,\n"
              "    \"min\": -9223372036854775808,\n    \"imin\": -2147483648,\n"
              "    \"half\": 0.500000,\n    \"sentinel\": -999.000000\n}\n");
    EXPECT_TRUE(python_accepts({&d, &e}));
}

TEST(JsonWriter, CapacityBoundaries) {
    char buf[4];
    // Starts at 99 to show that a failed begin still resets the position.
    size_t pos = 99;
    // Two bytes cannot hold "{", LF and the terminator.
    memset(buf, 'x', sizeof buf);
    // "{", LF and NUL need three bytes, so a capacity of two fails, but it still resets pos to 0
    // and leaves an empty string.
    EXPECT_FALSE(json_begin_object(buf, 2, &pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(buf[0], '\0');
    // Three can, and then there is no room for the closing line.
    EXPECT_TRUE(json_begin_object(buf, 3, &pos));
    EXPECT_STREQ(buf, "{\n");
    // The closing line needs "}", LF and NUL beyond the two bytes already used; the refusal leaves
    // both pos and the text unchanged.
    EXPECT_FALSE(json_end_object(buf, 3, &pos));
    EXPECT_EQ(pos, 2u);
    EXPECT_STREQ(buf, "{\n");

    // Every line is accepted when it leaves the last byte for the terminator
    // and refused, without a trace, when it would fill the buffer.
    const std::string wide(300, 'k');  // a key far longer than any caller's
    // Over 300 digits: the C library's text, which DoublesMatchPython holds
    // against Python's.
    const auto fixed = [](double x) {
        // 1e300 prints as 301 integer digits plus ".000000" and a sign, which fits in 400 bytes.
        char b[400];
        snprintf(b, sizeof b, "%.6f", x);
        return std::string(b);
    };
    struct line_case {
        const char *name;
        std::string line;
        bool (*write)(char *, size_t, size_t *);
    };
    const std::vector<line_case> cases = {
        {"string", "    \"s\": \"a\\\"b\",\n",
         [](char *b, size_t c, size_t *p) { return json_write_string(b, c, p, "s", "a\"b", 1); }},
        {"int", "    \"i\": -2147483648\n",
         [](char *b, size_t c, size_t *p) { return json_write_int(b, c, p, "i", INT32_MIN, 0); }},
        {"long", "    \"l\": 5000000000,\n",
         [](char *b, size_t c, size_t *p) { return json_write_long(b, c, p, "l", 5000000000LL, 1); }},
        {"double", "    \"d\": -0.000001\n",
         [](char *b, size_t c, size_t *p) { return json_write_double(b, c, p, "d", -1e-6, 0); }},
        {"double 1e300", "    \"d\": " + fixed(1e300) + ",\n",
         [](char *b, size_t c, size_t *p) { return json_write_double(b, c, p, "d", 1e300, 1); }},
        {"NaN", "    \"d\": null\n",
         [](char *b, size_t c, size_t *p) { return json_write_double(b, c, p, "d", std::nan(""), 0); }},
        {"long key, long double", "    \"" + wide + "\": " + fixed(-1e300) + "\n",
         [](char *b, size_t c, size_t *p) {
             // The key is built inside the lambda because a lambda that captured `wide` could not
             // convert to the plain function pointer in line_case.
             return json_write_double(b, c, p, std::string(300, 'k').c_str(), -1e300, 0);
         }},
        {"end", "}\n", [](char *b, size_t c, size_t *p) { return json_end_object(b, c, p); }},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        // After the two bytes of "{\n", a line of n bytes needs n + 1 more for the terminator, so
        // 3 + n fits exactly and 2 + n is one byte short. For example, the NaN line is 14 bytes:
        // capacity 16 is refused, and 17 is accepted with p == 16.
        const size_t n = c.line.size();
        for (size_t capacity : {2 + n, 3 + n}) {
            // Eight guard bytes past the stated capacity show whether the writer stays inside its
            // bound.
            std::vector<char> b(capacity + 8, '#');  // bytes past capacity must never be touched
            size_t p = 0;
            ASSERT_TRUE(json_begin_object(b.data(), capacity, &p));
            const std::vector<char> before = b;
            const bool ok = c.write(b.data(), capacity, &p);
            if (capacity == 2 + n) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(p, 2u);
                // A refusal must leave every byte as it was, guards included, and the position at
                // 2.
                EXPECT_EQ(b, before);
            } else {
                EXPECT_TRUE(ok);
                // On success the buffer is exactly full: the line ends at capacity - 1 and the
                // terminator takes the last byte.
                EXPECT_EQ(p, capacity - 1);
                EXPECT_EQ(std::string(b.data(), p), "{\n" + c.line);
                EXPECT_EQ(b[p], '\0');
                EXPECT_EQ(std::string(b.data() + capacity, 8), std::string(8, '#'));
            }
        }
    }
}

// Checks the escaping rules, the length limit on raw values and UTF-8 repair for string values,
// then confirms through Python that they read back as the original text.
TEST(JsonWriter, StringValues) {
    struct string_case {
        const char *name;
        std::string value;
        bool accepted;
        std::string written;  // the escaped value, when accepted
    };
    // Values up to the longest path (4095 bytes) are accepted however they
    // escape; a byte more is refused.
    const std::string p4095(4095, 'p'), c4095(4095, '\x01');
    std::string c4095_escaped;
    for (int i = 0; i < 4095; ++i) c4095_escaped += "\\u0001";
    const std::vector<string_case> cases = {
        {"empty", "", true, ""},
        {"4095 plain", p4095, true, p4095},
        {"4096 plain", p4095 + "p", false, ""},
        {"4095 control bytes escape to six characters each", c4095, true, c4095_escaped},
        {"4096 quotes", std::string(4096, '"'), false, ""},
        {"two-character escapes", "q\"b\\t\tn\nr\r", true, "q\\\"b\\\\t\\tn\\nr\\r"},
        {"other controls", "\x01\x08\x0c\x1b\x1f", true, "\\u0001\\u0008\\u000c\\u001b\\u001f"},
        {"UTF-8, DEL and slash unchanged", "\xc3\xa9/\x7f", true, "\xc3\xa9/\x7f"},
        {"bytes that are not UTF-8 become U+FFFD", "\xff\xfe.wav", true, "\xef\xbf\xbd\xef\xbf\xbd.wav"},
        {"a cut character is one U+FFFD", "a\xe2\x82", true, "a\xef\xbf\xbd"},
        {"a replaced part never swallows an escape", "\xc3\"", true, "\xef\xbf\xbd\\\""},
    };
    std::vector<doc> docs;
    docs.reserve(cases.size());
    for (const string_case &c : cases) {
        SCOPED_TRACE(c.name);
        // 32768 bytes holds the largest escaped case, so any refusal here comes from the length
        // limit, not from capacity.
        docs.emplace_back(32768);
        doc &d = docs.back();
        ASSERT_TRUE(d.i32("before", 1));
        // Snapshots taken before the write, so a refusal can be shown to change nothing.
        const std::vector<char> before = d.buffer;
        const size_t position = d.position;
        EXPECT_EQ(d.str("v", c.value, 0), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(d.text(), "{\n    \"before\": 1,\n    \"v\": \"" + c.written + "\"\n");
        } else {
            EXPECT_EQ(d.buffer, before);
            EXPECT_EQ(d.position, position);
            // "before" was written with a trailing comma, so a refused value is replaced by a
            // final member, keeping the document valid for the oracle.
            ASSERT_TRUE(d.i32("instead", 2, 0));
        }
        ASSERT_TRUE(d.end());
    }
    // Every byte from 1 to 127 and multi-byte UTF-8 in one value.
    docs.emplace_back(2048);
    std::string all;
    // Starts at 1 because values are passed as C strings, and a zero byte would end the value.
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    ASSERT_TRUE(docs.back().str("all", all));
    // The lead bytes start two-, three- and four-byte UTF-8 sequences, which must pass through
    // unescaped.
    ASSERT_TRUE(docs.back().str("utf8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", 0));
    ASSERT_TRUE(docs.back().end());
    // Random bytes, mostly outside ASCII: Python's "replace" decoding of the
    // same bytes is what every value must read back as.
    std::mt19937 rng(7);
    for (int n = 0; n < 20; ++n) {
        docs.emplace_back(16384);
        for (int m = 0; m < 20; ++m) {
            std::string value;
            // Values are 0 to 23 bytes long, so empty values also occur.
            const int length = static_cast<int>(rng() % 24);
            for (int i = 0; i < length; ++i) {
                const unsigned r = rng() % 8;
                // One byte in eight is a lowercase letter and the rest lie in 0x80..0xFF, so most
                // values are invalid UTF-8 with some valid sequences by chance.
                value += static_cast<char>(r == 0 ? 'a' + static_cast<int>(rng() % 26) : 0x80 + static_cast<int>(rng() % 128));
            }
            // `m < 19` gives every member a comma except the twentieth, which is last.
            ASSERT_TRUE(docs.back().str("r" + std::to_string(m), value, m < 19));
        }
        ASSERT_TRUE(docs.back().end());
    }
    std::vector<const doc *> all_docs;
    for (const doc &d : docs) all_docs.push_back(&d);
    EXPECT_TRUE(python_accepts(all_docs));
}

// Doubles of every magnitude print exactly as Python's '%.6f'; the
// non-finite ones become null.
TEST(JsonWriter, DoublesMatchPython) {
    // Fixed cases: both zeros, sentinels, the extremes and denormals, values halfway at the sixth
    // decimal, 2^53 + 1, and every kind of non-finite value.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.25,
                                  -999.0,
                                  -200.0,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  5e-7,
                                  -5e-7,
                                  2.5e-6,
                                  0.1 + 0.2,
                                  1.0000005,
                                  0.0000015,
                                  123456.7890125,
                                  9007199254740993.0,
                                  std::nan(""),
                                  -std::nan(""),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 1500; ++i) {
        // Any bit pattern (NaNs and infinities included), then decimals near
        // the sixth place where rounding is decided.
        const uint64_t bits = rng();
        double x;
        memcpy(&x, &bits, 8);
        values.push_back(x);
        // micro lies in [-10000000, 10000000], giving six-place decimals within ±10; adding 0,
        // 5e-7 or 1e-6 puts them on or next to a rounding midpoint.
        const int64_t micro = static_cast<int64_t>(rng() % 20000001) - 10000000;
        values.push_back(static_cast<double>(micro) / 1e6 + 5e-7 * static_cast<double>(rng() % 3));
        // rng() >> 11 keeps 53 bits, a full mantissa, which is scaled by 2^-100 through 2^19 to
        // cover fractions below and above the sixth place.
        values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 100));
    }
    // 4 MiB holds about 4500 members, including lines that run past 300 characters for huge
    // magnitudes.
    doc d(1 << 22);
    for (size_t n = 0; n < values.size(); ++n) {
        ASSERT_TRUE(d.dbl("x" + std::to_string(n), values[n], n + 1 < values.size()));
    }
    ASSERT_TRUE(d.end());
    // Keys are "x" plus digits and finite values print only digits, a sign and a point, so "nan"
    // or "inf" could only come from printing a non-finite value.
    EXPECT_EQ(d.text().find("nan"), std::string::npos);
    EXPECT_EQ(d.text().find("inf"), std::string::npos);
    EXPECT_TRUE(python_accepts({&d}));
}
