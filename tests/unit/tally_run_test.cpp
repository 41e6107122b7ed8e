// The run's path rules: the JSON name beside the page, and the folders made
// for the page.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "tally/run.h"
#include "test_support.h"

TEST(TallyRun, JsonPathBesideThePage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"summary.html", "summary.json"}, {"out/sub/summary.htm", "out/sub/summary.json"},
        {"x.HTML", "x.json"},             {"x.HTM", "x.json"},
        {"x.Html", "x.Html.json"},        {"noext", "noext.json"},
        {"a.html.bak", "a.html.bak.json"}};
    for (const auto &c : cases) EXPECT_EQ(summary_json_path(c.first.c_str()).c_str(), c.second) << c.first;
}

TEST(TallyRun, OutputFoldersAreMadeALevelAtATime) {
    ts::in_temp_dir here;
    EXPECT_TRUE(create_output_folders("summary.html"));
    EXPECT_TRUE(create_output_folders("/summary.html"));  // the only separator leads: nothing to make
    EXPECT_TRUE(create_output_folders("out/sub/summary.htm"));
    EXPECT_TRUE(is_directory("out/sub"));
    EXPECT_TRUE(create_output_folders("out/sub/again.html"));
    // A backslash separates nothing on POSIX systems: no stray folder.
    EXPECT_TRUE(create_output_folders("C:\\reports\\summary.html"));
    EXPECT_FALSE(path_exists("C:\\reports"));
    EXPECT_FALSE(path_exists("C:"));
    EXPECT_TRUE(create_output_folders("a\\b/c.html"));
    EXPECT_TRUE(is_directory("a\\b"));
    EXPECT_FALSE(path_exists("a"));
}

// What keeps a folder of -o from being made is told before anything is made
// (output_folders_refusal) and again by the making, with the same reason.
TEST(TallyRun, OutputFoldersThatCannotBeMadeSayWhy) {
    struct row {
        const char *name;
        std::string output;
        int reason;
    };
    const row rows[] = {
        {"nothing to make", "s.html", 0},
        {"every level missing", "new/a/b/s.html", 0},
        {"a file as the folder", "file/s.html", ENOTDIR},
        {"a file above the folder", "file/sub/s.html", ENOTDIR},
        {"a link to a file", "to-file/sub/s.html", ENOTDIR},
        {"a link to nothing as the folder", "to-nothing/s.html", EEXIST},
        {"a link to nothing above the folder", "to-nothing/sub/s.html", EEXIST},
        {"a link to nothing further down", "here/to-nothing/s.html", EEXIST},
        {"over 4095 characters", std::string(4090, 'a') + "/s.html", ENAMETOOLONG},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ts::in_temp_dir here;
        ts::write_file("file", "x");
        ASSERT_EQ(mkdir("here", 0755), 0);
        ASSERT_EQ(symlink("file", "to-file"), 0);
        ASSERT_EQ(symlink("gone/zz", "to-nothing"), 0);
        ASSERT_EQ(symlink("../gone/zz", "here/to-nothing"), 0);
        EXPECT_EQ(output_folders_refusal(r.output.c_str()), r.reason);
        EXPECT_FALSE(path_exists("new"));  // the looking made nothing
        errno = 0;
        EXPECT_EQ(create_output_folders(r.output.c_str()), r.reason == 0);
        EXPECT_EQ(errno, r.reason);
        EXPECT_FALSE(path_exists("gone"));  // nothing made through a link
    }
}
