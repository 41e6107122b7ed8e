// `corvane trim`: the lines and the report it writes about the sync tones it
// found (cmd_trim itself is declared with the other subcommands in
// cli/usage.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/json_writer.h"
#include "engine/sync_tone.h"

// Bytes of the trim report's buffer: the members and their numbers take
// under 2048 bytes, and the input path, escaped, must always fit beside them.
const size_t trim_report_capacity = 2048 + JSON_PATH_MAX_ESCAPED;

// One line on standard output:
// "  <label>: channel <c>, sample <offset>, PSR <psr %.2f>, similarity <%.3f>"
// followed by " (reps: <r0> <r1> ...)" with each value "%.2f" when the match
// carries repetition PSRs.
void print_sync_occurrence(const char *label, const sync_match *match);

// The one error line for an occurrence that was not accepted, on standard
// error; the first that applies:
//   channel < 0          "error: sync tone not detected (<label>)"
//   psr below threshold  "error: PSR below threshold (<label>): got <psr>, need <threshold>", and
//                        " (alignment.sync_psr_threshold in <file>)" when threshold_from names the
//                        file that set it (config_file_label's words)
//   otherwise            "error: sync tone not detected (<label>): the strongest match does not
//                         resemble the sync tone (similarity <s>, need 0.12)" (one line)
// A psr that is not a number is not below the threshold.
void print_sync_tone_failure(const char *label, const sync_match *match, double psr_threshold,
                             const char *threshold_from = nullptr);

// Writes "<prefix>_rep_psr_<i>" for i = 0 .. rep_count - 1 as number members,
// each followed by a comma, into a json_writer document (core/json_writer.h:
// buffer, capacity, position). True when every member was written (also
// when there is none); stops at the first refused member with false.
bool write_rep_psr_json(char *buffer, size_t capacity, size_t *position, const char *prefix,
                        const sync_match *match);

// The whole trim report: input_file, the leading occurrence's offset,
// channel, psr, similarity and repetition PSRs, the same for the trailing
// one, then sync_point (first frame written) and trim_point (first frame not
// written). buffer holds capacity bytes (trim_report_capacity fits any
// path). True when the whole document was written.
bool trim_report_json(char *buffer, size_t capacity, const char *input_path, const sync_match *leading,
                      const sync_match *trailing, int64_t sync_point, int64_t trim_point);

// seconds x rate as a count of frames, rounded half away from zero: 0 for a
// negative or NaN product, INT64_MAX for one beyond the 64-bit range.
int64_t trim_window_frames(double seconds, uint32_t rate);
