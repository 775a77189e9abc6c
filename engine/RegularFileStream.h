#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reads a regular file through a descriptor of its own. Opening it never waits and takes nothing but
    a regular file: a named pipe (whose opening would wait for a writer), a device such as /dev/zero
    (which never ends), a socket or a directory is refused whatever its name, and so is a file that has
    gone since it was chosen. The path is looked at before it is opened, and what was opened is looked at
    again. */
class RegularFileStream : public juce::InputStream
{
public:
    /** The file's stream, or nullptr when it is not a regular file that this process may read. */
    static std::unique_ptr<RegularFileStream> open (const juce::File& file);

    ~RegularFileStream() override;

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        // Any position at or past the end is allowed: a read there gives nothing.
        if (newPosition < 0)
            return false;

        position = newPosition;
        return true;
    }

private:
    RegularFileStream (int descriptorToOwn, juce::int64 sizeInBytes);

    const int descriptor;
    const juce::int64 size;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegularFileStream)
};
