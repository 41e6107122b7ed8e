// An analyze run gives the same outputs with one worker thread as with
// many: the same exit code and console lines, the same results JSON and the
// same page (its generation time aside), for every shape of run. And a
// refused heap request ends a run of many workers exactly as it ends a run
// of one.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli/analyze_options.h"
#include "cli/analyze_run.h"
#include "cli/run_error.h"
#include "cli/usage.h"
#include "core/alloc.h"
#include "core/program_shell.h"
#include "test_support.h"

namespace {

constexpr unsigned MANY = 8;

struct outcome {
    int code = -1;
    std::string out, err, error_text;
    uint64_t requests = 0;  // heap requests of the run proper
};

// What cmd_analyze does before the run proper, then the run with the given
// number of workers (no ERROR report: the recorded run error is compared).
outcome analyze(const std::vector<std::string> &args, unsigned workers, uint64_t refuse = 0) {
    ts::arg_vector a(args);
    analyze_options options{};
    analysis_settings config;
    defaults_settings defaults;
    char defaults_path[defaults_path_capacity];
    outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    clear_run_error_text();
    EXPECT_EQ(parse_analyze_options(a.argc(), a.argv.data(), &options), -1);
    EXPECT_TRUE(load_analyze_configuration(options, &config, &defaults, defaults_path));
    run_context context{};
    context.valid = 1;
    const uint64_t start = alloc_requests();
    alloc_refuse_nth(refuse);
    try {
        o.code = run_analysis_sequence(options, config, defaults, &context, workers);
    } catch (const std::bad_alloc &) {
        o.code = out_of_memory_exit();  // as the program shell ends it
    }
    alloc_refuse_nth(0);
    o.requests = alloc_requests() - start;
    fflush(stdout);
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    o.error_text = run_error_text;
    return o;
}

// The file's bytes with the page's generation time ("2026-01-31 23:59:59
// UTC", any digits where the 0s stand) masked.
std::string masked(const std::string &path) {
    std::string text = ts::read_file(path);
    const std::string shape = "0000-00-00 00:00:00 UTC";
    for (size_t i = 0; i + shape.size() <= text.size(); ++i) {
        bool match = true;
        for (size_t j = 0; j < shape.size() && match; ++j) {
            const char want = shape[j], got = text[i + j];
            match = want == '0' ? got >= '0' && got <= '9' : got == want;
        }
        if (match) text.replace(i, shape.size(), "<time>");
    }
    return text;
}

// text with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// 2 s of two tones over noise, so that every check finds something to
// measure; channel 1 differs from channel 0.
std::vector<double> channel(uint32_t seed, size_t frames, double freq) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    std::vector<double> x(frames);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        x[i] = 0.3 * std::sin(2 * pi * freq * t) + 0.1 * std::sin(2 * pi * 3 * freq * t) + u(rng);
    }
    return x;
}

// The DUT: the reference `delay` frames later, scaled by `gain`.
std::vector<double> delayed(const std::vector<double> &x, size_t delay, double gain) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = delay; i < x.size(); ++i) y[i] = gain * x[i - delay];
    return y;
}

struct fixture {
    ts::temp_dir dir;
    fixture() {
        const size_t frames = 96000;
        const std::vector<double> left = channel(1, frames, 997.0), right = channel(2, frames, 441.0);
        std::vector<double> dut_left = delayed(left, 37, 0.99), dut_right = delayed(right, 37, 0.99);
        ts::write_file(dir.file("ref.wav"), ts::make_wav(ts::interleave({left, right}), 2, 48000, 24));
        ts::write_file(dir.file("dut.wav"), ts::make_wav(ts::interleave({dut_left, dut_right}), 2, 48000, 24));
        ts::write_file(dir.file("ref_mono.wav"), ts::make_wav(left, 1, 48000, 16));
        ts::write_file(dir.file("dut_mono.wav"), ts::make_wav(dut_left, 1, 48000, 32, true));
        // A burst of full-scale samples and a dropout: level, artifacts and
        // the spectrum fail.
        for (size_t i = 50000; i < 50040; ++i) dut_left[i] = dut_right[i] = i % 2 ? 0.98 : -0.98;
        for (size_t i = 70000; i < 76000; ++i) dut_left[i] = 0.0;
        ts::write_file(dir.file("bad.wav"), ts::make_wav(ts::interleave({dut_left, dut_right}), 2, 48000, 24));
        // Polarity inverted: the alignment fails, a run error.
        std::vector<double> inv_left(left), inv_right(right);
        for (double &v : inv_left) v = -v;
        for (double &v : inv_right) v = -v;
        ts::write_file(dir.file("inv.wav"), ts::make_wav(ts::interleave({inv_left, inv_right}), 2, 48000, 16));
        ts::write_file(dir.file("continuous.json"), "{\"spectral_fidelity\": {\"continuous\": true}}");
    }
};

