#include "ui/BaseComp.h"

#include "engine/Instrument.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
using tindra::defaultRootItem;
using tindra::sinePreset;

juce::LocalisedStrings* makeChineseMappings (const juce::String& text)
{
    return new juce::LocalisedStrings (text, true);
}

enum class Clicks
{
    push,
    toggle
};

/** A button of the top row: connected on both sides, light grey, green while a toggle is on. */
std::unique_ptr<juce::TextButton> makeButton (BaseComp& panel, Clicks clicks, bool startsOn = false)
{
    auto button = std::make_unique<juce::TextButton>();
    panel.addAndMakeVisible (*button);
    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    if (clicks == Clicks::toggle)
        button->setClickingTogglesState (true);

    button->setColour (juce::TextButton::buttonColourId, juce::Colours::lightgrey);

    if (clicks == Clicks::toggle)
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightgreen);

    // Set before the listener is added: nobody hears of it.
    if (startsOn)
        button->setToggleState (true, juce::dontSendNotification);

    button->addListener (&panel);
    return button;
}
} // namespace

const char* const BaseComp::creditLine = "Author: the Tindra developers";
const char* const BaseComp::webAddress = "https://tindra.example.org";

BaseComp::BaseComp()
{
    {
        juce::MemoryBlock translation (BinaryData::trans_cn, static_cast<size_t> (BinaryData::trans_cnSize));
        chineseTranslation = translation.toString();
    }
    juce::LocalisedStrings::setCurrentMappings (makeChineseMappings (chineseTranslation));

    keyboardComponent =
        std::make_unique<juce::MidiKeyboardComponent> (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (*keyboardComponent);
    focusKeeper = std::make_unique<KeyboardFocusKeeper> (*keyboardComponent);

    samplerSource = std::make_unique<SamplerSource> (keyboardState, static_cast<SamplerSource::Owner*> (this));
    audioSourcePlayer.setSource (samplerSource.get());

#if JUCE_LINUX
    // Opened before the audio device, so that the MIDI port's client takes the program's name.
    jackMidiInput = std::make_unique<JackMidiInput> (samplerSource->midiCollector);
#endif

    // The set-up of the last run, or the default one; a saved device that is gone falls back to the
    // default device. Without a device the panel still opens, silent; the device selector is the way out.
    deviceManager.initialise (0, 2, deviceSetupFile.load().get(), true, {}, nullptr);
    deviceManager.addAudioCallback (&audioSourcePlayer);
    deviceManager.addMidiInputDeviceCallback ({}, &samplerSource->midiCollector);
    deviceSetupFile.follow (deviceManager);

#if JUCE_LINUX
    // Keys held through a JACK server that has gone will never be let go: let go of them. The JACK audio
    // device goes with its server, and comes back with the next.
    jackMidiInput->onServerLost = [this]
    {
        keyboardState.allNotesOff (0);
        jackAudioKeeper.serverLost();
    };
    jackMidiInput->onServerReturned = [this] { jackAudioKeeper.serverReturned(); };
#endif

    makeControls (true);
    presetBox->setSelectedId (sinePreset, juce::sendNotificationAsync);
    rootBox->setSelectedId (defaultRootItem, juce::sendNotificationAsync);
    rootBox->setEnabled (false);

    deviceSelector =
        std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 255, 0, 255, true, false, true, false);
    addAndMakeVisible (*deviceSelector);
    deviceSelector->setVisible (false);

    updateTexts();
    setSize (900, 600);
    setVisible (true);
}

