#include "tally/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/console_text.h"
#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/options.h"
#include "core/program_shell.h"
#include "core/text_buffer.h"
#include "core/version.h"
#include "report/page_kit.h"
#include "tally/discovery.h"
#include "tally/page_reader.h"
#include "tally/scraper.h"
#include "tally/summary_json.h"
#include "tally/summary_page.h"

void print_summary_usage(FILE *stream) {
    fputs("corvtally -- pass/fail summary of corvane analyze reports\n"
          "\n"
          "usage:\n"
          "  corvtally --input <directory> -o <summary.html> [--json]\n"
          "\n"
          "  --input DIR  directory of corvane analyze HTML reports (scanned recursively)\n"
          "  -o FILE      summary HTML file to write (missing folders are created)\n"
          "  --json       also write the summary as JSON, next to the HTML file\n",
          stream);
}

heap_string summary_json_path(const char *output_path) {
    heap_string path(output_path);
    auto ends_with = [&](const char *suffix) {
        const size_t n = strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends_with(".html") || ends_with(".HTML"))
        path.resize(path.size() - 5);
    else if (ends_with(".htm") || ends_with(".HTM"))
        path.resize(path.size() - 4);
    return path + ".json";
}

namespace {

// Walks the folders above output_path from the top, making each missing one
// when make is set; 0 when every level is (or, unmade, may become) a folder,
// else why not.
int output_folders(const char *output_path, bool make) {
    const size_t n = strlen(output_path);
    if (n > 4095) return ENAMETOOLONG;
    // Only '/' separates on POSIX systems; '\\' as well on Windows.
    auto separator = [](char c) {
#ifdef _WIN32
        return c == '/' || c == '\\';
#else
        return c == '/';
#endif
    };
    size_t last = n;
    for (size_t i = 0; i < n; ++i)
        if (separator(output_path[i])) last = i;
    if (last == n || last == 0) return 0;
    char parent[4096];
    memcpy(parent, output_path, last);
    parent[last] = '\0';
    // A level below one yet to be made is free: looking at it says so.
    auto level = [make](const char *folder) {
        const int refused = folder_refusal(folder);
        if (refused != 0 || !make) return refused;
        return ensure_directory(folder) ? 0 : errno;
    };
    size_t first = 1;
#ifdef _WIN32
    // "\\server\share\": the network share itself is no folder to create.
    if ((parent[0] == '/' || parent[0] == '\\') && (parent[1] == '/' || parent[1] == '\\')) {
        int separators = 0;
        first = 2;
        for (; first < last && separators < 2; ++first)
            if (parent[first] == '/' || parent[first] == '\\') ++separators;
    }
#endif
    for (size_t i = first; i < last; ++i) {
        if (!separator(parent[i])) continue;
        if (i == 2 && parent[1] == ':') continue;  // "C:\": the drive itself
        const char keep = parent[i];
        parent[i] = '\0';
        const int refused = level(parent);
        parent[i] = keep;
        if (refused != 0) return refused;
    }
    return level(parent);
}

}  // namespace

bool create_output_folders(const char *output_path) {
    const int refused = output_folders(output_path, true);
    errno = refused;
    return refused == 0;
}

int output_folders_refusal(const char *output_path) { return output_folders(output_path, false); }

namespace {

const char requires_message[] = "error: corvtally requires --input and -o\n\n";

// Every refused heap request ends the run with one line and nothing
// written: no summary is better than one that miscounts.
int out_of_memory() { return out_of_memory_exit(); }

// True when the file at path begins with exactly head (the file is read only
// as far as head reaches).
bool begins_with(const char *path, const char *head) {
    input_refusal why;
    FILE *f = open_input_file(path, &why);
    if (!f) return false;
    // Piece by piece through a small buffer: the heads are short, and a
    // check that needs no heap cannot fail for want of it.
    char got[64];
    bool same = true;
    for (size_t left = strlen(head); same && left > 0;) {
        const size_t n = left < sizeof got ? left : sizeof got;
        same = fread(got, 1, n, f) == n && memcmp(got, head, n) == 0;
        head += n;
        left -= n;
    }
    fclose(f);
    return same;
}

// An empty regular file holds nothing to lose (a placeholder made by
// mktemp, say) and may be replaced like an earlier summary.
bool empty_file(const char *path) {
    struct stat st;
#ifdef _WIN32
    if (!path_exists(path) || stat(path, &st) != 0) return false;
#else
    if (stat(path, &st) != 0) return false;
#endif
    return (st.st_mode & S_IFMT) == S_IFREG && st.st_size == 0;
}

// Nothing at path, or a folder of the path missing (made before the page
// is written; a file in the way makes that fail, with its own line).
bool nothing_there(const char *path) {
#ifdef _WIN32
    return !path_exists(path);
#else
    struct stat st;
    return lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
#endif
}

// Why the JSON path may not take the summary JSON, into reason; false when
// it may.
bool json_path_taken(const char *path, char *reason, size_t capacity) {
    if (nothing_there(path)) return false;
    if (output_refused(path, reason, capacity)) return true;
    if (!path_exists(path) || empty_file(path) || begins_with(path, summary_json_head)) return false;
    snprintf(reason, capacity, "%s", "it exists and is not a corvtally summary JSON file; refusing to replace it");
    return true;
}

// An output may replace only an earlier file of its own kind: anything else
// at the path (a report, a page of another tool, a folder, a FIFO) is
// somebody's data. Prints the error and returns false when path is taken.
bool output_free(const char *path, const char *head, const char *kind) {
    if (nothing_there(path)) return true;
    if (output_refused_here(path)) return false;
    if (!empty_file(path) && !begins_with(path, head)) {
        fprintf(stderr, "error: '%s' exists and is not a corvtally summary %s; refusing to replace it\n",
                console_text(path), kind);
        return false;
    }
    return true;
}

// --version and --help end the run wherever they are reached, before or after
// the arguments that follow; the shared scanner sees one option at a time so
// that --version is met in the same left-to-right order.
int scan_arguments(int argc, char **argv, const char **input, const char **output, bool *json) {
    const cli_option options[] = {{"--input", input, nullptr}, {"-o", output, nullptr}, {"--json", nullptr, json}};
    const size_t count = sizeof options / sizeof options[0];
    for (int i = 1; i < argc;) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("corvtally v%s\n", CORVANE_VERSION);
            return 0;
        }
        int end = i + 1;
        for (const cli_option &o : options)
            if (o.value && strcmp(argv[i], o.name) == 0 && i + 1 < argc) end = i + 2;
        const int rc = scan_options(end, argv, i, options, count, print_summary_usage);
        if (rc != -1) return rc;
        i = end;
    }
    return -1;
}

