// Outside texts on the console: control characters escaped, everything else
// (a Windows path's backslashes, UTF-8 letters) as typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console_text.h"

TEST(ConsoleText, EscapesControlCharactersOnly) {
    struct row {
        const char *name;
        std::string in, out;
    };
    const std::vector<row> rows = {
        {"plain", "reports/take1.html", "reports/take1.html"},
        {"a forged line", "a\nwrote fake.html (overall: PASS)", "a\\nwrote fake.html (overall: PASS)"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"an escape sequence", "x\x1b[2Jy", "x\\x1b[2Jy"},
        {"other low bytes and DEL", std::string("\x01\x7f", 2), "\\x01\\x7f"},
        {"a C1 control as UTF-8", "a\xc2\x9b" "31mb", "a\\u009b31mb"},
        {"letters beyond ASCII stay", "take \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "take \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"a Windows path stays", "C:\\takes\\new\\take.wav", "C:\\takes\\new\\take.wav"},
        {"empty", "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(std::string(console_text(r.in.c_str())), r.out);
        char cut[8];
        console_text_into(r.in.c_str(), cut, sizeof cut);
        // Cut on a whole escape, never in the middle of one.
        EXPECT_EQ(r.out.compare(0, std::string(cut).size(), cut), 0);
    }
    EXPECT_STREQ(console_text(nullptr), "");
    // A text that needs nothing is handed back as it is.
    const char *plain = "reports/take1.html";
    EXPECT_EQ(console_text(plain), plain);
    // Several texts of one message stay apart.
    const char *a = console_text("a\n");
    const char *b = console_text("b\n");
    EXPECT_STREQ(a, "a\\n");
    EXPECT_STREQ(b, "b\\n");
}
