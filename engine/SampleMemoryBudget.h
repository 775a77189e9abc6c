#pragma once

#include <juce_core/juce_core.h>

/** How much memory a sample may still take. Linux hands out pages only when they are first touched, so
    an allocation that succeeds says nothing about whether the memory is there; this asks the system
    instead: the memory it can still give (MemAvailable, and the room left under the memory limits of
    the process's cgroup and those above it) and the room left under the process's own limits
    (RLIMIT_AS, RLIMIT_DATA), whichever is least. */
class SampleMemoryBudget
{
public:
    /** The bytes that can be had now, or -1 when the system says nothing of it. */
    static juce::int64 availableBytes();

    /** Whether this many more bytes can be had now. */
    static bool allows (juce::int64 bytes);

    /** The least room under the memory limits of the process's cgroup and of each one above it, or -1
        when none has a limit: the process's cgroups as `processCgroups` lists them (/proc/self/cgroup),
        in the hierarchies mounted at `mount` (/sys/fs/cgroup; a version 1 memory hierarchy in its
        "memory" folder). */
    static juce::int64 cgroupRoom (const juce::File& processCgroups, const juce::File& mount);
};
