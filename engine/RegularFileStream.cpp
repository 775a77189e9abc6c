#include "engine/RegularFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<RegularFileStream> RegularFileStream::open (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return {};

    // Without O_NONBLOCK, opening a named pipe waits until something writes to it.
    const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
        return {};

    struct stat status
    {
    };

    if (fstat (descriptor, &status) != 0 || !S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        return {};
    }

    return std::unique_ptr<RegularFileStream> (new RegularFileStream (descriptor, status.st_size));
}

RegularFileStream::RegularFileStream (int descriptorToOwn, juce::int64 sizeInBytes)
    : descriptor (descriptorToOwn)
    , size (sizeInBytes)
{
}

RegularFileStream::~RegularFileStream() { ::close (descriptor); }

std::unique_ptr<RegularFileStream> RegularFileStream::duplicate() const
{
    const auto copy = fcntl (descriptor, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? std::unique_ptr<RegularFileStream> (new RegularFileStream (copy, size)) : nullptr;
}

int RegularFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;

    ssize_t bytes = 0;

    do
        bytes = pread (descriptor, destBuffer, static_cast<size_t> (maxBytesToRead), position);
    while (bytes < 0 && errno == EINTR);

    if (bytes <= 0)
        return 0;

    position += bytes;
    return static_cast<int> (bytes);
}

bool RegularFileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;

    position = newPosition;
    return true;
}
