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

    // What the path is, before opening it: opening some device nodes acts on them (a tape rewinds, a
    // modem hangs up), and a named pipe would wait for a writer.
    struct stat named
    {
    };

    if (::stat (path.toRawUTF8(), &named) != 0 || !S_ISREG (named.st_mode))
        return {};

    // And again on what was opened, since the path may have been replaced in between: O_NONBLOCK and
    // O_NOCTTY keep whatever that is from blocking the open or becoming the controlling terminal.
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
