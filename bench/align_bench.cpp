// Aligns one reference/DUT pair and prints the time taken and the memory the
// alignment needed beyond the decoded audio.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_util.h"
#include "core/wav.h"
#include "engine/alignment.h"

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: align_bench REF DUT [MAX_SEARCH_SEC]\n");
        return 1;
    }
    // The search window defaults to 0.1 s. atof returns 0 for text that is not a number, so a bad
    // argument gives a max_lag of 0 rather than an error.
    const double search_sec = argc == 4 ? atof(argv[3]) : 0.1;
    auto t0 = std::chrono::steady_clock::now();
    wav_audio ref, dut;
    if (!bench_read(argv[1], &ref) || !bench_read(argv[2], &dut)) {
        return 1;
    }
    const double read_s = seconds_since(t0);
    // Counts 8 bytes per sample of both files, their size as doubles. For example, 48000 frames x
    // 2 channels in each file gives 2 x 96000 x 8 bytes, about 1.46 MiB.
    const double audio_mib = double(ref.frames * ref.channels + dut.frames * dut.channels) * 8.0 / 1048576.0;

    // The peak is reset before RSS is read, so VmHWM afterwards starts from the current RSS and
    // the difference covers only what fine_align adds.
    const bool peak_ok = reset_peak();
    const long rss_before = status_kib("VmRSS");
    // The lag bound in samples, rounded to the nearest whole number: 48000 Hz x 0.1 s gives 4800.
    const int64_t max_lag = llround(ref.sample_rate * search_sec);
    auto t1 = std::chrono::steady_clock::now();
    alignment_result r;
    fine_align(&r, &ref, &dut, max_lag, 0.9, 2, -70.0);
    const double align_s = seconds_since(t1);
    const long peak_after = status_kib("VmHWM");

    printf("frames %" PRIu64 " / %" PRIu64 ", channels %u, rate %u, max lag %" PRId64 "\n", ref.frames, dut.frames,
           ref.channels, ref.sample_rate, max_lag);
    printf("alignment: ok %u, file offset %+" PRId64 ", confidence %.6f / %.6f, disagreement %" PRId64 "\n", r.ok,
           r.file_offset, r.channels[0].confidence, r.channels[1].confidence, r.disagreement_samples);
    printf("read both files: %.3f s, decoded audio %.1f MiB\n", read_s, audio_mib);
    // If the reset failed or a status field was missing (-1), the peak could include earlier
    // allocations, so no memory figure is printed.
    if (peak_ok && rss_before >= 0 && peak_after >= 0)
        printf("fine_align: %.3f s, extra peak memory %.1f MiB\n", align_s, double(peak_after - rss_before) / 1024.0);
    else
        printf("fine_align: %.3f s, extra peak memory unknown\n", align_s);
    // A fixed-format line that carries only the alignment time, so a script can find it in the
    // output.
    printf("ALIGN_SECONDS %.3f\n", align_s);
    wav_free(&ref);
    wav_free(&dut);
    return 0;
}
