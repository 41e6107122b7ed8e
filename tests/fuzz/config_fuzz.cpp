// Both configuration loaders on any file: the --config loader and the
// defaults-file loader read it, accept or refuse it, and never touch memory
// that is not theirs.
#include <cstdint>

#include "engine/config.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::input_file(data, size);
    static analysis_settings analysis;
    static defaults_settings defaults;
    config_ignored ignored;
    config_load_analysis(path, &analysis, &ignored);
    config_load_defaults(path, &defaults, &ignored);
    return 0;
}
