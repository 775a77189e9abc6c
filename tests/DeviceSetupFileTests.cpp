// The remembered device set-up: the file itself (where it is, what loads, how it is replaced), when
// the panel writes it, and what set-up the panel starts with for each kind of file.

#include "tests/AudioTestSupport.h"
#include "tests/ManualAudioDeviceType.h"
#include "tests/PrivateJackServer.h"
#include "tests/TestSupport.h"
#include "ui/DeviceSetupFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tindra::test;

namespace
{
// The good file from which most cases are made by replacing text. They rely on "JACK", "system"
// and the closing /> each standing in it exactly once.
const char* const jackSystemSetup =
    R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="" audioDeviceRate="48000.0"/>)";

/** Sets an environment variable, or unsets it for a null value, until the end of the scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* value)
        : name (nameToSet)
    {
        // Copied into a string, because the pointer from getenv may no longer be valid once the
        // variable is changed.
        if (const auto* old = getenv (name))
            previous = std::string (old);

        set (value);
    }

    // A variable that was not set before has no previous value and is unset again, rather than
    // left behind empty.
    ~ScopedEnvironment() { set (previous ? previous->c_str() : nullptr); }

private:
    void set (const char* value)
    {
        // Only null unsets. An empty text is set as an empty value, which the "empty" case of the
        // location test needs.
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    // Kept as a pointer and not copied, so the text must outlive this object. The tests pass
    // literals.
    const char* name;
    std::optional<std::string> previous;
};

// Lists everything below a folder as relative paths, contents of subfolders included. Comparing
// the whole list shows that a save left no temporary file behind.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));

    // A directory is read in no fixed order, so the names are sorted before anything compares
    // them.
    names.sort (false);
    return names;
}
} // namespace

//==============================================================================
TEST (DeviceSetupFileLocation, IsTindraDeviceSetupXmlInTheXdgConfigFolderOrInDotConfig)
{
    // Asked of JUCE rather than spelled out, so the expected paths hold for whichever user runs
    // the tests.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    struct Case
    {
        const char* name;
        const char* xdgConfigHome;
        juce::File expectedFolder;
    };

    const Case cases[] = {
        { "set", "/srv/settings", juce::File ("/srv/settings") },
        { "unset", nullptr, home.getChildFile (".config") },
        { "empty", "", home.getChildFile (".config") },
        { "relative, which the rules say to ignore", "settings", home.getChildFile (".config") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedEnvironment environment ("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ (DeviceSetupFile::defaultFile(), c.expectedFolder.getChildFile ("tindra/device-setup.xml"));
    }
}

//==============================================================================
TEST (DeviceSetupFileLoad, OnlyAWholeDeviceSetupLoads)
{
    ScopedTestFolder temp;
    const auto file = temp.folder.getChildFile ("device-setup.xml");

    struct Case
    {
        const char* name;
        // Puts the case's file in place. It runs inside the loop, after the previous case's file
        // has been deleted; building the table writes nothing at the path under test.
        std::function<void()> make;
        bool loads;
    };

    // Returns a function that writes the text later. It captures the file and the text by copy,
    // since it is called long after this call has ended.
    const auto write = [file] (const juce::String& text)
    { return [file, text] { ASSERT_TRUE (file.replaceWithText (text)); }; };
    const juce::String good (jackSystemSetup);

    // Files that a document type or an entity could name.
    const auto pipe = temp.folder.getChildFile ("pipe");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto secret = temp.folder.getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("secret"));
    const auto doctype = [] (const juce::String& path) { return "<!DOCTYPE DEVICESETUP SYSTEM \"" + path + "\">\n"; };

    // In the oversized case the filler alone is maxFileSize characters long, so the tags push the
    // file over the limit. The binary case gives its length, 8, because its first byte is zero.
    // The last case has a > and an apostrophe inside quoted values, which must not be taken for
    // the end of a tag or of a quote.
    const Case cases[] = {
        { "missing", [] {}, false },
        { "a good file", write (good), true },
        { "a good file with an XML declaration", write ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + good), true },
        { "empty", write (""), false },
        { "cut off in the middle", write (good.substring (0, good.length() / 2)), false },
        { "another element", write ("<PLUGINSETUP deviceType=\"JACK\"/>"), false },
        { "not XML", write ("deviceType = JACK\n"), false },
        { "binary", [file] { ASSERT_TRUE (file.replaceWithData ("\x00\xff\xfe\x01<DEV", 8)); }, false },
        { "larger than any set-up",
          write ("<DEVICESETUP deviceType=\"JACK\"><!--" +
                 juce::String::repeatedString ("x", int (DeviceSetupFile::maxFileSize)) + "--></DEVICESETUP>"),
          false },
        { "a folder in its place", [file] { ASSERT_TRUE (file.createDirectory().wasOk()); }, false },
        // A pipe with no writer would block a reader for ever.
        { "a pipe in its place", [file] { ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); }, false },
        // What a parser could be made to open or expand: none of it is read, nor the file parsed.
        { "a document type naming a pipe", write (doctype (pipe.getFullPathName()) + good), false },
        { "a document type naming /dev/zero", write (doctype ("/dev/zero") + good), false },
        { "a document type naming another file", write (doctype (secret.getFullPathName()) + good), false },
        { "an external entity",
          write ("<!DOCTYPE DEVICESETUP [<!ENTITY name SYSTEM \"" + secret.getFullPathName() + "\">]>" +
                 good.replace ("\"system\"", "\"&name;\"")),
          false },
        { "an internal entity",
          write ("<!DOCTYPE DEVICESETUP [<!ENTITY name \"system\">]>" + good.replace ("\"system\"", "\"&name;\"")),
          false },
        { "a comment", write ("<!-- saved -->" + good), false },
        // A multi-byte character cut off at the end: not UTF-8, as the program writes.
        { "not UTF-8",
          [file]
          {
              // The byte e1 announces a sequence of three bytes, and nothing follows it.
              const char text[] = "<DEVICESETUP deviceType=\"JACK\"/> \xe1";
              // One less than the array's size leaves out the terminating zero, so the cut-off
              // character really is the end of the file.
              ASSERT_TRUE (file.replaceWithData (text, sizeof (text) - 1));
          },
          false },
        // Nested far deeper than a set-up, which a recursive parser would overflow its stack on.
        { "nested 50 000 deep",
          write (good.replace ("/>", ">") + juce::String::repeatedString ("<a>", 50000) +
                 juce::String::repeatedString ("</a>", 50000) + "</DEVICESETUP>"),
          false },
        { "a set-up's own nesting",
          write (good.replace ("/>", "><MIDIINPUT name=\"in > out\" identifier=\"a'b\"/></DEVICESETUP>")),
          true },
    };

    // Only the file itself may be opened: not the pipe (which would block) nor the other file. Reading
    // /dev/zero would never end.
    OpenWatcher watcher ({ temp.folder });
    // A watcher that failed to start would report no opened files, and the check in the loop would
    // pass without having shown anything.
    ASSERT_TRUE (watcher.isWatching());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears whatever the last case left, which may be a folder or a pipe. The "missing" case
        // depends on this too, as it makes nothing itself.
        file.deleteRecursively();
        c.make();
        // Called only to empty the list: the case's own writing opened the file as well, and the
        // next call must report just what load opened.
        watcher.opened();

        const auto loaded = DeviceSetupFile (file).load();
        ASSERT_EQ (loaded != nullptr, c.loads);

        for (const auto& opened : watcher.opened())
            EXPECT_TRUE (opened == file.getFullPathName() || opened == temp.folder.getFullPathName())
                << opened.toStdString() << " was opened";

        if (loaded != nullptr)
        {
            // All the cases that load are built from the same good text, so one pair of values
            // serves for each of them.
            EXPECT_EQ (loaded->getStringAttribute ("deviceType"), "JACK");
            EXPECT_EQ (loaded->getStringAttribute ("audioOutputDeviceName"), "system");
        }
    }
}

//==============================================================================
TEST (DeviceSetupFileSave, CreatesItsFoldersAndWhatItWritesLoadsBack)
{
    ScopedTestFolder temp;
    const DeviceSetupFile setupFile (temp.folder.getChildFile ("a/b/tindra/device-setup.xml"));
    const auto setup = juce::parseXML (jackSystemSetup);
    // A child element, so that the round trip covers nested elements and not only attributes.
    setup->createNewChildElement ("MIDIINPUT")->setAttribute ("name", "Keystation 49 MIDI 1");

    ASSERT_TRUE (setupFile.save (*setup));

    const auto loaded = setupFile.load();
    ASSERT_NE (loaded, nullptr);
    // The false makes the order of the attributes count, so the file must come back in the order
    // it was written.
    EXPECT_TRUE (loaded->isEquivalentTo (setup.get(), false));
    EXPECT_EQ (namesIn (temp.folder.getChildFile ("a/b/tindra")), juce::StringArray ("device-setup.xml"));
}

TEST (DeviceSetupFileSave, ReplacesTheFileWholeRatherThanRewritingIt)
{
    ScopedTestFolder temp;
    const auto file = temp.folder.getChildFile ("device-setup.xml");
    const DeviceSetupFile setupFile (file);
    const juce::String old (jackSystemSetup);
    ASSERT_TRUE (file.replaceWithText (old));

    // A second name for the old file: a file rewritten in place would change under it too.
    const auto oldLink = temp.folder.getChildFile ("old");
    // A hard link: both names lead to one file on the disk. Replacing the file by renaming moves
    // only the first name to new contents.
    ASSERT_EQ (link (file.getFullPathName().toRawUTF8(), oldLink.getFullPathName().toRawUTF8()), 0);

    juce::XmlElement newer ("DEVICESETUP");
    newer.setAttribute ("deviceType", "ALSA");
    ASSERT_TRUE (setupFile.save (newer));

    EXPECT_EQ (oldLink.loadFileAsString(), old);
    EXPECT_EQ (setupFile.load()->getStringAttribute ("deviceType"), "ALSA");
    // The two names must now lead to different files. After a rewrite in place they would still
    // share one identifier.
    EXPECT_NE (file.getFileIdentifier(), oldLink.getFileIdentifier());
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("device-setup.xml", "old"));
}

namespace
{
/** Files this process writes stop at a size, as on a full disk: a write past it fails with EFBIG
    rather than killing the process with SIGXFSZ. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        // Ignored before the limit is set, so that at no moment could a long write kill the
        // process.
        previousHandler = signal (SIGXFSZ, SIG_IGN);
        // Lowers only the soft limit. A process without privileges could not raise the hard limit
        // again afterwards.
        const rlimit limited { bytes, previous.rlim_max };
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    // Undoes the steps in reverse: the limit goes first, and only then can the signal have its old
    // effect again.
    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

TEST (DeviceSetupFileSave, AWriteCutShortLeavesTheOldFileWholeAndNothingElse)
{
    ScopedTestFolder temp;
    const auto file = temp.folder.getChildFile ("device-setup.xml");
    const juce::String old (jackSystemSetup);
    ASSERT_TRUE (file.replaceWithText (old));
    const DeviceSetupFile setupFile (file);

    juce::XmlElement newer ("DEVICESETUP");
    newer.setAttribute ("deviceType", "ALSA");
    // Twenty times 19 characters is 380, far past the 64 bytes allowed below, so the write is sure
    // to be cut.
    newer.setAttribute ("audioOutputDeviceName", juce::String::repeatedString ("a long device name ", 20));
    // If the text fitted into 64 bytes, the save would succeed and the test would show nothing
    // about a cut write.
    ASSERT_GT (newer.toString().getNumBytesAsUTF8(), 64u);

    {
        // The new file stops after its first 64 bytes.
        const ScopedFileSizeLimit limit (64);
        // The limit applies to every file the process writes, so nothing but the save stands in
        // its scope.
        EXPECT_FALSE (setupFile.save (newer));
    }

    EXPECT_EQ (file.loadFileAsString(), old);
    ASSERT_NE (setupFile.load(), nullptr);
    EXPECT_EQ (setupFile.load()->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("device-setup.xml"));

    // Once the disk has room again, the next save goes through.
    EXPECT_TRUE (setupFile.save (newer));
    EXPECT_EQ (setupFile.load()->getStringAttribute ("deviceType"), "ALSA");
}

TEST (DeviceSetupFileSave, WhatACrashBetweenWritingAndRenamingLeavesIsNotLoaded)
{
    ScopedTestFolder temp;
    const auto file = temp.folder.getChildFile ("device-setup.xml");
    ASSERT_TRUE (file.replaceWithText (jackSystemSetup));
    // Half a file under a temporary name.
    const juce::String half (juce::String (jackSystemSetup).substring (0, 30));
    ASSERT_TRUE (temp.folder.getChildFile (".device-setup.xml.Xy12ab").replaceWithText (half));

    const DeviceSetupFile setupFile (file);
    // The stray file must neither be taken for the set-up nor keep the real one from loading.
    ASSERT_NE (setupFile.load(), nullptr);
    EXPECT_EQ (setupFile.load()->getStringAttribute ("deviceType"), "JACK");
}

TEST (DeviceSetupFileSave, WhereItCannotWriteItSaysSoAndLeavesEverythingAsItWas)
{
    ScopedTestFolder temp;
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "ALSA");

    // A file where the folder belongs.
    const auto blocker = temp.folder.getChildFile ("tindra");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    EXPECT_FALSE (DeviceSetupFile (blocker.getChildFile ("device-setup.xml")).save (setup));
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");

    // A folder, with something in it, where the file belongs.
    const auto occupied = temp.folder.getChildFile ("other/device-setup.xml");
    // create also makes the missing folders, so device-setup.xml becomes a folder here. As it is
    // not empty, a rename cannot put a file in its place.
    ASSERT_TRUE (occupied.getChildFile ("keep").create().wasOk());
    EXPECT_FALSE (DeviceSetupFile (occupied).save (setup));
    EXPECT_TRUE (occupied.getChildFile ("keep").existsAsFile());
    // Exactly the two entries from before: a failed save must not leave its temporary file beside
    // the target either.
    EXPECT_EQ (namesIn (occupied.getParentDirectory()),
               juce::StringArray ("device-setup.xml", "device-setup.xml/keep"));
}

//==============================================================================
namespace
{
/** A device manager whose only device type is the manual one, as the panel's follows it. */
struct FollowedManager
{
    // A null saved set-up stands for a first start. When the constructor returns, the start's own
    // messages have been handled, so whatever a test finds written later comes from its own steps.
    explicit FollowedManager (const juce::XmlElement* saved = nullptr)
    {
        // Added before initialise, which would create the system's own drivers if the list were
        // still empty.
        manager.addAudioDeviceType (std::make_unique<ManualAudioDeviceType>());
        // No inputs and two outputs. The true lets the manager fall back to a default device when
        // the saved one cannot be opened.
        manager.initialise (0, 2, saved, true, {}, nullptr);
        setupFile.follow (manager);
        // The manager's own change messages from its start.
        runMessageLoop (100);
    }

