// The JSON field reader: first-textual-occurrence lookup, every getter's
// conversions and refusals, and agreement with Python's json module on
// generated configuration-like texts.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "test_support.h"

namespace {

// Selects which reader function lookup calls and how its result is printed.
enum getter { STRING, INT, DOUBLE, BOOL, OBJECT, ARRAY };

// One lookup and what it must give. found = false means refused.
struct lookup_case {
    const char *name;
    std::string text;
    getter kind;
    std::string key;
    bool found;
    // Compared exactly with the text the getter wrote, up to its terminator.
    std::string text_value = "";  // STRING, OBJECT, ARRAY
    // Printed with number_text and compared with the getter's printed result, so ints and bools
    // need whole values here.
    double number = 0;            // INT, DOUBLE, BOOL
    // Passed straight to the getter as its capacity; the buffer itself has one byte more.
    size_t capacity = 256;        // STRING, OBJECT, ARRAY
    // Which element the array getter is asked for, counted from 0.
    size_t index = 0;             // ARRAY
};

// Runs one lookup; on success the value as text (numbers with %.17g).
bool lookup(const lookup_case &c, std::string *value) {
    // Prefilled with '#' rather than zeros, so an empty result only reads back when the getter
    // itself writes the terminator.
    std::vector<char> out(c.capacity + 1, '#');
    char scratch[64];
    switch (c.kind) {
        case STRING:
            // The capacity handed over is c.capacity, not the buffer's size, so the capacity cases
            // test the getter's own limit.
            if (!json_get_string(c.text.c_str(), c.key.c_str(), out.data(), c.capacity)) return false;
            *value = out.data();
            return true;
        case OBJECT:
            if (!json_get_object(c.text.c_str(), c.key.c_str(), out.data(), c.capacity)) return false;
            *value = out.data();
            return true;
        case ARRAY:
            if (!json_get_array_object(c.text.c_str(), c.key.c_str(), c.index, out.data(), c.capacity)) return false;
            *value = out.data();
            return true;
        case INT: {
            // On refusal lookup returns before this preset is printed, so only a successful read
            // is ever compared.
            int32_t v = 12345;
            if (!json_get_int(c.text.c_str(), c.key.c_str(), &v)) return false;
            // PRId32 prints the same digits as number_text's %.0f of the expected value, for
            // example -2147483648 on both sides.
            snprintf(scratch, sizeof scratch, "%" PRId32, v);
            break;
        }
        case DOUBLE: {
            double v = 12345;
            if (!json_get_double(c.text.c_str(), c.key.c_str(), &v)) return false;
            // %.17g on both sides, so two doubles compare equal as text only when they print to
            // the same 17 digits; -0.0 prints as "-0".
            snprintf(scratch, sizeof scratch, "%.17g", v);
            break;
        }
        case BOOL: {
            uint8_t v = 7;
            if (!json_get_bool(c.text.c_str(), c.key.c_str(), &v)) return false;
            // The preset 7 would show through if the getter reported success without storing 0 or
            // 1.
            snprintf(scratch, sizeof scratch, "%u", static_cast<unsigned>(v));
            break;
        }
    }
    *value = scratch;
    return true;
}

// Ints and bools are whole numbers, so %.0f prints them exactly: 1661992959.0 gives "1661992959",
// and -2147483648.0 gives "-2147483648".
std::string number_text(getter kind, double x) {
    char b[64];
    if (kind == DOUBLE) {
        snprintf(b, sizeof b, "%.17g", x);
    } else {
        snprintf(b, sizeof b, "%.0f", x);
    }
    return b;
}

void run_cases(const std::vector<lookup_case> &cases) {
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        const bool found = lookup(c, &got);
        // On a mismatch got is printed, which stays empty when the getter refused.
        EXPECT_EQ(found, c.found) << got;
        // The value is only compared when the getter and the case both say found, so a refusing
        // case needs no value.
        if (found && c.found) {
            const bool textual = c.kind == STRING || c.kind == OBJECT || c.kind == ARRAY;
            EXPECT_EQ(got, textual ? c.text_value : number_text(c.kind, c.number));
        }
    }
}

