// Continuous spectral fidelity scan of a reference/DUT pair at fft_size 8192
// and overlap 0.5 with the built-in default levels and tolerances; prints the
// time of the reads and of the scan, and the channel figures.
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "bench/bench_util.h"
#include "core/wav.h"
#include "engine/spectral_fidelity.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: spectral_bench REF DUT\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    wav_audio ref, dut;
    if (!bench_read(argv[1], &ref) || !bench_read(argv[2], &dut)) {
        wav_free(&ref);
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    spectral_result r;
    // A continuous scan at half overlap, the rest as built in.
    spectral_params params = builtin_params(48000, int64_t(ref.frames)).spectral;
    params.fft_size = 8192;
    params.continuous = 1;
    params.overlap_fraction = 0.5;
    const bool ran = spectral_fidelity_scan(&r, ref, dut, 0, params);
    const auto t2 = std::chrono::steady_clock::now();
    const double read_s = std::chrono::duration<double>(t1 - t0).count();
    const double scan_s = std::chrono::duration<double>(t2 - t1).count();
    for (uint64_t c = 0; c < r.channel_count && c < 2; ++c) {
        const spectral_channel &ch = r.channels[c];
        printf("channel %" PRIu64 ": frames %" PRIu64 ", bins compared %" PRIu64 ", p50 %.6f p95 %.6f p99 %.6f, %s\n",
               c, ch.frames_scanned, ch.bins_compared, ch.p50_ratio, ch.p95_ratio, ch.p99_ratio,
               ch.pass ? "pass" : "fail");
    }
    printf("corvane: read %.3f s, scan %.3f s%s\n", read_s, scan_s, ran ? "" : " (out of memory)");
    wav_free(&ref);
    wav_free(&dut);
    return ran ? 0 : 1;
}
