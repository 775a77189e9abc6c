// Tindra's VST3 module in a host: this test program loads the built .vst3 with JUCE's own VST3 hosting,
// as a DAW would, plays it with MIDI, saves and restores its state through the VST3 interfaces, and opens
// its editor on the virtual display, where it clicks its controls.

#include "plugin/TindraState.h"
#include "tests/AudioTestSupport.h"
#include "tests/PluginTestSupport.h"

#include <gtest/gtest.h>

using namespace tindra::test;

namespace
{
juce::File vst3Bundle()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("TINDRA_VST3", TINDRA_BUILT_VST3));
}

std::unique_ptr<juce::AudioPluginInstance> loadTindra (juce::PluginDescription* description = nullptr)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, vst3Bundle().getFullPathName());

    if (types.size() != 1)
    {
        ADD_FAILURE() << types.size() << " plugins found in " << vst3Bundle().getFullPathName();
        return nullptr;
    }

    if (description != nullptr)
        *description = *types[0];

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], hostRate, hostBlock, error);
    EXPECT_NE (instance, nullptr) << error;

    if (instance != nullptr)
        prepareAsHost (*instance);

    return instance;
}

//==============================================================================
// A VST3 host keeps the module's own state (its component's) inside its own: JUCE's host in XML, the
// module's JUCE wrapper with some data of its own after Tindra's.

const char* const jucePrivateData = "JUCEPrivateData";

/** Tindra's saved form inside a state that the host saved. */
juce::MemoryBlock tindraPart (const juce::MemoryBlock& hostState)
{
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());

    // Tindra's bytes, then the wrapper's data, its size as 64 bits and the identifier.
    const auto idSize = std::strlen (jucePrivateData);
    const auto size = component.getSize();

    if (size < idSize + 8 ||
        std::memcmp (static_cast<const char*> (component.getData()) + size - idSize, jucePrivateData, idSize) != 0)
        return component;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, static_cast<const char*> (component.getData()) + size - idSize - 8, 8);
    return { component.getData(), size - idSize - 8 - static_cast<size_t> (privateSize) - 8 };
}

/** A state as the host saves it, around Tindra's saved form. */
juce::MemoryBlock hostStateAround (const juce::MemoryBlock& tindraBytes)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (tindraBytes.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    return hostState;
}

juce::MemoryBlock savedState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    instance.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

/** Whether a played note is the sine tone: a pure tone at the note's pitch and the sine's level. */
bool isSine (const juce::AudioBuffer<float>& played, int note)
{
    const auto steady = steadyPart (played);
    const auto level = toneLevel (steady.samples, steady.numSamples, hostRate, noteHz (note));
    const auto overtones = toneLevel (steady.samples, steady.numSamples, hostRate, 2 * noteHz (note)) +
                           toneLevel (steady.samples, steady.numSamples, hostRate, 3 * noteHz (note));
    return std::abs (level - sineLevel) < 0.005 && overtones < 1e-3 &&
           std::abs (played.getMagnitude (0, 0, played.getNumSamples()) - sineLevel) < 0.01;
}

/** Whether key 72 plays a recording at its own pitch (the piano does): its strongest partial at the key's pitch, with
    overtones that a sine does not have. */
bool isARecordingAtTheKeysPitch (const juce::AudioBuffer<float>& played)
{
    const auto steady = steadyPart (played);
    const auto pitch = strongestFrequency (steady.samples, steady.numSamples, hostRate, 200.0, 2000.0);
    const auto level = toneLevel (steady.samples, steady.numSamples, hostRate, pitch);
    const auto overtones = toneLevel (steady.samples, steady.numSamples, hostRate, 2 * pitch) +
                           toneLevel (steady.samples, steady.numSamples, hostRate, 3 * pitch);
    return std::abs (cents (pitch, noteHz (72))) < 30.0 && overtones > 0.01 * level;
}

