// Output paths from --out, and the guard that keeps outputs off the inputs
// and off each other.
#include "cli/output_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// Runs each case inside a fresh folder as the working directory, so relative
// --out values behave as on the command line.
using ts::in_temp_dir;

// Every entry of the working folder, sorted, as one line.
std::string listing() {
    std::string names;
    FILE *p = popen("find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '", "r");
    if (!p) return "?";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) names.append(buf, n);
    pclose(p);
    return names;
}

struct resolved {
    bool ok = false;
    std::string html, json, err;
};

resolved resolve(const std::string &out, const char *name_source, bool want_json) {
    resolved r;
    char html[output_path_capacity] = "untouched";
    char json[output_path_capacity] = "untouched";
    testing::internal::CaptureStderr();
    r.ok = resolve_output_paths(out.c_str(), name_source, want_json, html, json);
    r.err = testing::internal::GetCapturedStderr();
    r.html = html;
    r.json = json;
    return r;
}

}  // namespace

TEST(OutputPaths, TableOfOutValues) {
    struct row {
        const char *name;
        const char *setup;  // folders to create first, blank-separated
        const char *out;
        const char *source;
        bool json;
        bool ok;
        const char *html;
        const char *json_path;  // "untouched" when not formed
        const char *err;
        const char *after;  // the folder's listing afterwards
    };
    const row rows[] = {
        {"existing folder", "out", "out", "../takes/take 1.final.wav", true, true, "out/take 1.final.html",
         "out/take 1.final.json", "", "./out "},
        {"existing folder with slash", "out", "out/", "x.wav", false, true, "out/x.html", "untouched", "", "./out "},
        {"new folder", "", "reports/", "x.wav", false, true, "reports/x.html", "untouched", "", "./reports "},
        {"one level only", "", "a/b/", "x.wav", false, false, "untouched", "untouched",
         "error: could not create output directory 'a/b' (folder 'a' does not exist)\n", ""},
        {"backslash folder", "", "res\\", "x.wav", true, true, "res/x.html", "res/x.json", "", "./res "},
        {"two trailing slashes keep one", "", "d//", "x.wav", false, true, "d//x.html", "untouched", "", "./d "},
        {"name source with backslashes", "out", "out", "C:\\takes\\t.wav", false, true, "out/t.html", "untouched", "",
         "./out "},
        {"file", "", "report.html", "x.wav", true, true, "report.html", "report.json", "", ""},
        {"file with backslash", "", "dir\\report.html", "x.wav", true, true, "dir\\report.html", "dir\\report.json", "",
         ""},
        {"file without extension", "", "x", "x.wav", true, true, "x", "x.json", "", ""},
        {"hidden file", "", ".hidden", "x.wav", true, true, ".hidden", ".hidden.json", "", ""},
        {"json page", "", "a.json", "x.wav", true, true, "a.json", "a.json", "", ""},
        {"empty", "", "", "x.wav", true, true, "", ".json", "", ""},
        {"file in a folder uses its own base", "", "deep/r.v2.htm", "x.wav", true, true, "deep/r.v2.htm",
         "deep/r.v2.json", "", ""},
        {"file without json", "", "page.html", "x.wav", false, true, "page.html", "untouched", "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        in_temp_dir here;
        if (*r.setup) {
            ASSERT_EQ(ts::shell(std::string("mkdir -p ") + r.setup), 0);
        }
        const resolved got = resolve(r.out, r.source, r.json);
        EXPECT_EQ(got.ok, r.ok);
        EXPECT_EQ(got.html, r.html);
        EXPECT_EQ(got.json, r.json_path);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(listing(), r.after);
    }
}

// For analyze and plot a failure is said once, with the system's reason
// when the folder cannot be made, and the same before the inputs are read
// (the guard leaving a makeable folder unmade) as when the outputs are
// written: a file or a link to nothing where the folder must be is known
// from the paths alone.
TEST(OutputPaths, ARunsFailureIsOneLine) {
    struct row {
        const char *name;
        std::string out, err;
    };
    const std::string long_out(4096, 'a');
    const std::string not_a_folder = strerror(ENOTDIR), taken = strerror(EEXIST);
    const row rows[] = {
        {"folder below a missing one", "a/b/",
         "error: could not create output directory 'a/b' (folder 'a' does not exist)\n"},
        {"folder below a file", "f/b/", "error: could not create output directory 'f/b' (" + not_a_folder + ")\n"},
        {"two levels below a file", "f/b/c/",
         "error: could not create output directory 'f/b/c' (" + not_a_folder + ")\n"},
        {"folder below a link to a file", "lf/b/",
         "error: could not create output directory 'lf/b' (" + not_a_folder + ")\n"},
        {"a link to nothing", "dl/", "error: could not create output directory 'dl' (" + taken + ")\n"},
        {"a link to nothing, two separators", "dl//",
         "error: could not create output directory 'dl/' (" + taken + ")\n"},
        {"below a link to nothing", "dl/b/",
         "error: could not create output directory 'dl/b' (folder 'dl' does not exist)\n"},
        {"too long", long_out, "error: could not resolve output path from --out '" + long_out + "'\n"},
    };
    for (const row &r : rows) {
        for (const bool before_reading : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (before_reading ? ", before reading" : ", before writing"));
            in_temp_dir here;
            ts::write_file("f", "");
            ASSERT_EQ(symlink("f", "lf"), 0);
            ASSERT_EQ(symlink("nowhere/zz", "dl"), 0);
            char html[output_path_capacity], json[output_path_capacity];
            bool derived = false;
            testing::internal::CaptureStderr();
            if (before_reading)
                EXPECT_FALSE(guard_run_outputs(r.out.c_str(), "x.wav", true, nullptr, 0, false, false, html, json));
            else
                EXPECT_FALSE(resolve_run_output_paths(r.out.c_str(), "x.wav", true, html, json, &derived));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
            EXPECT_EQ(listing(), "./dl ./f ./lf ");
        }
    }
}