// Expected result of the "-inf" and "-Infinity" cases.
const double INF = std::numeric_limits<double>::infinity();

}  // namespace

TEST(JsonFields, Lookup) {
    // 125 is the longest key the cases find; at 126 the same text is never found.
    const std::string long_key(125, 'k'), too_long(126, 'k');
    // The reader matches the first quoted key in the text, whatever its depth: a nested "b" wins
    // over a later top-level "b", and a "b" inside an array element wins too.
    const std::vector<lookup_case> cases = {
        {"first textual occurrence, nested", R"({"a": {"b": 1}, "b": 2})", INT, "b", true, "", 1},
        {"inside an array element", R"({"list": [{"b": 3}], "b": 2})", INT, "b", true, "", 3},
        {"string value without colon passed over", R"({"name": "fft_size", "fft_size": 4096})", INT, "fft_size",
         true, "", 4096},
        {"string value then blanks, no colon", "{\"v\": [\"n\" , \"n\"\t], \"n\": 8}", INT, "n", true, "", 8},
        {"blanks around the colon", "{\"k\" :\n5}", INT, "k", true, "", 5},
        {"all four blanks", "{\"k\"\t\r\n :\t\r\n 6}", INT, "k", true, "", 6},
        {"no key is a prefix of another", R"({"xk": 1, "kx": 2, "k": 3})", INT, "k", true, "", 3},
        {"missing key", R"({"a": 1})", INT, "b", false},
        {"key at the very end", "{\"a\":", INT, "a", false},
        {"key of 125 characters", "{\"" + long_key + "\": 9}", INT, long_key, true, "", 9},
        {"key of 126 characters is never found", "{\"" + too_long + "\": 9}", INT, too_long, false},
    };
    run_cases(cases);
    // The returned pointer sits past the colon and the blanks after it, so the rest of the text
    // reads "7}".
    EXPECT_STREQ(json_find_value("{\"a\":  \t7}", "a"), "7}");
    // A key with nothing after its colon yields the empty tail of the text, not a null pointer.
    EXPECT_STREQ(json_find_value("{\"a\":", "a"), "");
    // A quoted key not followed by a colon does not match, so the lookup returns null.
    EXPECT_EQ(json_find_value("{\"a\" 1, \"b\": 2}", "a"), nullptr);
}

