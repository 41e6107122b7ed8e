// The walk for report files: names, nesting, the excluded summary, links
// that lead back up, and everything that cannot be read being listed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally/discovery.h"
#include "test_support.h"

namespace {

struct found {
    std::vector<std::string> readable, unreadable;
    std::vector<std::string> skipped;  // "path: reason"
};

found walk(const std::string &folder, const char *output = nullptr, bool *ok = nullptr) {
    path_list list;
    path_list_init(&list);
    const bool done = find_report_files(folder.c_str(), output, &list);
    if (ok) *ok = done;
    found f;
    for (size_t i = 0; i < list.count; ++i) (list.unreadable[i] ? f.unreadable : f.readable).push_back(list.items[i]);
    for (size_t i = 0; i < list.skipped_count; ++i)
        f.skipped.push_back(std::string(list.skipped[i].path) + ": " + list.skipped[i].reason);
    path_list_free(&list);
    std::sort(f.readable.begin(), f.readable.end());
    std::sort(f.unreadable.begin(), f.unreadable.end());
    return f;
}

void touch(const std::string &path) { ts::write_file(path, "<p>x</p>"); }

// Folders named name, levels deep below top, with an empty file at the
// bottom; made a level at a time, as the whole path may be too long to name.
int nest(const std::string &top, const std::string &name, int levels, const std::string &file) {
    return ts::shell("python3 -c \"import os,sys\nos.chdir(sys.argv[1])\nfor _ in range(int(sys.argv[3])):\n"
                     "    os.mkdir(sys.argv[2]); os.chdir(sys.argv[2])\nopen(sys.argv[4], 'w').close()\" '" +
                     top + "' " + name + " " + std::to_string(levels) + " " + file);
}

void make_dirs(const std::string &path) { ASSERT_EQ(ts::shell("mkdir -p '" + path + "'"), 0); }

}  // namespace

TEST(TallyDiscovery, CollectsReportNamesInAnyCaseWithNestedPaths) {
    ts::temp_dir dir;
    for (const char *name : {"a.html", "b.HTM", "c.Htm", "d.txt", "e.html.bak"}) touch(dir.file(name));
    make_dirs(dir.file("suite/case1"));
    touch(dir.file("suite/case1/report.html"));
    EXPECT_EQ(walk(dir.path).readable,
              (std::vector<std::string>{"a.html", "b.HTM", "c.Htm", "suite/case1/report.html"}));
    EXPECT_TRUE(walk(dir.path).unreadable.empty());

    ts::temp_dir empty;
    bool ok = false;
    EXPECT_TRUE(walk(empty.path, nullptr, &ok).readable.empty());
    EXPECT_TRUE(ok);
    walk(dir.file("missing"), nullptr, &ok);
    EXPECT_FALSE(ok);
    walk(dir.file("a.html"), nullptr, &ok);
    EXPECT_FALSE(ok);
}

TEST(TallyDiscovery, LeavesOutTheSummaryByAnyPathButNotACopy) {
    ts::temp_dir dir;
    make_dirs(dir.file("sub"));
    touch(dir.file("summary.html"));
    touch(dir.file("copy.html"));
    touch(dir.file("r.html"));
    const std::string other_spelling = dir.file("sub/../summary.html");
    EXPECT_EQ(walk(dir.path, other_spelling.c_str()).readable, (std::vector<std::string>{"copy.html", "r.html"}));
    // Before the summary exists nothing is left out.
    EXPECT_EQ(walk(dir.path, dir.file("new.html").c_str()).readable.size(), 3u);
}

TEST(TallyDiscovery, ListGrowsAndKeepsEveryEntry) {
    path_list list;
    path_list_init(&list);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(path_list_add(&list, "x.html", false));
    ASSERT_TRUE(path_list_add(&list, "y.html", true));
    EXPECT_GE(list.capacity, 65u);
    EXPECT_EQ(list.count, 65u);
    EXPECT_STREQ(list.items[0], "x.html");
    EXPECT_EQ(list.unreadable[0], 0);
    EXPECT_STREQ(list.items[64], "y.html");
    EXPECT_EQ(list.unreadable[64], 1);
    path_list_free(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);
}

