// Path texts of the summary: suffixes, splitting, and relative links checked
// against Python's os.path.relpath.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally/paths.h"
#include "test_support.h"

namespace {

// Turns relative_path into a comparable string. A false return becomes "<false>", which no real
// link equals, so a refusal fails an EXPECT_EQ visibly instead of comparing whatever the buffer
// happened to hold. The 8192-byte default is large enough that only the tests passing a smaller
// capacity exercise the size limit.
std::string rel(const std::string &base, const std::string &target, size_t capacity = 8192) {
    std::vector<char> out(capacity);
    if (!relative_path(base.c_str(), target.c_str(), out.data(), capacity)) return "<false>";
    return out.data();
}

std::vector<std::string> split(const std::string &path) {
    // The slot array is static, so its PATH_MAX_COMPONENTS rows of PATH_COMPONENT_SIZE bytes stay
    // off the stack. Each call overwrites the previous contents. The vector copies the first n
    // rows out as NUL-terminated strings before the next call reuses them.
    static char slots[PATH_MAX_COMPONENTS][PATH_COMPONENT_SIZE];
    const size_t n = split_path_components(path.c_str(), slots);
    return std::vector<std::string>(slots, slots + n);
}

// Builds an absolute path with n short components, for example components(3) is "/c0/c1/c2". It is
// used to go past the component limit.
std::string components(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += "/c" + std::to_string(i);
    return p;
}

}  // namespace

// The suffix must match at the very end, ignoring case. A text shorter than the suffix ("tm")
// never matches, and a text equal to the suffix (".htm") does.
TEST(TallyPaths, EndsWithNocase) {
    struct case_ {
        const char *text, *suffix;
        bool expected;
    };
    for (const case_ &c : std::vector<case_>{{"a.html", ".html", true},
                                             {"b.HTM", ".htm", true},
                                             {"c.Htm", ".htm", true},
                                             {"d.txt", ".htm", false},
                                             {"e.html.bak", ".html", false},
                                             {"tm", ".htm", false},
                                             {".htm", ".htm", true}}) {
        // Streaming the text into the failure message names the case that failed, since all cases
        // share one loop.
        EXPECT_EQ(ends_with_nocase(c.text, c.suffix), c.expected) << c.text;
    }
}

TEST(TallyPaths, SplitComponents) {
    // A backslash is part of a name on POSIX systems (a separator only on Windows).
    EXPECT_EQ(split("a\\b//c"), (std::vector<std::string>{"a\\b", "c"}));
    // Leading, trailing and doubled separators produce no empty components.
    EXPECT_EQ(split("//a/"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(split(""), (std::vector<std::string>{}));
    // Of 70 components only the first 64 are kept, so the last one kept is "c63", not "c69".
    EXPECT_EQ(split(components(70)).size(), 64u);
    EXPECT_EQ(split(components(70)).back(), "c63");
    // A 300-character name comes back cut to its first 255 characters, not dropped.
    EXPECT_EQ(split("/" + std::string(300, 'x'))[0], std::string(255, 'x'));
}

// Layouts of summary folder and report, each answered by Python.
TEST(TallyPaths, RelativePathAgreesWithPython) {
    // Each pair is a base folder and a target file. Python's answer for each pair is the expected
    // link.
    const std::vector<std::pair<std::string, std::string>> layouts = {
        {"/data/out", "/data/in/suite/r.html"},
        {"/data", "/data/r.html"},
        {"/data", "/data"},
        {"/", "/r.html"},
        {"/a/b/c/d", "/a/r.html"},
        {"/a/b", "/x/y/z.html"},
        {"/runs/out", "/runs/outside/r.html"},  // a shared text prefix is no shared folder
        {"/A/b", "/a/b/r.html"},                // case matters
        {"/a b/c#d", "/a b/e%f/g h.html"},
        {"/d\xC3\xA9j\xC3\xA0/out", "/d\xC3\xA9j\xC3\xA0/in/\xE2\x82\xAC.html"},
        {"/a", "/a/b/c/d/e/f/g.html"},
    };
    // The script works on bytes, so the UTF-8 layout passes through without decoding. It splits
    // stdin at newlines, dropping the empty piece after the final newline, and splits each line at
    // its tab. It prints relpath(target, base), but prints "." as an empty line, so the "/data" to
    // "/data" layout expects an empty link.
    std::string script = "import os,sys\nfor line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
                         "    b,t=line.split(b'\\t')\n    r=os.path.relpath(t,b)\n"
                         "    sys.stdout.buffer.write((b'' if r==b'.' else r)+b'\\n')\n";
    ts::temp_dir dir;
    std::string input;
    // Tab and newline are the field and record separators the script splits on, and no layout
    // contains either.
    for (const auto &l : layouts) input += l.first + "\t" + l.second + "\n";
    ts::write_file(dir.file("in.txt"), input);
    ts::write_file(dir.file("relpath.py"), script);
    // Each path is wrapped in single quotes, so the spaces a temporary folder's path might hold
    // survive the shell.
    ASSERT_EQ(ts::shell("python3 '" + dir.file("relpath.py") + "' < '" + dir.file("in.txt") + "' > '" +
                        dir.file("out.txt") + "'"),
              0);
    const std::string answers = ts::read_file(dir.file("out.txt"));
    // `at` walks the answers in the same order the layouts were written. The ASSERT_NE stops the
    // test if Python printed fewer lines than there are layouts.
    size_t at = 0;
    for (const auto &l : layouts) {
        const size_t nl = answers.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_EQ(rel(l.first, l.second), answers.substr(at, nl - at)) << l.first << " -> " << l.second;
        at = nl + 1;
    }
}

TEST(TallyPaths, RelativePathRefusesWhatItCannotFormExactly) {
    // "../in/r.html" is 12 characters, so with its terminating NUL it fits in 16 bytes.
    EXPECT_EQ(rel("/data/out", "/data/in/r.html", 16), "../in/r.html");
    EXPECT_EQ(rel("/data/out", "/data/in/r.html", 12), "<false>");  // 12 characters need 13 bytes
    // A split that would drop components or cut one gives no link at all,
    // never a link to the wrong place.
    EXPECT_EQ(rel("/x", components(70)), "<false>");
    // A base of 65 components is one over the limit, so it is refused rather than computed from a
    // shortened base.
    EXPECT_EQ(rel(components(65), "/c0/r.html"), "<false>");
    // One 300-character component would be cut to 255 by splitting, so the link is refused
    // instead.
    EXPECT_EQ(rel("/x", "/" + std::string(300, 'n')), "<false>");
    // Exactly 64 components still fits. The link climbs out of "/x" once and then names every
    // component, without the leading slash.
    EXPECT_EQ(rel("/x", components(64)), "../" + components(64).substr(1));
}

// `here` moves the process into a temporary folder, so "." resolves to that folder. realpath of
// the folder's path gives the expected text with any symlinks in the temporary path resolved.
TEST(TallyPaths, AbsolutePath) {
    ts::in_temp_dir here;
    char out[4096];
    ASSERT_TRUE(absolute_path(".", out, sizeof out));
    char expected[4096];
    ASSERT_NE(realpath(here.dir.path.c_str(), expected), nullptr);
    EXPECT_STREQ(out, expected);
    // A path that does not exist gives false rather than a made-up absolute path.
    EXPECT_FALSE(absolute_path("missing/file", out, sizeof out));
    EXPECT_FALSE(absolute_path(".", out, strlen(expected)));  // result must be shorter than the capacity
    // The capacity needed is the text length plus one byte for the NUL.
    EXPECT_TRUE(absolute_path(".", out, strlen(expected) + 1));
}
