// The one door to the heap: overflow-checked sizes, blocks of every kind,
// and the hook that refuses exactly one request, also across threads.
#include "core/alloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "core/text_buffer.h"

TEST(Alloc, SizesAreCheckedForOverflow) {
    struct size_case {
        const char *name;
        uint64_t count, size;
        bool fits;
    };
    const size_case cases[] = {
        {"zero count", 0, 8, true},
        {"zero size", UINT64_MAX, 0, true},
        {"largest that fits", PTRDIFF_MAX / 8, 8, true},
        {"one more", PTRDIFF_MAX / 8 + 1, 8, false},
        {"2^60 frames of doubles", uint64_t{1} << 60, 8, false},
        {"both huge", UINT64_MAX, UINT64_MAX, false},
    };
    for (const size_case &c : cases) {
        size_t bytes = 12345;
        EXPECT_EQ(alloc_size(c.count, c.size, &bytes), c.fits) << c.name;
        if (c.fits) {
            EXPECT_EQ(bytes, c.count * c.size) << c.name;
        }
    }
    // A request that cannot be sized is refused before the heap is asked
    // (so it costs no request number either).
    const uint64_t before = alloc_requests();
    EXPECT_EQ(alloc_block(uint64_t{1} << 61, 8), nullptr);
    EXPECT_EQ(alloc_block_zeroed(UINT64_MAX, 2), nullptr);
    EXPECT_EQ(alloc_block_large(uint64_t{1} << 62, 16), nullptr);
    EXPECT_FALSE(alloc_array<double>(UINT64_MAX));
    EXPECT_EQ(alloc_requests(), before);
}

TEST(Alloc, BlocksOfEveryKind) {
    heap_array<double> empty = alloc_array<double>(0);
    EXPECT_TRUE(empty);  // a valid block of its own, not a refusal
    heap_array<uint8_t> zeroed = alloc_array_zeroed<uint8_t>(4096);
    ASSERT_TRUE(zeroed);
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0) << i;
    // A large block (beyond 2 MiB) is aligned for huge pages and usable to its end.
    const uint64_t n = (uint64_t{3} << 20) / sizeof(double) + 5;
    heap_array<double> large = alloc_array_large<double>(n);
    ASSERT_TRUE(large);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.get()) % (uintptr_t{2} << 20), 0u);
    large[0] = 1.0;
    large[n - 1] = 2.0;
    EXPECT_EQ(large[0] + large[n - 1], 3.0);
    heap_object<std::atomic<int>> object = alloc_object<std::atomic<int>>(7);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->load(), 7);
}

TEST(Alloc, TheHookRefusesExactlyTheNthRequest) {
    for (uint64_t nth = 1; nth <= 5; ++nth) {
        alloc_refuse_nth(nth);
        for (uint64_t k = 1; k <= 7; ++k) {
            void *p = k % 2 ? alloc_block(16, 1) : alloc_block_zeroed(2, 8);
            EXPECT_EQ(p == nullptr, k == nth) << "request " << k << " with the " << nth << "th refused";
            std::free(p);
        }
    }
    alloc_refuse_nth(3);
    alloc_refuse_nth(0);  // switched off before it fired
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(alloc_array<double>(4));

    // A refused growth keeps the old block: the contents stay where they were.
    char *block = static_cast<char *>(alloc_block(4, 1));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    alloc_refuse_nth(1);
    EXPECT_EQ(alloc_block_resize(block, 1 << 20, 1), nullptr);
    EXPECT_STREQ(block, "abc");
    char *grown = static_cast<char *>(alloc_block_resize(block, 1 << 20, 1));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "abc");
    std::free(grown);

    // Objects, and the growth of every text_buffer, go through the same door.
    alloc_refuse_nth(1);
    EXPECT_FALSE(alloc_object<int>(1));
    text_buffer b;
    text_buffer_init(&b);
    alloc_refuse_nth(1);
    EXPECT_FALSE(text_buffer_append(&b, "x"));
    EXPECT_EQ(b.data, nullptr);
    EXPECT_TRUE(text_buffer_append(&b, "x"));
    text_buffer_free(&b);
}

// The checks ask for memory on two threads at once: among their requests
// exactly one is refused, whichever thread makes it.
TEST(Alloc, TheHookRefusesOneRequestAcrossThreads) {
    constexpr int per_thread = 20000;
    for (uint64_t nth : {uint64_t{1}, uint64_t{777}, uint64_t{2 * per_thread}}) {
        std::atomic<int> refused{0};
        auto work = [&refused] {
            for (int k = 0; k < per_thread; ++k) {
                void *p = alloc_block(8, 1);
                if (!p) ++refused;
                std::free(p);
            }
        };
        alloc_refuse_nth(nth);
        std::thread other(work);
        work();
        other.join();
        EXPECT_EQ(refused.load(), 1) << nth;
    }
    alloc_refuse_nth(0);
}