void BaseComp::makeControls (bool startInChinese)
{
    presetBox = std::make_unique<juce::ComboBox>();
    addAndMakeVisible (*presetBox);
    presetBox->setColour (juce::ComboBox::backgroundColourId, juce::Colours::lightblue);
    for (const auto& preset : tindra::presets)
        presetBox->addItem (TRANS (preset.name), preset.id);
    presetBox->addListener (this);

    presetLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*presetLabel);
    presetLabel->attachToComponent (presetBox.get(), true);

    rootBox = std::make_unique<juce::ComboBox>();
    addAndMakeVisible (*rootBox);
    rootBox->setColour (juce::ComboBox::backgroundColourId, juce::Colours::lightblue);
    for (size_t i = 0; i < tindra::rootItems.size(); ++i)
        rootBox->addItem (tindra::rootItems[i].name, static_cast<int> (i) + 1);
    rootBox->addListener (this);

    rootLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*rootLabel);
    rootLabel->attachToComponent (rootBox.get(), true);

    setupButton = makeButton (*this, Clicks::toggle);
    loadButton = makeButton (*this, Clicks::push);
    resetButton = makeButton (*this, Clicks::push);
    aboutButton = makeButton (*this, Clicks::toggle);
    // On means Chinese.
    languageButton = makeButton (*this, Clicks::toggle, startInChinese);

    infoLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*infoLabel);
    infoLabel->setColour (juce::Label::backgroundColourId, juce::Colour());
}

BaseComp::~BaseComp()
{
    // A plugin's engine outlives its panel.
    samplerSource->setOwner (nullptr);

    // Stop the audio and MIDI threads reaching the engine before anything is destroyed.
    audioSourcePlayer.setSource (nullptr);
    deviceManager.removeAudioCallback (&audioSourcePlayer);
    deviceManager.removeMidiInputDeviceCallback ({}, &samplerSource->midiCollector);
#if JUCE_LINUX
    jackMidiInput = nullptr;
#endif

    focusKeeper = nullptr;
    presetBox = nullptr;
    presetLabel = nullptr;
    setupButton = nullptr;
    keyboardComponent = nullptr;
    rootBox = nullptr;
    rootLabel = nullptr;
    loadButton = nullptr;
    resetButton = nullptr;
    aboutButton = nullptr;
    languageButton = nullptr;
    infoLabel = nullptr;

    // The engine listens to the keyboard state until it goes, and the program's keyboard state is declared
    // after it, so would go first.
    samplerSource = nullptr;
}

void BaseComp::updateTexts()
{
    presetLabel->setText (TRANS ("Preset: "), juce::dontSendNotification);
    rootLabel->setText (TRANS ("Root: "), juce::dontSendNotification);
    setupButton->setButtonText (TRANS ("Setup"));
    loadButton->setButtonText (TRANS ("Load..."));
    resetButton->setButtonText (TRANS ("Reset"));
    aboutButton->setButtonText (TRANS ("About"));
    languageButton->setButtonText (TRANS ("Languge"));
}

//==============================================================================
void BaseComp::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    const auto picture = juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize);

    if (picture.isValid())
        g.drawImageWithin (picture, 0, 30, w, h - 108, juce::RectanglePlacement::stretchToFit, false);

    if (setupButton->getToggleState() || aboutButton->getToggleState())
    {
        g.setColour (juce::Colours::lightgrey.withAlpha (0.75f));
        g.fillRect (0, 30, w, h - 105);
    }

    if (aboutButton->getToggleState())
    {
        const auto top = (h - 350) / 2;

        g.setColour (juce::Colours::brown);
        g.setFont (juce::Font (65.0f, juce::Font::bold | juce::Font::italic));
        g.drawText (TRANS ("Tindra"), 20, top - 60, w - 40, 300, juce::Justification::centred, false);

        g.setFont (juce::Font (35.0f, juce::Font::bold));
        g.drawText (TRANS (creditLine), 20, top + 20, w - 40, 300, juce::Justification::centred, false);
        g.drawText (webAddress, 20, top + 70, w - 40, 300, juce::Justification::centred, false);
    }
}

