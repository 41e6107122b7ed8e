// corvpeek's run, in order: options, validation, output guard, header,
// query point, the frames around it, the peaks per channel, the JSON text,
// the page, standard output, the "wrote" line.
#include "peek/query_run.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/console_text.h"
#include "core/fft.h"
#include "core/file_ops.h"
#include "core/options.h"
#include "core/program_shell.h"
#include "core/same_file.h"
#include "core/version.h"
#include "core/wav_window.h"
#include "peek/peak_finder.h"
#include "peek/query_output.h"
#include "peek/query_page.h"

namespace {

const char kUsage[] =
    "corvpeek -- point-in-time frequency/level query\n"
    "\n"
    "usage:\n"
    "  corvpeek --input <in.wav> (--at <SECONDS> | --at-sample <N>)\n"
    "           [--window-samples 1024|2048|4096|8192|16384|32768]\n"
    "           [--top N] [--min-separation-hz HZ] [--noise-floor-db DB]\n"
    "           [--channel N] [--json] [--csv] [--html FILE]\n"
    "\n"
    "  --input FILE           WAV file to query (16/24/32-bit integer or 32/64-bit float PCM).\n"
    "  --at SECONDS           Query point as a timestamp. Mutually exclusive\n"
    "                         with --at-sample -- exactly one is required.\n"
    "  --at-sample N          Query point as an exact sample index.\n"
    "  --window-samples N     Default 4096. Must be one of the discrete sizes\n"
    "                         above.\n"
    "  --top N                Default 5. May return fewer if fewer peaks\n"
    "                         survive the separation/floor gates.\n"
    "  --min-separation-hz HZ Default 4 x bin_width (= 4 x sample_rate /\n"
    "                         window_samples), computed per query.\n"
    "  --noise-floor-db DB    Default -80.0. Candidates below this are never\n"
    "                         picked.\n"
    "  --channel N            Restrict to one channel (0-indexed). Omitted\n"
    "                         means every channel is analyzed and reported.\n"
    "  --json                 Print the result as JSON instead of text.\n"
    "  --csv                  Print the result as flat CSV instead of text.\n"
    "                         Mutually exclusive with --json.\n"
    "  --html FILE            Also write a self-contained HTML report to FILE,\n"
    "                         one spectral chart with labeled peak markers per\n"
    "                         channel. Independent of --json/--csv -- the stdout\n"
    "                         format is chosen the same way whether or not --html\n"
    "                         is also given.\n";

// The JSON document lives here, not on the stack.
char g_json[QUERY_JSON_CAPACITY];

int out_of_memory() { return out_of_memory_exit(); }

// A read that failed: the heap, or the file.
int read_failed(const char *input, const wav_error &error) { return input_read_failed("--input", input, error); }

int usage_error(const char *message) {
    fputs(message, stderr);
    print_query_usage(stderr);
    return 1;
}

// frames = round(rate * seconds), kept inside 64 bits so that a point far
// beyond any file is refused by the range check instead of overflowing.
int64_t seconds_to_sample(uint32_t rate, double seconds) {
    const double product = static_cast<double>(rate) * seconds;
    if (!(product < 9223372036854775808.0)) return INT64_MAX;
    if (product < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(std::llround(product));
}

// The command line, as typed and as numbers.
struct query_options {
    const char *input = nullptr, *at = nullptr, *at_sample = nullptr, *window_text = nullptr, *top_text = nullptr,
               *separation_text = nullptr, *floor_text = nullptr, *channel_text = nullptr, *html = nullptr;
    bool json = false, csv = false;
    int64_t window_samples = 4096;
    int64_t top = 5;
    double at_seconds = 0.0;
    int64_t at_sample_value = 0;
    double min_separation_hz = 0.0;
    double noise_floor_db = -80.0;
    int64_t channel = -1;  // -1: every channel
};

// Releases the file and the decoded frames on every path.
struct run_state {
    wav_window_file file;
    wav_audio audio;
    int64_t first = 0;  // the file's frame of audio's first frame
    ~run_state() {
        wav_window_close(&file);
        wav_free(&audio);
    }
};

// Scans the options; -1 to go on, else the exit code.
int parse_query_options(int argc, char **argv, query_options *o) {
    const cli_option options[] = {
        {"--input", &o->input, nullptr},
        {"--at", &o->at, nullptr},
        {"--at-sample", &o->at_sample, nullptr},
        {"--window-samples", &o->window_text, nullptr},
        {"--top", &o->top_text, nullptr},
        {"--min-separation-hz", &o->separation_text, nullptr},
        {"--noise-floor-db", &o->floor_text, nullptr},
        {"--channel", &o->channel_text, nullptr},
        {"--json", nullptr, &o->json},
        {"--csv", nullptr, &o->csv},
        {"--html", &o->html, nullptr},
    };
    return scan_options(argc, argv, 1, options, sizeof options / sizeof options[0], print_query_usage);
}

// The checks that need no file, in their order, turning the typed numbers
// into values; -1 when all hold, else the exit code after the message.
// Every number is read whole: "4096abc", "1e3" for a sample or "0x10" for a
// time is refused, not taken as the part that happens to parse.
int check_query_options(query_options *o) {
    if (!o->input) return usage_error("error: --input is required\n\n");
    if ((o->at != nullptr) == (o->at_sample != nullptr))
        return usage_error("error: exactly one of --at or --at-sample is required\n\n");
    if (o->window_text && !option_int64(o->window_text, &o->window_samples)) o->window_samples = -1;
    if (o->window_samples < 0 || !fft_size_allowed(static_cast<uint64_t>(o->window_samples))) {
        fprintf(stderr, "error: --window-samples must be one of %s (got %s)\n", FFT_SIZES_TEXT,
                console_text(o->window_text));
        return 1;
    }
    if (o->top_text && !option_int64(o->top_text, &o->top)) o->top = 0;
    if (o->top < 1 || o->top > static_cast<int64_t>(QUERY_MAX_PEAKS)) {
        fprintf(stderr, "error: --top must be between 1 and %d (got %s)\n", static_cast<int>(QUERY_MAX_PEAKS),
                console_text(o->top_text));
        return 1;
    }
    if (o->json && o->csv) {
        fputs("error: --json and --csv are mutually exclusive\n", stderr);
        return 1;
    }
    // NaN or infinity would reach the window, the JSON and the chart data.
    const struct {
        const char *name;
        const char *text;
        double *value;
    } numbers[] = {{"--at", o->at, &o->at_seconds},
                   {"--min-separation-hz", o->separation_text, &o->min_separation_hz},
                   {"--noise-floor-db", o->floor_text, &o->noise_floor_db}};
    for (const auto &number : numbers) {
        if (number.text && !option_double(number.text, number.value)) {
            // Not finite ("inf", "1e999"), or not a decimal number at all ("0x10").
            fprintf(stderr, option_non_finite(number.text) ? "error: %s must be a finite number (got '%s')\n"
                                                           : "error: %s expects a decimal number (got '%s')\n",
                    number.name, console_text(number.text));
            return 1;
        }
    }
    // Beyond these a floor means nothing in a double's spectrum, and the
    // chart would be drawn kilometres wide.
    if (o->floor_text && !(o->noise_floor_db >= -400.0 && o->noise_floor_db <= 0.0)) {
        fprintf(stderr, "error: --noise-floor-db must be between -400 and 0 (got '%s')\n", console_text(o->floor_text));
        return 1;
    }
    const struct {
        const char *name;
        const char *text;
        int64_t *value;
    } whole[] = {{"--at-sample", o->at_sample, &o->at_sample_value}, {"--channel", o->channel_text, &o->channel}};
    for (const auto &number : whole) {
        if (number.text && !option_int64(number.text, number.value)) {
            fprintf(stderr, "error: %s expects a whole number (got '%s')\n", number.name, console_text(number.text));
            return 1;
        }
    }
    // A channel below 0 is no channel: it must not quietly mean all of them.
    if (o->channel_text && o->channel < 0) {
        fprintf(stderr, "error: --channel must be 0 or more (got %s)\n", console_text(o->channel_text));
        return 1;
    }
    // The page never replaces the file it describes, nor anything that is
    // not a regular file; both are refused before anything is read or written.
    if (o->html && same_file(o->html, o->input)) {
        fprintf(stderr, "error: output '%s' would overwrite input '%s'\n", console_text(o->html), console_text(o->input));
        return 1;
    }
    if (o->html && output_refused_here(o->html)) return 1;
    return -1;
}

// Opens the input, places the query point and reads the frames around it;
// -1 to go on with result's window set, else the exit code.
int read_query_window(const query_options &o, run_state &st, query_result *result) {
    if (!wav_window_open(o.input, &st.file)) return read_failed(o.input, st.file.error);
    input_size_warning("--input", o.input, st.file);
    const uint32_t channels = st.file.channels;
    const uint32_t rate = st.file.sample_rate;
    // No two peaks of a spectrum lie further apart than its top frequency.
    if (o.separation_text && o.min_separation_hz > rate / 2.0) {
        fprintf(stderr, "error: --min-separation-hz must be at most half the sample rate, %g Hz (got '%s')\n",
                rate / 2.0, console_text(o.separation_text));
        return 1;
    }
    if (o.channel >= 0 && o.channel >= static_cast<int64_t>(channels)) {
        fprintf(stderr, "error: --channel %" PRId64 " is out of range ('%s' has %u channel%s)\n", o.channel,
                console_text(o.input), channels, channels == 1 ? "" : "s");
        return 1;
    }
    int64_t query_sample;
    double query_time_s;
    if (o.at) {
        query_sample = seconds_to_sample(rate, o.at_seconds);
        query_time_s = o.at_seconds;  // as typed, not the rounded sample's time
    } else {
        query_sample = o.at_sample_value;
        query_time_s = static_cast<double>(query_sample) / rate;
    }
    if (query_sample < 0) {
        fprintf(stderr, "error: query point (sample %" PRId64 ") is before the start of '%s'\n", query_sample,
                console_text(o.input));
        return 1;
    }
    if (static_cast<uint64_t>(query_sample) >= st.file.frames) {
        fprintf(stderr,
                "error: query point (sample %" PRId64 ") is at or past the end of '%s' (%" PRIu64 " samples)\n",
                query_sample, console_text(o.input), st.file.frames);
        return 1;
    }
    init_query_window(rate, query_sample, static_cast<size_t>(o.window_samples), o.min_separation_hz,
                      o.noise_floor_db, &result->params);
    result->input_file = o.input;
    result->padded_samples = query_window_padding(result->params.window_start, result->params.window_samples,
                                                  st.file.frames);
    if (result->padded_samples > 0)
        fprintf(stderr,
                "note: %" PRIu64 " of the window's %zu samples lie outside '%s' and are read as silence; levels read "
                "low and the window's edges may show as peaks\n",
                result->padded_samples, result->params.window_samples, console_text(o.input));
    result->sample_rate = rate;
    result->channels = channels;
    result->query_time_s = query_time_s;
    // Only the frames the window and the chart cover are decoded.
    uint64_t count = 0;
    query_frames_needed(result->params, st.file.frames, &st.first, &count);
    if (!wav_window_read(&st.file, static_cast<uint64_t>(st.first), count, &st.audio))
        return read_failed(o.input, st.file.error);
    return -1;
}

// The peaks of each searched channel; -1 to go on, else the exit code.
int find_query_peaks(const query_options &o, const run_state &st, query_result *result) {
    const uint32_t channels = result->channels;
    const uint32_t from = o.channel >= 0 ? static_cast<uint32_t>(o.channel) : 0;
    const uint32_t to = o.channel >= 0 ? from + 1 : channels;
    if (o.channel < 0 && channels > QUERY_MAX_CHANNELS) {
        if (channels - 1 == QUERY_MAX_CHANNELS)
            fprintf(stderr, "note: '%s' has %u channels; channel %zu was not searched\n", console_text(o.input), channels,
                    QUERY_MAX_CHANNELS);
        else
            fprintf(stderr, "note: '%s' has %u channels; channels %zu to %u were not searched\n", console_text(o.input),
                    channels,
                    QUERY_MAX_CHANNELS, channels - 1);
    }
    for (uint32_t c = from; c < to && result->result_count < QUERY_MAX_CHANNELS; ++c) {
        channel_peaks &entry = result->results[result->result_count];
        entry.channel = c;
        const int64_t found = find_spectral_peaks(st.audio.samples, st.audio.frames, channels, c, st.first,
                                                  result->params, static_cast<size_t>(o.top), entry.top_peaks,
                                                  QUERY_MAX_PEAKS);
        if (found < 0) return out_of_memory();
        entry.peak_count = static_cast<size_t>(found);
        ++result->result_count;
    }
    return -1;
}

// The page (with --html) and the answer on standard output; the exit code.
// The page is complete on the disk before the answer is printed and put in
// place only after the answer went out whole.
int write_query_outputs(const query_options &o, run_state &st, const query_result &result) {
    // The JSON text is complete before anything is written, so a document
    // that would not fit leaves no page behind either.
    size_t json_length = 0;
    if (o.json && !format_query_json(result, g_json, sizeof g_json, &json_length)) {
        fprintf(stderr, "error: the JSON result does not fit in %zu bytes\n", sizeof g_json);
        return 1;
    }
    output_set written;
    if (o.html) {
        query_page_data page;
        page.input_file = o.input;
        page.audio = &st.audio;
        page.audio_first_frame = st.first;
        page.file_frames = st.file.frames;
        page.result = &result;
        page.version = CORVANE_VERSION;
        switch (write_query_html(o.html, page, &written)) {
            case page_write_status::written: break;
            case page_write_status::out_of_memory: return out_of_memory();
            case page_write_status::write_failed: return output_failed(o.html, errno);
        }
    }
    wav_free(&st.audio);
    if (o.json) {
        fwrite(g_json, 1, json_length, stdout);
    } else if (o.csv) {
        print_query_csv(result, stdout);
    } else {
        print_query_text(result, stdout);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("error: failed to write the result to standard output\n", stderr);
        return 1;
    }
    const char *const outputs[] = {o.html};
    if (place_outputs(&written, outputs) != 0) return 1;
    if (o.html) fprintf(stderr, "wrote %s\n", console_text(o.html));
    return 0;
}

}  // namespace

void print_query_usage(FILE *to) { fputs(kUsage, to); }

namespace {

// The options read and checked; -1 to go on, else the exit code.
int read_command_line(int argc, char **argv, query_options *o) {
    if (argc < 2) return usage_error("error: --input is required\n\n");
    // Only the first argument may ask for the version; further on it is an
    // unrecognized argument like any other.
    if (strcmp(argv[1], "--version") == 0) {
        printf("corvpeek v%s\n", CORVANE_VERSION);
        return 0;
    }
    const int rc = parse_query_options(argc, argv, o);
    return rc >= 0 ? rc : check_query_options(o);
}

}  // namespace

int query_command_line(int argc, char **argv) {
    query_options o;
    return read_command_line(argc, argv, &o);
}

int run_query(int argc, char **argv) {
    query_options o;
    int rc = read_command_line(argc, argv, &o);
    if (rc >= 0) return rc;
    run_state st;
    query_result result;
    rc = read_query_window(o, st, &result);
    if (rc < 0) {
        wav_window_close(&st.file);
        rc = find_query_peaks(o, st, &result);
    }
    return rc >= 0 ? rc : write_query_outputs(o, st, result);
}
