#pragma once

/** Counts the heap allocations (malloc, calloc, realloc, and so operator new) that the calling thread
    makes while an instance lives. Allocations are counted by standing in for the C library's functions,
    which the sanitizers also do: their builds (TINDRA_SANITIZED) count nothing. */
namespace tindra::test
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    int count() const noexcept { return allocations; }

private:
    int allocations = 0;
    int* previous;
};
} // namespace tindra::test
