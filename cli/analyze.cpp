// `corvane analyze`: option scanning only until the run itself is built.
#include <cstdio>

#include "cli/usage.h"

int cmd_analyze(int argc, char **argv) {
    if (argc < 3) return fail_requires("error: analyze requires --ref, --dut, and --out\n\n");
    const char *ref = nullptr, *dut = nullptr, *out = nullptr, *config = nullptr, *defaults_cfg = nullptr,
               *snapshots = nullptr;
    bool json = false, deepscan = false, impulse = false, ampsweep = false, freqsweep = false, bitaccuracy = false,
         bitexact = false, no_bitexact = false, no_distortion = false, levelfidelity_ref_only = false,
         no_loudness = false, loudness = false, artifact_ref_only = false, quiet = false, exit_code = false;
    const cli_option options[] = {
        {"--ref", &ref, nullptr},
        {"--dut", &dut, nullptr},
        {"--out", &out, nullptr},
        {"--config", &config, nullptr},
        {"--defaults-cfg", &defaults_cfg, nullptr},
        {"--snapshots", &snapshots, nullptr},
        {"--json", nullptr, &json},
        {"--deepscan", nullptr, &deepscan},
        {"--impulse", nullptr, &impulse},
        {"--ampsweep", nullptr, &ampsweep},
        {"--freqsweep", nullptr, &freqsweep},
        {"--bitaccuracy", nullptr, &bitaccuracy},
        {"--bitexact", nullptr, &bitexact},
        {"--no-bitexact", nullptr, &no_bitexact},
        {"--no-distortion", nullptr, &no_distortion},
        {"--levelfidelity-ref-only", nullptr, &levelfidelity_ref_only},
        {"--no-loudness", nullptr, &no_loudness},
        {"--loudness", nullptr, &loudness},
        {"--artifact-ref-only", nullptr, &artifact_ref_only},
        {"--quiet", nullptr, &quiet},
        {"--exit-code", nullptr, &exit_code},
    };
    int rc = scan_options(argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;
    if (!ref || !dut || !out) return fail_requires("error: analyze requires --ref, --dut, and --out\n\n");
    fputs("error: analyze is not available yet\n", stderr);
    return 1;
}
