// Files that are not files, at the engine's level: named pipes, directories, devices, links to them and
// files that have gone each take the failure path at once, and a sample too large for the memory that
// the process may have takes it instead of ending the program.

#include "engine/SamplerSource.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace tindra::test;

/** A WAV file of a minute of stereo silence at 768 kHz, the highest rate the sampler plays: 184 MB
    of 16-bit samples, and twice that once decoded to floats. Sparse, so it takes no room on the disc. */
[[maybe_unused]] juce::File makeLongHighRateFile (const juce::File& folder)
{
    constexpr juce::uint32 sampleRate = 768000, channels = 2, bytesPerFrame = 4;
    constexpr juce::uint32 dataBytes = 60 * sampleRate * bytesPerFrame;

    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt (static_cast<int> (36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort (static_cast<short> (channels));
    header.writeInt (static_cast<int> (sampleRate));
    header.writeInt (static_cast<int> (sampleRate * bytesPerFrame));
    header.writeShort (static_cast<short> (bytesPerFrame));
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt (static_cast<int> (dataBytes));

    const auto file = folder.getChildFile ("a-minute-at-768-kHz.wav");
    file.replaceWithData (header.getData(), header.getDataSize());

    if (truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (header.getDataSize() + dataBytes)) != 0)
        return {};

    return file;
}

/** The process's virtual size, in bytes. */
[[maybe_unused]] rlim_t virtualBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmSize:", 0) == 0)
            return static_cast<rlim_t> (std::stoll (line.substr (7))) * 1024;

    return 0;
}

/** Lets the process have only this many bytes of address space more than it has now. */
[[maybe_unused]] bool limitAddressSpaceTo (rlim_t moreBytes)
{
    const rlimit limit { virtualBytes() + moreBytes, RLIM_INFINITY };
    return limit.rlim_cur > moreBytes && setrlimit (RLIMIT_AS, &limit) == 0;
}
} // namespace

TEST (SampleFileFaults, WhatIsNotARegularFileIsRefusedAtOnce)
{
    const ScopedTestFolder temporary;
    const auto& folder = temporary.folder;

    const auto cases = makeNotRegularFiles (folder);
    ASSERT_FALSE (cases.empty());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto& file = c.file;
        ASSERT_NE (file, juce::File()) << "could not make it";

        EngineUnderTest engine;
        // Opening must not wait: for a pipe, no writer ever comes unless the test sends one.
        auto opened = std::async (std::launch::async, [&] { return engine.source.openSample (file); });

        if (opened.wait_for (std::chrono::seconds (2)) != std::future_status::ready)
        {
            ADD_FAILURE() << "still opening after 2 s";
            // A writer that comes and goes ends the wait of an open for reading.
            ::close (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
        }

        EXPECT_FALSE (opened.get());
        engine.source.setupSound (72);
        EXPECT_TRUE (engine.playsSine());
    }
}

/** A 16-bit mono WAV of this many frames of a tone, whose header states this rate. */
juce::MemoryBlock wavAtRate (juce::uint32 rate, juce::uint32 frames)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = frames * 2;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (1); // mono
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * 2));
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));

    for (juce::uint32 i = 0; i < frames; ++i)
        out.writeShort (static_cast<short> (8000.0 * std::sin (i * 0.05)));

    return out.getMemoryBlock();
}

TEST (SampleFileFaults, ARateThatNoDevicePlaysIsRefusedBeforeItDecodes)
{
    // Four megabytes of samples behind each header: one that a device plays is read whole, one that none
    // plays is refused once its first packet shows the rate.
    struct Case
    {
        const char* description;
        juce::uint32 rate;
        bool taken;
    };

    const Case cases[] = {
        { "48 kHz", 48000, true },          { "768 kHz, the highest a device plays", 768000, true },
        { "1 048 575 Hz", 1048575, false }, { "2 GHz", 2000000000u, false },
        { "999 Hz", 999, false },
    };

    constexpr juce::uint32 frames = 2 * 1024 * 1024;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto wav = wavAtRate (c.rate, frames);
        const auto bytesRead = std::make_shared<std::atomic<juce::int64>> (0);
        EngineUnderTest engine;
        const auto taken = engine.source.openSampleStream (
            std::make_unique<CountingStream> (std::make_unique<juce::MemoryInputStream> (wav, false), bytesRead));
        EXPECT_EQ (taken, c.taken);

        if (c.taken)
            EXPECT_GE (bytesRead->load(), static_cast<juce::int64> (frames) * 2) << "read whole";
        else
            EXPECT_LT (bytesRead->load(), static_cast<juce::int64> (wav.getSize() / 8))
                << "decoded before it was refused";
    }
}

// The sanitizers reserve terabytes of address space when the program starts, so a limit on it stops
// them rather than the allocation under test: the optimised build alone has this test.
#if !TINDRA_SANITIZED
TEST (SampleFileFaults, ASampleTooLargeForTheMemoryLimitIsRefusedAndTheProgramGoesOn)
{
    const ScopedTestFolder temporary;
    const auto longFile = makeLongHighRateFile (temporary.folder);
    ASSERT_TRUE (longFile.existsAsFile());
    const auto tone = fixturesFolder().getChildFile ("tone.wav");

    {
        // Without a limit the file is taken: opening it decodes its minute, 369 MB.
        EngineUnderTest engine;
        EXPECT_TRUE (engine.source.openSample (longFile));
    }

    // A limit holds for a whole process: each case runs in a new one.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    constexpr rlim_t headroom = 200 * 1024 * 1024;
    // Each child runs this test again from the top, with a folder of its own, and ends without unwinding:
    // it removes that folder itself.
    const auto endChild = [&temporary] (bool passed)
    {
        temporary.folder.deleteRecursively();
        std::_Exit (passed ? 0 : 1);
    };

    // Refused when it is opened: loadSoundFile then takes the failure path, with its message.
    EXPECT_EXIT (
        {
            EngineUnderTest engine;
            // Loads FFmpeg before the limit; then a small file still plays.
            const auto first = engine.source.openSample (tone);
            const auto limited = limitAddressSpaceTo (headroom);
            const auto refused = !engine.source.openSample (longFile);
            engine.source.setupSound (72);
            const auto sine = engine.playsSine();
            const auto small = engine.source.openSample (tone);
            engine.source.setupSound (72);
            endChild (first && limited && refused && sine && small && engine.playsSample());
        },
        ::testing::ExitedWithCode (0),
        "");

    // The sound takes the minute decoded at opening as it is, so memory that goes after opening does not
    // stop it; a new root note shares that minute rather than decoding it again, so it needs no more.
    EXPECT_EXIT (
        {
            EngineUnderTest engine;
            const auto opened = engine.source.openSample (longFile);
            const auto limited = limitAddressSpaceTo (headroom);
            engine.source.setupSound (72);
            const auto sample = engine.playsSample();
            engine.source.setupSound (60);
            endChild (opened && limited && sample && engine.playsSample() &&
                      engine.source.getSoundState().rootNote == 60);
        },
        ::testing::ExitedWithCode (0),
        "");
}
#endif
