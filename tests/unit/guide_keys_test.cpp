// The technical guide's table of configuration keys against the key tables
// the loaders read: every key of every section stands in it once, with its
// kind and its built-in default, and nothing else does.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config_keys.h"
#include "test_support.h"

namespace {

// One table row of the guide, keyed elsewhere by "section.key": its kind cell and its default
// cell, each as the text between the bars with the surrounding blanks dropped.
struct row {
    std::string kind, default_text;
};

// The rows "| `section` | `key` | kind | default | meaning |" of the guide.
std::map<std::string, row> guide_rows() {
    std::map<std::string, row> rows;
    std::istringstream in(ts::read_file(std::string(CORVANE_SOURCE_DIR) + "/docs/guide.md"));
    for (std::string line; std::getline(in, line);) {
        // Only rows whose first cell opens with a backtick count, so header and separator rows and
        // rows of other tables are passed over.
        if (line.compare(0, 3, "| `") != 0) continue;
        std::vector<std::string> cells;
        // Each cell runs from one past the blank after a bar to just before the next " |", so "|
        // `a` | `b` | x | y | z |" gives "`a`", "`b`", "x", "y" and "z", and the final bar ends
        // the walk.
        size_t at = 1;
        for (size_t bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
            cells.push_back(line.substr(at + 1, bar - at - 1));
        // A row is a key row only when it has five cells and a backticked key cell; a " |" inside
        // a cell would add a cell and drop the row.
        if (cells.size() != 5 || cells[1].size() < 2 || cells[1].front() != '`') continue;
        const std::string section = cells[0].substr(1, cells[0].size() - 2);
        const std::string key = cells[1].substr(1, cells[1].size() - 2);
        // emplace keeps the first row and reports false for a repeated "section.key", so a key
        // listed twice fails the test.
        EXPECT_TRUE(rows.emplace(section + "." + key, row{cells[2], cells[3]}).second) << "twice: " << key;
    }
    return rows;
}

// %g keeps six significant digits and drops trailing zeros: 0.25 gives "0.25", 48000 gives
// "48000", 1000000 gives "1e+06", so the guide must write defaults in that form.
std::string number(double v) {
    char text[64];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Each key found is erased from rows, so after every section has run, whatever is left in the map
// is a guide row with no key behind it.
template <typename S>
void expect_section(const char *label, std::map<std::string, row> *rows) {
    for (const config_key<S> &k : config_section<S>::keys) {
        const std::string name = std::string(label) + "." + k.name;
        SCOPED_TRACE(name);
        const auto found = rows->find(name);
        if (found == rows->end()) {
            ADD_FAILURE() << "the guide has no row for " << name;
            continue;
        }
        // Copied before the erase, which invalidates found.
        const row r = found->second;
        rows->erase(found);
        // Indexed by k.kind, so the order of these names has to follow the order of the kind
        // values.
        const char *kinds[] = {"number", "integer", "count", "bool", "text", "count or list", "list"};
        EXPECT_EQ(r.kind, kinds[k.kind]);
        // The default as the guide writes it: the value alone, or the value
        // a rule starts from followed by the rule in words.
        std::string expected;
        const bool flag = k.kind == key_bool;
        switch (k.builtin.rule) {
            // Exact match: text defaults in double quotes, bool keys as true or false for a
            // nonzero or zero value, every other kind through number().
            case builtin_value:
                expected = k.builtin.text ? "\"" + std::string(k.builtin.text) + "\""
                                          : flag ? (k.builtin.value != 0.0 ? "true" : "false")
                                                 : number(k.builtin.value);
                EXPECT_EQ(r.default_text, expected);
                break;
            // Only the start is held to the code: a value of 1024 must open with "1024 at 48 kHz",
            // and any words may follow.
            case builtin_rate_scaled:
                expected = number(k.builtin.value) + " at 48 kHz";
                EXPECT_EQ(r.default_text.compare(0, expected.size(), expected), 0) << r.default_text;
                break;
            // The start must be the value the rule begins from and an opening parenthesis, for
            // example "false (" for a bool key, with the rule in words after it.
            case builtin_by_rule:
                expected = (flag ? (k.builtin.value != 0.0 ? "true" : "false") : number(k.builtin.value)) + " (";
                EXPECT_EQ(r.default_text.compare(0, expected.size(), expected), 0) << r.default_text;
                break;
            case builtin_none:
                EXPECT_TRUE(r.default_text.compare(0, 7, "not set") == 0 || r.default_text == "none")
                    << r.default_text;
                break;
        }
    }
}

}  // namespace

TEST(GuideKeys, TheTableIsTheKeyTables) {
    std::map<std::string, row> rows = guide_rows();
    // More than 60 rows shows the parser found the table at all before any per-key check runs.
    ASSERT_GT(rows.size(), 60u);
    const analysis_settings sections{};
    config_for_each_section(sections, [&](const auto &section) {
        using S = std::decay_t<decltype(section)>;
        expect_section<S>(config_section<S>::name, &rows);
    });
    // These two key tables are not visited by config_for_each_section and are checked under their
    // own labels.
    expect_section<defaults_general_settings>("general (defaults file)", &rows);
    expect_section<alignment_settings>("alignment", &rows);
    // Collects the leftover keys into one message so a single failure names all of them.
    std::string left;
    for (const auto &r : rows) left += r.first + " ";
    EXPECT_TRUE(rows.empty()) << "rows for keys that do not exist: " << left;
}
