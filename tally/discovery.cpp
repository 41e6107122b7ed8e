#include "tally/discovery.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "tally/paths.h"

#ifdef _WIN32
#include "core/win_fs.h"
#else
#include <dirent.h>
#endif

namespace {

bool list_out_of_memory(path_list *list) {
    list->out_of_memory = true;
    return false;
}

}  // namespace

void path_list_init(path_list *list) { *list = path_list{}; }

void path_list_free(path_list *list) {
    for (size_t i = 0; i < list->count; ++i) free(list->items[i]);
    free(list->items);
    free(list->unreadable);
    for (size_t i = 0; i < list->skipped_count; ++i) {
        free(list->skipped[i].path);
        free(list->skipped[i].reason);
    }
    free(list->skipped);
    *list = path_list{};
}

namespace {

char *copy_text(const char *text) {
    const size_t n = strlen(text);
    char *copy = static_cast<char *>(alloc_block(n + 1, 1));
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

bool path_list_skip(path_list *list, const char *path, const char *reason, const char *kind) {
    if (list->skipped_count == list->skipped_capacity) {
        const size_t room = list->skipped_capacity == 0 ? 8 : list->skipped_capacity * 2;
        skipped_folder *grown =
            static_cast<skipped_folder *>(alloc_block_resize(list->skipped, room, sizeof *grown));
        if (!grown) return list_out_of_memory(list);
        list->skipped = grown;
        list->skipped_capacity = room;
    }
    char *p = copy_text(path), *r = copy_text(reason);
    if (!p || !r) {
        free(p);
        free(r);
        return list_out_of_memory(list);
    }
    list->skipped[list->skipped_count++] = skipped_folder{p, r, kind};
    return true;
}

bool path_list_sort(path_list *list) {
    struct item {
        char *path;
        uint8_t unreadable;
    };
    heap_array<item> items = alloc_array<item>(list->count);
    if (!items) return list_out_of_memory(list);
    for (size_t i = 0; i < list->count; ++i) items[i] = item{list->items[i], list->unreadable[i]};
    // strcmp compares as unsigned char: byte order, whatever the locale.
    std::sort(items.get(), items.get() + list->count,
              [](const item &a, const item &b) { return strcmp(a.path, b.path) < 0; });
    for (size_t i = 0; i < list->count; ++i) {
        list->items[i] = items[i].path;
        list->unreadable[i] = items[i].unreadable;
    }
    std::sort(list->skipped, list->skipped + list->skipped_count,
              [](const skipped_folder &a, const skipped_folder &b) { return strcmp(a.path, b.path) < 0; });
    return true;
}

bool path_list_add(path_list *list, const char *path, bool unreadable) {
    if (list->count == list->capacity) {
        const size_t room = list->capacity == 0 ? 64 : list->capacity * 2;
        char **items = static_cast<char **>(alloc_block_resize(list->items, room, sizeof *items));
        if (!items) return list_out_of_memory(list);
        list->items = items;
        uint8_t *marks = static_cast<uint8_t *>(alloc_block_resize(list->unreadable, room, sizeof *marks));
        if (!marks) return list_out_of_memory(list);
        list->unreadable = marks;
        list->capacity = room;
    }
    const size_t n = strlen(path);
    char *copy = static_cast<char *>(alloc_block(n + 1, 1));
    if (!copy) return list_out_of_memory(list);
    memcpy(copy, path, n + 1);
    list->items[list->count] = copy;
    list->unreadable[list->count] = unreadable ? 1 : 0;
    ++list->count;
    return true;
}

namespace {

// A file's identity: device and inode, or on Windows (which has no inode
// numbers) the volume serial number and the file index.
struct file_id {
    uint64_t dev;
    uint64_t ino;
    bool operator<(const file_id &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

#ifdef _WIN32
typedef struct _stat64 entry_status;
int status_of(const char *path, entry_status *st) { return win_stat(path, st); }

bool identity_of(const char *path, const entry_status &, file_id *id) {
    return win_file_identity(path, &id->dev, &id->ino);
}
#else
typedef struct stat entry_status;
int status_of(const char *path, entry_status *st) { return stat(path, st); }

bool identity_of(const char *, const entry_status &st, file_id *id) {
    *id = file_id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}
#endif

struct walk {
    path_list *list = nullptr;
    const char *excluded_abs = nullptr;  // null when nothing is excluded
    bool have_excluded_id = false;
    file_id excluded_id{};        // its device and inode, a cheap first test
    // Every folder walked or being walked: one reached again through a link
    // (an alias, or a loop back up the tree) is not walked again, so each
    // file is listed once however many paths lead to it.
    std::set<file_id, std::less<file_id>, counted_allocator<file_id>> walked;
    int top_error = 0;        // why the top folder could not be listed (0: it was)
    bool top_opened = false;  // it was opened, but its listing failed part way
};

// st is null for an entry the folder listing says is a regular file (no
// link), which was not looked up.
bool is_excluded(const walk &w, const heap_string &full, const char *name, const entry_status *st) {
    if (!w.excluded_abs) return false;
#ifdef _WIN32
    // Names there compare without regard to case, and the absolute form
    // keeps the spelling it was given.
    (void)st;
    const char *base = w.excluded_abs;
    for (const char *p = w.excluded_abs; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    if (!same_text_nocase(name, base)) return false;
    char abs[REPORT_PATH_MAX + 1];
    return absolute_path(full.c_str(), abs, sizeof abs) && same_text_nocase(abs, w.excluded_abs);
#else
    // A cheap first test spares a realpath per report; the absolute paths
    // still decide, as a hard link is another name. A plain file resolves to
    // its own name, a link is looked up and compared by device and inode.
    if (!st) {
        const char *base = strrchr(w.excluded_abs, '/');
        if (strcmp(name, base ? base + 1 : w.excluded_abs) != 0) return false;
    } else if (w.have_excluded_id && (st->st_dev != w.excluded_id.dev || st->st_ino != w.excluded_id.ino)) {
        return false;
    }
    char abs[REPORT_PATH_MAX + 1];
    return absolute_path(full.c_str(), abs, sizeof abs) && strcmp(abs, w.excluded_abs) == 0;
#endif
}

bool is_report_name(const char *name) { return ends_with_nocase(name, ".html") || ends_with_nocase(name, ".htm"); }

struct folder_entry {
    heap_string name;
    bool plain_file;         // the listing says: a regular file, not a link (no lookup needed)
    bool name_lost = false;  // the name cannot be spelt as UTF-8, so it cannot be opened
    bool link = false;       // the listing says: a symbolic link
    bool folder = false;     // the listing says: a folder, not a link
};

// The entries of one folder, read completely before the folder is closed,
// so a deep walk holds one open folder at a time. False when it cannot be
// opened or read to its end, with the system's reason in *why and *opened
// telling which.
bool folder_entries(const heap_string &folder, heap_vector<folder_entry> *entries, int *why, bool *opened) {
    *why = 0;
    *opened = false;
#ifdef _WIN32
    heap_vector<win_folder_entry> listed;
    if (!win_list_folder(folder.c_str(), &listed, opened)) {
        *why = errno ? errno : EACCES;
        return false;
    }
    for (const win_folder_entry &e : listed)
        entries->push_back(folder_entry{e.name, e.plain_file, e.name_lost, false, e.folder});
    return true;
#else
    // Closed on every path, also when a growing list throws.
    struct open_folder {
        DIR *dir;
        ~open_folder() {
            if (dir) closedir(dir);
        }
    } listing{opendir(folder.c_str())};
    if (!listing.dir) {
        *why = errno;
        return false;
    }
    *opened = true;
    for (;;) {
        // readdir tells the end from a failure only by errno.
        errno = 0;
        const dirent *e = readdir(listing.dir);
        if (!e) break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
#ifdef DT_REG
        entries->push_back(
            folder_entry{e->d_name, e->d_type == DT_REG, false, e->d_type == DT_LNK, e->d_type == DT_DIR});
#else
        entries->push_back(folder_entry{e->d_name, false});
#endif
    }
    *why = errno;
    return *why == 0;
#endif
}

// A folder the walk could not search: it may hide any number of reports, so
// it is listed as unreadable, with its reason, as "<path>/".
bool skip_folder(walk &w, const heap_string &rel, const char *reason) {
    return path_list_skip(w.list, (rel + "/").c_str(), reason);
}

// Why a folder could not be listed: "cannot read: <system text>" when it
// was opened, else the words of folder_refusal_text.
void listing_failure_text(int system_error, bool opened, char *out, size_t capacity) {
    if (opened)
        snprintf(out, capacity, "cannot read: %s", strerror(system_error));
    else
        folder_refusal_text(system_error, out, capacity);
}

bool skip_folder(walk &w, const heap_string &rel, int system_error, bool opened = false) {
    char reason[160];
    listing_failure_text(system_error, opened, reason, sizeof reason);
    return skip_folder(w, rel, reason);
}

bool walk_folder(walk &w, const heap_string &folder, const heap_string &prefix, int depth) {
    heap_vector<folder_entry> entries;
    int why = 0;
    bool opened = false;
    if (!folder_entries(folder, &entries, &why, &opened)) {
        if (depth > 0) return skip_folder(w, prefix, why, opened);
        // The input folder itself: the run has nothing to count.
        w.top_error = why != 0 ? why : EIO;
        w.top_opened = opened;
        return false;
    }
    // A folder reached by two paths is walked under the first: folders
    // themselves before links to them, each in byte order of their names,
    // so the path a report is listed under does not depend on the listing.
    std::sort(entries.begin(), entries.end(), [](const folder_entry &a, const folder_entry &b) {
        return a.link != b.link ? !a.link : a.name < b.name;
    });
    for (const folder_entry &entry : entries) {
        const heap_string &name = entry.name;
        // Most entries are plain files: only report names among them count,
        // and they need no lookup (as find spares it, reading the listing).
        if (entry.plain_file && !is_report_name(name.c_str())) continue;
        const heap_string full = folder + "/" + name;
        const heap_string rel = prefix.empty() ? name : prefix + "/" + name;
        if (entry.name_lost) {
            // It may be a report or a folder of them: listed, never opened.
            if (!path_list_add(w.list, rel.c_str(), true)) return false;
            continue;
        }
        if (full.size() > REPORT_PATH_MAX || rel.size() > REPORT_PATH_MAX) {
            if (!path_list_add(w.list, rel.c_str(), true)) return false;
            continue;
        }
        if (entry.plain_file) {
            if (!is_excluded(w, full, name.c_str(), nullptr) && !path_list_add(w.list, rel.c_str(), false)) return false;
            continue;
        }
        entry_status st;
        if (status_of(full.c_str(), &st) != 0) {
            // A folder we may not look into cannot be searched. Under a
            // report's name, anything else we cannot look at is a report
            // that cannot be read. Under any other name a link that leads
            // nowhere (or round in a loop) is nothing to count, but one
            // whose target we may not look at may hide a folder of reports.
            const int error = errno ? errno : EACCES;
            if (entry.folder) {
                if (!skip_folder(w, rel, error)) return false;
            } else if (is_report_name(name.c_str())) {
                if (!path_list_add(w.list, rel.c_str(), true)) return false;
            } else if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
                char reason[160];
                snprintf(reason, sizeof reason, "%s: %s", entry.link ? "cannot follow" : "cannot look up",
                         strerror(error));
                if (!path_list_skip(w.list, rel.c_str(), reason, entry.link ? "link" : "entry")) return false;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            file_id id;
            if (!identity_of(full.c_str(), st, &id)) {
                if (!skip_folder(w, rel, errno ? errno : EACCES)) return false;
                continue;
            }
            if (w.walked.count(id)) continue;  // walked already, or being walked: its reports are listed
            if (depth + 1 > REPORT_WALK_MAX_DEPTH) {
                if (!skip_folder(w, rel, "deeper than 256 folder levels")) return false;
                continue;
            }
            w.walked.insert(id);
            if (!walk_folder(w, full, rel, depth + 1)) return false;
            continue;
        }
        if (!is_report_name(name.c_str()) || is_excluded(w, full, name.c_str(), &st)) continue;
        // A FIFO, socket or device is never opened: reading one could block
        // the run or consume someone else's data.
        if (!path_list_add(w.list, rel.c_str(), !S_ISREG(st.st_mode))) return false;
    }
    return true;
}

}  // namespace

bool scan_reports_dir(const char *folder, const char *prefix, const char *excluded_abs, path_list *list, char *why,
                      size_t capacity) {
    if (why && capacity > 0) why[0] = '\0';
    try {
        walk w;
        w.list = list;
        w.excluded_abs = excluded_abs;
        entry_status st;
        file_id id;
        if (excluded_abs && status_of(excluded_abs, &st) == 0 && identity_of(excluded_abs, st, &id)) {
            w.have_excluded_id = true;
            w.excluded_id = id;
        }
        if (status_of(folder, &st) == 0 && identity_of(folder, st, &id)) w.walked.insert(id);
        if (walk_folder(w, folder, prefix ? prefix : "", 0)) return true;
        if (w.top_error != 0 && why && capacity > 0) listing_failure_text(w.top_error, w.top_opened, why, capacity);
        return false;
    } catch (const std::bad_alloc &) {
        return list_out_of_memory(list);
    }
}

bool find_report_files(const char *input_dir, const char *output_file, path_list *list, char *why, size_t capacity) {
    if (why && capacity > 0) why[0] = '\0';
    int error = 0;
#ifdef _WIN32
    if (!is_directory(input_dir)) error = path_exists(input_dir) ? ENOTDIR : ENOENT;
#else
    if (DIR *dir = opendir(input_dir))
        closedir(dir);
    else
        error = errno;
#endif
    if (error != 0) {
        if (why && capacity > 0) folder_refusal_text(error, why, capacity);
        return false;
    }
    char excluded[REPORT_PATH_MAX + 1];
    const bool exclude = output_file && absolute_path(output_file, excluded, sizeof excluded);
    return scan_reports_dir(input_dir, "", exclude ? excluded : nullptr, list, why, capacity);
}
