#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the computer keyboard playing the on-screen keyboard, which hears letter keys only while it has the
    keyboard focus.

    JUCE's buttons and combo boxes take the focus when clicked, and a message box or dialog takes it while it is
    open. Wherever the focus lands in the keyboard's window, this hands it back to the keyboard, unless the
    control takes typed text. When a box or dialog of this program closes, the window takes the display's focus
    back itself: with no window manager, nothing else would give it back. */
class KeyboardFocusKeeper : private juce::FocusChangeListener, private juce::ComponentMovementWatcher
{
public:
    explicit KeyboardFocusKeeper (juce::Component& keyboard);
    ~KeyboardFocusKeeper() override;

    /** Gives the keyboard the focus and its window the display's, unless a modal box or dialog is open. */
    void takeFocusBack();

    /** A control that keeps the focus once it has it: one that takes typed text. */
    static bool takesTypedInput (const juce::Component& component);

private:
    void globalFocusChanged (juce::Component* focusedComponent) override;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    JUCE_DECLARE_NON_COPYABLE (KeyboardFocusKeeper)
};
