// Reads one WAV file and prints the time taken and the peak memory beside the
// size of its samples decoded as doubles (the reader keeps them at the file's
// own precision, so a 24-bit file peaks near half of it).
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "bench/bench_util.h"
#include "core/wav.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: wav_read_bench FILE\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    wav_audio a;
    if (!bench_read(argv[1], &a)) return 1;
    double secs = seconds_since(t0);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    double array_mb = double(a.frames * a.channels) * 8.0 / 1048576.0;
    double peak_mb = double(ru.ru_maxrss) / 1024.0;
    printf("frames %" PRIu64 " channels %u\n", a.frames, a.channels);
    printf("corvane read: %.3f s, peak RSS %.1f MiB, samples as doubles %.1f MiB (ratio %.3f)\n", secs, peak_mb,
           array_mb, peak_mb / array_mb);
    wav_free(&a);
    return 0;
}
