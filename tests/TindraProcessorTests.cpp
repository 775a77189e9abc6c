// The plugin's processor as a host drives it: the host's MIDI and the on-screen keys, the presets as the
// host's programs, saved sessions that keep their sound, damaged sessions, and the audio thread's rules.

#include "engine/FFmpegLibrary.h"
#include "plugin/TindraProcessor.h"
#include "tests/AllocationCounter.h"
#include "tests/AudioTestSupport.h"
#include "tests/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <dlfcn.h>
#include <future>
#include <thread>

using namespace tindra::test;

namespace
{
struct Processor : public ::testing::Test
{
    Processor() { prepareAsHost (processor); }

    /** A copy of a fixture in a folder of the test's own, which the test may delete. */
    juce::File copyOfFixture (const char* name)
    {
        const auto copy = folder.folder.getChildFile (name);
        EXPECT_TRUE (fixture (name).copyFileTo (copy));
        return copy;
    }

    ScopedTestFolder folder;
    TindraProcessor processor;
};
} // namespace

// What any host hears and keeps, in process.
INSTANTIATE_TEST_SUITE_P (InProcess,
                          HostedPlugin,
                          ::testing::Values (PluginUnderTest { "InProcess",
                                                               []() -> std::unique_ptr<juce::AudioProcessor>
                                                               {
                                                                   auto processor = std::make_unique<TindraProcessor>();
                                                                   prepareAsHost (*processor);
                                                                   return processor;
                                                               },
                                                               [] (const juce::MemoryBlock& bytes) { return bytes; },
                                                               [] (const juce::MemoryBlock& hostState)
                                                               { return hostState; } }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (Processor, OnScreenKeysJoinTheHostsMidiAndTheHostsNotesShowOnTheKeys)
{
    processor.getKeyboardState().noteOn (1, 76, 1.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    const auto played = renderWithMidi (processor, midi, static_cast<int> (0.5 * hostRate));
    const auto steady = steadyPart (played);

    EXPECT_NEAR (toneLevel (steady.samples, steady.numSamples, hostRate, noteHz (60)), sineLevel, 0.005);
    EXPECT_NEAR (toneLevel (steady.samples, steady.numSamples, hostRate, noteHz (76)), sineLevel, 0.005);

    // The host's note shows on the keys a moment later, on the message thread, and is not played twice.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return processor.getKeyboardState().isNoteOn (1, 60); }));
    const auto again = renderWithMidi (processor, {}, static_cast<int> (0.3 * hostRate));
    const auto later = steadyPart (again, 0, 0.3);
    EXPECT_NEAR (toneLevel (later.samples, later.numSamples, hostRate, noteHz (60)), sineLevel, 0.005);
}

// The sanitizers take over the allocator, so nothing can be counted in their builds.
#if !TINDRA_SANITIZED
TEST_F (Processor, RenderingAllocatesNothingOnTheAudioThread)
{
    const auto render = [this]
    {
        // Made outside the count: a host keeps its buffers.
        juce::AudioBuffer<float> block (2, hostBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);
        int allocations = 0;

        // Notes from both sides, and more at once than there are voices of each kind: a run of notes that
        // overlap and a chord of four steal voices.
        for (int i = 0; i < 100; ++i)
        {
            midi.clear();

            if (i == 10)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 100);
            if (i == 60)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 7);
            if (i >= 20 && i < 40 && i % 2 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 20 + i, 0.7f), 3 * i);
            if (i >= 23 && i < 43 && i % 2 == 1)
                midi.addEvent (juce::MidiMessage::noteOff (1, 17 + i), 2 * i);
            if (i == 85)
                for (const auto note : { 64, 67, 71, 74 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.6f), note);
            if (i == 95)
                for (const auto note : { 64, 67, 71, 74 })
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            if (i == 30)
                processor.getKeyboardState().noteOn (1, 84, 1.0f);
            if (i == 80)
                processor.getKeyboardState().noteOff (1, 84, 0.0f);

            const ScopedAllocationCounter counter;
            processor.processBlock (block, midi);
            allocations += counter.count();
        }

        return allocations;
    };

    EXPECT_EQ (render(), 0) << "the sine tone";

    processor.getEngine().loadSoundFile (fixture ("stereo.wav"));
    ASSERT_NE (processor.getEngine().getSoundState().sample, nullptr);
    EXPECT_EQ (render(), 0) << "a sample";

    // The counter does count: a block that allocates is seen.
    const ScopedAllocationCounter counter;
    juce::MidiBuffer grown;
    grown.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    EXPECT_GT (counter.count(), 0);
}
#endif

