/*
 * Gives the tests a record of what the panel did: message boxes built, combo box changes and
 * button clicks are noted and then passed on to the program's own classes, which act as usual.
 * Meanwhile a timer can close modal components, which needs a running message loop.
 */
#include "tests/TestSupport.h"

#include <cmath>

namespace tindra::test
{
juce::AlertWindow* RecordingLookAndFeel::createAlertWindow (const juce::String& title,
                                                            const juce::String& message,
                                                            const juce::String& button1,
                                                            const juce::String& button2,
                                                            const juce::String& button3,
                                                            juce::MessageBoxIconType iconType,
                                                            int numButtons,
                                                            juce::Component* associatedComponent)
{
    messageBoxes.push_back ({ title, message, button1 });
    return TindraLookAndFeel::createAlertWindow (
        title, message, button1, button2, button3, iconType, numButtons, associatedComponent);
}

ModalDismisser::ModalDismisser() { startTimer (30); }

ModalDismisser::~ModalDismisser() { stopTimer(); }

void ModalDismisser::timerCallback()
{
    auto* modalManager = juce::ModalComponentManager::getInstance();

    // One box goes per tick, the front one first; with boxes stacked, the next waits for a later
    // tick, about 30 ms on.
    if (modalManager->getNumModalComponents() > 0)
    {
        if (auto* modal = modalManager->getModalComponent (0))
        {
            modal->exitModalState (0);
            ++dismissed;
        }
    }
}

void TestPanel::comboBoxChanged (juce::ComboBox* box)
{
    // Noted before the base class acts, so if its handling changes another box, the outer call
    // stands first in comboCalls.
    comboCalls.push_back ({ box, box->getSelectedId() });
    BaseComp::comboBoxChanged (box);
}

void TestPanel::buttonClicked (juce::Button* button)
{
    buttonCalls.push_back (button);
    BaseComp::buttonClicked (button);
}

void TestPanel::forgetCalls()
{
    comboCalls.clear();
    buttonCalls.clear();
}

void click (juce::Button& button)
{
    // triggerClick posts a message: deliver it, as a real click would be delivered.
    button.triggerClick();
    runMessageLoop (20);
}
} // namespace tindra::test
