/*
 * Makes its look JUCE's default while it lives, then restores the earlier one.
 */
#include "plugin/EditorLook.h"

EditorLook::EditorLook()
    : previousDefault (&juce::LookAndFeel::getDefaultLookAndFeel())
{
    lookAndFeel.chooseDefaultSansSerifTypeface ("Microsoft YaHei");
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
}

EditorLook::~EditorLook()
{
    // A default that others set meanwhile is kept.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault.get());
}
