// Path texts for the summary: name suffixes, absolute forms, and the path of
// one file relative to a folder, which the summary page links with.
#pragma once

#include <cstddef>

// Most components split_path_components stores, and the room of each slot
// (255 characters and the NUL).
constexpr size_t PATH_MAX_COMPONENTS = 64;
constexpr size_t PATH_COMPONENT_SIZE = 256;

// True when text ends with suffix, ASCII letters compared without regard to
// case ("b.HTM" ends with ".htm"). False when text is shorter than suffix.
bool ends_with_nocase(const char *text, const char *suffix);

// True when a and b are the same text, ASCII letters compared without regard
// to case (names on Windows compare so).
bool same_text_nocase(const char *a, const char *b);

// The absolute form of path with links resolved (realpath) into out,
// NUL-terminated. On Windows the full path (GetFullPathName: "." and ".."
// folded, the drive letter in upper case, "\\" separators). False when the path does not exist or cannot be resolved,
// or when the result has capacity characters or more (out is then untouched).
bool absolute_path(const char *path, char *out, size_t capacity);

// The absolute form of path without resolving links: the working folder
// joined with a relative path, "." dropped and ".." taking back one
// component, as a browser reads the address of a file it opens. The path
// need not exist. On Windows the full path, as absolute_path. False when the
// working folder cannot be read or the result has capacity characters or
// more (out is then untouched). Links to the reports are formed from these.
bool lexical_absolute_path(const char *path, char *out, size_t capacity);

// Splits path at '/' (and on Windows '\'; a run of separators counts as one; none at the
// ends gives an empty component) into the slots, each cut to 255 characters.
// Returns the number stored, 0 to 64; components after the 64th are ignored.
size_t split_path_components(const char *path, char (*slots)[PATH_COMPONENT_SIZE]);

// The path of target relative to the folder base (both absolute), joined with
// "/": "../" for every component of base after the common prefix (compared
// exactly), then the rest of target. Empty when they are equal. False when
// the result would need capacity characters or more, and also when either
// path has more than 64 components or a component longer than 255
// characters: a cut split would give a link to the wrong place. On Windows
// also false when the two lie on different drives or network shares.
bool relative_path(const char *base, const char *target, char *out, size_t capacity);

// True when the last relative_path returned false because memory for its
// tables ran out, not because no relative path could be formed.
bool relative_path_out_of_memory();