TEST(JsonFields, Numbers) {
    // The int getter keeps the low 32 bits as a signed value: 2147483648 reads -2147483648,
    // 4294967295 reads -1, 4294967297 reads 1. It stops at a dot or an exponent, so 12.7 reads 12
    // and 1e3 reads 1. The double getter takes -inf but refuses inf, nan and a leading plus.
    const std::vector<lookup_case> cases = {
        {"int", R"({"v": 42})", INT, "v", true, "", 42},
        {"int minus zero", R"({"v": -0})", INT, "v", true, "", 0},
        {"int largest", R"({"v": 2147483647})", INT, "v", true, "", 2147483647},
        {"int smallest", R"({"v": -2147483648})", INT, "v", true, "", -2147483648.0},
        {"int wraps at 2^31", R"({"v": 2147483648})", INT, "v", true, "", -2147483648.0},
        {"int wraps at 2^32 + 1", R"({"v": 4294967297})", INT, "v", true, "", 1},
        {"int 2^32 - 1 is -1", R"({"v": 4294967295})", INT, "v", true, "", -1},
        {"int twenty digits wrap", R"({"v": 99999999999999999999})", INT, "v", true, "", 1661992959},
        {"int negative wrap", R"({"v": -4294967297})", INT, "v", true, "", -1},
        {"int fraction cut", R"({"v": 12.7})", INT, "v", true, "", 12},
        {"int exponent ignored", R"({"v": 1e3})", INT, "v", true, "", 1},
        {"int refuses true", R"({"v": true})", INT, "v", false},
        {"int refuses plus", R"({"v": +1})", INT, "v", false},
        {"int refuses quoted", R"({"v": "1"})", INT, "v", false},
        {"int refuses bare minus", R"({"v": -})", INT, "v", false},
        {"int refuses minus blank", R"({"v": - 1})", INT, "v", false},
        {"double", R"({"v": 1e-3})", DOUBLE, "v", true, "", 0.001},
        {"double integer", R"({"v": 5})", DOUBLE, "v", true, "", 5},
        {"double negative zero", R"({"v": -0.0})", DOUBLE, "v", true, "", -0.0},
        {"double exponent", R"({"v": -2.5E+2})", DOUBLE, "v", true, "", -250},
        {"double largest", R"({"v": 1.7976931348623157e308})", DOUBLE, "v", true, "", 1.7976931348623157e308},
        {"double minus inf", R"({"v": -inf})", DOUBLE, "v", true, "", -INF},
        {"double minus infinity", R"({"v": -Infinity})", DOUBLE, "v", true, "", -INF},
        {"double refuses plus", R"({"v": +1})", DOUBLE, "v", false},
        {"double refuses leading dot", R"({"v": .5})", DOUBLE, "v", false},
        {"double refuses quoted", R"({"v": "1.5"})", DOUBLE, "v", false},
        {"double refuses bare minus", R"({"v": -})", DOUBLE, "v", false},
        {"double refuses minus nan", R"({"v": -nan})", DOUBLE, "v", false},
        {"double refuses minus NAN(123)", R"({"v": -NAN(123)})", DOUBLE, "v", false},
        {"double refuses inf", R"({"v": inf})", DOUBLE, "v", false},
        {"double refuses null", R"({"v": null})", DOUBLE, "v", false},
        {"bool true", R"({"v": true})", BOOL, "v", true, "", 1},
        {"bool false", R"({"v":false})", BOOL, "v", true, "", 0},
        {"bool letters after true", R"({"v": trueish})", BOOL, "v", true, "", 1},
        {"bool refuses True", R"({"v": True})", BOOL, "v", false},
        {"bool refuses 1", R"({"v": 1})", BOOL, "v", false},
        {"bool refuses quoted", R"({"v": "true"})", BOOL, "v", false},
        {"bool refuses cut word", R"({"v": fals})", BOOL, "v", false},
    };
    run_cases(cases);
}

