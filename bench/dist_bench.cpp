// Runs the distortion (continuous scan, FFT 8192, no overlap), time-domain
// and impulse-template checks on a reference and a DUT file with their
// default settings, and prints the time of each beside the reading time.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "bench/bench_util.h"
#include "core/wav.h"
#include "engine/distortion.h"
#include "engine/impulse_template.h"
#include "engine/time_domain.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dist_bench REF DUT\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    wav_audio ref, dut;
    if (!bench_read(argv[1], &ref) || !bench_read(argv[2], &dut)) {
        wav_free(&ref);
        return 1;
    }
    const double t_read = seconds_since(t0);
    const std::clock_t cpu_checks0 = std::clock();

    t0 = std::chrono::steady_clock::now();
    distortion_result dr;
    const analysis_params p = builtin_params(48000, int64_t(ref.frames));
    distortion_params scan = p.distortion;
    scan.fft_size = 8192;
    scan.continuous = 1;
    const bool dist_ok = distortion_analyze(&dr, &ref, &dut, 0, scan);
    const double t_dist = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    time_domain_result tr;
    time_domain_analyze(&tr, &ref, &dut, 0, p.time_domain);
    const double t_td = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    impulse_template_result ir;
    const bool it_ok = impulse_template_analyze(&ir, &ref, &dut, 0, p.impulse_template);
    const double t_it = seconds_since(t0);
    const double cpu_checks = double(std::clock() - cpu_checks0) / CLOCKS_PER_SEC;

    printf("frames %" PRIu64 " channels %u\n", ref.frames, ref.channels);
    printf("distortion: %s, %" PRIu64 " frames, worst THD+N %.6f (%.2f dB)\n", dist_ok ? "ok" : "out of memory",
           dr.channels[0].frames_scanned, dr.channels[0].thdn_ratio, dr.channels[0].thdn_db);
    printf("time domain: %" PRIu64 " included, %" PRIu64 " fails\n", tr.channels[0].samples_included,
           tr.channels[0].total_fails);
    printf("impulse template: %s, %" PRIu64 " fails\n", it_ok ? "ok" : "out of memory", ir.channels[0].total_fails);
    printf("read %.3f s, distortion %.3f s, time domain %.3f s, impulse template %.3f s\n", t_read, t_dist, t_td,
           t_it);
    printf("checks %.3f s, with reading %.3f s\n", t_dist + t_td + t_it, t_read + t_dist + t_td + t_it);
    // Processor time of the whole run (reading included): steadier than wall
    // time on a shared machine.
    printf("cpu checks %.3f s, with reading %.3f s\n", cpu_checks, double(std::clock()) / CLOCKS_PER_SEC);
    wav_free(&ref);
    wav_free(&dut);
    return 0;
}
