// Continuous spectral fidelity scan of a reference/DUT pair at fft_size 8192
// and overlap 0.5 with the built-in default levels and tolerances; prints the
// time of the reads and of the scan, and the channel figures.
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "core/wav.h"
#include "engine/spectral_fidelity.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: spectral_bench REF DUT\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    wav_audio ref, dut;
    if (!wav_read(argv[1], &ref) || !wav_read(argv[2], &dut)) {
        fprintf(stderr, "read failed: %s\n", wav_error_message());
        wav_free(&ref);
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    spectral_result r;
    const bool ran = spectral_fidelity_scan(&r, ref, dut, 0, 8192, SPECTRAL_MODE_MULTITONE, -100.0, nullptr, -70.0,
                                            -60.0, 5.0, 10.0, 1.0, nullptr, 0, 1, 0.5, nullptr, 0, 0);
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