TEST(OutputPaths, LengthLimits) {
    in_temp_dir here;
    const resolved too_long = resolve(std::string(4096, 'a'), "x.wav", false);
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(too_long.err, "");
    EXPECT_TRUE(resolve(std::string(4095, 'a'), "x.wav", false).ok);

    // A folder of 4095 characters exists (as a chain of short names), so the
    // page path cannot be formed; nothing is said.
    std::string folder = "f";
    while (folder.size() + 200 < 4095) folder += "/" + std::string(199, 'd');
    folder += "/" + std::string(4095 - folder.size() - 1, 'e');
    ASSERT_EQ(folder.size(), 4095u);
    ASSERT_EQ(ts::shell("mkdir -p '" + folder + "'"), 0);
    const resolved full = resolve(folder, "x.wav", false);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.err, "");

    // File mode: prefix + base + ".json" must stay within 4095 characters.
    const std::string page = std::string(4090, 'p');  // base 4090 cut to 250 with its digest: fits
    const resolved cut = resolve(page + ".html", "x.wav", true);
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(cut.json.size(), 250u + 5u);
    EXPECT_EQ(cut.json.rfind(std::string(233, 'p') + "-", 0), 0u);
    const std::string prefix = std::string(3841, 'q') + "/";
    const resolved over = resolve(prefix + std::string(250, 'r') + ".html", "x.wav", true);  // 3842+250+5 = 4097
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.json, "untouched");
    const resolved fits = resolve(std::string(3839, 'q') + "/" + std::string(250, 'r') + ".html", "x.wav", true);
    EXPECT_TRUE(fits.ok);
}

// A derived name and its extension fit a file name of 255 bytes: a longer
// base is cut to 233 bytes on a character boundary and followed by "-" and
// a digest of the whole name in 16 hex digits, so names that part only
// after the cut still give outputs of their own, the same ones each time.
TEST(OutputPaths, LongBaseNamesAreCutAndStayDistinct) {
    in_temp_dir here;
    ASSERT_EQ(ts::shell("mkdir out"), 0);
    const auto base_of = [](const std::string &html) { return html.substr(4, html.size() - 4 - 5); };
    const auto is_digest = [](const std::string &tail) {
        return tail.size() == 17 && tail[0] == '-' &&
               tail.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
    };
    // 250 bytes stay whole; 251 are cut.
    const std::string whole = std::string(250, 'k');
    EXPECT_EQ(resolve("out", (whole + ".wav").c_str(), false).html, "out/" + whole + ".html");
    const std::string b251 = base_of(resolve("out", (whole + "z.wav").c_str(), false).html);
    EXPECT_EQ(b251.size(), 250u);
    EXPECT_EQ(b251.substr(0, 233), whole.substr(0, 233));
    EXPECT_TRUE(is_digest(b251.substr(233))) << b251;
    // 232 ASCII bytes then a three-byte character: the plain cut at 233
    // would leave one byte of it.
    const std::string euro = std::string(232, 'n') + "\xE2\x82\xAC" + std::string(30, 't') + ".wav";
    const resolved r = resolve("out", euro.c_str(), true);
    ASSERT_TRUE(r.ok);
    const std::string b = base_of(r.html);
    EXPECT_EQ(b.substr(0, 232), std::string(232, 'n'));
    EXPECT_TRUE(is_digest(b.substr(232))) << b;
    EXPECT_EQ(r.json, "out/" + b + ".json");
    // Names that part after their first 250 bytes, or even after the cut,
    // part in their outputs; the same name in another folder gives the
    // same output, as a shorter name does.
    const std::string shared = std::string(300, 'm');
    const std::string x = resolve("out", (shared + "a.wav").c_str(), false).html;
    const std::string y = resolve("out", (shared + "b.wav").c_str(), false).html;
    EXPECT_NE(x, y);
    EXPECT_EQ(x.size(), y.size());
    EXPECT_EQ(resolve("out", ("elsewhere/" + shared + "a.wav").c_str(), false).html, x);
    // The longest names the system takes are written.
    ts::write_file(x, "page");
    EXPECT_EQ(ts::read_file(x), "page");
}

