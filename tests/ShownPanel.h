#pragma once

#include "tests/TestSupport.h"

#include <memory>

namespace tindra::test
{
/** The main panel as a window of its own on the display, started (the start-up notifications delivered), and
    clicked through its window as the mouse would click it. */
class ShownPanel
{
public:
    ShownPanel();
    ~ShownPanel();

    /** Whether the start-up finished with the keyboard focused. */
    bool started() const noexcept { return startedWithFocus; }

    /** The on-screen keyboard has JUCE's focus and its window the display's: letter keys play it. */
    bool keyboardHasFocus() const;

    /** Moves the mouse to the middle of a component, presses and releases the left button there. */
    void click (juce::Component& target);

    /** Drops files on the middle of the panel through its window, as a file manager would. JUCE reports a
        drop as taken even where it swallows it: look at its effect. */
    void drop (const juce::StringArray& files);

    /** Deletes the panel and its window. */
    void close();

    TestPanel& operator*() const { return *panel; }
    TestPanel* operator->() const { return panel.get(); }

private:
    void mouseAt (juce::Point<float> position, juce::ModifierKeys buttons);

    std::unique_ptr<TestPanel> panel;
    bool startedWithFocus = false;
};
} // namespace tindra::test
