#include "tests/LenientXErrors.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
tindra::test::RecordingLookAndFeel* installedLookAndFeel = nullptr;
} // namespace

tindra::test::RecordingLookAndFeel& tindra::test::lookAndFeel() { return *installedLookAndFeel; }

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // The panel reads and writes the device set-up in the user's configuration folder, and its MIDI
    // input joins any JACK server it finds: the tests use a folder of their own, and only the JACK
    // servers that they start.
    char configHome[] = "/tmp/tindra-tests-config-XXXXXX";

    if (mkdtemp (configHome) == nullptr)
        return 1;

    setenv ("XDG_CONFIG_HOME", configHome, 1);
    setenv ("JACK_DEFAULT_SERVER", ("tindra-tests-no-server-" + std::to_string (getpid())).c_str(), 1);
    setenv ("JACK_NO_START_SERVER", "1", 1);
    const struct RemovedAtExit
    {
        juce::File folder;
        ~RemovedAtExit() { folder.deleteRecursively(); }
    } configFolder { juce::File (configHome) };

    // JUCE installs a lenient X error handler only for programs started as JUCE applications;
    // without one, the first window dies on a BadAtom under a display with no window manager.
    tindra::installLenientXErrorHandler();

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    {
        // The same default look as the program's.
        tindra::test::RecordingLookAndFeel recordingLookAndFeel;
        installedLookAndFeel = &recordingLookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&recordingLookAndFeel);
        recordingLookAndFeel.chooseDefaultSansSerifTypeface ("Microsoft YaHei");

        const auto result = RUN_ALL_TESTS();

        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        installedLookAndFeel = nullptr;
        return result;
    }
}
