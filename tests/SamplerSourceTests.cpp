// The sound engine on its own: voice allocation, the two MIDI paths, the pitch of the presets and of
// loaded files, what a file that cannot be read does to the sound, and what the engine asks its owner
// (the panel) to show at each change.

#include "engine/Instrument.h"
#include "engine/SamplerSource.h"
#include "tests/AllocationCounter.h"
#include "tests/AudioTestSupport.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace tindra::test;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr double sineC5Hz = 523.2511306011972; // the sine tone of key 72

juce::AudioBuffer<float> decodeResource (const char* data, int size)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return decodeAll (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, static_cast<size_t> (size), false)));
}

juce::AudioBuffer<float> decodeFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return decodeAll (formats.createReaderFor (file));
}

/** Every entry below the folder with its size and modification time, to see that nothing was written. */
std::vector<std::string> folderListing (const juce::File& folder)
{
    std::vector<std::string> entries;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        entries.push_back ((f.getRelativePathFrom (folder) + " " + juce::String (f.getSize()) + " " +
                            juce::String (f.getLastModificationTime().toMilliseconds()))
                               .toStdString());

    std::sort (entries.begin(), entries.end());
    return entries;
}

using Steps = RecordingOwner::Steps;

class SamplerSourceTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE (fixturesFolder().isDirectory()) << "TINDRA_FIXTURES names no folder";
        newSource();
    }

    void newSource()
    {
        sampler = nullptr;
        keyboardState.reset();
        owner.steps.clear();
        sampler = std::make_unique<SamplerSource> (keyboardState, &owner);
        source().prepareToPlay (blockSize, rate);
    }

    /** What the panel's two start-up notifications do: the sine preset, then the default root note. */
    void startSine()
    {
        source().loadPreset (tindra::sinePreset);
        source().setupSound (tindra::defaultRootNote);
        ASSERT_TRUE (isSine());
        owner.steps.clear();
    }

    SamplerSource& source() { return *sampler; }
    const juce::Synthesiser& synth() { return source().getSynth(); }

    juce::SynthesiserSound* sound() { return synth().getNumSounds() == 1 ? synth().getSound (0).get() : nullptr; }

    bool isSine() { return holdsOnlyTheSine (synth()); }
    SampledSound* samplerSound() { return dynamic_cast<SampledSound*> (sound()); }

    /** Voice index to the note that it plays, for the voices that sound. */
    std::map<int, int> activeVoices()
    {
        std::map<int, int> active;
        for (int i = 0; i < synth().getNumVoices(); ++i)
            if (synth().getVoice (i)->isVoiceActive())
                active[i] = synth().getVoice (i)->getCurrentlyPlayingNote();
        return active;
    }

    /** Renders numSamples with the key held, then lets go of it and renders past its release. */
    juce::AudioBuffer<float> playKey (int note, int numSamples)
    {
        pressKey (keyboardState, note);
        auto output = render (source(), numSamples);
        keyboardState.noteOff (1, note, 0.0f);

        // Longer than the sampler's release of 0.1 s. The framework's sampler voice stays busy, silent,
        // until the end of its sample; so only silence is expected here, not a free voice.
        render (source(), 16 * blockSize);
        const auto after = render (source(), blockSize);
        EXPECT_EQ (peakLevel (after, 0), 0.0f) << "key " << note << " still sounds after its release";
        return output;
    }

    /** The sine tone of key 72, the mark that the sine preset is what plays. */
    void expectSineTone()
    {
        ASSERT_TRUE (isSine());
        constexpr int skip = blockSize, num = 8192;
        EXPECT_TRUE (isSineNote (playKey (72, skip + num), rate, 72, 1.0f, skip, num));
    }

    juce::MidiKeyboardState keyboardState;
    RecordingOwner owner;
    std::unique_ptr<SamplerSource> sampler;
};

TEST_F (SamplerSourceTest, KeysAreSilentUntilTheFirstSoundArrives)
{
    ASSERT_EQ (synth().getNumSounds(), 0);
    pressKey (keyboardState, 60);
    pressKey (keyboardState, 72);

    const auto output = render (source(), 4 * blockSize);

    EXPECT_TRUE (activeVoices().empty());
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        EXPECT_EQ (peakLevel (output, ch), 0.0f) << "channel " << ch;
}

