// The memory limits a sample's budget sees: the process's own cgroup and those above it, in either
// version of the cgroup hierarchy, read from a made-up /proc/self/cgroup and /sys/fs/cgroup.

#include "engine/SampleMemoryBudget.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using namespace tindra::test;

// Version 1 has no word like "max" for an absent limit. Its file holds this number instead, 2^63 -
// 4096, which still fits a signed 64-bit integer and so parses like a real limit.
constexpr const char* noLimitV1 = "9223372036854771712";

// Each case lays out a small cgroup tree in a temporary folder and passes its paths to cgroupRoom,
// so the result does not depend on the limits of the machine that runs the test.
TEST (SampleMemoryBudget, SeesTheLimitsOfTheProcesssCgroupAndOfThoseAboveIt)
{
    struct Case
    {
        const char* description;
        // Lines have the form id:controllers:path. Version 2 has id 0 and no controllers; in
        // version 1 the line that lists memory gives the path.
        const char* processCgroups;
        // Each file below the mount, with what it holds.
        std::vector<std::pair<const char*, const char*>> files;
        // Room is limit minus usage, the smallest found on the way up. 0 means that the limit is
        // used up or passed, -1 that no limit was found.
        juce::int64 expected;
    };

    // In the slice case the process's own cgroup says "max", so the slice above it decides: 300000
    // - 250000 = 50000. Levels without files, such as the mount itself in the nested cases, count
    // as unlimited.
    const Case cases[] = {
        { "version 2, the root alone (a cgroup namespace)",
          "0::/\n",
          { { "memory.max", "1000000" }, { "memory.current", "400000" } },
          600000 },
        { "version 2, a limit on the process's own nested cgroup",
          "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "500000" }, { "user.slice/app.scope/memory.current", "100000" } },
          400000 },
        { "version 2, a tighter limit on a slice above it",
          "0::/user.slice/app.scope\n",
          { { "user.slice/memory.max", "300000" },
            { "user.slice/memory.current", "250000" },
            { "user.slice/app.scope/memory.max", "max" },
            { "user.slice/app.scope/memory.current", "100000" } },
          50000 },
        { "version 2, no limit anywhere",
          "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "max" }, { "user.slice/app.scope/memory.current", "100000" } },
          -1 },
        { "version 2, over its limit",
          "0::/app.scope\n",
          { { "app.scope/memory.max", "100" }, { "app.scope/memory.current", "200" } },
          0 },
        { "version 1, the memory hierarchy among others",
          "12:cpu,cpuacct:/app\n4:memory:/user/app\n1:name=systemd:/user/app\n",
          { { "memory/user/app/memory.limit_in_bytes", "800000" },
            { "memory/user/app/memory.usage_in_bytes", "300000" },
            { "memory/user/memory.limit_in_bytes", noLimitV1 },
            { "memory/user/memory.usage_in_bytes", "400000" } },
          500000 },
        { "version 1, no limit anywhere",
          "4:memory:/user/app\n",
          { { "memory/user/app/memory.limit_in_bytes", noLimitV1 },
            { "memory/user/app/memory.usage_in_bytes", "300000" } },
          -1 },
        { "a path that leads out of the hierarchy is not followed",
          "0::/../outside\n",
          { { "../outside/memory.max", "10" }, { "../outside/memory.current", "0" } },
          -1 },
        { "no cgroups listed", "", {}, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // A new folder for each case, so that no limit file of an earlier case is found by a later
        // one.
        const ScopedTestFolder temporary;
        const auto mount = temporary.folder.getChildFile ("sys/fs/cgroup");
        ASSERT_TRUE (mount.createDirectory());

        for (const auto& [path, text] : c.files)
        {
            // For the path that leads out, ".." resolves to a folder beside the mount but still
            // inside the temporary one. Its files do exist and would give a room of 10, so -1
            // shows that they were not read.
            const auto file = mount.getChildFile (path);
            // Nested folders must exist before the file is written; making one that is already
            // there succeeds too.
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (text));
        }

        const auto processCgroups = temporary.folder.getChildFile ("cgroup");
        ASSERT_TRUE (processCgroups.replaceWithText (c.processCgroups));
        EXPECT_EQ (SampleMemoryBudget::cgroupRoom (processCgroups, mount), c.expected);
    }
}
} // namespace
