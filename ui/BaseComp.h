#pragma once

#include "engine/SamplerSource.h"
#include "ui/DeviceSetupFile.h"
#if JUCE_LINUX
# include "ui/JackAudioKeeper.h"
# include "ui/JackMidiInput.h"
#endif
#include "ui/KeyboardFocusKeeper.h"
#if JUCE_WINDOWS
# include "ui/RepaintWithoutVBlank.h"
#endif
#include "ui/SoundFileDialog.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

/** The main panel: the row of controls, the background and About view, the on-screen keyboard and
    the device set-up panel, wired to the audio device and the sound engine.

    Inside a plugin the panel is "hosted": the plugin owns the engine and the keyboard state, the host
    owns the devices, and nothing that the panel opens blocks the host's message loop. */
class BaseComp : public juce::Component,
                 public juce::ComboBox::Listener,
                 public juce::Button::Listener,
                 public juce::FileDragAndDropTarget,
                 private SamplerSource::Owner
{
public:
    BaseComp();
    ~BaseComp() override;

    /** A plugin's panel, playing and showing the plugin's engine and keyboard state, which outlive it.
        It has no Setup button and no device selector, shows the engine's current sound, and starts in
        Chinese or English. Its file dialog and message box return at once: neither runs a modal loop. */
    BaseComp (SamplerSource& engine, juce::MidiKeyboardState& keyboard, bool startInChinese);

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

    //==============================================================================
    // A plugin's panel.

    /** Shows the engine's sound in the controls: its preset, root note and file. */
    void showSound();

    /** Switches the interface to Chinese (true) or English, as the language button does. */
    void showLanguage (bool chinese);

    /** Told the language (true: Chinese) each time that it is switched. */
    std::function<void (bool chinese)> onLanguageChanged;

    /** The author credit line of the About view (its Chinese form is in the translation). */
    static const char* const creditLine;
    /** The project's web address in the About view; not translated. */
    static const char* const webAddress;

    // Set by the sound engine when a sound is loaded.
    std::unique_ptr<juce::ComboBox> presetBox;
    std::unique_ptr<juce::ComboBox> rootBox;
    std::unique_ptr<juce::Label> infoLabel;

protected:
    /** Deletes the program's engine, which its panel owns; leaves a plugin's, which the panel borrows. */
    struct EngineDeleter
    {
        EngineDeleter() noexcept
            : owned (true)
        {
        }
        EngineDeleter (std::default_delete<SamplerSource>) noexcept
            : owned (true)
        {
        }
        static EngineDeleter borrowing() noexcept;
        void operator() (SamplerSource* engine) const;
        bool owned;
    };

    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer audioSourcePlayer;
    std::unique_ptr<SamplerSource, EngineDeleter> samplerSource;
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
#if JUCE_WINDOWS
    RepaintWithoutVBlank repaintWithoutVBlank { *this };
#endif
#if JUCE_LINUX
    JackAudioKeeper jackAudioKeeper { deviceManager };
    std::unique_ptr<JackMidiInput> jackMidiInput;
#endif

private:
    /** The row of controls and the info label, which the program's panel and a plugin's share. */
    void makeControls (bool startInChinese);
    void switchLanguage();

    const bool hosted = false;

    // What the sound engine shows here when the sound changes.
    void sampleFileLoaded (const juce::File& file) override;
    void sampleFileRefused() override;
    void enableRootChoice (bool shouldBeEnabled) override;
    void selectDefaultRoot() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseComp)
};
