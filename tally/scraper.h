// Reading one corvane page: is it an analyze report, did it pass, which
// checks failed (gating or not), which mode ran, or, for a run that stopped
// before any check, the run-error text. A search for the fixed markers of
// report/page_markers.h, not an HTML parser.
#pragma once

#include <cstddef>
#include <cstdint>

enum report_status : int32_t {
    REPORT_ANALYZED = 0,            // an analyze report whose Overall Verdict is not ERROR
    REPORT_NOT_ANALYZE_REPORT = 1,  // readable, but without the Overall Verdict marker
    REPORT_UNREADABLE = 2,          // could not be read (or was never opened: see path_list)
    REPORT_ERRORED = 3,             // the Overall Verdict reads ERROR: a run that stopped before any check
};

constexpr size_t REPORT_TEXT_SIZE = 40;    // mode texts and labels: 39 bytes and the NUL
constexpr size_t REPORT_MAX_LABELS = 16;   // labels kept per list
constexpr size_t REPORT_ERROR_SIZE = 640;  // run-error text: 639 bytes and the NUL

// One scanned file. Every text is NUL-terminated and cut on a UTF-8
// character boundary. Labels and mode texts are copied as the page has them;
// only error is entity-decoded.
struct report_entry {
    const char *relative_path = nullptr;  // borrowed from the path_list
    report_status status = REPORT_UNREADABLE;
    uint8_t passed = 0;                   // 1 when the Overall Verdict value starts with "PASS"
    char analysis_mode[REPORT_TEXT_SIZE] = {};
    char analysis_mode_sub[REPORT_TEXT_SIZE] = {};
    char failed_checks[REPORT_MAX_LABELS][REPORT_TEXT_SIZE] = {};  // failing checks that gate the verdict
    size_t failed_check_count = 0;
    char non_gating_checks[REPORT_MAX_LABELS][REPORT_TEXT_SIZE] = {};  // failing checks that do not
    size_t non_gating_check_count = 0;
    char error[REPORT_ERROR_SIZE] = {};   // decoded run-error text of an errored run
};

// A file found that is no corvane analyze report, kept without its entry:
// a run over 100,000 such files needs the path, not 2 KiB of fields each.
// A folder that could not be searched is listed the same way, as unreadable
// (it may hide any number of reports), with a reason.
struct other_file {
    const char *relative_path = nullptr;  // borrowed from the path_list ("/" at the end for a folder)
    bool unreadable = false;              // REPORT_UNREADABLE, else REPORT_NOT_ANALYZE_REPORT
    const char *reason = nullptr;         // a folder's: "cannot open: Permission denied", ...; null for a file
};

// What the summary page and the summary JSON are written from. Entries of
// any status are shown; the program puts only reports there and the other
// files in other_files. Lists are in the order they are to be shown in.
struct summary_page_data {
    const char *scanned_directory = nullptr;  // the --input argument as typed (borrowed)
    const report_entry *entries = nullptr;    // one per file read (owned by the caller)
    size_t entry_count = 0;
    const other_file *other_files = nullptr;  // further files that are no reports, and folders not searched
    size_t other_file_count = 0;              // (owned by the caller)
    const char *version = nullptr;            // "0.7.1-beta"
};

// Resets the entry: relative_path set, status unreadable, nothing else.
void clear_report_entry(report_entry *entry, const char *relative_path);

// Reads the file at path and fills the entry (which it clears first). A file
// that cannot be opened as a regular file or read to the end of what is
// needed is REPORT_UNREADABLE. The file is read in bounded chunks and only
// as far as the markers are needed.
void parse_report_file(const char *path, const char *relative_path, report_entry *entry);

// As parse_report_file, reading through the caller's window of
// PAGE_READER_CAPACITY bytes (tally/page_reader.h), which serves every file
// of a run: a fresh 256 KiB block per file would cost a mapping and its page
// faults each time. A null window asks for one of the file's own.
void parse_report_file(const char *path, const char *relative_path, report_entry *entry, char *window);

// As parse_report_file, on a file open for reading (fd) and with a window of
// the given sizes (see page_reader.h); tests use small windows to move the
// chunk seams.
void parse_report_fd(int fd, const char *relative_path, report_entry *entry, size_t capacity, size_t chunk);

// True when the last parse_report_file or parse_report_fd could not get the
// memory for its reading: the entry then reads unreadable though the file
// may be fine, so the run reports "out of memory" instead of counting it.
bool report_reading_out_of_memory();

// The same reading on a text held whole in memory (length bytes, any
// content, NUL bytes included): the plain form the streamed reading must
// agree with byte for byte.
void parse_report_text(const char *text, size_t length, const char *relative_path, report_entry *entry);

// The first place at or after start where needle lies entirely before end;
// null when there is none, end is before start or the range is too short.
const char *find_in_range(const char *start, const char *end, const char *needle);

// When the text at p (up to end) begins with exactly <div class="NAME">
// (NAME shorter than 64 characters) and a "</div>" follows, copies what lies
// between, at most 39 bytes cut on a UTF-8 boundary, into out and returns
// the position right after "</div>"; otherwise returns null and leaves out
// untouched.
const char *read_div_text(const char *p, const char *end, const char *class_name, char out[REPORT_TEXT_SIZE]);
