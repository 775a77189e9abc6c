// The plugin's own tests, in process: its processor, editor and saved state, under the virtual display.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tindra::test
{
void installLenientXErrorHandler();
} // namespace tindra::test

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // JUCE installs a lenient X error handler only for programs started as JUCE applications.
    tindra::test::installLenientXErrorHandler();

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    return result;
}
