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
/** The first number in a file, or -1 when it holds none (e.g. "max"). */
juce::int64 numberIn (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString());
    long long value = -1;
    return in >> value ? static_cast<juce::int64> (value) : -1;
}

/** The least of the figures that are known, or -1 when none is. */
juce::int64 leastKnown (std::initializer_list<juce::int64> figures)
{
    juce::int64 least = -1;

    for (const auto figure : figures)
        if (figure >= 0)
            least = least < 0 ? figure : std::min (least, figure);

    return least;
}

/** Version 1 reports no limit as the largest multiple of a page below 2^63. */
constexpr juce::int64 noVersion1Limit = juce::int64 (1) << 62;

/** The least room under the limits of the cgroup at `path` in the hierarchy at `root` and of those above
    it, from the files that hold each one's limit and use; -1 when none has a limit. */
juce::int64 roomOnPath (const juce::File& root, const juce::String& path, const char* limitFile, const char* usedFile)
{
    // The kernel names the cgroup from the hierarchy's root; nothing in it may lead out of that root.
    juce::StringArray parts;
    parts.addTokens (path, "/", {});
    parts.removeEmptyStrings();

    if (parts.contains ("..") || parts.contains ("."))
        return -1;

    juce::int64 least = -1;

    for (int depth = parts.size(); depth >= 0; --depth)
    {
        auto folder = root;

        for (int i = 0; i < depth; ++i)
            folder = folder.getChildFile (parts[i]);

        const auto limit = numberIn (folder.getChildFile (limitFile));
        const auto used = numberIn (folder.getChildFile (usedFile));

        if (limit >= 0 && limit < noVersion1Limit && used >= 0)
            least = leastKnown ({ least, std::max<juce::int64> (0, limit - used) });
    }

    return least;
}

#if defined(__linux__)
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

/** The room left under a resource limit, given what the process already uses of it, or -1. */
juce::int64 roomUnder (int resource, juce::int64 used)
{
    rlimit limit {};

    if (getrlimit (resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0)
        return -1;

    return std::max<juce::int64> (0, static_cast<juce::int64> (limit.rlim_cur) - used);
}
#endif

} // namespace

juce::int64 SampleMemoryBudget::cgroupRoom (const juce::File& processCgroups, const juce::File& mount)
{
    juce::StringArray lines;
    lines.addLines (processCgroups.loadFileAsString());
    juce::int64 least = -1;

    // Each line: hierarchy-ID:controllers:path. Version 2's one hierarchy has ID 0 and no controllers
    // listed; version 1's memory hierarchy lists "memory" among its controllers.
    for (const auto& line : lines)
    {
        const auto id = line.upToFirstOccurrenceOf (":", false, false);
        const auto rest = line.fromFirstOccurrenceOf (":", false, false);
        const auto controllers = rest.upToFirstOccurrenceOf (":", false, false);
        const auto path = rest.fromFirstOccurrenceOf (":", false, false);

        if (!rest.contains (":"))
            continue;

        if (id == "0" && controllers.isEmpty())
            least = leastKnown ({ least, roomOnPath (mount, path, "memory.max", "memory.current") });
        else if (juce::StringArray::fromTokens (controllers, ",", {}).contains ("memory"))
            least = leastKnown (
                { least,
                  roomOnPath (mount.getChildFile ("memory"), path, "memory.limit_in_bytes", "memory.usage_in_bytes") });
    }

    return least;
}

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
                         cgroupRoom (juce::File ("/proc/self/cgroup"), juce::File ("/sys/fs/cgroup")),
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