TEST_F (SamplerSourceTest, ABlockWithNoVoiceSoundingComesBackSilent)
{
    startSine();

    const auto expectSilentBlock = [this] (const char* when)
    {
        SCOPED_TRACE (when);
        juce::Random random (42);
        juce::AudioBuffer<float> block (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        source().getNextAudioBlock (juce::AudioSourceChannelInfo (block));

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (peakLevel (block, ch), 0.0f) << "channel " << ch;
    };

    expectSilentBlock ("before any key");
    const auto played = playKey (72, 4 * blockSize);
    ASSERT_GT (peakLevel (played, 0), 0.1f);
    expectSilentBlock ("after a note has ended");
}

TEST_F (SamplerSourceTest, ThreeKeysHeldSoundAsTwoNotesOnTheVoicesOfTheSound)
{
    struct Case
    {
        const char* name;
        std::function<void (SamplerSourceTest&)> install;
        double key72Hz; // the sound's pitch on key 72
        double level;   // the level of one note at full velocity
        std::set<int> voicesOfTheSound;
    };

    const Case cases[] = {
        { "sine tone", [] (SamplerSourceTest&) {}, sineC5Hz, 0.15, { 0, 2 } },
        // sox made the file at -6 dB: an amplitude of about 0.5.
        { "sample",
          [] (SamplerSourceTest& t) { t.source().loadSoundFile (fixture ("tone.wav")); },
          440.0,
          0.5,
          { 1, 3 } },
    };

    constexpr int keys[] = { 60, 64, 67 };
    constexpr int skip = 2 * blockSize, num = 8192;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        newSource();
        startSine();
        c.install (*this);

        for (const auto key : keys)
            pressKey (keyboardState, key);

        const auto output = render (source(), skip + num);
        const auto voices = activeVoices();

        std::set<int> voiceIndices, voiceNotes;
        for (const auto& [index, note] : voices)
        {
            voiceIndices.insert (index);
            voiceNotes.insert (note);
        }

        EXPECT_EQ (voiceIndices, c.voicesOfTheSound);
        EXPECT_EQ (voiceNotes.size(), 2u);
        EXPECT_EQ (voiceNotes.count (67), 1u) << "the newest key takes over a voice";

        // What is heard: the two notes of the voices at full level, the third not at all.
        std::set<int> sounding;
        for (const auto key : keys)
        {
            const auto hz = c.key72Hz * std::pow (2.0, (key - 72) / 12.0);
            const auto level = toneLevel (output.getReadPointer (0, skip), num, rate, hz);

            if (level > 0.9 * c.level && level < 1.1 * c.level)
                sounding.insert (key);
            else
                EXPECT_LT (level, 0.02 * c.level) << "key " << key << " at " << hz << " Hz";
        }

        EXPECT_EQ (sounding, voiceNotes);
    }
}

TEST_F (SamplerSourceTest, CollectorAndKeyboardNotesInOneBlockBothSound)
{
    startSine();
    // Restart the collector's clock, so that a message stamped now falls into the next block.
    source().prepareToPlay (blockSize, rate);

    const auto now = [] { return juce::Time::getMillisecondCounterHiRes() * 0.001; };
    source().midiCollector.addMessageToQueue (juce::MidiMessage::noteOn (1, 60, 1.0f).withTimeStamp (now()));
    pressKey (keyboardState, 67);

    juce::AudioBuffer<float> block (2, blockSize);
    source().getNextAudioBlock (juce::AudioSourceChannelInfo (block));

    std::set<int> notes;
    for (const auto& [index, note] : activeVoices())
        notes.insert (note);

    EXPECT_EQ (notes, (std::set<int> { 60, 67 })) << "both notes start in the same block";
    // On the message thread, a moment later: the audio thread never takes the keyboard state's lock.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return keyboardState.isNoteOn (1, 60); }))
        << "a note from a MIDI device shows on the keyboard";

    constexpr int num = 8192;
    const auto output = render (source(), num);
    for (const auto key : { 60, 67 })
    {
        const auto hz = sineC5Hz * std::pow (2.0, (key - 72) / 12.0);
        EXPECT_NEAR (toneLevel (output.getReadPointer (0), num, rate, hz), 0.15, 0.01) << "key " << key;
    }

    source().midiCollector.addMessageToQueue (juce::MidiMessage::noteOff (1, 60).withTimeStamp (now()));
    render (source(), blockSize);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return !keyboardState.isNoteOn (1, 60); }))
        << "the note-off from the device shows too";
}

