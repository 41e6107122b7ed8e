// File operations: bounded reads, checked writes (a full disk is a failure),
// directories, and the running executable's directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "core/output_lock.h"
#include "test_support.h"

namespace {

// The names of the placing notes in a folder.
std::vector<std::string> placing_notes(const std::string &folder) {
    std::vector<std::string> notes;
    for (const std::string &name : ts::folder_entries(folder))
        if (name.rfind(placing_note_prefix, 0) == 0) notes.push_back(name);
    return notes;
}

// When this executable runs as "CORVANE_EXEDIR_PROBE=<capacity> <copy>", it
// prints what executable_directory gives at that capacity and exits before
// any test runs. The copy test below starts it that way.
int probe_executable_directory() {
    const char *capacity = getenv("CORVANE_EXEDIR_PROBE");
    if (!capacity) return 0;
    // A static area: exit() below leaves no heap block behind for the leak
    // checker.
    static char buffer[8192];
    const size_t n = strtoul(capacity, nullptr, 10);
    if (n >= sizeof buffer) return 1;
    memset(buffer, '#', sizeof buffer);
    if (executable_directory(buffer, n)) {
        printf("1 %s|%c\n", buffer, buffer[n]);
    } else {
        printf("0\n");
    }
    fflush(stdout);
    exit(0);
}
const int probed = probe_executable_directory();

std::string real_path(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

TEST(FileOps, ReadTextFile) {
    ts::temp_dir dir;
    struct read_case {
        const char *name;
        std::string content;  // written first unless missing
        bool missing;
        text_read result;
    };
    std::string with_nul("ab\0cd", 5);
    const std::vector<read_case> cases = {
        {"empty file", "", false, text_read::ok},
        {"16383 bytes fit", std::string(16383, 'c'), false, text_read::ok},
        {"16384 bytes do not", std::string(16384, 'c'), false, text_read::too_large},
        {"NUL bytes inside", with_nul, false, text_read::ok},
        {"missing file", "", true, text_read::refused},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cfg.json");
        unlink(path.c_str());
        if (!c.missing) ts::write_file(path, c.content);
        std::vector<char> buffer(16384 + 1, '#');
        input_refusal why;
        size_t length = 99;
        ASSERT_EQ(read_text_file(path.c_str(), buffer.data(), 16384, &why, &length), c.result);
        if (c.result == text_read::ok) {
            EXPECT_EQ(std::string(buffer.data(), c.content.size()), c.content);
            EXPECT_EQ(buffer[c.content.size()], '\0');
            EXPECT_EQ(length, c.content.size());  // past a NUL inside too
        }
        if (c.missing) {
            EXPECT_EQ(why.system_error, ENOENT);
        }
        EXPECT_EQ(buffer[16384], '#');  // never past the capacity
    }
    char small[1] = {'#'};
    ts::write_file(dir.file("one"), "x");
    EXPECT_EQ(read_text_file(dir.file("one").c_str(), small, 1), text_read::too_large);
    ts::write_file(dir.file("none"), "");
    EXPECT_EQ(read_text_file(dir.file("none").c_str(), small, 1), text_read::ok);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(read_text_file(dir.file("none").c_str(), small, 0), text_read::too_large);
    // A directory opens on Linux but has no text to give.
    input_refusal why;
    EXPECT_EQ(read_text_file(dir.path.c_str(), small, 1, &why), text_read::refused);
    EXPECT_TRUE(why.not_regular);
}

TEST(FileOps, Writes) {
    ts::temp_dir dir;
    const std::string path = dir.file("out.json");
    ASSERT_TRUE(write_text_file(path.c_str(), "{\n}\n"));
    EXPECT_EQ(ts::read_file(path), "{\n}\n");
    // The empty text empties an existing file.
    ASSERT_TRUE(write_text_file(path.c_str(), ""));
    EXPECT_TRUE(ts::file_exists(path));
    EXPECT_EQ(ts::read_file(path), "");
    const std::string bytes("\r\n\0\xff", 4);  // no line-end translation, NULs kept
    ASSERT_TRUE(write_whole_file(path.c_str(), bytes.data(), bytes.size()));
    EXPECT_EQ(ts::read_file(path), bytes);
    ASSERT_TRUE(write_whole_file(path.c_str(), "abc", 3));
    EXPECT_EQ(ts::read_file(path), "abc");
    // A folder that does not exist cannot be written into.
    EXPECT_FALSE(write_text_file(dir.file("no/such.json").c_str(), "x"));
}

// /dev/full takes every write into the stream's buffer and then refuses the
// flush: only a writer that checks the flush and the close sees the failure.
TEST(FileOps, FullDiskFailsEveryWriter) {
    if (access("/dev/full", W_OK) != 0) {
        if (ts::in_ci()) FAIL() << "no /dev/full";
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string big(1 << 20, 'b');
    struct full_case {
        const char *name;
        bool (*write)(const std::string &);
    };
    const std::vector<full_case> cases = {
        {"write_text_file small", [](const std::string &) { return write_text_file("/dev/full", "{\n}\n"); }},
        {"write_text_file big", [](const std::string &b) { return write_text_file("/dev/full", b.c_str()); }},
        {"write_whole_file small", [](const std::string &) { return write_whole_file("/dev/full", "x", 1); }},
        {"write_whole_file big", [](const std::string &b) { return write_whole_file("/dev/full", b.data(), b.size()); }},
    };
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.write(big));
    }
}

// Writes go through a temporary file: a write that cannot finish leaves the
// previous file exactly as it was and no temporary file behind.
TEST(FileOps, FailedWriteKeepsPreviousFile) {
    ts::tiny_tmpfs fs(64 * 1024);
    CORVANE_NEED_TMPFS(fs);
    const std::string path = fs.file("report.html");
    ASSERT_TRUE(write_text_file(path.c_str(), "previous complete report"));
    const std::string big(256 * 1024, 'x');  // more than the disk holds
    EXPECT_FALSE(write_whole_file(path.c_str(), big.data(), big.size()));
    EXPECT_EQ(ts::read_file(path), "previous complete report");
    staged_file s;
    ASSERT_TRUE(staged_file_open(&s, path.c_str()));
    EXPECT_FALSE(staged_file_commit(&s, fwrite(big.data(), 1, big.size(), s.file) == big.size()));
    EXPECT_EQ(ts::read_file(path), "previous complete report");
    // A writer that gave up on its own also leaves the old file.
    ASSERT_TRUE(staged_file_open(&s, path.c_str()));
    fputs("half", s.file);
    staged_file_abort(&s);
    EXPECT_EQ(ts::read_file(path), "previous complete report");
    EXPECT_EQ(ts::shell("test \"$(ls -A '" + fs.dir.path + "')\" = report.html"), 0);
}

// The outputs of one run: each is finished into the set, nothing replaces
// its earlier file until the set is placed, a set never placed (or one whose
// later output failed) leaves every earlier file and no temporary file. The
// placing of two makes no file for its lock.
TEST(FileOps, OutputsOfOneRunGoInPlaceTogether) {
    ts::temp_dir dir;
    const std::string page = dir.file("r.html"), json = dir.file("r.json");
    const auto earlier = [&] {
        ts::write_file(page, "earlier page");
        ts::write_file(json, "earlier json");
    };
    const auto listing = [&] {
        return ts::shell("test \"$(ls -A '" + dir.path + "' | tr '\\n' ' ')\" = 'r.html r.json '");
    };
    earlier();
    {
        output_set set;
        ASSERT_TRUE(write_text_file(page.c_str(), "new page", &set));
        ASSERT_TRUE(write_text_file(json.c_str(), "new json", &set));
        EXPECT_EQ(set.count, 2u);
        EXPECT_EQ(ts::read_file(page), "earlier page");  // complete, not yet in place
        size_t failed = 99;
        ASSERT_TRUE(output_set_place(&set, &failed));
        EXPECT_EQ(failed, 99u);
        EXPECT_EQ(set.count, 0u);
    }
    EXPECT_EQ(ts::read_file(page), "new page");
    EXPECT_EQ(ts::read_file(json), "new json");
    EXPECT_EQ(listing(), 0);
    // A set left unplaced (a later output failed) removes what it holds.
    earlier();
    {
        output_set set;
        ASSERT_TRUE(write_text_file(page.c_str(), "new page", &set));
        EXPECT_FALSE(write_text_file(dir.file("no/such/r.json").c_str(), "new json", &set));
    }
    EXPECT_EQ(ts::read_file(page), "earlier page");
    EXPECT_EQ(listing(), 0);
    // A rename that fails stops the placing there: what follows is removed.
    {
        output_set set;
        ASSERT_TRUE(write_text_file(page.c_str(), "new page", &set));
        ASSERT_TRUE(write_text_file(json.c_str(), "new json", &set));
        ASSERT_EQ(unlink(set.files[0].temp_path), 0);
        size_t failed = 99;
        EXPECT_FALSE(output_set_place(&set, &failed));
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(ts::read_file(page), "earlier page");
    EXPECT_EQ(ts::read_file(json), "earlier json");
    EXPECT_EQ(listing(), 0);
    // A later rename that fails leaves the first output new beside the
    // second one old: the note that names both stays to say so.
    {
        output_set set;
        ASSERT_TRUE(write_text_file(page.c_str(), "new page", &set));
        ASSERT_TRUE(write_text_file(json.c_str(), "new json", &set));
        ASSERT_EQ(unlink(set.files[1].temp_path), 0);
        size_t failed = 99;
        EXPECT_FALSE(output_set_place(&set, &failed));
        EXPECT_EQ(failed, 1u);
    }
    EXPECT_EQ(ts::read_file(page), "new page");
    EXPECT_EQ(ts::read_file(json), "earlier json");
    const std::vector<std::string> notes = placing_notes(dir.path);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(ts::read_file(dir.file(notes[0])), page + "\n" + json + "\n");
    ASSERT_EQ(unlink(dir.file(notes[0]).c_str()), 0);
    earlier();
    // The first output placed alone, the second having failed to be
    // written: the note names both and stays; with nothing placed it goes.
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "the first placed" : "nothing placed");
        {
            output_set set;
            ASSERT_TRUE(write_text_file(page.c_str(), "new page", &set));
            if (!placed) {
                ASSERT_EQ(unlink(set.files[0].temp_path), 0);
            }
            const char *const unwritten[] = {json.c_str()};
            EXPECT_EQ(output_set_place(&set, nullptr, unwritten, 1), placed);
        }
        EXPECT_EQ(ts::read_file(page), placed ? "new page" : "earlier page");
        EXPECT_EQ(ts::read_file(json), "earlier json");
        const std::vector<std::string> kept = placing_notes(dir.path);
        ASSERT_EQ(kept.size(), placed ? 1u : 0u);
        if (!placed) continue;
        EXPECT_EQ(ts::read_file(dir.file(kept[0])), page + "\n" + json + "\n");
        ASSERT_EQ(unlink(dir.file(kept[0]).c_str()), 0);
        earlier();
    }
    // A set holds output_set_max outputs; one more is refused and removed.
    {
        output_set set;
        for (size_t i = 0; i < output_set_max; ++i)
            ASSERT_TRUE(write_text_file(dir.file("o" + std::to_string(i)).c_str(), "x", &set));
        EXPECT_FALSE(write_text_file(json.c_str(), "new json", &set));
    }
    EXPECT_EQ(listing(), 0);
}

