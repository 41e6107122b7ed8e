// 64-bit file positions: seeks, positions and sizes beyond 4 GiB, on a
// sparse file so the test costs no disk space.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/file_pos.h"
#include "test_support.h"

namespace {

TEST(FilePos, PositionsAndSizesBeyondFourGiB) {
    ts::temp_dir dir;
    const std::string path = dir.file("sparse.bin");
    const int64_t far = (INT64_C(1) << 32) + 12345;  // past what 32 bits can hold
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(file_seek_to(f, far));
    EXPECT_EQ(file_position(f), far);
    ASSERT_EQ(fputc('x', f), 'x');
    ASSERT_EQ(fclose(f), 0);

    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_size_of(f), far + 1);
    ASSERT_TRUE(file_seek_to(f, far));
    EXPECT_EQ(fgetc(f), 'x');
    ASSERT_TRUE(file_seek_end(f));
    EXPECT_EQ(file_position(f), far + 1);
    EXPECT_FALSE(file_seek_to(f, -1));
    EXPECT_EQ(file_position(f), far + 1);  // a refused seek leaves the position
    fclose(f);
}

}  // namespace