TEST(JsonFields, Strings) {
    const std::vector<lookup_case> cases = {
        {"plain", R"({"s": "abc"})", STRING, "s", true, "abc"},
        {"empty", R"({"s": ""})", STRING, "s", true, ""},
        {"empty with capacity 1", R"({"s": ""})", STRING, "s", true, "", 0, 1},
        {"one character needs capacity 2", R"({"s": "a"})", STRING, "s", false, "", 0, 1},
        {"three characters fit capacity 4", R"({"s": "abc"})", STRING, "s", true, "abc", 0, 4},
        {"four characters refused at capacity 4", R"({"s": "abcd"})", STRING, "s", false, "", 0, 4},
        {"decoded length counts, not text length", R"({"s": "\u0041\n\t"})", STRING, "s", true, "A\n\t", 0, 4},
        {"simple escapes", R"({"s": "q\"s\/b\\n\nr\rt\t"})", STRING, "s", true, "q\"s/b\\n\nr\rt\t"},
        {"u escape", R"({"s": "\u0041\u007a"})", STRING, "s", true, "Az"},
        {"u escape is its character in UTF-8", R"({"s": "\u00e9\u00E9"})", STRING, "s", true, "\xc3\xa9\xc3\xa9"},
        {"u escape of three bytes", R"({"s": "\u20AC"})", STRING, "s", true, "\xe2\x82\xac"},
        {"u escape of the last code point of the plane", R"({"s": "\uFFFF"})", STRING, "s", true, "\xef\xbf\xbf"},
        {"surrogate pair is one character", R"({"s": "\ud83c\udfb5"})", STRING, "s", true, "\xf0\x9f\x8e\xb5"},
        {"highest surrogate pair", R"({"s": "\uDBFF\uDFFF"})", STRING, "s", true, "\xf4\x8f\xbf\xbf"},
        {"capacity counts bytes: two fit capacity 3", R"({"s": "\u00e9"})", STRING, "s", true, "\xc3\xa9", 0, 3},
        {"capacity counts bytes: two refused at capacity 2", R"({"s": "\u00e9"})", STRING, "s", false, "", 0, 2},
        {"capacity counts bytes: a pair's four refused at 4", R"({"s": "\ud83c\udfb5"})", STRING, "s", false, "", 0,
         4},
        {"refuses a lone high surrogate", R"({"s": "\ud83cx"})", STRING, "s", false},
        {"refuses a high surrogate at the end", R"({"s": "\ud83c"})", STRING, "s", false},
        {"refuses a high surrogate before another escape", R"({"s": "\ud83c\u0041"})", STRING, "s", false},
        {"refuses a lone low surrogate", R"({"s": "\udfb5\ud83c"})", STRING, "s", false},
        {"refuses an escaped NUL, which would end the text", R"({"s": "a\u0000b"})", STRING, "s", false},
        {"UTF-8 passes through", "{\"s\": \"\xc3\xa9\"}", STRING, "s", true, "\xc3\xa9"},
        {"refuses backspace escape", R"({"s": "a\bc"})", STRING, "s", false},
        {"refuses form feed escape", R"({"s": "a\fc"})", STRING, "s", false},
        {"refuses unknown escape", R"({"s": "a\xc"})", STRING, "s", false},
        {"refuses short u escape", R"({"s": "\u12"})", STRING, "s", false},
        {"refuses non-hex u escape", R"({"s": "\u00zz"})", STRING, "s", false},
        {"refuses u escape at the end", "{\"s\": \"\\u00", STRING, "s", false},
        {"refuses backslash at the end", "{\"s\": \"ab\\", STRING, "s", false},
        {"refuses unterminated", "{\"s\": \"abc", STRING, "s", false},
        {"refuses a number", R"({"s": 12})", STRING, "s", false},
        {"refuses capacity 0", R"({"s": ""})", STRING, "s", false, "", 0, 0},
    };
    run_cases(cases);
}

