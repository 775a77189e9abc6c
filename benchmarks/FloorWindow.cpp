// The start-up floor: the least a JUCE program built like Tindra does to show a 900 x 600 window
// with painted content: it opens the default audio device as the program's panel does and paints a
// line of text in JUCE's own default face. scripts/bench times it beside the program. With --bare it
// only fills the window, with no device and no text, to show what JUCE's window alone costs.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** Fills itself with one colour that the benchmark looks for on the screen. */
class FloorContent : public juce::Component
{
public:
    explicit FloorContent (bool bare)
        : drawsText (!bare)
    {
        // As the program's panel does: without a device it still opens, silent.
        if (!bare)
        {
            deviceManager.initialise (0, 2, nullptr, true, {}, nullptr);
            deviceManager.addAudioCallback (&audioSourcePlayer);
        }

        setSize (900, 600);
    }

    ~FloorContent() override { deviceManager.removeAudioCallback (&audioSourcePlayer); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1e90ff));

        if (drawsText)
        {
            g.setColour (juce::Colours::white);
            g.setFont (15.0f);
            g.drawText ("Tindra floor", 10, 10, 300, 25, juce::Justification::centredLeft);
        }
    }

private:
    bool drawsText;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer audioSourcePlayer;
};

class FloorWindow : public juce::DocumentWindow
{
public:
    explicit FloorWindow (bool bare)
        : DocumentWindow ("Tindra floor", juce::Colours::lightgrey, DocumentWindow::allButtons, true)
    {
        // As the program's main window does, less its size limits and icon.
        centreWithSize (900, 600);
        setUsingNativeTitleBar (true);
        setVisible (true);
        setResizable (true, false);
        setContentOwned (new FloorContent (bare), true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class FloorApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tindra floor"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override
    {
        window = std::make_unique<FloorWindow> (commandLine.contains ("--bare"));
    }
    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<FloorWindow> window;
};
} // namespace

START_JUCE_APPLICATION (FloorApplication)
