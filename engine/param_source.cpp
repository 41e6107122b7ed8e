// Labels of the parameter sources.
#include "engine/param_source.h"

// source_builtin breaks out of the switch, as does any value outside the enum, so both reach the
// final return and read "built-in default".
const char *param_source_label(param_source source) {
    switch (source) {
        case source_defaults_file: return "corvane-defaults.cfg";
        case source_config: return "--config";
        case source_command_line: return "command line";
        case source_sweep_profile: return "implied by sweep profile";
        case source_rate_default: return "built-in default for this sample rate";
        case source_builtin: break;
    }
    return "built-in default";
}