TEST(JsonFields, ObjectsAndArrays) {
    // An object comes back as its exact text, braces included; "{\"a\":1}" is seven characters and
    // fits capacity 8. In arrays, empty slots between commas are skipped, the index counts object
    // elements only, and a number element ends the walk.
    const std::vector<lookup_case> cases = {
        {"object", R"({"o": {"a": 1, "b": {"c": [2]}}, "z": 0})", OBJECT, "o", true, R"({"a": 1, "b": {"c": [2]}})"},
        {"seven characters fit capacity 8", R"({"o": {"a":1}})", OBJECT, "o", true, R"({"a":1})", 0, 8},
        {"eight characters refused at capacity 8", R"({"o": {"a":12}})", OBJECT, "o", false, "", 0, 8},
        {"brace inside a string", R"({"o": {"s": "}{"}, "p": 1})", OBJECT, "o", true, R"({"s": "}{"})"},
        {"escaped quote inside a string", R"({"o": {"s": "a\"}"}, "p": 1})", OBJECT, "o", true, R"({"s": "a\"}"})"},
        {"escaped backslash ends a string", R"({"o": {"s": "a\\"}, "p": 1})", OBJECT, "o", true, R"({"s": "a\\"})"},
        {"empty object", R"({"o": {}})", OBJECT, "o", true, "{}"},
        {"refuses an unclosed object", R"({"o": {"a": {"b": 1})", OBJECT, "o", false},
        {"refuses an unclosed string", R"({"o": {"a": "}})", OBJECT, "o", false},
        {"refuses an array", R"({"o": [{"a": 1}]})", OBJECT, "o", false},
        {"array second of two", "{\"l\": [{\"a\":1} ,, {\"b\":2}]}", ARRAY, "l", true, "{\"b\":2}", 0, 256, 1},
        {"array first of two", "{\"l\": [{\"a\":1} ,, {\"b\":2}]}", ARRAY, "l", true, "{\"a\":1}", 0, 256, 0},
        {"array past the end", "{\"l\": [{\"a\":1} ,, {\"b\":2}]}", ARRAY, "l", false, "", 0, 256, 2},
        {"array leading commas and blanks", "{\"l\": [\n,\t, {\"a\":1}]}", ARRAY, "l", true, "{\"a\":1}", 0, 256, 0},
        {"array element with nested braces", R"({"l": [{"a": {"b": "}"}}, {"c": 3}]})", ARRAY, "l", true,
         R"({"c": 3})", 0, 256, 1},
        {"array number first refuses index 0", R"({"l": [1, {"a": 1}]})", ARRAY, "l", false, "", 0, 256, 0},
        {"array number first refuses index 1", R"({"l": [1, {"a": 1}]})", ARRAY, "l", false, "", 0, 256, 1},
        {"array number later ends the walk", R"({"l": [{"a": 1}, 2, {"b": 1}]})", ARRAY, "l", false, "", 0, 256,
         2},
        {"array empty", R"({"l": []})", ARRAY, "l", false},
        {"array bracket at the end of the text", "{\"l\": [", ARRAY, "l", false},
        {"array unclosed element", "{\"l\": [{\"a\": 1", ARRAY, "l", false},
        {"array element fits exactly", R"({"l": [{"a":1}]})", ARRAY, "l", true, R"({"a":1})", 0, 8},
        {"array element too long", R"({"l": [{"a":12}]})", ARRAY, "l", false, "", 0, 8},
        {"array refuses an object", R"({"l": {"a": 1}})", ARRAY, "l", false},
    };
    run_cases(cases);
}

// Generated texts inside the reader's domain (unique keys, 32-bit integers,
// no \b, \f or \u0000 escapes) read the same through every getter as
// through Python's json.loads, including every refusal of a wrong type.
const char GENERATOR[] = R"PY(
import json, random, sys
out, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(seed)
serial = [0]

def blanks():
    return ''.join(rnd.choice(' \t\n\r') for _ in range(rnd.choice([0, 0, 1, 1, 2, 4])))

def new_key():
    serial[0] += 1
    return rnd.choice(['k', 'band_', 'Snap', 'x']) + str(serial[0])

ALPHABET = [chr(c) for c in range(1, 128) if c not in (8, 12)] + ['\u00e9', '\u20ac', '\U0001f3b5', '\u00df']

def encode_string(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"': out.append('\\"')
        elif ch == '\\': out.append('\\\\')
        elif ch == '/' and rnd.random() < 0.5: out.append('\\/')
        elif ch == '\n' and rnd.random() < 0.5: out.append('\\n')
        elif ch == '\r' and rnd.random() < 0.5: out.append('\\r')
        elif ch == '\t' and rnd.random() < 0.5: out.append('\\t')
        elif o < 0x20 or rnd.random() < 0.1:
            form = '\\u%04x' if rnd.random() < 0.5 else '\\u%04X'
            if o < 0x10000: out.append(form % o)
            else: out.append(form % (0xD800 + ((o - 0x10000) >> 10)) + form % (0xDC00 + ((o - 0x10000) & 0x3FF)))
        else: out.append(ch)
    return ''.join(out) + '"'

def number():
    r = rnd.random()
    if r < 0.4:
        v = rnd.choice([rnd.randint(-2**31, 2**31 - 1), rnd.randint(-1000, 1000), 0])
        return str(v), v
    x = rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-30, 30)
    text = rnd.choice([repr(x), '%.17g' % x, '%e' % x, '%.3E' % x, '%.5f' % x])
    return text, json.loads(text)

