// The sound changing under the audio thread: one thread renders blocks back to back as the audio
// device does, a second delivers notes as a MIDI input does, while the message thread changes the
// sound two hundred times through the panel and plays the on-screen keyboard. Under
// ThreadSanitizer (build-tsan) this is where a data race between them shows.

#include "engine/Instrument.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace tindra::test;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr int numChanges = 200;
const int rootItemC3 = tindra::rootItemNamed ("C3");

/** Calls a function over and over on a thread of its own until stopped. */
class LoopingThread
{
public:
    explicit LoopingThread (std::function<void()> bodyToRun)
        : body (std::move (bodyToRun))
    {
        thread = std::thread (
            [this]
            {
                while (running)
                    body();
            });
    }

    ~LoopingThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

private:
    std::function<void()> body;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** Pulls blocks from the source on a thread of its own, as the audio device does, and notes what they held. */
class Renderer
{
public:
    explicit Renderer (SamplerSource& sourceToUse)
        : source (sourceToUse)
    {
    }

    void stop() { thread.stop(); }

    int numBlocks() const { return blocks; }
    int numSoundingBlocks() const { return soundingBlocks; }
    int numNonFiniteSamples() const { return nonFiniteSamples; }
    float peak() const { return peakLevel; }

private:
    void renderBlock()
    {
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));

        auto blockPeak = 0.0f;
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = block.getSample (channel, i);

                if (std::isfinite (sample))
                    blockPeak = std::max (blockPeak, std::abs (sample));
                else
                    ++nonFiniteSamples;
            }
        }

        peakLevel = std::max (peakLevel.load(), blockPeak);
        soundingBlocks += blockPeak > 0.0f ? 1 : 0;
        ++blocks;
    }

    SamplerSource& source;
    juce::AudioBuffer<float> block { 2, blockSize };
    std::atomic<int> blocks { 0 }, soundingBlocks { 0 }, nonFiniteSamples { 0 };
    std::atomic<float> peakLevel { 0.0f };
    LoopingThread thread { [this] { renderBlock(); } }; // last: it starts once the rest is in place
};

/** Sends notes to the source's MIDI collector from a thread of its own, as a MIDI input does: up and
    down three octaves, each key held for one step. */
class MidiInput
{
public:
    explicit MidiInput (juce::MidiMessageCollector& collectorToUse)
        : collector (collectorToUse)
    {
    }

    void stop() { thread.stop(); }

    void send (const juce::MidiMessage& message)
    {
        collector.handleIncomingMidiMessage (
            nullptr, juce::MidiMessage (message, juce::Time::getMillisecondCounterHiRes() * 0.001));
    }

private:
    void playStep()
    {
        const auto note = 48 + step++ % 36;
        send (juce::MidiMessage::noteOn (1, note, 0.7f));
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        send (juce::MidiMessage::noteOff (1, note));
    }

    juce::MidiMessageCollector& collector;
    int step = 0;
    LoopingThread thread { [this] { playStep(); } };
};

struct Change
{
    const char* name;
    std::function<void (TestPanel&)> apply;
};

/** Selects an item as a user would: the panel hears of it at once. */
Change choose (const char* name, std::unique_ptr<juce::ComboBox> TestPanel::*box, int itemId)
{
    return { name,
             [box, itemId] (TestPanel& panel) { (panel.*box)->setSelectedId (itemId, juce::sendNotificationSync); } };
}

Change drop (const char* fileName)
{
    return { fileName,
             [fileName] (TestPanel& panel) { panel.filesDropped ({ fixture (fileName).getFullPathName() }, 10, 10); } };
}
} // namespace