    // Declared first and so destroyed last: the folder has to outlast the manager and the set-up
    // file that may still write to it.
    ScopedTestFolder temp;
    juce::AudioDeviceManager manager;
    // Destroyed before the manager it follows, as members go in the reverse order of their
    // declaration.
    DeviceSetupFile setupFile { temp.folder.getChildFile ("tindra/device-setup.xml") };
};
} // namespace

TEST (DeviceSetupFileFollow, AStartWithNothingSavedWritesNothing)
{
    FollowedManager followed;
    // With a device open, the missing file cannot be explained by a start that simply failed.
    ASSERT_NE (followed.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE (followed.temp.folder.getChildFile ("tindra").exists());
}

TEST (DeviceSetupFileFollow, WhatTheUserChoosesIsSavedOnceAndChoosingItAgainWritesNothing)
{
    FollowedManager followed;
    auto& manager = followed.manager;
    const auto& file = followed.setupFile.getFile();

    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = ManualAudioDeviceType::blockSize;
    // The channel mask below counts only while the default channels are off.
    setup.useDefaultOutputChannels = false;
    // A mask with one bit for each channel: bit 0 is the left one, so the value 1 is saved as "1".
    setup.outputChannels = 1; // the left channel only
    ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
    runMessageLoop (100);

    const auto saved = followed.setupFile.load();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), ManualAudioDeviceType::typeName);
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), ManualAudioDeviceType::deviceName);
    EXPECT_EQ (saved->getStringAttribute ("audioDeviceOutChans"), "1");
    EXPECT_TRUE (saved->isEquivalentTo (manager.createStateXml().get(), false));

    const auto identity = file.getFileIdentifier();
    // Choosing the current set-up again need not send a message, so one is sent by hand below to
    // make the follower look once more.
    ASSERT_TRUE (manager.setAudioDeviceSetup (manager.getAudioDeviceSetup(), true).isEmpty());
    manager.sendChangeMessage();
    runMessageLoop (100);
    // Each save puts a new file in place, as the replacing test shows, so an unchanged identifier
    // means that nothing was written, not even the same text.
    EXPECT_EQ (file.getFileIdentifier(), identity);
}