def scalar():
    r = rnd.random()
    if r < 0.35:
        s = ''.join(rnd.choice(ALPHABET) for _ in range(rnd.randint(0, 24)))
        return encode_string(s), s
    if r < 0.75: return number()
    if r < 0.85: return 'true', True
    if r < 0.95: return 'false', False
    return 'null', None

def obj(depth):
    items, value = [], {}
    for _ in range(rnd.randint(0, 6 if depth else 10)):
        key = new_key()
        r = rnd.random()
        if depth < 2 and r < 0.2: text, v = obj(depth + 1)
        elif depth < 2 and r < 0.35: text, v = array(depth + 1)
        else: text, v = scalar()
        items.append(blanks() + '"' + key + '"' + blanks() + ':' + blanks() + text + blanks())
        value[key] = v
    return '{' + ','.join(items) + blanks() + '}', value

def array(depth):
    elements = []
    for _ in range(rnd.randint(0, 4)):
        elements.append(obj(depth + 1) if rnd.random() < 0.85 else scalar())
    text = '[' + blanks() + (blanks() + ',' + blanks()).join(t for t, _ in elements) + blanks() + ']'
    return text, [v for _, v in elements]

def members(value):
    for k, v in value.items():
        yield k, v
        if isinstance(v, dict): yield from members(v)
        if isinstance(v, list):
            for e in v:
                if isinstance(e, dict): yield from members(e)

cases = []
for n in range(count):
    text, value = obj(0)
    assert json.loads(text) == value
    open('%s/t%d.json' % (out, n), 'w', encoding='utf-8').write(text)
    queries = []
    for k, v in list(members(value)) + [('absent' + str(n), None)]:
        for g in ['string', 'int', 'double', 'bool', 'object']:
            queries.append([g, k, 0])
        for i in range(len(v) + 1 if isinstance(v, list) else 1):
            queries.append(['array', k, i])
    with open('%s/q%d.txt' % (out, n), 'w') as f:
        for g, k, i in queries: f.write('%s %s %d\n' % (g, k, i))
    cases.append((value, queries))
json.dump([[dict(members(v)), q] for v, q in cases], open(out + '/expect.json', 'w'))
)PY";

// Reads the values and queries from expect.json and compares each answer line. Ints outside 32
// bits and fractional values read as ints are skipped, since the Numbers cases cover those. It
// exits nonzero when any answer disagrees, when there are fewer than 1000 queries, or when fewer
// than an eighth of them found a value.
const char CHECKER[] = R"PY(
import json, struct, sys
out = sys.argv[1]
cases = json.load(open(out + '/expect.json'))
bad, total, found = 0, 0, 0
for n, (values, queries) in enumerate(cases):
    answers = open('%s/a%d.txt' % (out, n)).read().splitlines()
    assert len(answers) == len(queries)
    for (g, k, i), answer in zip(queries, answers):
        total += 1
        v = values.get(k, ())  # () stands for a missing key
        want = None
        if g == 'string' and isinstance(v, str): want = v.encode('utf-8').hex()
        elif g == 'int' and type(v) is int and not -2**31 <= v < 2**31: continue  # wraps: Numbers tests that
        elif g == 'int' and type(v) is int: want = str(v)
        elif g == 'int' and type(v) is float: continue  # fractions are cut: not compared here
        elif g == 'double' and type(v) in (int, float):
            want = struct.pack('>d', float(v)).hex()
            if type(v) is int and answer in ('1 8000000000000000', '1 0000000000000000'): want = answer[2:]
        elif g == 'bool' and type(v) is bool: want = str(int(v))
        elif g == 'object' and isinstance(v, dict): want = v
        elif g == 'array' and isinstance(v, list) and i < len(v) and all(isinstance(e, dict) for e in v[:i + 1]):
            want = v[i]
        if want is None: ok = answer == '0'
        elif isinstance(want, dict): ok = answer.startswith('1 ') and json.loads(bytes.fromhex(answer[2:])) == want
        else: ok = answer == '1 ' + want
        found += answer != '0'
        if not ok:
            bad += 1
            if bad < 20: print('text %d: %s %s %d gave %r, want %r' % (n, g, k, i, answer, want))
