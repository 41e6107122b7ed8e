// Recording run errors, the error JSON and the ERROR report.
#include "cli/run_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/utf8_cut.h"
#include "test_support.h"

namespace {

std::string record(const std::string &message) {
    testing::internal::CaptureStderr();
    record_run_error("%s", message.c_str());
    return testing::internal::GetCapturedStderr();
}

bool valid_utf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Python's json module as the oracle. It decodes every file given strictly
// (UTF-8, no NaN or Infinity) and leaves each member's value beside it as
// "<file>.<key>" (strings as UTF-8 bytes; other values as JSON text), or
// "<file>.PARSE_ERROR". One interpreter for many files keeps this quick.
void python_decode(const std::vector<std::string> &json_files) {
    // The system interpreter starts faster than a version-manager shim.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    ASSERT_TRUE(ts::have_program(python));
    ts::temp_dir dir;
    const std::string script =
        "import json,sys\n"
        "def refuse(name):\n"
        "    raise ValueError(name)\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        d = json.loads(open(path, 'rb').read().decode('utf-8'), parse_constant=refuse)\n"
        "    except Exception:\n"
        "        open(path + '.PARSE_ERROR', 'wb').close()\n"
        "        continue\n"
        "    for k, v in d.items():\n"
        "        v = v if isinstance(v, str) else json.dumps(v)\n"
        "        open(path + '.' + k, 'wb').write(v.encode('utf-8', 'surrogateescape'))\n";
    ts::write_file(dir.file("decode.py"), script);
    std::vector<std::string> argv = {python, dir.file("decode.py")};
    argv.insert(argv.end(), json_files.begin(), json_files.end());
    const ts::run_result r = ts::run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The decoded member, or a marker that cannot be mistaken for a value.
std::string member(const std::string &json_file, const std::string &key) {
    if (ts::file_exists(json_file + ".PARSE_ERROR")) return "PARSE ERROR";
    if (!ts::file_exists(json_file + "." + key)) return "NO MEMBER " + key;
    return ts::read_file(json_file + "." + key);
}

}  // namespace

TEST(RunError, MessagesJoinAndGoToStandardError) {
    clear_run_error_text();
    EXPECT_EQ(record("--ref sample rate 8000 Hz is outside"), "error: --ref sample rate 8000 Hz is outside\n");
    testing::internal::CaptureStderr();
    record_sample_rate_error("--dut", 8000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: --dut sample rate 8000 Hz is outside the supported range [22050, 192000] Hz\n");
    EXPECT_STREQ(run_error_text,
                 "--ref sample rate 8000 Hz is outside; --dut sample rate 8000 Hz is outside the supported range "
                 "[22050, 192000] Hz");
    clear_run_error_text();
    EXPECT_STREQ(run_error_text, "");
}

TEST(RunError, CutsAtTheLimitsOnCharacterBoundaries) {
    // 1498 ASCII bytes then a two-byte character: the 1499-byte cut would
    // split it, so the message keeps 1498 bytes.
    clear_run_error_text();
    const std::string split = std::string(1498, 'a') + "\xC3\xA9" + "rest";
    const std::string err = record(split);
    EXPECT_EQ(err, "error: " + std::string(1498, 'a') + "\n");
    const std::string plain = std::string(1600, 'b');
    EXPECT_EQ(record(plain), "error: " + std::string(1499, 'b') + "\n");
    // Joined: 1498 + "; " + 99 of the second message = 1599.
    std::string text = run_error_text;
    EXPECT_EQ(text.size(), 1599u);
    EXPECT_EQ(text, std::string(1498, 'a') + "; " + std::string(99, 'b'));
    // Full: further messages still print but add nothing.
    EXPECT_EQ(record("third"), "error: third\n");
    EXPECT_EQ(std::string(run_error_text), text);

    // The joined cut also lands on a boundary: 1597 bytes, then "; " would
    // leave room for nothing but the separator, then a four-byte character.
    clear_run_error_text();
    record(std::string(1400, 'c'));
    record(std::string(193, 'd') + "\xF0\x9F\x8E\xB5" + "x");  // 1400+2+193 = 1595, then 4 bytes -> 1599
    EXPECT_EQ(strlen(run_error_text), 1599u);
    EXPECT_TRUE(valid_utf8(run_error_text));
    clear_run_error_text();
    record(std::string(1400, 'c'));
    record(std::string(194, 'd') + "\xF0\x9F\x8E\xB5" + "x");  // the character would end at 1600: dropped
    EXPECT_EQ(std::string(run_error_text), std::string(1400, 'c') + "; " + std::string(194, 'd'));
    clear_run_error_text();
}

TEST(RunError, Utf8CutHelper) {
    struct row {
        const char *name;
        std::string text;
        size_t max;
        size_t expect;
    };
    const row rows[] = {
        {"short text", "abc", 10, 3},
        {"plain cut", "abcdef", 4, 4},
        {"inside a two-byte character", "ab\xC3\xA9z", 3, 2},
        {"after a two-byte character", "ab\xC3\xA9z", 4, 4},
        {"inside a four-byte character", "a\xF0\x9F\x8E\xB5", 4, 1},
        {"stray continuation bytes are cut as bytes", std::string(8, '\x80'), 5, 5},
        {"zero", "\xC3\xA9", 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(utf8_cut_length(r.text.c_str(), r.max), r.expect);
    }
}

// The reason the reader gives for a path, as every program words it.
std::string read_reason(const std::string &path) {
    wav_audio audio;
    wav_error error;
    EXPECT_FALSE(wav_read(path.c_str(), &audio, &error)) << path;
    char reason[256];
    wav_error_text(error, reason, sizeof reason);
    return reason;
}

TEST(RunError, InputReadFailureReason) {
    ts::temp_dir dir;
    EXPECT_EQ(read_reason(dir.file("missing.wav")), "file not found");
    EXPECT_EQ(read_reason(dir.file("missing/folder.wav")), "file not found");
    ts::write_file(dir.file("locked.wav"), "RIFF");
    chmod(dir.file("locked.wav").c_str(), 0);
    if (access(dir.file("locked.wav").c_str(), R_OK) != 0) {  // root reads it anyway
        EXPECT_EQ(read_reason(dir.file("locked.wav")), "cannot open: Permission denied");
    }
    ts::write_file(dir.file("junk.wav"), "not a wav");
    // The file opens, so the reason is the reader's text.
    EXPECT_EQ(read_reason(dir.file("junk.wav")),
              "not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file");
    // A recording cut short is no format problem; the reason says what is missing.
    ts::write_file(dir.file("cut.wav"), std::string("RIFF\x00\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
                                                    "\x80\xbb\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00"
                                                    "data\xff\xff\xff\xff\x01\x00\x02\x00",
                                                    48));
    EXPECT_EQ(read_reason(dir.file("cut.wav")), "data chunk claims 4294967295 bytes but only 4 follow");
    // A FIFO (never waited on), a folder and a device are named for what they are.
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0644), 0);
    for (const std::string &path : {dir.file("fifo.wav"), dir.path, std::string("/dev/null")})
        EXPECT_EQ(read_reason(path), "not a regular file") << path;
}

TEST(ErrorJson, ParsesWithPythonForAwkwardTexts) {
    struct row {
        const char *name;
        std::string error, ref, dut;
        std::string want_error, want_ref;  // as read back, when not the same bytes
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const row rows[] = {
        {"plain", "failed to read --ref 'r.wav' (file not found)", "r.wav", "d.wav", "", ""},
        {"quotes, backslashes, control bytes", "say \"hi\" \\ path\\x\ttab\nline\x01\x1f\x7f end", "C:\\a\\\"q\".wav",
         "d\r.wav", "", ""},
        {"non-ASCII paths",
         "failed to read --dut 'Aufnahme/\xC3\xBC"
         "ber \xE2\x82\xAC.wav'",
         "ref/\xE6\x97\xA5\xE6\x9C\xAC.wav", "\xF0\x9F\x8E\xB5/d.wav", "", ""},
        {"bytes that are not UTF-8 become U+FFFD", "bad \xFF\xFE byte", "r\xC3.wav", "d.wav",
         "bad " + fffd + fffd + " byte", "r" + fffd + ".wav"},
    };
    ts::temp_dir dir;
    std::vector<std::string> files;
    for (const row &r : rows) {
        char doc[error_json_capacity];
        ASSERT_TRUE(build_error_json(doc, sizeof doc, r.error.c_str(), r.ref.c_str(), r.dut.c_str())) << r.name;
        files.push_back(dir.file("e" + std::to_string(files.size()) + ".json"));
        ts::write_file(files.back(), doc);
    }
    python_decode(files);
    for (size_t i = 0; i < files.size(); ++i) {
        const row &r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(member(files[i], "error"), r.want_error.empty() ? r.error : r.want_error);
        EXPECT_EQ(member(files[i], "ref_file"), r.want_ref.empty() ? r.ref : r.want_ref);
        EXPECT_EQ(member(files[i], "dut_file"), r.dut);
        EXPECT_EQ(member(files[i], "corvane_phase"), "2");
        EXPECT_EQ(member(files[i], "status"), "error");
        EXPECT_EQ(member(files[i], "overall_verdict"), "ERROR");
    }
    char doc[error_json_capacity];
    ASSERT_TRUE(build_error_json(doc, sizeof doc, "x", "r.wav", "d.wav"));
    EXPECT_STREQ(doc,
                 "{\n    \"corvane_phase\": 2,\n    \"status\": \"error\",\n    \"overall_verdict\": \"ERROR\",\n"
                 "    \"error\": \"x\",\n    \"ref_file\": \"r.wav\",\n    \"dut_file\": \"d.wav\"\n}\n");
}

// The whole run-error text and paths as long as the system allows fit, even
// when every byte escapes to six characters; a longer path is refused.
TEST(ErrorJson, LongestTextsFitWhole) {
    const std::string error(run_error_capacity - 1, '\x01');
    const std::string path(JSON_STRING_MAX_BYTES, '\x02');
    ts::temp_dir dir;
    std::vector<std::string> files;
    for (const std::string &e : {error, std::string(1500, 'z')}) {
        char doc[error_json_capacity];
        ASSERT_TRUE(build_error_json(doc, sizeof doc, e.c_str(), path.c_str(), path.c_str()));
        files.push_back(dir.file("e" + std::to_string(files.size()) + ".json"));
        ts::write_file(files.back(), doc);
    }
    python_decode(files);
    EXPECT_EQ(member(files[0], "error"), error);
    EXPECT_EQ(member(files[0], "ref_file"), path);
    EXPECT_EQ(member(files[1], "error"), std::string(1500, 'z'));
    char doc[error_json_capacity];
    EXPECT_FALSE(build_error_json(doc, sizeof doc, "x", (path + "p").c_str(), "d.wav"));
}

namespace {

using ts::in_temp_dir;

std::string report(const run_context &context) {
    testing::internal::CaptureStderr();
    write_error_report(&context);
    return testing::internal::GetCapturedStderr();
}

run_context context_for(const char *out, bool json) {
    run_context c{};
    c.valid = 1;
    c.ref_path = "ref.wav";
    c.dut_path = "takes/dut.wav";
    c.out = out;
    c.want_json = json ? 1 : 0;
    return c;
}

}  // namespace

TEST(ErrorReport, WritesPageAndJsonWhereTheReportWouldGo) {
    in_temp_dir here;
    clear_run_error_text();
    testing::internal::CaptureStderr();
    record_run_error("failed to read --ref '%s' (%s)", "ref.wav", read_reason("ref.wav").c_str());
    record_run_error("%s", std::string(700, 'L').c_str());  // a long alignment-like text
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(report(context_for("reports/", true)), "wrote an error report to reports/dut.html + reports/dut.json (overall: ERROR)\n");
    const std::string page = ts::read_file("reports/dut.html");
    EXPECT_NE(page.find("<p class=\"run-error\">failed to read --ref &#39;ref.wav&#39; (file not found); LLL"),
              std::string::npos);
    const std::string joined = run_error_text;
    const std::string json = here.dir.file("reports/dut.json");
    python_decode({json});
    EXPECT_EQ(member(json, "error"), joined);
    EXPECT_EQ(member(json, "dut_file"), "takes/dut.wav");
    EXPECT_EQ(member(json, "ref_file"), "ref.wav");

    // Without --json only the page; file mode uses --out as it is.
    EXPECT_EQ(report(context_for("err.html", false)), "wrote an error report to err.html (overall: ERROR)\n");
    EXPECT_TRUE(ts::file_exists("err.html"));
    EXPECT_FALSE(ts::file_exists("err.json"));

    // A folder that cannot be created: its line is the only trace.
    EXPECT_EQ(report(context_for("no/such/", true)), "error: could not create output directory 'no/such' (folder 'no' does not exist)\n");
    EXPECT_FALSE(ts::file_exists("no"));
    clear_run_error_text();
}

TEST(ErrorReport, NeverReplacesAnInputOrThePage) {
    in_temp_dir here;
    ts::write_file("ref.wav", "REF");
    ASSERT_EQ(ts::shell("mkdir takes"), 0);
    ts::write_file("takes/dut.wav", "DUT");
    ts::write_file("run.json", "CONFIG");
    ts::write_file("defaults.cfg", "DEFAULTS");
    clear_run_error_text();
    testing::internal::CaptureStderr();
    record_run_error("alignment failed");
    testing::internal::GetCapturedStderr();

    // The page would replace the DUT: nothing is written.
    EXPECT_EQ(report(context_for("takes/dut.wav", true)),
              "error: output 'takes/dut.wav' would overwrite input 'takes/dut.wav'\n");
    EXPECT_EQ(ts::read_file("takes/dut.wav"), "DUT");
    EXPECT_FALSE(ts::file_exists("takes/dut.json"));

    // The page would replace the defaults file, spelled another way.
    run_context c = context_for("./defaults.cfg", false);
    c.defaults_path = "defaults.cfg";
    EXPECT_EQ(report(c), "error: output './defaults.cfg' would overwrite input 'defaults.cfg'\n");
    EXPECT_EQ(ts::read_file("defaults.cfg"), "DEFAULTS");

    // The JSON would replace the configuration: the page stays, the JSON is
    // skipped with the warning.
    c = context_for("run.html", true);
    c.config_path = "run.json";
    EXPECT_EQ(report(c), "warning: could not write the error report 'run.json'\n");
    EXPECT_EQ(ts::read_file("run.json"), "CONFIG");
    EXPECT_NE(ts::read_file("run.html").find("alignment failed"), std::string::npos);

    // The JSON would replace the page (--out a.json --json): the page stays.
    EXPECT_EQ(report(context_for("a.json", true)), "warning: could not write the error report 'a.json'\n");
    EXPECT_EQ(ts::read_file("a.json").rfind("<!doctype html>", 0), 0u);
    clear_run_error_text();
}

// A device, FIFO or folder where an output would go is refused before
// anything is written: the device is never replaced, the FIFO never opened.
TEST(ErrorReport, NonRegularOutputsAreRefusedBeforeAnythingIsWritten) {
    in_temp_dir here;
    clear_run_error_text();
    testing::internal::CaptureStderr();
    record_run_error("boom");
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ts::shell("ln -s /dev/full page.html && mkdir out out/dut.html && mkfifo fifo.html && "
                        "mkdir json && ln -s /dev/full json/dut.json"),
              0);
    struct row {
        const char *out;
        const char *refused;
        const char *not_written;
    };
    const row rows[] = {
        {"page.html", "page.html", "page.json"},
        {"out", "out/dut.html", "out/dut.json"},
        {"fifo.html", "fifo.html", "fifo.json"},
        {"json/", "json/dut.json", "json/dut.html"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.out);
        EXPECT_EQ(report(context_for(r.out, true)),
                  std::string("error: failed to write '") + r.refused + "' (not a regular file)\n");
        EXPECT_FALSE(ts::file_exists(r.not_written));
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(lstat("fifo.html", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    clear_run_error_text();
}

// A disk that fills up: the warning names the output, no success line, and
// the previous report stays whole.
TEST(ErrorReport, FailedWritesWarnAndNeverClaimSuccess) {
    ts::tiny_tmpfs fs(8 * 1024);
    CORVANE_NEED_TMPFS(fs);
    clear_run_error_text();
    testing::internal::CaptureStderr();
    record_run_error("boom");
    testing::internal::GetCapturedStderr();
    const std::string page = fs.file("page.html");
    ts::write_file(page, "previous report");
    const std::string out = page;
    EXPECT_EQ(report(context_for(out.c_str(), true)), "warning: could not write the error report '" + page + "' (No space left on device)\n");
    EXPECT_EQ(ts::read_file(page), "previous report");
    EXPECT_FALSE(ts::file_exists(fs.file("page.json")));
    clear_run_error_text();
}