struct run_state {
    path_list list;
    heap_vector<report_entry> reports;       // the analyze reports read, in path order
    heap_vector<other_file> others;          // every other file found, in path order
    heap_array<char> window;                 // the reading window every file goes through
    text_buffer page;
    text_buffer json;
    run_state() {
        path_list_init(&list);
        text_buffer_init(&page);
        text_buffer_init(&json);
    }
    ~run_state() {
        text_buffer_free(&json);
        text_buffer_free(&page);
        path_list_free(&list);
    }
    run_state(const run_state &) = delete;
    run_state &operator=(const run_state &) = delete;
};

struct tally_options {
    const char *input = nullptr;
    const char *output = nullptr;
    bool json = false;
};

// How the entries came out.
struct tally_counts {
    size_t passed = 0, failed = 0, errored = 0, unreadable = 0;
    size_t reports() const { return passed + failed + errored; }
    // Files that are not analyze reports do not fail the exit code; the
    // page's Suite Verdict is stricter and shows them.
    int exit_code() const { return failed + errored + unreadable > 0 ? 1 : 0; }
};

int usage_error() {
    fputs(requires_message, stderr);
    print_summary_usage(stderr);
    return 1;
}

// -1 to go on, else the exit code.
int parse_tally_options(int argc, char **argv, tally_options *o) {
    if (argc < 2) return usage_error();
    const int scanned = scan_arguments(argc, argv, &o->input, &o->output, &o->json);
    if (scanned != -1) return scanned;
    return !o->input || !o->output ? usage_error() : -1;
}

// Finds the report files below the folder, in path order, and reads each:
// reports keep their entry, other files only their path. -1 to go on, else
// the exit code.
int read_reports(const tally_options &o, run_state &run) {
    char reason[160];
    if (!find_report_files(o.input, o.output, &run.list, reason, sizeof reason)) {
        if (run.list.out_of_memory) return out_of_memory();
        return input_failed("--input", o.input, reason);
    }
    if (!path_list_sort(&run.list)) return out_of_memory();
    // A folder that could not be searched is listed among the other files,
    // in path order, as unreadable: it fails the run as a report that could
    // not be read does.
    const path_list &list = run.list;
    size_t next_folder = 0;
    const auto folders_before = [&](const char *path) {
        for (; next_folder < list.skipped_count &&
               (!path || strcmp(list.skipped[next_folder].path, path) < 0);
             ++next_folder) {
            const skipped_folder &f = list.skipped[next_folder];
            // Named without the "/" a folder's listing ends in.
            size_t length = strlen(f.path);
            if (length > 0 && f.path[length - 1] == '/') --length;
            const heap_string named(f.path, length);
            fprintf(stderr, "warning: %s '%s/%s' was not searched (%s)\n", f.kind, console_text(o.input),
                    console_text(named.c_str()), console_text(f.reason));
            run.others.push_back(other_file{f.path, true, f.reason});
        }
    };
    run.window = alloc_array<char>(PAGE_READER_CAPACITY);
    if (!run.window) return out_of_memory();
    heap_string joined;
    report_entry entry;
    for (size_t i = 0; i < list.count; ++i) {
        const char *rel = list.items[i];
        folders_before(rel);
        joined.assign(o.input).append("/").append(rel);
        if (list.unreadable[i] || joined.size() >= 8192) {
            run.others.push_back(other_file{rel, true});  // listed, never opened
            continue;
        }
        parse_report_file(joined.c_str(), rel, &entry, run.window.get());
        if (report_reading_out_of_memory()) return out_of_memory();
        if (entry.status == REPORT_ANALYZED || entry.status == REPORT_ERRORED)
            run.reports.push_back(entry);
        else
            run.others.push_back(other_file{rel, entry.status == REPORT_UNREADABLE});
    }
    folders_before(nullptr);
    return -1;
}

