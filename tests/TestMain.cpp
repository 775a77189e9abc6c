#include "tests/LenientXErrors.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
tindra::test::RecordingLookAndFeel* installedLookAndFeel = nullptr;
} // namespace

tindra::test::RecordingLookAndFeel& tindra::test::lookAndFeel() { return *installedLookAndFeel; }

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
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
