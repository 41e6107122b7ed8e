// The lines and the report of `corvane trim` from hand-made matches, and the
// seconds-to-frames conversion of its search window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/trim.h"
#include "core/json_writer.h"

namespace {

// A match found on channel 1 at a sample offset past 2^32, with four repetition PSRs. 11.125 and
// 9.999 check two-decimal rounding (11.12 and 10.00), and 9.999 checks the six-decimal JSON form.
sync_match found_match() {
    sync_match m{};
    m.found = 1;
    m.sample_offset = 123456789012LL;
    m.channel = 1;
    m.psr = 41.234;
    m.similarity = 0.98765;
    m.rep_count = 4;
    const double reps[4] = {10.0, 11.125, 12.5, 9.999};
    for (int i = 0; i < 4; ++i) m.rep_psr[i] = reps[i];
    return m;
}

// PSR 41.234 prints as 41.23 and similarity 0.98765 as 0.988. A match with rep_count 0 ends its
// line without the "(reps: ...)" list.
TEST(Trim, OccurrenceLines) {
    const sync_match found = found_match();
    sync_match bare = found;
    bare.rep_count = 0;
    testing::internal::CaptureStdout();
    print_sync_occurrence("leading", &found);
    print_sync_occurrence("trailing", &bare);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  leading: channel 1, sample 123456789012, PSR 41.23, similarity 0.988 (reps: 10.00 11.12 12.50 10.00)\n"
              "  trailing: channel 1, sample 123456789012, PSR 41.23, similarity 0.988\n");
}

// The order of checks shows in the texts. Channel -1 gives the bare "not detected" message. A PSR
// below 6.0 is reported before any low similarity, as the zeroed match shows. A NaN PSR is not
// treated as below threshold, so the similarity test decides that case. Where rounding would make
// a value look equal to its threshold, more decimals are printed, so 0.119 against 0.12 shows
// three places.
TEST(Trim, FailureTexts) {
    // One match is reused, and each case overwrites only channel, PSR and similarity.
    sync_match m{};
    const struct {
        const char *name;
        int32_t channel;
        double psr, similarity;
        const char *text;
    } cases[] = {
        {"no channel", -1, 0.0, 0.0, "error: sync tone not detected (leading)\n"},
        {"zeroed match", 0, 0.0, 0.0, "error: PSR below threshold (leading): got 0.00, need 6.00\n"},
        {"weak", 2, 5.994, 0.9, "error: PSR below threshold (leading): got 5.99, need 6.00\n"},
        // A figure just under its threshold never prints as equal to it.
        {"just under the PSR", 1, 5.9996, 0.9, "error: PSR below threshold (leading): got 5.9996, need 6.0000\n"},
        {"unlike the tone", 0, 6.0, 0.119,
         "error: sync tone not detected (leading): the strongest match does not resemble the sync tone (similarity "
         "0.119, need 0.120)\n"},
        {"psr not a number", 0, std::nan(""), 0.05,
         "error: sync tone not detected (leading): the strongest match does not resemble the sync tone (similarity "
         "0.05, need 0.12)\n"},
    };
    for (const auto &c : cases) {
        m.channel = c.channel;
        m.psr = c.psr;
        m.similarity = c.similarity;
        testing::internal::CaptureStderr();
        print_sync_tone_failure("leading", &m, 6.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.name;
    }
}

// Each member is written at six decimals with a trailing comma, which leaves the object open.
TEST(Trim, RepetitionMembersStopAtTheFirstRefusal) {
    const sync_match m = found_match();
    char buffer[trim_report_capacity];
    size_t pos = 0;
    ASSERT_TRUE(json_begin_object(buffer, sizeof buffer, &pos));
    EXPECT_TRUE(write_rep_psr_json(buffer, sizeof buffer, &pos, "leading", &m));
    EXPECT_EQ(std::string(buffer), "{\n    \"leading_rep_psr_0\": 10.000000,\n    \"leading_rep_psr_1\": 11.125000,\n"
                                   "    \"leading_rep_psr_2\": 12.500000,\n    \"leading_rep_psr_3\": 9.999000,\n");
    // Room for two members only.
    const size_t two = std::string("{\n    \"leading_rep_psr_0\": 10.000000,\n    \"leading_rep_psr_1\": 11.125000,\n")
                           .size() + 1;
    pos = 0;
    // The capacity holds exactly two members plus the terminator.
    ASSERT_TRUE(json_begin_object(buffer, two, &pos));
    EXPECT_FALSE(write_rep_psr_json(buffer, two, &pos, "leading", &m));
    // After the refused third member, pos stays at the end of the second.
    EXPECT_EQ(pos, two - 1);
    sync_match none{};
    // A match with rep_count 0 writes nothing, so it succeeds even in a full buffer.
    EXPECT_TRUE(write_rep_psr_json(buffer, two, &pos, "trailing", &none));
}

TEST(Trim, ReportDocument) {
    const sync_match lead = found_match();
    // The trailing match differs in offset and channel, so the test can tell its members from the
    // leading ones.
    sync_match trail = found_match();
    trail.sample_offset = 200000000000LL;
    trail.channel = 0;
    std::vector<char> buffer(trim_report_capacity);
    ASSERT_TRUE(trim_report_json(buffer.data(), buffer.size(), "in\tput.wav", &lead, &trail, 123456825012LL,
                                 200000000000LL));
    const std::string doc(buffer.data());
    // A tab in the input path is escaped as \t. The 35 characters are the opening brace and the
    // whole input_file line.
    EXPECT_EQ(doc.substr(0, 35), "{\n    \"input_file\": \"in\\tput.wav\",\n");
    EXPECT_NE(doc.find("    \"leading_sample_offset\": 123456789012,\n    \"leading_channel\": 1,\n"
                       "    \"leading_psr\": 41.234000,\n    \"leading_similarity\": 0.987650,\n"
                       "    \"leading_rep_psr_0\": 10.000000,\n"),
              std::string::npos);
    EXPECT_NE(doc.find("    \"trailing_rep_psr_3\": 9.999000,\n    \"sync_point\": 123456825012,\n"
                       "    \"trim_point\": 200000000000\n}\n"),
              std::string::npos);
    // A buffer one byte short of the document refuses it.
    std::vector<char> small(doc.size());
    // The document needs doc.size() + 1 bytes to hold its terminator.
    EXPECT_FALSE(trim_report_json(small.data(), small.size(), "in\tput.wav", &lead, &trail, 123456825012LL,
                                  200000000000LL));
}

// seconds × rate gives the frames: 45 s at 48000 Hz is 2,160,000. About 1.5 frames comes out as 2.
// Zero, negative or NaN seconds and a zero rate give 0, and a product beyond int64 range saturates
// at INT64_MAX.
TEST(Trim, WindowFrames) {
    const struct {
        double seconds;
        uint32_t rate;
        int64_t frames;
    } cases[] = {
        {45.0, 48000, 2160000}, {0.5 / 44100.0 * 3, 44100, 2}, {0.0, 48000, 0},   {-1.0, 48000, 0},
        {std::nan(""), 48000, 0}, {1e300, 48000, INT64_MAX},     {45.0, 0, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(trim_window_frames(c.seconds, c.rate), c.frames) << c.seconds;
}

}  // namespace
