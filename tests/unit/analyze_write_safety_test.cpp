// `corvane analyze` never leaves a half-written report: a disk that fills up
// or a SIGTERM while the report is being written leaves the previous report
// exactly as it was (or the new one complete), never a cut page that still
// reads PASS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"

extern char **environ;

namespace {

const char previous_page[] = "<!doctype html>previous complete report, overall PASS</html>\n";
const char previous_json[] = "{\"overall_verdict\": \"PASS\", \"previous\": true}\n";

// A short stereo pair that aligns and passes: identical noise.
struct pair_files {
    ts::temp_dir dir;
    std::string ref, dut;
    explicit pair_files(double seconds = 1.0) {
        const uint32_t rate = 48000;
        const size_t frames = static_cast<size_t>(seconds * rate);
        std::vector<double> samples(frames * 2);
        uint32_t state = 12345;
        for (double &v : samples) {
            state = state * 1664525u + 1013904223u;
            v = 0.3 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        }
        ref = dir.file("ref.wav");
        dut = dir.file("dut.wav");
        const std::string bytes = ts::make_wav(samples, 2, rate, 16);
        ts::write_file(ref, bytes);
        ts::write_file(dut, bytes);
    }
};

std::vector<std::string> analyze_args(const pair_files &p, const std::string &out) {
    return {CORVANE_BIN, "analyze", "--ref", p.ref, "--dut", p.dut, "--out", out, "--json"};
}

// Names in a folder, sorted, without "." and "..".
std::string listing(const std::string &folder) {
    return ts::run({"/bin/sh", "-c", "ls -A \"$0\" | sort | tr '\\n' ' '", folder}).out;
}

bool complete_page(const std::string &page) {
    return page.size() > 1000 && page.compare(page.size() - 8, 8, "</html>\n") == 0 &&
           page.find("corvane-results") != std::string::npos;
}

}  // namespace

TEST(AnalyzeWriteSafety, FullDiskKeepsThePreviousReport) {
    pair_files pair;
    // The sizes of this run's page and JSON, from a run on a roomy disk.
    ts::temp_dir roomy;
    const ts::run_result first = ts::run(analyze_args(pair, roomy.file("r.html")));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const size_t page_size = ts::read_file(roomy.file("r.html")).size();
    const size_t json_size = ts::read_file(roomy.file("r.json")).size();
    ASSERT_GT(json_size, 4096u) << "the JSON must need two pages for the nearly-full case";
    const size_t page_blocks = (page_size + 4095) / 4096;

    struct disk_case {
        const char *name;
        size_t bytes;             // tmpfs size
        std::string failed_path;  // "page" or "json": what the error names
    };
    // Neither output replaces its previous file unless both are complete.
    const std::vector<disk_case> cases = {
        {"the page does not fit", 256 * 1024, "page"},
        // Room for the new page beside both previous files, and one block
        // more; the JSON needs two.
        {"the page fits, the JSON does not", (page_blocks + 3) * 4096, "json"},
    };
    for (const disk_case &c : cases) {
        SCOPED_TRACE(c.name);
        ts::tiny_tmpfs fs(c.bytes);
        CORVANE_NEED_TMPFS(fs);
        const std::string page = fs.file("report.html"), json = fs.file("report.json");
        ts::write_file(page, previous_page);
        ts::write_file(json, previous_json);
        const ts::run_result r = ts::run(analyze_args(pair, page));
        EXPECT_EQ(r.exit_code, 1) << r.err;
        const std::string failed = c.failed_path == "page" ? page : json;
        EXPECT_NE(r.err.find("error: failed to write '" + failed + "' (No space left on device)\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");  // no "wrote" line
        EXPECT_EQ(ts::read_file(page), previous_page);
        EXPECT_EQ(ts::read_file(json), previous_json);
        // No temporary file is left behind.
        EXPECT_EQ(listing(fs.dir.path), "report.html report.json ");
    }
}

// SIGTERM the moment the report's temporary file appears, that is while the
// page is being written: the destination holds the previous report, or (when
// the signal came after the rename) the whole new one, never a part.
TEST(AnalyzeWriteSafety, SigtermWhileWritingKeepsThePreviousReport) {
    pair_files pair;
    ts::temp_dir out;
    const std::string page = out.file("report.html");
    int caught_mid_write = 0;
    for (int attempt = 0; attempt < 8 && caught_mid_write < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ts::write_file(page, previous_page);
        ts::write_file(out.file("report.json"), previous_json);
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, out.path.c_str(), IN_CREATE), 0);

        const std::vector<std::string> args = analyze_args(pair, page);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Wait for the first temporary file, then stop the run at once.
        bool sent = false;
        alignas(inotify_event) char events[4096];
        while (!sent) {
            const ssize_t n = read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            for (char *p = events; p < events + n;) {
                const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
                if (!sent && e->len > 0 && std::string(e->name).rfind(".corvane-", 0) == 0) {
                    kill(pid, SIGTERM);
                    sent = true;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
        close(watch);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        const std::string now = ts::read_file(page);
        if (now == previous_page) {
            // Stopped before its rename: the report is the previous one and
            // the JSON was not touched either.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
            EXPECT_EQ(ts::read_file(out.file("report.json")), previous_json);
            ++caught_mid_write;
        } else {
            EXPECT_TRUE(complete_page(now)) << "a part of a page: " << now.size() << " bytes";
        }
        // Only the temporary file of the stopped write may be left, and its
        // name is never one a report reader picks up.
        for (const char *suffix : {".html", ".htm", ".json"}) {
            EXPECT_EQ(ts::shell("ls -A '" + out.path + "' | grep '^\\.corvane-.*\\" + suffix + "$' >/dev/null"), 1);
        }
        ts::shell("rm -f '" + out.path + "'/.corvane-*");
    }
    EXPECT_GE(caught_mid_write, 1) << "the signal never landed while the report was being written";
}