print('%d queries, %d found, %d disagree' % (total, found, bad))
sys.exit(1 if bad or total < 1000 or found < total // 8 else 0)
)PY";

namespace {

using ts::hex;

// One line per query: "0" when refused, else "1 " and the value (strings and
// object texts in hex, doubles as their bits in hex).
std::string answer(const std::string &text, const std::string &g, const std::string &key, size_t index) {
    // One static 64 KiB buffer is used for every query; each result is turned into a std::string
    // before the next call writes over it.
    static char out[65536];
    const char *t = text.c_str(), *k = key.c_str();
    char b[32];
    // Strings and object texts go out in hex, so newlines and UTF-8 bytes cannot break the
    // one-line-per-query format; the checker reads them back with bytes.fromhex.
    if (g == "string") return json_get_string(t, k, out, sizeof out) ? "1 " + hex(out) : "0";
    if (g == "object") return json_get_object(t, k, out, sizeof out) ? "1 " + hex(out) : "0";
    if (g == "array") return json_get_array_object(t, k, index, out, sizeof out) ? "1 " + hex(out) : "0";
    if (g == "int") {
        int32_t v;
        if (!json_get_int(t, k, &v)) return "0";
        snprintf(b, sizeof b, "1 %" PRId32, v);
    } else if (g == "double") {
        double v;
        if (!json_get_double(t, k, &v)) return "0";
        uint64_t bits;
        // The raw 64 bits printed most significant first, so 1.0 gives 3ff0000000000000, the same
        // text the checker builds with struct.pack('>d').
        memcpy(&bits, &v, 8);
        snprintf(b, sizeof b, "1 %016" PRIx64, bits);
    } else {
        uint8_t v;
        if (!json_get_bool(t, k, &v)) return "0";
        snprintf(b, sizeof b, "1 %u", static_cast<unsigned>(v));
    }
    return b;
}

}  // namespace

TEST(JsonFields, AgreesWithPython) {
    // The test needs a python3 program to run.
    CORVANE_NEED_PROGRAM("python3");
    ts::temp_dir dir;
    const int count = 80;
    ts::write_file(dir.file("gen.py"), GENERATOR);
    ts::write_file(dir.file("check.py"), CHECKER);
    // The fixed seed 1103 gives the same texts on every run; the generator writes t<n>.json,
    // q<n>.txt and expect.json into the directory.
    ASSERT_EQ(ts::shell("python3 " + dir.file("gen.py") + " " + dir.path + " 1103 " + std::to_string(count)), 0);
    for (int n = 0; n < count; ++n) {
        const std::string text = ts::read_file(dir.file("t" + std::to_string(n) + ".json"));
        std::istringstream queries(ts::read_file(dir.file("q" + std::to_string(n) + ".txt")));
        std::string answers, g, key;
        // Each query line reads as "getter key index"; generated keys are letters and a serial
        // number with no blanks, so >> reads each key whole.
        size_t index;
        while (queries >> g >> key >> index) answers += answer(text, g, key, index) + "\n";
        ts::write_file(dir.file("a" + std::to_string(n) + ".txt"), answers);
    }
    // The checker's exit status carries the verdict; it prints up to 19 disagreements first.
    EXPECT_EQ(ts::shell("python3 " + dir.file("check.py") + " " + dir.path), 0);
}
