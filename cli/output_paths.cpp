// Output path resolution and the guard against a run replacing its own
// inputs or one output replacing another.
#include "cli/output_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_text.h"
#include "core/utf8_cut.h"
#include "core/file_ops.h"
#include "core/program_shell.h"
#include "report/page_kit.h"
#include "report/page_markers.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// 64-bit FNV-1a of the text: small, and the same on every platform.
uint64_t name_digest(const char *text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        h ^= *p;
        h *= 1099511628211ull;
    }
    return h;
}

// file_base_name, so long that with its extension it would not fit a file
// name, cut on a character boundary (a name made of multi-byte characters
// must not end in half of one) and followed by "-" and the digest of the
// whole name in 16 hex digits, 250 bytes in all: two names that differ only
// after the cut still give two outputs.
void output_base_name(const char *path, char *base) {
    char whole[output_path_capacity];
    file_base_name(path, whole, sizeof whole);
    const size_t limit = output_base_capacity - 1;
    if (strlen(whole) <= limit) {
        memcpy(base, whole, strlen(whole) + 1);
        return;
    }
    const size_t digest_length = 17;  // "-" and 16 hex digits
    const size_t n = utf8_cut_length(whole, limit - digest_length);
    memcpy(base, whole, n);
    snprintf(base + n, digest_length + 1, "-%016" PRIx64, name_digest(whole));
}

// "<folder>/<base><extension>" into an output path buffer; false when the
// whole text does not fit.
bool folder_path(char *out, const char *folder, const char *base, const char *extension) {
    const int n = snprintf(out, output_path_capacity, "%s/%s%s", folder, base, extension);
    return n >= 0 && static_cast<size_t>(n) < output_path_capacity;
}

void print_folder_refused(const char *folder, int reason) {
    fprintf(stderr, "error: could not create output directory '%s' (%s)\n", console_text(folder), strerror(reason));
}

// Folder mode makes one folder level: a folder whose parent is missing, or
// that a file, a link to nothing or a parent the user may not write keeps
// from being made, cannot be made, and that is known before any work. *said is set when the line was
// written.
bool folder_can_be_made(const char *folder, bool *said) {
    // The parent of "d/" (from "--out d//") is that of "d", and a link at
    // "d" is looked at, not followed.
    char name[output_path_capacity];
    size_t n = strlen(folder);
    if (n >= sizeof name) return true;  // the making itself will say why
    memcpy(name, folder, n + 1);
    while (n > 1 && is_separator(name[n - 1])) name[--n] = '\0';
    const int refused = folder_refusal(name);
    if (refused != 0) {
        print_folder_refused(folder, refused);
        *said = true;
        return false;
    }
    char parent_path[output_path_capacity];
    if (!path_folder_copy(name, parent_path, sizeof parent_path)) return true;
    if (!path_absent(parent_path)) return true;
    fprintf(stderr, "error: could not create output directory '%s' (folder '%s' does not exist)\n",
            console_text(folder), console_text(parent_path));
    *said = true;
    return false;
}

// resolve_output_paths; *said is set when a line was written. With
// make_folder false a missing folder is not made: *pending says that the
// outputs' folder is yet to be made (so nothing is in it).
bool resolve_paths(const char *out, const char *name_source, bool want_json, char *html_path, char *json_path,
                   bool *derived, bool *said, bool make_folder = true, bool *pending = nullptr) {
    if (pending) *pending = false;
    const size_t n = strlen(out);
    if (derived) *derived = false;
    if (n > output_path_capacity - 1) return false;
    const bool folder_mode = is_directory(out) || (n > 0 && is_separator(out[n - 1]));
    if (derived) *derived = folder_mode;

    if (folder_mode) {
        char folder[output_path_capacity];
        memcpy(folder, out, n + 1);
        // Only one separator goes: "out//" keeps one.
        if (n > 0 && is_separator(folder[n - 1])) folder[n - 1] = '\0';
        if (path_absent(folder)) {
            if (!folder_can_be_made(folder, said)) return false;
            if (pending) *pending = !make_folder;
        }
        if (make_folder && !is_directory(folder) && !ensure_directory(folder)) {
            print_folder_refused(folder, errno);
            *said = true;
            return false;
        }
        char base[output_base_capacity];
        output_base_name(name_source, base);
        if (!folder_path(html_path, folder, base, ".html")) return false;
        if (!want_json) return true;
        return folder_path(json_path, folder, base, ".json");
    }

    memcpy(html_path, out, n + 1);
    if (!want_json) return true;
    char base[output_base_capacity];
    output_base_name(out, base);
    size_t prefix = 0;
    for (size_t i = 0; i < n; ++i)
        if (is_separator(out[i])) prefix = i + 1;
    const size_t base_length = strlen(base);
    if (prefix + base_length + 5 > output_path_capacity - 1) return false;
    memcpy(json_path, out, prefix);
    memcpy(json_path + prefix, base, base_length);
    memcpy(json_path + prefix + base_length, ".json", 6);
    return true;
}

}  // namespace

