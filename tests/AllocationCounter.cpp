/*
 * Replaces malloc, calloc and realloc with versions that add to the calling thread's counter, if
 * one is set, and then forward to glibc. A ScopedAllocationCounter points that thread-local
 * pointer at its own tally and puts the earlier pointer back when it ends, so of nested instances
 * only the innermost counts.
 */
#include "tests/AllocationCounter.h"

#include <cstddef>
#include <cstdlib>

namespace
{
// Null while the thread counts nothing.
thread_local int* counter = nullptr;
} // namespace

#if !TINDRA_SANITIZED
// glibc's own allocator, under the names that it exports for programs that stand in for malloc.
extern "C"
{
    void* __libc_malloc (std::size_t size) noexcept;
    void* __libc_calloc (std::size_t count, std::size_t size) noexcept;
    void* __libc_realloc (void* block, std::size_t size) noexcept;

    void* malloc (std::size_t size) noexcept
    {
        if (counter != nullptr)
            ++*counter;

        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        if (counter != nullptr)
            ++*counter;

        return __libc_calloc (count, size);
    }

    void* realloc (void* block, std::size_t size) noexcept
    {
        if (counter != nullptr)
            ++*counter;

        return __libc_realloc (block, size);
    }
}
#endif

namespace tindra::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : previous (counter)
{
    counter = &allocations;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { counter = previous; }
} // namespace tindra::test
