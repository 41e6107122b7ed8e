// Placeholder for the analyze run sequence until it is built: the options
// and configuration stage works, the comparison does not yet.
#include "cli/analyze_run.h"

#include <cstdio>

int run_analysis_sequence(const analyze_options &, const analysis_settings &, const defaults_settings &,
                          run_context *) {
    fputs("error: analyze is not available yet\n", stderr);
    return 1;
}