bool resolve_output_paths(const char *out, const char *name_source, bool want_json, char *html_path, char *json_path,
                          bool *derived) {
    bool said = false;
    return resolve_paths(out, name_source, want_json, html_path, json_path, derived, &said);
}

namespace {

bool resolve_run_paths(const char *out, const char *name_source, bool want_json, char *html_path, char *json_path,
                       bool *derived, bool make_folder, bool *pending) {
    bool said = false;
    if (resolve_paths(out, name_source, want_json, html_path, json_path, derived, &said, make_folder, pending))
        return true;
    if (!said) fprintf(stderr, "error: could not resolve output path from --out '%s'\n", console_text(out));
    return false;
}

}  // namespace

bool resolve_run_output_paths(const char *out, const char *name_source, bool want_json, char *html_path,
                              char *json_path, bool *derived) {
    return resolve_run_paths(out, name_source, want_json, html_path, json_path, derived, true, nullptr);
}

bool guard_run_outputs(const char *out, const char *name_source, bool want_json, const char *const *inputs,
                       size_t input_count, bool page_is_plot, bool make_folder, char *html_path, char *json_path) {
    bool derived = false, pending = false;
    if (!resolve_run_paths(out, name_source, want_json, html_path, json_path, &derived, make_folder, &pending))
        return false;
    const char *outputs[2] = {html_path, want_json ? json_path : nullptr};
    if (!check_output_paths(outputs, 2, inputs, input_count)) return false;
    // A folder yet to be made holds nothing to refuse.
    if (pending) return true;
    if (!check_output_targets(outputs, 2)) return false;
    return !derived || check_derived_outputs(html_path, outputs[1], page_is_plot);
}

void print_output_overwrites_input(const char *output, const char *input) {
    fprintf(stderr, "error: output '%s' would overwrite input '%s'\n", console_text(output), console_text(input));
}

void print_outputs_same_file(const char *first, const char *second) {
    fprintf(stderr, "error: outputs '%s' and '%s' are the same file\n", console_text(first), console_text(second));
}

bool output_names_input(const char *output, const char *input) {
    // An input that is not there has nothing to lose: the ERROR report of a
    // run whose --ref is missing may stand at that very path.
    return input && path_exists(input) && same_file(output, input);
}

bool check_output_paths(const char *const *outputs, size_t output_count, const char *const *inputs,
                        size_t input_count) {
    for (size_t i = 0; i < output_count; ++i) {
        if (!outputs[i]) continue;
        for (size_t j = 0; j < input_count; ++j) {
            if (output_names_input(outputs[i], inputs[j])) {
                print_output_overwrites_input(outputs[i], inputs[j]);
                return false;
            }
        }
    }
    for (size_t i = 0; i < output_count; ++i) {
        for (size_t j = i + 1; j < output_count; ++j) {
            if (outputs[i] && outputs[j] && same_file(outputs[i], outputs[j])) {
                print_outputs_same_file(outputs[i], outputs[j]);
                return false;
            }
        }
    }
    return true;
}

namespace {

// Whether the file at path starts as an output of the given kind; false for
// a file that cannot be read.
bool is_earlier_output(const char *path, derived_output kind) {
    input_refusal why;
    FILE *f = open_input_file(path, &why);
    if (!f) return false;
    char head[4097];
    const size_t n = fread(head, 1, sizeof head - 1, f);
    fclose(f);
    head[n] = '\0';
    const auto blanks = [](const char *p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        return p;
    };
    switch (kind) {
        case derived_output::report_page: return strstr(head, PAGE_MARKER_TITLE_SUFFIX "</title>") != nullptr;
        case derived_output::plot_page: return strstr(head, PAGE_MARKER_PLOT_TITLE_SUFFIX "</title>") != nullptr;
        case derived_output::report_json:
        case derived_output::plot_json: {
            const char *p = blanks(head);
            if (*p != '{') return false;
            p = blanks(p + 1);
            const char *first = kind == derived_output::report_json ? "\"corvane_phase\"" : "\"status\"";
            if (strncmp(p, first, strlen(first)) != 0) return false;
            if (kind == derived_output::report_json) return true;
            p = blanks(p + strlen(first));
            return *p == ':' && strncmp(blanks(p + 1), "\"plotted\"", 9) == 0;
        }
    }
    return false;
}

bool check_derived(const char *path, derived_output kind) {
    if (!path || !path_exists(path) || is_earlier_output(path, kind)) return true;
    const bool plot = kind == derived_output::plot_page || kind == derived_output::plot_json;
    fprintf(stderr, "error: '%s' exists and is not a corvane %s; refusing to replace it\n", console_text(path),
            plot ? "plot" : "report");
    return false;
}

}  // namespace

bool check_derived_outputs(const char *html_path, const char *json_path, bool page_is_plot) {
    return check_derived(html_path, page_is_plot ? derived_output::plot_page : derived_output::report_page) &&
           check_derived(json_path, page_is_plot ? derived_output::plot_json : derived_output::report_json);
}

bool check_output_targets(const char *const *outputs, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (outputs[i] && output_refused_here(outputs[i])) return false;
    return true;
}