// While a run renames its outputs it holds the lock of each folder, once
// whatever the spelling or link that leads to it, with the note beside the
// outputs, which names them by the folder's real path whatever the
// spelling; releasing it removes the notes and lets the next run in. The lock
// is the folder's own: no file is made for it, and whatever stands at the
// name of an earlier build's lock file is left alone. A set of one output
// takes no lock. A lock that cannot be taken stops the placing with nothing
// replaced, and the lock file's name is never an output.
TEST(FileOps, PlacingTakesTheFoldersLocks) {
    ts::temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("a").c_str(), dir.file("to-a").c_str()), 0);
    const std::string page = dir.file("a/r.html"), other = dir.file("b/r.json");
    {
        output_lock lock;
        char why[256] = "untouched";
        for (const std::string &json : {dir.file("b/../a/r.json"), dir.file("to-a/r.json")}) {
            SCOPED_TRACE(json);
            const char *same_folder[] = {page.c_str(), json.c_str()};
            ASSERT_TRUE(output_lock_take(&lock, same_folder, 2, why, sizeof why));
            EXPECT_STREQ(why, "");
            EXPECT_EQ(lock.count, 1u);  // one folder, one lock
            const std::vector<std::string> notes = placing_notes(dir.file("a"));
            ASSERT_EQ(notes.size(), 1u);
            const std::string real = real_path(dir.file("a"));
            EXPECT_EQ(ts::read_file(dir.file("a/" + notes[0])), real + "/r.html\n" + real + "/r.json\n");
            output_lock_release(&lock, false);
            EXPECT_TRUE(placing_notes(dir.file("a")).empty());
        }
        // Two folders: two locks, a note in each; taken again at once, as
        // the first were released.
        const char *two_folders[] = {page.c_str(), other.c_str()};
        ASSERT_TRUE(output_lock_take(&lock, two_folders, 2, why, sizeof why));
        EXPECT_EQ(lock.count, 2u);
        EXPECT_EQ(placing_notes(dir.file("a")).size(), 1u);
        EXPECT_EQ(placing_notes(dir.file("b")).size(), 1u);
        output_lock_release(&lock, false);
    }
    EXPECT_TRUE(ts::folder_entries(dir.file("a")).empty());
    EXPECT_TRUE(ts::folder_entries(dir.file("b")).empty());

    // One output alone needs no turn: nothing but the output is made.
    ts::temp_dir single;
    {
        output_set set;
        ASSERT_TRUE(write_text_file(single.file("page.html").c_str(), "page", &set));
        ASSERT_TRUE(output_set_place(&set));
    }
    EXPECT_EQ(ts::folder_entries(single.path), std::vector<std::string>{"page.html"});

    // Whatever stands at the old lock file's name is left as it is, and a
    // link there is not followed: the pair goes in place, nothing is made
    // or opened where the link points.
    ts::temp_dir elsewhere;
    const std::string planted = elsewhere.file("planted");
    const struct {
        const char *name;
        int (*make)(const std::string &path, const std::string &planted);
    } standing[] = {
        {"a folder", [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0755); }},
        {"a FIFO", [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0644); }},
        {"a link to a file to be made elsewhere",
         [](const std::string &p, const std::string &t) { return symlink(t.c_str(), p.c_str()); }},
        {"a link to a device", [](const std::string &p, const std::string &) { return symlink("/dev/zero", p.c_str()); }},
        {"an empty lock file of an earlier build",
         [](const std::string &p, const std::string &) { return ts::write_file(p, ""), 0; }},
    };
    for (const auto &thing : standing) {
        SCOPED_TRACE(thing.name);
        ts::temp_dir folder;
        const std::string lock_path = folder.file(".corvane.lock");
        ASSERT_EQ(thing.make(lock_path, planted), 0);
        struct stat before;
        ASSERT_EQ(lstat(lock_path.c_str(), &before), 0);
        const std::string p = folder.file("r.html"), j = folder.file("r.json");
        {
            output_set set;
            ASSERT_TRUE(write_text_file(p.c_str(), "new page", &set));
            ASSERT_TRUE(write_text_file(j.c_str(), "new json", &set));
            EXPECT_TRUE(output_set_place(&set)) << strerror(errno);
        }
        EXPECT_EQ(ts::read_file(p), "new page");
        EXPECT_EQ(ts::read_file(j), "new json");
        struct stat after;
        ASSERT_EQ(lstat(lock_path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        EXPECT_EQ(ts::folder_entries(folder.path).size(), 3u);
        EXPECT_TRUE(ts::folder_entries(elsewhere.path).empty());
    }

    // A folder that cannot be opened for its lock: nothing is held, no note
    // stays, and the words name the folder and the system's reason.
    {
        output_lock lock;
        char why[256];
        const std::string gone = dir.file("gone/r.json");
        const char *destinations[] = {page.c_str(), gone.c_str()};
        errno = 0;
        EXPECT_FALSE(output_lock_take(&lock, destinations, 2, why, sizeof why));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(std::string(why), "cannot lock folder '" + dir.file("gone") + "': No such file or directory");
        EXPECT_EQ(lock.count, 0u);
        EXPECT_TRUE(placing_notes(dir.file("a")).empty());
    }

    // The lock file's name is never written over, by its name or through a
    // link: a Windows run locks that file.
    const std::string lock_file = dir.file("a/.corvane.lock");
    ts::write_file(lock_file, "");
    const std::string link = dir.file("to-lock.html");
    ASSERT_EQ(symlink(lock_file.c_str(), link.c_str()), 0);
    for (const std::string &path : {lock_file, link}) {
        SCOPED_TRACE(path);
        char words[128];
        EXPECT_TRUE(output_refused(path.c_str(), words, sizeof words));
        EXPECT_STREQ(words, "the name of its folder's lock file");
        EXPECT_FALSE(write_text_file(path.c_str(), "page"));
    }
    EXPECT_EQ(ts::read_file(lock_file), "");
}

// Only a regular file (or nothing) is ever replaced; a device, FIFO or folder
// is refused before anything is written, and a symlink is written through.
TEST(FileOps, WritesReplaceOnlyRegularFiles) {
    ts::temp_dir dir;
    const std::string fifo = dir.file("pipe.html"), folder = dir.file("folder.html");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string target = dir.file("target.json"), link = dir.file("link.json");
    ts::write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("dangling.json");
    ASSERT_EQ(symlink(dir.file("nowhere/x").c_str(), dangling.c_str()), 0);
    struct target_case {
        const char *name;
        std::string path;
        bool ok;
    };
    const std::vector<target_case> cases = {
        {"missing", dir.file("new.html"), true}, {"regular", target, true},   {"symlink", link, true},
        {"fifo", fifo, false},                   {"folder", folder, false},   {"device", "/dev/null", false},
        {"dangling link", dangling, false},      {"empty", "", false},
    };
    for (const target_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_target_ok(c.path.c_str()), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(write_text_file(c.path.c_str(), "x"));
        }
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_TRUE(write_text_file(link.c_str(), "new"));
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ts::read_file(target), "new");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode is kept
    const std::string fresh = dir.file("new.html");
    ASSERT_TRUE(write_text_file(fresh.c_str(), "y"));
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Inputs: only regular files open, and a FIFO is refused without waiting for
// a writer.
TEST(FileOps, OpenInputFileRefusesNonRegular) {
    ts::temp_dir dir;
    const std::string fifo = dir.file("ref.wav"), plain = dir.file("plain.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ts::write_file(plain, "RIFF");
    input_refusal why;
    FILE *f = open_input_file(plain.c_str(), &why);
    ASSERT_NE(f, nullptr);
    char got[5] = {};
    EXPECT_EQ(fread(got, 1, 4, f), 4u);
    EXPECT_STREQ(got, "RIFF");
    fclose(f);
    const std::vector<std::string> refused = {fifo, dir.path, "/dev/null"};
    for (const std::string &path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open_input_file(path.c_str(), &why), nullptr);
        EXPECT_TRUE(why.not_regular);
        char text[64];
        input_refusal_text(why, text, sizeof text);
        EXPECT_STREQ(text, "not a regular file");
        EXPECT_EQ(open_input_fd(path.c_str(), &why), -1);
        EXPECT_TRUE(why.not_regular);
    }
    EXPECT_EQ(open_input_file(dir.file("missing.wav").c_str(), &why), nullptr);
    EXPECT_FALSE(why.not_regular);
    EXPECT_EQ(why.system_error, ENOENT);
    char text[128];
    input_refusal_text(why, text, sizeof text);
    EXPECT_STREQ(text, "file not found");
    // Any other refusal gives the system's words.
    why = input_refusal{};
    why.system_error = EACCES;
    input_refusal_text(why, text, sizeof text);
    EXPECT_EQ(std::string(text), std::string("cannot open: ") + strerror(EACCES));
}

TEST(FileOps, Directories) {
    ts::temp_dir dir;
    const std::string file = dir.file("plain.txt");
    ts::write_file(file, "x");
    const std::string to_nothing = dir.file("to-nothing"), to_file = dir.file("to-file");
    ASSERT_EQ(symlink(dir.file("gone/zz").c_str(), to_nothing.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), to_file.c_str()), 0);
    // refusal: folder_refusal, what keeps a folder from being made there,
    // as mkdir -p says it.
    struct dir_case {
        const char *name;
        std::string path;
        bool exists, directory, ensured;
        int refusal;
    };
    const std::vector<dir_case> cases = {
        {"existing directory", dir.path, true, true, true, 0},
        {"regular file", file, true, false, true, ENOTDIR},  // EEXIST counts as success
        {"missing path", dir.file("missing"), false, false, true, 0},
        {"missing parent", dir.file("a/b"), false, false, false, 0},  // the one-level caller's to say
        {"below a regular file", file + "/sub", false, false, false, ENOTDIR},
        {"two levels below a regular file", file + "/sub/deeper", false, false, false, ENOTDIR},
        {"a link to nothing", to_nothing, false, false, true, EEXIST},  // mkdir's EEXIST again
        {"a link to a file", to_file, true, false, true, ENOTDIR},
        {"below a link to nothing", to_nothing + "/sub", false, false, false, 0},
        {"no name", "", false, false, false, ENOENT},
    };
    for (const dir_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_exists(c.path.c_str()), c.exists);
        EXPECT_EQ(is_directory(c.path.c_str()), c.directory);
        EXPECT_EQ(folder_refusal(c.path.c_str()), c.refusal);
        EXPECT_EQ(ensure_directory(c.path.c_str()), c.ensured);
    }
    EXPECT_FALSE(path_exists(dir.file("gone").c_str()));  // nothing made through the link
    EXPECT_TRUE(is_directory(dir.file("missing").c_str()));  // made by ensure_directory
    struct stat st;
    ASSERT_EQ(stat(dir.file("missing").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    EXPECT_TRUE(ensure_directory(dir.file("missing").c_str()));
    EXPECT_FALSE(is_directory(file.c_str()));
}

// A copy of this test program, started through a symlink in another folder,
// finds the copy's real folder; one byte less capacity than that needs fails.
TEST(FileOps, ExecutableDirectoryThroughSymlink) {
    ASSERT_EQ(probed, 0);
    ts::temp_dir dir;
    const std::string bin = dir.file("bin"), links = dir.file("links");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
    ASSERT_EQ(ts::shell("cp /proc/" + std::to_string(getpid()) + "/exe '" + bin + "/copy'"), 0);
    ASSERT_EQ(symlink((bin + "/copy").c_str(), (links + "/run").c_str()), 0);
    const std::string want = real_path(bin);
    ASSERT_FALSE(want.empty());

    auto probe = [&](size_t capacity) {
        const std::string out = dir.file("probe.txt");
        const int rc = ts::shell("CORVANE_EXEDIR_PROBE=" + std::to_string(capacity) + " '" + links + "/run' > '" + out +
                                 "' 2>/dev/null");
        return rc == 0 ? ts::read_file(out) : "exit " + std::to_string(rc);
    };
    EXPECT_EQ(probe(want.size() + 1), "1 " + want + "|#\n");
    EXPECT_EQ(probe(4096), "1 " + want + "|#\n");
    EXPECT_EQ(probe(want.size()), "0\n");
    EXPECT_EQ(probe(0), "0\n");

    // In this process too: the folder that holds the running test program.
    char here[4096];
    ASSERT_TRUE(executable_directory(here, sizeof here));
    EXPECT_EQ(std::string(here), real_path(std::string("/proc/self/exe")).substr(0, strlen(here)));
    EXPECT_NE(std::string(here).back(), '/');
}