struct run_shape {
    const char *name;
    const char *ref;
    const char *dut;
    std::vector<std::string> flags;
    int code;  // the run's exit code
};

const run_shape SHAPES[] = {
    {"default", "ref.wav", "dut.wav", {}, 0},
    {"every check", "ref.wav", "dut.wav", {"--deepscan", "--impulse", "--bitexact", "--bitaccuracy", "--loudness"}, 0},
    {"continuous scan", "ref.wav", "dut.wav", {"--config", "continuous.json"}, 0},
    {"snapshots", "ref.wav", "dut.wav", {"--snapshots", "5"}, 0},
    {"mono", "ref_mono.wav", "dut_mono.wav", {"--deepscan", "--impulse"}, 0},
    {"failing DUT", "ref.wav", "bad.wav", {"--deepscan", "--impulse", "--bitaccuracy", "--exit-code"}, 2},
    {"run error", "ref.wav", "inv.wav", {}, 1},
};

std::vector<std::string> arguments(const fixture &f, const run_shape &s, const std::string &out) {
    std::vector<std::string> args = {"--ref", f.dir.file(s.ref), "--dut", f.dir.file(s.dut), "--out", out, "--json"};
    for (const std::string &flag : s.flags)
        args.push_back(flag == "continuous.json" ? f.dir.file(flag) : flag);
    return args;
}

}  // namespace

TEST(AnalyzeWorkers, OneWorkerAndManyWriteTheSameOutputs) {
    fixture f;
    for (const run_shape &s : SHAPES) {
        SCOPED_TRACE(s.name);
        const std::string one = f.dir.file(std::string("one-") + s.name) + "/";
        const std::string many = f.dir.file(std::string("many-") + s.name) + "/";
        ts::shell("mkdir -p '" + one + "' '" + many + "'");
        const outcome a = analyze(arguments(f, s, one), 1);
        const outcome b = analyze(arguments(f, s, many), MANY);
        ASSERT_EQ(a.code, s.code) << a.err;
        EXPECT_EQ(b.code, a.code);
        EXPECT_EQ(b.err, a.err);
        EXPECT_EQ(b.error_text, a.error_text);
        EXPECT_EQ(b.requests, a.requests);
        // The console line names the outputs, which differ by folder only.
        EXPECT_EQ(replaced(b.out, "many-", "one-"), a.out);
        const std::vector<std::string> written = ts::folder_entries(one);
        EXPECT_EQ(ts::folder_entries(many).size(), written.size());
        if (s.code == 1) {
            EXPECT_TRUE(written.empty());
        }
        for (const std::string &name : written) {
            SCOPED_TRACE(name);
            const std::string x = masked(one + name), y = masked(many + name);
            EXPECT_GT(x.size(), 1000u);
            EXPECT_TRUE(x == y) << "the outputs differ";
        }
    }
}

// Which request a refusal hits among threads depends on their timing, but
// every refusal must end the run alike: "error: out of memory", exit 1,
// nothing on standard output, no run error, nothing written. Requests are
// sampled across the whole run (reads, alignment, every check, the page).
TEST(AnalyzeWorkers, ARefusedRequestEndsEveryRunAlike) {
    fixture f;
    run_shape every = SHAPES[1];
    every.flags.push_back("--quiet");
    const std::string out = f.dir.file("oom") + "/";
    ts::shell("mkdir -p '" + out + "'");
    const uint64_t total = analyze(arguments(f, every, out), MANY).requests;
    ts::shell("rm -rf '" + out + "' && mkdir -p '" + out + "'");
    ASSERT_GT(total, 20u);
    for (unsigned workers : {1u, MANY}) {
        for (uint64_t k = 1; k <= total; k += 1 + total / 40) {
            SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(total) + ", workers " +
                         std::to_string(workers));
            const outcome o = analyze(arguments(f, every, out), workers, k);
            ASSERT_EQ(o.code, 1) << o.err;
            ASSERT_EQ(o.err, "error: out of memory\n");
            ASSERT_EQ(o.out, "");
            ASSERT_EQ(o.error_text, "");
            ASSERT_TRUE(ts::folder_entries(out).empty()) << "a report was written";
        }
    }
}