TEST (DeviceSetupFileFollow, AStartFromTheSavedSetUpWritesNothing)
{
    ScopedTestFolder temp;
    juce::XmlElement saved ("DEVICESETUP");
    saved.setAttribute ("deviceType", ManualAudioDeviceType::typeName);
    saved.setAttribute ("audioOutputDeviceName", "A Device Since Unplugged");
    saved.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "Keystation 49 MIDI 1");

    FollowedManager followed (&saved);
    // Written only now, because the folder belongs to the fixture and does not exist before it is
    // built.
    ASSERT_TRUE (followed.setupFile.save (saved));
    const auto identity = followed.setupFile.getFile().getFileIdentifier();
    // Sent by hand, so that there is a change message to answer even though nothing changed.
    followed.manager.sendChangeMessage();
    runMessageLoop (100);

    // The manager fell back to the one device there is, and keeps the saved choice to itself.
    ASSERT_NE (followed.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (followed.manager.getCurrentAudioDevice()->getName(), ManualAudioDeviceType::deviceName);
    EXPECT_EQ (followed.setupFile.getFile().getFileIdentifier(), identity);
}

TEST (DeviceSetupFileFollow, NothingIsWrittenOnceFollowingHasStopped)
{
    FollowedManager followed;
    followed.setupFile.stopFollowing();

    auto setup = followed.manager.getAudioDeviceSetup();
    setup.useDefaultOutputChannels = false;
    // Bit 1 alone, the right channel. This differs from the default of both channels, so a
    // follower still listening would have saved it.
    setup.outputChannels = 2;
    followed.manager.setAudioDeviceSetup (setup, true);
    runMessageLoop (100);

    EXPECT_FALSE (followed.setupFile.getFile().exists());
}