void BaseComp::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    keyboardComponent->setBounds (0, h - 75, w, 75);
    // A plugin's panel has no Setup button: the row starts where it would be.
    setupButton->setBounds (2, 2, hosted ? 0 : 55, 25);
    presetBox->setBounds (setupButton->getRight() + 55, 2, 120, 25);
    rootBox->setBounds (presetBox->getRight() + 50, 2, 50, 25);
    loadButton->setBounds (rootBox->getRight() + 5, 2, 65, 25);
    resetButton->setBounds (loadButton->getRight() + 5, 2, 55, 25);
    aboutButton->setBounds (resetButton->getRight() + 5, 2, 55, 25);
    languageButton->setBounds (aboutButton->getRight() + 5, 2, 60, 25);
    infoLabel->setBounds (languageButton->getRight() + 5, 2, w - (languageButton->getRight() + 5), 25);

    if (deviceSelector != nullptr)
        deviceSelector->setBounds ((w - 500) / 2, (h - 350) / 2, 500, 500);
}

//==============================================================================
void BaseComp::buttonClicked (juce::Button* button)
{
    if (button == setupButton.get())
    {
        if (aboutButton->getToggleState())
            aboutButton->setToggleState (false, juce::dontSendNotification);

        deviceSelector->setVisible (setupButton->getToggleState());
        repaint();
    }
    else if (button == loadButton.get())
    {
        openSoundFile();
    }
    else if (button == resetButton.get())
    {
        presetBox->setEnabled (true);
        presetBox->setSelectedId (sinePreset, juce::sendNotificationAsync);
        rootBox->setSelectedId (defaultRootItem, juce::sendNotificationAsync);
        infoLabel->setText (TRANS ("Sine Wave"), juce::dontSendNotification);
        samplerSource->loadPreset (sinePreset);
    }
    else if (button == aboutButton.get())
    {
        if (setupButton->getToggleState())
        {
            setupButton->setToggleState (false, juce::dontSendNotification);
            deviceSelector->setVisible (false);
        }

        repaint();
    }
    else if (button == languageButton.get())
    {
        switchLanguage();
        repaint();
    }
}

void BaseComp::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    if (comboBoxThatHasChanged == presetBox.get())
    {
        const auto id = presetBox->getSelectedId();
        const auto preset =
            std::find_if (tindra::presets.begin(), tindra::presets.end(), [id] (const auto& p) { return p.id == id; });

        if (preset != tindra::presets.end())
        {
            samplerSource->loadPreset (id);
            infoLabel->setText (TRANS (preset->infoText), juce::dontSendNotification);
        }
        else
        {
            infoLabel->setText ({}, juce::dontSendNotification);
        }
    }
    else if (comboBoxThatHasChanged == rootBox.get())
    {
        samplerSource->setupSound (tindra::rootNoteForItem (rootBox->getSelectedId()));
    }
}

bool BaseComp::isInterestedInFileDrag (const juce::StringArray&) { return true; }

void BaseComp::filesDropped (const juce::StringArray& files, int, int)
{
    samplerSource->loadSoundFile (juce::File (files.isEmpty() ? juce::String() : files[0]));
}

void BaseComp::openSoundFile()
{
    fileDialog.open (samplerSource->getFilePatterns(),
                     [this] (const juce::File& file)
                     {
                         if (file != juce::File())
                             samplerSource->loadSoundFile (file);

                         // The platform's dialog is another program, whose closing JUCE does not notice.
                         if (focusKeeper != nullptr)
                             focusKeeper->takeFocusBack();
                     });
}

//==============================================================================
void BaseComp::switchLanguage()
{
    // The toggle state is the only record of the language: on is Chinese.
    juce::LocalisedStrings::setCurrentMappings (
        languageButton->getToggleState() ? makeChineseMappings (chineseTranslation) : nullptr);
    updateTexts();

    if (onLanguageChanged != nullptr)
        onLanguageChanged (languageButton->getToggleState());
}

//==============================================================================
void BaseComp::sampleFileLoaded (const juce::File& file)
{
    presetBox->setEnabled (false);
    infoLabel->setText (file.getFullPathName(), juce::dontSendNotification);
    rootBox->setSelectedId (defaultRootItem, juce::sendNotificationAsync);
}

