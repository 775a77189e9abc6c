#include "engine/SampleMemoryBudget.h"

#include <algorithm>
#include <fstream>
#include <string>

#if defined(__linux__)
# include <sys/resource.h>
# include <unistd.h>
#endif

namespace
{
#if defined(__linux__)
/** The first number in a file, or -1 when it holds none (e.g. "max"). */
juce::int64 numberIn (const char* path)
{
    std::ifstream in (path);
    long long value = -1;
    return in >> value ? static_cast<juce::int64> (value) : -1;
}

/** /proc/meminfo's MemAvailable, in bytes, or -1. */
juce::int64 systemAvailable()
{
    std::ifstream in ("/proc/meminfo");
    std::string key;
    long long kilobytes = 0;
    std::string unit;

    while (in >> key >> kilobytes >> unit)
        if (key == "MemAvailable:")
            return static_cast<juce::int64> (kilobytes) * 1024;

    return -1;
}

/** The room left under the process's cgroup's memory limit, or -1 when it has none. */
juce::int64 cgroupAvailable()
{
    const auto limit = numberIn ("/sys/fs/cgroup/memory.max");
    const auto used = numberIn ("/sys/fs/cgroup/memory.current");
    return limit >= 0 && used >= 0 ? std::max<juce::int64> (0, limit - used) : -1;
}

/** The room left under a resource limit, given what the process already uses of it, or -1. */
juce::int64 roomUnder (int resource, juce::int64 used)
{
    rlimit limit {};

    if (getrlimit (resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0)
        return -1;

    return std::max<juce::int64> (0, static_cast<juce::int64> (limit.rlim_cur) - used);
}
#endif

/** The least of the figures that are known, or -1 when none is. */
juce::int64 leastKnown (std::initializer_list<juce::int64> figures)
{
    juce::int64 least = -1;

    for (const auto figure : figures)
        if (figure >= 0)
            least = least < 0 ? figure : std::min (least, figure);

    return least;
}
} // namespace

juce::int64 SampleMemoryBudget::availableBytes()
{
#if defined(__linux__)
    // The process's address space and data segment, in pages: statm's first and sixth figures.
    juce::int64 sizePages = -1, dataPages = -1;
    {
        std::ifstream statm ("/proc/self/statm");
        long long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;

        if (statm >> size >> resident >> shared >> text >> library >> data)
        {
            sizePages = size;
            dataPages = data;
        }
    }

    const auto page = static_cast<juce::int64> (sysconf (_SC_PAGESIZE));
    return leastKnown ({ systemAvailable(),
                         cgroupAvailable(),
                         roomUnder (RLIMIT_AS, sizePages >= 0 ? sizePages * page : -1),
                         roomUnder (RLIMIT_DATA, dataPages >= 0 ? dataPages * page : -1) });
#else
    return leastKnown ({});
#endif
}

bool SampleMemoryBudget::allows (juce::int64 bytes)
{
    const auto available = availableBytes();
    return bytes <= 0 || available < 0 || bytes <= available;
}
