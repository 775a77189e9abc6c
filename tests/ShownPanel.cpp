/*
 * Puts the panel on the desktop and sends mouse events and file drops through its window's peer,
 * so that JUCE itself finds the component they reach. Each action then runs the message loop to
 * let the reactions arrive. After close() the panel pointer is null, so only started() and close()
 * remain usable.
 */
#include "tests/ShownPanel.h"

namespace tindra::test
{
ShownPanel::ShownPanel()
    : panel (std::make_unique<TestPanel>())
{
    panel->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    startedWithFocus = runMessageLoopUntil ([this] { return panel->comboCalls.size() >= 2 && keyboardHasFocus(); });
    // Late start-up calls land here, before the record is cleared for the test.
    runMessageLoop (50);
    panel->forgetCalls();
}

ShownPanel::~ShownPanel() { close(); }

void ShownPanel::close()
{
    panel = nullptr;
    runMessageLoop (20);
}

bool ShownPanel::keyboardHasFocus() const
{
    auto* peer = panel->getPeer();
    // Passing false leaves out focus held by a child of the keyboard.
    return panel->keyboardComponent->hasKeyboardFocus (false) && peer != nullptr && peer->isFocused();
}

void ShownPanel::mouseAt (juce::Point<float> position, juce::ModifierKeys buttons)
{
    panel->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                        position,
                                        buttons,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
}

void ShownPanel::click (juce::Component& target)
{
    // A 60x20 target at (100, 40) in the panel gives (130, 50).
    const auto position = panel->getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    // JUCE reads the pointer's place from the display, not from the events.
    juce::Desktop::setMousePosition (panel->localPointToGlobal (position).roundToInt());
    // No button, left button, no button: move, press, release.
    mouseAt (position, {});
    runMessageLoop (20);
    mouseAt (position, juce::ModifierKeys::leftButtonModifier);
    runMessageLoop (20);
    mouseAt (position, {});
    runMessageLoop (50);
}

void ShownPanel::drop (const juce::StringArray& files)
{
    panel->getPeer()->handleDragDrop ({ files, {}, panel->getLocalBounds().getCentre() });
    runMessageLoop (50);
}
} // namespace tindra::test
