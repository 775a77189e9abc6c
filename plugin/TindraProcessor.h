#pragma once

#include "engine/SamplerSource.h"
#include "plugin/TindraState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

/** Tindra as an LV2 or VST3 instrument: the engine, played by the host's MIDI and by the editor's
    keyboard into a stereo output; the four presets offered to the host as its programs (its preset
    menu); and a saved state that keeps the sound itself (TindraState).

    Threads: the host's audio thread calls processBlock; prepareToPlay and releaseResources come from a
    host thread while no block is processed. The state and program calls may come from any other thread.
    A restored state is read and decoded on the calling thread, holding no lock, and handed to the engine
    on the message thread, which the call waits for briefly: it takes effect before setStateInformation
    returns unless the message thread is held up for longer (a host's message thread may be waiting for
    the restoring one), and then as soon as it is free; meanwhile getState gives the restored state. A
    program chosen off the message thread arrives a moment later, on it. The editor and the members for
    it belong to the message thread. */
class TindraProcessor : public juce::AudioProcessor, private juce::AsyncUpdater
{
public:
    TindraProcessor();
    ~TindraProcessor() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override;

    /** The presets. Choosing the current one again changes nothing: hosts send it again as they restore
        a session, which may hold a file. */
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Any thread but the audio thread. What getStateInformation saves. */
    TindraState getState();

    //==============================================================================
    // For the editor: message thread.

    SamplerSource& getEngine() noexcept { return *engine; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }

    /** The interface language: true for Chinese, the program's first language. */
    bool isChinese() const noexcept { return chinese; }
    void setChinese (bool shouldBeChinese);

    /** What the info label says about the last restored state, in the current language, once; empty when
        the state restored its sound. */
    juce::String takeRestoreMessage();

    /** The editor's size, kept while the editor is closed. */
    juce::Point<int> editorSize { 900, 600 };

    /** An info text about a state that restored the sine tone instead of its sound, in English and in
        Chinese (UTF-8). The plugin's own texts: the program's translation has none of them. */
    struct Message
    {
        const char* english;
        const char* chinese;
    };

    static const Message damagedStateMessage;
    static const Message newerStateMessage;
    static const Message missingSampleMessage;

    /** How long setStateInformation waits for the message thread to take the restored sound: longer
        than anything the editor does at once (reading a minute of a sample), short enough that a host
        whose message thread waits for the restoring thread is held up once, not hung. */
    static constexpr int handOverWaitMs = 1000;

private:
    void handleAsyncUpdate() override;

    /** A restored state, its sound decoded, on its way to the message thread. */
    struct PendingRestore
    {
        SamplerSource::PreparedSound sound;
        /** What getState gives until the sound is handed over. */
        TindraState state;
        const Message* message = nullptr;
        bool setsLanguage = false;
    };

    /** Any thread. Reads the state's sound, or the sine tone when the state was unreadable or its sample
        cannot be read. */
    std::unique_ptr<PendingRestore> prepareRestore (TindraState state, TindraState::Reading reading);

    /** Message thread. Makes the pending restore's sound and language current, and shows the result in
        the editor. */
    void takePendingRestore();

    /** Message thread. The host marks the session changed, and shows the preset that is current. */
    void soundChanged();

    /** Shows the engine's sound, the language and the restore message in the editor, if one is open. */
    void showInEditor();

    /** The state's FLAC form of the sample; each sample is compressed once. */
    juce::MemoryBlock compressedAudio (const SamplerSource::SoundState& sound);

    /** The engine and the keyboard state that it listens to. They go together, on the message thread:
        the engine's timer calls back there. */
    struct Instrument
    {
        juce::MidiKeyboardState keyboard;
        SamplerSource engine { keyboard, nullptr };
    };

    std::unique_ptr<Instrument> instrument;
    juce::MidiKeyboardState& keyboardState;
    SamplerSource* const engine;
    std::atomic<bool> chinese { true };
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };
    const Message* restoreMessage = nullptr;
    bool restoring = false;

    std::mutex restoreLock;
    std::condition_variable restoreTaken;
    std::unique_ptr<PendingRestore> pendingRestore;
    juce::uint64 restoresAsked = 0, restoresTaken = 0;

    juce::CriticalSection audioCacheLock;
    SampledSound::Samples cachedSamples;
    juce::MemoryBlock cachedAudio;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TindraProcessor)
};
