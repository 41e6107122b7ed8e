#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace ts {

temp_dir::temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

temp_dir::~temp_dir() {
    if (!path.empty()) shell("rm -rf '" + path + "'");
}

static std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

run_result run(const std::vector<std::string> &argv) {
    run_result r;
    temp_dir scratch;
    std::string out_path = scratch.file("stdout"), err_path = scratch.file("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

int shell(const std::string &command) {
    int st = std::system(command.c_str());
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

bool have_program(const std::string &name) {
    return shell("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::string read_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::string();
    std::string s = slurp_fd(fd);
    close(fd);
    return s;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void put_u16(std::string &b, uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string &b, uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

void put_tag(std::string &b, const char *four) { b.append(four, 4); }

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
    put_u32(b, static_cast<uint32_t>(4 + chunks.size()));
    put_tag(b, "WAVE");
    return b + chunks;
}

std::string make_wav(const std::vector<double> &x, uint16_t channels, uint32_t rate, uint16_t bits, bool float_format) {
    std::string data;
    for (double v : x) {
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
            double full = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483647.0;
            double lo = -full - 1.0;
            double s = std::round(v * full);
            if (s > full) s = full;
            if (s < lo) s = lo;
            int64_t code = static_cast<int64_t>(s);
            uint32_t u = static_cast<uint32_t>(code);
            for (int i = 0; i < bits / 8; ++i) data.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        }
    }
    return riff(fmt_chunk(float_format ? 3 : 1, channels, rate, bits) + chunk("data", data));
}

}  // namespace ts
