#pragma once

#include "app/TindraLookAndFeel.h"
#include "ui/BaseComp.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <vector>

namespace tindra::test
{
/** Makes X errors non-fatal, as JUCE does for its applications. */
void installLenientXErrorHandler();

/** Runs the message loop for a while, delivering queued notifications, timers and repaints. */
void runMessageLoop (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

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

/** Renders numSamples through the source in blocks, as the audio device would. */
juce::AudioBuffer<float> render (SamplerSource& source, int numSamples, int numChannels = 2, int blockSize = 512);

/** Presses a key of the on-screen keyboard's state (the note starts at the next block). */
void pressKey (juce::MidiKeyboardState& state, int note, float velocity = 1.0f);

/** The frequency with the strongest spectral peak between lowHz and highHz, to a hundredth of a hertz. */
double peakFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz);

/** The largest absolute sample value in a channel's range. */
float peakLevel (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int num = -1);

/** Pitch difference in cents. */
double cents (double frequency, double reference);

/** The folder of audio fixtures that the test run makes before the unit tests start. */
juce::File fixturesFolder();

/** Clicks a button as a user would (toggling buttons flip before their listeners hear of it). */
void click (juce::Button& button);
} // namespace tindra::test
