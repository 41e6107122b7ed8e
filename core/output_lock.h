// The lock a run holds on each folder while it renames two or more outputs
// into it, and the note that names those outputs meanwhile.
//
// Every run of the three programs that places two or more outputs takes the
// lock of each of their folders first, so a second run placing outputs into
// one of them waits until the first has renamed all of its own: concurrent
// runs leave one run's outputs whole, never the page of one beside the JSON
// of the other. The system releases a lock when its holder ends, however it
// ends. On POSIX systems the lock is the folder itself (flock on a
// descriptor of the folder), so nothing is made for it and nothing standing
// in the folder can stop, redirect or shut out a run; any user who may read
// the folder takes the same lock. Windows cannot lock a folder: there the
// lock is the empty file ".corvane.lock" in it, made when missing and never
// removed (a removal would race with a run opening it), and never followed
// where it is a link.
//
// A folder whose lock this user may not take (a folder it may write but not
// read; on Windows a lock file it may not open, or a folder or link standing
// at its name) is placed into without waiting, after a warning: no user who
// may write a folder is refused it for want of its lock.
//
// The note, ".corvane-placing-" and six characters, stands beside the
// outputs from just before the first rename to just after the last and
// lists their full paths, one per line (POSIX: the folder's real path and
// the file's name), so that it names them wherever it is read from. A run
// killed in between leaves it: its outputs may then stand in part new, in
// part old, and the note says so. A run ended by SIGTERM, SIGINT or SIGHUP
// (POSIX) before the first rename removes it with its temporary files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/file_ops.h"

extern const char output_lock_name[];     // ".corvane.lock", the lock file on Windows
extern const char placing_note_prefix[];  // ".corvane-placing-"

struct output_lock {
    size_t count = 0;  // folders, in the order their locks were taken
    // The descriptor of each folder (Windows: the handle of its lock file);
    // -1 for a folder placed into without its lock.
    intptr_t handle[output_set_max] = {};
    char note[output_set_max][staged_path_capacity] = {};  // the note in each ("" when none was made)
};

// Takes the lock of the folder of each of the count destinations (at most
// output_set_max; folders named twice, by any spelling or through a link,
// are locked once), then writes the note, listing the destinations by
// their full paths, into each folder. The locks are taken in the order of
// the folders' identities (device and inode; volume and file index on
// Windows), so two runs that share folders never wait for each other in a
// circle. Where another run
// holds a lock, "note: waiting for another run to finish placing its outputs
// in '<folder>'" goes to standard error once before the wait; where this
// user cannot take it, "warning: cannot lock folder '<folder>' (<reason>);
// placing outputs there without waiting for other runs". True when every
// lock that can be taken is held and every note is written. On false
// nothing is held and no note is left: errno is the system's reason and why
// (capacity bytes) the words, "cannot lock folder '<folder>': <reason>" for
// a lock that could not be taken, else "".
bool output_lock_take(output_lock *lock, const char *const *destinations, size_t count, char *why, size_t capacity);

// Removes the notes, unless keep_notes, and releases the locks. A lock
// never taken (count 0) is left as it is.
void output_lock_release(output_lock *lock, bool keep_notes);
