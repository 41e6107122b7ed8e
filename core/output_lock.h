// The lock a run holds on each folder while it renames two or more outputs
// into it, and the note that names those outputs meanwhile.
//
// Every run of the three programs that places two or more outputs takes the
// lock of each of their folders first, so a second run placing outputs into
// one of them waits until the first has renamed all of its own: concurrent
// runs leave one run's outputs whole, never the page of one beside the JSON
// of the other. The lock is the file ".corvane.lock" in the folder, made
// when missing and never removed (a removal would race with a run opening
// it); the system releases it when its holder ends, however it ends.
//
// The note, ".corvane-placing-" and six characters, stands beside the
// outputs from just before the first rename to just after the last and
// lists their paths, one per line. A run killed in between leaves it: its
// outputs may then stand in part new, in part old, and the note says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/file_ops.h"

extern const char output_lock_name[];     // ".corvane.lock"
extern const char placing_note_prefix[];  // ".corvane-placing-"

struct output_lock {
    size_t count = 0;                      // lock files held, in the order they were taken
    intptr_t handle[output_set_max] = {};  // the descriptor (Windows: handle) of each
    char note[output_set_max][staged_path_capacity] = {};  // the note beside each ("" when none was made)
};

// Takes the lock of the folder of each of the count destinations (at most
// output_set_max; folders named twice, by any spelling, are locked once),
// waiting while another run holds one, then writes the note into each
// folder. The locks are taken in the order of the lock files' identities
// (device and inode; volume and file index on Windows), so two runs that
// share folders never wait for each other in a circle. True when all are
// held and every note is written. On false nothing is held and no note is
// left: errno is the system's reason and why (capacity bytes) the words,
// "cannot lock '<lock file>': <reason>" for a lock that could not be taken,
// else the system's text.
bool output_lock_take(output_lock *lock, const char *const *destinations, size_t count, char *why, size_t capacity);

// Removes the notes, unless keep_notes, and releases the locks. A lock
// never taken (count 0) is left as it is.
void output_lock_release(output_lock *lock, bool keep_notes);