TEST_F (SamplerSourceTest, MidiThatArrivesBeforeTheAudioStartsPlaysOnceItStarts)
{
    // A MIDI port can exist before the device plays: at start, after a JACK server's restart, after a
    // switch of device. What arrives meanwhile starts in the device's first block (at its end, as the
    // collector places what it has waited for), and plays only once.
    for (const auto preparedBefore : { false, true })
    {
        SCOPED_TRACE (preparedBefore ? "a device started again" : "the first device");
        sampler = std::make_unique<SamplerSource> (keyboardState, &owner);

        if (preparedBefore)
            source().prepareToPlay (blockSize, rate);

        startSine();
        const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        source().midiCollector.addMessageToQueue (juce::MidiMessage::noteOn (1, 72, 1.0f).withTimeStamp (now));
        source().prepareToPlay (blockSize, rate);

        render (source(), blockSize);
        EXPECT_EQ (activeVoices(), (std::map<int, int> { { 0, 72 } })) << "the note plays, on one voice";
        EXPECT_GT (peakLevel (render (source(), blockSize), 0), 0.1f);

        const auto later = juce::Time::getMillisecondCounterHiRes() * 0.001;
        source().midiCollector.addMessageToQueue (juce::MidiMessage::noteOff (1, 72).withTimeStamp (later));
        render (source(), 16 * blockSize);
        EXPECT_TRUE (activeVoices().empty()) << "and ends with its note-off";
    }
}

TEST_F (SamplerSourceTest, PresetsPlayTheirRecordingOnKey72AndAnOctaveHigherOnKey84)
{
    struct Case
    {
        int presetId;
        const char* data;
        int size;
        bool pitched;
    };

    const Case cases[] = {
        { 2, BinaryData::piano_mp3, BinaryData::piano_mp3Size, true },
        { 3, BinaryData::violin_mp3, BinaryData::violin_mp3Size, true },
        // A drum has no pitch to follow: it only has to sound.
        { 4, BinaryData::taiko_mp3, BinaryData::taiko_mp3Size, false },
    };

    // The same stretch of the recording: key 84 goes through it twice as fast.
    constexpr int from = 4096, num = 16384;

    startSine();

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("preset " + std::to_string (c.presetId));
        const auto recording = decodeResource (c.data, c.size);
        ASSERT_GE (recording.getNumSamples(), from + num);

        owner.steps.clear();
        source().loadPreset (c.presetId);
        ASSERT_NE (samplerSound(), nullptr);
        EXPECT_EQ (owner.steps, (Steps { "root on", "root C4" }));

        const auto atRoot = playKey (72, from + num);
        const auto octaveUp = playKey (84, from + num);

        if (c.pitched)
        {
            const auto recorded = strongestFrequency (recording.getReadPointer (0, from), num, rate, 40.0, 4000.0);
            const auto played72 = strongestFrequency (atRoot.getReadPointer (0, from), num, rate, 40.0, 4000.0);
            const auto played84 =
                strongestFrequency (octaveUp.getReadPointer (0, from / 2), num / 2, rate, 80.0, 8000.0);

            EXPECT_NEAR (cents (played72, recorded), 0.0, 1.0) << played72 << " Hz against " << recorded << " Hz";
            EXPECT_NEAR (cents (played84, 2.0 * recorded), 0.0, 10.0) << played84 << " Hz against " << recorded;
        }

        const auto recordingPeak = peakLevel (recording, 0);
        EXPECT_GT (peakLevel (atRoot, 0), 0.5f * recordingPeak);
        EXPECT_GT (peakLevel (octaveUp, 0), 0.5f * recordingPeak);
    }
}

