// The one reading of a configuration text: the strict index of the text
// (core/json_index) walked by path against the key tables. A key is read only
// where its table places it; whatever stands elsewhere is a notice.
#pragma once

#include "engine/config.h"

// Reads text (the file's text without its comments) into the records.
//   defaults_file false: a --config file. The ten sections stand at the top
//     level, or inside a top-level `analysis` object as in the defaults
//     file; they are read into *analysis (defaults is unused, may be null).
//   defaults_file true: the defaults file. Its top-level `general` (tester
//     keys) and `alignment` objects and the ten sections inside its
//     top-level `analysis` object are read into *defaults (analysis is
//     unused, may be null).
// Names are compared as a JSON reader reads them (escapes decoded); a name
// that holds a control character or half of a surrogate pair refuses the
// text. Of two members of one name in one object the first is read and the
// later one is a notice. A value of the wrong kind refuses the text when
// report->reader reads its key (config_reader_reads; every key of a
// --config file); otherwise its key stays unset and it is a notice. The
// records must be value-initialized by the caller. False with
// report->failure set (syntax, bad_value or out_of_memory) when the text is
// refused; the records are then zeroed again and only the notices report
// held before the reading (those of the comments) are kept. On success the
// notices stand in report in document order.
bool config_read_text(const char *text, bool defaults_file, analysis_settings *analysis, defaults_settings *defaults,
                      config_report *report);
