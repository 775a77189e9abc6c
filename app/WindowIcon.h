#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's icon (16, 32, 48 and 256 pixels), for windows on desktops that take it from the
    window rather than from the executable. */
class WindowIcon
{
public:
    /** The icon images, smallest first. */
    static juce::Array<juce::Image> images();

    /** Gives the window all icon sizes, so that the desktop picks the best one for each place. */
    static void attachTo (juce::TopLevelWindow& window);
};
