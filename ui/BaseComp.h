#pragma once

#include "engine/SamplerSource.h"
#include "ui/DeviceSetupFile.h"
#include "ui/JackAudioKeeper.h"
#include "ui/JackMidiInput.h"
#include "ui/KeyboardFocusKeeper.h"
#include "ui/SoundFileDialog.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

/** The main panel: the row of controls, the background and About view, the on-screen keyboard and
    the device set-up panel, wired to the audio device and the sound engine. */
class BaseComp : public juce::Component,
                 public juce::ComboBox::Listener,
                 public juce::Button::Listener,
                 public juce::FileDragAndDropTarget,
                 private SamplerSource::Owner
{
public:
    BaseComp();
    ~BaseComp() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;
    void buttonClicked (juce::Button* button) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Re-applies the translated texts of the two captions and the five buttons. */
    void updateTexts();

    /** Lets the user pick an audio file and loads it as the sample, once the dialog closes. */
    void openSoundFile();

    /** The author credit line of the About view (its Chinese form is in the translation). */
    static const char* const creditLine;
    /** The project's web address in the About view; not translated. */
    static const char* const webAddress;

    // Set by the sound engine when a sound is loaded.
    std::unique_ptr<juce::ComboBox> presetBox;
    std::unique_ptr<juce::ComboBox> rootBox;
    std::unique_ptr<juce::Label> infoLabel;

protected:
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer audioSourcePlayer;
    std::unique_ptr<SamplerSource> samplerSource;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboardComponent;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;
    std::unique_ptr<juce::Label> presetLabel;
    std::unique_ptr<juce::Label> rootLabel;
    std::unique_ptr<juce::TextButton> setupButton;
    std::unique_ptr<juce::TextButton> loadButton;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::TextButton> aboutButton;
    std::unique_ptr<juce::TextButton> languageButton;
    juce::String chineseTranslation;
    std::unique_ptr<KeyboardFocusKeeper> focusKeeper;
    SoundFileDialog fileDialog;
    // Declared after the device manager and the engine, which both must outlive them.
    DeviceSetupFile deviceSetupFile;
    JackAudioKeeper jackAudioKeeper { deviceManager };
    std::unique_ptr<JackMidiInput> jackMidiInput;

private:
    void switchLanguage();

    // What the sound engine shows here when the sound changes.
    void sampleFileLoaded (const juce::File& file) override;
    void sampleFileRefused() override;
    void enableRootChoice (bool shouldBeEnabled) override;
    void selectDefaultRoot() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseComp)
};
