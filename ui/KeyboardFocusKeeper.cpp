#include "ui/KeyboardFocusKeeper.h"

// Mirrors where JUCE's components and windows move the keyboard focus, which JUCE 7.0.5 and 8.0 do alike
// for what this watches: look again before building with another JUCE.
static_assert ((JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5) ||
                   (JUCE_MAJOR_VERSION == 8 && JUCE_MINOR_VERSION == 0),
               "written against JUCE 7.0.5 and 8.0");

KeyboardFocusKeeper::KeyboardFocusKeeper (juce::Component& keyboard)
    : juce::ComponentMovementWatcher (&keyboard)
{
    // First in line where JUCE picks a component of the window to focus.
    keyboard.setExplicitFocusOrder (1);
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

    // JUCE may still count the keyboard as focused while the display's focus is elsewhere, and then does not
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
        // Lost to another program, which keeps it; or to nobody, as when a box or menu of this program has
        // closed and the display's focus has fallen back to the root window: JUCE then still counts this
        // program as the one in front.
        if (juce::Process::isForegroundProcess())
            takeFocusBack();

        return;
    }

    // A box, dialog or menu of this program keeps it while it is open.
    if (focused->getTopLevelComponent() != keyboard->getTopLevelComponent())
        return;

    if (focused != keyboard && !takesTypedInput (*focused))
        keyboard->grabKeyboardFocus();
}

void KeyboardFocusKeeper::componentPeerChanged()
{
    // The window itself never takes the focus. When the display's focus comes back to the window, JUCE then
    // leaves JUCE's focus where it is, with the keyboard, rather than handing it to the window, which would
    // swallow a key pressed meanwhile: the display's notice of its focus can reach JUCE as late as the next
    // key press.
    if (auto* keyboard = getComponent())
        if (auto* window = keyboard->getTopLevelComponent(); window != keyboard)
            window->setWantsKeyboardFocus (false);
}

void KeyboardFocusKeeper::componentVisibilityChanged()
{
    // From the moment the window shows.
    if (auto* keyboard = getComponent(); keyboard != nullptr && keyboard->isShowing())
        takeFocusBack();
}
