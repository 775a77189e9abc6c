#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Paints what changed in the program's windows while the display reports no vertical blank.

    On Windows JUCE 7.0.5 paints a window's changes only on the vertical blank of its display, which a thread waits
    for through DXGI. Where that wait fails at once, as under Wine, whose DXGI does not implement it, a window
    would show nothing after its first paint: no pressed button, no new caption, no highlighted menu item. While no
    vertical blank has reached the watched component for a while, this paints the pending changes of every window
    of the program at about the display's rate; while they come, it does nothing. */
class RepaintWithoutVBlank : private juce::Timer
{
public:
    explicit RepaintWithoutVBlank (juce::Component& watched);
    ~RepaintWithoutVBlank() override;

private:
    void timerCallback() override;

    juce::VBlankAttachment vBlank;
    juce::uint32 lastVBlank = 0;

    JUCE_DECLARE_NON_COPYABLE (RepaintWithoutVBlank)
};
