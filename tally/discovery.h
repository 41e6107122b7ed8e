// Finding the report files: a recursive walk of the --input folder that
// collects every ".html" or ".htm" file as a path relative to that folder.
#pragma once

#include <cstddef>
#include <cstdint>

// A folder below the input folder that the walk could not search (open,
// read to its end, or enter for its depth), or an entry it could not look
// at, which may be such a folder: a link whose target cannot be looked up
// for want of rights or an error of the disk.
struct skipped_folder {
    char *path = nullptr;    // owned: relative to the input folder, "/" separated, ending in "/" for a folder
    char *reason = nullptr;  // owned: "cannot open: Permission denied", "cannot read: Input/output error",
                             // "deeper than 256 folder levels", "cannot follow: Permission denied", ...
    const char *kind = "folder";  // static: "folder", "link" or "entry" (a name of a kind the listing did not say)
};

// The paths found: in discovery order, and in byte order of their paths
// after path_list_sort. Starts empty with no storage; the first growth makes
// room for 64 paths, every later one doubles the room.
struct path_list {
    char **items = nullptr;        // owned heap copies of the relative paths ("/" separated)
    uint8_t *unreadable = nullptr; // per path: 1 when it was listed without being readable
                                   // (a report name that could not be looked up, something
                                   // that is not a regular file, a path too long to form);
                                   // such a path is never opened
    size_t count = 0;              // paths stored
    size_t capacity = 0;           // slots allocated in both arrays
    skipped_folder *skipped = nullptr;  // folders not searched (owned)
    size_t skipped_count = 0;
    size_t skipped_capacity = 0;
    bool out_of_memory = false;    // set when a growth, a copy or the walk was refused memory
};

// Deepest folder level the walk enters below the input folder; a folder
// deeper down is a skipped folder instead.
constexpr int REPORT_WALK_MAX_DEPTH = 256;

// Longest folder or relative path the walk forms, in characters.
constexpr size_t REPORT_PATH_MAX = 4095;

void path_list_init(path_list *list);
// Frees every path and both arrays; the list is empty again.
void path_list_free(path_list *list);
// Appends a heap copy of path with its unreadable mark. False when memory
// ran out (the list is as it was, out_of_memory set).
bool path_list_add(path_list *list, const char *path, bool unreadable);
// Records a folder (or, by kind, another entry) that was not searched.
// False when memory ran out.
bool path_list_skip(path_list *list, const char *path, const char *reason, const char *kind = "folder");
// Sorts the paths (with their marks) and the skipped folders by path, bytes
// compared as unsigned: the same folder gives the same order everywhere.
// False when memory for the sort ran out (the list is as it was).
bool path_list_sort(path_list *list);

// Walks input_dir. output_file (or null) names the summary about to be
// written: when it exists, that file is left out of the list, whatever path
// leads to it. True when the walk finished; false when input_dir cannot be
// opened as a folder or read (why, when given, then holds capacity bytes of
// the reason: "folder not found", "not a folder", "cannot open: <system
// text>", "cannot read: <system text>") or memory ran out (list->out_of_memory
// then set; paths already collected stay in the list for path_list_free).
bool find_report_files(const char *input_dir, const char *output_file, path_list *list, char *why = nullptr,
                       size_t capacity = 0);

// Walks one folder tree: every entry below folder whose name ends in ".html"
// or ".htm" in any letter case is appended as prefix + "/" + its path (just
// its path when prefix is empty), except the file whose absolute path is
// excluded_abs (or null). Links are followed, but a folder already walked or
// being walked (the same device and inode) is not walked again, so the walk
// always ends and every report is listed once, under the first path that
// reaches its folder (in each folder, folders before links to folders, by
// name); such an alias or loop is no error. What cannot be walked or read is
// listed rather than dropped: an entry that cannot be looked up under a
// report's name, a report name on something that is not a regular file, a
// path longer than REPORT_PATH_MAX as unreadable paths; a sub-folder that
// cannot be opened, looked into or read to its end, or one deeper than
// REPORT_WALK_MAX_DEPTH, as a skipped folder with its reason, and so too,
// under any other name, a link (or an entry of a kind the listing did not
// say) whose target exists but cannot be looked up (a permission or an I/O
// error). A link that leads nowhere (no target, a loop) under another name
// than a report's is nothing to count. True unless
// memory ran out (list->out_of_memory then set) or folder itself cannot be
// listed (why then as for find_report_files).
bool scan_reports_dir(const char *folder, const char *prefix, const char *excluded_abs, path_list *list,
                      char *why = nullptr, size_t capacity = 0);
