// The check of a configuration text against the key tables, before any value
// is read: the text must be one JSON object, every value that the textual
// lookup will read must be of its key's kind, and everything the lookup
// passes over becomes a notice.
#pragma once

#include "engine/config.h"

// text: the file's text without its comments. defaults_file: the defaults
// file's layout (`general`, `alignment`, `analysis` holding the ten
// sections), else a --config file's (the ten sections). False with
// report->failure set (syntax, bad_value or out_of_memory) when the text is
// refused; notices are appended to report in document order either way.
bool config_check_text(const char *text, bool defaults_file, config_report *report);
