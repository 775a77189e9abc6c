// The plugin's own tests, in process: its processor, editor and saved state, under the virtual display.

#include "tests/LenientXErrors.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    tindra::installLenientXErrorHandler();

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    return result;
}