//==============================================================================
namespace
{
/** The lines that FFmpeg's log gave the host's own callback. */
std::atomic<int> hostLogLines { 0 };

void hostLogCallback (void*, int, const char*, va_list) { ++hostLogLines; }
} // namespace

TEST (PluginFFmpegLog, StaysTheHostsWhileDamagedFilesAreRead)
{
    // A host that uses FFmpeg itself and set its own log callback before the plugin read anything.
    void* const avutil = dlopen (FFmpegLibrary::systemLibraries.avutil, RTLD_NOW);
    ASSERT_NE (avutil, nullptr);
    const auto setCallback =
        reinterpret_cast<decltype (&::av_log_set_callback)> (dlsym (avutil, "av_log_set_callback"));
    const auto defaultCallback =
        reinterpret_cast<decltype (&::av_log_default_callback)> (dlsym (avutil, "av_log_default_callback"));
    ASSERT_TRUE (setCallback != nullptr && defaultCallback != nullptr);
    setCallback (hostLogCallback);

    TindraProcessor processor;
    prepareAsHost (processor);

    // FFmpeg has remarks on each of these (an MP4 without its index, a WebM cut short, noise taken for
    // MP3): they reach the host's callback, which the plugin left in place.
    for (const auto* name : { "truncated-tone.m4a", "truncated-tone.webm", "random-bytes.mp3" })
        processor.getEngine().loadSoundFile (fixture (name));

    setCallback (defaultCallback);
    dlclose (avutil);
    EXPECT_GT (hostLogLines.load(), 0) << "the plugin replaced the host's FFmpeg log callback";
}

//==============================================================================
TEST (ProcessorDeleted, OnAHostsThreadWhileTheMessageThreadWaitsForThatThread)
{
    // A host's message thread waiting for the thread that deletes the plugin: the deletion must not wait
    // for the message thread in turn.
    auto processor = std::make_unique<TindraProcessor>();
    prepareAsHost (*processor);
    processor->getEngine().loadSoundFile (fixture ("stereo.wav"));

    std::promise<void> deleted;
    auto done = deleted.get_future();
    std::thread host (
        [&]
        {
            processor.reset();
            deleted.set_value();
        });

    const auto finished = done.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    if (!finished)
    {
        // Let the waiting thread go before failing, so that the test program can end.
        runMessageLoop (100);
    }

    host.join();
    EXPECT_TRUE (finished) << "deleting the plugin waited for the message thread";

    // What was handed over goes once the message thread is free (the leak checks see it otherwise).
    runMessageLoop (100);
}

//==============================================================================
TEST_F (Processor, EachProgramPutsItsPresetInTheEngine)
{
    ASSERT_EQ (processor.getNumPrograms(), static_cast<int> (tindra::presets.size()));

    for (int i = processor.getNumPrograms(); --i >= 0;)
    {
        const auto& preset = tindra::presets[static_cast<size_t> (i)];
        SCOPED_TRACE (preset.name);

        processor.setCurrentProgram (i);
        EXPECT_EQ (processor.getCurrentProgram(), i);
        EXPECT_EQ (processor.getEngine().getSoundState().presetId, preset.id);
        EXPECT_EQ (processor.getEngine().getSoundState().sample == nullptr, preset.id == tindra::sinePreset);
    }
}

TEST_F (Processor, AProgramChosenOffTheMessageThreadArrivesOnIt)
{
    std::thread host ([this] { processor.setCurrentProgram (3); });
    host.join();

    EXPECT_TRUE (runMessageLoopUntil ([this] { return processor.getCurrentProgram() == 3; }));
    EXPECT_EQ (processor.getEngine().getSoundState().presetId, tindra::taikoPreset);
}

TEST_F (Processor, ChoosingTheCurrentProgramAgainKeepsALoadedFile)
{
    processor.getEngine().loadSoundFile (fixture ("stereo.wav"));
    ASSERT_EQ (processor.getCurrentProgram(), 0);

    // Hosts do this as they restore a session.
    processor.setCurrentProgram (0);
    runMessageLoop (20);
    EXPECT_EQ (processor.getEngine().getSoundState().file, fixture ("stereo.wav"));
}