tally_counts count_entries(const run_state &run) {
    tally_counts n;
    for (const report_entry &e : run.reports) {
        if (e.status == REPORT_ANALYZED) ++(e.passed ? n.passed : n.failed);
        if (e.status == REPORT_ERRORED) ++n.errored;
    }
    for (const other_file &f : run.others)
        if (f.unreadable) ++n.unreadable;
    return n;
}

// The console line of a placed page: its counts, and " + json" when its JSON
// was placed with it.
void print_written(const char *page, const tally_counts &n, bool with_json) {
    char errored_text[64] = "";
    if (n.errored > 0) snprintf(errored_text, sizeof errored_text, ", %zu errored", n.errored);
    printf("wrote %s (%zu corvane reports: %zu passed, %zu failed%s)%s\n", console_text(page), n.reports(), n.passed,
           n.failed, errored_text, with_json ? " + json" : "");
}

// The refusal of an output whose folder cannot be made, with the system's
// reason.
void print_folders_refused(const char *output_path, int reason) {
    fprintf(stderr, "error: could not create the folder for '%s' (%s)\n", console_text(output_path),
            strerror(reason));
}

// Whether the page and, with --json, the JSON may go where they are asked
// for: a path that is taken, or a folder of it that cannot be made, is
// known before anything is read or written (and checked again before the
// writing, as the disk may have changed).
bool outputs_free(const tally_options &o) {
    if (!output_free(o.output, summary_page_head, "page")) return false;
    const int refused = output_folders_refusal(o.output);
    if (refused != 0) {
        print_folders_refused(o.output, refused);
        return false;
    }
    if (!o.json) return true;
    const heap_string json_path = summary_json_path(o.output);
    char reason[staged_path_capacity + 64];
    if (!json_path_taken(json_path.c_str(), reason, sizeof reason)) return true;
    fprintf(stderr, "error: failed to write '%s' (%s)\n", console_text(json_path.c_str()), console_text(reason));
    return false;
}

// Checks the outputs, builds the page and the JSON (both before either is
// written, so a heap that runs out leaves no page behind without its JSON),
// writes them and the console lines. The exit code.
int write_summary(const tally_options &o, run_state &run, const tally_counts &n) {
    const heap_string json_path = summary_json_path(o.output);
    if (!outputs_free(o)) return 1;
    if (n.unreadable > 0)
        fprintf(stderr, "warning: %zu entr%s could not be read; listed as unreadable under Other Files\n",
                n.unreadable, n.unreadable == 1 ? "y" : "ies");
    if (n.reports() == 0)
        fprintf(stderr, "warning: no corvane analyze reports found in '%s'\n", console_text(o.input));
    if (!create_output_folders(o.output)) {
        print_folders_refused(o.output, errno);
        return 1;
    }
    summary_page_data data;
    data.scanned_directory = o.input;
    data.entries = run.reports.data();
    data.entry_count = run.reports.size();
    data.other_files = run.others.data();
    data.other_file_count = run.others.size();
    data.version = CORVANE_VERSION;
    char timestamp[64];
    format_utc_timestamp(timestamp, sizeof timestamp);
    if (!build_summary_html(&run.page, o.output, &data, timestamp) ||
        (o.json && !build_summary_json(&run.json, &data)))
        return out_of_memory();
    // Both are complete on the disk before either replaces what was there,
    // and go in place together. A JSON that cannot be written still leaves
    // the page, which stands on its own, with the note that names both: the
    // new page stands beside the earlier JSON. The page's own line says it
    // was placed, as it would without --json; the run still fails.
    output_set written;
    if (!write_whole_file(o.output, run.page.data, run.page.length, &written)) return output_failed(o.output, errno);
    const char *const outputs[] = {o.output, json_path.c_str()};
    if (o.json && !write_whole_file(json_path.c_str(), run.json.data, run.json.length, &written)) {
        output_failed(json_path.c_str(), errno);
        if (place_outputs(&written, outputs, outputs + 1, 1) == 0) print_written(o.output, n, false);
        return 1;
    }
    if (place_outputs(&written, outputs) != 0) return 1;
    print_written(o.output, n, o.json);
    if (o.json) printf("wrote %s\n", console_text(json_path.c_str()));
    return n.exit_code();
}

}  // namespace

int tally_command_line(int argc, char **argv) {
    tally_options o;
    return parse_tally_options(argc, argv, &o);
}

int run_tally(int argc, char **argv) {
    tally_options o;
    int rc = parse_tally_options(argc, argv, &o);
    if (rc >= 0) return rc;
    if (!outputs_free(o)) return 1;
    run_state run;
    rc = read_reports(o, run);
    return rc >= 0 ? rc : write_summary(o, run, count_entries(run));
}
