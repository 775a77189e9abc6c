#include "ui/DeviceSetupFile.h"

#include <optional>
#include <string>

#if JUCE_WINDOWS
# include "engine/RegularFileStream.h"
#else
# include <cerrno>
# include <cstdlib>
# include <cstring>
# include <fcntl.h>
# include <sys/stat.h>
# include <unistd.h>
#endif

namespace
{
constexpr const char* setupTag = "DEVICESETUP";

#if JUCE_WINDOWS
/** The file's text: only a file on a disk is read (a pipe or a device in its place could block the start
    forever), and nothing when it is larger than a set-up can be. */
std::optional<juce::String> readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    auto stream = RegularFileStream::open (file);

    if (stream == nullptr || stream->getTotalLength() <= 0 || stream->getTotalLength() > maxBytes)
        return {};

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes, maxBytes);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize()));
}
#else

/** Writes all of the bytes, retrying where the kernel takes only part of them. */
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        size -= static_cast<size_t> (written);
    }

    return true;
}

/** The file's text, read without waiting: only a regular file, checked by its name and again on the
    descriptor (a pipe or a device swapped in between could block the start or never end); nothing
    when it is larger than a set-up can be. */
std::optional<juce::String> readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto path = file.getFullPathName();
    struct stat info;

    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return {};

    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return {};

    std::string bytes;

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBytes)
    {
        bytes.resize (static_cast<size_t> (maxBytes) + 1);
        size_t filled = 0;

        for (;;)
        {
            const auto got = ::read (fd, bytes.data() + filled, bytes.size() - filled);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            filled += static_cast<size_t> (got);

            if (filled == bytes.size())
                break;
        }

        bytes.resize (filled);
    }

    ::close (fd);

    // The program writes UTF-8; anything else is no set-up (and walking it as UTF-8 could run past its end).
    if (bytes.empty() || static_cast<juce::int64> (bytes.size()) > maxBytes ||
        !juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())))
        return {};

    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

#endif

/** Whether the text is plain enough to parse: no document type, entity declaration, comment or other
    `<!` declaration (through which a parser could be made to open other files), and no element nested
    deeper than a set-up's. */
bool isPlainSetupText (const juce::String& text, int maxDepth)
{
    int depth = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        ++p;

        if (*p == '!')
            return false;

        const bool processing = *p == '?';
        const bool closing = *p == '/';
        juce::juce_wchar quote = 0, previous = 0;

        // To the end of the tag, passing over '>' within quoted attribute values.
        for (; !p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            else
                previous = c;
        }

        if (p.isEmpty())
            return false;

        ++p;

        if (processing)
            continue;

        if (closing)
            --depth;
        else if (previous != '/' && ++depth > maxDepth)
            return false;
    }

    return true;
}
#if !JUCE_WINDOWS
/** Makes a rename within the folder durable. */
void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
#endif
} // namespace

DeviceSetupFile::DeviceSetupFile (juce::File fileToUse)
    : file (std::move (fileToUse))
{
}

DeviceSetupFile::~DeviceSetupFile() { stopFollowing(); }

juce::File DeviceSetupFile::defaultFile()
{
#if JUCE_WINDOWS
    // %APPDATA%\Tindra, where Windows programs keep a user's settings.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tindra")
        .getChildFile ("device-setup.xml");
#else
    // The XDG base directory rules: a relative $XDG_CONFIG_HOME is to be ignored.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto folder = juce::File::isAbsolutePath (configHome)
                            ? juce::File (configHome)
                            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    return folder.getChildFile ("tindra").getChildFile ("device-setup.xml");
#endif
}

std::unique_ptr<juce::XmlElement> DeviceSetupFile::load() const
{
    const auto text = readRegularFile (file, maxFileSize);

    if (!text || !isPlainSetupText (*text, maxNesting))
        return {};

    // Parsed from the text alone: the document has no source to resolve any other file through.
    juce::XmlDocument document (*text);
    auto xml = document.getDocumentElement();

    if (xml == nullptr || !xml->hasTagName (setupTag))
        return {};

    return xml;
}

bool DeviceSetupFile::save (const juce::XmlElement& setup) const
{
    const auto folder = file.getParentDirectory();

    if (!folder.createDirectory().wasOk())
        return false;

    const auto text = setup.toString();

#if JUCE_WINDOWS
    // A new file beside the old one, flushed to the disk and then moved over it (MoveFileEx).
    juce::TemporaryFile temporary (file);

    if (auto stream = temporary.getFile().createOutputStream())
    {
        const auto written =
            stream->writeText (text, false, false, nullptr) && (stream->flush(), stream->getStatus().wasOk());
        stream.reset();

        if (written && temporary.overwriteTargetFileWithTemporary())
            return true;
    }

    return false;
#else
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);

    // A new file beside the old one, renamed over it once all of it is on the disk.
    auto pattern = folder.getChildFile ("." + file.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const auto fd = ::mkstemp (pattern.data());

    if (fd < 0)
        return false;

    const auto written = writeAll (fd, utf8, size) && ::fsync (fd) == 0;
    const auto closed = ::close (fd) == 0;

    if (!written || !closed || ::rename (pattern.c_str(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (pattern.c_str());
        return false;
    }

    syncFolder (folder);
    return true;
#endif
}

void DeviceSetupFile::follow (juce::AudioDeviceManager& manager)
{
    stopFollowing();
    followed = &manager;
    lastState = stateText (manager);
    manager.addChangeListener (this);
}

void DeviceSetupFile::stopFollowing()
{
    if (followed != nullptr)
        followed->removeChangeListener (this);

    followed = nullptr;
}

juce::String DeviceSetupFile::stateText (const juce::AudioDeviceManager& manager)
{
    const auto state = manager.createStateXml();
    return state != nullptr ? state->toString() : juce::String();
}

void DeviceSetupFile::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (followed == nullptr)
        return;

    // The manager only describes a set-up once one was chosen: at start-up from the saved file, or
    // later by the user.
    const auto state = followed->createStateXml();

    if (state == nullptr)
        return;

    const auto text = state->toString();

    if (text != lastState && save (*state))
        lastState = text;
}