//==============================================================================
TEST_F (Processor, AStateWithOnlyAPathReadsTheFileOrSaysThatItIsMissing)
{
    const auto file = copyOfFixture ("tone.wav");

    TindraState pathOnly;
    pathOnly.chinese = false;
    pathOnly.filePath = file.getFullPathName();
    pathOnly.rootNote = 72;
    restore (processor, pathOnly.toBinary());

    EXPECT_TRUE (processor.takeRestoreMessage().isEmpty());
    EXPECT_EQ (processor.getEngine().getSoundState().file, file);
    // The 440 Hz recording at its own pitch on the root key.
    const auto played = playNote (processor, 72);
    const auto steady = steadyPart (played);
    EXPECT_NEAR (peakFrequency (steady.samples, steady.numSamples, hostRate, 100.0, 2000.0), 440.0, 0.5);

    // Saved now, the state carries the audio.
    TindraState resaved;
    const auto saved = savedState (processor);
    ASSERT_EQ (resaved.readFrom (saved.getData(), saved.getSize()), TindraState::Reading::good);
    EXPECT_FALSE (resaved.audio.isEmpty());

    ASSERT_TRUE (file.deleteFile());
    restore (processor, pathOnly.toBinary());
    EXPECT_EQ (processor.takeRestoreMessage(), TindraProcessor::missingSampleMessage.english);
    EXPECT_TRUE (isSineNote (playNote (processor, 72), 72));
}

TEST_F (Processor, ADamagedCutShortOrNewerStateRestoresTheSineAndSaysSo)
{
    processor.getEngine().loadSoundFile (copyOfFixture ("stereo.wav"));
    const auto good = savedState (processor);

    const auto cases = damagedStates (good);
    ASSERT_FALSE (cases.empty());

    for (const auto& c : cases)
    {
        for (const auto chinese : { false, true })
        {
            SCOPED_TRACE (c.name + (chinese ? ", in Chinese" : ", in English"));
            const auto& message = c.newer ? TindraProcessor::newerStateMessage : TindraProcessor::damagedStateMessage;
            processor.setCurrentProgram (tindra::pianoPreset - 1);
            processor.setChinese (chinese);

            restore (processor, c.bytes);

            EXPECT_EQ (processor.takeRestoreMessage(),
                       chinese ? juce::String::fromUTF8 (message.chinese) : juce::String (message.english));
            EXPECT_TRUE (processor.takeRestoreMessage().isEmpty()) << "the message is told once";
            EXPECT_TRUE (isSineNote (playNote (processor, 72), 72));

            // What is saved now is the sine tone, in the language that was set.
            auto expected = TindraState();
            expected.chinese = chinese;
            EXPECT_TRUE (processor.getState() == expected);
        }
    }
}

TEST_F (Processor, AStateRestoredOffTheMessageThreadTakesEffectBeforeTheCallReturns)
{
    TindraState viola;
    viola.presetId = tindra::violaPreset;
    viola.rootNote = 64;
    const auto saved = viola.toBinary();

    std::atomic<bool> returned { false };
    int programWhenReturned = -1;

    std::thread host (
        [&]
        {
            restore (processor, saved);
            programWhenReturned = processor.getCurrentProgram();
            returned = true;
        });

    // The message thread goes on with its work meanwhile.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return returned.load(); }));
    host.join();

    EXPECT_EQ (programWhenReturned, tindra::violaPreset - 1);
    EXPECT_EQ (processor.getEngine().getSoundState().rootNote, 64);
}

TEST_F (Processor, ChangesOfSoundOrLanguageMarkTheSessionChangedButARestoreDoesNot)
{
    struct Listener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes += details.nonParameterStateChanged ? 1 : 0;
        }
        int changes = 0;
    } listener;

    processor.addListener (&listener);

    processor.getEngine().loadPreset (tindra::pianoPreset);
    EXPECT_GT (listener.changes, 0) << "a preset";

    listener.changes = 0;
    processor.setChinese (false);
    EXPECT_EQ (listener.changes, 1) << "the language";

    listener.changes = 0;
    restore (processor, TindraState().toBinary());
    EXPECT_EQ (listener.changes, 0) << "a restored state";

    processor.removeListener (&listener);
}
