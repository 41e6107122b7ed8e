// The Configuration card's source labels (the card writer itself is declared
// with the other cards in report/cards.h).
#pragma once

#include <cstdint>

// The display label of a parameter source code (0 built-in default,
// 1 defaults file, 2 --config, 3 command line, 4 implied by the sweep
// profile, 5 built-in default for this sample rate): "built-in default",
// "corvane-defaults.cfg", "--config", "command line", "implied by sweep
// profile", "built-in default for this sample rate". Any other value reads as
// "built-in default". The defaults-file label is the fixed file name, also
// when the file was named with --defaults-cfg. Static text, never null.
const char *config_source_label(uint32_t source);
