// Counted, overflow-checked heap requests with one refusal hook for tests.
#include "core/alloc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Requests are numbered from 1 in the order they reach alloc_permitted; the
// one numbered refuse_at (0: none) is refused. The two checks run on two
// threads at once, so both are atomic; exactly one request gets any number.
std::atomic<uint64_t> requests{0};
std::atomic<uint64_t> refuse_at{0};

constexpr size_t HUGE_PAGE = size_t{2} << 20;

}  // namespace

bool alloc_size(uint64_t count, uint64_t size, size_t *bytes) {
    // No object may span more than PTRDIFF_MAX bytes (pointer differences
    // inside it would overflow), and the C runtime refuses such requests too.
    if (size != 0 && count > static_cast<uint64_t>(PTRDIFF_MAX) / size) return false;
    *bytes = static_cast<size_t>(count * size);
    return true;
}

bool alloc_permitted() {
    const uint64_t number = requests.fetch_add(1, std::memory_order_relaxed) + 1;
    return number != refuse_at.load(std::memory_order_relaxed);
}

void alloc_refuse_nth(uint64_t n) {
    refuse_at.store(n == 0 ? 0 : requests.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

uint64_t alloc_requests() { return requests.load(std::memory_order_relaxed); }

void *alloc_block(uint64_t count, uint64_t size) {
    size_t bytes = 0;
    if (!alloc_size(count, size, &bytes) || !alloc_permitted()) return nullptr;
    return std::malloc(bytes > 0 ? bytes : 1);
}

void *alloc_block_zeroed(uint64_t count, uint64_t size) {
    size_t bytes = 0;
    if (!alloc_size(count, size, &bytes) || !alloc_permitted()) return nullptr;
    return std::calloc(bytes > 0 ? bytes : 1, 1);
}

void *alloc_block_resize(void *block, uint64_t count, uint64_t size) {
    size_t bytes = 0;
    if (!alloc_size(count, size, &bytes) || bytes == 0 || !alloc_permitted()) return nullptr;
    return std::realloc(block, bytes);
}

void *alloc_block_large(uint64_t count, uint64_t size) {
    size_t bytes = 0;
    if (!alloc_size(count, size, &bytes) || !alloc_permitted()) return nullptr;
#if defined(__linux__)
    if (bytes >= HUGE_PAGE) {
        void *p = nullptr;
        if (posix_memalign(&p, HUGE_PAGE, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
        madvise(p, bytes & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
        return p;
    }
#endif
    return std::malloc(bytes > 0 ? bytes : 1);
}
