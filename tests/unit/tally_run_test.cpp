// The run's path rules: the JSON name beside the page, and the folders made
// for the page.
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
    ts::write_file("file", "x");
    EXPECT_FALSE(create_output_folders("file/sub/s.html"));
    EXPECT_FALSE(create_output_folders((std::string(4090, 'a') + "/s.html").c_str()));  // over 4095 characters
}
