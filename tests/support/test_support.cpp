/*
 * Shared helpers for the test suites: scratch folders, running a program as a child or in-process
 * through the program shell, file and folder access, builders of WAV byte images, packed samples
 * and test signals, heap-refusal scopes for text buffers, and a Python checker for chart output.
 * run spawns a child whose stdout and stderr go to files in a private temp_dir and reads them back
 * after the child exits, while run_in_process captures the streams through gtest.
 * expect_each_refusal_ends_the_run counts the allocation requests of one run, then repeats the run
 * refusing each request in turn. heap_limit and growth_refusal swap text_buffer_realloc for their
 * lifetime and restore the saved hook when destroyed, so nested scopes unwind in reverse order.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/alloc.h"
#include "core/program_shell.h"

// Passed to posix_spawnp so the child inherits the test's own environment.
extern char **environ;

namespace ts {

// Uses TMPDIR when it is set and non-empty, else /tmp; mkdtemp replaces the six X's in place, so
// it needs the writable, terminated copy in buf.
temp_dir::temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Throwing here means path never names a folder that was not created.
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

temp_dir::~temp_dir() {
    // Removes the whole tree through the shell; an empty path is skipped.
    if (!path.empty()) shell("rm -rf '" + path + "'");
}

static std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        // A read error ends the loop like end of file, so the text may be partial.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

run_result run(const std::vector<std::string> &argv) {
    run_result r;
    // The capture files live only as long as this call, so both are read into memory before
    // returning.
    temp_dir scratch;
    std::string out_path = scratch.file("stdout"), err_path = scratch.file("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input comes from /dev/null, so the child can never wait on the test's terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH when args[0] has no slash; if the spawn fails, r is returned as
    // default-constructed.
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    // The child is waited for before the files are read, so they hold its complete output; a child
    // ended by a signal reports -1.
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

run_result run_in_process(int (*entry)(int, char **), const std::vector<std::string> &argv) {
    // Copied because entry receives writable char pointers and may change the strings; &s[0] gives
    // those writable buffers.
    std::vector<std::string> strings = argv;
    std::vector<char *> args;
    for (std::string &s : strings) args.push_back(&s[0]);
    args.push_back(nullptr);
    run_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Through the program shell, as main runs it.
    r.exit_code = run_program(static_cast<int>(strings.size()), args.data(), entry);
    // Flushes stdio buffers so output still pending from the run reaches the capture.
    fflush(stdout);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

// The first run, with nothing refused, counts the requests and its output is then deleted; round k
// refuses only the k-th request and must exit 1, print nothing on stdout, leave out_dir empty and
// end stderr with exactly the out-of-memory error. For example, 40 counted requests give 40 more
// runs; the first round that misbehaves is reported and ends the loop.
refusal_rounds expect_each_refusal_ends_the_run(int (*entry)(int, char **), const std::vector<std::string> &argv,
                                                const std::string &out_dir) {
    refusal_rounds rounds;
    const uint64_t before = alloc_requests();
    rounds.with_memory = run_in_process(entry, argv);
    rounds.requests = alloc_requests() - before;
    shell("find '" + out_dir + "' -mindepth 1 -delete 2>/dev/null");
    for (uint64_t k = 1; k <= rounds.requests; ++k) {
        alloc_refuse_nth(k);
        const run_result r = run_in_process(entry, argv);
        // Called with 0 right after the run, before the folder is listed and any failure is
        // reported.
        alloc_refuse_nth(0);
        const std::vector<std::string> left = folder_entries(out_dir);
        // Notes and warnings about the inputs, said before the heap ran out,
        // stay true; the run's one error is the last line.
        std::string err = r.err;
        // Only leading lines are dropped: "note: a\nerror: out of memory\n" becomes the error line
        // alone, and a note with no newline leaves the text empty.
        while (err.compare(0, 6, "note: ") == 0 || err.compare(0, 9, "warning: ") == 0) {
            const size_t end = err.find('\n');
            err = end == std::string::npos ? std::string() : err.substr(end + 1);
        }
        if (r.exit_code != 1 || err != "error: out of memory\n" || !r.out.empty() || !left.empty()) {
            ADD_FAILURE() << "request " << k << " of " << rounds.requests << " refused: exit " << r.exit_code
                          << "\nstderr: " << r.err << "stdout: " << r.out << "\nleft in " << out_dir << ": "
                          << (left.empty() ? std::string("nothing") : left[0]);
            break;
        }
    }
    return rounds;
}

// Returns the command's exit status, or -1 when system fails or the shell was ended by a signal.
int shell(const std::string &command) {
    int st = std::system(command.c_str());
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

bool have_program(const std::string &name) {
    // command -v succeeds for anything the shell would run under that name, builtins included.
    return shell("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::string read_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    // A missing file and an empty file both give an empty string.
    if (fd < 0) return std::string();
    std::string s = slurp_fd(fd);
    close(fd);
    return s;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that failed to open, because writing to an unopened stream sets failbit.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string reason(const wav_error &error) {
    char text[256];
    wav_error_text(error, text, sizeof text);
    return text;
}

void expect_golden(const std::string &name, const std::string &text) {
    const std::string path = std::string(CORVANE_SOURCE_DIR) + "/tests/golden/" + name;
    const char *update = getenv("CORVANE_UPDATE_GOLDEN");
    // With the variable starting with '1' the golden file is rewritten first, so both checks pass;
    // a missing file fails both, because read_file returns empty.
    if (update && *update == '1') write_file(path, text);
    EXPECT_TRUE(file_exists(path)) << path << " is missing (CORVANE_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(text, read_file(path)) << name;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Entries come in readdir's order, unsorted; a folder that cannot be opened yields an empty list.
std::vector<std::string> folder_entries(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Little-endian; only the low 16 bits of v are written.
void put_u16(std::string &b, uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string &b, uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

void put_tag(std::string &b, const char *four) { b.append(four, 4); }

// The 16-byte PCM format payload: byte rate is rate times channels times bytes per sample and
// block align is channels times bytes per sample, so 48000 Hz stereo 24-bit gives 288000 and 6;
// bits/8 truncates.
std::string fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::string p;
    put_u16(p, tag);
    put_u16(p, channels);
    put_u32(p, rate);
    put_u32(p, rate * channels * (bits / 8));
    put_u16(p, channels * (bits / 8));
    put_u16(p, bits);
    return chunk("fmt ", p);
}

// The same fields followed by the extension: a 22-byte extension size, valid bits equal to the
// container bits, the channel mask and a 16-bit subformat code.
std::string fmt_extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask, uint16_t subformat) {
    std::string p;
    put_u16(p, 0xFFFE);
    put_u16(p, channels);
    put_u32(p, rate);
    put_u32(p, rate * channels * (bits / 8));
    put_u16(p, channels * (bits / 8));
    put_u16(p, bits);
    put_u16(p, 22);    // cbSize
    put_u16(p, bits);  // valid bits
    put_u32(p, mask);
    put_u16(p, subformat);
    // The rest of the KSDATAFORMAT GUID.
    static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    p.append(reinterpret_cast<const char *>(tail), sizeof tail);
    return chunk("fmt ", p);
}

// The size field counts the payload only; for an odd payload with pad set, one zero byte follows,
// so a 3-byte payload makes 12 bytes in all.
std::string chunk(const char *four, const std::string &payload, bool pad) {
    std::string b;
    put_tag(b, four);
    put_u32(b, static_cast<uint32_t>(payload.size()));
    b += payload;
    if (pad && (payload.size() & 1)) b.push_back('\0');
    return b;
}

std::string riff(const std::string &chunks) {
    std::string b;
    put_tag(b, "RIFF");
    // The RIFF size covers "WAVE" plus the chunks, which is the whole image less its first 8
    // bytes.
    put_u32(b, static_cast<uint32_t>(4 + chunks.size()));
    put_tag(b, "WAVE");
    return b + chunks;
}

std::string make_wav(const std::vector<double> &x, uint16_t channels, uint32_t rate, uint16_t bits, bool float_format) {
    std::string data;
    for (double v : x) {
        // 32-bit float stores the float's bits; any other float width stores the double's 8 bytes,
        // low word first.
        if (float_format && bits == 32) {
            float f = static_cast<float>(v);
            uint32_t u;
            memcpy(&u, &f, 4);
            put_u32(data, u);
        } else if (float_format) {
            uint64_t u;
            memcpy(&u, &v, 8);
            put_u32(data, static_cast<uint32_t>(u));
            put_u32(data, static_cast<uint32_t>(u >> 32));
        } else {
            // Integers scale by the positive full-scale code, round, and clamp to [-full-1, full]:
            // at 16 bits 1.0 gives 32767 and -1.5 gives -49151, clamped to -32768.
            double full = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483647.0;
            double lo = -full - 1.0;
            double s = std::round(v * full);
            if (s > full) s = full;
            if (s < lo) s = lo;
            int64_t code = static_cast<int64_t>(s);
            uint32_t u = static_cast<uint32_t>(code);
            // Writes the low bits/8 bytes of the two's-complement code, low byte first.
            for (int i = 0; i < bits / 8; ++i) data.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        }
    }
    return riff(fmt_chunk(float_format ? 3 : 1, channels, rate, bits) + chunk("data", data));
}

namespace {

int growths_left = 0;
// Lets growths_left calls through, then returns nullptr for every later call without touching the
// block.
void *limited_realloc(void *block, size_t size) {
    if (growths_left <= 0) return nullptr;
    --growths_left;
    return std::realloc(block, size);
}

int refused_growth = -1;
int growth_calls = 0;
// Refuses only the call whose zero-based index equals refused_growth and counts every call, the
// refused one included; -1 refuses none.
void *refusing_realloc(void *block, size_t size) {
    if (growth_calls++ == refused_growth) return nullptr;
    return std::realloc(block, size);
}

}  // namespace

// With allowed 2, the first two growths of any text buffer succeed and every later one fails.
heap_limit::heap_limit(int allowed) : saved(text_buffer_realloc) {
    growths_left = allowed;
    text_buffer_realloc = limited_realloc;
}
heap_limit::~heap_limit() { text_buffer_realloc = saved; }

// fail_at 0 refuses the very first growth; the call count restarts at zero for each scope.
growth_refusal::growth_refusal(int fail_at) : saved(text_buffer_realloc) {
    refused_growth = fail_at;
    growth_calls = 0;
    text_buffer_realloc = refusing_realloc;
}
growth_refusal::~growth_refusal() { text_buffer_realloc = saved; }
// Calls made so far, counting a refused one.
int growth_refusal::growths() const { return growth_calls; }

namespace {

// The checker behind python_check.
const char *const kChartChecker = R"PY(
import json, math, re, sys
import xml.etree.ElementTree as ET
num = re.compile(r'-?\d+(?:\.\d+)?')
def refuse(c):
    raise ValueError('constant ' + c)
def finite(v, where):
    if isinstance(v, float) and not math.isfinite(v):
        raise ValueError('not finite in ' + where)
    if isinstance(v, dict):
        for k, x in v.items(): finite(x, k)
    if isinstance(v, list):
        for x in v: finite(x, where)
def check(text):
    m = re.fullmatch(r'(<svg .*?</svg>\n)<script type="application/json" id="([^"]*)">(.*?)</script>\n', text, re.S)
    if not m:
        return 'bad shape'
    svg = ET.fromstring(m.group(1))
    data = json.loads(m.group(3), parse_constant=refuse)
    finite(data, 'data')
    for el in svg.iter():
        for k, v in el.attrib.items():
            if re.search(r'nan|inf', v, re.I):
                return 'attribute %s=%s' % (k, v)
            if k in ('x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'width', 'height'):
                f = float(v)
                if not math.isfinite(f) or (k in ('width', 'height') and f < 0):
                    return 'attribute %s=%s' % (k, v)
            if k in ('points', 'd'):
                for x in num.findall(v):
                    if not math.isfinite(float(x)): return 'attribute ' + k
        if el.text and re.search(r'\bnan\b|\binf\b', el.text, re.I):
            return 'text ' + el.text
    return 'ok ' + ','.join(data.keys())
for path in sys.argv[1:]:
    try:
        print(check(open(path, encoding='utf-8').read()))
    except Exception as e:
        print('error: %s' % e)
)PY";

}  // namespace

// All charts are checked by one interpreter run; each output line is either "ok " followed by the
// data block's keys, or the first problem found, in chart order.
std::vector<std::string> python_check(const std::vector<std::string> &charts) {
    ts::temp_dir dir;
    ts::write_file(dir.file("check.py"), kChartChecker);
    // Debian's interpreter when there is one: a version manager's shim can
    // take a second to start.
    std::vector<std::string> argv = {ts::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                     dir.file("check.py")};
    // Each chart gets its own numbered file, so the output line at index i belongs to charts[i].
    for (size_t i = 0; i < charts.size(); ++i) {
        argv.push_back(dir.file("chart" + std::to_string(i) + ".html"));
        ts::write_file(argv.back(), charts[i]);
    }
    ts::run_result r = ts::run(argv);
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits on newlines; text after the last newline is not kept as a line.
    for (size_t nl = r.out.find('\n'); nl != std::string::npos; at = nl + 1, nl = r.out.find('\n', at)) {
        lines.push_back(r.out.substr(at, nl - at));
    }
    // A failed run or a wrong number of lines marks every chart with the interpreter's stderr, so
    // callers always get one entry per chart.
    if (r.exit_code != 0 || lines.size() != charts.size()) lines.assign(charts.size(), "python failed: " + r.err);
    return lines;
}

std::string python_check(const std::string &chart) { return python_check(std::vector<std::string>{chart})[0]; }

in_temp_dir::in_temp_dir() {
    char cwd[4096];
    // If getcwd fails, old_cwd stays empty and the destructor's chdir back reports a failure.
    if (getcwd(cwd, sizeof cwd)) old_cwd = cwd;
    if (chdir(dir.path.c_str()) != 0) ADD_FAILURE() << "chdir";
}
in_temp_dir::~in_temp_dir() {
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
}

// Two lowercase digits per byte, high nibble first: bytes 0x0A and 0xFF give "0aff".
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<double> interleave(const std::vector<std::vector<double>> &channels) {
    std::vector<double> out;
    // The frame count comes from the first channel: {a0,a1} and {b0,b1} give a0 b0 a1 b1; an empty
    // list gives an empty vector.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    out.reserve(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (const auto &c : channels) out.push_back(c[i]);
    return out;
}

// The record borrows the vector's storage and is valid only while that vector lives unresized;
// frames truncates, so 7 values over 2 channels give 3 frames, and 0 channels give 0.
wav_audio audio_view(uint32_t rate, uint32_t channels, const std::vector<double> &interleaved, uint32_t format) {
    wav_audio a;
    a.sample_rate = rate;
    a.channels = channels;
    a.format = format;
    // The record never writes through the pointer; wav_audio has no const form.
    a.samples = interleaved.empty() ? nullptr : const_cast<double *>(interleaved.data());
    a.frames = channels ? interleaved.size() / channels : 0;
    return a;
}

std::vector<double> decoded(const wav_audio &audio) {
    // Copies frames times channels values from the record.
    std::vector<double> out(size_t(audio.frames * audio.channels));
    for (size_t i = 0; i < out.size(); ++i) out[i] = audio.samples[i];
    return out;
}

packed_samples pack(sample_kind kind, const std::vector<double> &values) {
    packed_samples p;
    p.kind = kind;
    p.bytes.resize(values.size() * sample_kind_bytes(kind));
    p.doubles.resize(values.size());
    // The reader's divisors, written out here so that the doubles do not
    // come from the cursor under test.
    const double full = kind == sample_kind::i16 ? 32767.0 : kind == sample_kind::i24 ? 8388607.0 : 2147483647.0;
    for (size_t i = 0; i < values.size(); ++i) {
        unsigned char *at = p.bytes.data() + i * sample_kind_bytes(kind);
        if (kind == sample_kind::f64) {
            std::memcpy(at, &values[i], 8);
            p.doubles[i] = values[i];
        } else if (kind == sample_kind::f32) {
            const float f = static_cast<float>(values[i]);
            std::memcpy(at, &f, 4);
            p.doubles[i] = f;
        } else {
            const double code = std::max(-full - 1.0, std::min(full, std::round(values[i] * full)));
            p.doubles[i] = code / full;
            if (kind == sample_kind::i16) {
                const int16_t c = static_cast<int16_t>(code);
                std::memcpy(at, &c, 2);
            } else {
                const int32_t c = static_cast<int32_t>(code);
                std::memcpy(at, &c, 4);
            }
        }
    }
    return p;
}

// Integer kinds map to their bit depth; any kind not listed maps to the 64-bit float code.
uint32_t format_of_kind(sample_kind kind) {
    switch (kind) {
        case sample_kind::i16: return 16;
        case sample_kind::i24: return 24;
        case sample_kind::i32: return 32;
        case sample_kind::f32: return WAV_FORMAT_FLOAT32;
        default: return WAV_FORMAT_FLOAT64;
    }
}

std::unique_ptr<mem_audio> make_audio(const std::vector<std::vector<double>> &channels, uint32_t rate) {
    return std::make_unique<mem_audio>(rate, static_cast<uint32_t>(channels.size()), interleave(channels));
}

// Gaussian noise with standard deviation level; the same seed always gives the same sequence.
std::vector<double> noise(size_t n, unsigned seed, double level) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, level);
    std::vector<double> v(n);
    for (double &x : v) x = g(rng);
    return v;
}

// White Gaussian noise through three one-pole filters, summed with a direct white term and scaled
// by 0.025; deterministic for a seed.
std::vector<double> pink(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> v(n);
    double b0 = 0, b1 = 0, b2 = 0;
    for (double &x : v) {
        const double w = g(rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        x = 0.025 * (b0 + b1 + b2 + w * 0.1848);
    }
    return v;
}

// y[i] = x[i-d] with zeros where the source falls outside: x={1,2,3} with d=1 gives {0,1,2}, d=-1
// gives {2,3,0}, and |d| at least n gives all zeros.
std::vector<double> delayed(const std::vector<double> &x, int64_t d) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> y(x.size(), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = i - d;
        if (j >= 0 && j < n) y[idx(i)] = x[idx(j)];
    }
    return y;
}

// audio points into the samples this object owns, so the record is valid only while the object
// lives.
mem_audio::mem_audio(uint32_t rate, uint32_t channels, std::vector<double> interleaved, uint32_t format)
    : samples(std::move(interleaved)), audio(audio_view(rate, channels, samples, format)) {}

// Mounts a size-limited tmpfs over the scratch folder so writes inside it run out of space; needs
// the right to mount, and otherwise mounted stays false with the reason in why.
tiny_tmpfs::tiny_tmpfs(size_t bytes) {
    const std::string cmd = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + dir.path + "' 2>/dev/null";
    mounted = shell(cmd) == 0;
    if (!mounted) why = "cannot mount a tmpfs here (needs root)";
}

tiny_tmpfs::~tiny_tmpfs() {
    // Unmounts before the scratch folder member is destroyed and its tree removed.
    if (mounted) shell("umount '" + dir.path + "'");
}

bool in_ci() {
    // True only when CI is set to a non-empty value.
    const char *ci = getenv("CI");
    return ci && *ci;
}

}  // namespace ts
