// Where a resolved check parameter came from. The analyze command records it
// while it layers its sources; the report's Configuration card shows it as a
// label. Both include this header, so the codes and their labels have one
// home.
#pragma once

#include <cstdint>

// Stored as u32; the values are fixed.
enum param_source : uint32_t {
    source_builtin = 0,        // built-in default
    source_defaults_file = 1,  // the defaults file
    source_config = 2,         // the --config file
    source_command_line = 3,   // a command-line flag
    source_sweep_profile = 4,  // implied by the sweep profile
    source_rate_default = 5,   // built-in default chosen for this sample rate
};

// The label of a source: "built-in default", "corvane-defaults.cfg",
// "--config", "command line", "implied by sweep profile", "built-in default
// for this sample rate". The defaults-file label is the fixed file name, also
// when the file was named with --defaults-cfg. Any other value reads as
// "built-in default". Static text, never null.
const char *param_source_label(param_source source);
