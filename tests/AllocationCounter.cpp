#include "tests/AllocationCounter.h"

#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
# if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#  define TINDRA_SANITIZED_MALLOC 1
# endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
# define TINDRA_SANITIZED_MALLOC 1
#endif

namespace
{
thread_local int* counter = nullptr;
} // namespace

#if !TINDRA_SANITIZED_MALLOC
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

bool ScopedAllocationCounter::isAvailable() noexcept
{
#if TINDRA_SANITIZED_MALLOC
    return false;
#else
    return true;
#endif
}
} // namespace tindra::test
