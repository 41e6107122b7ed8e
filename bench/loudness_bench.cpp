// Measures the loudness of a reference and a DUT file as the analyze run does
// (loudness_analyze over their overlap) and prints the figures, the time taken
// and the memory used beyond the decoded audio.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/bench_util.h"
#include "core/wav.h"
#include "engine/loudness.h"

namespace {

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB, or -1/1024 when
// absent.
double status_mib(const char *field) { return static_cast<double>(status_kib(field)) / 1024.0; }

void print_measurement(const char *name, const loudness_measurement &m) {
    printf("%s: I %.2f LUFS, LRA %.2f LU, TP %.2f dBTP, SP %.2f dBFS, M max %.2f LUFS, S max %.2f LUFS\n", name,
           m.integrated_lufs, m.lra_lu, m.true_peak_dbtp, m.sample_peak_dbfs, m.max_momentary_lufs,
           m.max_short_term_lufs);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: loudness_bench REF DUT\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    wav_audio ref, dut;
    if (!bench_read(argv[1], &ref) || !bench_read(argv[2], &dut)) {
        wav_free(&ref);
        return 1;
    }
    double read_s = seconds_since(t0);
    reset_peak();
    double rss_before = status_mib("VmRSS");

    auto t1 = std::chrono::steady_clock::now();
    std::clock_t c1 = std::clock();
    loudness_result r;
    loudness_params tolerances;
    tolerances.integrated_tolerance_lu = tolerances.true_peak_tolerance_db = 1.0;
    bool ok = loudness_analyze(&r, &ref, &dut, 0, tolerances);
    double measure_s = seconds_since(t1);
    double measure_cpu = static_cast<double>(std::clock() - c1) / CLOCKS_PER_SEC;
    double extra = status_mib("VmHWM") - rss_before;

    print_measurement("ref", r.ref);
    print_measurement("dut", r.dut);
    printf("frames %" PRIu64 " channels %u, status %u, pass %u\n", ref.frames, ref.channels,
           static_cast<unsigned>(r.status), static_cast<unsigned>(r.pass));
    printf("corvane: read %.3f s, loudness of both %.3f s (CPU %.3f s), total %.3f s; extra memory %.1f MiB\n",
           read_s, measure_s, measure_cpu, read_s + measure_s, extra);
    // Machine-readable last line for the script: loudness s, read + loudness s, extra MiB.
    printf("%.3f %.3f %.1f\n", measure_s, read_s + measure_s, extra);
    wav_free(&ref);
    wav_free(&dut);
    return ok ? 0 : 1;
}