// Links are followed, but each folder is walked once, under the first path
// that reaches it (in each folder its own folders come before links, by
// name): a link back up the tree, a link to the folder itself and a second
// way into a sibling folder add nothing; a link to a file is a name of its own.
TEST(TallyDiscovery, WalksEachFolderOnceFollowingLinks) {
    ts::temp_dir dir;
    make_dirs(dir.file("t/a/b/c"));
    make_dirs(dir.file("t/d"));
    for (const char *name : {"t/top.html", "t/a/x.HTML", "t/a/b/y.htm", "t/a/b/c/z.html", "t/d/w.Htm", "t/d/n.txt"})
        touch(dir.file(name));
    ASSERT_EQ(symlink("..", dir.file("t/a/b/up").c_str()), 0);     // back up to a
    ASSERT_EQ(symlink("../../d", dir.file("t/a/b/side").c_str()), 0);  // over to d, reached first this way
    ASSERT_EQ(symlink(".", dir.file("t/self1").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.file("t/self2").c_str()), 0);
    ASSERT_EQ(symlink("top.html", dir.file("t/alias.html").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.file("t/z-alias").c_str()), 0);  // a second name of a
    const found f = walk(dir.file("t"));
    const std::vector<std::string> expected = {"a/b/c/z.html", "a/b/side/w.Htm", "a/b/y.htm", "a/x.HTML",
                                               "alias.html",   "top.html"};
    EXPECT_EQ(f.readable, expected);
    EXPECT_TRUE(f.unreadable.empty());
}

// Only what could be a report may fail the suite: a report name that cannot
// be read is listed as unreadable; a link that leads nowhere under another
// name is nothing; a folder that cannot be opened is set aside with its
// reason, to be told about, not counted.
TEST(TallyDiscovery, ListsWhatCannotBeReadInsteadOfDroppingIt) {
    ts::temp_dir dir;
    touch(dir.file("ok.html"));
    ASSERT_EQ(mkfifo(dir.file("x.html").c_str(), 0644), 0);  // never opened: the walk only looks it up
    ASSERT_EQ(symlink("gone", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("/gone", dir.file("capture.wav").c_str()), 0);
    ASSERT_EQ(symlink("gone.html", dir.file("lost.html").c_str()), 0);
    ASSERT_EQ(symlink("loop.htm", dir.file("loop.htm").c_str()), 0);
    ASSERT_EQ(symlink("round", dir.file("round").c_str()), 0);
    const found f = walk(dir.path);
    EXPECT_EQ(f.readable, (std::vector<std::string>{"ok.html"}));
    EXPECT_EQ(f.unreadable, (std::vector<std::string>{"loop.htm", "lost.html", "x.html"}));
    EXPECT_TRUE(f.skipped.empty());
}

TEST(TallyDiscovery, DepthAndLengthAreBounded) {
    ts::temp_dir dir;
    // 258 levels: the walk enters 256 of them and sets the next aside.
    ASSERT_EQ(nest(dir.path, "d", 258, "deep.html"), 0);
    std::string level256;
    for (int i = 0; i < 256; ++i) level256 += (i ? "/d" : "d");
    found f = walk(dir.path);
    EXPECT_TRUE(f.readable.empty());
    EXPECT_TRUE(f.unreadable.empty());
    EXPECT_EQ(f.skipped, (std::vector<std::string>{level256 + "/d/: deeper than 256 folder levels"}));

    // Names of 255 characters: the path passes 4095 characters part way
    // down, and that entry is listed rather than lost.
    ts::temp_dir long_dir;
    const std::string name(255, 'n');
    ASSERT_EQ(nest(long_dir.path, name, 18, "r.html"), 0);
    f = walk(long_dir.path);
    EXPECT_TRUE(f.readable.empty());
    ASSERT_EQ(f.unreadable.size(), 1u);
    EXPECT_EQ(f.unreadable[0].rfind(name + "/", 0), 0u);
}
