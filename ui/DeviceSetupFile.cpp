#include "ui/DeviceSetupFile.h"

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
/** Only a file on a disk is read: a pipe or a device in its place could block the start forever. */
bool isRegularFile (const juce::File& file) { return RegularFileStream::open (file) != nullptr; }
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

/** Only a regular file is read: a pipe or a device in its place could block the start forever. */
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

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
    if (!isRegularFile (file) || file.getSize() > maxFileSize)
        return {};

    auto xml = juce::XmlDocument::parse (file);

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