namespace {

struct guard_result {
    bool ok;
    std::string err;
};

guard_result guard(std::vector<const char *> outputs, std::vector<const char *> inputs) {
    testing::internal::CaptureStderr();
    const bool ok = check_output_paths(outputs.data(), outputs.size(), inputs.data(), inputs.size());
    return {ok, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(OutputGuard, RefusesOutputsThatNameAnInputOrEachOther) {
    in_temp_dir here;
    ts::write_file("a.wav", "ref");
    ts::write_file("b.wav", "dut");
    ts::write_file("run.json", "{}");
    ASSERT_EQ(ts::shell("mkdir sub && ln b.wav hard.wav && ln -s b.wav soft.wav"), 0);

    struct row {
        const char *name;
        std::vector<const char *> outputs;
        std::vector<const char *> inputs;
        const char *err;  // "" when accepted
    };
    const row rows[] = {
        {"--out b.wav replaces the DUT",
         {"b.wav"},
         {"a.wav", "b.wav"},
         "error: output 'b.wav' would overwrite input 'b.wav'\n"},
        {"--out a.json --json",
         {"a.json", "a.json"},
         {"a.wav", "b.wav"},
         "error: outputs 'a.json' and 'a.json' are the same file\n"},
        {"--config run.json --out run.html --json",
         {"run.html", "run.json"},
         {"run.json", "a.wav", "b.wav"},
         "error: output 'run.json' would overwrite input 'run.json'\n"},
        {"spelled differently",
         {"./sub/../b.wav"},
         {"a.wav", "b.wav"},
         "error: output './sub/../b.wav' would overwrite input 'b.wav'\n"},
        {"hard link", {"hard.wav"}, {"a.wav", "b.wav"}, "error: output 'hard.wav' would overwrite input 'b.wav'\n"},
        {"symlink", {"soft.wav"}, {"a.wav", "b.wav"}, "error: output 'soft.wav' would overwrite input 'b.wav'\n"},
        {"new outputs spelled differently",
         {"sub/r.html", "./sub//r.html"},
         {"a.wav"},
         "error: outputs 'sub/r.html' and './sub//r.html' are the same file\n"},
        {"new outputs under a missing folder",
         {"no/r.html", "no/./r.html"},
         {"a.wav"},
         "error: outputs 'no/r.html' and 'no/./r.html' are the same file\n"},
        {"backslash is part of the name here", {"sub\\b.wav"}, {"b.wav"}, ""},
        {"distinct outputs", {"r.html", "r.json"}, {"a.wav", "b.wav", nullptr, "run.json"}, ""},
        // The ERROR report of a run whose input is missing may stand there.
        {"a missing input is not protected", {"gone.wav"}, {"./gone.wav"}, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const guard_result g = guard(r.outputs, r.inputs);
        EXPECT_EQ(g.ok, *r.err == '\0');
        EXPECT_EQ(g.err, r.err);
    }
    // Nothing was written or removed by the checks.
    EXPECT_EQ(ts::read_file("b.wav"), "dut");
    EXPECT_EQ(ts::read_file("run.json"), "{}");
}

TEST(OutputGuard, AbsoluteAndRelativeSpellingsMeet) {
    in_temp_dir here;
    ts::write_file("b.wav", "dut");
    const std::string absolute = here.dir.path + "/b.wav";
    EXPECT_TRUE(same_file(absolute.c_str(), "b.wav"));
    EXPECT_TRUE(same_file((here.dir.path + "/new.html").c_str(), "./new.html"));
    EXPECT_FALSE(same_file("new.html", "new.json"));
    EXPECT_FALSE(same_file("b.wav", "new.html"));
}
