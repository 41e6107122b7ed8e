/*
 * Holds corvane's usage text and the ways of writing it: to standard error for argument errors, to
 * standard output for help, or to any stream the caller names. The subcommands scan their options
 * through the four-argument scan_options, which fixes the first index to read and passes
 * print_usage_to on to the core scanner of core/options.h. fail_requires pairs a caller's message
 * with the same usage text and hands back the exit code 1.
 */
#include "cli/usage.h"

#include <cstdio>
#include <cstring>

// Written with fputs, never as a printf format: line 19 holds a lone '%'.
static const char USAGE_TEXT[] =
    "corvane -- WAV Audio QA analysis engine\n"
    "\n"
    "usage:\n"
    "  corvane analyze --ref <ref.wav> --dut <dut.wav> --out <path> [options]\n"
    "  corvane trim --input <in.wav> --out <out.wav> [--report <report.json>]\n"
    "  corvane plot --input <in.wav> --out <path> [--json]\n"
    "\n"
    "global options (every subcommand):\n"
    "  --defaults-cfg <file.cfg>  default: corvane-defaults.cfg next to the binary, if present\n"
    "\n"
    "analyze:\n"
    "  Aligns ref/DUT and always writes an HTML report covering bit-exactness, level\n"
    "  fidelity, artifact detection, spectral fidelity, distortion, and loudness.\n"
    "  If the two files can't be compared (unreadable, different formats, alignment\n"
    "  failure) it writes a small ERROR report in its place and exits 1.\n"
    "  --json                    also write raw results as JSON\n"
    "  --config <file.json>      override check tolerances (JSON, // comments ok)\n"
    "  --snapshots <N>           spectral multi-snapshot count\n"
    "  --deepscan                add Time Domain (whole-file % diff scan, off by default)\n"
    "  --impulse                 add Impulse Template check (off by default)\n"
    "  --ampsweep / --freqsweep  spectral profile (mutually exclusive)\n"
    "  --bitaccuracy             add a tolerant Bit-Accuracy verdict (108dB ceiling)\n"
    "  --bitexact                Bit-Exactness failure fails the overall verdict\n"
    "  --no-bitexact             skip Bit-Exactness (mutually exclusive with --bitexact)\n"
    "  --no-distortion           skip Distortion (THD+N)\n"
    "  --levelfidelity-ref-only  Level Fidelity failure doesn't fail the overall verdict\n"
    "                            (scan still runs, card still shown; gates by default)\n"
    "  --no-loudness             skip Loudness (BS.1770)\n"
    "  --loudness                Loudness failure fails the overall verdict (reference-only by default)\n"
    "  --artifact-ref-only       Artifact Detection failure doesn't fail the overall verdict\n"
    "                            (scan still runs, card still shown; gates by default)\n"
    "  --exit-code               exit with status 2 when the overall verdict is FAIL (default: exit 0\n"
    "                            whenever the report was written; errors always exit 1)\n"
    "  --quiet                   suppress the Aligning.../Analyzing.../Writing report... status\n"
    "                            lines (printed to stderr by default)\n"
    "  These flags always override --config/--defaults-cfg.\n"
    "\n"
    "trim:\n"
    "  Detects leading/trailing sync tone and writes the window between them.\n"
    "  Fails (no output written) if either occurrence\n"
    "  isn't found: it must stand out above the PSR threshold (default 6.0) and the\n"
    "  signal there must resemble the sync tone (similarity at least 0.12).\n"
    "  --report <report.json>   write offsets/PSR/similarity as JSON (default: prints to stdout)\n"
    "  --out may name --input itself: the trimmed file then replaces the capture\n"
    "\n"
    "plot:\n"
    "  Renders one file's spectral snapshot + waveform overview as a standalone HTML\n"
    "  page -- no --dut, no verdicts. Use analyze when comparing against a reference.\n"
    "\n"
    "--out (analyze/plot): a directory or trailing '/' writes <basename>.html there;\n"
    "otherwise --out is the exact path. --json's path is the same with .json swapped in.\n"
    "\n"
    "example:\n"
    "  corvane analyze --ref original.wav --dut latest.wav --out report.html\n"
    "  corvane plot --input original.wav --out snapshot.html\n"
    "  corvane trim --input original.wav --out trimmed.wav\n";

// fputs writes the text as it stands and adds no line break; the text already ends with one, so
// nothing else is needed after it.
void print_usage() { fputs(USAGE_TEXT, stderr); }

void print_usage_stdout() { fputs(USAGE_TEXT, stdout); }

// The two wrappers above are this call with stderr and stdout fixed, so all three always print the
// same bytes.
void print_usage_to(FILE *stream) { fputs(USAGE_TEXT, stream); }

// Its return value is the core scanner's, passed back unchanged; see core/options.h for what each
// value means.
int scan_options(int argc, char **argv, const cli_option *options, size_t count) {
    // 2 is the first argv index read: argv[0] is the program and argv[1] the subcommand word, so a
    // subcommand's own options begin at argv[2].
    return scan_options(argc, argv, 2, options, count, print_usage_to);
}

// fputs adds no line break, so the message must end with its own before the usage text follows it
// on standard error. Returning 1 lets a subcommand end its run with "return fail_requires(...)".
int fail_requires(const char *message) {
    fputs(message, stderr);
    print_usage();
    return 1;
}