TEST_F (SamplerSourceTest, RootC3PlaysTheRecordingOnKey60)
{
    struct Case
    {
        const char* name;
        std::function<void (SamplerSourceTest&)> load;
        std::function<juce::AudioBuffer<float>()> recording;
    };

    const Case cases[] = {
        { "piano",
          [] (SamplerSourceTest& t) { t.source().loadPreset (2); },
          [] { return decodeResource (BinaryData::piano_mp3, BinaryData::piano_mp3Size); } },
        { "taiko",
          [] (SamplerSourceTest& t) { t.source().loadPreset (4); },
          [] { return decodeResource (BinaryData::taiko_mp3, BinaryData::taiko_mp3Size); } },
        { "tone.wav",
          [] (SamplerSourceTest& t) { t.source().loadSoundFile (fixture ("tone.wav")); },
          [] { return decodeFile (fixture ("tone.wav")); } },
    };

    constexpr int from = 4096, num = 16384;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        newSource();
        startSine();
        c.load (*this);
        ASSERT_NE (samplerSound(), nullptr);
        // Held here, so that a new sound cannot reuse the old one's address.
        const juce::SynthesiserSound::Ptr before (sound());

        // The user picks C3: the panel rebuilds the sound for note 60.
        source().setupSound (tindra::rootNoteForItem (tindra::rootItemNamed ("C3")));
        ASSERT_NE (samplerSound(), nullptr);
        EXPECT_NE (sound(), before.get()) << "the sound is built anew";

        const auto recording = c.recording();
        ASSERT_GE (recording.getNumSamples(), from + num);
        const auto played = playKey (60, from + num);

        const auto recorded = strongestFrequency (recording.getReadPointer (0, from), num, rate, 40.0, 4000.0);
        const auto played60 = strongestFrequency (played.getReadPointer (0, from), num, rate, 40.0, 4000.0);
        EXPECT_NEAR (cents (played60, recorded), 0.0, 1.0) << played60 << " Hz against " << recorded << " Hz";
    }
}

TEST_F (SamplerSourceTest, ReadableFilesBecomeTheSampleAndShowOnThePanel)
{
    // Every file holds 440 Hz; tone-48k.wav at 48 kHz must keep its pitch on a 44.1 kHz device.
    const char* const files[] = { "tone.wav", "tone.aiff", "tone.flac", "tone.ogg", "tone.mp3", "tone-48k.wav" };
    constexpr int skip = 2 * blockSize, num = 8192;

    const auto listingBefore = folderListing (fixturesFolder());

    for (const auto* name : files)
    {
        SCOPED_TRACE (name);
        newSource();
        startSine();
        const auto file = fixture (name);
        ASSERT_TRUE (file.existsAsFile());

        source().loadSoundFile (file);

        ASSERT_NE (samplerSound(), nullptr);
        EXPECT_EQ (owner.steps, (Steps { "loaded " + std::string (name), "root on" }));

        const auto atRoot = playKey (72, skip + num);
        const auto octaveUp = playKey (84, skip + num);
        const auto played72 = peakFrequency (atRoot.getReadPointer (0, skip), num, rate, 400.0, 480.0);
        const auto played84 = peakFrequency (octaveUp.getReadPointer (0, skip), num, rate, 800.0, 960.0);
        EXPECT_NEAR (cents (played72, 440.0), 0.0, 3.0) << played72 << " Hz";
        EXPECT_NEAR (cents (played84, 880.0), 0.0, 3.0) << played84 << " Hz";
        EXPECT_GT (peakLevel (atRoot, 0, skip, num), 0.4f);
    }

    EXPECT_EQ (folderListing (fixturesFolder()), listingBefore);
}