//==============================================================================
namespace
{
/** What the panel started with. */
struct Started
{
    juce::String type, output;
    bool open;
    double rate;
    int bufferSize;

    // Takes plain copies, so the result stays valid after the panel is gone. Without a device the
    // rate and the buffer size are 0.
    static Started from (TestPanel& panel)
    {
        auto* device = panel.deviceManager.getCurrentAudioDevice();
        return { panel.deviceManager.getCurrentAudioDeviceType(),
                 panel.deviceManager.getAudioDeviceSetup().outputDeviceName,
                 device != nullptr && device->isOpen(),
                 device != nullptr ? device->getCurrentSampleRate() : 0.0,
                 device != nullptr ? device->getCurrentBufferSizeSamples() : 0 };
    }

    bool operator== (const Started& other) const
    {
        return type == other.type && output == other.output && open == other.open && rate == other.rate &&
               bufferSize == other.bufferSize;
    }

    bool operator!= (const Started& other) const { return !(*this == other); }
};

// Lets a failed comparison print all five values instead of raw bytes.
std::ostream& operator<< (std::ostream& os, const Started& s)
{
    return os << s.type << " / " << s.output << (s.open ? " open " : " closed ") << s.rate << " Hz, " << s.bufferSize
              << " frames";
}

/** A private JACK server, and a configuration folder of the test's own for the panel. */
struct PanelStart : public ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (server.start()); }

    /** Starts a panel on the file as it is, lets its start-up messages run, and notes what it opened. */
    Started start()
    {
        // Destroyed when this function returns, so each call is a whole run from start to end, and
        // the caller looks at the file only after the panel has closed.
        TestPanel panel;
        runMessageLoopUntil ([&] { return panel.comboCalls.size() >= 2; });
        runMessageLoop (200);
        // The MIDI port keeps the program's name, even when the audio device opens on JACK too.
        EXPECT_EQ (panel.jackMidiInput->getPortName(), "Tindra:midi_in");
        return Started::from (panel);
    }

    // The server's block size, which the expected JACK starts repeat as their buffer size.
    PrivateJackServer server { 256 };
    // Declared before the two members built from its path. It is also removed after the variable
    // has been restored.
    ScopedTestFolder temp;
    // In place before any panel is built, so the panel finds its file in this folder and not in
    // the user's own. The environment keeps its own copy of the path, so the temporary string may
    // go.
    const ScopedEnvironment configHome { "XDG_CONFIG_HOME", temp.folder.getFullPathName().toRawUTF8() };
    const juce::File file = temp.folder.getChildFile ("tindra/device-setup.xml");
};
} // namespace

