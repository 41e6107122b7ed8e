// `corvane plot`: one WAV file drawn as a page (and with --json a small JSON
// document), with no reference and no verdict. Settings come from the
// defaults file only.
#include "cli/plot.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "cli/defaults_file.h"
#include "cli/output_paths.h"
#include "cli/run_error.h"
#include "cli/usage.h"
#include "core/console_text.h"
#include "core/alloc.h"
#include "core/fft.h"
#include "core/file_ops.h"
#include "core/program_shell.h"
#include "core/wav.h"
#include "core/wav_window.h"
#include "report/plot_json.h"
#include "report/plot_page.h"
#include "report/plot_signal.h"

namespace {

const char REQUIRES_MESSAGE[] = "error: plot requires --input and --out\n\n";
constexpr double DEFAULT_NOISE_FLOOR_DB = -100.0;

// The open input, closed on every return path.
struct plot_input {
    wav_window_file file;
    ~plot_input() { wav_window_close(&file); }
};

int out_of_memory() { return out_of_memory_exit(); }

// A read that failed: the heap, or the file (missing, refused, truncated, a
// NaN, infinite or too large float sample, one that is no WAV file).
int read_failed(const char *input, const wav_error &error) { return input_read_failed("--input", input, error); }

struct plot_options {
    const char *input = nullptr, *out = nullptr, *defaults_cfg = nullptr;
    bool json = false;
};

// What plot draws from: the settings of the defaults file and the file's
// figures, gathered in one pass.
struct plot_run {
    defaults_settings defaults;
    char defaults_path[defaults_path_capacity] = "";
    uint64_t fft_size = 0;
    plot_signal signal;
};

// -1 to go on, else the exit code.
int parse_plot_options(int argc, char **argv, plot_options *o) {
    if (argc < 3) return fail_requires(REQUIRES_MESSAGE);
    const cli_option options[] = {
        {"--input", &o->input, nullptr},
        {"--out", &o->out, nullptr},
        {"--defaults-cfg", &o->defaults_cfg, nullptr},
        {"--json", nullptr, &o->json},
    };
    const int rc = scan_options(argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;
    if (!o->input || !o->out) return fail_requires(REQUIRES_MESSAGE);
    return -1;
}

// The defaults file, with the one check plot makes of it. -1 to go on.
int load_plot_settings(const plot_options &o, plot_run *p) {
    if (!load_defaults_config(o.defaults_cfg, &p->defaults, p->defaults_path, nullptr, config_reader::plot)) return 1;
    const spectral_fidelity_settings &spectral = p->defaults.analysis.spectral_fidelity;
    // The same refusal analyze gives: a floor of NaN or infinity would put
    // non-numbers into the charts' labels and data.
    if (spectral.noise_floor_db_set && !std::isfinite(spectral.noise_floor_db)) {
        char file[defaults_path_capacity + 32];
        defaults_file_label(o.defaults_cfg, file, sizeof file);
        print_non_finite_error(file, "analysis.", "spectral_fidelity", "noise_floor_db");
        return 1;
    }
    return -1;
}

// Opens the input, checks its rate, channels and frame size, and gathers
// everything the page and the JSON show. -1 to go on, else the exit code.
int read_plot_input(const plot_options &o, plot_run *p) {
    const spectral_fidelity_settings &spectral = p->defaults.analysis.spectral_fidelity;
    plot_input in;
    wav_window_file &file = in.file;
    if (!wav_window_open(o.input, &file)) return read_failed(o.input, file.error);
    input_size_warning("--input", o.input, file);
    // The file's own checks, from its header; a float file is read through
    // first, so that a sample no read accepts is reported before them, as
    // for any file the samples are read before they are judged.
    const bool rate_ok = sample_rate_supported(file.sample_rate);
    const bool channels_ok = channel_count_supported(file.channels);
    char message[defaults_path_capacity + 512];
    const int64_t frames = file.frames > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(file.frames);
    char defaults_file[defaults_path_capacity + 32];
    defaults_file_label(o.defaults_cfg, defaults_file, sizeof defaults_file);
    const bool fft_ok = resolve_plot_fft_size(spectral.fft_size_set != 0, spectral.fft_size, file.sample_rate, frames,
                                              &p->fft_size, message, sizeof message, defaults_file);
    if (!(rate_ok && channels_ok && fft_ok)) {
        if ((file.format & WAV_FORMAT_FLOAT) && !plot_samples_readable(&file)) return read_failed(o.input, file.error);
        if (!rate_ok)
            record_sample_rate_error("--input", file.sample_rate);
        else if (!channels_ok)
            record_channel_count_error("--input", file.channels);
        else
            fputs(message, stderr);
        return 1;
    }
    if (!plot_signal_gather(&file, p->fft_size, PLOT_BLOCK_FRAMES, &p->signal)) return read_failed(o.input, file.error);
    return -1;
}

// The output paths and their guards: no output may replace the input, the
// defaults file or the other output, nor stand where no file can go.
bool outputs_allowed(const plot_options &o, const plot_run &p, bool make_folder, char *html_path, char *json_path) {
    const char *inputs[2] = {o.input, p.defaults_path[0] ? p.defaults_path : nullptr};
    return guard_run_outputs(o.out, o.input, o.json, inputs, 2, true, make_folder, html_path, json_path);
}

// The output paths (guarded again: the disk may have changed while the file
// was read), the page, the JSON and the console line. The exit code.
int write_plot_outputs(const plot_options &o, const plot_run &p) {
    // Every refusal that needs no output path is behind us, so a folder that
    // resolving creates stays only for a run that goes on: a new folder is
    // empty, so none of the checks below can refuse an output inside it.
    char html_path[output_path_capacity];
    char json_path[output_path_capacity];
    if (!outputs_allowed(o, p, true, html_path, json_path)) return 1;
    const char *outputs[2] = {html_path, o.json ? json_path : nullptr};

    const spectral_fidelity_settings &spectral = p.defaults.analysis.spectral_fidelity;
    plot_page_data data;
    data.input_path = o.input;
    data.signal = &p.signal;
    data.fft_size = p.fft_size;
    data.noise_floor_db = spectral.noise_floor_db_set ? spectral.noise_floor_db : DEFAULT_NOISE_FLOOR_DB;
    data.version = CORVANE_VERSION;
    data.testers = page_testers_from(p.defaults.general);

    // The JSON document is built before the page is written, so that a run
    // the heap refuses writes nothing; both files are complete on the disk
    // before either replaces what was there.
    heap_array<char> document;
    bool document_ok = false;
    if (o.json) {
        document = alloc_array<char>(PLOT_JSON_CAPACITY);
        if (!document) return out_of_memory();
        document_ok = build_plot_json(document.get(), PLOT_JSON_CAPACITY, data);
    }
    output_set written;
    switch (write_plot_page(html_path, data, &written)) {
        case page_write_status::written: break;
        case page_write_status::out_of_memory: return out_of_memory();
        case page_write_status::write_failed: return output_failed(html_path, errno);
    }
    if (o.json && !document_ok) return output_failed(json_path, 0);
    if (o.json && !write_text_file(json_path, document.get(), &written)) return output_failed(json_path, errno);
    if (place_outputs(&written, outputs) != 0) return 1;
    if (o.json)
        printf("wrote %s + %s\n", console_text(html_path), console_text(json_path));
    else
        printf("wrote %s\n", console_text(html_path));
    return 0;
}

}  // namespace

bool resolve_plot_fft_size(bool configured_set, uint64_t configured, uint32_t sample_rate, int64_t frames,
                           uint64_t *size, char *message, size_t capacity, const char *file) {
    if (message && capacity > 0) message[0] = '\0';
    if (configured_set) {
        if (!fft_size_allowed(configured)) {
            if (message && capacity > 0 && file)
                snprintf(message, capacity,
                         "error: %s: analysis.spectral_fidelity.fft_size %" PRIu64 " not supported -- must be one of "
                         "%s\n",
                         file, configured, FFT_SIZES_TEXT);
            else if (message && capacity > 0)
                snprintf(message, capacity,
                         "error: spectral_fidelity.fft_size %" PRIu64 " not supported -- must be one of %s\n",
                         configured, FFT_SIZES_TEXT);
            return false;
        }
        *size = configured;
        return true;
    }
    *size = fft_default_size(sample_rate, frames);
    return true;
}

int plot_command_line(int argc, char **argv) {
    plot_options o;
    return parse_plot_options(argc, argv, &o);
}

int cmd_plot(int argc, char **argv) {
    plot_options o;
    int rc = parse_plot_options(argc, argv, &o);
    if (rc >= 0) return rc;
    heap_object<plot_run> p = alloc_object<plot_run>();
    if (!p) return out_of_memory();
    rc = load_plot_settings(o, p.get());
    // What the paths alone decide stops the run before the file is read.
    char html_path[output_path_capacity], json_path[output_path_capacity];
    if (rc < 0 && !outputs_allowed(o, *p, false, html_path, json_path)) rc = 1;
    if (rc < 0) rc = read_plot_input(o, p.get());
    return rc >= 0 ? rc : write_plot_outputs(o, *p);
}