TEST_F (SamplerSourceTest, StereoFileKeepsBothSides)
{
    startSine();
    source().loadSoundFile (fixture ("stereo.wav"));
    ASSERT_NE (samplerSound(), nullptr);
    const auto* data = &samplerSound()->getSamples();
    ASSERT_EQ (data->getNumChannels(), 2);

    // In the sound's copy and in what key 72 plays, 440 Hz on the left and 660 Hz on the right.
    constexpr int skip = 2 * blockSize, num = 8192;
    const auto played = playKey (72, skip + num);

    const std::pair<const char*, const float*> stretches[] = {
        { "copy, left", data->getReadPointer (0, skip) },
        { "copy, right", data->getReadPointer (1, skip) },
        { "played, left", played.getReadPointer (0, skip) },
        { "played, right", played.getReadPointer (1, skip) },
    };

    for (size_t i = 0; i < std::size (stretches); ++i)
    {
        SCOPED_TRACE (stretches[i].first);
        const auto right = (i % 2) == 1;
        const auto own = right ? 660.0 : 440.0, other = right ? 440.0 : 660.0;
        EXPECT_NEAR (peakFrequency (stretches[i].second, num, rate, own - 40.0, own + 40.0), own, 0.1);
        EXPECT_GT (toneLevel (stretches[i].second, num, rate, own), 0.4);
        EXPECT_LT (toneLevel (stretches[i].second, num, rate, other), 0.01);
    }
}

TEST_F (SamplerSourceTest, LongFileKeepsItsFirst60Seconds)
{
    startSine();
    const auto file = fixture ("long-90s.wav");
    ASSERT_TRUE (file.existsAsFile());

    source().loadSoundFile (file);

    ASSERT_NE (samplerSound(), nullptr);
    const auto* data = &samplerSound()->getSamples();
    ASSERT_EQ (data->getNumSamples(), 60 * 44100);
    EXPECT_EQ (samplerSound()->getLength(), 60 * 44100);
    EXPECT_GT (data->getMagnitude (0, 60 * 44100 - 4410, 4410), 0.4f) << "the 60th second is the file's audio";
}

TEST_F (SamplerSourceTest, ANewRootNoteSharesTheSamplesAndReadsNothing)
{
    // A minute of stereo is 21 MB: a new root note must neither decode it again nor copy it.
    startSine();
    const auto bytesRead = std::make_shared<std::atomic<juce::int64>> (0);
    ASSERT_TRUE (source().openSampleStream (
        std::make_unique<CountingStream> (fixture ("long-90s.wav").createInputStream(), bytesRead)));
    source().setupSound (tindra::defaultRootNote);
    ASSERT_NE (samplerSound(), nullptr);
    const auto samples = samplerSound()->getSharedSamples();
    const auto readWhenLoaded = bytesRead->load();
    ASSERT_GT (readWhenLoaded, 0);

    for (const auto root : { 60, 84, tindra::defaultRootNote })
    {
        SCOPED_TRACE (root);
        source().setupSound (root);
        ASSERT_NE (samplerSound(), nullptr);
        EXPECT_EQ (samplerSound()->getRootNote(), root);
        EXPECT_EQ (samplerSound()->getSharedSamples(), samples) << "the samples were copied or decoded again";
        EXPECT_EQ (source().getSoundState().numFrames, 60 * 44100);
    }

    EXPECT_EQ (bytesRead->load(), readWhenLoaded) << "a new root note read the file again";

    // Replaced sounds share the samples until they go; the samples stay with the sound that plays.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return source().getNumRetiredSounds() == 0; }));
    EXPECT_EQ (samples.use_count(), 2) << "held by the sound that plays and this test only";
}

