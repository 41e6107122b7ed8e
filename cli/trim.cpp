// `corvane trim`: cuts a capture down to what lies between its leading and
// trailing sync tones and writes it in the input's own format.
#include "cli/trim.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/defaults_file.h"
#include "cli/output_paths.h"
#include "cli/usage.h"
#include "core/console_text.h"
#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/json_writer.h"
#include "core/program_shell.h"
#include "core/wav.h"
#include "core/wav_copy.h"
#include "core/wav_window.h"
#include "core/side_by_side.h"

namespace {

const double DEFAULT_WINDOW_SEC = 45.0;

const char REQUIRES[] = "error: trim requires --input and --out\n\n";

// The input stays open for the whole run and is read a window at a time:
// the searches read only their windows, the copy only the stretch it keeps.
struct input_file {
    wav_window_file file;
    ~input_file() { wav_window_close(&file); }
};

// Owns one decoded window.
struct window_audio {
    wav_audio audio;
    ~window_audio() { wav_free(&audio); }
};

int out_of_memory() { return out_of_memory_exit(); }

// A read that failed (memory, a refused sample, a short file).
int read_failed(const char *path, const wav_error &error) { return input_read_failed("--input", path, error); }

// The paths the run may write, checked before it reads or writes anything:
// --out may replace --input (the input is only read, and the trimmed file
// replaces it once complete), but nothing may replace the defaults file, and
// the report may replace neither the input nor the trimmed file.
bool outputs_allowed(const char *input, const char *out, const char *report, const char *defaults_path) {
    const char *const outputs[2] = {out, report};
    if (!check_output_targets(outputs, 2)) return false;
    const char *defaults = defaults_path[0] ? defaults_path : nullptr;
    if (defaults && same_file(out, defaults)) {
        print_output_overwrites_input(out, defaults);
        return false;
    }
    if (!report) return true;
    if (same_file(report, input)) {
        print_output_overwrites_input(report, input);
        return false;
    }
    if (defaults && same_file(report, defaults)) {
        print_output_overwrites_input(report, defaults);
        return false;
    }
    if (same_file(report, out)) {
        print_outputs_same_file(out, report);
        return false;
    }
    return true;
}

// Opens --input and reads its header; on failure prints the one error line
// (a FIFO is refused, never waited on), and warns of a file larger than its
// sizes can describe.
bool open_input(const char *path, wav_window_file *in) {
    if (!wav_window_open(path, in)) {
        read_failed(path, in->error);
        return false;
    }
    input_size_warning("--input", path, *in);
    return true;
}

// One search window: the frames its search looks at, decoded.
struct search_window {
    int64_t start = 0;   // first frame of the searched span
    int64_t first = 0;   // first frame read (the span and a margin for the repetition check)
    wav_audio audio;     // the frames read (owned)
    sync_match match{};  // the search's result, sample_offset counted from the file's start
    ~search_window() { wav_free(&audio); }
};

// Reads the frames sync_find looks at when it searches [w->start,
// w->start + length): only those, not the file. False with in->error set.
bool read_window(wav_window_file *in, int64_t length, search_window *w) {
    int64_t count = 0;
    sync_find_reach(in->sample_rate, int64_t(in->frames), w->start, length, &w->first, &count);
    return wav_window_read(in, uint64_t(w->first), uint64_t(count), &w->audio);
}

void search(search_window *w, int64_t length, double psr_threshold) {
    w->match = sync_find(&w->audio, w->start - w->first, length, psr_threshold, sync_similarity_threshold);
    // The place counts from the file's start: an accepted match's is cut
    // at, a refused one's named in the note on the refusal.
    w->match.sample_offset += w->first;
}

struct trim_options {
    const char *input = nullptr, *out = nullptr, *report = nullptr, *defaults_cfg = nullptr;
};

// The search settings of the defaults file and the stretch the run keeps.
struct trim_run {
    char defaults_path[defaults_path_capacity] = "";
    double psr_threshold = sync_default_psr_threshold;
    char psr_threshold_from[defaults_path_capacity + 32] = "";  // the file that set it, in config_file_label's words
    double window_sec = DEFAULT_WINDOW_SEC;
    sync_match leading{}, trailing{};
    int64_t first = 0;  // first kept frame: the end of the leading tone
    int64_t count = 0;  // frames kept
};

// -1 to go on, else the exit code.
int parse_trim_options(int argc, char **argv, trim_options *o) {
    if (argc < 3) return fail_requires(REQUIRES);
    const cli_option options[] = {
        {"--input", &o->input, nullptr},
        {"--out", &o->out, nullptr},
        {"--report", &o->report, nullptr},
        {"--defaults-cfg", &o->defaults_cfg, nullptr},
    };
    const int rc = scan_options(argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;
    if (!o->input || !o->out) return fail_requires(REQUIRES);
    return -1;
}

// The defaults file's alignment section and the output paths, checked before
// anything is read or written. -1 to go on, else the exit code.
int load_trim_settings(const trim_options &o, trim_run *t) {
    defaults_settings defaults;
    if (!load_defaults_config(o.defaults_cfg, &defaults, t->defaults_path, nullptr, config_reader::trim)) return 1;
    const alignment_settings &a = defaults.alignment;
    char file[defaults_path_capacity + 32];
    defaults_file_label(o.defaults_cfg, file, sizeof file);
    // Only the two keys trim reads; the others are analyze's.
    const alignment_settings sync = alignment_keys_read(a, config_reader::trim);
    if (!check_section_finite(sync, file) || !check_section_range(sync, file)) return 1;
    if (a.sync_psr_threshold_set) {
        t->psr_threshold = a.sync_psr_threshold;
        snprintf(t->psr_threshold_from, sizeof t->psr_threshold_from, "%s", file);
    }
    if (a.sync_search_window_sec_set) t->window_sec = a.sync_search_window_sec;
    return outputs_allowed(o.input, o.out, o.report, t->defaults_path) ? -1 : 1;
}

// Before a run fails for some other reason: the exit code of the first NaN
// or infinite sample of a float file, which would have been named first had
// the whole file been read (0 when there is none).
int first_bad_sample(const trim_options &o, wav_window_file *file) {
    switch (wav_scan_finite(file)) {
        case wav_copy_status::ok: return 0;
        case wav_copy_status::out_of_memory: return out_of_memory();
        default: return read_failed(o.input, file->error);
    }
}

// Whether a match near the edge of its window is a tone that runs past the
// edge: the best lag inside the window, on the edge or a sidelobe short of
// it, would then cut the capture a few samples off. The frames read beyond
// the edge for the repetition check (half a chirp) settle it: searched with
// them, a tone that runs past moves its best lag. 1 when it runs past, 0
// when not, -1 when the heap refused the second search.
int runs_past_window(const search_window &w, int64_t window, int64_t pattern, double psr) {
    const bool leading = w.start == 0;
    const int64_t read_from = w.first, read_frames = int64_t(w.audio.frames);
    const int64_t beyond = leading ? read_from + read_frames - (w.start + window) : w.start - read_from;
    if (beyond <= 0) return 0;  // the window reaches the file's own edge
    const bool near_edge = leading ? w.match.sample_offset + pattern > w.start + window - beyond
                                   : w.match.sample_offset < w.start + beyond;
    if (!near_edge) return 0;
    const sync_match wider =
        leading ? sync_find(&w.audio, w.start - read_from, read_frames - (w.start - read_from), psr,
                            sync_similarity_threshold)
                : sync_find(&w.audio, 0, w.start - read_from + window, psr, sync_similarity_threshold);
    if (wider.out_of_memory) return -1;
    // Only a tone found across the edge runs past it: what lies beyond (the
    // programme, say) may move the best lag of a search that finds no tone.
    if (!wider.found) return 0;
    const int64_t at = wider.sample_offset + read_from, edge = leading ? w.start + window : w.start;
    return at != w.match.sample_offset && at < edge && at + pattern > edge ? 1 : 0;
}

// Whether the edge of a search window that found no tone cuts one: searched
// again a tone's length beyond that edge, the span holds a tone that starts
// inside the window and ends outside it (leading) or the other way round
// (trailing). 1 when it does, 0 when not, -1 when the read or the search
// failed (file->error says why; out of memory when the search was refused).
int window_cuts_tone(wav_window_file *file, const search_window &w, int64_t window, int64_t pattern, double psr) {
    const bool leading = w.start == 0;
    const int64_t frames = static_cast<int64_t>(file->frames);
    const int64_t edge = leading ? window : w.start;
    search_window wide;
    wide.start = leading ? 0 : (edge > pattern ? edge - pattern : 0);
    const int64_t length = leading ? window + pattern : frames - wide.start;
    if (!read_window(file, length, &wide)) return -1;
    search(&wide, length, psr);
    if (wide.match.out_of_memory) {
        file->error.status = wav_status::out_of_memory;
        return -1;
    }
    const int64_t at = wide.match.sample_offset;
    return wide.match.found && at < edge && at + pattern > edge ? 1 : 0;
}

void print_window_edge(const char *label, const search_window &w, int64_t window, uint32_t rate) {
    const bool leading = w.start == 0;
    fprintf(stderr,
            "error: sync tone not detected (%s): the tone runs past the %s edge of the %.2fs search window (sample "
            "%" PRId64 ") -- widen alignment.sync_search_window_sec in the defaults file\n",
            label, leading ? "end" : "start", double(window) / double(rate), leading ? w.start + window : w.start);
}

// Where a search that found no tone looked, and what to do about it. A best
// match that resembles the tone was refused by the threshold a file set; one
// that stands out from noise without resembling it lies in the window all
// the same (a tone buried in noise, say). Otherwise a window the setting
// sized may have missed a tone further in (or further from the end); one
// cut to half the capture searched all of it. Either way the capture may
// begin after the leading tone or end before the trailing.
void print_search_note(const char *label, const sync_match &match, int64_t window, bool capped, uint32_t rate,
                       const char *threshold_from) {
    const bool leading = label[0] == 'l';
    const char *end = leading ? "first" : "last";
    const char *missed = leading ? "it may begin after the tone" : "it may end before the tone";
    const double seconds = double(window) / double(rate);
    char searched[64];
    if (capped)
        snprintf(searched, sizeof searched, "the %s half of the capture (%.2fs)", end, seconds);
    else
        snprintf(searched, sizeof searched, "the %s %.2fs of the capture", end, seconds);
    switch (sync_match_likeness(&match)) {
        case sync_likeness::tone:
            fprintf(stderr,
                    "note: the best match in %s, at sample %" PRId64 ", resembles the sync tone (similarity %.3f): "
                    "the threshold refused it -- lower alignment.sync_psr_threshold%s%s\n",
                    searched, match.sample_offset, match.similarity, threshold_from ? " in " : "",
                    threshold_from ? threshold_from : "");
            return;
        case sync_likeness::faint:
            fprintf(stderr,
                    "note: the best match in %s, at sample %" PRId64 ", stands out from noise but resembles the "
                    "sync tone only faintly (similarity %.3f): check the capture (the tone may be buried in noise)\n",
                    searched, match.sample_offset, match.similarity);
            return;
        case sync_likeness::noise: break;
    }
    if (capped)
        fprintf(stderr, "note: searched %s: check the capture (%s)\n", searched, missed);
    else
        fprintf(stderr,
                "note: searched %s: if the %s tone lies further %s, widen alignment.sync_search_window_sec in the "
                "defaults file; otherwise check the capture (%s)\n",
                searched, label, leading ? "in" : "from the end", missed);
}

// Searches both ends of the open input for the sync tone and sets the kept
// stretch. -1 to go on, else the exit code.
int find_sync_tones(const trim_options &o, wav_window_file *file, trim_run *t) {
    const int64_t frames = static_cast<int64_t>(file->frames);
    const uint32_t rate = file->sample_rate;
    // The two windows [0, W) and [frames - W, frames) must not overlap.
    const int64_t asked = trim_window_frames(t->window_sec, rate);
    const int64_t half = frames / 2;
    const int64_t window = asked > half ? half : asked;
    // Both windows are read first (one file position serves both), then
    // searched side by side: the two searches share nothing, so each result
    // is the one a search on its own gives. The leading one is judged
    // first, as if the trailing search had come after it.
    search_window windows[2];
    windows[1].start = frames - window;
    for (search_window &w : windows) {
        if (read_window(file, window, &w)) continue;
        // A bad sample in the trailing window may have an earlier one
        // between the windows; the first in the file is the one named.
        if (file->error.status == wav_status::non_finite && &w == &windows[1]) {
            const int bad = first_bad_sample(o, file);
            if (bad) return bad;
        }
        return read_failed(o.input, file->error);
    }
    // Said once both windows were read: a bad sample in them is named first.
    if (asked > half)
        fprintf(stderr,
                "note: sync_search_window_sec=%.1fs (%" PRId64 " samples) exceeds half this file's length -- "
                "capped to %.2fs (%" PRId64 " samples) so the leading/trailing searches can't overlap (see the "
                "technical guide's alignment section)\n",
                t->window_sec, asked, double(half) / double(rate), half);
    const double psr = t->psr_threshold;
    run_side_by_side([&] { search(&windows[0], window, psr); }, [&] { search(&windows[1], window, psr); });
    const char *const labels[2] = {"leading", "trailing"};
    const int64_t pattern = sync_length_for_rate(rate);
    for (int k = 0; k < 2; ++k) {
        if (windows[k].match.out_of_memory) return out_of_memory();
        if (!windows[k].match.found) {
            if (const int bad = first_bad_sample(o, file)) return bad;
            // A window the setting made too short names the setting; one cut
            // to half a short capture keeps the search's own words.
            const int cut = window == asked ? window_cuts_tone(file, windows[k], window, pattern, psr) : 0;
            if (cut < 0)
                return file->error.status == wav_status::out_of_memory ? out_of_memory()
                                                                       : read_failed(o.input, file->error);
            if (cut) {
                print_window_edge(labels[k], windows[k], window, rate);
            } else {
                const char *from = t->psr_threshold_from[0] ? t->psr_threshold_from : nullptr;
                print_sync_tone_failure(labels[k], &windows[k].match, psr, from);
                print_search_note(labels[k], windows[k].match, window, window != asked, rate, from);
            }
            return 1;
        }
        const int past = runs_past_window(windows[k], window, pattern, psr);
        if (past < 0) return out_of_memory();
        if (past) {
            if (const int bad = first_bad_sample(o, file)) return bad;
            print_window_edge(labels[k], windows[k], window, rate);
            return 1;
        }
    }
    t->leading = windows[0].match;
    t->trailing = windows[1].match;
    t->first = t->leading.sample_offset + pattern;
    if (t->first >= t->trailing.sample_offset) {
        if (const int bad = first_bad_sample(o, file)) return bad;
        fprintf(stderr,
                "error: trailing occurrence (sample %" PRId64 ") is not after the leading occurrence ends (sample %" PRId64
                ") -- check the input file\n",
                t->trailing.sample_offset, t->first);
        return 1;
    }
    t->count = t->trailing.sample_offset - t->first;
    return -1;
}

// The report (assembled before anything is written, so a report that cannot
// be formed leaves no trimmed file behind either), the trimmed file straight
// from the input's own sample bytes, both complete on the disk before either
// is put in place, and the console lines. The exit code.
int write_trim_outputs(const trim_options &o, wav_window_file *file, const trim_run &t) {
    heap_array<char> json;
    if (o.report) {
        json = alloc_array<char>(trim_report_capacity);
        if (!json) return out_of_memory();
        if (!trim_report_json(json.get(), trim_report_capacity, o.input, &t.leading, &t.trailing, t.first,
                              t.trailing.sample_offset))
            return output_failed(o.report, 0);
    }
    output_set written;
    switch (wav_copy_frames(file, uint64_t(t.first), uint64_t(t.count), o.out, &written)) {
        case wav_copy_status::ok: break;
        case wav_copy_status::out_of_memory: return out_of_memory();
        case wav_copy_status::read_failed: return read_failed(o.input, file->error);
        default: return output_failed(o.out, errno);
    }
    if (o.report && !write_text_file(o.report, json.get(), &written)) return output_failed(o.report, errno);
    const char *const outputs[] = {o.out, o.report};
    if (place_outputs(&written, outputs) != 0) return 1;
    if (!o.report) {
        printf("wrote %s (%" PRId64 " clean-signal frames)\n", console_text(o.out), t.count);
        print_sync_occurrence("leading", &t.leading);
        print_sync_occurrence("trailing", &t.trailing);
        return 0;
    }
    printf("wrote %s (%" PRId64 " clean-signal frames) + %s\n", console_text(o.out), t.count,
           console_text(o.report));
    return 0;
}

}  // namespace

int64_t trim_window_frames(double seconds, uint32_t rate) {
    const double x = seconds * double(rate);
    if (!(x > 0.0)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    return static_cast<int64_t>(std::llround(x));
}

void print_sync_occurrence(const char *label, const sync_match *match) {
    printf("  %s: channel %d, sample %" PRId64 ", PSR %.2f, similarity %.3f", label, match->channel,
           match->sample_offset, match->psr, match->similarity);
    if (match->rep_count > 0) {
        fputs(" (reps:", stdout);
        for (int32_t i = 0; i < match->rep_count && i < sync_max_chirps; ++i) printf(" %.2f", match->rep_psr[i]);
        fputs(")", stdout);
    }
    fputs("\n", stdout);
}

void print_sync_tone_failure(const char *label, const sync_match *match, double psr_threshold,
                             const char *threshold_from) {
    if (match->channel < 0) {
        fprintf(stderr, "error: sync tone not detected (%s)\n", label);
    } else if (psr_threshold > match->psr) {
        // A threshold that a file set is named with that file.
        char from[defaults_path_capacity + 80] = "";
        if (threshold_from) snprintf(from, sizeof from, " (alignment.sync_psr_threshold in %s)", threshold_from);
        const int places = decimals_below(match->psr, psr_threshold, 2);
        fprintf(stderr, "error: PSR below threshold (%s): got %.*f, need %.*f%s\n", label, places, match->psr, places,
                psr_threshold, from);
    } else {
        const int places = decimals_below(match->similarity, sync_similarity_threshold, 2);
        fprintf(stderr,
                "error: sync tone not detected (%s): the strongest match does not resemble the sync tone "
                "(similarity %.*f, need %.*f)\n",
                label, places, match->similarity, places, sync_similarity_threshold);
    }
}

bool write_rep_psr_json(char *buffer, size_t capacity, size_t *position, const char *prefix,
                        const sync_match *match) {
    for (int32_t i = 0; i < match->rep_count && i < sync_max_chirps; ++i) {
        char key[64];
        snprintf(key, sizeof key, "%s_rep_psr_%d", prefix, i);
        if (!json_write_double(buffer, capacity, position, key, match->rep_psr[i], 1)) return false;
    }
    return true;
}

bool trim_report_json(char *buffer, size_t capacity, const char *input_path, const sync_match *leading,
                      const sync_match *trailing, int64_t sync_point, int64_t trim_point) {
    size_t pos = 0;
    const sync_match *matches[2] = {leading, trailing};
    const char *prefixes[2] = {"leading", "trailing"};
    if (!json_begin_object(buffer, capacity, &pos) ||
        !json_write_path(buffer, capacity, &pos, "input_file", input_path, 1))
        return false;
    for (int k = 0; k < 2; ++k) {
        const sync_match *m = matches[k];
        char key[64];
        snprintf(key, sizeof key, "%s_sample_offset", prefixes[k]);
        if (!json_write_long(buffer, capacity, &pos, key, m->sample_offset, 1)) return false;
        snprintf(key, sizeof key, "%s_channel", prefixes[k]);
        if (!json_write_int(buffer, capacity, &pos, key, m->channel, 1)) return false;
        snprintf(key, sizeof key, "%s_psr", prefixes[k]);
        if (!json_write_double(buffer, capacity, &pos, key, m->psr, 1)) return false;
        snprintf(key, sizeof key, "%s_similarity", prefixes[k]);
        if (!json_write_double(buffer, capacity, &pos, key, m->similarity, 1)) return false;
        if (!write_rep_psr_json(buffer, capacity, &pos, prefixes[k], m)) return false;
    }
    return json_write_long(buffer, capacity, &pos, "sync_point", sync_point, 1) &&
           json_write_long(buffer, capacity, &pos, "trim_point", trim_point, 0) &&
           json_end_object(buffer, capacity, &pos);
}

int trim_command_line(int argc, char **argv) {
    trim_options o;
    return parse_trim_options(argc, argv, &o);
}

int cmd_trim(int argc, char **argv) {
    trim_options o;
    int rc = parse_trim_options(argc, argv, &o);
    if (rc >= 0) return rc;
    trim_run t;
    rc = load_trim_settings(o, &t);
    if (rc >= 0) return rc;
    input_file in;
    if (!open_input(o.input, &in.file)) return 1;
    // A NaN, infinite or too large sample anywhere refuses the file, as
    // wav_read would.
    // The two search windows and the kept stretch between them cover the
    // whole file, and each is checked as it is read, so a float capture is
    // read once; only a run that fails looks at the rest (first_bad_sample).
    rc = find_sync_tones(o, &in.file, &t);
    return rc >= 0 ? rc : write_trim_outputs(o, &in.file, t);
}
