// What any host hears and keeps of the plugin, whichever way it holds it: each test runs over the
// plugin in process and over its built VST3 module (each test program names the ways it has).

#include "engine/Instrument.h"
#include "plugin/TindraState.h"
#include "tests/AudioTestSupport.h"
#include "tests/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tindra::test;

namespace
{
bool playsSine (const juce::AudioBuffer<float>& played) { return bool (isSineNote (played, 72)); }
} // namespace

TEST_P (HostedPlugin, NotesPlayTheSineAtTheirPitchAndLevelAndEndWithTheirRelease)
{
    const auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        int note;
        float velocity;
    };

    for (const auto c :
         { Case { 72, 1.0f }, Case { 60, 1.0f }, Case { 57, 1.0f }, Case { 81, 0.5f }, Case { 84, 0.5f } })
    {
        SCOPED_TRACE ("note " + std::to_string (c.note));
        const auto played = playNote (*plugin, c.note, c.velocity);
        EXPECT_TRUE (isSineNote (played, c.note, c.velocity));

        // The release ends the note well within the tail.
        EXPECT_LT (played.getMagnitude (0, played.getNumSamples() - 2000, 2000), 1e-4f);
    }
}

TEST_P (HostedPlugin, ThePresetsAreTheHostsProgramsAndEachPlaysAtItsPitch)
{
    const auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getNumPrograms(), static_cast<int> (tindra::presets.size()));
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_EQ (plugin->getProgramName (i), tindra::presets[static_cast<size_t> (i)].name);

    plugin->setCurrentProgram (tindra::pianoPreset - 1);
    EXPECT_TRUE (playsWithin (*plugin, isARecordingAtTheKeysPitch));
    EXPECT_EQ (plugin->getCurrentProgram(), tindra::pianoPreset - 1);

    plugin->setCurrentProgram (tindra::sinePreset - 1);
    EXPECT_TRUE (playsWithin (*plugin, playsSine));
    EXPECT_EQ (plugin->getCurrentProgram(), tindra::sinePreset - 1);
}

TEST_P (HostedPlugin, ASavedSessionPlaysTheSameSoundInANewInstanceAfterItsFileIsGone)
{
    const ScopedTestFolder folder;
    const auto file = folder.folder.getChildFile ("two tones.wav");
    ASSERT_TRUE (fixture ("stereo.wav").copyFileTo (file));

    const auto original = create();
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

    // The state holds the audio itself, compressed.
    const auto saved = savedState (*original);
    const auto bytes = tindraPart (saved);
    TindraState state;
    ASSERT_EQ (state.readFrom (bytes.getData(), bytes.getSize()), TindraState::Reading::good);
    EXPECT_EQ (state.filePath, file.getFullPathName());
    EXPECT_EQ (state.rootNote, 60);
    EXPECT_FALSE (state.audio.isEmpty());
    EXPECT_LT (state.audio.getSize(), static_cast<size_t> (file.getSize()));

    ASSERT_TRUE (file.deleteFile());

    const auto restored = create();
    ASSERT_NE (restored, nullptr);
    restore (*restored, saved);

    EXPECT_TRUE (sameAudio (playNote (*restored, 60), heard));
    // Saved again, it is the same session, byte for byte.
    EXPECT_EQ (tindraPart (savedState (*restored)), bytes);
}

TEST_P (HostedPlugin, AFileAtAnotherRateTransposedUpKeepsItsToneOrVanishesButNeverFoldsBack)
{
    const auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    // 9 kHz at 44.1 kHz, on the host's 48 kHz, with its root on C4.
    TindraState named;
    named.filePath = fixture ("tone-9k.wav").getFullPathName();
    named.rootNote = 72;
    restore (*plugin, hostStateAround (named.toBinary()));

    constexpr double fileHz = 9000.0;
    const auto fileLevel = juce::Decibels::decibelsToGain (-6.0);

    // On its own key, a fifth up (13.5 kHz), and two octaves up: 36 kHz, which 48 kHz cannot carry.
    for (const auto key : { 72, 79, 96 })
    {
        SCOPED_TRACE ("key " + std::to_string (key));
        const auto played = playNote (*plugin, key);
        const auto steady = steadyPart (played);
        const auto hz = fileHz * std::pow (2.0, (key - 72) / 12.0);
        const auto carried = hz < hostRate / 2;

        if (carried)
        {
            EXPECT_NEAR (decibels (toneLevel (steady.samples, steady.numSamples, hostRate, hz), fileLevel), 0.0, 0.1);
        }

        EXPECT_LE (
            decibels (strongestSpur (steady.samples, steady.numSamples, hostRate, carried ? hz : 0.0, 20.0, 20000.0),
                      fileLevel),
            -90.0);
    }
}

TEST_P (HostedPlugin, ADamagedCutShortOrNewerStatePlaysTheSineAndThePluginGoesOn)
{
    const auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    TindraState viola;
    viola.presetId = tindra::violaPreset;
    const auto good = viola.toBinary();
    const auto cases = damagedStates (good);
    ASSERT_FALSE (cases.empty());

    for (const auto& c : cases)
    {
        // A host that has no bytes for the plugin hands it no state: JUCE's VST3 wrapper makes no call.
        // The processor's own test takes that case.
        if (c.bytes.isEmpty())
            continue;

        SCOPED_TRACE (c.name);
        // After a good state: a fresh plugin plays the sine anyway.
        restore (*plugin, hostStateAround (good));
        ASSERT_EQ (plugin->getCurrentProgram(), tindra::violaPreset - 1);

        restore (*plugin, hostStateAround (c.bytes));
        EXPECT_TRUE (isSineNote (playNote (*plugin, 72), 72));
        EXPECT_EQ (plugin->getCurrentProgram(), 0);

        // What it saves now is the sine tone.
        TindraState saved;
        const auto part = tindraPart (savedState (*plugin));
        ASSERT_EQ (saved.readFrom (part.getData(), part.getSize()), TindraState::Reading::good);
        EXPECT_TRUE (saved == TindraState());
    }
}
