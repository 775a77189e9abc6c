#include "ui/BaseComp.h"

#include <BinaryData.h>

namespace
{
constexpr int sinePreset = 1;
constexpr int defaultRootItem = 10;
constexpr int defaultRootNote = 72;
constexpr int numRootItems = 19;

const char* const presetNames[] = { "Sine Wave", "Grand Piano", "Solo Viola", "Drum Taiko" };
const char* const presetInfoTexts[] = { "Sine Wave", "Grand Piano", "Solo Viola", "Drum TaiKo" };

// The root-note items, A2 to E5 (C3 is MIDI note 60): natural notes only.
constexpr int rootNotes[numRootItems] = { 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81, 83, 84, 86, 88 };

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

    samplerSource = std::make_unique<SamplerSource> (keyboardState, this);
    audioSourcePlayer.setSource (samplerSource.get());

    // Without a device the panel still opens, silent; the device selector is the way out.
    deviceManager.initialise (0, 2, nullptr, true, {}, nullptr);
    deviceManager.addAudioCallback (&audioSourcePlayer);
    deviceManager.addMidiInputDeviceCallback ({}, &samplerSource->midiCollector);

    presetBox = std::make_unique<juce::ComboBox>();
    addAndMakeVisible (*presetBox);
    presetBox->setColour (juce::ComboBox::backgroundColourId, juce::Colours::lightblue);
    for (int id = 1; id <= 4; ++id)
        presetBox->addItem (TRANS (presetNames[id - 1]), id);
    presetBox->addListener (this);
    presetBox->setSelectedId (sinePreset, juce::sendNotificationAsync);

    presetLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*presetLabel);
    presetLabel->attachToComponent (presetBox.get(), true);

    rootBox = std::make_unique<juce::ComboBox>();
    addAndMakeVisible (*rootBox);
    rootBox->setColour (juce::ComboBox::backgroundColourId, juce::Colours::lightblue);
    {
        auto letter = static_cast<juce::juce_wchar> ('A');
        int octave = 2;

        for (int id = 1; id <= numRootItems; ++id)
        {
            if (letter == 'H')
                letter = 'A';
            else if (letter == 'C')
                ++octave;

            rootBox->addItem (juce::String::charToString (letter) + juce::String (octave), id);
            ++letter;
        }
    }
    rootBox->addListener (this);
    rootBox->setSelectedId (defaultRootItem, juce::sendNotificationAsync);
    rootBox->setEnabled (false);

    rootLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*rootLabel);
    rootLabel->attachToComponent (rootBox.get(), true);

    setupButton = makeButton (*this, Clicks::toggle);
    loadButton = makeButton (*this, Clicks::push);
    resetButton = makeButton (*this, Clicks::push);
    aboutButton = makeButton (*this, Clicks::toggle);
    // On means Chinese: the mappings installed above are active.
    languageButton = makeButton (*this, Clicks::toggle, true);

    infoLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*infoLabel);
    infoLabel->setColour (juce::Label::backgroundColourId, juce::Colour());

    deviceSelector =
        std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 255, 0, 255, true, false, true, false);
    addAndMakeVisible (*deviceSelector);
    deviceSelector->setVisible (false);

    updateTexts();
    setSize (900, 600);
    setVisible (true);
}

BaseComp::~BaseComp()
{
    // Stop the audio and MIDI threads reaching the engine before anything is destroyed.
    audioSourcePlayer.setSource (nullptr);
    deviceManager.removeAudioCallback (&audioSourcePlayer);
    deviceManager.removeMidiInputDeviceCallback ({}, &samplerSource->midiCollector);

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

int BaseComp::rootNoteForItem (int itemId)
{
    return itemId >= 1 && itemId <= numRootItems ? rootNotes[itemId - 1] : defaultRootNote;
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
    setupButton->setBounds (2, 2, 55, 25);
    presetBox->setBounds (setupButton->getRight() + 55, 2, 120, 25);
    rootBox->setBounds (presetBox->getRight() + 50, 2, 50, 25);
    loadButton->setBounds (rootBox->getRight() + 5, 2, 65, 25);
    resetButton->setBounds (loadButton->getRight() + 5, 2, 55, 25);
    aboutButton->setBounds (resetButton->getRight() + 5, 2, 55, 25);
    languageButton->setBounds (aboutButton->getRight() + 5, 2, 60, 25);
    infoLabel->setBounds (languageButton->getRight() + 5, 2, w - (languageButton->getRight() + 5), 25);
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

        if (id >= 1 && id <= 4)
        {
            samplerSource->loadPreset (id);
            infoLabel->setText (TRANS (presetInfoTexts[id - 1]), juce::dontSendNotification);
        }
        else
        {
            infoLabel->setText ({}, juce::dontSendNotification);
        }
    }
    else if (comboBoxThatHasChanged == rootBox.get())
    {
        samplerSource->setupSound (rootNoteForItem (rootBox->getSelectedId()));
    }
}

bool BaseComp::isInterestedInFileDrag (const juce::StringArray&) { return true; }

void BaseComp::filesDropped (const juce::StringArray& files, int, int)
{
    samplerSource->loadSoundFile (juce::File (files.isEmpty() ? juce::String() : files[0]));
}

void BaseComp::openSoundFile()
{
    juce::FileChooser chooser (TRANS ("Open an audio file..."),
                               juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                               "*.wav; *.mp3; *.ogg;*.aif; *.aiff; *.wma; *.flac; *.bwf; *.asf; *.m4a; *.wmv; *.wm; *.oga; *.opus",
                               true,
                               false);

    if (chooser.browseForFileToOpen())
        samplerSource->loadSoundFile (chooser.getResult());
}

//==============================================================================
void BaseComp::switchLanguage()
{
    // The toggle state is the only record of the language: on is Chinese.
    juce::LocalisedStrings::setCurrentMappings (
        languageButton->getToggleState() ? makeChineseMappings (chineseTranslation) : nullptr);
    updateTexts();
}
