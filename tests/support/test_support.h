// Helpers shared by the unit tests: scratch folders, running programs,
// byte-level file fixtures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "core/wav.h"

namespace ts {

// A fresh folder under the system temp folder, removed with its contents
// when the object goes out of scope.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// A fresh temp_dir made the working directory while the object lives; the
// old one comes back when it goes out of scope (a failed change of folder
// is a test failure).
struct in_temp_dir {
    temp_dir dir;
    std::string old_cwd;
    in_temp_dir();
    ~in_temp_dir();
    in_temp_dir(const in_temp_dir &) = delete;
    in_temp_dir &operator=(const in_temp_dir &) = delete;
};

// A tmpfs of `bytes` bytes mounted on a fresh folder while the object lives:
// a disk that fills up, for the checked-write tests. Mounting needs root;
// when it is refused, `mounted` is false and `why` says so. Tests use
// CORVANE_NEED_TMPFS below, which skips outside CI and fails inside it.
struct tiny_tmpfs {
    temp_dir dir;
    bool mounted = false;
    std::string why;
    explicit tiny_tmpfs(size_t bytes);
    ~tiny_tmpfs();
    tiny_tmpfs(const tiny_tmpfs &) = delete;
    tiny_tmpfs &operator=(const tiny_tmpfs &) = delete;
    std::string file(const std::string &name) const { return dir.file(name); }
};

// True when the CI variable is set: a tool a test needs must then be there.
bool in_ci();

// The bytes as lower-case hex, two digits each.
std::string hex(const std::string &bytes);

// argv for "corvane analyze <args...>", as a subcommand receives it; the
// strings live in the object.
struct arg_vector {
    std::vector<std::string> strings;
    std::vector<char *> argv;
    explicit arg_vector(const std::vector<std::string> &args) : strings{"corvane", "analyze"} {
        strings.insert(strings.end(), args.begin(), args.end());
        for (std::string &s : strings) argv.push_back(&s[0]);
        argv.push_back(nullptr);
    }
    int argc() const { return int(strings.size()); }
};

struct run_result {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs argv[0] with the given arguments (no shell), capturing both streams.
run_result run(const std::vector<std::string> &argv);
// Calls a program's entry point in this process through the program shell
// (core/program_shell.h), with argv as main gets it (argv[0] the program's
// name), both streams captured.
run_result run_in_process(int (*entry)(int, char **), const std::vector<std::string> &argv);

// Runs entry with argv once with all its memory, counting the heap requests
// (core/alloc.h) it makes, then once per request with just that one refused.
// Every refused run must end alike: exit 1, the one line "error: out of
// memory" on standard error, nothing on standard output and nothing in the
// folder out_dir (missing or empty). out_dir is emptied (not removed) after
// the first run.
// The test fails at the first refused run that ends otherwise.
struct refusal_rounds {
    uint64_t requests = 0;     // heap requests of the run with all its memory
    run_result with_memory;    // what that run gave
};
refusal_rounds expect_each_refusal_ends_the_run(int (*entry)(int, char **), const std::vector<std::string> &argv,
                                                const std::string &out_dir);

// Runs a shell command line; returns its exit status (or -1).
int shell(const std::string &command);
// True when a program of that name is on PATH.
bool have_program(const std::string &name);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// Compares text with tests/golden/<name> (a test failure when they differ);
// with CORVANE_UPDATE_GOLDEN=1 set, writes text there first, after a
// deliberate change.
void expect_golden(const std::string &name, const std::string &text);
// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string &path);

// Little-endian byte builders for hand-made WAV files.
void put_u16(std::string &b, uint32_t v);
void put_u32(std::string &b, uint32_t v);
void put_tag(std::string &b, const char *four);
// A "fmt " chunk (16 bytes, or 40 for extensible) and a chunk of raw bytes.
std::string fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
std::string fmt_extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask, uint16_t subformat);
std::string chunk(const char *four, const std::string &payload, bool pad = true);
// "RIFF" size "WAVE" followed by the chunks.
std::string riff(const std::string &chunks);

// A complete integer-PCM or float WAV of interleaved samples (doubles in
// [-1, 1] are scaled by the largest positive code and rounded; float files
// store them as they are). bits is 16, 24 or 32; float_format writes 32/64-bit float.
std::string make_wav(const std::vector<double> &interleaved, uint16_t channels, uint32_t rate,
                     uint16_t bits, bool float_format = false);

// A reader's reason in words (wav_error_text).
std::string reason(const wav_error &error);

// A text_buffer that frees itself.
struct page_text {
    text_buffer b;
    page_text() { text_buffer_init(&b); }
    ~page_text() { text_buffer_free(&b); }
    page_text(const page_text &) = delete;
    page_text &operator=(const page_text &) = delete;
    std::string str() const { return b.data ? std::string(b.data, b.length) : std::string(); }
};

// While it lives, every text_buffer growth goes through a hook that lets the
// first `allowed` growths through and then plays an exhausted heap; the hook
// that was installed before comes back when it goes out of scope.
struct heap_limit {
    void *(*saved)(void *, size_t);
    explicit heap_limit(int allowed);
    ~heap_limit();
    heap_limit(const heap_limit &) = delete;
    heap_limit &operator=(const heap_limit &) = delete;
};

// While it lives, the text_buffer growth numbered fail_at (counting from 0)
// is refused and every other goes through; growths() says how many were
// asked for so far. Restores the previous hook when it goes out of scope.
struct growth_refusal {
    void *(*saved)(void *, size_t);
    explicit growth_refusal(int fail_at);
    ~growth_refusal();
    growth_refusal(const growth_refusal &) = delete;
    growth_refusal &operator=(const growth_refusal &) = delete;
    int growths() const;
};

// Strict parse of chart HTML with Python, one interpreter for all charts:
// the SVG as XML, the data block as JSON without NaN or Infinity; every
// coordinate finite, no negative size, members in order. Returns per chart
// "ok <data keys joined by ,>" or the first problem found ("python failed:
// ..." for every chart when the interpreter did not run through).
std::vector<std::string> python_check(const std::vector<std::string> &charts);
std::string python_check(const std::string &chart);

// A frame or sample number, signed as frame arithmetic is, as a vector
// index; the caller has made sure it is not negative.
inline size_t idx(int64_t i) { return static_cast<size_t>(i); }

// The channels' samples interleaved frame by frame; every channel is as long
// as the first.
std::vector<double> interleave(const std::vector<std::vector<double>> &channels);

// A wav_audio record over interleaved samples the test owns (samples null
// when there are none), never passed to wav_free. It stays valid while the
// vector is neither resized nor moved.
wav_audio audio_view(uint32_t rate, uint32_t channels, const std::vector<double> &interleaved,
                     uint32_t format = WAV_FORMAT_FLOAT64);

// Every sample of audio as the double a read of it gives, interleaved.
std::vector<double> decoded(const wav_audio &audio);

// Samples held as the reader holds them: values rounded to the kind's codes
// (clipped to its range) or floats, stored at the kind's precision, beside
// the doubles they read as.
struct packed_samples {
    sample_kind kind = sample_kind::f64;
    std::vector<unsigned char> bytes;
    std::vector<double> doubles;
    sample_ptr ptr() const { return sample_ptr(bytes.data(), kind); }
};
packed_samples pack(sample_kind kind, const std::vector<double> &values);

// The format code a kind is read from (16, 24, 32, float32, float64).
uint32_t format_of_kind(sample_kind kind);

// Decoded audio held in memory: interleaved samples the test owns and a
// wav_audio record pointing into them (audio_view). The record points into
// the vector, so the object is neither copied nor moved.
struct mem_audio {
    std::vector<double> samples;  // frames * channels values, interleaved
    wav_audio audio;
    mem_audio(uint32_t rate, uint32_t channels, std::vector<double> interleaved,
              uint32_t format = WAV_FORMAT_FLOAT64);
    mem_audio(const mem_audio &) = delete;
    mem_audio &operator=(const mem_audio &) = delete;
};

// The channels as one mem_audio, on the heap since it can be neither copied
// nor moved.
std::unique_ptr<mem_audio> make_audio(const std::vector<std::vector<double>> &channels, uint32_t rate = 48000);

// Generated signals, the same for the same seed.
// n samples of Gaussian noise with standard deviation level.
std::vector<double> noise(size_t n, unsigned seed, double level = 0.3);
// Pink-ish noise (Paul Kellet's filter over white noise), about -20 dBFS RMS.
std::vector<double> pink(size_t n, unsigned seed);
// x delayed by d frames (d < 0: advanced), same length, zeros shifted in.
std::vector<double> delayed(const std::vector<double> &x, int64_t d);

// Decoded audio as plain values, for tests that copy a signal and edit the
// copy: the record is made by view() when the audio is passed on.
struct plain_audio {
    uint32_t rate = 48000;
    uint32_t channels = 1;
    uint32_t format = WAV_FORMAT_FLOAT64;
    std::vector<double> samples;  // frames * channels values, interleaved
    wav_audio view() const { return audio_view(rate, channels, samples, format); }
};

}  // namespace ts

// Skips the test when the tmpfs could not be mounted, or fails it with one
// clear line when running in CI, where every check must run.
#define CORVANE_NEED_TMPFS(fs)                                       \
    do {                                                             \
        if (!(fs).mounted) {                                         \
            if (ts::in_ci()) FAIL() << (fs).why;                     \
            GTEST_SKIP() << (fs).why;                                \
        }                                                            \
    } while (0)

// Skips the test when the program is not on PATH, or fails it with one clear
// line when running in CI, where a missing oracle must not pass unnoticed.
#define CORVANE_NEED_PROGRAM(name)                                      \
    do {                                                                \
        if (!ts::have_program(name)) {                                  \
            if (ts::in_ci()) FAIL() << name << " is not installed";     \
            GTEST_SKIP() << name << " is not installed";                \
        }                                                               \
    } while (0)
