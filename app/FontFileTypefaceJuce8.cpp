#include "app/FontFileFaces.h"
#include "app/FontFileTypeface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// JUCE 8's typefaces are its own, made from a font's bytes: look again before building with another JUCE.
static_assert (JUCE_MAJOR_VERSION == 8 && JUCE_MINOR_VERSION == 0, "written against JUCE 8.0");

namespace
{
/** A private, copy-on-write mapping of a whole file: writing to it changes no byte of the file. */
class PrivateMapping
{
public:
    explicit PrivateMapping (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        struct stat status
        {
        };

        if (fd < 0)
            return;

        if (fstat (fd, &status) == 0 && status.st_size > 0)
        {
            auto* mapped =
                mmap (nullptr, static_cast<size_t> (status.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);

            if (mapped != MAP_FAILED)
            {
                data = static_cast<std::byte*> (mapped);
                size = static_cast<size_t> (status.st_size);
            }
        }

        ::close (fd);
    }

    ~PrivateMapping()
    {
        if (data != nullptr)
            munmap (data, size);
    }

    PrivateMapping (const PrivateMapping&) = delete;
    PrivateMapping& operator= (const PrivateMapping&) = delete;

    std::byte* data = nullptr;
    size_t size = 0;
};

juce::uint32 readBigEndian (const std::byte* at) { return juce::ByteOrder::bigEndianInt (at); }

/** Makes the face at the index of a collection ('ttcf') its first, by swapping the two offsets to their
    tables in the collection's header: JUCE opens a font's first face. */
bool putFaceFirst (std::byte* data, size_t size, int index)
{
    constexpr size_t headerSize = 12, offsetSize = 4;

    if (index == 0)
        return true;

    if (size < headerSize || std::memcmp (data, "ttcf", 4) != 0)
        return false;

    const auto numFaces = readBigEndian (data + 8);

    if (static_cast<juce::uint32> (index) >= numFaces || headerSize + numFaces * offsetSize > size)
        return false;

    std::swap_ranges (data + headerSize,
                      data + headerSize + offsetSize,
                      data + headerSize + static_cast<size_t> (index) * offsetSize);
    return true;
}
} // namespace

const bool FontFileTypeface::canSlant = false;

juce::Typeface::Ptr FontFileTypeface::open (const juce::File& file, int index, const juce::String& family, bool slanted)
{
    // JUCE 8 slants only the faces that it finds by name in its own list.
    if (slanted)
        return nullptr;

    const auto found = FontFileFaces::findUsable (file, index, family);

    if (found < 0)
        return nullptr;

    const PrivateMapping mapping (file);

    if (mapping.data == nullptr || !putFaceFirst (mapping.data, mapping.size, found))
        return nullptr;

    // JUCE copies the bytes, so the mapping goes again at once.
    auto face = juce::Typeface::createSystemTypefaceFor (juce::Span<const std::byte> (mapping.data, mapping.size));
    return face != nullptr && face->getName().equalsIgnoreCase (family) ? face : nullptr;
}

bool FontFileTypeface::isSlanted (const juce::Typeface&) { return false; }