/** Plays the note until the condition holds of what it plays, letting the host's message loop run
    between tries: the module applies some changes on its message thread. */
bool playsWithin (juce::AudioPluginInstance& instance, const std::function<bool (const juce::AudioBuffer<float>&)>& is)
{
    return runMessageLoopUntil ([&] { return is (playNote (instance, 72)); }, 10000);
}
} // namespace

//==============================================================================
TEST (Vst3Module, DescribesAStereoSynthWithTheFourPresetsAsPrograms)
{
    ASSERT_TRUE (vst3Bundle().isDirectory()) << vst3Bundle().getFullPathName() << " is no bundle";

    juce::PluginDescription description;
    const auto instance = loadTindra (&description);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Tindra");
    EXPECT_EQ (description.manufacturerName, "Tindra developers");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_TRUE (description.category.contains ("Sampler")) << description.category;

    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    ASSERT_EQ (instance->getNumPrograms(), static_cast<int> (tindra::presets.size()));
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        EXPECT_EQ (instance->getProgramName (i), tindra::presets[static_cast<size_t> (i)].name);
}

TEST (Vst3Module, NotesPlayTheSineAtTheirPitchAndLevel)
{
    const auto instance = loadTindra();
    ASSERT_NE (instance, nullptr);

    struct Case
    {
        int note;
        float velocity;
    };

    for (const auto c : { Case { 72, 1.0f }, Case { 57, 1.0f }, Case { 84, 0.5f } })
    {
        SCOPED_TRACE ("note " + std::to_string (c.note));
        expectSineNote (playNote (*instance, c.note, c.velocity), c.note, c.velocity);
    }

    EXPECT_TRUE (isSine (playNote (*instance, 72), 72));
}

TEST (Vst3Module, TheHostsProgramChoosesAPresetThatPlaysAtItsPitch)
{
    const auto instance = loadTindra();
    ASSERT_NE (instance, nullptr);

    instance->setCurrentProgram (tindra::pianoPreset - 1);
    EXPECT_TRUE (playsWithin (*instance, isARecordingAtTheKeysPitch));

    instance->setCurrentProgram (tindra::sinePreset - 1);
    EXPECT_TRUE (playsWithin (*instance, [] (const auto& played) { return isSine (played, 72); }));
}

TEST (Vst3Module, ASavedSessionPlaysTheSameSoundInANewInstanceAfterItsFileIsDeleted)
{
    const ScopedTestFolder folder;
    const auto file = folder.folder.getChildFile ("two tones.wav");
    ASSERT_TRUE (fixture ("stereo.wav").copyFileTo (file));

    const auto original = loadTindra();
    ASSERT_NE (original, nullptr);

    // The file at root C3, as the editor would load it: a state that names it only.
    TindraState named;
    named.filePath = file.getFullPathName();
    named.rootNote = 60;
    restore (*original, hostStateAround (named.toBinary()));

    // The recording at its own pitch on C3: 440 Hz left, 660 Hz right.
    const auto heard = playNote (*original, 60);
    const auto left = steadyPart (heard, 0), right = steadyPart (heard, 1);
    EXPECT_NEAR (peakFrequency (left.samples, left.numSamples, hostRate, 100.0, 2000.0), 440.0, 0.5);
    EXPECT_NEAR (peakFrequency (right.samples, right.numSamples, hostRate, 100.0, 2000.0), 660.0, 0.5);

    const auto saved = savedState (*original);
    TindraState state;
    const auto bytes = tindraPart (saved);
    ASSERT_EQ (state.readFrom (bytes.getData(), bytes.getSize()), TindraState::Reading::good);
    EXPECT_EQ (state.filePath, file.getFullPathName());
    EXPECT_EQ (state.rootNote, 60);
    EXPECT_FALSE (state.audio.isEmpty()) << "the state holds the audio";

    ASSERT_TRUE (file.deleteFile());

    const auto restored = loadTindra();
    ASSERT_NE (restored, nullptr);
    restore (*restored, saved);

    EXPECT_TRUE (sameAudio (playNote (*restored, 60), heard));
    EXPECT_EQ (tindraPart (savedState (*restored)), bytes);
}

