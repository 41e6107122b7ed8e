// The one door to the heap for working memory. Every request is counted
// (count x size, checked for overflow) and refused with a null pointer or
// false, never with an exception, so that every caller can end its run with
// "out of memory" instead of a crash or a wrong figure. Tests play an
// exhausted heap through one hook (alloc_refuse_nth), which refuses before
// the C runtime is asked: no test needs an absurd request, so the hook works
// under the address sanitizer too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// count x size in bytes into *bytes; false when it exceeds PTRDIFF_MAX, the
// largest object there can be.
bool alloc_size(uint64_t count, uint64_t size, size_t *bytes);

// Consulted once by every request below (and by text_buffer's default
// allocator): false when the test hook refuses this request. Thread-safe.
bool alloc_permitted();

// Test hook: n > 0 refuses the n-th request from now on (1 = the next one)
// and only that one; 0 switches the hook off. Always off in the programs.
void alloc_refuse_nth(uint64_t n);

// Requests made since the program started (refused ones included); a test
// reads it before and after a run to learn how many requests the run makes.
uint64_t alloc_requests();

// malloc of count x size bytes: null on overflow or refusal. A count of 0
// gives a valid block of its own (never null for want of bytes). Freed with
// std::free.
void *alloc_block(uint64_t count, uint64_t size);

// As alloc_block, the bytes zeroed (calloc).
void *alloc_block_zeroed(uint64_t count, uint64_t size);

// realloc of block to count x size bytes (count >= 1): the new block, or
// null on overflow or refusal, block then left as it was.
void *alloc_block_resize(void *block, uint64_t count, uint64_t size);

// As alloc_block for a large array that is written once from start to end:
// on Linux a block of 2 MiB or more is aligned to 2 MiB and offered for huge
// pages, which cuts the page faults of its first touch 512-fold. Freed with
// std::free.
void *alloc_block_large(uint64_t count, uint64_t size);

// Frees with std::free what the alloc_block family handed out.
struct alloc_free {
    void operator()(void *p) const { std::free(p); }
};

// An owning array from the alloc_block family; null when refused.
template <class T>
using heap_array = std::unique_ptr<T[], alloc_free>;

// count uninitialised elements of a trivially copyable T; null when refused.
template <class T>
heap_array<T> alloc_array(uint64_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "a heap_array holds plain values");
    return heap_array<T>(static_cast<T *>(alloc_block(count, sizeof(T))));
}

// count zeroed elements.
template <class T>
heap_array<T> alloc_array_zeroed(uint64_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "a heap_array holds plain values");
    return heap_array<T>(static_cast<T *>(alloc_block_zeroed(count, sizeof(T))));
}

// As alloc_array, through alloc_block_large.
template <class T>
heap_array<T> alloc_array_large(uint64_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "a heap_array holds plain values");
    return heap_array<T>(static_cast<T *>(alloc_block_large(count, sizeof(T))));
}

// The allocator of the programs' standard containers: every request goes
// through alloc_block, so the test hook counts and refuses it like any other,
// and a refused one throws std::bad_alloc, which the program shell ends as
// "error: out of memory" (core/program_shell.h).
template <class T>
struct counted_allocator {
    using value_type = T;
    counted_allocator() = default;
    template <class U>
    counted_allocator(const counted_allocator<U> &) {}
    T *allocate(size_t n) {
        void *p = alloc_block(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { std::free(p); }
    template <class U>
    bool operator==(const counted_allocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const counted_allocator<U> &) const { return false; }
};
using heap_string = std::basic_string<char, std::char_traits<char>, counted_allocator<char>>;
using heap_wstring = std::basic_string<wchar_t, std::char_traits<wchar_t>, counted_allocator<wchar_t>>;
template <class T>
using heap_vector = std::vector<T, counted_allocator<T>>;

// Destroys an object of alloc_object and frees its block.
struct object_free {
    template <class T>
    void operator()(T *object) const {
        object->~T();
        std::free(object);
    }
};

// An owning pointer to one object of alloc_object.
template <class T>
using heap_object = std::unique_ptr<T, object_free>;

// One object made as T(args...) (value-initialised without arguments) in a
// block of its own; null when refused. The block comes from malloc, not from
// new (std::nothrow): that one throws and catches inside the C++ runtime,
// and a process too short of memory for the exception object ends in
// terminate instead of being told no.
template <class T, class... Args>
heap_object<T> alloc_object(Args &&...args) {
    void *block = alloc_block(1, sizeof(T));
    if (!block) return nullptr;
    return heap_object<T>(new (block) T(std::forward<Args>(args)...));
}