TEST_F (SamplerSourceTest, UnreadableFileIsReportedAndBringsBackTheSineTone)
{
    const auto missing = fixture ("no-such-file.wav");
    ASSERT_FALSE (missing.exists());

    const std::pair<const char*, juce::File> cases[] = {
        { "missing file", missing },
        { "empty path", juce::File() },
        { "directory", fixture ("folder.wav") },
        { "zero bytes", fixture ("zero-bytes.wav") },
        { "text file", fixture ("notes.txt") },
        { "picture", fixture ("picture.png") },
        { "truncated header", fixture ("truncated-header.wav") },
        { "MP3 of random bytes", fixture ("random-bytes.mp3") },
        // Readable, but nothing to play: JUCE's sampler would read a null buffer on the next key.
        { "WAV with no audio", fixture ("no-frames.wav") },
    };

    const auto listingBefore = folderListing (fixturesFolder());

    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE (name);
        newSource();
        startSine();

        // A sampled preset, then a file on another root: the sound has something to undo.
        source().loadPreset (tindra::pianoPreset);
        source().loadSoundFile (fixture ("tone.wav"));
        source().setupSound (tindra::rootNoteForItem (tindra::rootItemNamed ("C3")));
        ASSERT_NE (samplerSound(), nullptr);
        owner.steps.clear();

        source().loadSoundFile (file);

        // The owner tells the user once; the sine preset then takes the root choice away.
        EXPECT_EQ (owner.steps, (Steps { "refused", "root off", "root off" }));
        EXPECT_TRUE (isSine());

        // The root-note notification that the panel queues meanwhile changes nothing in what is heard.
        source().setupSound (tindra::defaultRootNote);
        expectSineTone();
    }

    EXPECT_EQ (folderListing (fixturesFolder()), listingBefore);
}

TEST_F (SamplerSourceTest, SinePresetAfterASampleStaysTheSineWhenTheRootNoteArrives)
{
    struct Case
    {
        const char* name;
        std::function<void (SamplerSourceTest&)> load;
    };

    const Case cases[] = {
        { "piano preset", [] (SamplerSourceTest& t) { t.source().loadPreset (2); } },
        { "file", [] (SamplerSourceTest& t) { t.source().loadSoundFile (fixture ("tone.wav")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        newSource();
        startSine();
        c.load (*this);
        ASSERT_NE (samplerSound(), nullptr);

        // What Reset does, followed by the root-box notification that it may leave queued.
        owner.steps.clear();
        source().loadPreset (tindra::sinePreset);
        EXPECT_EQ (owner.steps, (Steps { "root off" }));
        source().setupSound (tindra::defaultRootNote);

        expectSineTone();
    }
}
} // namespace

namespace
{
TEST_F (SamplerSourceTest, ASoundReplacedMidNoteIsFreedByTheMessageThreadNotTheAudioThread)
{
    startSine();
    source().loadPreset (4);
    ASSERT_NE (samplerSound(), nullptr);
    source().loadPreset (2);
    EXPECT_EQ (source().getNumRetiredSounds(), 0) << "a sound that no voice plays is kept";

    pressKey (keyboardState, 72);
    render (source(), blockSize);
    source().loadPreset (1);
    keyboardState.noteOff (1, 72, 0.0f);

    // The voice plays the replaced piano to the end of its release and lets go of it there, on the audio
    // thread; were it the last holder, a sample would be freed in the middle of a block.
    render (source(), static_cast<int> (3 * rate));
    ASSERT_TRUE (activeVoices().empty());
    EXPECT_EQ (source().getNumRetiredSounds(), 1);

    // The sampler lets go of it on the message thread, soon after.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return source().getNumRetiredSounds() == 0; }));
}

TEST_F (SamplerSourceTest, ANoteThatStartsWhileTheSoundIsReplacedFindsTheOldSoundOrTheNew)
{
    startSine();
    ASSERT_TRUE (source().openSample (fixture ("tone.wav")));
    source().setupSound (tindra::defaultRootNote);

    std::atomic<bool> stop { false };
    std::atomic<int> notes { 0 }, notesWithoutASound { 0 };

    // The audio side: a note starts in every other block, and is looked for right after its block.
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 64);
            juce::MidiBuffer midi;
            midi.ensureSize (256);

            while (!stop)
            {
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, 72, 1.0f), 0);
                source().renderNextBlock (block, midi);

                auto found = false;

                for (int i = 0; i < synth().getNumVoices(); ++i)
                    found = found || (synth().getVoice (i)->getCurrentlyPlayingNote() == 72 &&
                                      synth().getVoice (i)->isKeyDown());

                notesWithoutASound += found ? 0 : 1;
                ++notes;

                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOff (1, 72), 0);
                source().renderNextBlock (block, midi);
            }
        });

    // The message side replaces the sound over and over, a sample and the sine tone in turn, until the
    // audio side has started enough notes meanwhile.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    for (int swap = 0; notes < 20000 && std::chrono::steady_clock::now() < giveUp; ++swap)
    {
        if (swap % 50 == 0)
        {
            source().openSample (fixture ("tone.wav"));
            source().setupSound (60);
        }
        else
        {
            source().loadPreset (tindra::sinePreset);
        }
    }

    stop = true;
    audio.join();

    // A sanitizer build on a busy machine starts far fewer in the time; a thousand still meet many swaps.
    EXPECT_GE (notes.load(), 1000) << "the audio side started too few notes";
    EXPECT_EQ (notesWithoutASound.load(), 0) << "of " << notes.load() << " notes";
}

