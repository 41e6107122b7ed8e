// Timing and memory figures the benchmark programs share.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/analyze_params.h"
#include "core/wav.h"

// Reads a WAV file for a benchmark; on failure says why on standard error.
inline bool bench_read(const char *path, wav_audio *audio) {
    wav_error error;
    if (wav_read(path, audio, &error)) return true;
    char reason[256];
    wav_error_text(error, reason, sizeof reason);
    fprintf(stderr, "read failed: %s: %s\n", path, reason);
    return false;
}

// The parameters a run with nothing configured resolves to.
inline analysis_params builtin_params(uint32_t sample_rate, int64_t overlap_frames) {
    analysis_params p;
    resolve_analysis_params(analyze_options{}, analysis_settings{}, analysis_settings{}, sample_rate, overlap_frames,
                            &p);
    return p;
}

// Seconds of wall time since t0.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kib(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            v = strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return v;
}

// Starts a new peak-RSS measurement from the current RSS; false when the
// kernel did not take the request.
inline bool reset_peak() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}