TEST (SoundChangesWhileRendering, TwoHundredChangesLeaveTheLastSoundPlayingCleanly)
{
    ASSERT_TRUE (fixturesFolder().isDirectory()) << "TINDRA_FIXTURES names no folder";
    ASSERT_TRUE (fixture ("tone.wav").existsAsFile());

    TestPanel panel;
    // This test's threads are the only ones that pull blocks or send notes.
    panel.deviceManager.closeAudioDevice();
    auto& source = *panel.samplerSource;
    source.prepareToPlay (blockSize, rate);
    ASSERT_TRUE (runMessageLoopUntil ([&panel] { return panel.comboCalls.size() >= 2; }));

    const std::vector<Change> changes = {
        choose ("sine preset", &TestPanel::presetBox, 1),
        choose ("piano preset", &TestPanel::presetBox, 2),
        choose ("viola preset", &TestPanel::presetBox, 3),
        choose ("taiko preset", &TestPanel::presetBox, 4),
        choose ("root A2", &TestPanel::rootBox, 1),
        choose ("root C3", &TestPanel::rootBox, rootItemC3),
        choose ("root C4", &TestPanel::rootBox, 10),
        choose ("root E5", &TestPanel::rootBox, 19),
        { "Reset", [] (TestPanel& p) { p.buttonClicked (p.resetButton.get()); } },
        drop ("tone.wav"),
        drop ("stereo.wav"),
        drop ("tone-48k.wav"),
        drop ("tone.aiff"),
        drop ("tone.flac"),
        drop ("tone.ogg"),
        drop ("tone.mp3"),
        drop ("notes.txt"), // unreadable: the message box, then the sine preset
    };

    // The box that an unreadable file brings is closed as a user would.
    ModalDismisser dismisser;
    Renderer renderer (source);
    MidiInput midiInput (source.midiCollector);
    juce::Random random (1);

    const auto apply = [&] (const Change& change, int index)
    {
        SCOPED_TRACE (juce::String (index) + ": " + change.name);
        const auto key = 60 + index % 24;
        panel.keyboardState.noteOn (1, key, 0.9f);

        change.apply (panel);

        // The renderer keeps going through every change; the queued notifications arrive meanwhile.
        const auto blocksBefore = renderer.numBlocks();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return renderer.numBlocks() > blocksBefore; }, 20000))
            << "the renderer stopped";
        panel.keyboardState.noteOff (1, key, 0.0f);
    };

    for (int i = 0; i < numChanges - 2; ++i)
        apply (changes[static_cast<size_t> (random.nextInt (static_cast<int> (changes.size())))], i);

    // The last two: a file, then another root note for it.
    apply (drop ("tone.wav"), numChanges - 2);
    apply (choose ("root C3", &TestPanel::rootBox, rootItemC3), numChanges - 1);
    runMessageLoop (100);

    midiInput.stop();
    midiInput.send (juce::MidiMessage::allNotesOff (1));
    panel.keyboardState.allNotesOff (0);
    const auto blocksBefore = renderer.numBlocks();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return renderer.numBlocks() > blocksBefore + 20; }, 20000));
    renderer.stop();

    EXPECT_GT (renderer.numSoundingBlocks(), 0) << "no note was heard";
    EXPECT_EQ (renderer.numNonFiniteSamples(), 0);
    // Four voices at most, each at velocity 1 or less: two sampler voices reading recordings no louder
    // than full scale, and two sine voices at 0.15.
    EXPECT_LE (renderer.peak(), 2.5f);
    EXPECT_GT (dismisser.numDismissed(), 0) << "the unreadable file came up at least once";

    // The last change asked for tone.wav (440 Hz) played at its own pitch on key 60.
    ASSERT_EQ (source.getSynth().getNumSounds(), 1);
    auto* sound = dynamic_cast<SampledSound*> (source.getSynth().getSound (0).get());
    ASSERT_NE (sound, nullptr);
    EXPECT_FALSE (panel.presetBox->isEnabled());
    EXPECT_TRUE (panel.rootBox->isEnabled());
    EXPECT_EQ (panel.rootBox->getSelectedId(), rootItemC3);
    EXPECT_EQ (panel.infoLabel->getText(), fixture ("tone.wav").getFullPathName());

    // Past every release, then the key alone.
    render (source, static_cast<int> (rate));
    pressKey (panel.keyboardState, 60);
    constexpr int skip = blockSize, num = 8192;
    const auto output = render (source, skip + num);
    EXPECT_NEAR (peakFrequency (output.getReadPointer (0, skip), num, rate, 400.0, 480.0), 440.0, 0.5);
    EXPECT_NEAR (peakLevel (output, 0, skip, num), 0.5f, 0.02f);
}