void BaseComp::sampleFileRefused()
{
    // A host's message loop must not wait for the user. (With modal loops permitted, JUCE 8.0 runs a box
    // that has no callback to its end before returning, whatever it is called: this one has one.)
    if (hosted)
        juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::InfoIcon,
                                                TRANS ("Sorry"),
                                                TRANS ("I can't digest this food..."),
                                                {},
                                                this,
                                                juce::ModalCallbackFunction::create ([] (int) {}));
    else
        juce::AlertWindow::showMessageBox (
            juce::AlertWindow::InfoIcon, TRANS ("Sorry"), TRANS ("I can't digest this food..."), {}, nullptr);
    presetBox->setEnabled (true);
    presetBox->setSelectedId (sinePreset, juce::sendNotificationAsync);
    rootBox->setSelectedId (defaultRootItem, juce::sendNotificationAsync);
    infoLabel->setText ({}, juce::dontSendNotification);
}

void BaseComp::enableRootChoice (bool shouldBeEnabled) { rootBox->setEnabled (shouldBeEnabled); }

void BaseComp::selectDefaultRoot() { rootBox->setSelectedId (defaultRootItem, juce::sendNotificationAsync); }

//==============================================================================
// A plugin's panel.

BaseComp::BaseComp (SamplerSource& engine, juce::MidiKeyboardState& keyboard, bool startInChinese)
    : hosted (true)
{
    {
        juce::MemoryBlock translation (BinaryData::trans_cn, static_cast<size_t> (BinaryData::trans_cnSize));
        chineseTranslation = translation.toString();
    }
    // The mappings belong to the whole process: each plugin editor that opens brings its own language.
    juce::LocalisedStrings::setCurrentMappings (startInChinese ? makeChineseMappings (chineseTranslation) : nullptr);

    keyboardComponent =
        std::make_unique<juce::MidiKeyboardComponent> (keyboard, juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (*keyboardComponent);

    // The plugin plays its engine while no editor is open: the panel only borrows it.
    samplerSource = std::unique_ptr<SamplerSource, EngineDeleter> (&engine, EngineDeleter::borrowing());

    // The controls of the program's panel, set from the engine's sound rather than starting on the sine
    // tone; no device selector, and the Setup button stays hidden.
    makeControls (startInChinese);
    setupButton->setVisible (false);

    updateTexts();
    showSound();
    engine.setOwner (this);
    setSize (900, 600);
    setVisible (true);
}

void BaseComp::showSound()
{
    const auto sound = samplerSource->getSoundState();
    const auto fromFile = sound.file != juce::File();
    const auto preset = std::find_if (
        tindra::presets.begin(), tindra::presets.end(), [&sound] (const auto& p) { return p.id == sound.presetId; });

    presetBox->setSelectedId (sound.presetId, juce::dontSendNotification);
    presetBox->setEnabled (!fromFile);
    rootBox->setSelectedId (tindra::rootItemForNote (sound.rootNote), juce::dontSendNotification);
    rootBox->setEnabled (fromFile || sound.presetId != sinePreset);

    if (fromFile)
        infoLabel->setText (sound.file.getFullPathName(), juce::dontSendNotification);
    else
        infoLabel->setText (preset != tindra::presets.end() ? TRANS (preset->infoText) : juce::String(),
                            juce::dontSendNotification);
}

void BaseComp::showLanguage (bool chinese)
{
    if (languageButton->getToggleState() == chinese)
        return;

    languageButton->setToggleState (chinese, juce::dontSendNotification);
    switchLanguage();
    repaint();
}

BaseComp::EngineDeleter BaseComp::EngineDeleter::borrowing() noexcept
{
    EngineDeleter deleter;
    deleter.owned = false;
    return deleter;
}

void BaseComp::EngineDeleter::operator() (SamplerSource* engine) const
{
    if (owned)
        delete engine;
}
