// Small, bounded file-system operations shared by the programs. Each opens,
// uses and closes its file within the call, prints nothing and returns true
// on success; the caller reports failures. Files are opened in binary mode,
// so what is written is byte-identical on every platform.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads the whole file into buffer followed by a NUL. True when the file has
// at most capacity - 1 bytes (capacity 16384 holds 16383). A missing file and
// a file that is too big both give false.
bool read_text_file(const char *path, char *buffer, size_t capacity);

// Reads the whole file into a new heap block (malloc) of its size + 1 bytes,
// the last one a NUL, stored through *out. The caller frees it with free().
// *out is written only on success.
bool read_whole_file(const char *path, char **out);

// Writes strlen(text) bytes as the file at path (replacing it). True only
// when every byte reached the file and it was flushed and closed cleanly.
bool write_text_file(const char *path, const char *text);

// True when the file holds exactly n bytes; they are read into buffer (no
// terminator added).
bool read_exact_file(const char *path, void *buffer, size_t n);

// Writes the n bytes as the file at path (replacing it). True only when every
// byte reached the file and it was flushed and closed cleanly.
bool write_exact_file(const char *path, const void *bytes, size_t n);

// The one way every writer in the system finishes a file: writes n bytes as
// the file at path (opened "wb", replacing it) and succeeds only when all of
// them were written AND the file was flushed and closed without error, so a
// full disk is never reported as success. A file that was created stays on
// disk, possibly incomplete, when this fails.
bool write_whole_file(const char *path, const void *bytes, size_t n);

// For writers that stream a file through their own writes (the WAV writer):
// flushes and closes file and returns true only when written_ok is true, no
// error was recorded on the stream, and flushing and closing succeeded. The
// file is closed in every case; a null file returns false.
bool close_written_file(FILE *file, bool written_ok);

// True when stat succeeds for the path.
bool path_exists(const char *path);

// True when stat succeeds and the path is a directory.
bool is_directory(const char *path);

// True when the path is a directory, or one directory (mode 0755) could be
// created there. Missing parents are not created. Something that already
// exists at the path, even a regular file, counts as success: a later write
// below it is what fails.
bool ensure_directory(const char *path);

// The directory of the running executable (symlinks resolved), without a
// trailing separator, NUL-terminated in buffer. False when it cannot be found
// or its length is capacity or more. An executable in "/" gives "".
bool executable_directory(char *buffer, size_t capacity);
