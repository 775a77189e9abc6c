// The engine's tests: no window and no display, only JUCE's message loop for the engine's timer. The
// process is set up as the program's is.

#include "engine/FFmpegLibrary.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    FFmpegLibrary::keepOwnContextsQuietInThisProcess();
    return RUN_ALL_TESTS();
}
