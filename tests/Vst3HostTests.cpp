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

// What any host hears and keeps, through the module.
INSTANTIATE_TEST_SUITE_P (Vst3Module,
                          HostedPlugin,
                          ::testing::Values (PluginUnderTest { "Vst3Module",
                                                               []() -> std::unique_ptr<juce::AudioProcessor>
                                                               { return loadTindra(); },
                                                               hostStateAround,
                                                               tindraPart }),
                          [] (const auto& info) { return std::string (info.param.name); });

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
    EXPECT_TRUE (playsWithin (*instance, [] (const auto& played) { return bool (isSineNote (played, 72)); }));

    editor = nullptr;
    runMessageLoop (200);

    // Without its editor, the module plays on and takes programs.
    instance->setCurrentProgram (tindra::pianoPreset - 1);
    EXPECT_TRUE (playsWithin (*instance, isARecordingAtTheKeysPitch));
}
