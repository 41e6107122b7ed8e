// Helpers shared by the unit tests: scratch folders, running programs,
// byte-level file fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct run_result {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs argv[0] with the given arguments (no shell), capturing both streams.
run_result run(const std::vector<std::string> &argv);
// Runs a shell command line; returns its exit status (or -1).
int shell(const std::string &command);
// True when a program of that name is on PATH.
bool have_program(const std::string &name);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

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

}  // namespace ts