TEST_F (PanelStart, EachKindOfSavedFileStartsTheExpectedDeviceAndIsLeftAsItWas)
{
    // Opening this would block the start for ever.
    const auto pipe = temp.folder.getChildFile ("pipe");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // The yardstick for the unusable files: whatever this machine opens with no file at all, each
    // of them must open as well.
    const auto withoutFile = start();
    ASSERT_FALSE (file.getParentDirectory().exists()) << "a start with nothing saved wrote something";

    const Started jackSystem { "JACK", "system", true, 48000.0, 256 };
    ASSERT_NE (withoutFile, jackSystem) << "JACK would not show that the saved set-up was taken";

    struct Case
    {
        const char* name;
        juce::String text;
        Started expected;
    };

    const juce::String good (jackSystemSetup);
    // The corrupt text ends after 40 characters, in the middle of audioOutputDeviceName. Its
    // deviceType="JACK" is complete by then, but a broken file must not be used in part, so the
    // start has to equal the one without a file.
    const Case cases[] = {
        { "a good file", good, jackSystem },
        { "a good file naming a MIDI input that is not plugged in",
          good.replace ("/>", "><MIDIINPUT name=\"Keystation 49 MIDI 1\" identifier=\"24-0\"/></DEVICESETUP>"),
          jackSystem },
        // The saved driver's default device.
        { "a file naming a device that is gone", good.replace ("\"system\"", "\"Gone Interface\""), jackSystem },
        // As a file from another system would: the driver that has the named device.
        { "a file naming a driver that this system lacks", good.replace ("\"JACK\"", "\"ASIO\""), jackSystem },
        { "a corrupt file", good.substring (0, 40), withoutFile },
        { "an empty file", "", withoutFile },
        // Once a crash at every start, and a start that blocked for ever: now simply no set-up.
        { "a file nested 50 000 deep",
          good.replace ("/>", ">") + juce::String::repeatedString ("<a>", 50000) +
              juce::String::repeatedString ("</a>", 50000) + "</DEVICESETUP>",
          withoutFile },
        { "a file whose document type names a pipe",
          "<!DOCTYPE DEVICESETUP SYSTEM \"" + pipe.getFullPathName() + "\">" + good,
          withoutFile },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Creates the folder in the first turn; later it is already there, which also counts as
        // success.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (c.text));

        EXPECT_EQ (start(), c.expected);
        // Read after the panel has gone, so a write at its start or at its end would show here.
        EXPECT_EQ (file.loadFileAsString(), c.text);
        EXPECT_EQ (namesIn (file.getParentDirectory()), juce::StringArray ("device-setup.xml"));
    }
}

