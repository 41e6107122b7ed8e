// Windows file-system calls that take and give UTF-8 paths. The programs keep
// every path as UTF-8 text; these are the one place where a path meets the
// system, through the wide (UTF-16) API, so names outside the system code
// page and paths longer than 260 characters work as they do on Linux.
// Declared only on Windows; the POSIX code calls the system directly.
#pragma once

#ifdef _WIN32

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/alloc.h"

// The UTF-16 form of a UTF-8 path, for the wide API. A path that would be
// too long for the plain API (240 characters or more) is made absolute and
// given the "\\?\" prefix, which lifts the 260-character limit. False for
// text that is not valid UTF-8 (nothing is opened under a guessed name).
bool win_wide_path(const char *path, heap_wstring *out);

// UTF-8 text of n UTF-16 units (n < 0: up to the terminator). False when the
// units are not valid UTF-16.
bool win_utf8_text(const wchar_t *text, int n, heap_string *out);

// Replaces argc/argv with the process's command line as UTF-8 (the plain
// argv holds '?' for characters outside the code page).
// The texts live until exit. Leaves both untouched when the command line
// cannot be read.
void win_utf8_arguments(int *argc, char ***argv);

// _wopen with a UTF-8 path; -1 on failure with errno set.
int win_open(const char *path, int flags, int mode);

// stat with a UTF-8 path and 64-bit sizes: the kind (folder or file), the
// size, and _S_IWRITE unless the file is read-only. 0 on success, -1 with
// errno set.
int win_stat(const char *path, struct _stat64 *st);

// One folder level; 0 on success, -1 with errno set (EEXIST when something
// is there already).
int win_mkdir(const char *path);

// Removes a file; 0 on success.
int win_remove(const char *path);

// Moves from over to, replacing an existing file, and returns only when the
// move has reached the disk. True on success.
bool win_replace_file(const char *from, const char *to);

// The absolute form of path (GetFullPathName: "." and ".." folded, no link
// resolved) as UTF-8 in out, without a "\\?\" prefix. False when it cannot
// be formed or has capacity characters or more.
bool win_full_path(const char *path, char *out, size_t capacity);

// The identity of the file or folder at path: its volume serial number and
// file index, which stand for a device and inode number. False, with errno
// set, when it cannot be opened.
bool win_file_identity(const char *path, uint64_t *volume, uint64_t *index);

// Opens the lock file at path, making it when missing, shared with every
// other opener (for reading and writing, or for reading only where writing
// is refused), and never through a link: the handle in *handle. What stands
// at path and is no plain file (a folder, a link or another reparse point),
// or a file this user may not open, is passed over: true with the words in
// passed_over (capacity bytes; "" when the handle was opened) and no handle.
// False with errno set when the file cannot be opened for another reason.
bool win_open_lock(const char *path, void **handle, char *passed_over, size_t capacity);

// Takes the exclusive lock of the file's first byte (LockFileEx): 1 when
// taken; without wait, 0 at once when another handle holds it; -1 with
// errno set.
int win_lock(void *handle, bool wait);

// Closes a handle of win_open_lock; its lock goes with it.
void win_close_lock(void *handle);

// The full path of the running program as UTF-8. False when it cannot be
// read or has capacity characters or more.
bool win_executable_path(char *out, size_t capacity);

// One entry of a folder listing.
struct win_folder_entry {
    heap_string name;  // UTF-8
    bool plain_file;   // a regular file that is no link (reparse point)
    bool name_lost;    // the name is not valid UTF-16: name holds it with U+FFFD
                       // in place of the bad units and cannot be opened
    bool folder;       // a folder that is no link
};

// The entries of the folder at path, without "." and "..". False, with
// errno set, when the folder cannot be opened or its listing fails part way
// (*opened then true). Throws std::bad_alloc when memory runs out.
bool win_list_folder(const char *path, heap_vector<win_folder_entry> *entries, bool *opened);

#endif
