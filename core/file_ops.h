// Small, bounded file-system operations shared by the programs. Each opens,
// uses and closes its file within the call, prints nothing and returns true
// on success; the caller reports failures. Files are opened in binary mode,
// so what is written is byte-identical on every platform. The readers open
// through open_input_file: only regular files are read, and a FIFO is
// refused rather than waited on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why input_refusal and read_text_file failed are declared below.
struct input_refusal;

enum class text_read : uint8_t {
    ok,
    refused,     // not opened: *why says why (missing, refused, not a regular file)
    too_large,   // more than capacity - 1 bytes
    read_error,  // the read itself failed
};

// Reads the whole file into buffer followed by a NUL, when it has at most
// capacity - 1 bytes (capacity 16384 holds 16383). why (for refused) and
// length (the bytes read, which a NUL inside the file makes larger than the
// text's strlen) may be null.
text_read read_text_file(const char *path, char *buffer, size_t capacity, input_refusal *why = nullptr,
                         size_t *length = nullptr);

// Writes strlen(text) bytes as the file at path, the way write_whole_file does.
struct output_set;
bool write_text_file(const char *path, const char *text, output_set *set = nullptr);

// True when path may be written by the functions below: nothing exists there,
// or it is (after symlinks) a regular file. A device, FIFO, socket, folder or
// dangling symlink gives false. Commands check every output with this before
// writing any of them, so a refused run leaves nothing behind.
bool output_target_ok(const char *path);

// Why the staged writes below cannot put a file at path, into out (cut to
// fit), as cp and sox would say it: "no file name" for an empty path, the
// system's text when the path cannot be looked at ("File name too long",
// "Not a directory"), "not a regular file" (output_target_ok is false), the
// system's text ("Permission denied") for an existing file
// the user may not write (the rename would replace it all the same and
// take it over), "folder '<folder>' does not exist" when its folder is
// missing, "folder '<folder>' is not writable: <system text>" when no
// temporary file can be made beside it. True when refused; false, out
// empty, when the path may be written. A caller that makes missing folders
// itself checks before it asks (a folder it will make is no refusal).
bool output_refused(const char *path, char *out, size_t capacity);

// A file being written under a temporary name in its destination's folder,
// so that the destination only ever holds a previous complete file or the new
// complete one: a full disk, a failed write or a killed process leaves the
// old file untouched (a killed process may leave the temporary file, whose
// name starts with ".corvane-" and never ends in ".html", ".htm" or ".json";
// on POSIX systems one ended by SIGTERM, SIGINT or SIGHUP removes it first).
// The record holds both paths, so staging a file asks the heap for nothing
// and cannot fail for want of memory.
const size_t staged_path_capacity = 4096 + 32;  // bytes of each path, terminator included

struct staged_file {
    FILE *file = nullptr;                         // write through this between open and commit
    char temp_path[staged_path_capacity] = {};    // "" when nothing is open
    char final_path[staged_path_capacity] = {};   // the destination (symlinks resolved)
};

// The folder part of path, "." when it has none and "/" for a name right
// under the root: its first byte in *folder, its length as the result.
size_t path_folder(const char *path, const char **folder);

// That folder part copied into out (capacity bytes), NUL-terminated. False,
// out untouched, when it does not fit.
bool path_folder_copy(const char *path, char *out, size_t capacity);

// Creates a file nobody else has in the folder given by the first
// folder_length bytes of folder, named prefix and six characters, with the
// permission bits mode (POSIX; a plain create's are 0666 less the umask),
// open for binary writing. Its path goes into path (staged_path_capacity
// bytes). Null, with errno set, when it cannot be made (ENAMETOOLONG when
// the path does not fit). The file stays this run's own, for
// remove_unplaced_files, until remove_unique_file removes it or a staged
// file's placing renames it.
FILE *create_unique_file(const char *folder, size_t folder_length, const char *prefix, unsigned mode, char *path);

// Removes a file that create_unique_file made, and forgets it. 0 on
// success, -1 with errno set.
int remove_unique_file(const char *path);

// Removes every file create_unique_file made that was neither renamed into
// place nor removed since, finished or still being written; a placing note
// only until the first output of its set was renamed. The run's end by a
// signal calls it (core/program_shell.cpp; POSIX only): it takes no lock,
// allocates nothing and calls only unlink, and may run on any thread; a
// change of the files under way on another thread is finished first. No
// file is made or placed after it. Returns once the files are gone, also
// when another thread's call removed them.
void remove_unplaced_files();

// The permission bits a plain create gives a new file: 0666 less the umask.
unsigned plain_file_mode();

// Creates the temporary file beside path. False (nothing created) when
// output_target_ok(path) is false, the path (or the temporary one beside
// its target) does not fit the record, or the file cannot be created.
bool staged_file_open(staged_file *s, const char *path);

// Finishes the file: flush, sync and close, then rename over the destination
// (staged_file_finish, then staged_file_place). True only when written_ok is
// true, the stream recorded no error and every step succeeded; on false the
// temporary file is removed and the destination is as it was. The record is
// released in every case.
//
// Every function here that writes leaves, on false, the system's reason in
// errno (a write the caller saw fail passes its errno on through
// written_ok = false), or 0 when output_refused has the words;
// write_failure_text turns both into the reason a message shows.
bool staged_file_commit(staged_file *s, bool written_ok);

// The two halves of a commit. staged_file_finish flushes, syncs and closes
// the file, which stays complete under its temporary name (the record keeps
// both paths); on false it is removed and the record released.
// staged_file_place renames a finished file over its destination; on false
// the temporary file is removed. It releases the record either way.
bool staged_file_finish(staged_file *s, bool written_ok);
bool staged_file_place(staged_file *s);

