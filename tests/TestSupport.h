#pragma once

#include "app/TindraLookAndFeel.h"
#include "tests/AudioTestSupport.h"
#include "ui/BaseComp.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <vector>

namespace tindra::test
{
/** What a message box said: its title, its text and its single button. */
struct MessageBoxRecord
{
    juce::String title, message, button;
};

/** The program's look, which also notes down every message box that it builds. */
class RecordingLookAndFeel : public TindraLookAndFeel
{
public:
    juce::AlertWindow* createAlertWindow (const juce::String& title,
                                          const juce::String& message,
                                          const juce::String& button1,
                                          const juce::String& button2,
                                          const juce::String& button3,
                                          juce::MessageBoxIconType iconType,
                                          int numButtons,
                                          juce::Component* associatedComponent) override;

    std::vector<MessageBoxRecord> messageBoxes;
};

/** The look installed as the default by the test main. */
RecordingLookAndFeel& lookAndFeel();

/** Closes every modal box shortly after it opens, as a user clicking its button would. */
class ModalDismisser : private juce::Timer
{
public:
    ModalDismisser();
    ~ModalDismisser() override;

    int numDismissed() const noexcept { return dismissed; }

private:
    void timerCallback() override;
    int dismissed = 0;
};

/** The main panel with its parts in reach, noting down every handler call. */
class TestPanel : public BaseComp
{
public:
    using BaseComp::aboutButton;
    using BaseComp::deviceManager;
    using BaseComp::deviceSelector;
    using BaseComp::deviceSetupFile;
    using BaseComp::jackMidiInput;
    using BaseComp::keyboardComponent;
    using BaseComp::keyboardState;
    using BaseComp::languageButton;
    using BaseComp::loadButton;
    using BaseComp::presetLabel;
    using BaseComp::resetButton;
    using BaseComp::rootLabel;
    using BaseComp::samplerSource;
    using BaseComp::setupButton;

    struct ComboCall
    {
        juce::ComboBox* box;
        int selectedId;
    };

    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    /** Clears the records of handler calls. */
    void forgetCalls();

    std::vector<ComboCall> comboCalls;
    std::vector<juce::Button*> buttonCalls;
};

/** Clicks a button as a user would (toggling buttons flip before their listeners hear of it). */
void click (juce::Button& button);

/** The first component of the given type anywhere below parent, depth first; nullptr if none. */
template <typename ComponentType> ComponentType* findDescendant (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*> (child))
            return found;

        if (auto* found = findDescendant<ComponentType> (*child))
            return found;
    }

    return nullptr;
}
} // namespace tindra::test
