#include "ui/KeyboardFocusKeeper.h"

KeyboardFocusKeeper::KeyboardFocusKeeper (juce::Component& keyboard)
    : juce::ComponentMovementWatcher (&keyboard)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

KeyboardFocusKeeper::~KeyboardFocusKeeper() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

bool KeyboardFocusKeeper::takesTypedInput (const juce::Component& component)
{
    return dynamic_cast<const juce::TextInputTarget*> (&component) != nullptr;
}

void KeyboardFocusKeeper::takeFocusBack()
{
    auto* keyboard = getComponent();

    if (keyboard == nullptr || !keyboard->isShowing() || juce::Component::getNumCurrentlyModalComponents() > 0)
        return;

    // JUCE may still count the keyboard as focused while the desktop's focus is elsewhere, and then does not
    // ask for it again.
    if (auto* peer = keyboard->getPeer(); peer != nullptr && !peer->isFocused())
        peer->grabFocus();

    keyboard->grabKeyboardFocus();
}

void KeyboardFocusKeeper::globalFocusChanged (juce::Component* focused)
{
    auto* keyboard = getComponent();

    if (keyboard == nullptr)
        return;

    if (focused == nullptr)
    {
        // Gone to another program, which keeps it; or from a box of ours that has just closed, or to the
        // platform's file dialog while it is open.
        if (inOtherWindow || juce::Component::getNumCurrentlyModalComponents() > 0)
        {
            inOtherWindow = true;
            takeFocusBack();
        }

        return;
    }

    if (focused->getTopLevelComponent() != keyboard->getTopLevelComponent())
    {
        inOtherWindow = true;
        return;
    }

    inOtherWindow = false;

    if (focused != keyboard && !takesTypedInput (*focused))
        keyboard->grabKeyboardFocus();
}

void KeyboardFocusKeeper::componentVisibilityChanged()
{
    // From the moment the window shows.
    if (auto* keyboard = getComponent(); keyboard != nullptr && keyboard->isShowing())
        takeFocusBack();
}