TEST (Vst3Module, ADamagedCutShortOrNewerStatePlaysTheSineAndTheModuleGoesOn)
{
    const auto instance = loadTindra();
    ASSERT_NE (instance, nullptr);

    TindraState viola;
    viola.presetId = tindra::violaPreset;
    const auto good = viola.toBinary();
    auto newer = good;
    newer[4] = 7;
    juce::MemoryBlock random (3000);
    juce::Random (5).fillBitsRandomly (random.getData(), random.getSize());
    juce::MemoryBlock otherPlugin;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PARAMS"), otherPlugin);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "cut short", { good.getData(), good.getSize() - 3 } },
        { "a byte changed",
          [&]
          {
              auto b = good;
              b[20] ^= 1;
              return b;
          }() },
        { "newer", newer },
        { "random bytes", random },
        { "another plugin's state", otherPlugin },
        { "a single byte", { "T", 1 } },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        restore (*instance, hostStateAround (good));
        ASSERT_EQ (instance->getCurrentProgram(), tindra::violaPreset - 1);

        restore (*instance, hostStateAround (bytes));
        EXPECT_TRUE (isSine (playNote (*instance, 72), 72));
        EXPECT_EQ (instance->getCurrentProgram(), 0);

        // What it saves now is the sine tone.
        TindraState saved;
        const auto part = tindraPart (savedState (*instance));
        ASSERT_EQ (saved.readFrom (part.getData(), part.getSize()), TindraState::Reading::good);
        EXPECT_TRUE (saved == TindraState());
    }
}

//==============================================================================
namespace
{
/** A click of the left mouse button at a point of the screen, as the user makes it (through the X
    server, with xdotool); the host's message loop then runs, which hands the module its events. */
void clickAt (juce::Point<int> point)
{
    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (
        juce::StringArray { "xdotool", "mousemove", juce::String (point.x), juce::String (point.y), "click", "1" }));
    ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
    runMessageLoop (100);
}
} // namespace

TEST (Vst3Module, ItsEditorOpensInTheHostsWindowItsControlsChangeTheSoundAndItCloses)
{
    const auto instance = loadTindra();
    ASSERT_NE (instance, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (100, 100);
    editor->addToDesktop (0);
    editor->setVisible (true);
    runMessageLoop (1000);

    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 600);

    // The panel's row of controls starts where the program has its Setup button: the preset box at
    // x 57, the root box at 227, Load... at 282, Reset at 352; all 25 px high at y 2.
    const auto origin = editor->getScreenPosition();
    const juce::Rectangle<int> presetBox (57, 2, 120, 25), resetButton (352, 2, 55, 25);

    // The preset box's list opens below it; its second item, one item (box height - 2) below the first,
    // under a 2 px border, is the piano. A list ignores clicks in its first 250 ms.
    clickAt (origin + presetBox.getCentre());
    runMessageLoop (400);
    clickAt (origin + juce::Point<int> (presetBox.getCentreX(), presetBox.getBottom() + 2 + 23 + 11));
    EXPECT_TRUE (playsWithin (*instance, isARecordingAtTheKeysPitch));
    EXPECT_EQ (instance->getCurrentProgram(), tindra::pianoPreset - 1);

    clickAt (origin + resetButton.getCentre());
    EXPECT_TRUE (playsWithin (*instance, [] (const auto& played) { return isSine (played, 72); }));

    editor = nullptr;
    runMessageLoop (200);

    // Without its editor, the module plays on and takes programs.
    instance->setCurrentProgram (tindra::pianoPreset - 1);
    EXPECT_TRUE (playsWithin (*instance, isARecordingAtTheKeysPitch));
}