TEST_F (PanelStart, TheDeviceTheUserChoseIsTheOneTheNextStartOpens)
{
    {
        TestPanel panel;
        runMessageLoop (100);
        // The true marks the driver as the user's choice, which is what puts it into the state
        // that gets saved.
        panel.deviceManager.setCurrentAudioDeviceType ("JACK", true);
        runMessageLoop (100);
    }

    const auto saved = DeviceSetupFile (file).load();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    // The inner parentheses keep the commas between the braces from being read as separate macro
    // arguments.
    EXPECT_EQ (start(), (Started { "JACK", "system", true, 48000.0, 256 }));
}

TEST_F (PanelStart, AMidiInputThatIsNotPluggedInStaysSavedWhenTheUserChangesSomethingElse)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (
        juce::String (jackSystemSetup)
            .replace ("/>", "><MIDIINPUT name=\"Keystation 49 MIDI 1\" identifier=\"24-0\"/></DEVICESETUP>")));
    {
        TestPanel panel;
        runMessageLoop (100);
        // Makes sure that the saved file was used; on another driver the change below would test
        // something else.
        ASSERT_EQ (panel.deviceManager.getCurrentAudioDeviceType(), "JACK");
        // The user picks no output at all.
        auto setup = panel.deviceManager.getAudioDeviceSetup();
        // An empty name means no output device. The driver stays JACK, so the saved file must keep
        // the type and show an empty name.
        setup.outputDeviceName = {};
        ASSERT_TRUE (panel.deviceManager.setAudioDeviceSetup (setup, true).isEmpty());
        runMessageLoop (100);
    }

    const auto saved = DeviceSetupFile (file).load();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    // The fallback "missing" tells an attribute that is there but empty from one that was never
    // written.
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName", "missing"), "");
    auto* input = saved->getChildByName ("MIDIINPUT");
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (input->getStringAttribute ("name"), "Keystation 49 MIDI 1");
    EXPECT_EQ (input->getStringAttribute ("identifier"), "24-0");
}
