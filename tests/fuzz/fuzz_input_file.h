// For fuzz targets whose reader takes a path: the input bytes as a scratch
// file, one per process, rewritten for every input and removed at exit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string &scratch_path() {
    static std::string path;
    return path;
}

inline void remove_scratch() { unlink(scratch_path().c_str()); }

// Writes the bytes as the scratch file and returns its path (aborts when the
// file cannot be written: a broken harness must not pass for a clean run).
inline const char *input_file(const uint8_t *data, size_t size) {
    std::string &path = scratch_path();
    if (path.empty()) {
        // Memory-backed where there is such a folder: inputs run by the thousand.
        const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string pattern = std::string(folder) + "/corvane-fuzz-XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        if (fd < 0) abort();
        close(fd);
        path = pattern;
        atexit(remove_scratch);
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();
    return path.c_str();
}

}  // namespace fuzz