// The outputs of one run, put in place together: each writer finishes its
// file into the set instead of placing it, and only once every output is
// complete on the disk are they renamed, one right after the other, under
// the lock of their folders (core/output_lock.h) when there are two or
// more. A failure before that replaces nothing; the set's destructor
// removes every temporary file that was not placed.
const size_t output_set_max = 3;

struct output_set {
    staged_file files[output_set_max];
    size_t count = 0;
    // Why the last output_set_place failed when the system's reason alone
    // would not say it ("cannot lock folder '<folder>': <reason>"); "" otherwise.
    char failure[staged_path_capacity + 96] = {};
    output_set() = default;
    output_set(const output_set &) = delete;
    output_set &operator=(const output_set &) = delete;
    ~output_set();
};

// Finishes s (as staged_file_finish) and moves it into set, or, with a null
// set, commits it. The record s is released either way. False when the file
// could not be finished (errno says why) or the set is full.
bool staged_file_done(staged_file *s, bool written_ok, output_set *set);

// Renames the set's files over their destinations in the order they were
// added; with two or more, holding the locks of their folders and with the
// note that names them beside them (output_lock_take, which alone here
// prints: the line of a wait, or the warning for a folder this user may
// not lock), so a run placing outputs into one of those folders meanwhile
// waits. True when all were
// placed. On false, *failed (may be null) is the index of the file whose
// rename failed, errno the system's reason; the files after it are removed,
// the ones before it stand (and so does the note). When the lock could not
// be taken or the note not written, nothing was placed, *failed is 0 and
// set->failure may hold the words. The set is empty afterwards.
//
// unwritten (may be null) lists, unwritten_count of them, the outputs the
// run meant to place after the set's, which could not be written: the note
// names them too, is made even for one output, and stays once any output
// was placed, as the outputs then stand in part new, in part old.
bool output_set_place(output_set *set, size_t *failed = nullptr, const char *const *unwritten = nullptr,
                      size_t unwritten_count = 0);

// Why output_set_place failed for the output at path, into out (cut to
// fit): the set's own words when it has them, else write_failure_text.
void output_set_failure_text(const output_set *set, const char *path, int system_error, char *out, size_t capacity);

// Removes every temporary file of the set; the set is empty afterwards.
void output_set_abort(output_set *set);
// Why a write to path failed, into out (cut to fit): output_refused's
// words when it refuses the path now, else the system's text for
// system_error (the errno a write left), else "".
void write_failure_text(const char *path, int system_error, char *out, size_t capacity);

// Closes and removes the temporary file and releases the record (no-op on a
// record that is not open).
void staged_file_abort(staged_file *s);

// The one way every writer in the system writes a whole file: the n bytes go
// through a staged_file and replace the file at path only when all of them
// were written and the file was flushed and closed without error, so a full
// disk is never reported as success and never destroys the previous file.
// False, with nothing written, when output_target_ok(path) is false.
// With a set, the finished file waits in it for output_set_place.
bool write_whole_file(const char *path, const void *bytes, size_t n, output_set *set = nullptr);

// Why an input was not opened.
struct input_refusal {
    bool not_regular = false;  // something is there, but not a regular file
    int system_error = 0;      // otherwise the system's reason (errno)
};

// The words for a refusal, for the caller's message, into out (cut to fit):
// "file not found" when nothing is there, "not a regular file", else
// "cannot open: " and the system's text (strerror).
void input_refusal_text(const input_refusal &why, char *out, size_t capacity);

// The same words for a folder that could not be opened, from the system's
// reason (errno): "folder not found", "not a folder", else "cannot open: "
// and the system's text.
void folder_refusal_text(int system_error, char *out, size_t capacity);

// Opens path for binary reading only when it is a regular file (after
// symlinks); a FIFO is never waited on. On failure returns null (-1 for the
// descriptor form) and says why in *why (cleared first). The descriptor is
// closed with close(); the stream with fclose.
int open_input_fd(const char *path, input_refusal *why);
FILE *open_input_file(const char *path, input_refusal *why);

// True when something exists at path that open_input_file refuses as "not a
// regular file" (a FIFO, pipe, device, socket or folder, after symlinks), so
// callers can add that reason to their read-failure message.
bool input_not_regular(const char *path);

// True when stat succeeds for the path.
bool path_exists(const char *path);

// True when stat fails because nothing is at the path (no such file, or a
// part of the path is no folder); false when something is there, or when
// the system refuses to look for another reason (a loop of symbolic links,
// a name too long, no permission): such a path is not simply absent.
bool path_absent(const char *path);

// True when stat succeeds and the path is a directory.
bool is_directory(const char *path);

// True when the path is a directory, or one directory (mode 0755) could be
// created there. Missing parents are not created. Something that already
// exists at the path, even a regular file, counts as success: a later write
// below it is what fails.
bool ensure_directory(const char *path);

// Why no folder can be made at path, told without making anything, as the
// system would say it (errno): ENOTDIR when a file stands at the path or on
// the way to it (as mkdir -p says), EEXIST when a link to nothing stands at
// it (no folder is made through a link), the system's reason for not
// looking (EACCES, ELOOP, ENAMETOOLONG), or, on POSIX systems, why the
// folder holding a free name may not take a new entry (EACCES, EROFS). 0
// when a folder is there or the name is free, a missing parent included: a
// caller that makes one level only says that itself. A trailing separator
// would have the lookup follow a link: path has none.
int folder_refusal(const char *path);

// The directory of the running executable (symlinks resolved), without a
// trailing separator, NUL-terminated in buffer. False when it cannot be found
// or its length is capacity or more. An executable in "/" gives "".
bool executable_directory(char *buffer, size_t capacity);
