// Level fidelity and artifact detection on one reference/DUT pair with the
// default settings: time taken (the best of REPEAT runs, 1 by default, as a
// shared machine's load only ever adds time) and the peak memory the checks
// add on top of the two decoded files, beside the budget of two arrays of
// doubles as long as the overlap.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/bench_util.h"
#include "core/wav.h"
#include "engine/artifact.h"
#include "engine/level_fidelity.h"

namespace {

// Processor time of the whole process so far. The difference between two calls is the CPU time
// spent between them.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: checks_bench REF DUT [REPEAT]\n");
        return 1;
    }
    // atoi returns 0 for a non-number, and the check below refuses 0.
    const int repeat = argc == 4 ? atoi(argv[3]) : 1;
    if (repeat < 1) {
        fprintf(stderr, "REPEAT must be at least 1\n");
        return 1;
    }
    wav_audio ref, dut;
    auto t0 = std::chrono::steady_clock::now();
    if (!bench_read(argv[1], &ref) || !bench_read(argv[2], &dut)) {
        return 1;
    }
    const double read_s = seconds_since(t0);
    // The shorter file's frame count. The memory budget below is measured against this length.
    const uint64_t overlap = ref.frames < dut.frames ? ref.frames : dut.frames;

    const long rss0 = status_kib("VmRSS");
    // RSS is read before the reset. If either step fails, no memory figure is printed, rather than
    // a misleading one.
    const bool mem_ok = reset_peak() && rss0 >= 0;

    // Parameters as a run with nothing configured would resolve them. They use a fixed 48000 Hz,
    // not the file's own rate, and the reference length as the overlap.
    const analysis_params p = builtin_params(48000, int64_t(ref.frames));
    level_fidelity_result lf;
    artifact_result ar;
    // Starting at 1e300 makes the first repetition always win the comparison below.
    double lf_s = 1e300, ar_s = 1e300, cpu_s = 1e300;
    for (int rep = 0; rep < repeat; ++rep) {
        const double cpu0 = cpu_seconds();
        t0 = std::chrono::steady_clock::now();
        level_fidelity_analyze(&lf, &ref, &dut, 0, p.level_fidelity);
        const double a = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        artifact_analyze(&ar, &ref, &dut, 0, p.artifact);
        const double b = seconds_since(t0);
        const double cpu = cpu_seconds() - cpu0;
        // Keeps the repetition with the smallest combined wall time, together with that
        // repetition's CPU time, so all three figures come from the same run. For example, runs of
        // 1.2 + 0.8 s and 1.0 + 0.9 s keep the second, at 1.9 s.
        if (a + b < lf_s + ar_s) lf_s = a, ar_s = b, cpu_s = cpu;
    }

    // Nothing resets the peak inside the loop, so this is the highest peak over all repetitions.
    const long hwm1 = status_kib("VmHWM");
    const bool mem_ok1 = mem_ok && hwm1 >= 0;

    printf("pair: %" PRIu64 " frames x %u channels, read in %.3f s\n", overlap, ref.channels, read_s);
    // Prints at most the first two channels.
    for (uint32_t c = 0; c < ref.channels && c < 2; ++c) {
        const level_fidelity_channel &l = lf.channels[c];
        const artifact_channel &a = ar.channels[c];
        printf("ch%u: level median %.6f dB, mad %.6f dB, p99 %.6f dB, run %.3f ms; artifact events %" PRIu64
               " (counted %" PRIu64 "), flagged %" PRIu64 "\n",
               c, l.median_db, l.mad_db, l.p99_abs_db, l.longest_sustained_run_ms, a.event_count,
               a.counted_event_count, a.samples_flagged);
    }
    printf("level fidelity %.3f s, artifact detection %.3f s\n", lf_s, ar_s);
    printf("checks_seconds %.3f\n", lf_s + ar_s);
    printf("checks_cpu_seconds %.3f\n", cpu_s);
    if (mem_ok1) {
        const double extra_mib = static_cast<double>(hwm1 - rss0) / 1024.0;
        // Two arrays of doubles, each as long as the overlap. For example, 1000000 frames gives 2
        // x 8000000 bytes, about 15.3 MiB.
        const double budget_mib = 2.0 * static_cast<double>(overlap) * 8.0 / 1048576.0;
        printf("peak extra memory %.1f MiB, budget (two arrays of the overlap) %.1f MiB: %s\n", extra_mib, budget_mib,
               extra_mib <= budget_mib ? "within" : "OVER");
    } else {
        printf("peak extra memory: not measurable here\n");
    }
    wav_free(&ref);
    wav_free(&dut);
    return 0;
}