// The sanitizers take over the allocator, so nothing can be counted in their builds.
#if !TINDRA_SANITIZED
TEST_F (SamplerSourceTest, TheAudioCallbackAllocatesNothingWhileMidiArrives)
{
    const auto render = [this]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        int allocations = 0;

        // Notes from a MIDI input and from the on-screen keys, and more at once than there are voices of
        // each kind: a run of notes that overlap and a chord of four steal voices. Controllers arrive
        // all along.
        for (int i = 0; i < 100; ++i)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
            const auto arrive = [this, now] (const juce::MidiMessage& message)
            { source().midiCollector.addMessageToQueue (juce::MidiMessage (message, now)); };

            if (i % 5 == 0)
                for (int value = 0; value < 16; ++value)
                    arrive (juce::MidiMessage::controllerEvent (1, 1, value));
            if (i == 10)
                arrive (juce::MidiMessage::noteOn (1, 60, 0.8f));
            if (i == 60)
                arrive (juce::MidiMessage::noteOff (1, 60));
            if (i == 30)
                keyboardState.noteOn (1, 84, 1.0f);
            if (i == 80)
                keyboardState.noteOff (1, 84, 0.0f);
            if (i >= 20 && i < 40 && i % 2 == 0)
                arrive (juce::MidiMessage::noteOn (1, 20 + i, 0.7f));
            if (i >= 23 && i < 43 && i % 2 == 1)
                arrive (juce::MidiMessage::noteOff (1, 17 + i));
            if (i == 85)
                for (const auto note : { 64, 67, 71, 74 })
                    keyboardState.noteOn (1, note, 0.6f);
            if (i == 95)
                for (const auto note : { 64, 67, 71, 74 })
                    keyboardState.noteOff (1, note, 0.0f);

            const tindra::test::ScopedAllocationCounter counter;
            source().getNextAudioBlock (juce::AudioSourceChannelInfo (block));
            allocations += counter.count();
        }

        return allocations;
    };

    startSine();
    EXPECT_EQ (render(), 0) << "the sine tone";

    source().loadSoundFile (fixture ("stereo.wav"));
    ASSERT_NE (samplerSound(), nullptr);
    EXPECT_EQ (render(), 0) << "a sample";
}
#endif
} // namespace

namespace
{
TEST (SamplerSourceWithoutOwner, ChangesTheSoundAndNothingElse)
{
    juce::MidiKeyboardState keyboardState;
    SamplerSource source (keyboardState, nullptr);
    source.prepareToPlay (blockSize, rate);

    // No message box waits for a user: a refused file goes straight back to the sine tone.
    const std::pair<std::function<void()>, const char*> steps[] = {
        { [&] { source.loadPreset (tindra::sinePreset); }, "sine" },
        { [&] { source.loadPreset (tindra::violaPreset); }, "sampleSound" },
        { [&] { source.loadSoundFile (fixture ("tone.flac")); }, "sampleSound" },
        { [&] { source.loadSoundFile (fixture ("notes.txt")); }, "sine" },
        { [&] { source.setupSound (tindra::defaultRootNote); }, "sine" },
    };

    for (const auto& [step, expected] : steps)
    {
        step();
        EXPECT_EQ (soundName (source.getSynth()), expected);
    }
}
} // namespace
