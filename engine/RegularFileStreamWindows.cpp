#include "engine/RegularFileStream.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Windows' counterpart of the POSIX stream: a C runtime descriptor over a handle that must be a file on
// a disk. Pipes, consoles and devices (\\.\pipe\..., CON, NUL) are refused whatever their name.
std::unique_ptr<RegularFileStream> RegularFileStream::open (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return {};

    const auto attributes = GetFileAttributesW (path.toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {};

    // Shared for reading and writing, as JUCE's own file streams open files.
    const auto handle = CreateFileW (path.toWideCharPointer(),
                                     GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL,
                                     nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return {};

    LARGE_INTEGER size {};

    if (GetFileType (handle) != FILE_TYPE_DISK || !GetFileSizeEx (handle, &size))
    {
        CloseHandle (handle);
        return {};
    }

    const auto descriptor = _open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_RDONLY | _O_BINARY);

    if (descriptor < 0)
    {
        CloseHandle (handle);
        return {};
    }

    return std::unique_ptr<RegularFileStream> (new RegularFileStream (descriptor, size.QuadPart));
}

RegularFileStream::RegularFileStream (int descriptorToOwn, juce::int64 sizeInBytes)
    : descriptor (descriptorToOwn)
    , size (sizeInBytes)
{
}

RegularFileStream::~RegularFileStream() { _close (descriptor); }

int RegularFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0 || position >= size)
        return 0;

    // A read at an offset of its own, as pread, whatever the handle's own position.
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD> (position & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD> (position >> 32);
    DWORD bytes = 0;
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (descriptor));

    if (!ReadFile (handle, destBuffer, static_cast<DWORD> (maxBytesToRead), &bytes, &at) || bytes == 0)
        return 0;

    position += bytes;
    return static_cast<int> (bytes);
}
